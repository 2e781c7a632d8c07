/*
 * Carries video frames through a group's chain of effects: the prefix handler paces them, each
 * wrapper in turn processes them, and the suffix handler delivers them to the process callback.
 * Results of wrappers and frames for delivery travel as tasks on the group's work thread, and the
 * tasks hold weak pointers so that a late one does nothing once its target is gone. Each frame has
 * a single owner and is moved from stage to stage, so dropping it anywhere releases it. Start
 * builds the chain before the prefix handler, and Stop shuts the prefix handler first.
 */
#include "videoefx/video_effect_link.h"

#include <chrono>
#include <string>

#include "videoefx/time_record_manager.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/video_effect_wrapper.h"
#include "videoefx/work_thread.h"

namespace videoefx {

using marl::base::threading::Clock;

namespace {

// Counts up to 0xFFFFFE and then goes back to 1, so it never overflows. Callers log when count %
// 60 is 1, that is on calls 1, 61, 121 and so on.
int Advance(int& counter) {
  counter = counter + 1 < 0xFFFFFF ? counter + 1 : 1;
  return counter;
}

}  // namespace

namespace video_effect_link_message {

// Brings a wrapper's result over to the work thread. The task owns the frame, so the frame is
// released with the task if the link no longer exists.
class LinkEffectWrapperResultQueueTask : public webrtc::QueuedTask {
 public:
  LinkEffectWrapperResultQueueTask(std::weak_ptr<VideoEffectLinkBase> link, int index, VideoFramePtr frame)
      : m_link(std::move(link)), m_index(index), m_frame(std::move(frame)) {}
  bool Run() override {
    // The locked pointer keeps the link alive until the call returns, even if its last other owner
    // lets go meanwhile.
    if (auto link = m_link.lock()) link->DealAsyncEffectWrapperResult(m_index, std::move(m_frame));
    // By the contract of webrtc::QueuedTask, true leaves the deletion of the task to the queue.
    return true;
  }

 private:
  std::weak_ptr<VideoEffectLinkBase> m_link;
  int m_index;
  VideoFramePtr m_frame;
};

}  // namespace video_effect_link_message

namespace video_effect_prefix_handler_message {

// One tick of the prefix handler's timer. It carries no frame, because the handler takes the next
// one from its own queue.
class VideoEffectPrefixProcessQueueTask : public webrtc::QueuedTask {
 public:
  explicit VideoEffectPrefixProcessQueueTask(std::weak_ptr<VideoEffectPrefixHandlerBase> handler)
      : m_handler(std::move(handler)) {}
  bool Run() override {
    if (auto handler = m_handler.lock()) handler->DealAsyncProcess();
    return true;
  }

 private:
  std::weak_ptr<VideoEffectPrefixHandlerBase> m_handler;
};

}  // namespace video_effect_prefix_handler_message

namespace video_effect_suffix_handler_message {

// Tells the suffix handler to look at its pending slot. The frame stays in the slot, so a newer
// one can still replace it before this runs.
class VideoEffectSuffixProcessQueueTask : public webrtc::QueuedTask {
 public:
  explicit VideoEffectSuffixProcessQueueTask(std::weak_ptr<VideoEffectSuffixHandlerBase> handler)
      : m_handler(std::move(handler)) {}
  bool Run() override {
    if (auto handler = m_handler.lock()) handler->DealAsyncProcess();
    return true;
  }

