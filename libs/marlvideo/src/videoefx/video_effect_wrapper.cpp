/*
 * Runs one plug-in effect behind a worker thread and passes the resulting frames to a callback.
 * Start obtains the thread and creates the plug-in instance on it; control calls then wait for
 * their Deal counterpart, while Process only parks the frame in m_pending and posts a task.
 * DealProcess takes that frame, calls the plug-in and decides from the pointer it reported whether
 * the source, the borrowed output or nothing goes on. m_mutex covers the pending frame, the
 * counters and the timing fields, while m_current, m_output, m_lent and m_reported belong to the
 * running call. Stop is expected before destruction.
 */
#include "videoefx/video_effect_wrapper.h"

#include <cstdint>

#include "rtckit/rtc_base/message_handler.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/work_thread.h"

namespace videoefx {

namespace video_effect_wrapper_message {

constexpr int kNotDelivered = 10010;

struct MessageDataWithResult : rtc::MessageData {
  explicit MessageDataWithResult(VideoEffectWrapperBase* wrapper) : target(wrapper) {}
  VideoEffectWrapperBase* target;
  int result = kNotDelivered;
};

struct StartMessageData : MessageDataWithResult {
  using MessageDataWithResult::MessageDataWithResult;
};
struct StopMessageData : MessageDataWithResult {
  using MessageDataWithResult::MessageDataWithResult;
};
struct SetConfigMessageData : MessageDataWithResult {
  // The text is borrowed, not copied, and may be null. This works only because the sender waits
  // for the handler before the caller's string can go away.
  SetConfigMessageData(VideoEffectWrapperBase* wrapper, const char* value) : MessageDataWithResult(wrapper), text(value) {}
  const char* text;
};
struct SetParamMessageData : MessageDataWithResult {
  SetParamMessageData(VideoEffectWrapperBase* wrapper, const char* value) : MessageDataWithResult(wrapper), text(value) {}
  const char* text;
};

// Turns a callable into a message handler for one data type. OnMessage casts the payload without a
// check, so a handler must be sent with exactly its own Data type. The payload lives on the
// sender's stack and is therefore not deleted here.
template <typename Data, typename Deal>
class Handler : public rtc::MessageHandler {
 public:
  explicit Handler(Deal deal) : m_deal(deal) {}
  void OnMessage(rtc::Message* message) override {
    auto* data = message ? static_cast<Data*>(message->pdata) : nullptr;
    if (data == nullptr || data->target == nullptr) return;
    data->result = m_deal(*data);
  }

 private:
  Deal m_deal;
};

template <typename Data, typename Deal>
Handler<Data, Deal> MakeHandler(Deal deal) {
  return Handler<Data, Deal>(deal);
}

class WrapperProcessQueueTask : public webrtc::QueuedTask {
 public:
  explicit WrapperProcessQueueTask(VideoEffectWrapperBase* wrapper) : m_wrapper(wrapper) {}
  bool Run() override {
    m_wrapper->DealProcess();
    // True tells the WebRTC queue that it may delete the task; false would mean that the task had
    // arranged its own ownership.
    return true;
  }

