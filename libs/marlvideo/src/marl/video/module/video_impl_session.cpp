// Session life, the relays of a session's signals, the session requests and
// the AVC network requests of the video module.

#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/capture/capture.h"
#include "marl/video/engine/avc_engine_rules.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/session/avc_session.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video/session/video_sink.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;

namespace {
// Gives the number used in log lines and as the second half of the m_sessionRelays key.
int AsInt(VideoType type) { return static_cast<int>(type); }
}  // namespace

// Connects the session's signals to this module and keeps the connections in m_sessionRelays under
// the talk and type, so that RemoveSessionRelays can cut them together. The object must already be
// owned by a shared_ptr, or shared_from_this throws. Connections are appended to the list of the
// pair, so the relays of an earlier session have to be removed before the pair is set up again.
void VideoImpl::InitVideoSession(int talkId, VideoType type, const std::shared_ptr<VideoSession>& session) {
  // The handlers hold a weak pointer so that a session's signals don't keep the module alive; each
  // handler locks it and does nothing once the module is gone.
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  auto sink = session->GetVideoSink();
  // Held to the end of the method, because relays refers to a list inside the map:
  // RemoveSessionRelays must not erase that entry while connections are still being added.
  std::lock_guard<std::mutex> lock(m_relayMutex);
  auto& relays = m_sessionRelays[{talkId, AsInt(type)}];

  // 1–6
  relays.emplace_back(session->onVideoEvent.Connect(
      [weak](int talk, VideoType kind, MediaDirection direction, VideoEvent event) {
        auto self = weak.lock();
        if (!self) return;
        auto& signals = self->m_videoSignals;
        // Each event first goes out in its general form; a few values then raise a signal of their
        // own as well. Event 2, for example, raises onVideoEvent and then onSessionRecovering,
        // while event 11 raises onVideoEvent alone.
        signals.onVideoEvent(talk, kind, direction, event);
        switch (static_cast<int>(event)) {
          case 0:
            signals.onSessionStarted(talk, kind, direction);
            break;
          case 1:
            signals.onSessionStopped(talk, kind, direction);
            break;
          case 2:
            signals.onSessionRecovering(talk, kind, direction);
            break;
          case 3:
            signals.onSessionBroken(talk, kind, direction);
            break;
          // This signal carries no direction, unlike those for 0 to 3.
          case 17:
            signals.onVideoEvent17(talk, kind);
            break;
          default:
            break;
        }
      }));
  // Connected with the callback executor and a label, as is onMemoryFull below; the other relays
  // in this method name no executor.
  relays.emplace_back(session->onRequestKeyFrame.Connect(
      [weak](int talk, VideoType kind, int ssrc) {
        if (auto self = weak.lock()) self->m_dataSignals.onRequestKeyFrame(talk, kind, ssrc);
      },
      Fiber::GetCallbackExecutor(), "video.onRequestKeyFrame"));
  relays.emplace_back(session->onSfuCpuStatus.Connect([weak](int talk, SfuCpuStatus status) {
    if (auto self = weak.lock()) self->m_videoSignals.onSfuCpuStatus(talk, status);
  }));
  // Frames pass through the module's own OnSessionVideoFrame rather than going straight out on a
  // signal.
  relays.emplace_back(session->onVideoFrame.Connect(
      [weak](int talk, int user, const VideoFrameProperties& properties, const VideoFrame& frame) {
        if (auto self = weak.lock()) self->OnSessionVideoFrame(talk, user, properties, frame);
      }));
  // A session may have no sink. Its cursor, memory and remote stream relays are then left out,
  // here and in the second sink block below.
  if (sink) {
    relays.emplace_back(sink->onRemoteCursor.Connect([weak](int talk, VideoType kind, const CursorFrame& cursor, int user) {
      if (auto self = weak.lock()) self->OnVideoCursorFrame(talk, kind, cursor, user);
    }));
    // A full sink is reported as session event 11 of the same talk and type.
    relays.emplace_back(sink->onMemoryFull.Connect(
        [weak](int talk, VideoType kind) {
          if (auto self = weak.lock()) self->EmitSessionEvent(talk, kind, 11);
        },
        Fiber::GetCallbackExecutor(), "video.onMemoryFull"));
  }

  // 7–13 come with the session's video input; a session without one (the
  // custom session) skips them.
  if (session->GetVideoInput()) {
    m_logger->Info("InitVideoSession");
    // The input's connections go into the same list, so they are dropped with the others. The call
    // runs with m_relayMutex held, and since a std::mutex can't be locked twice by one thread,
    // ConnectInputRelays must not take it again.
    ConnectInputRelays(relays, session);
  }

  // 14–25
  if (sink) {
    relays.emplace_back(
        sink->onRemoteStream.Connect([weak](int talk, const RecVideoData& data, RecVideoType kind) {
          if (auto self = weak.lock()) self->m_videoSignals.onRemoteStream(talk, data, kind);
        }));
    relays.emplace_back(sink->onRemoteStreamCursor.Connect([weak](int talk, const RecCursorData& data) {
      if (auto self = weak.lock()) self->m_videoSignals.onRemoteStreamCursor(talk, data);
    }));
  }
  // Shares its handler with SetCaptureFrameRate, so a rate reported by a session and one set by a
  // caller take the same path.
  relays.emplace_back(session->onCaptureFrameRateChanged.Connect([weak](int talk, VideoType kind, int rate) {
    if (auto self = weak.lock()) self->OnCaptureFrameRateChanged(talk, kind, rate);
  }));
  // The type is dropped because OnShareModeChanged looks up the Share session itself.
  relays.emplace_back(
      session->onShareModeChanged.Connect([weak](int talk, VideoType, ShareMode newMode, ShareMode oldMode) {
        if (auto self = weak.lock()) self->OnShareModeChanged(talk, newMode, oldMode);
      }));
  relays.emplace_back(session->onChannelConfig.Connect([weak](int talk, VideoType kind, const ChannelConfig& config) {
    if (auto self = weak.lock()) self->m_videoSignals.onChannelConfig(talk, kind, config);
  }));
  relays.emplace_back(session->onChannelLeave.Connect([weak](int talk, VideoType kind) {
    if (auto self = weak.lock()) self->m_videoSignals.onChannelLeave(talk, kind);
  }));
  relays.emplace_back(
      session->onSubscribe.Connect([weak](int talk, VideoType kind, const SubscribeCollection& collection) {
        if (auto self = weak.lock()) self->m_videoSignals.onSubscribe(talk, kind, collection);
      }));
  relays.emplace_back(
      session->onSendVideoNetData.Connect([weak](int talk, VideoType kind, const MediaDataFrame& frame) {
        if (auto self = weak.lock()) self->m_dataSignals.onSendVideoNetData(talk, kind, frame);
      }));
  relays.emplace_back(session->onSendVideoNetSignal.Connect(
      [weak](int talk, VideoType kind, const DataBuffer& buffer, int user) {
        if (auto self = weak.lock()) self->m_dataSignals.onSendVideoNetSignal(talk, kind, buffer, user);
      }));
  relays.emplace_back(session->onSendAvcNetData.Connect(
      [weak](int talk, VideoType kind, const std::vector<unsigned char>& bytes, NetStreamType netType) {
        if (auto self = weak.lock()) self->m_dataSignals.onSendAvcNetData(talk, kind, bytes, netType);
      }));
  // The frame arrives by value and is moved into a local, so the signal is given an object that
  // belongs to this call.
  relays.emplace_back(session->onSendVideoFrameData.Connect([weak](int talk, VideoType kind, MediaDataFrame frame) {
    if (auto self = weak.lock()) {
      MediaDataFrame own = std::move(frame);
      self->m_dataSignals.onSendVideoFrameData(talk, kind, own);
    }
  }));
  relays.emplace_back(session->onShareRectChanged.Connect([weak](int talk, int user, const ScreenRect& rect) {
    if (auto self = weak.lock()) self->m_videoSignals.onShareRectChanged(talk, user, rect);
  }));

  // 26–30
  auto svc = std::dynamic_pointer_cast<SvcSession>(session);
  // The last five signals exist only on SvcSession, so the setup of any other kind of session ends
  // here.
  if (!svc) return;
  relays.emplace_back(svc->onIntelligentShareModeChanged.Connect([weak](int talk, ShareMode mode) {
    if (auto self = weak.lock()) self->m_videoSignals.onIntelligentShareModeChanged(talk, mode);
  }));
  relays.emplace_back(
      svc->onSwitchVideoFrame.Connect([weak](int talk, int user, VideoType kind, const MediaDataFrame& frame) {
        if (auto self = weak.lock()) self->m_videoSignals.onSwitchVideoFrame(talk, user, kind, frame);
      }));
  relays.emplace_back(svc->onSwitchCmdData.Connect([weak](int talk, int user, VideoType kind, const DataBuffer& data) {
    if (auto self = weak.lock()) {
      // The outgoing signal wants a DataBuffer1, which is filled from the data and size fields of
      // the incoming buffer.
      const DataBuffer1 wide{data.data, data.size};
      self->m_videoSignals.onSwitchCmdData(talk, user, kind, wide);
    }
  }));
  relays.emplace_back(svc->onSubscribeRequest.Connect(
      [weak](int talk, VideoType kind, const std::vector<int>& adds, const std::vector<int>& removes) {
        auto self = weak.lock();
        if (!self) return;
        // The module handles the request itself before the observers hear of it; swapping the two
        // calls would let observers react to a request that the module hasn't processed yet.
        self->OnSessionSubscribeRequest(talk, kind, adds, removes);
        self->m_videoSignals.onSubscribeRequest(talk, kind, adds, removes);
      }));
  relays.emplace_back(svc->onSwitchSubscribe.Connect(
      [weak](int talk, VideoType kind, const std::vector<SwitchSubscribeItem>& items, const std::vector<int>& ids) {
        if (auto self = weak.lock()) self->m_videoSignals.onSwitchSubscribe(talk, kind, items, ids);
      }));
}

