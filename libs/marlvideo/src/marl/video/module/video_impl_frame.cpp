// Frames, frame references, the cursor state of share sessions, the mask
// and the instance effect operations of the video module.

#include <cstring>

#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/svc_session.h"
#include "videoefx/video_efx_api.h"
#include "marl/video/session/video_session.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

namespace {
// Moves pictures and cursors between callers, sessions and the module's signals. Pictures posted
// from outside go to a session's input, while pictures from a session go to the effects manager or
// straight to the signals. With stream ids on, posting and fetching are refused, and remote
// pictures and cursors go to the stream manager. The cursor state kept in each share session
// decides whether a remote cursor is shown, and SetRemoteInputState switches that.
constexpr int kPipelineSource = 3;

// Refusal lines of the per-frame operations, thinned to the first and then
// every 300th: they would otherwise repeat at frame rate.
bool LogRefusal(std::atomic<uint64_t>& counter) { return counter.fetch_add(1) % 300 == 0; }
}  // namespace

void VideoImpl::PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame) {
  if (GetStreamIdEnable()) {
    // Each operation has a counter of its own, so many refused pictures cannot swallow the first
    // refusal of a cursor frame. The count before the increment is tested: 0 logs, 1 to 299 stay
    // silent, 300 logs again.
    if (LogRefusal(m_postFrameRefusals)) m_logger->Warn("don't support PostVideoFrame");
    return;
  }
  // The face text is built only with frame logging on, which spares the string work on each frame
  // otherwise.
  const bool frameLog = m_videoProfile && m_videoProfile->GetFrameLogEnable();
  if (frameLog) {
    std::string faces = "faceRoi ";
    for (const auto& face : frame.faceInfos) {
      faces += fmt::format(" [l {} t {} r {} b{}]", face.faceRoi.left, face.faceRoi.top, face.faceRoi.right,
                           face.faceRoi.bottom);
    }
    m_logger->Info("VideoImpl::PostVideoFrame begin userId = [{}], frameId = [{}] faceInfos = {} hardwareBuffer = [{:x}]",
                   userId, frame.frameId, faces, frame.hardwareBuffer);
  }
  // Holds the frame under the Pipeline source while signals and input use it. Both ways out,
  // normal and by exception, must release it under the same source.
  AddFrameReference(frame.frameId, UserSource::Pipeline);
  try {
    // A share picture is also raised to the listeners here, on a copy whose render rectangle
    // covers the full size; the input below still gets the original frame.
    if (properties.type == VideoType::Share) {
      VideoFrame copy = frame;
      copy.renderRect.right = copy.width;
      copy.renderRect.bottom = copy.height;
      m_videoSignals.onVideoFrame(talkId, userId, properties, copy);
    }
    // Talk id 0 means no session is looked up, so such a frame ends here unless it is a share
    // picture. For other talks the session is found under the talk id that belongs to the user,
    // and a missing one is passed over.
    if (talkId != 0) {
      const int talk = m_sessionManager->GetTalkIdByUserId(talkId, userId);
      if (auto session = m_sessionManager->GetSession(talk, properties.type)) {
        PostFrameToInput(session, talkId, userId, properties.type, frame);
      }
    }
  } catch (...) {
    ReleaseFrameReference(frame.frameId, UserSource::Pipeline);
    // Rethrown after the release, so the caller still sees the failure.
    throw;
  }
  ReleaseFrameReference(frame.frameId, UserSource::Pipeline);
  if (m_videoProfile && m_videoProfile->GetFrameLogEnable()) {
    m_logger->Info("VideoImpl::PostVideoFrame end userId = [{}], frameId = [{}]", userId, frame.frameId);
  }
}

// Unlike PostVideoFrame, which skips a missing session, this lets a failed lookup reach the
// caller. The user id is not used.
void VideoImpl::PostCursorFrame(int talkId, int, const VideoFrameProperties& properties, const CursorFrame& frame) {
  if (GetStreamIdEnable()) {
    if (LogRefusal(m_postCursorRefusals)) m_logger->Warn("don't support PostCursorFrame");
    return;
  }
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, properties.type);
  PostCursorToInput(session, talkId, properties.type, frame);
}

void VideoImpl::AddFrameReference(long long frameId, UserSource source) {
  m_frameManager->AcquireFrame(frameId, static_cast<int>(source));
}