 private:
  VideoEffectWrapperBase* m_wrapper;  // the worker thread ends before its wrapper
};

}  // namespace video_effect_wrapper_message

namespace msg = video_effect_wrapper_message;

namespace {

constexpr int kCounterLimit = 0xFFFFFF;

// Steps from 1 to 0xFFFFFE and then starts again at 1, so the result is never 0 and the counter
// cannot overflow: 16777213 becomes 16777214, and the next step gives 1. Callers hold m_mutex and
// log when the result modulo 60 is 1, that is the 1st, 61st and 121st time.
int Advance(int& counter) {
  counter = counter + 1 < kCounterLimit ? counter + 1 : 1;
  return counter;
}

int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

VideoEffectWrapper::VideoEffectWrapper(VideoEffectResultCallbackBase* callback, int index, std::string effectName)
    : m_callback(callback), m_index(index), m_effectName(std::move(effectName)) {
  if (m_callback == nullptr) EFX_LOGW("Video Effect Wrapper Alloc, callback Null");
  if (m_index < 0) EFX_LOGW("Video Effect Wrapper Alloc, Link Index < 0");
  if (m_effectName.empty()) EFX_LOGW("Video Effect Wrapper Alloc, Effect Name Empty");
}

// The thread is given up first, because posted tasks hold a bare pointer to this wrapper. A handle
// still present here is destroyed without going through DealStop, hence the warning; call Stop
// beforehand.
VideoEffectWrapper::~VideoEffectWrapper() {
  ReleaseWorkThread();
  m_callback = nullptr;
  m_index = -1;
  if (m_handle) EFX_LOGW("Video Effect Wrapper Dealloc, Video Effect Handle Not Null");
  m_handle.reset();
  m_output.reset();
  m_current.reset();
  std::lock_guard lock(m_mutex);
  m_pending.reset();
}

void VideoEffectWrapper::ReleaseWorkThread() {
  if (m_workThread == nullptr) return;
  WorkThreadManager::Instance().ReleaseWorkThread(m_workThread);
  m_workThread = nullptr;
}

VideoEffectWrapper::Counters VideoEffectWrapper::GetCounters() const {
  std::lock_guard lock(m_mutex);
  return m_counters;
}

// Logs a control call and, if a plug-in call is running, notes that the two overlapped.
// CheckProcessFinishAndPrint then logs the end of that plug-in call even when it was quick, which
// shows how long the control call may have had to wait.
void VideoEffectWrapper::PrintProcessTimeWithApi(const char* api) {
  int64_t start = 0;
  {
    std::lock_guard lock(m_mutex);
    start = m_processStart;
    if (start != 0) m_overlap = true;
  }
  EFX_LOGI("Video Effect Wrapper Name(%s) PrintProcessTimeWithApi use api (%s) use process time(%s), now time (%s)",
           m_effectName.c_str(), api, std::to_string(start).c_str(), std::to_string(WallSeconds()).c_str());
}

// Ends the timing that DealProcess began and clears the start and the overlap flag. Times are
// whole seconds: a call from 100.9 to 102.0 counts as 102 - 100 = 2 and is reported as slow, one
// from 100.0 to 101.9 counts as 1 and is not. A wall clock set back meanwhile gives a time error
// instead.
void VideoEffectWrapper::CheckProcessFinishAndPrint() {
  const int64_t now = WallSeconds();
  bool overlap = false;
  int64_t start = 0;
  {
    std::lock_guard lock(m_mutex);
    overlap = m_overlap;
    m_overlap = false;
    start = m_processStart;
    m_processStart = 0;
  }
  const char* name = m_effectName.c_str();
  const std::string startText = std::to_string(start);
  const std::string nowText = std::to_string(now);
  if (now < start) {
    EFX_LOGI("Video Effect Wrapper Name(%s), CheckProcessFinishAndPrint use process time(%s), now time (%s) time error",
             name, startText.c_str(), nowText.c_str());
  } else if (now - start >= kSlowCall.count()) {
    EFX_LOGI(
        "Video Effect Wrapper Name(%s), CheckProcessFinishAndPrint use process time(%s), now time (%s) timeout seconds "
        "(%s) ",
        name, startText.c_str(), nowText.c_str(), std::to_string(now - start).c_str());
  } else if (overlap) {
    EFX_LOGI("Video Effect Wrapper Name(%s),CheckProcessFinishAndPrint use process time(%s), now time (%s)", name,
             startText.c_str(), nowText.c_str());
  }
}

int VideoEffectWrapper::Start() {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Wrapper Name(%s) Start", name);
  PrintProcessTimeWithApi("Start");
  if (m_handle) return 0;
  if (m_effectName.empty()) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Start Failed For Effect Name Empty", name);
    return -1;
  }
  if (m_workThread == nullptr) m_workThread = WorkThreadManager::Instance().GetWorkThread(m_effectName);
  if (m_workThread == nullptr) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Start Failed For Create Work Thread Failed", name);
    return -2;
  }
  msg::StartMessageData data(this);
  auto handler = msg::MakeHandler<msg::StartMessageData>([](msg::StartMessageData& d) { return d.target->DealStart(); });
  m_workThread->SendTask(&handler, &data);
  // A start that was never handled leaves 10010 here and counts as failed too. The thread is given
  // back so that a later Start asks for one afresh.
  if (data.result != 0) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Start Failed For Deal Start Failed", name);
    ReleaseWorkThread();
    return -3;
  }
  EFX_LOGI("Video Effect Wrapper Start Name(%s) Succeeded", name);
  return 0;
}