// Cuts the connections made by InitVideoSession for this talk and type. A pair without an entry is
// ignored, so a repeated call does no harm.
void VideoImpl::RemoveSessionRelays(int talkId, VideoType type) {
  // Declared outside the locked block so that the connections are destroyed after m_relayMutex is
  // released. Disconnecting under the lock could deadlock if it had to wait for code that needs
  // the same mutex.
  std::list<marl::base::threading::ScopedSignalConnection> removed;
  {
    std::lock_guard<std::mutex> lock(m_relayMutex);
    auto it = m_sessionRelays.find({talkId, AsInt(type)});
    if (it == m_sessionRelays.end()) return;
    removed = std::move(it->second);
    m_sessionRelays.erase(it);
  }
}

// Counts the connections held for the pair, 0 if there is no entry. A session with a sink but no
// video input that isn't SVC has 6 + 12 = 18; an SVC session adds five, which makes 23.
std::size_t VideoImpl::SessionRelayCount(int talkId, VideoType type) {
  std::lock_guard<std::mutex> lock(m_relayMutex);
  auto it = m_sessionRelays.find({talkId, AsInt(type)});
  return it == m_sessionRelays.end() ? 0 : it->second.size();
}

// Turns a new share mode into a capture frame rate: modes -1, 0 and 2 give 15, mode 1 gives 30.
// The old mode only appears in the log.
void VideoImpl::OnShareModeChanged(int talkId, ShareMode newMode, ShareMode oldMode) {
  auto session = m_sessionManager->GetSvcSession(talkId, VideoType::Share);
  // This runs as a signal handler, so a share session that is already gone ends the work quietly
  // instead of throwing.
  if (!session) return;
  m_logger->Info("OnShareModeChanged, talkId={} newMode={} oldMode={}", talkId, static_cast<int>(newMode),
                 static_cast<int>(oldMode));
  auto input = GetSessionVideoInput(session);
  int rate = 0;
  switch (static_cast<int>(newMode)) {
    case -1:
    case 0:
    case 2:
      rate = 15;
      break;
    case 1:
      rate = 30;
      break;
    default:
      // A mode outside the four known values leaves the current rate as it is.
      return;
  }
  // With stream ids on, capture belongs to the stream manager, which takes the rate without a talk
  // id; otherwise the rate goes to the input of this talk's own session.
  if (GetStreamIdEnable()) {
    m_streamManager->UpdateCaptureFrameRate(rate);
  } else {
    input->UpdateCaptureFrameRate(rate);
  }
}

