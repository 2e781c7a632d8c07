#pragma once

// One effect of a chain: owns the plug-in instance and a worker thread on
// which every call into the instance is made. Control calls reach the thread
// synchronously; frames as posted tasks, the newest replacing one not yet
// taken: a plug-in that falls behind loses frames rather than adding delay.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "videoefx/video_effect_callbacks.h"

namespace videoefx {

class VideoEffectHandle;
class VideoFrameFromBufManager;
class WorkThread;

class VideoEffectWrapperBase {
 public:
  virtual ~VideoEffectWrapperBase() = default;
  virtual int DealStart() = 0;
  virtual void DealStop() = 0;
  virtual int DealSetConfig(const char* config) = 0;
  virtual int DealSetParam(const char* param) = 0;
  virtual int DealProcess() = 0;
};

class VideoEffectWrapper : public VideoEffectWrapperBase {
 public:
  // The largest output frame a plug-in may borrow.
  static constexpr int kMaxRequestWidth = 7680;
  static constexpr int kMaxRequestHeight = 4320;
  // A plug-in call this long is reported.
  static constexpr std::chrono::seconds kSlowCall{2};

  VideoEffectWrapper(VideoEffectResultCallbackBase* callback, int index, std::string effectName);
  ~VideoEffectWrapper() override;
  VideoEffectWrapper(const VideoEffectWrapper&) = delete;
  VideoEffectWrapper& operator=(const VideoEffectWrapper&) = delete;

  // 0 started, -1 empty name, -2 no worker thread, -3 the start failed.
  int Start();
  void Stop();
  // The plug-in's result; -1 not started, -2 no worker thread, 10010 undelivered.
  int SetConfig(const char* config);
  int SetParam(const char* param);
  int IsStarted() const { return m_handle ? 0 : -1; }
  int GetConfig(std::string& config) const;
  std::string GetName() const { return m_effectName; }
  // 0 taken, -1 no frame, -2 no result callback.
  int Process(VideoFramePtr frame);

  int DealStart() override;
  void DealStop() override;
  int DealSetConfig(const char* config) override;
  int DealSetParam(const char* param) override;
  int DealProcess() override;

  struct Counters {
    int process = 0;
    int callbackNull = 0;
    int dealFailed = 0;
    int bufNull = 0;
    int bufNotFind = 0;
  };
  Counters GetCounters() const;

 private:
  static void OnEffectProcessResult(void* callbackData, void* frame);
  static void* OnRequestFrameBuf(void* callbackData, int width, int height, void** dataY, void** dataU, void** dataV,
                                 int* strideY, int* strideUV);
  static int OnRequestExBuf(void* callbackData, void* frame, int index, int second, int width, int height,
                            void** data, int* stride);

  void PrintProcessTimeWithApi(const char* api);
  void CheckProcessFinishAndPrint();
  void ReleaseWorkThread();
  void Deliver(VideoFramePtr frame);

  VideoEffectResultCallbackBase* m_callback;
  mutable std::mutex m_mutex;  // pending frame, process start, overlap flag
  VideoFramePtr m_pending;
  VideoFramePtr m_current;
  std::unique_ptr<VideoFrameFromBufManager> m_output;
  VideoFrameFromBufManager* m_lent = nullptr;
  std::unique_ptr<VideoEffectHandle> m_handle;
  std::string m_config;
  void* m_reported = nullptr;
  WorkThread* m_workThread = nullptr;
  int m_index;
  std::string m_effectName;
  Counters m_counters;
  int64_t m_processStart = 0;  // wall-clock seconds the running plug-in call began; 0 when none runs
  bool m_overlap = false;
};

}  // namespace videoefx
