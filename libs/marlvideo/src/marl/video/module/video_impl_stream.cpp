// The second-generation capture and stream operations: sources named by what
// they capture, talk streams built on them by the stream manager, and the
// handlers that carry each stream's frames to the observers and encoders.

#include <cstring>
#include <memory>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/capture/capture.h"
#include "marl/video/capture/cursor_net_data.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/stream/guarded_handler.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/talk_stream_manager.h"

namespace marl::business::talk::media::video {

using marl::base::threading::Fiber;

// Connects one handler for one stream and files the connection under the stream's id. The kind
// decides the path: Frame and Cursor go to the observers, EncodeFrame and EncodeCursor go to the
// session's encoder first, and SubscribeCursor goes through OnCursorInfoIncoming. Calls add up, so
// a start method erases the old handlers of its id before connecting.
void VideoImpl::ConnectStreamHandler(const std::string& streamId, int talkId, VideoType type, StreamHandler kind) {
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  // Each connection gets its own guard, shared by the copies of its handler, so the frame and
  // cursor handlers of one stream don't share guard state.
  auto guard = std::make_shared<HandlerGuard>();
  marl::base::threading::SignalConnection connection;
  if (kind == StreamHandler::Frame || kind == StreamHandler::EncodeFrame) {
    const bool encode = kind == StreamHandler::EncodeFrame;
    connection = m_streamManager->onVideoFrameDelivery->Connect(
        [weak, guard, streamId, talkId, type, encode](const std::string& id, const VideoFrame& frame) {
          auto self = weak.lock();
          // The stream manager has one delivery signal for the frames of its streams, so every
          // handler hears about each frame and must drop those with another id.
          if (!self || id != streamId) return;
          guard->Run(*self->m_logger, streamId, [&] {
            // The encoder comes before the observers. EncodeVideoFrame swallows its own failures,
            // so a talk without an encoder still shows its frames.
            if (encode) self->EncodeVideoFrame(talkId, type, frame);
            self->m_videoSignals.onFrameIncoming(streamId, frame);
          });
        });
  } else {
    connection = m_streamManager->onCursorFrameDelivery->Connect(
        [weak, guard, streamId, talkId, type, kind](const std::string& id, const CursorFrame& frame) {
          auto self = weak.lock();
          if (!self || id != streamId) return;
          guard->Run(*self->m_logger, streamId, [&] {
            // OnCursorInfoIncoming raises onCursorInfoIncoming itself when the cursor is to be
            // shown. Without the return below, a visible cursor would be delivered twice and a
            // hidden one would get through.
            if (kind == StreamHandler::SubscribeCursor) {
              self->OnCursorInfoIncoming(talkId, streamId, frame);
              return;
            }
            if (kind == StreamHandler::EncodeCursor) self->EncodeCursorFrame(talkId, type, frame);
            self->m_videoSignals.onCursorInfoIncoming(streamId, frame);
          });
        });
  }
  // Taken only to store the connection; the connecting above runs without the lock. The list holds
  // scoped connections, so removing an entry also disconnects it.
  std::lock_guard<std::mutex> lock(m_streamConnectionsMutex);
  m_streamConnections[streamId].emplace_back(std::move(connection));
}

// Drops the handlers of a stream. An unknown id is ignored, which lets the start methods call this
// before the first connection exists.
void VideoImpl::EraseStreamHandlers(const std::string& streamId) {
  // Lives outside the locked block, so the connections are cut after the mutex is released and a
  // disconnect can't block other users of the map.
  std::list<marl::base::threading::ScopedSignalConnection> dropped;
  {
    std::lock_guard<std::mutex> lock(m_streamConnectionsMutex);
    auto it = m_streamConnections.find(streamId);
    if (it == m_streamConnections.end()) return;
    dropped.swap(it->second);
    m_streamConnections.erase(it);
  }
}

// Hands the frame to the input of the talk's session. Every failure, such as a session released
// while frames still arrive, ends as a warning so that delivery to the observers goes on.
void VideoImpl::EncodeVideoFrame(int talkId, VideoType type, const VideoFrame& frame) {
  try {
    auto input = GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, type));
    input->SendFrameToEngine(frame);
  } catch (...) {
    m_logger->Warn("VideoImpl::EncodeVideoFrame failed, can't find video frame encoder");
  }
}

