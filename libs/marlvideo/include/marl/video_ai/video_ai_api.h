#pragma once

// The asynchronous client of the video AI module (marl::video_ai::VideoAi),
// one static method per module operation in the interface's order: the
// frame and mask records are copied when the call is made (what they point
// to is not, and must stay valid until the answer), the task runs on the
// framework's logic executor and calls the operation of the same name; the
// answer (900200 and the value, or the failure's code and text with 0 or a
// default frame; 900599 for a dropped task) comes once, on the logic
// executor. Monitor and task name "video_ai<Method>" under "marl.video_ai",
// 10 ms. The module has no signals: there is no observer.

#include <functional>
#include <string>

#include "marl/video/video_frame_types.h"
#include "marl/video_ai/video_ai.h"

namespace marl::video_ai {

class __attribute__((visibility("default"))) VideoAiApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  VideoAiApi() = delete;

  static void FaceDetect(int talkId, const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect,
                         const ResultCallback& callback) noexcept;
  static void MaskToGray(const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray,
                         const ValueCallback<int>& callback) noexcept;
  static void SetUserDataFrame(const marl::video::VideoFrame& frame, const ResultCallback& callback) noexcept;
  static void ReleaseMaskToGray(const ResultCallback& callback) noexcept;
  static void GetEfxUserDataSize(const ValueCallback<int>& callback) noexcept;
  // `address` is handed on when the task runs.
  static void ReAllocUserData(long long address, const ResultCallback& callback) noexcept;
  static void InitEfxPublic(const ResultCallback& callback) noexcept;
  static void SetFaceInfo(int talkId, const marl::video::VideoFrame& frame, bool keepFaces,
                          const ValueCallback<marl::video::VideoFrame>& callback) noexcept;
  static void CreateSession(int talkId, const ResultCallback& callback) noexcept;
  static void DestroySession(int talkId, const ResultCallback& callback) noexcept;
};

}  // namespace marl::video_ai
