/*
 * Owns one capture-module source and links it to a frame sink whose signals are re-emitted on the
 * capture's own. A derived constructor calls CreateSource, then Init connects the signals and
 * attaches the sink once a shared pointer owns the object. Source events detach the sink on pause
 * and attach it again on resume. ShutdownSource undoes all of this in a fixed order, and most
 * calls do nothing when there is no source.
 */
#include "marl/video/capture/video_capture.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {

namespace {
constexpr int kLocalUserId = -1;
}

// The factory is fetched once and kept, so a factory installed later cannot end up destroying a
// source it did not make.
VideoCapture::VideoCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager)
    : m_type(type),
      m_frameManager(std::move(frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")),
      m_talkId(talkId),
      m_sourceFactory(GetCaptureSourceFactory()) {}

VideoCapture::~VideoCapture() { ShutdownSource(); }

void VideoCapture::CreateSource(CaptureSourceKind kind) {
  zrtc::zxcapture::IVideoCaptureSource* source = nullptr;
  const int result = m_sourceFactory->Create(kind, source);
  if (result != 0 || source == nullptr) {
    m_logger->Err("zrtc::zxcapture::IVideoCaptureSource::CreateInstance:rescode={}", result);
    // A failed Create may still have set a source, which has to be given back before the throw.
    // m_captureSource is not set yet, so the base destructor that runs after a throwing derived
    // constructor finds nothing to shut down.
    if (source != nullptr) m_sourceFactory->Destroy(source);
    throw marl::base::exception::MarlException("unknown", 900599);
  }
  m_captureSource = source;
}

// The source is stopped first so that it delivers nothing more, then lets go of the sink's bare
// pointer, and only then is destroyed. The null at the end makes a second call, from the base
// destructor after a derived one, return at once.
void VideoCapture::ShutdownSource() {
  if (m_captureSource == nullptr) return;
  m_captureSource->Stop();
  if (m_sink) m_captureSource->DisconnectToDeliverySink(m_sink.get());
  m_connections.clear();
  m_sourceFactory->Destroy(m_captureSource);
  m_captureSource = nullptr;
}

void VideoCapture::Init() {
  auto pool = m_frameManager->GetMemoryPool();
  m_sink = std::make_shared<CaptureFrameSink>(m_talkId, m_type, pool, m_frameManager, kLocalUserId);
  // shared_from_this needs an owning shared pointer, so this cannot run in the constructor.
  std::weak_ptr<VideoCapture> weak = shared_from_this();
  // The handler holds a weak pointer because a shared one would form a cycle through m_sink and
  // keep the capture alive. The locked pointer holds the object for the length of the call, which
  // makes the use of `this` valid.
  m_connections.emplace_back(m_sink->onFrame.Connect(
      [this, weak](int talkId, int userId, marl::video::VideoType type, const marl::video::VideoFrame& frame) {
        if (auto self = weak.lock()) {
          onFrame(talkId, userId, type, frame);
        } else {
          marl::base::log::LogManager::GetCommonLogger("marl.video")->Warn("VideoCapture: input is null");
        }
      }));
  m_connections.emplace_back(m_sink->onCursor.Connect([this, weak](const zrtc::zxcapture::CursorDeliveryInfo& info) {
    if (auto self = weak.lock()) {
      onCursor(info);
    } else {
      marl::base::log::LogManager::GetCommonLogger("marl.video")->Warn("VideoCapture: input is null");
    }
  }));
  // Attached last, with both relays in place, so the first frame already has a listener to reach.
  AddVideoFrameDeliverySink(m_sink);
}

void VideoCapture::StopCapture() {
  if (m_captureSource != nullptr) m_captureSource->Stop();
}

bool VideoCapture::AddVideoFrameDeliverySink(const std::shared_ptr<zrtc::zxcapture::IVideoFrameDeliverySink>& sink) {
  if (m_captureSource == nullptr || !sink) return false;
  m_logger->Info("AddVideoFrameDeliverySink, talkId={} type={} capture={} sink={}", m_talkId,
                 static_cast<int>(m_type), static_cast<const void*>(m_captureSource),
                 static_cast<const void*>(sink.get()));
  // The source receives a bare pointer, so the caller must keep the sink alive until it is
  // removed.
  const int result = m_captureSource->ConnectToDeliverySink(sink.get());
  if (result == 0) return true;
  m_logger->Warn("Add capture source[{}] frame sink [{}] failed [{}].", static_cast<const void*>(m_captureSource),
                 static_cast<const void*>(sink.get()), result);
  return false;
}

bool VideoCapture::RemoveVideoFrameDeliverySink(
    const std::shared_ptr<zrtc::zxcapture::IVideoFrameDeliverySink>& sink) {
  if (m_captureSource == nullptr || !sink) return false;
  m_logger->Info("RemoveVideoFrameDeliverySink, talkId={} type={} capture={} sink={}", m_talkId,
                 static_cast<int>(m_type), static_cast<const void*>(m_captureSource),
                 static_cast<const void*>(sink.get()));
  const int result = m_captureSource->DisconnectToDeliverySink(sink.get());
  if (result == 0) return true;
  m_logger->Warn("Remove capture source[{}] frame sink {} failed[{}].", static_cast<const void*>(m_captureSource),
                 static_cast<const void*>(sink.get()), result);
  return false;
}

void VideoCapture::SetMirrorType(int mirror) {
  if (m_captureSource == nullptr) return;
  const int value = mirror >= 1 && mirror <= 3 ? mirror : 0;
  const int result =
      m_captureSource->UpdateCapturedMirrorStatus(static_cast<zrtc::zxcapture::VideoCaptureMirrorType>(value));
  m_logger->Info("set capture mirror type, mirror={} rescode={}", value, result);
}

void VideoCapture::SetCaptureUserId(int userId) {
  m_captureUserId = userId;
  m_logger->Info("VideoCapture SetCaptureUserId = {}", userId);
}

bool VideoCapture::SetOrientation(int orientation) {
  if (m_captureSource == nullptr) return false;
  const int result = m_captureSource->UpdateCapturedImageOrientation(orientation);
  if (result == 0) return true;
  m_logger->Warn("Set capture source[{}] orientation {} failed[{}].", static_cast<const void*>(m_captureSource),
                 orientation, result);
  return false;
}

void VideoCapture::SetScreenDetectDirtyRegion(bool open) {
  if (m_captureSource != nullptr) m_captureSource->SetScreenDetectDirtyRegion(open);
  m_detectDirtyRegion = open;
}

// The source's event methods and the signals they emit differ only in the case of the first
// letter.
void VideoCapture::OnCaptureFailed() { onCaptureFailed(); }

// The flag and the sink are restored before the signal goes out. Before Init the sink is null and
// attaching it does nothing.
void VideoCapture::OnCaptureResume() {
  m_paused = false;
  AddVideoFrameDeliverySink(m_sink);
  onCaptureResume();
}

// The base class ignores both rectangle events; a derived capture can override them.
void VideoCapture::OnCaptureRectChange(const zrtc::zxcapture::VideoScreenInfo&) {}

void VideoCapture::OnWindowRectChangeToUI(const zrtc::zxcapture::VideoScreenInfo&) {}

// With the sink detached no frame reaches onFrame until OnCaptureResume attaches it again.
void VideoCapture::OnCapturePause() {
  m_paused = true;
  RemoveVideoFrameDeliverySink(m_sink);
  onCapturePause();
}

void VideoCapture::OnCaptureMagFailed() { onCaptureMagFailed(); }

}  // namespace marl::business::talk::media::video
