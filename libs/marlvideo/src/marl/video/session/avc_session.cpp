/*
 * Wires one AVC engine to a video input, a frame sink and an event sink, and turns the session's
 * calls into engine calls. Init builds these parts and connects their signals; Start, Stop and
 * UpdateDirection then drive engine and input together, and Release takes them apart. Captured
 * frames go from the input to the engine, received frames come back through the sink to
 * onVideoFrame, and engine events hop to the logic executor. Methods that use the engine first
 * take their own shared pointer to it, so a concurrent Release cannot destroy it in the middle of
 * a call.
 */
#include "marl/video/session/avc_session.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/engine/avc_engine_rules.h"
#include "marl/video/engine/zrtc_avc_engine.h"
#include "marl/video/session/video_sink.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;

namespace {
// Shared by the log line and the exception, so the two texts match.
constexpr const char* kEngineNull = "AvcEngine is null";
}

AvcSession::AvcSession(int talkId, marl::video::VideoType type, const marl::video::VideoStreamInfo& streamInfo,
                       const std::shared_ptr<marl::base::threading::Executor>& executor,
                       const std::shared_ptr<VideoFrameMemoryPool>& framePool,
                       const std::shared_ptr<FrameManager>& frameManager)
    : VideoSession(talkId, type, executor, framePool, frameManager), m_streamInfo(streamInfo) {
  m_logger->Info("create avc session, talkId={} type={} channelId={} zrtc={}", talkId, static_cast<int>(type),
                 streamInfo.stream.transportId, true);
}

// Also covers a session dropped without Release. The connections go before the engine, so none of
// this session's slots is still attached while the engine shuts down.
AvcSession::~AvcSession() {
  m_logger->Info("destroy avc session, talkId={} type={} channelId={}", m_talkId, static_cast<int>(m_type),
                 m_streamInfo.stream.transportId);
  m_signalConnections.clear();
  m_avcEngine.reset();
}

// Returns a copy made under the mutex: the caller's reference keeps the engine alive after the
// lock is gone, even if Release swaps the member out meanwhile. Null before Init and after
// Release.
std::shared_ptr<IAvcEngine> AvcSession::Engine() const {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  return m_avcEngine;
}

// For calls that cannot be answered without an engine. Paths that may run late, such as
// PushVideoNetData, use Engine() and return quietly instead.
std::shared_ptr<IAvcEngine> AvcSession::EngineOrThrow() const {
  auto engine = Engine();
  if (!engine) {
    m_logger->Warn(kEngineNull);
    throw MarlException(kEngineNull, 902802);
  }
  return engine;
}

// Needs a shared_ptr owner because of shared_from_this, so it cannot run from the constructor. The
// slots capture a weak pointer: the session owns the sink, and a strong capture in the sink's slot
// would form a cycle that keeps both alive.
void AvcSession::Init() {
  VideoSession::Init();
  std::weak_ptr<AvcSession> weak = std::static_pointer_cast<AvcSession>(shared_from_this());
  InitVideoInput();

  m_videoSink = std::make_shared<VideoSink>(m_talkId, m_type, m_framePool, m_frameManager, nullptr);
  m_videoSink->SetStreamIdEnable(m_bStreamIdEnable);

  // The event sink is handed to the engine and not stored in the session. Its slots name the logic
  // executor, so key-frame requests and frame-rate changes are handled there whichever thread
  // raised them.
  auto eventSink = std::make_shared<EventSink>(m_talkId, static_cast<int>(m_type));
  m_signalConnections.emplace_back(eventSink->onRequestKeyFrame.Connect(
      [weak](int ssrc) {
        if (auto self = weak.lock()) self->HandleOnRequestKeyFrame(ssrc);
      },
      Fiber::GetLogicExecutor(), "video.avc.HandleOnRequestKeyFrame"));
  m_signalConnections.emplace_back(eventSink->onCaptureFrameRateChanged.Connect(
      [weak](int fps) {
        if (auto self = weak.lock()) self->HandleOnUpdateCapatureFrameRate(fps);
      },
      Fiber::GetLogicExecutor(), "video.avc.HandleOnUpdateCapatureFrameRate"));

  auto engine = std::make_shared<zrtc_video_engine::ZrtcAvcEngine>(m_talkId, static_cast<int>(m_type), m_streamInfo,
                                                                    m_executor, eventSink);
  // Set before the engine is published in m_avcEngine, so whoever gets it from Engine() gets one
  // that already has a place to deliver frames.
  engine->SetFrameSink(m_videoSink);
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_avcEngine = std::move(engine);
  }
  // Has to follow the assignment above: ConnectTransportSignal reads the engine through Engine()
  // and would return without connecting if it were still null.
  ConnectTransportSignal();
  m_signalConnections.emplace_back(m_videoSink->onVideoFrame.Connect(
      [weak](int talkId, int userId, const marl::video::VideoFrameProperties& properties,
             const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) {
        if (auto self = weak.lock()) self->OnVideoFrame(talkId, userId, properties, frame, engineFrame);
      }));
}