 private:
  std::weak_ptr<VideoEffectSuffixHandlerBase> m_handler;
};

}  // namespace video_effect_suffix_handler_message

// ---- prefix handler

int VideoEffectPrefixHandler::MinTimeSpan(int maxFrameRate) {
  // 0 switches pacing off: frames are then handed on directly, without queue or timer.
  if (maxFrameRate <= 0) return 0;
  // Up to 33 frames per second the span is 3 ms shorter than the frame interval, so the queue
  // drains a little faster than a steady source fills it. A rate of 30 gives 33 - 3 = 30 ms and 15
  // gives 66 - 3 = 63 ms, while 60 takes the line below and gives 16 ms.
  if (maxFrameRate <= 33) return 1000 / maxFrameRate - 3;
  return 1000 / maxFrameRate;
}

void VideoEffectPrefixHandler::SetMaxFrameRate(int maxFrameRate) {
  EFX_LOGI("Video Effect Prefix Handle Set Max Frame Rate Old Max Frame Rate(%d), Min Timespan(%d)", m_maxFrameRate,
           m_minTimeSpan);
  m_maxFrameRate = maxFrameRate;
  m_minTimeSpan = MinTimeSpan(maxFrameRate);
  // Has no effect before Start. On a running handler it starts the timer if pacing has just been
  // switched on; a tick already posted keeps its old delay.
  ScheduleNext(true);
  EFX_LOGI("Video Effect Prefix Handle Set Max Frame Rate New Max Frame Rate(%d), Min Timespan(%d)", m_maxFrameRate,
           m_minTimeSpan);
}

int VideoEffectPrefixHandler::Start(std::shared_ptr<WorkThread> workThread, const std::string& name) {
  m_workThread = std::move(workThread);
  m_name = name;
  EFX_LOGI("Video Effect Prefix Handler Name(%s) Start", m_name.c_str());
  // Counts as activity, so the idle time is measured from here until the first frame arrives.
  m_lastProcess = Clock::Now();
  m_started = true;
  ScheduleNext(true);
  return 0;
}

// A tick already posted cannot be withdrawn; it finds m_started false and ends. Clearing the
// callback matters because it is a plain pointer to the link, which may be destroyed next.
void VideoEffectPrefixHandler::Stop() {
  m_started = false;
  EFX_LOGI("Video Effect Prefix Handler Name(%s) Stop", m_name.c_str());
  m_frames.clear();
  m_workThread.reset();
  m_callback = nullptr;
}

void VideoEffectPrefixHandler::ScheduleNext(bool delayed) {
  // At most one tick is outstanding. Without m_taskPosted each queued frame would start a timer
  // chain of its own, and together they would exceed the frame rate.
  if (!m_started || m_taskPosted || m_minTimeSpan == 0) return;
  if (!delayed) EFX_LOGI("Video Effect Prefix Handler Name(%s) Post Timer Event, No Delay", m_name.c_str());
  auto task = std::make_unique<video_effect_prefix_handler_message::VideoEffectPrefixProcessQueueTask>(
      std::weak_ptr<VideoEffectPrefixHandlerBase>(shared_from_this()));
  if (!m_workThread) {
    EFX_LOGI("Video Effect Prefix Handler Name(%s) Post Task Failed For Work Thread Null", m_name.c_str());
    return;
  }
  // Set only once a thread is known to be there. Set earlier, the flag would stay true with no
  // task to clear it, and no tick would be posted again.
  m_taskPosted = true;
  if (delayed) {
    m_workThread->PostDelayedTask(std::move(task), static_cast<uint32_t>(m_minTimeSpan));
  } else {
    m_workThread->PostTask(std::move(task));
  }
}

// Without a callback the frame is released on return.
void VideoEffectPrefixHandler::HandOn(VideoFramePtr frame) {
  if (m_callback) m_callback->OnPrefixFrame(std::move(frame));
}

void VideoEffectPrefixHandler::OnProcess(VideoFramePtr frame) {
  const auto now = Clock::Now();
  m_lastProcess = now;
  const int count = Advance(m_onProcessCount);
  // Besides the regular sample, a line is written whenever earlier frames are still waiting, which
  // shows that the chain is falling behind.
  if (count % 60 == 1 || !m_frames.empty()) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastLine).count();
    EFX_LOGI(
        "Video Effect Prefix Handler Name(%s) On Process, Times(%d), Is Delayed Task(%d), Timediff (%lld), Frame List "
        "Size (%d)",
        m_name.c_str(), count, m_minTimeSpan != 0 ? 1 : 0, static_cast<long long>(since),
        static_cast<int>(m_frames.size()));
    m_lastLine = now;
  }
  if (m_minTimeSpan != 0) {
    // A full queue is emptied as a whole, so only the newest frame remains and the delay does not
    // build up.
    if (m_frames.size() >= kMaxQueued) m_frames.clear();
    m_frames.push_back(std::move(frame));
    // If the timer had gone idle, this frame is taken without delay. If a tick is already
    // outstanding, the call does nothing and the frame waits for it.
    ScheduleNext(false);
    return;
  }
  HandOn(std::move(frame));
}