// The cursor counterpart of EncodeVideoFrame, with the same rule that a failure is only logged.
void VideoImpl::EncodeCursorFrame(int talkId, VideoType type, const CursorFrame& frame) {
  try {
    auto input = GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, type));
    input->SendCursorToEngine(frame);
  } catch (...) {
    m_logger->Warn("VideoImpl::EncodeCursorFrame failed, can't find cursor frame encoder");
  }
}

// Handles a subscribed share cursor in three steps: store and announce a changed image, announce a
// changed hide state, then deliver the frame, a blank one or nothing. A missing share session
// throws here, before any stored state is touched.
void VideoImpl::OnCursorInfoIncoming(int talkId, const std::string& streamId, const CursorFrame& frame) {
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  const auto stored = m_streamManager->GetSinkCursorFrame(streamId);
  // The cursor bytes travel as an address held in an integer, so both sides are turned back into
  // pointers before they can be compared.
  const auto* incomingBytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
  const auto* storedBytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(stored.data.data));
  // Different sizes settle the question without reading any bytes. Two empty images of size 0
  // count as unchanged.
  bool changed = stored.data.size != frame.data.size;
  if (!changed && frame.data.size > 0) {
    // A null address with a size above 0 counts as changed, which also keeps memcmp from being
    // given a null pointer.
    changed = incomingBytes == nullptr || storedBytes == nullptr ||
              std::memcmp(incomingBytes, storedBytes, static_cast<std::size_t>(frame.data.size)) != 0;
  }
  if (changed) {
    // Stored before the signal is raised, so an observer that calls GetVideoCursorFrame2 in its
    // handler asks for the new image.
    m_streamManager->SetSinkCursorFrame(streamId, frame);
    m_videoSignals.onVideoCursorChanged2(streamId, frame);
    m_logger->Info("OnCursorInfoIncoming streamId {} changed", streamId);
  }
  // The cursor is hidden for as long as the session's cursor state reports remote input.
  const bool hidden = session->CursorState().RemoteInput();
  // Read before the state is updated, because the delivery step below needs the old value to
  // recognise the first hidden frame.
  const bool previous = m_streamManager->GetSinkCursorHideState(streamId);
  if (hidden != previous) {
    m_streamManager->SetVideoCursorHideState(streamId, hidden);
    m_logger->Info("OnCursorInfoIncoming streamId {} cursor hide state changed to {}", streamId, hidden);
    m_videoSignals.onCursorHideStateChanged(streamId, hidden);
  }
  // For hide states of false, true, true and false in a row, starting from visible, the observers
  // get the frame, one blank frame, nothing, and then the frame again.
  if (!hidden) {
    m_videoSignals.onCursorInfoIncoming(streamId, frame);
  } else if (!previous) {
    m_logger->Info("OnCursorInfoIncoming streamId {} hide begin", streamId);
    // Zero bytes of the same size wipe the cursor that observers last drew. The buffer lives only
    // to the end of this block, so a handler that wants to keep the image must copy the bytes
    // during the call.
    std::vector<uint8_t> blank(frame.data.size > 0 ? static_cast<std::size_t>(frame.data.size) : 0, 0);
    CursorFrame copy = frame;
    copy.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(blank.data()));
    m_videoSignals.onCursorInfoIncoming(streamId, copy);
  }
}

// Connects handlers for users newly subscribed and drops those of users removed. Additions come
// first, so a user in both lists ends up without handlers.
void VideoImpl::OnSubscribeStreamRequest(int talkId, VideoType type, const std::vector<int>& added,
                                         const std::vector<int>& removed) {
  for (int userId : added) {
    const auto id = RemoteStreamId(talkId, userId, type);
    ConnectStreamHandler(id, talkId, type, StreamHandler::Frame);
    // Share streams also carry a cursor, which needs the change and hide handling of
    // OnCursorInfoIncoming.
    if (type == VideoType::Share) ConnectStreamHandler(id, talkId, type, StreamHandler::SubscribeCursor);
  }
  for (int userId : removed) EraseStreamHandlers(RemoteStreamId(talkId, userId, type));
}