void AvcSession::ConnectTransportSignal() {
  auto engine = Engine();
  if (!engine) return;
  std::weak_ptr<AvcSession> weak = std::static_pointer_cast<AvcSession>(shared_from_this());
  // No executor is given, unlike for the event slots in Init, so a slow onSendAvcNetData handler
  // holds up the engine's thread.
  m_signalConnections.emplace_back(engine->transportSignal.Connect(
      [weak](const std::vector<uint8_t>& bytes, marl::video::NetStreamType type) {
        if (auto self = weak.lock()) self->onSendAvcNetData(self->m_talkId, self->m_type, bytes, type);
      }));
}

void AvcSession::Release() {
  m_logger->Info("release avc session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(m_direction.load()));
  // Stop comes first because it needs the engine: after the swap below, EngineOrThrow would throw.
  // The connections are cleared next, which cuts the signals before the objects behind them go.
  if (IsStarted()) Stop();
  m_signalConnections.clear();
  std::shared_ptr<IAvcEngine> engine;
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    engine.swap(m_avcEngine);
  }
  engine.reset();  // outside the mutex: no reader waits for the engine's end
  m_videoSink.reset();
  ReleaseVideoInput();
}

void AvcSession::Start(const SessionStartParam& param) {
  m_logger->Info("start avc session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(param.direction));
  auto engine = EngineOrThrow();
  if (IsStarted()) {
    m_logger->Warn("avc session is started already");
    return;
  }
  // The engine starts first, and only then is GetVideoEngine asked for the object the input will
  // feed. Direction and OnSessionStart come last, so a throw on the way reaches neither.
  engine->Start(static_cast<int>(param.direction));
  StartVideoInput(param, engine->GetVideoEngine());
  m_direction = param.direction;
  OnSessionStart();
}

void AvcSession::Stop() {
  m_logger->Info("stop avc session, talkId={}, type={}, direction={}", m_talkId, static_cast<int>(m_type),
                 static_cast<int>(m_direction.load()));
  auto engine = EngineOrThrow();
  // Input before engine, so that frames stop flowing in before their consumer is stopped.
  StopVideoInput();
  engine->Stop();
  OnSessionStop();
}

// Works on a stopped session too: the direction is stored and passed to the engine at once, while
// rebinding the input is left to the next Start, which binds it anyway.
void AvcSession::UpdateDirection(marl::video::MediaDirection direction) {
  auto engine = EngineOrThrow();
  m_direction = direction;
  engine->UpdateDirection(static_cast<int>(direction));
  // The new RTC engine object replaces the one the input pushes frames into.
  if (IsStarted()) RebindVideoInput(engine->GetVideoEngine());
}

marl::video::VideoStreamStats AvcSession::GetVideoStats() {
  auto engine = EngineOrThrow();
  marl::video::VideoStreamStats stats;
  stats.type = m_type;
  // Read once, so both tests below see the same value even if it changes meanwhile. 1 fills only
  // the send side, 2 only the receive side, 3 both. With 2, stats.send keeps its defaults,
  // recvList gets one entry and recvBandwidth is that entry's bitRate.
  const int direction = static_cast<int>(m_direction.load());
  if (direction == 1 || direction == 3) {
    stats.send = engine->GetSendStats();
    stats.sendBandwidth = stats.send.bitRate;
  }
  if (direction == 2 || direction == 3) {
    auto recv = engine->GetRecvStats(0);
    stats.recvList.push_back(recv);
    stats.recv = recv;
    stats.recvBandwidth = recv.bitRate;
  }
  // Computed last, because it works from the figures filled in above.
  stats.signalStrength = CalcSignalStrength(stats);
  return stats;
}

// This query and the four below throw 902006 on every call, so code that handles several kinds of
// session has to catch it; CustomSession answers the same queries with empty results.
marl::video::VideoRecvMetrics AvcSession::GetVideoRecvReport() {
  throw MarlException("avc get video recv report not support", 902006);
}

marl::video::VideoSendMetrics AvcSession::GetVideoSendReport() {
  throw MarlException("avc get video send report not support", 902006);
}

std::string AvcSession::GetMssAddr() { throw MarlException("avc get video mss addr not support", 902006); }

std::vector<marl::video::SfuFirstFrameCost> AvcSession::GetFirstFrameTimeInfo() {
  throw MarlException("avc first frame time info not support", 902006);
}

marl::video::VideoChannelStats AvcSession::GetVideoStatsOfUser(int) {
  m_logger->Warn("get video stats of user is not support in avc!");
  throw MarlException("functionNotSupport", 902006);
}

// A share session that is not purely receiving gets 0, so a share that both sends and receives
// does too. A receiving share, and any other type in whatever direction, gets the strength of
// receive stream 0.
int AvcSession::GetSignalBarLevel() {
  auto engine = EngineOrThrow();
  if (m_type != marl::video::VideoType::Share || m_direction == marl::video::MediaDirection::Recv) {
    return engine->GetRecvStats(0).signalStrength;
  }
  return 0;
}

// Packets that arrive after Release find no engine and are dropped without an error. Types other
// than Data and Signal are ignored.
void AvcSession::PushVideoNetData(const std::vector<uint8_t>& data, marl::video::NetStreamType type) {
  auto engine = Engine();
  if (!engine) return;
  if (type == marl::video::NetStreamType::Data) {
    engine->RecvData(data.data(), static_cast<int>(data.size()));
  } else if (type == marl::video::NetStreamType::Signal) {
    engine->RecvSignal(data.data(), static_cast<int>(data.size()));
  }
}

void AvcSession::OnRotationChanged(int width, int height, marl::video::RotationMode mode) {
  auto engine = EngineOrThrow();
  const int rotation = static_cast<int>(mode);
  // Modes 1 and 3 exchange the sides: 1280x720 with mode 1 reaches the encoder as 720x1280, and
  // any other mode leaves it at 1280x720.
  if (rotation == 1 || rotation == 3) std::swap(width, height);
  engine->UpdateEncodeSize(width, height);
}

void AvcSession::OnWindowSizeChanged(const marl::video::Resolution& resolution) {
  auto engine = Engine();
  if (!engine) return;
  // UpdateEncodeSpec takes all four values, so the current bitrate and fps are read back and
  // passed on unchanged; only the size is new.
  auto spec = engine->GetEncodeSpec();
  engine->UpdateEncodeSpec(spec.bitrate, spec.fps, resolution.width, resolution.height);
}

void AvcSession::OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                              const marl::video::VideoFrame& frame, zrtc::IVideoFrame*) {
  onVideoFrame(talkId, userId, properties, frame);
}

