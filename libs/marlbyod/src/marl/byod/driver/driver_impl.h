#pragma once
// The driver module: the virtual camera fed with the room's pictures, the
// audio bridge's callbacks turned into signals, the room audio device shown
// while BYOD or audio sharing is on, and the installation steps.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/byod/driver.h"
#include "marl/video/video.h"

namespace marl::byod {

class DriverImpl : public Driver, public std::enable_shared_from_this<DriverImpl> {
 public:
  DriverImpl();
  ~DriverImpl() override;

  void OnStart() override {}
  void OnResume() override {}
  // The framework's stop at the application's end: waits for a Stop under
  // way (suspended in its waits, the framework's stop would otherwise finish
  // first and the executors end it half done), then ends the room-audio
  // program this process started if it still runs.
  void OnStop() override;

  CameraInfo GetCameraInfo() override;
  AudioDriverInfo GetAudioDriverInfo() override;
  void PutVideoFrame(const marl::video::VideoFrame& frame) override;
  bool GetMute(int type) override;
  void SetMute(int type, bool mute) override;
  bool IsAudioActive(int type) override;
  void Reserved() override {}
  int GetMicVol() override;
  void SetMicVol(int volume) override { m_micVol = volume; }
  int GetSpkVol() override;
  void SetSpkVol(int volume) override;
  bool GetSpkMute() override;
  bool GetDriverInstalled() override;
  void StartInstallDriver() override;
  void UnInitDriver() override;
  void InitDriver() override;
  bool SwitchSpkMute() override;
  void SetShareAudio(bool share) override;
  void SetByodState(bool running) override;
  bool StartAudio() override;
  bool StopAudio() override;
  bool IsByodForbidden() override { return false; }
  bool SetDebugPlaybackData(bool enable) override;
  bool SetDebugCapData(bool enable) override;
  bool IsSupportByod() override { return !IsByodForbidden() && m_bSoftEnable; }
  // The room devices live in the sound server: supported while one answers.
  bool IsSupportDriver() override;
  bool StartShareAudio() override;
  bool StopShareAudio() override;
  bool HasCameraPermissions() override;
  bool GetAudioDriverInstalled() override { return m_bAudioInit; }
  void StartInstallAudioDriver() override;
  bool SetAudioDevice(const std::string& name) override;
  InstallExtensionError GetCameraInstallResult() override { return m_installResult.load(); }
  void SetCurrentAudioTalkId(int talkId) override;
  void Start() override;
  void Stop() override;

  // Logs "OnDriverNeedReboot" and emits the signal; nothing on Linux calls it.
  void OnDriverNeedReboot();
  // The camera extension client's answer to an activation.
  void OnCameraExtensionInstallResult(int value);
  // The driver thread's work, exposed for tests.
  void ProcessVideoFrame(const marl::video::VideoFrame& frame);
  void CheckCameraInfo();

 private:
  void ValidateDriverThread();
  void InitDevices();
  void InstallCameraStep();
  void InstallAudioStep();
  void SetDriverState();
  void OnAudioDataCallback(std::vector<int16_t> samples);
  void Sleep(std::chrono::milliseconds span);
  void TearDown();

  // Written on the driver thread (which reads them without the lock), read
  // from any thread under it.
  std::mutex m_infoMutex;
  CameraInfo m_cameraInfo{0, 0, 2, 1};
  std::shared_ptr<marl::video::Video> m_video;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_executor;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_spkExecutor;
  std::shared_ptr<base::threading::SteadyTimer> m_cameraTimer;
  std::shared_ptr<base::log::Logger> m_logger;
  AudioDriverInfo m_audioDriverInfo;
  std::atomic<int> m_spkVol{0};
  std::atomic<int> m_micVol{0};
  bool m_bShareAudio = false;
  bool m_byodState = false;
  std::atomic<bool> m_bAudioInit{false};
  std::atomic<bool> m_bVideoInit{false};
  bool m_bSoftEnable = true;
  std::atomic<InstallExtensionError> m_installResult{ExtensionNone};
  std::atomic<bool> m_bInstallAnswered{false};
  std::vector<std::uint8_t> m_frameBuffer;
  std::atomic<std::uint64_t> m_driverThreadId{0};

  std::mutex m_framesMutex;
  std::deque<marl::video::VideoFrame> m_frames;  // at most 3 wait for the driver thread
  base::log::LogThinning m_droppedFrames;
  bool m_tornDown = true;
  // Held through Stop, so that OnStop and a second Stop wait for the first
  // one's end (fiber-aware: the executor runs on meanwhile).
  base::threading::FiberMutex m_stopMutex;
};

}  // namespace marl::byod