// Creates the session, then starts what feeds it, and connects the relays last. A null session
// ends in MarlException 900599 before any stream, agent or relay has been set up, so that failure
// leaves nothing to undo here.
void VideoImpl::CreateAvcSession(int talkId, VideoType type, const VideoStreamInfo& info) {
  auto session = m_sessionManager->CreateAvcSession(talkId, type, info, m_videoExecutor);
  if (!session) {
    m_logger->Warn("create avc session fail, talkId={}, type={}", talkId, AsInt(type));
    throw MarlException("unknown", 900599);
  }
  // The two branches exclude each other: with stream ids on, the peer's stream gets its handlers;
  // without them, a share session registers its talk and starts the capture module's agent
  // process. ReleaseSession undoes both.
  if (GetStreamIdEnable()) {
    StartPeerRecvStream(talkId, type);
  } else if (type == VideoType::Share && m_captureModule) {
    {
      // The lock covers only the set, so StartAgentProcess runs without it.
      std::lock_guard<std::mutex> lock(m_shareTalksMutex);
      m_shareTalks.insert(talkId);
    }
    m_captureModule->StartAgentProcess();
  }
  InitVideoSession(talkId, type, session);
}

// Takes the session down in stages: streams first, then the agent process, the relays, and finally
// the session. A missing session doesn't throw in the code shown here; with stream ids on, it is
// treated like a non-SVC one and its peer stream is stopped.
void VideoImpl::ReleaseSession(int talkId, VideoType type) {
  if (GetStreamIdEnable()) {
    auto session = m_sessionManager->GetSession(talkId, type);
    if (session && session->IsSvc()) {
      // An SVC session has no peer stream to stop. Only the video type clears the talk's stream
      // info, so releasing the share leaves that info in place.
      if (type == VideoType::Video) m_streamManager->ClearTalkStreamInfo(talkId);
    } else {
      StopPeerRecvStream(talkId, type);
    }
  }
  if (type == VideoType::Share && m_captureModule) {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(m_shareTalksMutex);
      // True only if this call removed the talk and none is left. With talks 5 and 7 registered,
      // releasing 5 gives false and releasing 7 gives true; releasing 7 again gives false because
      // nothing was erased, so the agent process isn't released twice.
      last = m_shareTalks.erase(talkId) != 0 && m_shareTalks.empty();
    }
    if (last) m_captureModule->ReleaseAgentProcess();
  }
  // The relays go before the session, so whatever the session signals while it is being destroyed
  // no longer reaches the module's observers.
  RemoveSessionRelays(talkId, type);
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:release]", talkId, AsInt(type));
  m_sessionManager->DestroySession(talkId, type);
}

