/*
 * Manages a set of receive engines keyed by ssrc, which all share the session's frame sink and
 * event sink. Init creates the two sinks and must come before CreateRecvStream, which hands them
 * to each new engine. Data pushed for an ssrc goes to that ssrc's engine, and the resulting frames
 * leave through the sink and onVideoFrame. Start and Stop act on all streams at once, while
 * CreateRecvStream and ReleaseRecvStream start and stop a single one.
 */
#include "marl/video/session/custom_session.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/engine/zrtc_avc_engine.h"
#include "marl/video/session/video_sink.h"

namespace marl::business::talk::media::video {

using marl::base::threading::Fiber;

CustomSession::CustomSession(int talkId, marl::video::VideoType type,
                             const std::shared_ptr<marl::base::threading::Executor>& executor,
                             const std::shared_ptr<VideoFrameMemoryPool>& framePool,
                             const std::shared_ptr<FrameManager>& frameManager)
    : VideoSession(talkId, type, executor, framePool, frameManager) {
  m_logger->Info("create custom session, talkId={} type={} ", talkId, static_cast<int>(type));
}

CustomSession::~CustomSession() {
  m_logger->Info("destroy custom session, talkId={} type={}", m_talkId, static_cast<int>(m_type));
}

// Uses shared_from_this, so the session must already be owned by a shared_ptr. The slots hold weak
// pointers, since the session owns both sinks and a strong capture would keep it alive for good.
void CustomSession::Init() {
  VideoSession::Init();
  std::weak_ptr<CustomSession> weak = std::static_pointer_cast<CustomSession>(shared_from_this());
  m_videoSink = std::make_shared<VideoSink>(m_talkId, m_type, m_framePool, m_frameManager, nullptr);
  m_videoSink->SetStreamIdEnable(m_bStreamIdEnable);
  // Kept as a member because the engines that need it are created later, one by one. The ssrc
  // argument of its signal tells the streams apart.
  m_eventSink = std::make_shared<EventSink>(m_talkId, static_cast<int>(m_type));
  // Delivered on the callback executor, whereas AvcSession handles the same event on the logic
  // executor.
  m_eventConnections.emplace_back(m_eventSink->onRequestKeyFrame.Connect(
      [weak](int ssrc) {
        if (auto self = weak.lock()) self->HandleOnRequestKeyFrame(ssrc);
      },
      Fiber::GetCallbackExecutor(), "video.svc.onVideoEvent"));
  m_logger->Debug("m_sink->onVideoFram talkId={} type={}", m_talkId, static_cast<int>(m_type));
  m_signalConnections.emplace_back(m_videoSink->onVideoFrame.Connect(
      [weak](int talkId, int userId, const marl::video::VideoFrameProperties& properties,
             const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) {
        if (auto self = weak.lock()) self->OnVideoFrame(talkId, userId, properties, frame, engineFrame);
      }));
}

void CustomSession::HandleOnRequestKeyFrame(int ssrc) {
  m_logger->Info("HandleOnRequestKeyFrame, talkId={}, type={}, ssrc={} ", m_talkId, static_cast<int>(m_type), ssrc);
  onRequestKeyFrame(m_talkId, m_type, ssrc);
}

void CustomSession::Release() {
  m_logger->Info("release custom session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(m_direction.load()));
  // Stop walks m_recvStreams, so it has to run before the map is cleared; otherwise the engines
  // would be dropped without being stopped.
  if (IsStarted()) Stop();
  m_recvStreams.clear();
  m_videoSink.reset();
}

void CustomSession::Start(const SessionStartParam& param) {
  m_logger->Info("start custom session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(param.direction));
  for (auto& [ssrc, engine] : m_recvStreams) {
    if (IsStarted()) {
      m_logger->Warn("custom session is started already");
      return;
    }
    engine->Start(static_cast<int>(param.direction));
  }
  // Reached only after the loop, so if an engine's Start throws, neither the direction nor the
  // started state is updated.
  m_direction = param.direction;
  OnSessionStart();
}

void CustomSession::Stop() {
  m_logger->Info("stop custom session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(m_direction.load()));
  // The entries stay in the map, so the next Start starts the same engines again.
  for (auto& [ssrc, engine] : m_recvStreams) engine->Stop();
  OnSessionStop();
}

// Returns a default-built result, as do the four queries below, so callers need no try block here,
// unlike with AvcSession, which throws 902006.
marl::video::VideoRecvMetrics CustomSession::GetVideoRecvReport() {
  m_logger->Warn("avc get video recv report not support");
  return {};
}

marl::video::VideoSendMetrics CustomSession::GetVideoSendReport() {
  m_logger->Warn("avc get video send report not support");
  return {};
}

std::string CustomSession::GetMssAddr() {
  m_logger->Warn("avc get video mss addr not support");
  return {};
}

std::vector<marl::video::SfuFirstFrameCost> CustomSession::GetFirstFrameTimeInfo() {
  m_logger->Warn("avc first frame time info not support");
  return {};
}

marl::video::VideoChannelStats CustomSession::GetVideoStatsOfUser(int) {
  m_logger->Warn("get video stats of user is not support in avc!");
  return {};
}

// The engine's own frame pointer stops here; listeners get only the properties and the frame.
void CustomSession::OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                 const marl::video::VideoFrame& frame, zrtc::IVideoFrame*) {
  onVideoFrame(talkId, userId, properties, frame);
}

bool CustomSession::CreateRecvStream(uint32_t ssrc, const marl::video::CustomStreamInfo& info) {
  m_logger->Info("CreateRecvStream, talkId={}, type={}, ssrc={} name={} width={} heigh={}", m_talkId,
                 static_cast<int>(m_type), ssrc, info.codec.name, info.codec.width, info.codec.height);
  // A second call for a live ssrc changes nothing: creating ssrc 7 twice returns true, then false,
  // and the first engine keeps running.
  if (m_recvStreams.count(ssrc)) return false;
  auto engine = std::make_shared<zrtc_video_engine::ZrtcAvcEngine>(m_talkId, ssrc, static_cast<int>(m_type), info,
                                                                   m_executor, m_eventSink);
  // The sink is attached before the engine starts, so the first frame already has a destination.
  engine->SetFrameSink(m_videoSink);
  engine->CreateApi();
  // 2 is the receive direction. The stream starts right away, whether or not the session itself
  // has been started.
  engine->Start(2);
  // Inserted last: if CreateApi or Start throws, the map has no entry for the ssrc and the call
  // can be repeated.
  m_recvStreams.emplace(ssrc, std::move(engine));
  return true;
}

// An unknown ssrc is ignored, so releasing twice does no harm.
void CustomSession::ReleaseRecvStream(uint32_t ssrc) {
  m_logger->Info("ReleaseRecvStream, talkId={}, type={}, ssrc={} ", m_talkId, static_cast<int>(m_type), ssrc);
  auto it = m_recvStreams.find(ssrc);
  if (it == m_recvStreams.end()) return;
  it->second->Stop();
  // Erased, not kept stopped: a kept entry refused the ssrc's next
  // CreateRecvStream and was started again by the session's next Start.
  m_recvStreams.erase(it);
}

// Data for an ssrc that was never created or is already released is dropped silently. The type is
// passed through, leaving the engine to tell media from signalling.
void CustomSession::PushRecvStreamNetData(uint32_t ssrc, const std::vector<uint8_t>& data,
                                          marl::video::NetStreamType type) {
  auto it = m_recvStreams.find(ssrc);
  if (it != m_recvStreams.end()) it->second->PushVideoNetData(ssrc, data, type);
}

}  // namespace marl::business::talk::media::video
