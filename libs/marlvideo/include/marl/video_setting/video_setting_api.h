#pragma once

// The asynchronous client of the video setting module
// (marl::video_setting::VideoSetting), one static method per module
// operation in the interface's order: the task runs on the framework's logic
// executor and calls the operation of the same name; the answer (900200 and
// the value, or the failure's code and text with 0 / false; 900599 for a
// dropped task) comes once, on the logic executor. Monitor and task name
// "video_setting<Method>" under "marl.video_setting", 10 ms. The desktop
// application has no video setting module: its calls answer the lookup's
// failure.

#include <functional>
#include <memory>
#include <string>

#include "marl/video_setting/video_setting.h"
#include "marl/video_setting/video_setting_observer.h"

namespace marl::video_setting {

class __attribute__((visibility("default"))) VideoSettingApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  VideoSettingApi() = delete;

  // On the caller's thread: the module's five signals connected to the
  // observer ("addObserver, observer=[..]"); a missing module connects
  // nothing and is reported through the framework's exception handler.
  static void AddObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept;
  // Ends every connection of a live observer ("removeObserver, observer=[..]").
  static void RemoveObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept;

  static void SetShareModeConfig(marl::video::ShareMode mode, const ResultCallback& callback) noexcept;
  static void GetShareModeConfig(const ValueCallback<marl::video::ShareMode>& callback) noexcept;
  static void SetPortraitResolution(marl::video::PortraitResolution resolution,
                                    const ResultCallback& callback) noexcept;
  static void GetPortraitResolution(const ValueCallback<marl::video::PortraitResolution>& callback) noexcept;
  static void SetShareResolution(marl::video::ShareResolution resolution, const ResultCallback& callback) noexcept;
  static void GetShareResolution(const ValueCallback<marl::video::ShareResolution>& callback) noexcept;
  static void SetTelepresenceConfig(bool enable, const ResultCallback& callback) noexcept;
  static void GetTelepresenceConfig(const ValueCallback<bool>& callback) noexcept;
  static void GetVideoStreamFps(const ValueCallback<int>& callback) noexcept;
  static void GetShareStreamFps(const ValueCallback<int>& callback) noexcept;
  static void SetVideoStreamFps(int fps, const ResultCallback& callback) noexcept;
  static void SetShareStreamFps(int fps, const ResultCallback& callback) noexcept;
};

}  // namespace marl::video_setting