// Hands on at most one frame per tick, which is what limits the rate, and then posts the next
// tick.
void VideoEffectPrefixHandler::DealAsyncProcess() {
  // Cleared first, since ScheduleNext refuses to post while it is set.
  m_taskPosted = false;
  if (!m_started) return;
  if (!m_frames.empty()) {
    VideoFramePtr frame = std::move(m_frames.front());
    m_frames.pop_front();
    const int count = Advance(m_dealCount);
    if (count % 60 == 1) EFX_LOGI("Video Effect Prefix Handler Name(%s) Deal Async Process, Times(%d)", m_name.c_str(), count);
    HandOn(std::move(frame));
  } else {
    // An empty queue alone does not end the timer; it keeps ticking until no frame has come in for
    // kIdleStop.
    const auto idle = Clock::Now() - m_lastProcess;
    if (idle >= kIdleStop) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
      EFX_LOGI(
          "Video Effect Prefix Handler Name(%s) Deal Async Process end. No Frame, post event Time Span(%s) And Time "
          "Out(%d)",
          m_name.c_str(), std::to_string(seconds).c_str(), static_cast<int>(kIdleStop.count()));
      // Leaves without posting, so an idle group causes no more wake-ups. The next OnProcess
      // starts the timer again.
      return;
    }
  }
  ScheduleNext(true);
}

// ---- suffix handler

VideoEffectLinkProcessCallBackProxy::VideoEffectLinkProcessCallBackProxy(IVideoEffectProcessCallback* callback)
    : m_callback(callback) {
  if (m_callback == nullptr) EFX_LOGW("Video Effect Link Process Callback Proxy Callback Null");
}

// Passes ownership of the frame to the callback. With no callback the frame is simply released on
// return.
void VideoEffectLinkProcessCallBackProxy::Process(VideoFramePtr frame) {
  if (m_callback == nullptr || !frame) return;
  // The consumer takes the frame itself; the chain's wrapper gives nothing back.
  auto* owned = dynamic_cast<VideoFrameFromBufManager*>(frame.get());
  // Take leaves the wrapper empty, and the wrapper itself is destroyed on return. A frame of any
  // other type has no inner frame to hand over, so the object itself goes to the consumer.
  if (owned != nullptr) {
    m_callback->OnProcessResult(owned->Take());
  } else {
    m_callback->OnProcessResult(frame.release());
  }
}

// Records are keyed by this handler's address, so the entry has to go before another handler can
// be created at the same address.
VideoEffectSuffixHandler::~VideoEffectSuffixHandler() { TimeRecordManager::Instance().Remove(this); }

int VideoEffectSuffixHandler::Start(std::shared_ptr<WorkThread> workThread, const std::string& name) {
  m_workThread = std::move(workThread);
  m_name = name;
  TimeRecordManager::Instance().SetGroupName(this, name);
  return 0;
}

void VideoEffectSuffixHandler::Stop() {
  EFX_LOGI("Video Effect Suffix Handler Name(%s) Stop", m_name.c_str());
  // Declared outside the lock so that the frame is released at the end of the function, after the
  // mutex is free.
  VideoFramePtr pending;
  {
    std::lock_guard lock(m_mutex);
    pending = std::move(m_pending);
  }
  m_workThread.reset();
  m_proxy.reset();
}

void VideoEffectSuffixHandler::SetProcessCallback(IVideoEffectProcessCallback* callback) {
  // The old callback goes first, so passing null serves to remove it.
  m_proxy.reset();
  if (callback == nullptr) {
    EFX_LOGI("Video Effect Suffix Handler Set Process Callback Failed For Callback Null");
    return;
  }
  m_proxy = std::make_unique<VideoEffectLinkProcessCallBackProxy>(callback);
}