// Starts the peer's stream for a session without SVC and connects its observers. The share cursor
// uses the plain Cursor kind, so it reaches the observers without the hide handling of subscribed
// streams.
void VideoImpl::StartPeerRecvStream(int talkId, VideoType type) {
  m_streamManager->StartPeerRecvStream(talkId, static_cast<int>(type));
  const auto id = PeerStreamId(talkId, type);
  ConnectStreamHandler(id, talkId, type, StreamHandler::Frame);
  if (type == VideoType::Share) ConnectStreamHandler(id, talkId, type, StreamHandler::Cursor);
}

void VideoImpl::StopPeerRecvStream(int talkId, VideoType type) {
  m_streamManager->StopPeerRecvStream(talkId, static_cast<int>(type));
  EraseStreamHandlers(PeerStreamId(talkId, type));
}

// Captures.

void VideoImpl::StartCameraCapture(const std::string& deviceId, const CameraInfo& info) {
  m_streamManager->StartCameraCapture(deviceId, info);
}
void VideoImpl::StopCameraCapture(const std::string& deviceId) { m_streamManager->StopCameraCapture(deviceId); }

void VideoImpl::StartShareCapture2(const ShareInfo& shareInfo) {
  // Stays false if the profile lookup leaves it untouched, so the agent has to be switched on
  // explicitly.
  bool useAgent = false;
  marl::base::profile::UserProfileGet("general.remote_desktop.use_agent", useAgent);
  m_logger->Info("VideoImpl::StartShareCapture uacProfile={}, cursorSplit={}", useAgent, shareInfo.cursorSplit);
  // The agent is used only if the profile allows it and the share splits off its cursor; with the
  // profile on and cursorSplit false, the capture runs without it.
  m_streamManager->StartShareCapture(shareInfo, useAgent && shareInfo.cursorSplit);
}

void VideoImpl::StopShareCapture2() {
  // The share's agent flag is its cursor-split flag.
  if (m_captureModule && m_streamManager->IsShareCursorSplit()) {
    std::weak_ptr<VideoImpl> weak = shared_from_this();
    // The windows are closed on the video executor and awaited, so this is done before the capture
    // itself is stopped below.
    Fiber::Await(
        [weak] {
          if (auto self = weak.lock()) self->m_captureModule->CloseWindows();
        },
        m_videoExecutor, "video.StopShareCapture");
  }
  m_streamManager->StopShareCapture();
}

void VideoImpl::StartImageCapture(const std::string& filePath, const ImageInfo& info) {
  m_streamManager->StartImageCapture(filePath, info);
}
void VideoImpl::StopImageCapture(const std::string& filePath) { m_streamManager->StopImageCapture(filePath); }

// For a share with a split cursor the capture module does the capturing, so the list goes there;
// otherwise it goes to the stream manager. One of them gets it, never both, and SetIncludeWindows2
// follows the same rule.
void VideoImpl::SetExcludeWindows(const std::vector<long long>& excludeWindows) {
  if (m_captureModule && m_streamManager->IsShareCursorSplit()) {
    m_captureModule->SetNotNecessaryWindows(excludeWindows);
    return;
  }
  m_streamManager->SetExcludeWindows(excludeWindows);
}

void VideoImpl::SetIncludeWindows2(const std::vector<long long>& includeWindows) {
  if (m_captureModule && m_streamManager->IsShareCursorSplit()) {
    m_captureModule->SetIncludeWindows(includeWindows);
    return;
  }
  m_streamManager->SetIncludeWindows(includeWindows);
}

