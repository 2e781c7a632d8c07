#pragma once

// The asynchronous client of the capture module (marl::capture::Capture),
// one static method per module operation in the interface's order: the task
// runs on the framework's logic executor and calls the operation of the same
// name; the answer (900200 and the value, or the failure's code and text with
// a value-initialised value; 900599 for a dropped task) comes once, on the
// logic executor. Monitor and task name "capture<Method>" under
// "marl.capture", 10 ms. Processes without a capture module (the desktop
// application's) answer the module lookup's failure.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/capture/capture.h"
#include "marl/capture/capture_observer.h"

namespace marl::capture {

class __attribute__((visibility("default"))) CaptureApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  CaptureApi() = delete;

  // On the caller's thread: the module's signal block connected to the
  // observer; a missing module connects nothing and is reported through the
  // framework's exception handler.
  static void AddObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept;

  static void OpenWindows(const marl::video::ShareWindow& window, const ValueCallback<bool>& callback) noexcept;
  static void CloseWindows(const ResultCallback& callback) noexcept;
  static void ConnectMainProcess(int processId, const ResultCallback& callback) noexcept;
  static void SetEnableCursorSplit(bool enable, const ResultCallback& callback) noexcept;
  static void SetIncludeWindows(const std::vector<long long>& windows, const ResultCallback& callback) noexcept;
  static void SetNotNecessaryWindows(const std::vector<long long>& windows, const ResultCallback& callback) noexcept;
  static void SetNotFilterProcess(const std::vector<long long>& processes, const ResultCallback& callback) noexcept;
  static void SetFilterProcess(const std::vector<long long>& processes, const ResultCallback& callback) noexcept;
  static void StartAgentProcess(const ResultCallback& callback) noexcept;
  static void ReleaseAgentProcess(const ResultCallback& callback) noexcept;
  static void SetYuv444Enable(bool enable, const ResultCallback& callback) noexcept;
  static void UpdateCaptureFrameRate(int frameRate, const ResultCallback& callback) noexcept;
  static void ReleaseFrame(long long frameId, const ResultCallback& callback) noexcept;
};

}  // namespace marl::capture
