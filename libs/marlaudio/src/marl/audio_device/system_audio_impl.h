#pragma once
// The system-audio object on Linux: the sound server's devices through the
// operating-system layer. Device ids are the stable ids in decimal, UIDs the
// server's names; the default devices are the server's default sink and
// source; the listened devices' volumes come from a watcher of its own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/audio_device/mac_device_signal.h"
#include "marl/audio_device/system_audio.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace beamora::os {
class AudioDeviceWatcher;
}

namespace marl::business::talk::media::audio_device {

class SystemAudioImpl final : public SystemAudio, public std::enable_shared_from_this<SystemAudioImpl> {
 public:
  SystemAudioImpl();
  virtual ~SystemAudioImpl();

  std::string GetSystemUsedMicId() override;
  std::string GetSystemUsedSpkId() override;
  void SetCurrentUsedSpk(const std::string& deviceId) override;
  void SetCurrentUsedMic(const std::string& deviceId) override;
  int GetMicSampleRate(const std::string& deviceId) override;
  void OnStart() override;
  void OnStop() override;
  std::weak_ptr<SystemAudio> GetWeakPtr() override;

 private:
  void SetCurrentUsed(bool speaker, const std::string& deviceId);

  uint32_t m_listenedSpkId = 0;
  uint32_t m_listenedMicId = 0;
  std::unique_ptr<MacDeviceSignal> m_deviceSignal;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_hidExecutor;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::unique_ptr<beamora::os::AudioDeviceWatcher> m_volumeWatcher;
};

}  // namespace marl::business::talk::media::audio_device
