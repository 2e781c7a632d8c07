#include "beamora/testing/thrift/python_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include "beamora/testing/process.h"
#include <thread>

extern char** environ;

namespace beamora::testing::thrift {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PythonPeer::PythonPeer(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  std::vector<std::string> argv{kPython, BEAMORA_THRIFT_PEER_SCRIPT, "--gen-py", BEAMORA_THRIFT_GEN_PY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& arg : argv) {
    cargv.push_back(arg.data());
  }
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const int error = ::posix_spawn(&m_pid, kPython, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    ::close(pipeFds[0]);
    throw std::system_error(error, std::generic_category(), "posix_spawn /usr/bin/python3");
  }
  m_stdout = pipeFds[0];
}

PythonPeer::~PythonPeer() {
  Stop();
  ::close(m_stdout);
}

int PythonPeer::WaitForPort(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  while (true) {
    pollfd entry{m_stdout, POLLIN, 0};
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready <= 0) {
      throw std::runtime_error("python peer printed no port in time");
    }
    char c = 0;
    const ssize_t n = ::read(m_stdout, &c, 1);
    if (n <= 0) {
      throw std::runtime_error("python peer ended before it printed its port");
    }
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("PORT ", 0) == 0) {
      return std::stoi(line.substr(5));
    }
    line.clear();
  }
}

int PythonPeer::Wait(std::chrono::milliseconds timeout) {
  if (m_reaped) {
    return -1;
  }
  int status = 0;
  if (!beamora::testing::WaitForExit(m_pid, timeout, &status)) {
    Stop();
    return -1;
  }
  m_reaped = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PythonPeer::Stop() {
  if (m_reaped || m_pid <= 0) {
    return;
  }
  beamora::testing::StopChild(m_pid, std::chrono::seconds(2));
  m_reaped = true;
}

}  // namespace beamora::testing::thrift