// Keeps only the newest frame. If B arrives before the task for A has run, A is dropped, the first
// task delivers B, and the second finds the slot empty and does nothing.
void VideoEffectSuffixHandler::OnFrame(VideoFramePtr frame) {
  if (!frame) return;
  VideoFramePtr replaced;
  {
    std::lock_guard lock(m_mutex);
    replaced = std::move(m_pending);
    m_pending = std::move(frame);
  }
  // Released outside the lock, because giving a frame back runs code of the frame-buffer manager.
  replaced.reset();
  auto task = std::make_unique<video_effect_suffix_handler_message::VideoEffectSuffixProcessQueueTask>(
      std::weak_ptr<VideoEffectSuffixHandlerBase>(shared_from_this()));
  if (!m_workThread) {
    EFX_LOGI("Video Effect Suffix Handler Name(%s) Post Task Failed For Work Thread Null", m_name.c_str());
    return;
  }
  m_workThread->PostTask(std::move(task));
}

// Takes the pending frame out under the lock and calls the consumer without it, so OnFrame can
// store the next frame while the callback is busy.
void VideoEffectSuffixHandler::DealAsyncProcess() {
  const int count = Advance(m_dealCount);
  const char* name = m_name.c_str();
  if (count % 60 == 1) EFX_LOGI("Video Effect Suffix Handler Name(%s) DealAsyncProcess times(%d).", name, count);
  VideoFramePtr frame;
  {
    std::lock_guard lock(m_mutex);
    frame = std::move(m_pending);
  }
  if (count % 60 == 1) {
    EFX_LOGI("Video Effect Suffix Handler Name(%s) DealAsyncProcess times(%d).process_callback is null (%s), "
             "video_frame is null (%s)",
             name, count, m_proxy ? "false" : "true", frame ? "false" : "true");
  }
  if (!frame || !m_proxy) return;
  auto& records = TimeRecordManager::Instance();
  // The start time in seconds is recorded before the callback and 0 after it, so a non-zero time
  // marks a callback that has not returned yet.
  records.SetTime(this, std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
  m_proxy->Process(std::move(frame));
  records.SetTime(this, 0);
}

// ---- link

VideoEffectLink::VideoEffectLink()
    : m_prefix(std::make_shared<VideoEffectPrefixHandler>(this)), m_suffix(std::make_shared<VideoEffectSuffixHandler>()) {}

// Defined where VideoEffectWrapper is a complete type, which destroying the wrappers requires.
VideoEffectLink::~VideoEffectLink() = default;

// Returns the first match, so if a group lists an effect twice, only the first can be reached by
// name.
VideoEffectWrapper* VideoEffectLink::Find(const std::string& name) {
  for (auto& wrapper : m_wrappers) {
    if (wrapper->GetName() == name) return wrapper.get();
  }
  return nullptr;
}

// Sets up the suffix handler, then the wrappers, and the prefix handler last, so that the first
// frame let in finds the rest of the chain ready. Needs the prefix handler that Stop releases, so
// a stopped link cannot be started again.
int VideoEffectLink::Start(std::shared_ptr<WorkThread> workThread, const std::string& name, int maxFrameRate,
                           const std::vector<EffectGroupItem>& effects) {
  {
    std::lock_guard lock(m_threadMutex);
    m_workThread = workThread;
  }
  m_name = name;
  m_suffix->Start(workThread, name);
  const char* group = m_name.c_str();
  for (const auto& item : effects) {
    // The index equals the wrapper's position in m_wrappers. Results come back with it, and the
    // next wrapper is found from it.
    const int index = static_cast<int>(m_wrappers.size());
    auto wrapper = std::make_unique<VideoEffectWrapper>(this, index, item.effect_name);
    if (item.enable) {
      const int result = wrapper->Start();
      if (result == 0) {
        EFX_LOGI("Video Effect Link Start Group Name(%s), Effect Name(%s) Index(%d) Enable Start Succeeded", group,
                 item.effect_name.c_str(), index);
      } else {
        EFX_LOGI("Video Effect Link Start Group Name(%s), Effect Name(%s) Index(%d) Enable Start Failed, Result(%d)",
                 group, item.effect_name.c_str(), index, result);
      }
    } else {
      EFX_LOGI("Video Effect Link Start Group Name(%s), Effect Name(%s) Index(%d) Disable", group,
               item.effect_name.c_str(), index);
    }
    // Disabled effects and those that failed to start are added too. This keeps the indexes in
    // line with the group's list and lets StartEffect find them later.
    m_wrappers.push_back(std::move(wrapper));
  }
  EFX_LOGI("Video Effect Link Start Group Name(%s), Effect Size(%d)", group, static_cast<int>(m_wrappers.size()));
  // Comes before the handler's Start so that the first tick already uses this group's span.
  m_prefix->SetMaxFrameRate(maxFrameRate);
  m_prefix->Start(workThread, name);
  EFX_LOGI("Video Effect Link Name(%s) Start, Max Frame Rate(%d)", group, maxFrameRate);
  m_started = true;
  return 0;
}

// Works from the entrance to the exit: no new frames, then no effects, then no thread to post to,
// and delivery last. With m_started false, results still in the queue are dropped when their task
// runs.
void VideoEffectLink::Stop() {
  m_started = false;
  EFX_LOGI("Video Effect Link Name(%s) Stop", m_name.c_str());
  if (m_prefix) {
    m_prefix->Stop();
    m_prefix.reset();
  }
  for (auto& wrapper : m_wrappers) {
    wrapper->Stop();
    wrapper.reset();
  }
  m_wrappers.clear();
  {
    std::lock_guard lock(m_threadMutex);
    m_workThread.reset();
  }
  m_suffix->Stop();
}

// Starts a wrapper in its place in the chain; the order of the effects does not change. Returns -1
// for an unknown name, otherwise the wrapper's result.
int VideoEffectLink::StartEffect(const std::string& name) {
  const char* group = m_name.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Start Effect(%s)", group, name.c_str());
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Start Effect(%s) Failed For Not Found Effect Wrapper", group, name.c_str());
    return -1;
  }
  const int result = wrapper->Start();
  if (result == 0) {
    EFX_LOGI("Video Effect Link Name(%s) Start Effect(%s) Succeeded", group, name.c_str());
  } else {
    EFX_LOGI("Video Effect Link Name(%s) Start Effect(%s) Failed For Wrapper Start Result(%d)", group, name.c_str(),
             result);
  }
  return result;
}