void VideoImpl::ReleaseFrameReference(long long frameId, UserSource source) {
  m_frameManager->ReleaseFrame(frameId, static_cast<int>(source));
}

VideoFrame VideoImpl::AllocVideoFrame(PixelFormat format, int width, int height) {
  m_logger->Info("alloc video frame, format={} width={} height={}", static_cast<int>(format), width, height);
  VideoFrame frame;
  frame.format = format;
  frame.width = width;
  frame.height = height;
  // Format and size have to be in the frame before this call, and the frame's id is read only
  // after it has succeeded. A failed allocation is therefore never registered, and its result code
  // travels in the exception.
  const int32_t result = m_frameManager->AllocFrameMemory(frame, m_framePool);
  if (result != kFrameResultOk) {
    throw marl::base::exception::MarlException("alloc video frame failed", result);
  }
  m_frameManager->RegisterAllocatedFrame(frame.frameId);
  return frame;
}

long long VideoImpl::GetFrameId() { return NextMemoryHandle(kFrameIdLevel); }

int VideoImpl::GetVideoFramePoolSize() { return static_cast<int>(m_framePool->GetTotalMemory()); }

bool VideoImpl::GetVideoFrame(int talkId, VideoType type, int userId, PixelFormat format, long long destination,
                              int width, int height) {
  if (GetStreamIdEnable()) {
    if (LogRefusal(m_getFrameRefusals)) m_logger->Warn("don't support GetVideoFrame");
    return false;
  }
  auto answers = m_videoSignals.onGetVideoFrameData(talkId, type, userId, format, destination, width, height);
  // The first answer decides even when it is false. Answers {false, true} give false without
  // asking the render signals; only an empty list moves on to them, and if that is empty too the
  // result is false.
  if (!answers.empty()) return answers.front();
  auto fallback = m_renderSignals.onGetVideoFrameData(talkId, type, userId, format, destination, width, height);
  return !fallback.empty() && fallback.front();
}

void VideoImpl::OnSessionVideoFrame(int talkId, int userId, const VideoFrameProperties& properties,
                                    const VideoFrame& frame) {
  if (GetStreamIdEnable()) {
    m_streamManager->PostRemoteVideoFrame(talkId, userId, static_cast<int>(properties.type), frame);
    return;
  }
  // The effects manager hands a camera picture on (its "direct_in" handle of
  // the talk and user first, when there is one) to the relay of OnStart. The
  // handles are per user, not per stream: a share picture bypasses them.
  if (auto efx = properties.type != VideoType::Share ? VideoEfx() : nullptr) {
    efx->DeliverFrame(talkId, userId, properties, frame);
    return;
  }
  // Reached by share pictures, and by camera pictures when there is no effects manager.
  m_videoSignals.onVideoFrame(talkId, userId, properties, frame);
}

void VideoImpl::OnLocalVideoFrame(int talkId, int sourceId, VideoType type, const VideoFrame& frame) {
  VideoFrame copy = frame;
  // Masking changes the frame, hence the copy, and both signals below get the masked one. Without
  // an SVC camera session the picture goes out as it came.
  if (auto svc = m_sessionManager->FindSvcSession(talkId, VideoType::Video)) svc->MaskToGray(copy);
  m_videoSignals.onLocalVideoFrame(talkId, type, copy);
  m_logger->Debug("onLocalVideoFrame2 {} {} {} {}", talkId, sourceId, static_cast<int>(type), copy.frameId);
  m_videoSignals.onLocalVideoFrame2(talkId, sourceId, type, copy);
}