int VideoEffectWrapper::DealStart() {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start", name);
  if (m_handle) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start Succeeded Video Effect Handle Not Null", name);
    return 0;
  }
  if (m_effectName.empty()) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start Failed For Effect Name Empty", name);
    return -1;
  }
  auto& libs = VideoEffectLibManager::Instance();
  if (libs.IsEffectSupport(m_effectName, "") != 0) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start Failed For Effect Not Support", name);
    return -2;
  }
  // m_config outlives DealStop, so an effect that is stopped and started again is created with the
  // configuration it was last given; before the first SetConfig the text is empty.
  auto handle = libs.CreateInstance(m_effectName, m_config);
  if (!handle) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start Failed For Create Effect Handle Null", name);
    return -3;
  }
  handle->SetRequestFrameBufCallback(&VideoEffectWrapper::OnRequestFrameBuf, this);
  handle->SetRequestExBufCallback(&VideoEffectWrapper::OnRequestExBuf, this);
  m_handle = std::move(handle);
  EFX_LOGI("Video Effect Wrapper Name(%s) Deal Start Succeeded", name);
  return 0;
}

void VideoEffectWrapper::Stop() {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Wrapper Stop Name(%s)", name);
  PrintProcessTimeWithApi("Stop");
  if (!m_handle) return;
  if (m_workThread) {
    EFX_LOGI("Video Effect Wrapper Stop Name(%s) Deal Stop Use Work Thread", name);
    msg::StopMessageData data(this);
    auto handler = msg::MakeHandler<msg::StopMessageData>([](msg::StopMessageData& d) {
      d.target->DealStop();
      return 0;
    });
    // The instance is torn down on its worker thread before that thread is given back; the other
    // way round DealStop would have no thread to run on.
    m_workThread->SendTask(&handler, &data);
    ReleaseWorkThread();
  } else {
    EFX_LOGI("Video Effect Wrapper Stop Name(%s) Direct Deal Stop", name);
    DealStop();
  }
}

void VideoEffectWrapper::DealStop() {
  EFX_LOGI("Video Effect Wrapper Name(%s) Deal Stop", m_effectName.c_str());
  if (!m_handle) return;
  // Detached before Stop, so a plug-in that asks for buffers while shutting down no longer reaches
  // the wrapper.
  m_handle->SetRequestFrameBufCallback(nullptr, nullptr);
  m_handle->SetRequestExBufCallback(nullptr, nullptr);
  m_handle->Stop();
  m_handle.reset();
}

// Waits for DealSetConfig and returns its result. 0 means that the text was handed to the
// instance, not that the plug-in accepted it.
int VideoEffectWrapper::SetConfig(const char* config) {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Wrapper Name(%s), Set Config", name);
  PrintProcessTimeWithApi("SetConfig");
  if (!m_handle) {
    EFX_LOGI("Video Effect Wrapper Name(%s), Set Config Failed For Effect Handle Null", name);
    return -1;
  }
  if (m_workThread == nullptr) {
    EFX_LOGI("Video Effect Wrapper Name(%s), Set Config Failed For Work Thread Null", name);
    return -2;
  }
  msg::SetConfigMessageData data(this, config);
  auto handler = msg::MakeHandler<msg::SetConfigMessageData>(
      [](msg::SetConfigMessageData& d) { return d.target->DealSetConfig(d.text); });
  m_workThread->SendTask(&handler, &data);
  EFX_LOGI("Video Effect Wrapper Name(%s), Set Config Result(%d)", name, data.result);
  return data.result;
}