bool AvcSession::GetEnableCursorSplit() {
  m_logger->Warn("AvcSession::GetEnableCursorSplit value = {}", m_streamInfo.enableCursorSplit);
  return m_streamInfo.enableCursorSplit;
}

// Returns -1 when there is no engine. The receive side has its own path, RequestKeyFrameToPeer,
// which throws in that case.
int AvcSession::RequestKeyFrame() {
  auto engine = Engine();
  return engine ? engine->RequestKeyFrame() : -1;
}

void AvcSession::RecvVideoStpFrame(const marl::video::StpFrame& frame) {
  auto engine = Engine();
  if (frame.data.empty() || !engine) return;
  engine->InputEncodedFrame(0, reinterpret_cast<const uint8_t*>(frame.data.data()), static_cast<int>(frame.data.size()));
}

void AvcSession::RequestKeyFrameToPeer() { EngineOrThrow()->RequestRecvKeyFrame(); }

void AvcSession::SetAvcNetworkInfo(const marl::video::AvcNetworkInfo& info) {
  // Both values are cast to unsigned, so they must not be negative.
  EngineOrThrow()->UpdateAvcNetworkInfo(
      {static_cast<uint32_t>(info.bandwidth), static_cast<uint32_t>(info.netprob)});
}

void AvcSession::HandleOnRequestKeyFrame(int ssrc) {
  m_logger->Info("avc HandleOnRequestKeyFrame, talkId={}, type={}, ssrc={} ", m_talkId, static_cast<int>(m_type), ssrc);
  onRequestKeyFrame(m_talkId, m_type, ssrc);
}

// Closes the loop from engine to capture: the rate raised on the event sink ends up at the video
// input, and is ignored once the input is released.
void AvcSession::HandleOnUpdateCapatureFrameRate(int fps) {
  m_logger->Info("avc HandleOnUpdateCapatureFrameRate, talkId={}, type={}, fps={} ", m_talkId, static_cast<int>(m_type),
                 fps);
  UpdateInputFrameRate(fps);
}

}  // namespace marl::business::talk::media::video