void VideoImpl::StartSessionWithParam(const std::shared_ptr<VideoSession>& session, const SessionStartParam& param) {
  session->Start(param);
}

// Fills the start parameters from the module's settings and starts the talk's video session, which
// must exist or the lookup throws. UpdateVideoSession calls this for a session that isn't running
// yet.
void VideoImpl::StartVideoSession(int talkId, MediaDirection direction) {
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:start] direction:{}", talkId, 0, static_cast<int>(direction));
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
  SessionStartParam param;
  param.direction = direction;
  // Without a video profile, hardware use is off and the hardware type below is 0.
  param.enableHardware = m_videoProfile && m_videoProfile->GetHardwareEnable();
  param.faceDetect = m_faceDetectEnable;
  param.faceDetectModelDir = m_faceDetectModelDir;
  // A video session has no share mode, so it passes -1 where StartShareSession passes the mode of
  // its config.
  param.shareMode = -1;
  param.hardwareType = m_videoProfile ? static_cast<int>(m_videoProfile->GetHardwareType()) : 0;
  StartSessionWithParam(session, param);
  if (m_isCaptureBlur) session->EnableHdResolution(false);
  // Told only after a successful start, and matched by OnDestoryTalk in StopVideoSession.
  if (auto efx = VideoEfx()) efx->OnCreateTalk(talkId);
}

// Works like StartVideoSession but takes direction and share mode from the config and leaves the
// face detection fields at their defaults.
void VideoImpl::StartShareSession(int talkId, const ShareConfig& config) {
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:start] direction:{}, shareMode:{}", talkId, 1,
                 static_cast<int>(config.direction), static_cast<int>(config.shareMode));
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  SessionStartParam param;
  param.direction = config.direction;
  param.enableHardware = m_videoProfile && m_videoProfile->GetHardwareEnable();
  param.shareMode = static_cast<int>(config.shareMode);
  param.hardwareType = m_videoProfile ? static_cast<int>(m_videoProfile->GetHardwareType()) : 0;
  StartSessionWithParam(session, param);
  // Raised after Start has returned, so observers don't hear of a join when the lookup or the
  // start throws.
  m_videoSignals.onSessionJoined(talkId, VideoType::Share, config.direction);
}