int VideoEffectWrapper::DealSetConfig(const char* config) {
  EFX_LOGI("Video Effect Wrapper Name(%s) Deal Set Config", m_effectName.c_str());
  if (!m_handle) return -1;
  // The plug-in's answer is logged by the handle; the text is kept either way:
  // it is what the effect was last told.
  m_handle->SetConfig(config);
  m_config = config ? config : "";
  return 0;
}

int VideoEffectWrapper::SetParam(const char* param) {
  const char* name = m_effectName.c_str();
  const char* shown = param ? param : "";
  EFX_LOGI("Video Effect Wrapper Name(%s), Set Param(%s)", name, shown);
  PrintProcessTimeWithApi("SetParam");
  if (!m_handle) {
    EFX_LOGI("Video Effect Wrapper Name(%s), Set Param(%s) Failed For Effect Handle Null", name, shown);
    return -1;
  }
  if (m_workThread == nullptr) {
    EFX_LOGI("Video Effect Wrapper Name(%s), Set Param(%s) Failed For Work Thread Null", name, shown);
    return -2;
  }
  msg::SetParamMessageData data(this, param);
  auto handler = msg::MakeHandler<msg::SetParamMessageData>(
      [](msg::SetParamMessageData& d) { return d.target->DealSetParam(d.text); });
  m_workThread->SendTask(&handler, &data);
  EFX_LOGI("Video Effect Wrapper Name(%s), Set Param(%s) Result(%d)", name, shown, data.result);
  return data.result;
}

int VideoEffectWrapper::DealSetParam(const char* param) {
  EFX_LOGI("Video Effect Wrapper Name(%s) Deal Set Param(%s)", m_effectName.c_str(), param ? param : "");
  if (!m_handle) return -1;
  // Unlike a configuration, a parameter is not remembered, so the wrapper does not give it to the
  // new instance after a restart.
  m_handle->SetParam(param);  // its answer is logged by the handle
  return 0;
}

// Answers from the kept copy without asking the plug-in; on -1 the argument is left as it was.
int VideoEffectWrapper::GetConfig(std::string& config) const {
  if (!m_handle) return -1;
  config = m_config;
  return 0;
}

// m_index tells the callback which effect the frame came from. The callback runs on the caller's
// thread when Process passes a frame straight through, and on the worker thread when DealProcess
// delivers.
void VideoEffectWrapper::Deliver(VideoFramePtr frame) {
  if (m_callback) m_callback->OnWrapperResult(m_index, std::move(frame));
}

int VideoEffectWrapper::Process(VideoFramePtr frame) {
  const char* name = m_effectName.c_str();
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    count = Advance(m_counters.process);
  }
  if (!frame) {
    if (count % 60 == 1) EFX_LOGW("Video Effect Wrapper Name(%s) Process Failed For Src Null", name);
    return -1;
  }
  if (m_callback == nullptr) {
    if (count % 60 == 1) EFX_LOGI("Video Effect Wrapper Name(%s) Process Failed For Result Call Back Null", name);
    return -2;
  }
  if (!m_handle) {
    Deliver(std::move(frame));
    return 0;
  }
  // The lock covers only the exchange; the frame pushed out is released after it, so its cleanup
  // does not hold up the worker. If frames A and B arrive before the worker runs, A is dropped,
  // the first task takes B and the second finds nothing.
  VideoFramePtr replaced;
  {
    std::lock_guard lock(m_mutex);
    replaced = std::move(m_pending);
    m_pending = std::move(frame);
  }
  replaced.reset();
  if (m_workThread == nullptr) {
    EFX_LOGI("Video Effect Wrapper Name(%s) Post Task Failed For Work Thread Null", name);
    return 0;
  }
  m_workThread->PostTask(std::make_unique<msg::WrapperProcessQueueTask>(this));
  return 0;
}

