#pragma once
// Steps the launcher tests share.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/quenlo/quenlo_impl.h"
#include "marl/quenlo/usb_monitor.h"

namespace quenlo_test {

// ConnectToDpxDevice with no pod plugged: the framework clock moved past the
// 2 s wait; its code (0 when it returned).
inline int ConnectWithoutPod(marl::quenlo::QuenloImpl& module) {
  marl::base::threading::FakeClock clock;
  auto code = std::async(std::launch::async, [&] {
    return beamora::testing::OnLogic([&] {
      try {
        module.ConnectToDpxDevice();
        return 0;
      } catch (const marl::base::exception::MarlException& e) {
        return e.Code();
      }
    });
  });
  if (!beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; })) return -1;
  clock.Advance(std::chrono::seconds(2));
  return code.get();
}

// A volume monitor's two signals as texts ("connect <path> <model>",
// "disconnect <path>"), in arrival order.
class MonitorRecord {
 public:
  explicit MonitorRecord(marl::quenlo::UsbMonitor& monitor) {
    auto logic = marl::base::threading::Fiber::GetLogicExecutor();
    m_connect = monitor.connect.Connect(
        [this](const std::string& path, const std::string& model) { Note("connect " + path + " " + model); }, logic,
        "test.connect");
    m_disconnect =
        monitor.disconnect.Connect([this](const std::string& path) { Note("disconnect " + path); }, logic, "test.disconnect");
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  void Note(std::string text) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  marl::base::threading::ScopedSignalConnection m_connect, m_disconnect;
};

}  // namespace quenlo_test