// Throws if the talk has no video session, in which case the effects manager isn't told either.
void VideoImpl::StopVideoSession(int talkId) {
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:stop]", talkId, 0);
  GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->Stop();
  if (auto efx = VideoEfx()) efx->OnDestoryTalk(talkId);
}

void VideoImpl::StopShareSession(int talkId) {
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:stop]", talkId, 1);
  GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->Stop();
  // Follows Stop, so observers hear of the leave when the session has already been stopped.
  m_videoSignals.onSessionLeaved(talkId, VideoType::Share);
}

// Any exception, including the one for a missing session, counts as not started. The caller can't
// tell a missing session from a stopped one.
bool VideoImpl::IsVideoSessionStart(int talkId) {
  try {
    return GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->IsStarted();
  } catch (...) {
    return false;
  }
}

// Same rule as IsVideoSessionStart: a lookup that throws gives false.
bool VideoImpl::IsShareSessionStart(int talkId) {
  try {
    return GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->IsStarted();
  } catch (...) {
    return false;
  }
}

// Brings the video session to the wanted direction: None means stopped, anything else means
// running. A stopped session is started, a running one is stopped or switched, and a request that
// matches the present state is only logged.
void VideoImpl::UpdateVideoSession(int talkId, MediaDirection direction) {
  // Keeps two updates from both seeing a stopped session and starting it twice. StartVideoSession
  // and StopVideoSession don't take this mutex, so they can be called while it is held.
  std::lock_guard<marl::base::threading::FiberMutex> lock(m_videoSessionMutex);
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:update] direction:{}", talkId, 0, static_cast<int>(direction));
  // Looked up before IsVideoSessionStart, which would report a missing session as merely stopped;
  // this way the caller gets the exception.
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
  const bool started = IsVideoSessionStart(talkId);
  const auto current = session->Direction();
  m_logger->Info("[talkId:{}]isStart={} currDirection={} newDirection={}", talkId, started, static_cast<int>(current),
                 static_cast<int>(direction));
  if (!started && direction != MediaDirection::None) {
    StartVideoSession(talkId, direction);
  } else if (started && direction == MediaDirection::None) {
    StopVideoSession(talkId);
  } else if (!started || direction == current) {
    m_logger->Info("nothing change with new direction, ignore.");
  } else {
    session->UpdateDirection(direction);
  }
}

// The share counterpart of UpdateVideoSession, which also follows the share mode and needs an SVC
// session. A stopped session gets its mode through StartShareSession, a running one through
// SetShareMode.
void VideoImpl::UpdateShareSession(int talkId, const ShareConfig& config) {
  std::lock_guard<marl::base::threading::FiberMutex> lock(m_shareSessionMutex);
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:update] direction:{}, shareMode:{}", talkId, 1,
                 static_cast<int>(config.direction), static_cast<int>(config.shareMode));
  auto session = GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  const bool started = IsShareSessionStart(talkId);
  const auto current = session->Direction();
  m_logger->Info("[talkId:{}]isStart={} currDirection={} newDirection={}", talkId, started, static_cast<int>(current),
                 static_cast<int>(config.direction));
  if (!started && config.direction != MediaDirection::None) {
    StartShareSession(talkId, config);
  } else if (started && config.direction == MediaDirection::None) {
    StopShareSession(talkId);
  } else if (started) {
    // A change of direction sets the mode again without comparing it. With an unchanged direction
    // the mode is set only if it differs, so repeating the same config touches nothing.
    if (config.direction != current) {
      session->UpdateDirection(config.direction);
      session->SetShareMode(config.shareMode);
    } else if (config.shareMode != session->GetShareMode()) {
      session->SetShareMode(config.shareMode);
    }
  } else {
    // Only a stopped session asked for None gets here.
    m_logger->Info("nothing change with new direction, ignore.");
  }
}

