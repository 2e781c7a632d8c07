/*
 * Sends video frames through a group of effects and emits the results on frame_signal. OnFrame
 * wraps a frame and hands it to the effect module, which answers through OnProcessResult; there
 * the frame is emitted and its wrapper released. VideoEffectModuleProxy owns the module and logs
 * calls to it. Bind must come before the effect calls, which otherwise return -1. The mutex guards
 * the proxy and buffer manager pointers only: callers copy a pointer under it and work on the copy
 * outside.
 */
#include "marl/video/efx/video_efx_frame_handle.h"

#include <cstring>

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/efx_public_frame.h"
#include "videoefx/video_effect_module.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace efx {

namespace {

std::shared_ptr<marl::base::log::Logger> EfxLogger() {
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.video.efx");
  return logger;
}

// Counts up to 0xFFFFFE and then goes back to 1, so the counter never overflows and 0 is not
// returned again. When another thread changes the counter first, the exchange reloads `value` and
// the next number is worked out afresh.
int NextCount(std::atomic<int>& counter) {
  int value = counter.load();
  int next = 0;
  do {
    next = value + 1 < 0xFFFFFF ? value + 1 : 1;
  } while (!counter.compare_exchange_weak(value, next));
  return next;
}

}  // namespace

int InitEfxModule(const std::string& config) {
  // The static runs the initialisation once, with the first caller's config. Later calls get that
  // first result back and their config is not used.
  static const int result = videoefx::VideoEfxInit(config.c_str());
  return result;
}

void UninitEfxModule() { videoefx::VideoEfxUninit(); }

void SetEfxLogCallback() { videoefx::VideoEfxSetLogCallback(&OnEfxLog); }

void ResetEfxLogCallback() { videoefx::VideoEfxSetLogCallback(nullptr); }

void SetEfxFrameBufManager(videoefx::IVideoFrameBufManagerBase* manager) {
  videoefx::VideoEfxSetFrameBufManager(manager);
}

// The text comes with a length and need not end in a zero byte, so it is passed on as a view of
// exactly that many characters.
void OnEfxLog(int level, const void* text, int length) {
  if (text == nullptr || length <= 0) return;
  const auto* chars = static_cast<const char*>(text);
  const auto size = static_cast<size_t>(length);
  using marl::base::log::Level;
  Level mapped = Level::kTrace;
  // Levels 0 to 5 are cast straight across, which relies on both sides numbering them alike.
  // Anything else, such as -1 or 9, is written as trace.
  if (level >= 0 && level <= 5) mapped = static_cast<Level>(level);
  EfxLogger()->Write(mapped, std::string_view(chars, size));
}

VideoEffectModuleProxy::VideoEffectModuleProxy(std::string groupName)
    : m_groupName(std::move(groupName)), m_logger(EfxLogger()) {
  // The module may come back null. The proxy stays usable then: its calls log the fact and those
  // with a result return -1, and the destructor has nothing to destroy.
  m_module = videoefx::VideoEfxCreateEffect(m_groupName.c_str());
  m_logger->Info("Video Effect Module Proxy Create Effect Group Name[{}], [{}]", m_groupName,
                 static_cast<void*>(m_module));
}

VideoEffectModuleProxy::~VideoEffectModuleProxy() {
  m_logger->Info("Video Effect Module Proxy Destory Effect Group Name[{}], [{}]", m_groupName,
                 static_cast<void*>(m_module));
  if (m_module) {
    videoefx::VideoEfxDestoryEffect(m_module);
    m_module = nullptr;
  }
}

// Passes the module's own result through unchanged, so -1 can mean a missing module or whatever
// the module itself means by it; the log lines tell the two apart.
int VideoEffectModuleProxy::StartEffect(const std::string& name) {
  m_logger->Info("Video Effect Module Proxy Start Effect Group Name[{}], Effect Name[{}]", m_groupName, name);
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Start Effect Group Name[{}], Effect Name[{}] Module Is Null",
                   m_groupName, name);
    return -1;
  }
  const int result = m_module->StartEffect(name.c_str());
  m_logger->Info("Video Effect Module Proxy Start Effect Group Name[{}], Effect Name[{}], Result[{}]", m_groupName,
                 name, result);
  return result;
}

void VideoEffectModuleProxy::StopEffect(const std::string& name) {
  m_logger->Info("Video Effect Module Proxy Sop Effect Group Name[{}], Effect Name[{}]", m_groupName, name);
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Sop Effect Group Name[{}], Effect Name[{}], Module Is Null",
                   m_groupName, name);
    return;
  }
  m_module->StopEffect(name.c_str());
  m_logger->Info("Video Effect Module Proxy Sop Effect Group Name[{}], Effect Name[{}], End", m_groupName, name);
}

