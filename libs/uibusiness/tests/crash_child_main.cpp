// A process that starts crash recording as the application does and then
// ends the way its first argument says: segv, abort, thread-segv, overflow,
// register-segv (segv with the 32 bytes from the second argument on in xmm8
// and xmm9, as string routines leave them), exit, kill-handler (kills the
// crash handler, waits for its restart, then segv), hold (64 MiB of touched
// heap and 16 parked threads; prints "ready", then reads one byte from stdin:
// 'c' segv, anything else exit), secrets-segv (reads a pass phrase from the
// secrets file, a client key's PEM text and a token from the folder named by
// CRASH_CHILD_SECRETS, hands them to an HTTP connection as the application
// does, copies them with a control text onto its stack and the pass phrase
// into xmm8, then segv). Prints "handler <pid>" for each handler it used.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crashkit/crash_handler_client.h"
#include "marl/base/http/http_connection.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/secrets/secrets.h"
#include "marlui/log.h"
#include "uibusiness/crash/crash_recorder.h"
#include "uibusiness/log/log_wrapper_impl.h"

volatile int g_depthLimit = 1 << 30;

extern "C" {
__attribute__((noinline)) void CrashChildFaultHere(volatile int* target) {
  *target = 42;
  std::fprintf(stderr, "unreachable\n");
}

__attribute__((noinline)) int CrashChildRecurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  frame[sizeof(frame) - 1] = static_cast<char>(depth);
  if (depth > g_depthLimit) return 0;
  return CrashChildRecurse(depth + 1) + frame[depth % sizeof(frame)];
}
}

namespace {

void PrintHandler() {
  std::printf("handler %d\n", static_cast<int>(crashkit::CrashHandlerClient::HandlerPid()));
  std::fflush(stdout);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The secrets as the process learns them, then copies of them where a crash
// finds them: the crashing thread's stack and its vector registers.
[[noreturn]] __attribute__((noinline)) void CrashHoldingSecrets(volatile int* unmapped) {
  const char* folder = std::getenv("CRASH_CHILD_SECRETS");
  if (!folder) std::exit(6);
  marl::base::secrets::SetSecretsFile(std::string(folder) + "/secrets.json");
  std::string passphrase;
  if (!marl::base::secrets::GetSecret("connection.client_key_passphrase", passphrase) || passphrase.size() < 16) {
    std::exit(7);
  }
  const auto pem = std::make_shared<const std::string>(ReadAll(std::string(folder) + "/client.key"));
  const std::string token = ReadAll(std::string(folder) + "/token");
  auto factory = http::HttpFactory::CreateFactory();
  auto connection = factory->CreateConnection();
  connection->SetClientKey(pem, std::make_shared<const std::string>(passphrase));
  connection->AddHeader("X-Upload-Token", token);

  volatile char stack[8192];
  std::size_t at = 0;
  for (const std::string* text : {static_cast<const std::string*>(&passphrase), pem.get(), &token}) {
    for (char c : *text) stack[at++] = c;
    stack[at++] = '|';
  }
  for (const char* c = "ControlTextOnTheStack"; *c; ++c) stack[at++] = *c;
  asm volatile("movdqu (%0), %%xmm8" : : "r"(passphrase.data()) : "xmm8");
  CrashChildFaultHere(unmapped);
  std::exit(static_cast<int>(stack[0]));
}

bool AwaitRestart() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (crashkit::CrashHandlerClient::RestartCount() > 0 && crashkit::CrashHandlerClient::HandlerPid() > 0) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "exit";
  ui_module::log_implement::LogWrapperImpl log;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&log);
  CrashRecorder::GetInstance()->InitModule();
  marl::base::log::LogManager::Flush();
  PrintHandler();

  // A second thread, parked, so that every dump holds more than one.
  int park[2];
  if (pipe(park) != 0) return 3;
  std::thread([fd = park[0]] {
    char byte;
    while (read(fd, &byte, 1) < 0) {
    }
  }).detach();

  // An unmapped address that is not null (the undefined-behaviour checks
  // would stop at a null store before the fault).
  volatile std::uintptr_t low = 16;
  volatile int* unmapped = reinterpret_cast<volatile int*>(low + 0);
  if (mode == "segv") {
    CrashChildFaultHere(unmapped);
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "thread-segv") {
    std::thread([unmapped] { CrashChildFaultHere(unmapped); }).join();
  } else if (mode == "register-segv" && argc > 2) {
    // 32 readable bytes: the argument and the environment's first bytes after it.
    asm volatile("movdqu (%0), %%xmm8\n\tmovdqu 16(%0), %%xmm9" : : "r"(argv[2]) : "xmm8", "xmm9");
    CrashChildFaultHere(unmapped);
  } else if (mode == "secrets-segv") {
    CrashHoldingSecrets(unmapped);
  } else if (mode == "overflow") {
    return CrashChildRecurse(0);
  } else if (mode == "hold") {
    std::vector<char> heap(64u << 20, 1);
    for (int i = 0; i < 15; ++i) {
      std::thread([fd = park[0]] {
        char byte;
        while (read(fd, &byte, 1) < 0) {
        }
      }).detach();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char command = 0;
    if (read(0, &command, 1) == 1 && command == 'c') CrashChildFaultHere(unmapped);
    return heap[heap.size() / 2] == 1 ? 0 : 5;
  } else if (mode == "kill-handler") {
    ::kill(crashkit::CrashHandlerClient::HandlerPid(), SIGKILL);
    if (!AwaitRestart()) return 4;
    PrintHandler();
    CrashChildFaultHere(unmapped);
  }
  return 0;
}