// Needs an existing session but not a started one, unlike GetVideoStats.
VideoChannelStats VideoImpl::GetVideoStatsOfUser(int talkId, VideoType type, int userId) {
  m_logger->Debug("get video stats of user={}, talkId={} type={}", userId, talkId, AsInt(type));
  return GetSessionOrThrow(*m_sessionManager, talkId, type)->GetVideoStatsOfUser(userId);
}

Resolution VideoImpl::GetSendingResolution(int talkId, VideoType type) {
  m_logger->Info("get sending resolution, talkId={} type={}", talkId, AsInt(type));
  return GetSessionOrThrow(*m_sessionManager, talkId, type)->SendResolution();
}

// Only stores the pair for GetSvcMaxResolution; no session is changed by this call.
void VideoImpl::SetSvcMaxResolution(int maxWidth, int maxHeight) {
  m_logger->Info("set max svc resolution, width={} height={}, deprecated.", maxWidth, maxHeight);
  m_svcMaxResolution = {maxWidth, maxHeight};
}

Resolution VideoImpl::GetSvcMaxResolution() { return m_svcMaxResolution; }

// Answers with the maxWidth and maxHeight of the session's info, so the result is the configured
// limit rather than the size of a frame just encoded.
Resolution VideoImpl::GetEncodeResolution(int talkId, VideoType type) {
  const auto info = GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->GetVideoInfo();
  m_logger->Info("GetEncodeResolution, talkId:{} type:{} width:{} height:{}", talkId, AsInt(type), info.maxWidth,
                 info.maxHeight);
  return {info.maxWidth, info.maxHeight};
}

VideoSessionInfo VideoImpl::GetVideoInfo(int talkId, VideoType type) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->GetVideoInfo();
}

namespace {
// Separates two failures: a missing session throws from GetSessionOrThrow, and one that exists but
// isn't running throws 902818. The statistics and report getters below rely on it.
std::shared_ptr<VideoSession> StartedSessionOrThrow(SessionManager& manager, int talkId, VideoType type) {
  auto session = GetSessionOrThrow(manager, talkId, type);
  if (!session->IsStarted()) throw MarlException("video session is not start", 902818);
  return session;
}
}  // namespace

VideoStreamStats VideoImpl::GetVideoStats(int talkId, VideoType type) {
  m_logger->Debug("get video stats, talkId={} type={}", talkId, AsInt(type));
  return StartedSessionOrThrow(*m_sessionManager, talkId, type)->GetVideoStats();
}

VideoSendMetrics VideoImpl::GetVideoSendReport(int talkId, int userId, VideoType type) {
  m_logger->Debug("get video send report, talkId={} type={}", talkId, AsInt(type));
  // The session manager picks the talk by user, so the report can come from a talk other than the
  // one passed in and logged above.
  const int talk = m_sessionManager->GetTalkIdByUserId(talkId, userId);
  return StartedSessionOrThrow(*m_sessionManager, talk, type)->GetVideoSendReport();
}

VideoRecvMetrics VideoImpl::GetVideoRecvReport(int talkId, VideoType type) {
  m_logger->Debug("get video recv report, talkId={} type={}", talkId, AsInt(type));
  return StartedSessionOrThrow(*m_sessionManager, talkId, type)->GetVideoRecvReport();
}

std::vector<SfuFirstFrameCost> VideoImpl::GetFirstFrameTimeInfo(int talkId, VideoType type) {
  m_logger->Debug("get first frame time info, talkId={} type={}", talkId, AsInt(type));
  return StartedSessionOrThrow(*m_sessionManager, talkId, type)->GetFirstFrameTimeInfo();
}

std::string VideoImpl::GetMssAddr(int talkId, VideoType type) {
  m_logger->Debug("get mss addr of  talkId={}, type={}", talkId, AsInt(type));
  return GetSessionOrThrow(*m_sessionManager, talkId, type)->GetMssAddr();
}