bool VideoImpl::IsCameraCaptureStarted(const std::string& deviceId) {
  return m_streamManager->IsCameraCaptureStarted(deviceId);
}
bool VideoImpl::IsImageCaptureStarted(const std::string& filePath) {
  return m_streamManager->IsImageCaptureStarted(filePath);
}
bool VideoImpl::IsCameraUsed(const std::string& deviceId) { return m_streamManager->IsCameraUsed(deviceId); }
bool VideoImpl::IsShareCaptureStarted() { return m_streamManager->IsShareCaptureStarted(); }

// Streams. A repeated start replaces the handlers of its id, so each frame
// reaches the observers and the encoder once.

std::string VideoImpl::StartCameraPreview2(const std::string& deviceId) {
  // The manager makes the id, so it has to start the stream before the old handlers can be erased
  // and the new one connected.
  const auto id = m_streamManager->StartCameraPreview(deviceId);
  EraseStreamHandlers(id);
  // A preview belongs to no talk, hence 0, and the Frame kind keeps its pictures away from any
  // encoder.
  ConnectStreamHandler(id, 0, VideoType::Video, StreamHandler::Frame);
  return id;
}

void VideoImpl::StopCameraPreview2(const std::string& deviceId) {
  m_streamManager->StopCameraPreview(deviceId);
  // The id is built again from the device, so it must match the one returned by the start call; a
  // mismatch would leave the handler connected. The other stop methods depend on the same match.
  EraseStreamHandlers(CameraPreviewStreamId(deviceId));
}

std::string VideoImpl::StartCameraStream(int talkId, const std::string& deviceId) {
  // Face focus needs the talk's user id, which the talk's SVC video session
  // carries; without one the stream starts for user 0.
  int userId = 0;
  try {
    userId = GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetVideoInfo().userId;
  } catch (const std::exception&) {
    m_logger->Info("start camera stream can't find user");
  }
  // The user id is passed at the start of the stream, which is why it is looked up first.
  const auto id = m_streamManager->StartCameraStream(talkId, userId, deviceId);
  EraseStreamHandlers(id);
  // EncodeFrame sends each picture to the input of the talk's video session and then to the
  // observers.
  ConnectStreamHandler(id, talkId, VideoType::Video, StreamHandler::EncodeFrame);
  return id;
}

void VideoImpl::StopCameraStream(int talkId, const std::string& deviceId) {
  m_streamManager->StopCameraStream(talkId, deviceId);
  EraseStreamHandlers(CameraStreamId(talkId, deviceId));
}

// Sends a camera's pictures as the talk's share: the handlers use the Share type, so frames and
// cursors go to the share session's encoder, not the video session's.
std::string VideoImpl::StartCameraShare(int talkId, const std::string& deviceId) {
  const auto id = m_streamManager->StartCameraShare(talkId, deviceId);
  EraseStreamHandlers(id);
  ConnectStreamHandler(id, talkId, VideoType::Share, StreamHandler::EncodeFrame);
  ConnectStreamHandler(id, talkId, VideoType::Share, StreamHandler::EncodeCursor);
  return id;
}

void VideoImpl::StopCameraShare(int talkId, const std::string& deviceId) {
  m_streamManager->StopCameraShare(talkId, deviceId);
  EraseStreamHandlers(CameraShareStreamId(talkId, deviceId));
}

// The handlers stay connected during a pause, so ResumeCameraShare has nothing to reconnect.
void VideoImpl::PauseCameraShare(int talkId, const std::string& deviceId) {
  m_streamManager->PauseCameraShare(talkId, deviceId);
}
void VideoImpl::ResumeCameraShare(int talkId, const std::string& deviceId) {
  m_streamManager->ResumeCameraShare(talkId, deviceId);
}

std::string VideoImpl::StartShareStream(int talkId) {
  const auto session = m_sessionManager->GetSession(talkId, VideoType::Share);
  // The second argument is true only for an existing SVC session; a talk without a share session
  // starts its stream like a non-SVC one.
  const auto id = m_streamManager->StartShareStream(talkId, session && session->IsSvc());
  EraseStreamHandlers(id);
  ConnectStreamHandler(id, talkId, VideoType::Share, StreamHandler::EncodeFrame);
  ConnectStreamHandler(id, talkId, VideoType::Share, StreamHandler::EncodeCursor);
  return id;
}

