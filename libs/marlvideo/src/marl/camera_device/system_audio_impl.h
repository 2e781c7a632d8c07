#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marl/base/algorithm/enable_weak_from_this.h"
#include "marl/base/threading/signal_connection.h"
#include "system_audio.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::camera_device {

class MacDeviceSignal;

// Re-raises the platform's camera events on the logic executor. Listening
// starts at construction; events before OnStart are not forwarded. Held in
// shared ownership (the forwarding holds it weakly).
class SystemAudioImpl final : public SystemAudio, public marl::base::algorithm::EnableWeakFromThis<SystemAudioImpl> {
 public:
  explicit SystemAudioImpl(std::string folder = "/dev");
  ~SystemAudioImpl() override;

  // Connects the platform's signals on the logic executor
  // ("deviceSignal.videoConnect", "deviceSignal.videoLost").
  void OnStart() override;
  // Disconnects them; events already posted are dropped.
  void OnStop() override;

 private:
  std::unique_ptr<MacDeviceSignal> m_macDeviceSignal;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::business::talk::media::camera_device