// The wrapper stays in the chain, so the other effects keep their indexes and this one can be
// started again.
void VideoEffectLink::StopEffect(const std::string& name) {
  const char* group = m_name.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Stop Effect(%s)", group, name.c_str());
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Stop Effect(%s) Failed For Not Found Effect Wrapper", group, name.c_str());
    return;
  }
  wrapper->Stop();
  EFX_LOGI("Video Effect Link Name(%s) Stop Effect(%s) End", group, name.c_str());
}

// Reaches only the wrapper in this link; the registry's start configuration for the effect is not
// changed.
int VideoEffectLink::SetConfig(const std::string& name, const std::string& config) {
  const char* group = m_name.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Set Config Effect(%s)", group, name.c_str());
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Set Config Effect(%s) Failed For Not Found Effect Wrapper", group,
             name.c_str());
    return -1;
  }
  const int result = wrapper->SetConfig(config.c_str());
  if (result == 0) {
    EFX_LOGI("Video Effect Link Name(%s) Set Config Effect(%s) Succeeded", group, name.c_str());
  } else {
    EFX_LOGI("Video Effect Link Name(%s) Set Config Effect(%s) Failed For Wrapper Set Config Result(%d)", group,
             name.c_str(), result);
  }
  return result;
}

int VideoEffectLink::SetParam(const std::string& name, const std::string& param) {
  const char* group = m_name.c_str();
  const char* effect = name.c_str();
  const char* text = param.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Set Param Effect(%s), Param(%s)", group, effect, text);
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Set Param Effect(%s), Param(%s) Failed For Not Found Effect Wrapper", group,
             effect, text);
    return -1;
  }
  const int result = wrapper->SetParam(text);
  if (result == 0) {
    EFX_LOGI("Video Effect Link Name(%s) Set Param Effect(%s), Param(%s) Succeeded", group, effect, text);
  } else {
    EFX_LOGI("Video Effect Link Name(%s) Set Param Effect(%s), Param(%s) Failed For Wrapper Set Param Result(%d)",
             group, effect, text, result);
  }
  return result;
}

