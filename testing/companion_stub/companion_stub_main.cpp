// A stand-in for the pod's companion program. Two faces:
// - "companion_stub --drive SUPPORT_PATH [ARG...]": loads libmarldpxdevice as
//   the companion program does, starts the framework, sets the
//   application-support path and asks the launcher to start the PC client
//   with ARG...; prints "StartPcClient2 <code>" and exits 0 when it answered.
// - any other command line (the program the launcher starts): when
//   COMPANION_STUB_RECORD names a file, writes its arguments there, one a line
//   after a count line, then exits 0.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "marl/entry2/entry2.h"
#include "marl/quenlo/quenlo_api.h"

namespace {

int Record(int argc, char** argv) {
  const char* file = std::getenv("COMPANION_STUB_RECORD");
  if (!file || !*file) return 0;
  const std::string temp = std::string(file) + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  return std::rename(temp.c_str(), file) == 0 ? 0 : 1;
}

int Drive(int argc, char** argv) {
  marl::entry2::Entry2::Create();
  std::promise<int> started;
  marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started.set_value(code); });
  if (started.get_future().get() != 900200) return 2;
  if (marl::quenlo::SetApplicationSupportPath(argv[2]).code != 900200) return 3;
  std::vector<std::string> args(argv + 3, argv + argc);
  std::promise<int> answered;
  marl::quenlo::StartPcClient2(args, [&](int code, const std::string&) { answered.set_value(code); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 4;
  std::printf("StartPcClient2 %d\n", future.get());
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--drive") return Drive(argc, argv);
  return Record(argc, argv);
}