// Combines the video and share levels into one, with 0 standing for no level. Levels 3 and 2 give
// 2, 0 and 4 give 4, 3 and 0 give 3, and two zeros give 0. Lookup failures never reach the caller.
int VideoImpl::GetSignalBarLevel(int talkId) {
  m_logger->Debug("get video signal bar level, talkId={}", talkId);
  int video = 0;
  try {
    video = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetSignalBarLevel();
  } catch (const std::exception& error) {
    m_logger->Warn("GetVideoSignalBar raise exception: {}", error.what());
    video = 0;
  } catch (...) {
    m_logger->Warn("GetVideoSignalBar raise exception: unknown");
    video = 0;
  }
  int share = 0;
  try {
    share = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->GetSignalBarLevel();
  } catch (const MarlException&) {
    return video;
  } catch (const std::exception& error) {
    m_logger->Warn("GetShareSignalBar raise exception: {}", error.what());
    return video;
  } catch (...) {
    m_logger->Warn("GetShareSignalBar raise exception: unknown");
    return video;
  }
  // The lower level counts only when both are known. A plain minimum would let a missing 0 hide
  // the level that exists.
  if (video != 0 && share != 0) return std::min(video, share);
  return video != 0 ? video : share;
}

std::string VideoImpl::GetPrivateCapabilitySetting() { return "zx-capset=15;zx-ver=1;zx-ext=19"; }

void VideoImpl::SetShareMode(int talkId, ShareMode mode) {
  m_logger->Info("[talkId:{}][type:{}][mod:session][ev:SetShareMode] mode:{}", talkId, 1, static_cast<int>(mode));
  GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->SetShareMode(mode);
}

ShareMode VideoImpl::GetShareMode(int talkId) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->GetShareMode();
}

// Only SVC sessions of the talk take the user list. The stream manager gets it too, with an empty
// list of removed users, to keep face focus in step.
void VideoImpl::SetUserInfos(int talkId, const std::vector<UserInfo>& users) {
  for (auto& session : m_sessionManager->GetSessionsByTalkId(talkId)) {
    if (auto svc = std::dynamic_pointer_cast<SvcSession>(session)) svc->SetUserInfos(users);
  }
  m_streamManager->UpdateFaceFocusEnable(talkId, users, {});
}

void VideoImpl::UpdateUserInfos(int talkId, const std::vector<UserInfo>& users, const std::vector<int>& removed) {
  for (auto& session : m_sessionManager->GetSessionsByTalkId(talkId)) {
    if (auto svc = std::dynamic_pointer_cast<SvcSession>(session)) svc->UpdateUserInfos(users, removed);
  }
  m_streamManager->UpdateFaceFocusEnable(talkId, users, removed);
}

// Passed to the video session alone, if there is one; the stream manager is updated in either
// case.
void VideoImpl::SetCurrentUserInfo(int talkId, const UserInfo& userInfo) {
  if (auto session = m_sessionManager->GetSession(talkId, VideoType::Video)) session->SetCurrentUserInfo(userInfo);
  m_streamManager->UpdateFaceFocusEnable(talkId, {userInfo}, {});
}

void VideoImpl::SetCurrentLayout(int talkId, int layout) {
  m_logger->Info("SetCurrentLayout, talkId={} layout={}", talkId, layout);
  // Throws without an SVC video session, so the stream manager's layout below stays unchanged
  // then.
  GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->SetCurrentLayout(layout);
  m_streamManager->SetCurrentLayout(talkId, layout);
}

// Reaches the video sessions that exist now, across talks. The value isn't kept here, so a session
// created later isn't covered by this call.
void VideoImpl::SetFaceFocusEnable(bool enable) {
  for (auto& session : m_sessionManager->GetSessionsByType(VideoType::Video)) session->SetFaceFocusEnable(enable);
}

void VideoImpl::SetLocalPlayVideoInfo(int talkId, const std::vector<LocalPlayVideo>& videos) {
  for (auto& session : m_sessionManager->GetSessionsByType(VideoType::Video)) session->SetLocalPlayVideoInfo(videos);
  // The sessions take the full entries, while the stream manager needs only the user ids, in the
  // same order and with duplicates kept.
  std::vector<int> users;
  for (const auto& video : videos) users.push_back(video.userId);
  m_streamManager->SetLocalPlayVideoInfo(talkId, users);
}

void VideoImpl::SetInteractCooperationMode(int talkId, InteractCooperationMode mode) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->SetInteractCooperationMode(mode);
}

void VideoImpl::SetAiFaceSetting(int, const AiFaceSetting&) {}

AiFaceSetting VideoImpl::GetAiFaceSetting(int) { return {}; }

