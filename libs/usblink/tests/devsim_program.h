#pragma once
// The beamora_devsim program for acceptance tests: started on a devices
// file, ready once its control socket answers, stopped by its pid however
// the test ends; and one control request to it.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "beamora/os/seqpacket.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace usblink_test {

inline bool ControlOp(const std::string& control, const nlohmann::json& request) {
  const int fd = beamora::os::SeqpacketConnect(control);
  if (fd < 0) return false;
  const std::string text = request.dump();
  char answer[256];
  const bool sent = beamora::os::SeqpacketSend(fd, text.data(), text.size());
  const int n = sent ? beamora::os::SeqpacketRecv(fd, answer, sizeof(answer), 5000) : -1;
  ::close(fd);
  return n > 0 && nlohmann::json::parse(std::string(answer, static_cast<size_t>(n)), nullptr, false).value("ok", false);
}

class DevsimProgram {
 public:
  DevsimProgram(const std::string& control, const std::string& devices, const std::string& log)
      : m_pid(beamora::testing::SpawnLogged({BEAMORA_DEVSIM_PROGRAM, "--control", control, "--devices", devices}, log)) {
    m_ready = m_pid > 0 && beamora::testing::WaitUntil([&] {
                const int fd = beamora::os::SeqpacketConnect(control);
                if (fd >= 0) ::close(fd);
                return fd >= 0;
              });
  }
  ~DevsimProgram() { Stop(); }
  DevsimProgram(const DevsimProgram&) = delete;
  DevsimProgram& operator=(const DevsimProgram&) = delete;
  // Serves its control socket.
  bool Ready() const { return m_ready; }
  // Its wait status (0 when there was nothing to reap).
  int Stop() {
    if (m_pid > 0) m_status = beamora::testing::StopChild(std::exchange(m_pid, -1), std::chrono::seconds(5));
    return m_status;
  }

 private:
  pid_t m_pid;
  bool m_ready = false;
  int m_status = 0;
};

}  // namespace usblink_test