void VideoImpl::StopShareStream(int talkId) {
  m_streamManager->StopShareStream(talkId);
  EraseStreamHandlers(ShareStreamId(talkId));
}

std::string VideoImpl::StartImageStream(int talkId, const std::string& filePath) {
  const auto id = m_streamManager->StartImageStream(talkId, filePath);
  EraseStreamHandlers(id);
  // An image takes the place of a camera, so its frames go to the talk's video session.
  ConnectStreamHandler(id, talkId, VideoType::Video, StreamHandler::EncodeFrame);
  return id;
}

void VideoImpl::StopImageStream(int talkId, const std::string& filePath) {
  m_streamManager->StopImageStream(talkId, filePath);
  EraseStreamHandlers(ImageStreamId(talkId, filePath));
}

// The preview's id doesn't depend on the layout, so starting a second preview replaces the
// handlers of the first.
std::string VideoImpl::StartFrameLayoutPreview(const FrameLayoutInfo& layout) {
  const auto id = m_streamManager->StartFrameLayoutPreview(layout);
  EraseStreamHandlers(id);
  ConnectStreamHandler(id, 0, VideoType::Video, StreamHandler::Frame);
  return id;
}

void VideoImpl::StopFrameLayoutPreview(const FrameLayoutInfo& layout) {
  m_streamManager->StopFrameLayoutPreview(layout);
  EraseStreamHandlers(FrameLayoutPreviewStreamId());
}

// The id is made from the talk alone, so each talk has one set of handlers for its layout stream,
// whatever the layout is.
std::string VideoImpl::StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layout) {
  const auto id = m_streamManager->StartFrameLayoutStream(talkId, layout);
  EraseStreamHandlers(id);
  ConnectStreamHandler(id, talkId, VideoType::Video, StreamHandler::EncodeFrame);
  return id;
}

void VideoImpl::StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layout) {
  m_streamManager->StopFrameLayoutStream(talkId, layout);
  EraseStreamHandlers(FrameLayoutStreamId(talkId));
}

// Needs no new handlers, because the ids of layout streams don't change with the layout.
void VideoImpl::UpdateFrameLayout2(const FrameLayoutInfo& oldLayout, const FrameLayoutInfo& newLayout) {
  m_streamManager->UpdateFrameLayout(oldLayout, newLayout);
}

// Stream ids.

std::vector<std::string> VideoImpl::GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType type) {
  // Ids come back in the order of userIds, one for each entry, and an empty list gives an empty
  // result.
  std::vector<std::string> ids;
  for (int userId : userIds) ids.push_back(RemoteStreamId(talkId, userId, type));
  return ids;
}
// This and the getters below only build an id; they don't check that such a stream is running.
std::string VideoImpl::GetPeerStreamId(int talkId, VideoType type) { return PeerStreamId(talkId, type); }
std::string VideoImpl::GetShareStreamId(int talkId) { return ShareStreamId(talkId); }
std::string VideoImpl::GetCameraPreviewStreamId(const std::string& deviceId) { return CameraPreviewStreamId(deviceId); }
std::string VideoImpl::GetCameraStreamId(int talkId, const std::string& deviceId) {
  return CameraStreamId(talkId, deviceId);
}
std::string VideoImpl::GetCameraShareStreamId(int talkId, const std::string& deviceId) {
  return CameraShareStreamId(talkId, deviceId);
}
std::string VideoImpl::GetImageStreamId(int talkId, const std::string& filePath) {
  return ImageStreamId(talkId, filePath);
}
std::string VideoImpl::GetFrameLayoutPreviewStreamId() { return FrameLayoutPreviewStreamId(); }
std::string VideoImpl::GetFrameLayoutStreamId(int talkId) { return FrameLayoutStreamId(talkId); }

// Frames and cursors.

