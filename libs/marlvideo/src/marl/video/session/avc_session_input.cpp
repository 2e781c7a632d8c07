/*
 * Builds the capture side of an AVC session and ties it to the engine. The input's size and
 * share-rectangle signals come back into the session, while its frames go to whichever engine
 * object was bound last. The session's Start, UpdateDirection, Stop and Release each call their
 * counterpart here, and these tolerate an input that is already gone.
 */
#include "marl/video/capture/video_input.h"
#include "marl/video/session/avc_session.h"

// The session's video input: made in Init, forwarding to the engine while
// the session runs, released with the session.

namespace marl::business::talk::media::video {

// Init calls this before the engine exists, so the slots look the engine up when they fire. Their
// connections join m_signalConnections, which Release clears before it releases the input.
void AvcSession::InitVideoInput() {
  std::weak_ptr<AvcSession> weak = std::static_pointer_cast<AvcSession>(shared_from_this());
  auto input = std::make_shared<VideoInput>(m_talkId, m_type, m_frameManager, m_framePool, false, -1, false);
  m_signalConnections.emplace_back(input->onWindowSizeChanged.Connect([weak](int, const marl::video::Resolution& size) {
    if (auto self = weak.lock()) self->OnWindowSizeChanged(size);
  }));
  input->SetCaptureExecutor(m_executor);
  // Both conditions must hold: a share with another codec, or an MJPEG stream of another type,
  // runs without dirty-region detection.
  input->SetScreenDetectDirtyRegion(m_type == marl::video::VideoType::Share && m_streamInfo.localCodec.name == "MJPEG");
  m_signalConnections.emplace_back(
      input->onCaptureSizeChanged.Connect([weak](int width, int height, marl::video::RotationMode mode) {
        auto self = weak.lock();
        if (!self) return;
        try {
          self->OnRotationChanged(width, height, mode);
        } catch (const std::exception&) {
          // Without an engine there is nothing to resize; the warning is logged.
        }
      }));
  m_signalConnections.emplace_back(
      input->onShareRect.Connect([weak](int talkId, int userId, const marl::video::ScreenRect& rect) {
        if (auto self = weak.lock()) self->onShareRectChanged(talkId, userId, rect);
      }));
  input->SetCursorConfig(m_streamInfo.transformWidth, m_streamInfo.transformHeight, m_streamInfo.needTransform,
                         m_streamInfo.version);
  // Stored only once it is fully configured and connected.
  m_videoInput = std::move(input);
}

void AvcSession::StartVideoInput(const SessionStartParam& param, const std::shared_ptr<zrtc::IVideoEngine>& engine) {
  if (!m_videoInput) return;
  m_videoInput->StartForward();
  m_videoInput->SetFaceDetect(param.faceDetect);
  m_videoInput->SetEngineFrameInput(engine);
}

// Changes only the target of the frames; forwarding and face detection stay as StartVideoInput set
// them.
void AvcSession::RebindVideoInput(const std::shared_ptr<zrtc::IVideoEngine>& engine) {
  if (m_videoInput) m_videoInput->SetEngineFrameInput(engine);
}

// The input object is kept, so a later Start can resume it.
void AvcSession::StopVideoInput() {
  if (m_videoInput) m_videoInput->StopForward();
}

// The null check makes a second call harmless, and the reset turns the other helpers into no-ops.
void AvcSession::ReleaseVideoInput() {
  if (!m_videoInput) return;
  m_videoInput->Release();
  m_videoInput.reset();
}

void AvcSession::UpdateInputFrameRate(int fps) {
  if (m_videoInput) m_videoInput->UpdateCaptureFrameRate(fps);
}

}  // namespace marl::business::talk::media::video
