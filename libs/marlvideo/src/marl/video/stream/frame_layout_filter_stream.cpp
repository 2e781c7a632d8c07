/*
 * Feeds frames of several sources into the engine's layout composer and sends the composed frames
 * on to the next streams. Input goes from VideoFrameProcess to PushFrame; output comes back
 * through FrameLayoutSink::OnFrame, whose signal StartVideoStream connects to DeliveryVideoFrame.
 * Both directions hold a frame reference for the duration of the call, taken and released through
 * the frame manager. The layout is kept under a mutex, so it can be replaced while running and is
 * picked up again by the next start.
 */
#include "marl/video/stream/frame_layout_filter_stream.h"

#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/zrtc_frame_wrappers.h"

namespace marl::business::talk::media::video {

namespace {

// Tags naming who holds a frame reference. A release must use the tag of its acquire:
// kPipelineSource pairs with AcquireFrame, kEngineSource with AcquireEngineFrame.
constexpr int kPipelineSource = 3;
constexpr int kEngineSource = 2;

}  // namespace

FrameLayoutSink::FrameLayoutSink(std::shared_ptr<FrameManager> frameManager)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.frame_layout")),
      m_frameManager(std::move(frameManager)) {}

bool FrameLayoutSink::OnFrame(int32_t, zrtc::IVideoFrame* engineFrame) {
  if (engineFrame == nullptr) return false;
  const uint64_t count = m_frameCount.load();
  // Logging is thinned by the number of frames seen before this one: counts 0, 300 and 600 give
  // the Info line with strides, while 30, 60 and so on up to 270 give the shorter Debug line.
  if (count % 30 == 0) {
    int64_t dataSize = 0;
    const int32_t planes = engineFrame->GetPlaneCount();
    for (int32_t i = 0; i < planes; ++i) dataSize += engineFrame->GetPlaneLength(i);
    if (count % 300 != 0) {
      m_logger->Debug("on frameLayout recv, frameCount={} width={} height={} planeSize={} dataSize={}", count,
                      engineFrame->GetWidth(), engineFrame->GetHeight(), planes, dataSize);
    } else {
      m_logger->Info(
          "on frameLayout recv, frameCount={} width={} height={} planeSize={} dataSize={} stride0={} stride1={} "
          "stride2={}",
          count, engineFrame->GetWidth(), engineFrame->GetHeight(), planes, dataSize, engineFrame->GetPlaneStride(0),
          engineFrame->GetPlaneStride(1), engineFrame->GetPlaneStride(2));
    }
  }
  m_frameCount.fetch_add(1);
  marl::video::VideoFrame frame;
  ConvertEngineVideoFrame(frame, *engineFrame);
  // Engine memory: later nodes pass it on without copies.
  frame.frameType = marl::video::FrameType::HardwareBuffer;
  // The reference has to be taken before the signal runs and dropped after it, because the record
  // points into engine memory. A listener that keeps the frame beyond its call needs a reference
  // of its own.
  if (m_frameManager) m_frameManager->AcquireEngineFrame(frame.frameId, engineFrame);
  (*onVideoFrame)(frame);
  if (m_frameManager) m_frameManager->ReleaseFrame(frame.frameId, kEngineSource);
  return true;
}

FrameLayoutFilterStream::FrameLayoutFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                                                 marl::video::FrameLayoutInfo layout)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::FrameLayoutFilter),
      m_layoutInfo(std::move(layout)) {
  // CreateInstance may return null; the stream then exists without a composer, which is why the
  // other methods test m_frameLayoutApi. The deleter hands the instance back to the engine instead
  // of deleting it, and looks up its own logger because a copy of the pointer can outlive this
  // stream.
  if (auto* api = zrtc::IFrameLayoutApi::CreateInstance()) {
    m_logger->Info("create frame layout api [{}]", static_cast<const void*>(api));
    m_frameLayoutApi.reset(api, [](zrtc::IFrameLayoutApi* instance) {
      marl::base::log::LogManager::GetCommonLogger("marl.video.stream")
          ->Info("release frame layout Api [{}]", static_cast<const void*>(instance));
      zrtc::IFrameLayoutApi::DestroyInstance(instance);
    });
  }
  m_frameLayoutSink = std::make_shared<FrameLayoutSink>(m_frameManager);
}