void VideoImpl::PostVideoFrame2(const std::string& deviceId, const VideoFrame& frame) {
  m_streamManager->PostVideoFrame(deviceId, frame);
}
void VideoImpl::PostShareFrame(const VideoFrame& frame) { m_streamManager->PostShareFrame(frame); }
void VideoImpl::PostImageFrame(const std::string& filePath, const VideoFrame& frame) {
  m_streamManager->PostImageFrame(filePath, frame);
}
void VideoImpl::PostCursorFrame2(const CursorFrame& frame) { m_streamManager->PostCursorFrame(frame); }
void VideoImpl::PostRemoteCursorFrame(int talkId, int id, VideoType type, const CursorFrame& frame) {
  m_streamManager->PostRemoteCursorFrame(talkId, id, static_cast<int>(type), frame);
}

bool VideoImpl::GetVideoFrame2(const std::string& streamId, PixelFormat format, long long destination, int width,
                               int height) {
  // Every connected observer is asked, and the answers are collected before the loop looks at
  // them. One true is enough; with no observer connected the result is false.
  const auto answers = m_videoSignals.onGetVideoFrameData2(streamId, format, destination, width, height);
  for (bool answer : answers) {
    if (answer) return true;
  }
  return false;
}

// Returns the image that OnCursorInfoIncoming last stored for the stream.
CursorFrame VideoImpl::GetVideoCursorFrame2(const std::string& streamId) {
  return m_streamManager->GetSinkCursorFrame(streamId);
}
bool VideoImpl::GetVideoCursorHideState2(const std::string& streamId) {
  return m_streamManager->GetSinkCursorHideState(streamId);
}
VideoFrame VideoImpl::GetLastShareFrame() { return m_streamManager->GetLastShareFrame(); }
std::string VideoImpl::GetLastShareStreamId() { return m_streamManager->GetLastShareStreamId(); }

void VideoImpl::PushCursorNetData(int version, const std::vector<unsigned char>& data) {
  m_streamManager->PushCursorNetData(version, data);
}

// Custom sessions and their streams.

void VideoImpl::CreateCustomSession(int talkId, VideoType type) {
  // Follows CreateAvcSession up to the same 900599 on failure, but starts neither a peer stream
  // nor the agent process. ReleaseCustomSession therefore has only the relays and the session to
  // take down.
  m_logger->Info("[talkId:{}][type:{}][mod:CustomSession][ev:create]", talkId, static_cast<int>(type));
  auto session = m_sessionManager->CreateCustomSession(talkId, type, m_videoExecutor);
  if (!session) {
    m_logger->Warn("create custom session fail, talkId:{}, type={}", talkId, static_cast<int>(type));
    throw marl::base::exception::MarlException("unknown", 900599);
  }
  InitVideoSession(talkId, type, session);
  m_logger->Info("[talkId:{}][type:{}][mod:CustomSession][ev:create] end", talkId, static_cast<int>(type));
}

void VideoImpl::ReleaseCustomSession(int talkId, VideoType type) {
  // Relays go first, so signals raised during the session's destruction aren't passed on.
  RemoveSessionRelays(talkId, type);
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:release]", talkId, static_cast<int>(type));
  m_sessionManager->DestroySession(talkId, type);
}

std::string VideoImpl::CreateRecvStream(int talkId, VideoType type, int ssrc, const CustomStreamInfo& info) {
  m_logger->Info("CreateRecvStream talkId:{} type:{} ssrc:{}", talkId, static_cast<int>(type), ssrc);
  // The session's receiving side is set up only if the session exists; the bypass stream that
  // delivers its frames is created either way, and its id is the result.
  if (auto session = m_sessionManager->GetSession(talkId, type)) {
    // The session takes the ssrc unsigned, so a negative value wraps: -1 becomes 4294967295.
    session->CreateRecvStream(static_cast<uint32_t>(ssrc), info);
  }
  return CreateBypassStream(talkId, type, ssrc, false);
}

std::string VideoImpl::CreateSendStream(int, VideoType, int, const CustomStreamInfo&) { return {}; }
void VideoImpl::ReleaseSendStream(int, VideoType, int) {}