// -1 means the group has no such effect, so callers must not treat every non-zero value as
// started.
int VideoEffectLink::IsEffectStart(const std::string& name) {
  const char* group = m_name.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Is Effect Start Effect Name(%s)", group, name.c_str());
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Is Effect Start Effect Name(%s) Failed For Not Found Effect Wrapper", group,
             name.c_str());
    return -1;
  }
  const int result = wrapper->IsStarted();
  EFX_LOGI("Video Effect Link Name(%s) Is Effect Start Effect Name(%s) Result(%d)", group, name.c_str(), result);
  return result;
}

// An unknown name gives -1 and leaves config as it was.
int VideoEffectLink::GetConfig(const std::string& name, std::string& config) {
  const char* group = m_name.c_str();
  EFX_LOGI("Video Effect Link Name(%s) Get Config Effect Name(%s)", group, name.c_str());
  auto* wrapper = Find(name);
  if (wrapper == nullptr) {
    EFX_LOGI("Video Effect Link Name(%s) Get Config Effect Name(%s) Failed For Not Found Effect Wrapper", group,
             name.c_str());
    return -1;
  }
  const int result = wrapper->GetConfig(config);
  EFX_LOGI("Video Effect Link Name(%s) Get Config Effect Name(%s) Result(%d)", group, name.c_str(), result);
  return 0;
}

void VideoEffectLink::SetProcessCallBack(IVideoEffectProcessCallback* callback) { m_suffix->SetProcessCallback(callback); }

void VideoEffectLink::OnProcess(VideoFramePtr frame) {
  const int count = Advance(m_onProcessCount);
  if (count % 60 == 1) EFX_LOGI("Video Effect Link Name(%s) On Process", m_name.c_str());
  // After Stop the prefix handler is gone, and frames that still arrive are released here.
  if (!frame || !m_prefix) return;
  m_prefix->OnProcess(std::move(frame));
}

// Entry to the chain after pacing. A group without effects delivers the frame unprocessed.
void VideoEffectLink::OnPrefixFrame(VideoFramePtr frame) {
  if (m_wrappers.empty()) {
    m_suffix->OnFrame(std::move(frame));
    return;
  }
  m_wrappers.front()->Process(std::move(frame));
}

// Only posts the result on, so the next effect runs as a separate task on the work thread and not
// inside the call of the effect that just finished.
void VideoEffectLink::OnWrapperResult(int index, VideoFramePtr frame) {
  std::shared_ptr<WorkThread> thread;
  {
    // The copy keeps the thread object alive for the post below, even if Stop resets m_workThread
    // in between.
    std::lock_guard lock(m_threadMutex);
    thread = m_workThread;
  }
  if (!thread) {
    EFX_LOGI("Video Effect Link Name(%s) Post Task Failed For Work Thread Null", m_name.c_str());
    return;
  }
  thread->PostTask(std::make_unique<video_effect_link_message::LinkEffectWrapperResultQueueTask>(
      std::weak_ptr<VideoEffectLinkBase>(shared_from_this()), index, std::move(frame)));
}

// Passes the result of wrapper index on to its successor, or to the suffix handler after the last
// one.
void VideoEffectLink::DealAsyncEffectWrapperResult(int index, VideoFramePtr frame) {
  if (!m_started) return;
  // Has to precede the cast below: -1 turned into size_t plus 1 wraps to 0 and would send the
  // frame through the first effect again.
  if (index < 0) {
    EFX_LOGE("Video Effect Link, Deal Async Effect Wrapper Result, Link Index < 0");
    return;
  }
  if (!frame) {
    EFX_LOGE("Video Effect Link, Deal Async Effect Wrapper Result, Result Null");
    return;
  }
  // With three wrappers, a result from index 0 goes to wrapper 1, since 1 < 3. One from index 2
  // gives 3 < 3, which is false, and goes to delivery.
  if (static_cast<size_t>(index) + 1 < m_wrappers.size()) {
    m_wrappers[static_cast<size_t>(index) + 1]->Process(std::move(frame));
  } else {
    m_suffix->OnFrame(std::move(frame));
  }
}

}  // namespace videoefx