int VideoEffectWrapper::DealProcess() {
  const char* name = m_effectName.c_str();
  VideoFramePtr source;
  Counters counters;
  {
    std::lock_guard lock(m_mutex);
    source = std::move(m_pending);
    counters = m_counters;
  }
  if (!source) return -1;
  if (m_callback == nullptr) {
    int times = 0;
    {
      std::lock_guard lock(m_mutex);
      times = Advance(m_counters.callbackNull);
    }
    if (times % 60 == 1) {
      EFX_LOGI("Video Effect Wrapper Name(%s) Deal Process Failed For Result Call Back Null, times(%d)", name, times);
    }
    return -2;
  }
  // The effect may have been stopped between the posting and this run; the frame then goes on
  // unprocessed.
  if (!m_handle) {
    Deliver(std::move(source));
    return 0;
  }
  m_current = std::move(source);
  // Pointers from the previous call are cleared, so an old result cannot match by chance, and
  // OnRequestFrameBuf may again lend its one output frame.
  m_reported = nullptr;
  m_lent = nullptr;
  // The number counts calls to Process, not plug-in runs, so when frames are dropped the run that
  // would have logged can be skipped.
  const bool logThis = counters.process % 60 == 1;
  if (logThis) {
    EFX_LOGI(
        "Video Effect Wrapper Name(%s) process_log_ times(%d) ,process_error_times_callback_null times(%d), "
        "process_error_times_deal_failed times(%d), process_error_times_buf_null times(%d), "
        "process_error_times_buf_not_find times(%d)",
        name, counters.process, counters.callbackNull, counters.dealFailed, counters.bufNull, counters.bufNotFind);
  }
  {
    std::lock_guard lock(m_mutex);
    m_processStart = WallSeconds();
  }
  // The plug-in must report its frame before this returns, because m_reported is evaluated
  // straight afterwards. m_mutex is free meanwhile, so Process can go on replacing the pending
  // frame.
  const int result = m_handle->Process(m_current.get(), &VideoEffectWrapper::OnEffectProcessResult, this);
  CheckProcessFinishAndPrint();
  auto count = [this](int Counters::*field) {
    std::lock_guard lock(m_mutex);
    return Advance(m_counters.*field);
  };
  // On failure the source frame is delivered instead, so one failing effect does not interrupt the
  // chain.
  if (result != 0) {
    const int times = count(&Counters::dealFailed);
    if (times % 60 == 1) EFX_LOGW("Video Effect Wrapper Name(%s) Deal Process Failed, Raw Process Failed times(%d)", name, times);
    m_output.reset();
    Deliver(std::move(m_current));
    return -1;
  }
  // Success without a reported frame ends the frame here: both buffers are released and nothing is
  // delivered, yet the result is 0.
  if (m_reported == nullptr) {
    const int times = count(&Counters::bufNull);
    if (times % 60 == 1) EFX_LOGI("Video Effect Wrapper Name(%s) Deal Process, Result Frame Buf Null times[%d]", name, times);
    m_current.reset();
    m_output.reset();
    return 0;
  }
  if (m_reported == m_current.get()) {
    if (logThis) EFX_LOGI("Video Effect Wrapper Name(%s) Deal Process, Result Frame Buf In Src", name);
    m_output.reset();
    Deliver(std::move(m_current));
    return 0;
  }
  if (m_lent != nullptr && m_reported == static_cast<IVideoFrameBase*>(m_lent)) {
    if (logThis) EFX_LOGI("Video Effect Wrapper Name(%s) Deal Process, Result Frame Buf In Bak", name);
    // The source has to live until its user data is copied across. A failed copy is only logged,
    // and the output still goes on.
    const int copied = m_output->CopyUserDataResult(*m_current);
    if (copied != 0) EFX_LOGW("Video Effect Wrapper Name(%s) SwapUserData Failed, err code = %d", name, copied);
    m_current.reset();
    m_lent = nullptr;
    Deliver(std::move(m_output));
    return 0;
  }
  // The reported pointer is neither the source nor the borrowed frame. It has been compared but
  // not dereferenced, and the frame is dropped.
  const int times = count(&Counters::bufNotFind);
  if (times % 60 == 1) EFX_LOGI("Video Effect Wrapper Name(%s) Deal Process, Result Frame Buf Not Find times(%d)", name, times);
  m_current.reset();
  m_output.reset();
  return -1;
}

void VideoEffectWrapper::OnEffectProcessResult(void* callbackData, void* frame) {
  if (callbackData == nullptr) {
    EFX_LOGW("Video Effect Process Result, Callback data Null");
    return;
  }
  static_cast<VideoEffectWrapper*>(callbackData)->m_reported = frame;
}