std::string VideoImpl::CreateBypassStream(int talkId, VideoType type, int ssrc) {
  m_logger->Info("CreateBypassStream talkId:{} type:{} ssrc:{}", talkId, static_cast<int>(type), ssrc);
  return CreateBypassStream(talkId, type, ssrc, false);
}

std::string VideoImpl::CreateBypassStream(int talkId, VideoType type, int ssrc, bool) {
  const auto id = m_streamManager->CreateBypassStream(talkId, static_cast<int>(type), ssrc);
  // Creating the same stream again replaces its handlers, so observers still get each frame once.
  // Both kinds connected below go to the observers without encoding.
  EraseStreamHandlers(id);
  ConnectStreamHandler(id, talkId, type, StreamHandler::Frame);
  ConnectStreamHandler(id, talkId, type, StreamHandler::Cursor);
  return id;
}

void VideoImpl::ReleaseRecvStream(int talkId, VideoType type, int ssrc) {
  m_logger->Info("ReleaseRecvStream talkId:{} type:{} ssrc:{}", talkId, static_cast<int>(type), ssrc);
  if (auto session = m_sessionManager->GetSession(talkId, type)) {
    session->ReleaseRecvStream(static_cast<uint32_t>(ssrc));
    m_streamManager->ReleaseBypassStream(talkId, static_cast<int>(type), ssrc);
  }
  // Runs even if the session is already gone. The ssrc stands in the place of the user id, so this
  // id has to equal the one CreateBypassStream returned.
  EraseStreamHandlers(RemoteStreamId(talkId, ssrc, type));
}

void VideoImpl::ReleaseBypassStream(int talkId, VideoType type, int ssrc) {
  m_logger->Info("ReleaseBypassStream talkId:{} type:{} ssrc:{}", talkId, static_cast<int>(type), ssrc);
  // Handlers are dropped before the stream, so frames still delivered during the release don't
  // reach the observers.
  EraseStreamHandlers(RemoteStreamId(talkId, ssrc, type));
  m_streamManager->ReleaseBypassStream(talkId, static_cast<int>(type), ssrc);
}

void VideoImpl::PostCustomSessionVideoFrame(int talkId, VideoType type, int ssrc, const VideoFrame& frame) {
  // The stream manager expects the ssrc before the type, the reverse of this method's own order;
  // both are integers there, so a swap would compile unnoticed.
  m_streamManager->PostLocalVideoFrame(talkId, ssrc, static_cast<int>(type), frame);
}

void VideoImpl::PushCustomSessionVideoNetData(int talkId, VideoType type, int ssrc,
                                              const std::vector<unsigned char>& data, NetStreamType streamType) {
  m_logger->Debug("PushCustomSessionVideoNetData talkId:{} type:{} ssrc:{} dataLen:{} streamType:{}", talkId,
                  static_cast<int>(type), ssrc, data.size(), static_cast<int>(streamType));
  // Data for a talk without a session is dropped without an error.
  if (auto session = m_sessionManager->GetSession(talkId, type)) {
    session->PushRecvStreamNetData(static_cast<uint32_t>(ssrc), data, streamType);
  }
}

void VideoImpl::PushCustomSessionCursorNetData(int talkId, int ssrc, int /*type*/,
                                               const std::vector<unsigned char>& data) {
  // The cursor data version is fixed here, while PushCursorNetData takes it from its caller.
  m_streamManager->PushCustomSessionCursorNetData(talkId, ssrc, kCursorNetDataVersion, data);
}

std::vector<marl::camera_device::DeviceInfo> VideoImpl::EnumCameraList() { return m_streamManager->EnumCameraList(); }
void VideoImpl::SetCaptureQualityTimeInterval(int millisecond) {
  m_streamManager->SetCaptureQualityTimeInterval(millisecond);
}
std::string VideoImpl::GetCaptureQuality() { return m_streamManager->GetCaptureQuality(); }

void VideoImpl::SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe) {
  // Does nothing while the stream manager has no talk stream manager to offer.
  if (auto talks = m_streamManager->GetTalkStreamManager()) talks->SetFocusSubscribeItem(talkId, subscribe);
}

}  // namespace marl::business::talk::media::video