int VideoEffectModuleProxy::SetConfig(const std::string& name, const std::string& config) {
  m_logger->Info("Video Effect Module Proxy Set Config Group Name[{}], Effect Name[{}]", m_groupName, name);
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Set Config Group Name[{}], Effect Name[{}], Module Is Null",
                   m_groupName, name);
    return -1;
  }
  const int result = m_module->SetConfig(name.c_str(), config.c_str());
  m_logger->Info("Video Effect Module Proxy Set Config Group Name[{}], Effect Name[{}], Result[{}]", m_groupName,
                 name, result);
  return result;
}

int VideoEffectModuleProxy::SetParam(const std::string& name, const std::string& param) {
  m_logger->Info("Video Effect Module Proxy Set Param Group Name[{}], Effect Name[{}]", m_groupName, name);
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Set Param Group Name[{}], Effect Name[{}], Module Is Null",
                   m_groupName, name);
    return -1;
  }
  const int result = m_module->SetParam(name.c_str(), param.c_str());
  m_logger->Info("Video Effect Module Proxy Set Param Group Name[{}], Effect Name[{}], Result[{}]", m_groupName,
                 name, result);
  return result;
}

// Without a module the answer is -1, which is true when tested as a bool, so callers should
// compare the value.
int VideoEffectModuleProxy::IsEffectStart(const std::string& name) {
  m_logger->Info("Video Effect Module Proxy Is Effect Start Group Name[{}], Effect Name[{}]", m_groupName, name);
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Is Effect Start Group Name[{}], Effect Name[{}], Module Is Null",
                   m_groupName, name);
    return -1;
  }
  const int result = m_module->IsEffectStart(name.c_str());
  m_logger->Info("Video Effect Module Proxy Is Effect Start Group Name[{}], Effect Name[{}], Result[{}]",
                 m_groupName, name, result);
  return result;
}

int VideoEffectModuleProxy::SetProcessCallBack(videoefx::IVideoEffectProcessCallback* callback) {
  m_logger->Info("Video Effect Module Proxy Set Process Callback Group Name[{}], Callback[{}]", m_groupName,
                 static_cast<void*>(callback));
  // Stored before the module check on purpose: with no module, OnFrame hands frames directly to
  // this callback.
  m_processCallback = callback;
  if (!m_module) {
    m_logger->Info("Video Effect Module Proxy Set Process Callback Group Name[{}], Callback[{}], Module Is Null",
                   m_groupName, static_cast<void*>(callback));
    return -1;
  }
  const int result = m_module->SetProcessCallBack(callback);
  m_logger->Info("Video Effect Module Proxy Set Process Callback Group Name[{}], Callback[{}], Result[{}]",
                 m_groupName, static_cast<void*>(callback), result);
  return result;
}

}  // namespace efx

// No module is created yet. Until Bind makes the proxy, OnFrame has nothing to process with and
// the effect calls return -1.
VideoEfxFrameHandle::VideoEfxFrameHandle(std::shared_ptr<void> memoryPool, std::string groupName)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.efx")),
      m_memoryPool(std::move(memoryPool)),
      m_groupName(std::move(groupName)) {}

VideoEfxFrameHandle::~VideoEfxFrameHandle() = default;

// May be called again to start over with a new module. Effects, settings and parameters given to
// the old proxy are not replayed here, so the caller has to set them again.
void VideoEfxFrameHandle::Bind() {
  auto proxy = std::make_shared<efx::VideoEffectModuleProxy>(m_groupName);
  std::shared_ptr<efx::VideoEffectModuleProxy> old;
  {
    std::lock_guard lock(m_mutex);
    old = std::move(m_proxy);
    m_proxy = proxy;
  }
  // Dropped outside the lock, because destroying the proxy calls into the effects library, while
  // OnProcessResult needs the same mutex to fetch the buffer manager.
  old.reset();
  m_stopped = false;
  proxy->SetProcessCallBack(this);
}

// The flag goes up first, so that OnFrame starts releasing new frames at once instead of
// processing them. A second call finds no proxy and does nothing more.
void VideoEfxFrameHandle::Unbind() {
  m_stopped = true;
  std::shared_ptr<efx::VideoEffectModuleProxy> proxy;
  {
    std::lock_guard lock(m_mutex);
    proxy = std::move(m_proxy);
  }
  // The module was given a raw pointer to this handle, so it is cleared before the proxy goes. The
  // proxy itself ends with this function unless a call in progress still holds a copy.
  if (proxy) proxy->SetProcessCallBack(nullptr);
}

void VideoEfxFrameHandle::SetFrameBufManager(std::shared_ptr<EfxVideoFrameManager> manager) {
  std::lock_guard lock(m_mutex);
  m_frameBufManager = std::move(manager);
}