// Creates the output frame for the running call, at most one, and lends it to the plug-in while
// m_output stays the owner. A refusal returns null and leaves the out parameters untouched.
// Between calls there is no current source, so the source area is 0 and the size check lets
// nothing through.
void* VideoEffectWrapper::OnRequestFrameBuf(void* callbackData, int width, int height, void** dataY, void** dataU,
                                            void** dataV, int* strideY, int* strideUV) {
  if (callbackData == nullptr) {
    EFX_LOGW("Video Effect Request Frame Buf, Callback data Null");
    return nullptr;
  }
  auto* self = static_cast<VideoEffectWrapper*>(callbackData);
  if (self->m_lent != nullptr) {
    EFX_LOGW("Video Effect Wrapper On Request Frame Buf, Request Many Times");
    return nullptr;
  }
  if (width <= 0 || height <= 0) return nullptr;
  // A plug-in's request is outside input: bounded absolutely and by the
  // source frame, in 64 bits, so a faulty plug-in cannot have gigabytes allocated.
  const int64_t area = static_cast<int64_t>(width) * height;
  int64_t sourceArea = 0;
  if (self->m_current) {
    sourceArea = static_cast<int64_t>(self->m_current->GetWidth()) * self->m_current->GetHeight();
  }
  // For a 1280 x 720 source the area limit is 2 * 921600 = 1843200: 1280 x 1440 just fits, while
  // 1920 x 1080 with 2073600 is refused.
  if (width > kMaxRequestWidth || height > kMaxRequestHeight || area > 2 * sourceArea) {
    EFX_LOGW("Video Effect Wrapper On Request Frame Buf, Size(%d x %d) Refused", width, height);
    return nullptr;
  }
  IVideoFrameBase* created = VideoFrameBufManagerImpl::Instance().CreateFrameBuf(static_cast<uint32_t>(width),
                                                                                 static_cast<uint32_t>(height));
  if (created == nullptr) return nullptr;
  self->m_output = std::make_unique<VideoFrameFromBufManager>(created);
  self->m_lent = self->m_output.get();
  if (dataY) *dataY = self->m_output->GetDataY();
  if (dataU) *dataU = self->m_output->GetDataU();
  if (dataV) *dataV = self->m_output->GetDataV();
  if (strideY) *strideY = self->m_output->GetStrideY();
  if (strideUV) *strideUV = self->m_output->GetStrideUV();
  // Converted to the base type before it becomes void*, because DealProcess and OnRequestExBuf
  // compare with that same base pointer; the address of the derived object could differ.
  return static_cast<IVideoFrameBase*>(self->m_output.get());
}

int VideoEffectWrapper::OnRequestExBuf(void* callbackData, void* frame, int index, int second, int width, int height,
                                       void** data, int* stride) {
  if (callbackData == nullptr) {
    EFX_LOGW("Video Effect Request Ex Buf, Callback data Null");
    return -1;
  }
  if (frame == nullptr) {
    EFX_LOGW("Video Effect Wrapper On Request Ex Buf, Frame Buf Null");
    return -1;
  }
  auto* self = static_cast<VideoEffectWrapper*>(callbackData);
  // Only the frames of the running call: anything else is not ours to touch.
  auto* target = static_cast<IVideoFrameBase*>(frame);
  if (target != self->m_current.get() && target != static_cast<IVideoFrameBase*>(self->m_lent)) {
    EFX_LOGW("Video Effect Wrapper On Request Ex Buf, Frame Buf Unknown");
    return -1;
  }
  // A refusal passes the frame's own code on to the plug-in; the out parameters are written only
  // after the frame has accepted the request.
  const int result = target->RequestExBuf(index, second, width, height);
  if (result != 0) {
    EFX_LOGW("Video Effect Wrapper On Request Ex Buf, Frame Request Ex Buf Result(%d), Failed", result);
    return result;
  }
  if (data) *data = target->GetExBufData(index);
  if (stride) *stride = target->GetExBufStride(index);
  return 0;
}

}  // namespace videoefx