std::vector<VideoCodec> VideoImpl::GetAvcEncodeList() { return zrtc_video_engine::AvcEncodeCapabilities(); }

std::vector<VideoCodec> VideoImpl::GetAvcDecodeList() { return {}; }

// Valid for AVC sessions only; another kind of session or a missing one is refused by the lookup.
void VideoImpl::SetAvcNetworkInfo(int talkId, VideoType type, const AvcNetworkInfo& info) {
  GetAvcSessionOrThrow(*m_sessionManager, talkId, type)->SetAvcNetworkInfo(info);
}

void VideoImpl::CreateSession(int) {}
void VideoImpl::DestroySession(int) {}
void VideoImpl::SendVideoFrame(int, const VideoFrameProperties&, const VideoFrame&) {}
void VideoImpl::AddSessionUser(int, int, const VideoCodec&) {}
void VideoImpl::RemoveSessionUser(int, int) {}
void VideoImpl::DeliverySessionUserData(int, int, DataType, const std::vector<unsigned char>&) {}

void VideoImpl::AddMultiStreamTalkId(int mainTalkId, int multiTalkId) {
  m_sessionManager->AddMultiStreamTalkId(mainTalkId, multiTalkId);
}

void VideoImpl::RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) {
  m_sessionManager->RemoveMultiStreamTalkId(mainTalkId, multiTalkId);
}

// The byte overload for AVC sessions, told apart from the MediaData one by its argument types.
void VideoImpl::PushVideoNetData(int talkId, VideoType type, const std::vector<unsigned char>& data,
                                 NetStreamType netType) {
  GetAvcSessionOrThrow(*m_sessionManager, talkId, type)->PushVideoNetData(data, netType);
}

void VideoImpl::RequestKeyFrameToPeer(int talkId, VideoType type) {
  GetAvcSessionOrThrow(*m_sessionManager, talkId, type)->RequestKeyFrameToPeer();
}

// Works on a session of either kind, while RequestKeyFrameToPeer above insists on an AVC session.
void VideoImpl::RequestKeyFrame(int talkId, VideoType type) {
  GetSessionOrThrow(*m_sessionManager, talkId, type)->RequestKeyFrame();
}

void VideoImpl::RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame) {
  GetSessionOrThrow(*m_sessionManager, talkId, type)->RecvVideoStpFrame(frame);
}

// The flag lives in the session manager and steers CreateAvcSession, ReleaseSession and
// OnShareModeChanged. It should keep its value from a session's creation to its release: if it
// were switched off in between, ReleaseSession would skip the peer stream that creation had
// started.
void VideoImpl::SetStreamIdEnable(bool enable) {
  m_logger->Info("SetStreamIdEnable enable = {}", enable);
  m_sessionManager->SetStreamIdEnable(enable);
}

bool VideoImpl::GetStreamIdEnable() { return m_sessionManager->GetStreamIdEnable(); }

// Applies to the share session, hence the fixed type 1 in the log, and runs the handler that a
// session's own rate change uses.
void VideoImpl::SetCaptureFrameRate(int talkId, int frameRate) {
  m_logger->Info("SetCaptureFrameRate, talkId={} type={} frameRate={}", talkId, 1, frameRate);
  OnCaptureFrameRateChanged(talkId, VideoType::Share, frameRate);
}

// Without an SVC session this does nothing, unlike SetShareMode, which throws.
void VideoImpl::SetSwitchSubscribe(int talkId, VideoType type, bool on) {
  if (auto session = m_sessionManager->GetSvcSession(talkId, type)) session->SetSwitchSubscribe(on);
}

// Returns one entry for each user the video session reports. A MarlException, such as the one for
// a missing session, gives an empty list even if some levels had been collected; other exceptions
// pass to the caller.
std::vector<UserSignalData> VideoImpl::GetVideoRemoteSignalLevel(int talkId) {
  std::vector<UserSignalData> levels;
  try {
    auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
    for (const auto& [user, level] : session->GetRemoteSignalLevel()) {
      m_logger->Debug("remote signal level test GetVideoRemoteSignalLevel userId = [{}], level = [{}]", user, level);
      levels.push_back({user, level});
    }
  } catch (const MarlException& error) {
    m_logger->Warn("get video remote signal failed [{}]", error.what());
    return {};
  }
  return levels;
}

}  // namespace marl::business::talk::media::video