// Returns a shared copy, so a frame being handled keeps its manager alive even if
// SetFrameBufManager replaces it meanwhile.
std::shared_ptr<EfxVideoFrameManager> VideoEfxFrameHandle::BufManager() const {
  std::lock_guard lock(m_mutex);
  return m_frameBufManager;
}

// Copies the proxy under the lock and calls it outside, so a slow effect call does not block
// frames and a concurrent Unbind cannot destroy the proxy during it. StopEffect passes an empty
// fallback, which leaves a plain return.
#define EFX_HANDLE_FORWARD(call, fallback)       \
  std::shared_ptr<efx::VideoEffectModuleProxy> proxy; \
  {                                              \
    std::lock_guard lock(m_mutex);               \
    proxy = m_proxy;                             \
  }                                              \
  if (!proxy) return fallback;                   \
  return proxy->call;

int VideoEfxFrameHandle::StartEffect(const std::string& name) { EFX_HANDLE_FORWARD(StartEffect(name), -1) }
void VideoEfxFrameHandle::StopEffect(const std::string& name) { EFX_HANDLE_FORWARD(StopEffect(name), ) }
int VideoEfxFrameHandle::SetConfig(const std::string& name, const std::string& config) {
  EFX_HANDLE_FORWARD(SetConfig(name, config), -1)
}
int VideoEfxFrameHandle::SetParam(const std::string& name, const std::string& param) {
  EFX_HANDLE_FORWARD(SetParam(name, param), -1)
}
int VideoEfxFrameHandle::IsEffectStart(const std::string& name) { EFX_HANDLE_FORWARD(IsEffectStart(name), -1) }

#undef EFX_HANDLE_FORWARD

void VideoEfxFrameHandle::OnFrame(const marl::video::VideoFrame& frame) {
  const int count = efx::NextCount(m_frameCount);
  // Logs frames 1, 301, 601 and so on, to keep a running stream from filling the log.
  if (count % 300 == 1) m_logger->Info("VideoEfxFrameHandle::OnFrame,w:{},h:{},count:{}", frame.width, frame.height, count);
  const auto buffers = BufManager();
  if (!buffers) {
    // Nothing to wrap frames with: the picture goes on unprocessed rather
    // than not at all.
    if (!m_stopped) OnEfxFrame(frame);
    return;
  }
  // From here the wrapper holds a frame reference, so each way out must release it or hand it on.
  EfxPublicFrame* wrapped = buffers->WrapFrame(frame);
  std::shared_ptr<efx::VideoEffectModuleProxy> proxy;
  {
    std::lock_guard lock(m_mutex);
    proxy = m_proxy;
  }
  // A stopped or unbound handle drops the frame: the wrapper is released and nothing is emitted. A
  // missing module alone is not enough to drop it, as long as a callback is set.
  if (m_stopped || !proxy || (!proxy->Module() && !proxy->ProcessCallback())) {
    buffers->ReleaseFrameBuf(wrapped);
    return;
  }
  if (proxy->Module()) {
    // The wrapper now belongs to the module until it returns through OnProcessResult, which may
    // already have deleted it by the time Process returns. It must not be touched after this call.
    proxy->Module()->Process(wrapped);
    return;
  }
  // With no module the wrapper goes straight to the callback, which after Bind is this handle, so
  // the picture is emitted unprocessed and released the usual way.
  proxy->ProcessCallback()->OnProcessResult(wrapped);
}

void VideoEfxFrameHandle::OnProcessResult(videoefx::IVideoFrameBase* frame) {
  if (frame == nullptr) return;
  const int count = efx::NextCount(m_resultCount);
  if (count % 300 == 1) {
    m_logger->Info("VideoEfxFrameHandle::OnProcessResult,w:{},h:{},count:{}", frame->GetWidth(), frame->GetHeight(),
                   count);
  }
  // The cast is unchecked and expects a wrapper from the buffer manager. The record is copied out,
  // but the copy takes no reference of its own to the pixels.
  const marl::video::VideoFrame copy = static_cast<EfxPublicFrame*>(frame)->Frame();
  OnEfxFrame(copy);
  // Released only after the signal has returned, since the wrapper's reference covers the pixels
  // while the receivers run. A receiver that keeps the frame longer needs its own reference.
  if (const auto buffers = BufManager()) buffers->ReleaseFrameBuf(frame);
}

// Both roads end here: results from OnProcessResult, and the untouched frames OnFrame passes on
// when there is no buffer manager.
void VideoEfxFrameHandle::OnEfxFrame(const marl::video::VideoFrame& frame) { frame_signal(frame); }

}  // namespace marl::business::talk::media::video