zrtc::FrameLayoutConfig FrameLayoutFilterStream::MakeConfig(const marl::video::FrameLayoutInfo& layout) const {
  zrtc::FrameLayoutConfig config;
  for (const auto& p : layout.positionInfoList) config.positions.push_back({p.sourceId, p.topX, p.topY, p.width, p.height});
  // The count is taken from the copied list, so the two cannot disagree.
  config.count = static_cast<int32_t>(config.positions.size());
  config.width = layout.width;
  config.height = layout.height;
  config.frameRate = layout.frameRate;
  // A raw pointer that gives the engine no ownership: the sink lives as long as this stream's
  // member holds it.
  config.sink = m_frameLayoutSink.get();
  return config;
}

void FrameLayoutFilterStream::StartVideoStream() {
  if (m_isStarted.exchange(true)) return;
  const zrtc::FrameLayoutConfig config = MakeConfig(GetFrameLayoutInfo());
  if (m_frameLayoutSink) {
    // The signal is connected before the engine starts, so that the first composed frame already
    // has a listener. The slot holds a weak pointer because the stream owns the sink, and a shared
    // one would form a cycle.
    std::weak_ptr<VideoStream> weak = weak_from_this();
    m_connections.emplace_back(m_frameLayoutSink->onVideoFrame->Connect([weak](const marl::video::VideoFrame& frame) {
      if (auto self = weak.lock()) self->DeliveryVideoFrame(frame);
    }));
  }
  if (auto api = m_frameLayoutApi) {
    // The lambda owns copies of the pointer and the configuration, so it does not depend on this
    // stream's members while it runs on the worker.
    marl::base::threading::Fiber::Await([api, config] { api->Start(config); },
                                        marl::base::threading::Fiber::GetWorkerExecutor(),
                                        "FrameLayoutFilterStream.Init");
  }
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void FrameLayoutFilterStream::StopVideoStream() {
  if (m_isStarted.exchange(false)) {
    // The engine stops calling the sink before the connections go.
    if (m_frameLayoutApi) m_frameLayoutApi->Stop();
    m_connections.clear();
    m_logger->Info("StopFrameLayout success.");
  }
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void FrameLayoutFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  m_frameManager->AcquireFrame(frame.frameId, kPipelineSource);
  if (m_frameLayoutApi) {
    // The wrapper lives on the stack and is destroyed at the end of this block, before the frame
    // reference below is released.
    ZrtcVideoFrameWrapper wrapper(frame, m_frameManager);
    m_frameLayoutApi->PushFrame(preStreamNodeId, &wrapper);
  }
  m_frameManager->ReleaseFrame(frame.frameId, kPipelineSource);
}

marl::video::FrameLayoutInfo FrameLayoutFilterStream::GetFrameLayoutInfo() const {
  std::lock_guard<std::mutex> lock(m_layoutMutex);
  return m_layoutInfo;
}

void FrameLayoutFilterStream::UpdateFrameLayout(const marl::video::FrameLayoutInfo& layout) {
  // The engine is called with the new layout before the mutex is taken, so readers of the layout
  // do not wait for it. The fields stored afterwards are the ones MakeConfig reads; a later start
  // therefore configures the engine with the same values.
  if (m_frameLayoutApi) m_frameLayoutApi->Update(MakeConfig(layout));
  std::lock_guard<std::mutex> lock(m_layoutMutex);
  m_layoutInfo.positionInfoList = layout.positionInfoList;
  m_layoutInfo.width = layout.width;
  m_layoutInfo.height = layout.height;
  m_layoutInfo.frameRate = layout.frameRate;
}

}  // namespace marl::business::talk::media::video