// Tracks the cursor of each user and, while remote input is on, replaces it once with a blank
// picture and then keeps silent. Otherwise each frame is passed on as it came.
void VideoImpl::OnVideoCursorFrame(int talkId, VideoType type, const CursorFrame& frame, int userId) {
  if (GetStreamIdEnable()) {
    m_streamManager->PostRemoteCursorFrame(talkId, userId, static_cast<int>(type), frame);
    return;
  }
  // The state always lives in the share session, whatever type the frame carries.
  auto session = m_sessionManager->GetSession(talkId, VideoType::Share);
  if (!session) return;
  auto& state = session->CursorState();
  // Done before the hiding below, so a changed cursor is recorded and announced even while it is
  // hidden.
  if (state.UpdateIfChanged(userId, frame)) {
    m_videoSignals.onVideoCursorChanged(talkId, type, frame, userId);
    m_logger->Info("OnVideoCursorFrame talkId {} userId {} changed", talkId, userId);
  }
  if (state.RemoteInput()) {
    if (state.IsHidden(userId)) return;
    m_logger->Info("OnVideoCursorFrame talkId {} userId {} hide", talkId, userId);
    // Set before the signal, so a listener that asks GetVideoCursorHideState from its handler
    // already gets true.
    state.SetHidden(userId, true);
    m_videoSignals.onShareCursorHideState(talkId, userId, true);
    // A cursor of 4096 bytes is replaced by 4096 zero bytes, and a size of 0 or less gives an
    // empty buffer. The buffer lives only until this method returns, so a listener that needs the
    // bytes longer has to copy them during the signal.
    std::vector<uint8_t> blank(frame.data.size > 0 ? static_cast<size_t>(frame.data.size) : 0, 0);
    CursorFrame hidden = frame;
    hidden.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(blank.data()));
    m_videoSignals.onVideoCursorFrame(talkId, type, hidden, userId);
    return;
  }
  m_videoSignals.onVideoCursorFrame(talkId, type, frame, userId);
}

void VideoImpl::SetRemoteInputState(int talkId, bool state) {
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  auto& cursor = session->CursorState();
  cursor.SetRemoteInput(state);
  if (!state) {
    // The state is reset in stream-id mode as well; only the signals are left out there. No
    // picture is sent again from here: the real cursor returns with the next OnVideoCursorFrame.
    auto users = cursor.ShowAll();
    if (!GetStreamIdEnable()) {
      for (int user : users) {
        m_videoSignals.onShareCursorHideState(talkId, user, false);
        m_logger->Info("SetRemoteInputState talkId {} userId {} state {}", talkId, user, false);
      }
    }
  }
  m_logger->Info("SetRemoteInputState talkId {} state {}", talkId, state);
}

bool VideoImpl::GetVideoCursorHideState(int talkId, int userId) {
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  const bool hidden = session->CursorState().IsHidden(userId);
  m_logger->Info("GetVideoCursorHideState talkId {} userId {} state {}", talkId, userId, hidden);
  return hidden;
}

// Returns only the data part of what GetVideoCursorFrame hands out whole; both take the frame
// through HandOut of the session's cursor state.
CursorData VideoImpl::GetVideoCursorData(int talkId, int userId) {
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  auto frame = session->CursorState().HandOut(userId);
  m_logger->Info("GetVideoCursorData talkId {} userId {} Cursor size {}", talkId, userId, frame.data.size);
  return frame.data;
}

CursorFrame VideoImpl::GetVideoCursorFrame(int talkId, int userId) {
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  auto frame = session->CursorState().HandOut(userId);
  m_logger->Info("GetVideoCursorFrame talkId {} userId {} Cursor size {}", talkId, userId, frame.data.size);
  return frame;
}

// The gray mask comes from m_pipMasks, and the callback only fills it. The frame size goes to
// Decode, while the source picture is described by the mask's own width, height and stride.
MaskInfo VideoImpl::DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight) {
  return m_pipMasks.Decode(frameWidth, frameHeight, [&](MaskInfo& gray) {
    auto processor = m_streamManager->GetMaskToGrayProcessor();
    if (!processor) {
      m_logger->Warn("MaskToGray Fail!");
      // Without a processor the gray mask is left as the callback received it, and the caller
      // learns of it only from the log.
      return;
    }
    // The masks carry their buffers as integer addresses, which are turned back into pointers
    // here. The source buffer must therefore stay valid until Process has returned.
    const videoefx::EfxImage in{reinterpret_cast<uint8_t*>(static_cast<intptr_t>(mask.data)), mask.width,
                                mask.height, mask.stride, mask.dataLen};
    videoefx::EfxImage out{reinterpret_cast<uint8_t*>(static_cast<intptr_t>(gray.data)), gray.width, gray.height,
                           gray.stride, gray.dataLen};
    processor->Process(in, out);
  });
}

void VideoImpl::DestoryPipMaskInfo(long long gray) {
  // A refused address leaves only a warning, so the caller cannot tell from the call whether the
  // mask was released.
  if (!m_pipMasks.Destroy(gray)) {
    m_logger->Warn("DestoryPipMaskInfo: address {:#x} is not the module's gray mask, ignored", gray);
  }
}


}  // namespace marl::business::talk::media::video
