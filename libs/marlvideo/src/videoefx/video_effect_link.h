#pragma once

// One effect group's chain: prefix handler (paces frames to the group's
// rate), the effect wrappers in order, suffix handler (hands the newest
// finished frame to the group's consumer). Everything here runs on the
// group's work thread; results from the wrappers' threads come back as posted
// tasks holding weak references, so a task that outlives its link does nothing.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/threading/clock.h"
#include "videoefx/video_effect_callbacks.h"
#include "videoefx/video_effect_group_manager.h"

namespace videoefx {

class VideoEffectWrapper;
class WorkThread;

class VideoEffectLinkBase {
 public:
  virtual ~VideoEffectLinkBase() = default;
  virtual void DealAsyncEffectWrapperResult(int index, VideoFramePtr frame) = 0;
};

class VideoEffectPrefixCallbackBase {
 public:
  virtual ~VideoEffectPrefixCallbackBase() = default;
  virtual void OnPrefixFrame(VideoFramePtr frame) = 0;
};

class VideoEffectPrefixHandlerBase {
 public:
  virtual ~VideoEffectPrefixHandlerBase() = default;
  virtual void DealAsyncProcess() = 0;
};

class VideoEffectSuffixHandlerBase {
 public:
  virtual ~VideoEffectSuffixHandlerBase() = default;
  virtual void DealAsyncProcess() = 0;
};

class VideoEffectPrefixHandler : public std::enable_shared_from_this<VideoEffectPrefixHandler>,
                                 public VideoEffectPrefixHandlerBase {
 public:
  static constexpr size_t kMaxQueued = 4;
  static constexpr std::chrono::seconds kIdleStop{3};

  explicit VideoEffectPrefixHandler(VideoEffectPrefixCallbackBase* callback) : m_callback(callback) {}
  // Milliseconds between two frames handed on; 0 unpaced.
  static int MinTimeSpan(int maxFrameRate);

  void SetMaxFrameRate(int maxFrameRate);
  int Start(std::shared_ptr<WorkThread> workThread, const std::string& name);
  void Stop();
  void OnProcess(VideoFramePtr frame);
  void DealAsyncProcess() override;

  size_t Queued() const { return m_frames.size(); }
  bool TaskPosted() const { return m_taskPosted; }
  int MinTimeSpan() const { return m_minTimeSpan; }

 private:
  void ScheduleNext(bool delayed);
  void HandOn(VideoFramePtr frame);

  VideoEffectPrefixCallbackBase* m_callback;
  int m_maxFrameRate = -1;
  int m_minTimeSpan = 0;
  int m_onProcessCount = 0;
  int m_dealCount = 0;
  std::shared_ptr<WorkThread> m_workThread;
  std::string m_name;
  std::deque<VideoFramePtr> m_frames;
  bool m_started = false;
  bool m_taskPosted = false;
  marl::base::threading::Clock::TimePoint m_lastProcess{};
  marl::base::threading::Clock::TimePoint m_lastLine{};
};

class VideoEffectLinkProcessCallBackProxy {
 public:
  explicit VideoEffectLinkProcessCallBackProxy(IVideoEffectProcessCallback* callback);
  void Process(VideoFramePtr frame);

 private:
  IVideoEffectProcessCallback* m_callback;
};

class VideoEffectSuffixHandler : public std::enable_shared_from_this<VideoEffectSuffixHandler>,
                                 public VideoEffectSuffixHandlerBase {
 public:
  VideoEffectSuffixHandler() = default;
  ~VideoEffectSuffixHandler() override;

  int Start(std::shared_ptr<WorkThread> workThread, const std::string& name);
  void Stop();
  void SetProcessCallback(IVideoEffectProcessCallback* callback);
  void OnFrame(VideoFramePtr frame);
  void DealAsyncProcess() override;

 private:
  std::shared_ptr<WorkThread> m_workThread;
  std::string m_name;
  std::unique_ptr<VideoEffectLinkProcessCallBackProxy> m_proxy;
  std::mutex m_mutex;  // the pending frame
  VideoFramePtr m_pending;
  int m_dealCount = 0;
};

class VideoEffectLink : public std::enable_shared_from_this<VideoEffectLink>,
                        public VideoEffectResultCallbackBase,
                        public VideoEffectLinkBase,
                        public VideoEffectPrefixCallbackBase {
 public:
  VideoEffectLink();
  ~VideoEffectLink() override;

  int Start(std::shared_ptr<WorkThread> workThread, const std::string& name, int maxFrameRate,
            const std::vector<EffectGroupItem>& effects);
  void Stop();
  int StartEffect(const std::string& name);
  void StopEffect(const std::string& name);
  int SetConfig(const std::string& name, const std::string& config);
  int SetParam(const std::string& name, const std::string& param);
  int IsEffectStart(const std::string& name);
  int GetConfig(const std::string& name, std::string& config);
  void OnProcess(VideoFramePtr frame);
  void SetProcessCallBack(IVideoEffectProcessCallback* callback);

  void OnWrapperResult(int index, VideoFramePtr frame) override;
  void DealAsyncEffectWrapperResult(int index, VideoFramePtr frame) override;
  void OnPrefixFrame(VideoFramePtr frame) override;

 private:
  VideoEffectWrapper* Find(const std::string& name);

  bool m_started = false;
  std::shared_ptr<WorkThread> m_workThread;
  std::mutex m_threadMutex;  // the work thread, read by wrapper threads posting results
  std::vector<std::unique_ptr<VideoEffectWrapper>> m_wrappers;
  std::shared_ptr<VideoEffectPrefixHandler> m_prefix;
  std::shared_ptr<VideoEffectSuffixHandler> m_suffix;
  std::string m_name;
  int m_onProcessCount = 0;
};

}  // namespace videoefx
