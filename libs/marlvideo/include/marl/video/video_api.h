#pragma once

// The video module's client: one static operation per operation of Video.
// An asynchronous operation copies its arguments into a task on the
// framework's logic (or callback) executor and answers through its callback
// (900200 and the value, or the failure's code and text and the value type's
// default); a callback without a target is not called. The observer
// operations connect an observer's events to the module's signal blocks on
// the caller's thread. No operation throws.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/response.h"
#include "marl/video/video.h"
#include "marl/video/video_observer.h"

namespace marl::video {

class __attribute__((visibility("default"))) VideoApi {
 public:
  using Callback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  VideoApi() = delete;

  static void StartShareCapture(int talkId, const ShareWindow& window, const Callback& callback) noexcept;
  static void SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows,
                                const Callback& callback) noexcept;
  static void StopShareCapture(int talkId, const Callback& callback) noexcept;
  static void IsShareCaptureStart(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows,
                                     const Callback& callback) noexcept;
  static void SetStreamIdEnable(bool enable, const Callback& callback) noexcept;
  static void GetStreamIdEnable(const ValueCallback<bool>& callback) noexcept;

  // Frames, on the caller's thread.
  static Response<EmptyData> PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties,
                                            const VideoFrame& frame) noexcept;
  static Response<long long> GetFrameId() noexcept;

  static void AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
  static void AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
  static void RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
  static void AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
  static void RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
};

// Connect one observer to the members of a signal block (nothing for an
// expired observer); the connections are filed under the observer's address.
__attribute__((visibility("default"))) void VideoSignalsRegister_AddObserver(
    VideoSignals& signals, const std::weak_ptr<VideoObserver>& observer);
__attribute__((visibility("default"))) void RenderSignalsRegister_AddObserver(
    RenderSignals& signals, const std::weak_ptr<RenderObserver>& observer);
__attribute__((visibility("default"))) void DataSignalsRegister_AddObserver(
    DataSignals& signals, const std::weak_ptr<DataObserver>& observer);

}  // namespace marl::video
