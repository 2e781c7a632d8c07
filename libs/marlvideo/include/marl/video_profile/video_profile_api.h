#pragma once

// The asynchronous client of the video profile module
// (marl::video_profile::VideoProfile), one static method per module operation
// in the interface's order: the task runs on the framework's logic executor
// and calls the operation of the same name; the answer (900200 and the value,
// or the failure's code and text with a value-initialised value, so 0 for
// the performance level; 900599 for a dropped task) comes once, on the logic
// executor. Monitor and task name "video_profile<Method>" under
// "marl.video_profile", 10 ms.

#include <functional>
#include <memory>
#include <string>

#include "marl/video_profile/video_profile.h"
#include "marl/video_profile/video_profile_observer.h"

namespace marl::video_profile {

class __attribute__((visibility("default"))) VideoProfileApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  VideoProfileApi() = delete;

  // On the caller's thread: the module's signal connected to the observer; a
  // missing module connects nothing and is reported through the framework's
  // exception handler.
  static void AddObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept;

  static void GetDevicePerformanceLevel(const ValueCallback<DevicePerformanceLevel>& callback) noexcept;
  static void SetHardwareEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetHardwareEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetYuv444Enable(bool enable, const ResultCallback& callback) noexcept;
  static void GetYuv444Enable(const ValueCallback<bool>& callback) noexcept;
  static void SetYuv444StandardEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetYuv444StandardEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetShareModeConfig(ShareMode mode, const ResultCallback& callback) noexcept;
  static void GetShareModeConfig(const ValueCallback<ShareMode>& callback) noexcept;
  static void GetDumpConfig(const ValueCallback<DumpConfig>& callback) noexcept;
  static void SetHardwareType(HardwareType type, const ResultCallback& callback) noexcept;
  static void GetHardwareType(const ValueCallback<HardwareType>& callback) noexcept;
  static void SetH265EncodeEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetH265EncodeEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetUseHardwareCodec(bool enable, const ResultCallback& callback) noexcept;
  static void Set4kShareEnable(bool enable, const ResultCallback& callback) noexcept;
  static void Get4kShareEnable(const ValueCallback<bool>& callback) noexcept;
  static void Set4kMainStreamEnable(bool enable, const ResultCallback& callback) noexcept;
  static void Get4kMainStreamEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetFrameLevelRateCtrlEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetFrameLevelRateCtrlEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetHighPerformanceSubscribeMaxScore(int score, const ResultCallback& callback) noexcept;
  static void GetHighPerformanceSubscribeMaxScore(const ValueCallback<int>& callback) noexcept;
  static void SetLowPerformanceSubscribeMaxScore(int score, const ResultCallback& callback) noexcept;
  static void GetLowPerformanceSubscribeMaxScore(const ValueCallback<int>& callback) noexcept;
  static void SetSvcVisualControlEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetSvcVisualControlEnable(const ValueCallback<bool>& callback) noexcept;
  static void Set1080P60FpsEnable(bool enable, const ResultCallback& callback) noexcept;
  static void Get1080P60FpsEnable(const ValueCallback<bool>& callback) noexcept;
  static void GetVideoStreamFps(const ValueCallback<int>& callback) noexcept;
  static void GetShareStreamFps(const ValueCallback<int>& callback) noexcept;
  static void SetVideoStreamFps(int fps, const ResultCallback& callback) noexcept;
  static void SetShareStreamFps(int fps, const ResultCallback& callback) noexcept;
  static void GetNamePlateEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetNamePlateEnable(bool enable, const ResultCallback& callback) noexcept;
  static void SetFrameLogEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetFrameLogEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetMaxFps(int fps, const ResultCallback& callback) noexcept;
  static void GetMaxFps(const ValueCallback<int>& callback) noexcept;
  static void SetSmoothDataEnc720p1080pCoexist(bool enable, const ResultCallback& callback) noexcept;
  static void GetSmoothDataEnc720p1080pCoexist(const ValueCallback<bool>& callback) noexcept;
  static void SetDocumentSoftwareEncoder(bool enable, const ResultCallback& callback) noexcept;
  static void GetDocumentSoftwareEncoder(const ValueCallback<bool>& callback) noexcept;
  static void SetMediaCodecEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetMediaCodecEnable(const ValueCallback<bool>& callback) noexcept;
};

}  // namespace marl::video_profile
