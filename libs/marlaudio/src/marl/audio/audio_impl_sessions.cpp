// Talk sessions, the talks' packets, sound share and the play-out and
// recording users of the audio module.
#include <filesystem>

#include "marl/audio/audio_impl.h"
#include "marl/audio/dpx_session.h"
#include "marl/audio/p2p_session.h"
#include "marl/audio/pstn_session.h"
#include "marl/audio/sfu_session.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/business/talk/media/audio_state/src/install_hal_driver.h"

namespace marl::business::talk::media::audio {

using marl::audio::ChannelSessionType;
using marl::audio::MediaDirection;
using marl::base::exception::MarlException;
using marl::base::profile::ProfileGet;
using marl::base::threading::Fiber;
using marl::base::threading::FiberLockGuard;

// Returns a copy of the map by value, so a loop over it holds its own shared pointers: a session
// released by another thread during the loop neither breaks the iteration nor is destroyed under
// the call.
AudioImpl::SessionMap AudioImpl::CopySessions() { return *Sessions(); }

// Stores a fresh immutable copy of m_sessions as the snapshot. Both callers hold m_sessionMutex,
// which the copy needs because it reads the live map. Each change to m_sessions must be followed
// by this call, or readers of the snapshot go on with the old set.
void AudioImpl::PublishSessions() { m_sessionSnapshot.store(std::make_shared<const SessionMap>(m_sessions)); }

// Looks in the live map under the lock and never returns null: an entry with an empty pointer
// counts as missing. The lock is released before the log line and the throw of 900400. The
// returned pointer keeps the session alive even if it is released meanwhile.
AudioImpl::SessionPtr AudioImpl::GetSession(int talkId) {
  {
    FiberLockGuard lock(m_sessionMutex);
    const auto it = m_sessions.find(talkId);
    if (it != m_sessions.end() && it->second) return it->second;
  }
  m_logger->Warn("talkId[{}] get session failed", talkId);
  throw MarlException("audio session not create", 900400);
}

// Pushes the module-wide settings into every session and not just the newest one, so a session
// created after a setting was changed still receives it. Repeating the calls on older sessions
// hands them the current values again.
void AudioImpl::SyncSessionSettings() {
  for (const auto& [talkId, session] : CopySessions()) {
    if (!session) continue;
    // Echo cancellation in the device replaces the one in the session: with m_aecLevel 2 and
    // m_deviceAec true the session gets 0, and with m_deviceAec false it gets 2.
    session->EnableAec(m_deviceAec ? 0 : m_aecLevel.load());
    session->SetNoiseBlock(m_ansNbConfig);
    session->EnableAgc(m_agcEnabled);
    // Bypass in the device wins over the caller's choice; m_audioBypass counts only while
    // m_deviceBypass is false.
    session->SetAudioBypass(m_deviceBypass ? true : m_audioBypass.load());
    session->Mute(m_mute);
    session->SetSpkVolume(m_spkVolume);
    session->SetMicVolume(m_micVolume);
  }
}

// Translates a user id through the map that SetCtiPhoneUserId fills and falls back to the id it
// was given. After SetCtiPhoneUserId(5, 900, 12), the pair (5, 12) gives 900, while (5, 13) gives
// 13 and (6, 12) gives 12.
int AudioImpl::GetCtiPhoneUserId(int talkId, int userId) {
  std::lock_guard lock(m_speakerMutex);
  const auto talk = m_ctiPhoneUserIds.find(talkId);
  if (talk == m_ctiPhoneUserIds.end()) return userId;
  const auto user = talk->second.find(userId);
  return user == talk->second.end() ? userId : user->second;
}

// Raises the packet on the data signal as RTP with default extend info. No session is looked up,
// so the talk id is passed on unchecked.
void AudioImpl::SendData(int talkId, const std::vector<uint8_t>& data) {
  m_dataSignals.onSendAudioNetData(talkId, data, marl::audio::NetStreamType::Rtp, marl::audio::AudioRtpExtendInfo{});
}

// The RTCP counterpart of SendData; the stream type is the only difference.
void AudioImpl::SendSignal(int talkId, const std::vector<uint8_t>& data) {
  m_dataSignals.onSendAudioNetData(talkId, data, marl::audio::NetStreamType::Rtcp, marl::audio::AudioRtpExtendInfo{});
}

// Checks for a duplicate under the lock, builds the session without it, then takes the lock again
// to insert and publish. A duplicate and an unknown type both throw 902804, and both leave the
// session map as it was. The new session is not running yet: StartSession starts it and connects
// its signals.
void AudioImpl::CreateSession(int talkId, ChannelSessionType type, MediaDirection direction) {
  m_logger->Info("talkId[{}] create audio session begin, type = [{}]", talkId, static_cast<int>(type));
  {
    FiberLockGuard lock(m_sessionMutex);
    if (m_sessions.count(talkId)) throw MarlException("AudioSession exist already", 902804);
  }
  SessionPtr session;
  switch (type) {
    // Sfu is the one type whose constructor receives the direction; for the others the argument
    // has no effect here.
    case marl::audio::Sfu:
      session = std::make_shared<SfuSession>(talkId, m_spCodecFactory, m_engineType.load(), direction);
      break;
    case marl::audio::Tvs:
      session = std::make_shared<P2PSession>(talkId, m_spCodecFactory, m_engineType.load());
      break;
    case marl::audio::Pstn:
      session = std::make_shared<PstnSession>(talkId, m_spCodecFactory, m_engineType.load());
      break;
    case marl::audio::Dpx:
      session = std::make_shared<DpxSession>(talkId, m_spCodecFactory, m_engineType.load());
      break;
    default:
      m_logger->Warn("talkId[{}] create audio session failed, type error", talkId);
      throw MarlException("AudioSession create failed", 902804);
  }
  // Meeting ids reach a session only if SetMeetingIdInfos ran before this point for the same talk;
  // without an entry the session is created all the same, without them.
  const auto infos = m_meetingIdInfos.find(talkId);
  if (infos != m_meetingIdInfos.end()) {
    session->SetMeetingIdInfos(infos->second.meetingId, static_cast<uint32_t>(infos->second.userId), talkId);
  }
  {
    FiberLockGuard lock(m_sessionMutex);
    // The insert and the publish share one lock, so no other change to the map can slip in between
    // and be missing from the snapshot.
    m_sessions[talkId] = session;
    PublishSessions();
  }
  m_sessionCreated = true;
  m_logger->Info("talkId[{}] create audio session end, type = [{}]", talkId, static_cast<int>(type));
}

// The handlers run on the session's threads: they hold the module weakly,
// log (or drop record data) once it is gone, and never throw into the
// session.
void AudioImpl::ConnectSessionSignals(int talkId, const SessionPtr& session, std::initializer_list<SessionRow> rows) {
  // Needs a module owned by a shared_ptr. Otherwise the weak pointer is empty, and each handler
  // behaves as if the module were already gone.
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  // The connections collect under the talk id until StopSession or ReleaseSession erases the
  // entry. A call appends to what is there, so a talk has to be stopped before it is started
  // again, as ResetTvsSession does.
  auto& connections = m_sessionConnections[talkId];
  // Gives a handler the address of the fault record for its event name, so talks share one record
  // per event. The handler uses the raw pointer only after weak.lock() has succeeded, which keeps
  // the map alive; entries of m_handlerFaults must therefore not move or be erased while the
  // module lives.
  auto thinning = [this](const char* name) {
    std::lock_guard lock(m_handlerFaultMutex);
    return &m_handlerFaults[name];
  };
  // Logs through the common logger because m_logger goes away with the module. It returns nothing,
  // which lets a handler log and leave in one return statement.
  auto released = [](const char* event) {
    marl::base::log::LogManager::GetCommonLogger("marl.audio")->Warn("Audio Session release, ignore {}.", event);
  };
  for (const auto row : rows) {
    switch (row) {
      // The id comes from the session's own signal here and in VexoResume, whereas most other rows
      // report the talk id captured at connect time.
      case SessionRow::CodecDead:
        connections.emplace_back(session->onCodecDead.Connect([weak, released, t = thinning("onCodecDead")](int id) {
          auto self = weak.lock();
          if (!self) return released("codec dead");
          self->Guarded("onCodecDead", *t, [&] { self->m_signals.onEvent(id, marl::audio::Event::CodecDead); });
        }));
        break;
      case SessionRow::VexoResume:
        connections.emplace_back(session->onVexoResume.Connect([weak, released, t = thinning("onVexoResume")](int id) {
          auto self = weak.lock();
          if (!self) return released("vexo resume");
          self->Guarded("onVexoResume", *t, [&] { self->m_signals.onEvent(id, marl::audio::Event::EngineResumed); });
        }));
        break;
      // Drops the data silently once the module is gone; the other rows log that case.
      case SessionRow::RecordData:
        connections.emplace_back(session->onRecordData.Connect(
            [weak, t = thinning("onRecordData")](const marl::audio::RecordDataInfo& info) {
              auto self = weak.lock();
              if (!self) return;
              self->Guarded("onRecordData", *t, [&] { self->m_dataSignals.onRecordData(info); });
            }));
        break;
      case SessionRow::SendNetData:
        // Once per packet: the references pass through, nothing is logged.
        connections.emplace_back(session->onDataToSend.Connect(
            [weak, talkId, released, t = thinning("onDataToSend")](const std::vector<uint8_t>& packet,
                                                                 marl::audio::NetStreamType type,
                                                                 const marl::audio::AudioRtpExtendInfo& info) {
              auto self = weak.lock();
              if (!self) return released("onDataToSend");
              self->Guarded("onDataToSend", *t,
                            [&] { self->m_dataSignals.onSendAudioNetData(talkId, packet, type, info); });
            }));
        break;
      case SessionRow::DecoderVolume:
        connections.emplace_back(session->onDecoderVolumeChange.Connect(
            [weak, talkId, released, t = thinning("onDecoderVolumeChange")](int volume) {
              auto self = weak.lock();
              if (!self) return released("onDecoderVolumeChange");
              self->Guarded("onDecoderVolumeChange", *t, [&] {
                self->m_logger->Info("decoder volume change [{}]", volume);
                self->m_signals.onDecoderVolumeChange(talkId, volume);
              });
            }));
        break;
      // The braces are needed because this case declares a local variable, and later case labels
      // may not jump past its initialisation.
      case SessionRow::IncentiveId: {
        // The handler is stored in the session's own signal, so capturing the session strongly
        // would make it keep itself alive. Locking both pointers also holds the session for the
        // length of the call.
        std::weak_ptr<Session> weakSession = session;
        connections.emplace_back(session->onIncentiveId.Connect(
            [weak, weakSession, released, t = thinning("onIncentiveId")](int id, int incentive) {
              auto self = weak.lock();
              auto owner = weakSession.lock();
              if (!self || !owner) return released("onIncentiveId");
              // The incentive id goes through GetCtiPhoneUserId first, so listeners see the mapped
              // id where the talk has one and the raw id otherwise.
              self->Guarded("onIncentiveId", *t,
                            [&] { self->m_signals.onIncentiveId(id, self->GetCtiPhoneUserId(id, incentive)); });
            }));
        break;
      }
      case SessionRow::JitterBuffer:
        connections.emplace_back(session->onUpdateJitterBufferInfo.Connect(
            [weak, talkId, released, t = thinning("onUpdateJitterBufferInfo")](
                int userId, const marl::audio::JitterBufferInfo& info) {
              auto self = weak.lock();
              if (!self) return released("onUpdateJitterBufferInfo");
              self->Guarded("onUpdateJitterBufferInfo", *t,
                            [&] { self->m_signals.onUpdateJitterBufferInfo(talkId, userId, info); });
            }));
        break;
      case SessionRow::StreamInfo:
        connections.emplace_back(session->onUpdateAudioStreamInfo.Connect(
            [weak, talkId, released, t = thinning("onUpdateAudioStreamInfo")](const std::string& text) {
              auto self = weak.lock();
              if (!self) return released("onUpdateAudioStreamInfo");
              self->Guarded("onUpdateAudioStreamInfo", *t,
                            [&] { self->m_signals.onUpdateAudioStreamInfo(talkId, text); });
            }));
        break;
    }
  }
}

// The session starts first: one that refuses to start keeps no handler.
void AudioImpl::StartTvsSession(int talkId) {
  auto session = GetSession(talkId);
  session->StartSession();
  ConnectSessionSignals(talkId, session, {SessionRow::CodecDead, SessionRow::VexoResume, SessionRow::RecordData,
                                          SessionRow::SendNetData});
}

// Keeps the order of StartTvsSession, start first and connect after, but with other rows: volume,
// incentive, jitter buffer and stream info take the place of the codec and engine events.
void AudioImpl::StartSfuSession(int talkId) {
  auto session = GetSession(talkId);
  session->StartSession();
  ConnectSessionSignals(talkId, session,
                        {SessionRow::DecoderVolume, SessionRow::IncentiveId, SessionRow::RecordData,
                         SessionRow::SendNetData, SessionRow::JitterBuffer, SessionRow::StreamInfo});
}

// Starts a created session in steps: register the talk with the audio state, start the session and
// connect its signals, raise SessionStarted, push the settings, and start a dump if wanted. An
// unknown talk is logged and ignored, but a session that throws while starting passes its
// exception to the caller, and the later steps do not run.
void AudioImpl::StartSession(int talkId) {
  int kind = -1;
  {
    FiberLockGuard lock(m_sessionMutex);
    const auto it = m_sessions.find(talkId);
    if (it == m_sessions.end() || !it->second) {
      m_logger->Warn("talkId[{}] start audio session failed, not find session", talkId);
      return;
    }
    // The type is copied out under the lock so that the start itself runs without it: GetSession
    // takes the same mutex again further down.
    kind = static_cast<int>(it->second->GetChannelSessionType());
  }
  m_logger->Info("talkId[{}] start audio session begin, type = [{}]", talkId, kind);
  if (m_spAudioState) m_spAudioState->AddTalk(talkId);
  // Tvs, Pstn and Dpx share one start path because they need the same four signal rows.
  if (kind == marl::audio::Tvs || kind == marl::audio::Pstn || kind == marl::audio::Dpx) {
    StartTvsSession(talkId);
    m_signals.onEvent(talkId, marl::audio::Event::SessionStarted);
  } else if (kind == marl::audio::Sfu) {
    StartSfuSession(talkId);
    m_signals.onEvent(talkId, marl::audio::Event::SessionStarted);
  } else {
    m_logger->Warn("talkId[{}] start audio session failed, type error", talkId);
  }
  // Comes after the start, so the new session receives mute, volumes and echo cancellation as they
  // are now, whatever was set before it existed.
  SyncSessionSettings();
  if (m_autoDump && m_spDataDump) {
    // A failed dump must not fail a talk that already runs, so a MarlException from these steps is
    // only logged. That includes the 900400 from GetSession if the talk has been released in the
    // meantime.
    try {
      AudioDumpCapture(true);
      const auto folder = m_spDataDump->CreateDumpFolder(
          "zrtc", static_cast<long long>(marl::base::platform::GetProcessId()), talkId);
      GetSession(talkId)->StartEngineDump(folder.GetUtf8String());
    } catch (const marl::base::exception::MarlException& e) {
      m_logger->Warn("talkId[{}] start dump failed [{}]", talkId, e.what());
    }
  }
  m_logger->Info("talkId[{}] start audio session end, type = [{}]", talkId, kind);
}

// Stops a session but leaves it in the map, so it can be started again. For an unknown talk
// GetSession throws 900400, after the connections and any sound share of that id have been dealt
// with.
void AudioImpl::StopSession(int talkId) {
  m_logger->Info("talkId[{}] stop audio session begin", talkId);
  // The connections go first, before the session begins to shut down, and a restart begins with an
  // empty list.
  m_sessionConnections.erase(talkId);
  // Runs before the session stops, since ending the share still works on the session's encoder.
  // m_isSharing may belong to another talk; StopSoundShare then returns without ending that share.
  if (m_isSharing) StopSoundShare(talkId);
  auto session = GetSession(talkId);
  if (m_spAudioState) m_spAudioState->RemoveTalk(talkId);
  session->StopEngineDump();
  session->StopSession();
  m_signals.onEvent(talkId, marl::audio::Event::SessionStopped);
  m_logger->Info("talkId[{}] stop audio session end", talkId);
}

// Takes the session out of the map, stops it if needed, and returns the whole module to its idle
// state when it was the last one. An unknown talk is logged and ignored, though its connections
// and share flag are erased even then.
void AudioImpl::ReleaseSession(int talkId) {
  m_sessionConnections.erase(talkId);
  m_shareAudioToBo.erase(talkId);
  SessionPtr session;
  std::size_t before = 0, after = 0;
  {
    FiberLockGuard lock(m_sessionMutex);
    const auto it = m_sessions.find(talkId);
    if (it == m_sessions.end()) {
      m_logger->Warn("talkId[{}] release session failed, not find session", talkId);
      return;
    }
    // Both sizes are taken under the same lock as the erase. With two talks they are 2 and 1 and
    // neither final step runs; for the last talk they are 1 and 0 and both run.
    before = m_sessions.size();
    // This copy keeps the session alive after the erase, so it can still be stopped below and is
    // destroyed no earlier than the end of the call.
    session = it->second;
    m_logger->Info("talkId[{}] release audio session begin, type = [{}]", talkId,
                   session ? static_cast<int>(session->GetChannelSessionType()) : -1);
    m_sessions.erase(it);
    PublishSessions();
    after = m_sessions.size();
  }
  // Stopped outside the lock: a session's stop waits for its threads, whose
  // frame handlers take the lock.
  if (session && session->started) {
    // A failing stop is logged and swallowed, because the cleanup below has to run either way.
    try {
      session->StopSession();
    } catch (const std::exception& e) {
      m_logger->Warn("talkId[{}] release audio session stop failed [{}]", talkId, e.what());
    }
  }
  if (before == 1) AudioDumpCapture(false);
  m_meetingIdInfos.erase(talkId);
  // Clears the records of all talks and not only of this one.
  m_abnormalReportedMeeting.clear();
  // With no session left, mutes, device state, focus and disconnect flags go back to their
  // starting values, so the next talk does not inherit them. The engine choice is read again
  // before the calls that pass m_engineType on, and CreateSession hands the same value to the next
  // session.
  if (after == 0) {
    m_sessionCreated = false;
    m_restartPending = false;
    m_interruption = false;
    SetStopFraming(true);
    MuteSpk(false);
    MuteMic(false);
    m_micNormal = true;
    m_spkNormal = true;
    m_recordDisconnected = false;
    m_playOutDisconnected = false;
    Mute(false);
    m_audioFocus = true;
    StopSystemAudioDetection();
    ReadEngineChoice();
    m_spEngineManager->UpdateEngineType(m_engineType);
    if (m_spAudioState) m_spAudioState->SetAudioEngineType(m_engineType);
    m_spGlobalSession->ResetAudioEngine(m_engineType);
    m_spGlobalSession->Init();
  }
  m_logger->Info("talkId[{}] release audio session end", talkId);
}

// The session comes first: an unknown talk throws in GetSession, so the RTSP side never gets
// stream info for a talk without a session.
void AudioImpl::UpdateSessionAudioStreamInfo(int talkId, const marl::audio::AudioStreamInfo& info) {
  GetSession(talkId)->UpdateAudioStreamInfo(info);
  if (m_spRtspSessionManager) m_spRtspSessionManager->SetRtspAudioStreamInfo(talkId, info);
}

// A Tvs change is announced to listeners before it is applied. An Sfu session that turns to
// SendRecv first lets OnNewSessionDirectionChangedToSendRecv quiet the other talks, and only then
// takes its own direction.
void AudioImpl::UpdateSessionDirection(int talkId, MediaDirection direction) {
  auto session = GetSession(talkId);
  const auto kind = session->GetChannelSessionType();
  if (kind == marl::audio::Tvs) m_signals.onDirectionUpdate(talkId, direction);
  if (kind == marl::audio::Sfu && direction == MediaDirection::SendRecv) OnNewSessionDirectionChangedToSendRecv(talkId);
  session->UpdateDirection(direction);
}

// When the profile value is false, a talk that begins to send and receive puts all others on
// Inactive, whatever their type. With talks 1, 2 and 3 and a change on 2, talks 1 and 3 become
// Inactive; 2 is skipped here and updated by the caller.
void AudioImpl::OnNewSessionDirectionChangedToSendRecv(int talkId) {
  bool multi = true;
  ProfileGet("audio.support_multi_direction", multi);
  if (multi) {
    m_logger->Info("OnNewSessionDirectionChangedToSendRecv [talkId:{}] isSupportMultiDirection = true", talkId);
    return;
  }
  for (const auto& [id, session] : CopySessions()) {
    if (id != talkId && session) session->UpdateDirection(MediaDirection::Inactive);
  }
}

// Only stores the ids; CreateSession hands them over, so this must be called before it.
// ReleaseSession erases the entry, and a talk id used again needs a new call.
void AudioImpl::SetMeetingIdInfos(int talkId, const marl::audio::MeetingIdInfos& infos) {
  m_meetingIdInfos[talkId] = infos;
}

void AudioImpl::UpdateCodecInfo(int talkId, const marl::audio::AudioStreamInfo& info, marl::audio::CodecType type) {
  GetSession(talkId)->UpdateCodecInfo(info, type);
}

// The order matters: the new stream info is applied while the session is stopped, and StartSession
// then connects the signals afresh. Listeners see SessionStopped followed by SessionStarted. An
// unknown talk throws in the first step.
void AudioImpl::ResetTvsSession(int talkId, const marl::audio::AudioStreamInfo& info) {
  m_logger->Info("talkId[{}] reset tvs session begin", talkId);
  StopSession(talkId);
  UpdateSessionAudioStreamInfo(talkId, info);
  StartSession(talkId);
  m_logger->Info("talkId[{}] reset tvs session end", talkId);
}

void AudioImpl::SetCtiPhoneUserId(int talkId, int ctiUserId, int userId) {
  std::lock_guard lock(m_speakerMutex);
  // The plain user id is the key and the CTI id the value, the reverse of the parameter order. A
  // second call for the same user replaces the first.
  m_ctiPhoneUserIds[talkId][userId] = ctiUserId;
}

void AudioImpl::DeleteCtiPhoneUserId(int talkId, int userId) {
  std::lock_guard lock(m_speakerMutex);
  // Uses find and not the index operator, which would leave an empty entry behind for a talk
  // without mappings.
  const auto it = m_ctiPhoneUserIds.find(talkId);
  if (it != m_ctiPhoneUserIds.end()) it->second.erase(userId);
}

void AudioImpl::ClearCtiPhoneUserId(int talkId) {
  std::lock_guard lock(m_speakerMutex);
  m_ctiPhoneUserIds.erase(talkId);
}

// Keeps one time per user, the latest. The steady clock makes the ages in GetSpeakersIdList
// independent of changes to the wall clock.
void AudioImpl::RecordSpeakerActive(int userId) {
  std::lock_guard lock(m_speakerMutex);
  m_speakerTable[userId] = std::chrono::steady_clock::now();
}

// Answers in three steps: a user that some session knows as remote is returned unchanged;
// otherwise the own user id of a sending Sfu session is returned; otherwise the input comes back.
// If user 7 is remote nowhere and an Sfu session with id 42 sends, the result is 42; without such
// a session it is 7.
int AudioImpl::GetRemoteUserId(int userId) {
  const auto sessions = CopySessions();
  for (const auto& [talkId, session] : sessions) {
    if (session && session->HasRemoteUser(userId)) {
      m_logger->Info("find remote user id [{}]", userId);
      return userId;
    }
  }
  // -1 means that no sending Sfu session was seen. If several send, the last one in map order
  // wins, since the loop does not stop. The found flag serves only the log line.
  int candidate = -1;
  bool found = false;
  for (const auto& [talkId, session] : sessions) {
    if (!session) continue;
    const auto direction = session->GetAudioStreamInfo().stream.mediaDirection;
    if (session->GetChannelSessionType() == marl::audio::Sfu &&
        (direction == marl::audio::MediaDirection::SendOnly || direction == marl::audio::MediaDirection::SendRecv)) {
      candidate = session->GetUserId();
    }
    if (session->GetUserId() == userId) found = true;
  }
  const int result = candidate == -1 ? userId : candidate;
  m_logger->Info("get send direction user id  {} {} -> {}", found, userId, result);
  return result;
}

std::vector<int> AudioImpl::GetSpeakersIdList(int seconds) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> ids;
  std::lock_guard lock(m_speakerMutex);
  for (const auto& [userId, time] : m_speakerTable) {
    // The age is cut to whole seconds before it is compared: with seconds = 2, a user heard 2.9 s
    // ago counts as 2 and is listed, and one heard 3.0 s ago is not.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - time).count() <= seconds) ids.push_back(userId);
  }
  return ids;
}

// Runs for each incoming packet, so it finds the session through the published snapshot and not
// through GetSession with its lock and its throw. The session gets the packet first; the RTSP mix
// gets it only if this talk takes part.
void AudioImpl::RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                                 const marl::audio::AudioRtpExtendInfo& extendInfo) {
  SessionPtr session;
  {
    // The inner scope lets go of the snapshot before the packet is handled, while the session
    // pointer copied out of it stays valid.
    const auto sessions = Sessions();
    const auto it = sessions->find(talkId);
    if (it != sessions->end()) session = it->second;
  }
  if (!session) {
    std::lock_guard lock(m_unknownTalkMutex);
    // Packets for an unknown talk are counted per talk id, and Note decides which of them are
    // logged, so a stream of them does not bring two log lines per packet.
    const auto noted = m_unknownTalkPackets[talkId].Note();
    if (noted.log) {
      m_logger->Warn("talkId[{}] get session failed", talkId);
      m_logger->Warn("talkId[{}] recv audio net data failed, no session, packets = [{}]", talkId, noted.count);
    }
    return;
  }
  session->RecvAudioNetData(talkId, data, type, extendInfo);
  // No RTSP task for a talk outside the mix.
  if (!m_rtspMixAny.load(std::memory_order_acquire) || !m_spRtspSessionManager) return;
  {
    // The atomic flag spares the packet this lock while it is false. It does not say which talk is
    // in the mix; the set checked here does.
    std::lock_guard lock(m_rtspMixMutex);
    if (m_rtspMixTalks.count(talkId) == 0) return;
  }
  m_spRtspSessionManager->PushRtpData(talkId, data, type, extendInfo, session->GetChannelSessionType());
}

// Sound share.

bool AudioImpl::SetShareAudioDevice(const std::string& deviceId) {
  m_logger->Info("set share audio device id = [{}]", deviceId);
  bool matched = false;
  for (const auto& device : m_spWebRtcDevice->EnumAudioPlayOutDevices()) {
    if (device.friendlyName == deviceId) {
      m_logger->Info("set share audio device get matched device: [{}]", deviceId);
      matched = true;
      break;
    }
  }
  if (m_spAudioState) m_spAudioState->SetShareAudioDevice(deviceId);
  return matched;
}

// The installer's failure reaches the caller as it is.
bool AudioImpl::PrepareSoundShare(const std::string& pluginPath, const std::string& installDir,
                                  const std::string& rightName) {
  // Nothing is installed while any talk is sharing; the false result tells this apart from an
  // installer failure, which arrives as an exception.
  if (m_isSharing) return false;
  m_logger->Info("prepare sound share device: [{}]", pluginPath);
  audio_state::InstallHalDriver(pluginPath, installDir, rightName);
  return true;
}

// Uses find so that asking does not create an entry; a talk without one counts as false.
bool AudioImpl::IsShareAudioToBo(int talkId) {
  const auto it = m_shareAudioToBo.find(talkId);
  return it != m_shareAudioToBo.end() && it->second;
}

// Logs a MarlException and carries on, so a missing session (900400) does not break off the sound
// share and hardware capture paths that call this between their other steps.
void AudioImpl::SetEncodeVad(int talkId, bool enable) {
  try {
    GetSession(talkId)->SetEncodeVad(enable);
  } catch (const MarlException& e) {
    m_logger->Warn("SetEncodeVad failed [{}] [{}]", e.what(), e.Code());
  }
}

// Swallows a MarlException as SetEncodeVad does, so the teardown that calls it can finish when the
// session is already gone.
void AudioImpl::DestroyEncoder(int talkId, marl::audio::CodecStreamType type) {
  try {
    GetSession(talkId)->DestroyEncoder(type);
  } catch (const MarlException& e) {
    m_logger->Warn("DestroyEncoder failed [{}] [{}]", e.what(), e.Code());
  }
}

void AudioImpl::SetSessionsShareAudioState(bool state) {
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetShareAudioState(state);
  }
}

// Separates work per talk from work per module. Each talk gets its encoder step once, guarded by
// its own entry in m_soundShareTalks, while the share source and the silent framing are set up by
// the first sharing talk alone.
void AudioImpl::StartSoundShare(int talkId) {
  StopSystemAudioDetection();
  auto& shared = m_soundShareTalks[talkId];
  // A repeated start for a talk that already shares ends here and creates no second encoder.
  if (shared) return;
  shared = true;
  if (m_independentMainShare && !IsShareAudioToBo(talkId)) {
    CreateEncoder(talkId, marl::audio::CodecStreamSoundShare, 2);
  } else {
    SetEncodeVad(talkId, true);
  }
  // The exchange sets the flag and tells whether it was set before. Talk 1 gets false and starts
  // the source; talk 2 joins later, gets true, and skips both steps below.
  const bool wasSharing = m_isSharing.exchange(true);
  const bool aec = m_spDevice->IsActualSpeakerDefault();
  m_logger->Info("talkId[{}] start soundshare, aec state = [{}]", talkId, aec);
  if (m_spAudioState && !wasSharing) {
    m_spAudioState->RestartShareSource();
    m_spAudioState->SetShareAec(aec);
  }
  // Without a recording the engine still needs microphone frames to carry
  // the shared sound: the framing supplies silent ones.
  if (!wasSharing && m_recNum <= 0 && !m_micTestRecording) EnableMarlMicFraming(true);
}

bool AudioImpl::IsShareSoundSharing() { return m_isSharing; }

// Returns early for a talk that is not sharing, which lets StopSession call it whenever any talk
// shares. The talk is erased before the emptiness check, so the last one is recognised.
void AudioImpl::StopSoundShare(int talkId) {
  m_shareAudioToBo.erase(talkId);
  const auto it = m_soundShareTalks.find(talkId);
  if (it == m_soundShareTalks.end() || !it->second) return;
  m_soundShareTalks.erase(it);
  m_logger->Info("talkId[{}] stop soundshare", talkId);
  // The source and the flag belong to every sharing talk: they end with the last.
  if (m_soundShareTalks.empty()) {
    if (m_spAudioState) m_spAudioState->StopShareSource();
    SetSessionsShareAudioState(false);
    m_isSharing = false;
    // Ends the framing under the same condition under which StartSoundShare turned it on; with
    // recording users or a microphone test the framing is left alone.
    if (m_recNum <= 0 && !m_micTestRecording) EnableMarlMicFraming(false);
  }
  if (m_independentMainShare) {
    DestroyEncoder(talkId, marl::audio::CodecStreamSoundShare);
  } else {
    SetEncodeVad(talkId, false);
  }
}

// Adds the user "iwb" to the play-out count and, unless the sound is only rendered locally, to the
// recording count too. Does nothing when the profile lacks support or the audio state is missing.
void AudioImpl::StartHardwareProjectionAudioCapture(int talkId, int, bool localRender) {
  bool supported = false;
  ProfileGet("audio.support_hardware_audio_capture", supported);
  if (!supported) {
    m_logger->Info("StartHardwareProjectionAudioCapture [talkId:{}] isSupportHardwareAudioCapture = false", talkId);
    return;
  }
  m_logger->Info("talkId[{}] start hardware audio capture, localRender = [{}]", talkId, localRender);
  // Remembered so that the stop and the restart know whether a recording user was added as well.
  m_hardwareCaptureLocalRender = localRender;
  if (!m_spAudioState) {
    m_logger->Warn("talkId[{}] start hardware audio capture failed, audioState is null", talkId);
    return;
  }
  AddPlayUser(talkId, "iwb", 3);
  m_logger->Info("talkId[{}] start hardware audio capture StartAudioPlay finish, localRender = [{}]", talkId,
                 localRender);
  if (!localRender) {
    StartAudioRecord(talkId, "iwb");
    if (m_independentMainShare) CreateEncoder(talkId, marl::audio::CodecStreamSoundShare, 2);
  }
  m_spAudioState->StartHardwareProjectionAudioCapture(9, localRender);
  if (m_engineType == 1 && !m_independentMainShare) SetEncodeVad(talkId, true);
  m_logger->Info("talkId[{}] start hardware audio capture finish, localRender = [{}]", talkId, localRender);
}

void AudioImpl::StopHardwareProjectionAudioCapture(int talkId) {
  bool supported = false;
  ProfileGet("audio.support_hardware_audio_capture", supported);
  if (!supported) {
    m_logger->Info("StopHardwareProjectionAudioCapture [talkId:{}] isSupportHardwareAudioCapture = false", talkId);
    return;
  }
  m_logger->Info("talkId[{}] stop hardware audio capture", talkId);
  StopAudioPlay(talkId, "iwb");
  // Only a capture started with localRender false added a recording user, so only then is one
  // taken away. Clearing the value makes a second stop skip this part and leaves the recording
  // count alone.
  if (m_hardwareCaptureLocalRender.has_value() && !*m_hardwareCaptureLocalRender) {
    m_hardwareCaptureLocalRender.reset();
    if (m_independentMainShare) DestroyEncoder(talkId, marl::audio::CodecStreamSoundShare);
    StopAudioRecord(talkId, "iwb");
  }
  if (m_spAudioState) m_spAudioState->StopHardwareProjectionAudioCapture();
  if (m_engineType == 1 && !m_independentMainShare) SetEncodeVad(talkId, false);
}

// Does nothing while the capture is still running. Otherwise it gives back the users of the
// earlier capture before adding new ones, so the counts stay level: with "iwb" as the sole player
// the count goes 1, 0, 1, which queues a stop and then a start.
void AudioImpl::RestartAudioHardwareCapture(int talkId, int id, bool onlyLocalRender) {
  m_logger->Info("talkId[{}] restart hardware audio capture, localRender = [{}], device id = [{}]", talkId,
                 onlyLocalRender, id);
  if (!m_spAudioState || m_spAudioState->IsHardwareAudioCaptureStarted()) return;
  if (m_hardwareCaptureLocalRender.has_value()) {
    StopAudioPlay(talkId, "iwb");
    if (!*m_hardwareCaptureLocalRender) StopAudioRecord(talkId, "iwb");
  }
  m_hardwareCaptureLocalRender = onlyLocalRender;
  AddPlayUser(talkId, "iwb", 3);
  if (!onlyLocalRender) StartAudioRecord(talkId, "iwb");
  m_spAudioState->StartHardwareProjectionAudioCapture(9, onlyLocalRender);
  if (m_engineType == 1 && !m_independentMainShare) SetEncodeVad(talkId, true);
}

// Play-out and recording: counted users, and the device work as tasks on a
// strand per direction over the logic executor, one fiber mutex per
// direction around each task's body.

namespace {

// Queues the body on the given executor and returns, so callers do not wait for the device. The
// task holds the module weakly and does not prolong its life while queued; once it runs, the
// locked pointer keeps the module alive to the end of the body.
template <typename Body>
void PostDeviceTask(const std::shared_ptr<marl::base::threading::Executor>& steps, const std::weak_ptr<AudioImpl>& weak,
                    const char* name, const char* gone, Body body) {
  Fiber::Async(
      [weak, gone, body] {
        auto self = weak.lock();
        if (!self) {
          marl::base::log::LogManager::GetCommonLogger("marl.audio")->Warn(gone);
          return;
        }
        body(*self);
      },
      steps, name);
}

}  // namespace

// Gives each direction its own strand, so starts and stops of one direction run in the order they
// were posted, and a slow speaker does not hold up the microphone. If the logic executor has been
// replaced, a new strand is built over the new one; the direction's fiber mutex still keeps tasks
// from the old and new strands apart.
std::shared_ptr<marl::base::threading::Executor> AudioImpl::DeviceSteps(bool playout) {
  auto logic = Fiber::GetLogicExecutor();
  std::lock_guard lock(m_stepsMutex);
  StepStrand& steps = playout ? m_playSteps : m_recordSteps;
  if (!steps.strand || steps.logic != logic) {
    steps.strand = std::make_shared<marl::base::threading::StrandExecutor>(
        playout ? "marl.audio.play_steps" : "marl.audio.record_steps", logic);
    steps.logic = std::move(logic);
  }
  return steps.strand;
}

// Queues the start behind earlier play-out tasks. In all four of these functions deviceSet only
// reaches the log line of the task.
void AudioImpl::ActualStartPlaying(bool deviceSet) {
  PostDeviceTask(DeviceSteps(true), weak_from_this(), "audio start playing",
                 "actual start playing failed, audioImpl is null",
                 [deviceSet](AudioImpl& self) { self.RunStartPlaying(deviceSet); });
}

void AudioImpl::ActualStopPlaying(bool deviceSet) {
  PostDeviceTask(DeviceSteps(true), weak_from_this(), "audio stop playing",
                 "actual stop playing failed, audioImpl is null",
                 [deviceSet](AudioImpl& self) { self.RunStopPlaying(deviceSet); });
}

void AudioImpl::ActualStartRecording(bool deviceSet) {
  PostDeviceTask(DeviceSteps(false), weak_from_this(), "audio start recording",
                 "actual start recording failed, audioImpl is null",
                 [deviceSet](AudioImpl& self) { self.RunStartRecording(deviceSet); });
}

void AudioImpl::ActualStopRecording(bool deviceSet) {
  PostDeviceTask(DeviceSteps(false), weak_from_this(), "audio stop recording",
                 "actual stop recording failed, audioImpl is null",
                 [deviceSet](AudioImpl& self) { self.RunStopRecording(deviceSet); });
}

void AudioImpl::RunStartPlaying(bool deviceSet) {
  FiberLockGuard lock(m_playTaskMutex);
  m_logger->Info("actual start playing, deviceSet = [{}], playNum = [{}]", deviceSet, m_playNum.load());
  // The count is read again because the last user may have left between posting and running. For a
  // quick start and stop this task sees 0 and opens nothing, and the queued stop follows.
  if (m_playNum <= 0) return;
  // Framing goes off before the device opens and comes back on if opening fails, so only one of
  // the two is meant to drive the play-out.
  EnableMarlSpkFraming(false);
  if (m_spWebRtcDevice->StartPlayOut()) {
    m_spkNormal = true;
    m_signals.onSpeakerNormal();
    if (m_spAudioState) m_spAudioState->SetPlayoutStarted(true);
  } else {
    m_spkNormal = false;
    EnableMarlSpkFraming(true);
  }
  // The engine hears of the start whether or not the device opened.
  m_spGlobalSession->EnableMarlSpkFraming(true);
  // RunStartRecording passes the two flags the other way round: false, true stands for play-out
  // here, and true, false for recording there.
  m_spGlobalSession->NotifyDeviceStarted(false, true);
  // Must follow the change of m_spkNormal, which decides whether echo cancellation can be on.
  UpdateAecStatus();
}

void AudioImpl::RunStartRecording(bool deviceSet) {
  FiberLockGuard lock(m_recordTaskMutex);
  m_logger->Info("actual start recording, deviceSet = [{}], recNum = [{}]", deviceSet, m_recNum.load());
  // A microphone test needs the device too, so it keeps the start going with a count of 0. When
  // neither wants it, the starting mark has to be cleared before leaving.
  if (m_recNum <= 0 && !m_micTestRecording) {
    m_recordStarting = false;
    return;
  }
  EnableMarlMicFraming(false);
  if (m_spWebRtcDevice->StartRecord()) {
    // The chosen device volume is applied again after each open, but only while automatic gain is
    // off and a volume was set; -1 means none was.
    if (!m_agcEnabled && m_micDeviceVolume != -1) {
      m_spWebRtcDevice->SetMicrophoneVolume(static_cast<uint32_t>(PercentToDeviceVolume(m_micDeviceVolume)));
    }
    m_micNormal = true;
    m_micPermission = true;
    m_signals.onMicrophoneNormal();
    if (m_spAudioState) {
      m_spAudioState->SetCaptureStarted(true);
      // Skipped when the device opens for a microphone test alone, that is, with the test running
      // and no counted user starting. Resetting the gain and raising the volume belong to a
      // counted user's start.
      if (!(m_micTestRecording && !m_recordStarting)) {
        m_recordStarting = false;
        if (m_agcEnabled) m_spAudioState->ResetMicGain();
        // The exchange takes the request that StartAudioRecord left for an ultrasound user, so one
        // request raises the volume once.
        if (m_ultrasoundRecording.exchange(false)) UpdateMicVolumeToMax();
      }
    }
    m_spWebRtcDevice->SetMicrophoneMuteState(false);
  } else {
    // On failure the starting mark is cleared and the microphone marked as not normal, framing
    // takes over from the device, and UpdateAecStatus below then sets echo cancellation to 0.
    m_recordStarting = false;
    m_micNormal = false;
    EnableMarlMicFraming(true);
  }
  m_spGlobalSession->EnableMarlMicFraming(true);
  m_spGlobalSession->NotifyDeviceStarted(true, false);
  UpdateAecStatus();
}

// Does not read the count, unlike the start. If the last user leaves and another joins at once,
// the count goes 1, 0, 1 and a stop and a start are queued; the start runs second, sees 1, and
// opens the device again.
void AudioImpl::RunStopPlaying(bool deviceSet) {
  FiberLockGuard lock(m_playTaskMutex);
  m_logger->Info("actual stop playing, deviceSet = [{}], isStop = [{}]", deviceSet, m_stopFraming);
  m_spWebRtcDevice->StopPlayOut();
  // After the device stops, framing takes over, unless m_stopFraming says that it should end as
  // well.
  m_spGlobalSession->EnableMarlSpkFraming(!m_stopFraming);
  if (m_spAudioState) {
    m_spAudioState->SetPlayoutStarted(false);
    EnableMarlSpkFraming(!m_stopFraming);
  }
}

// Mirrors RunStopPlaying for the microphone, under the recording mutex, with the same rule for
// framing.
void AudioImpl::RunStopRecording(bool deviceSet) {
  FiberLockGuard lock(m_recordTaskMutex);
  m_logger->Info("actual stop recording, deviceSet = [{}], isStop = [{}]", deviceSet, m_stopFraming);
  m_spWebRtcDevice->StopRecord();
  m_spGlobalSession->EnableMarlMicFraming(!m_stopFraming);
  if (m_spAudioState) {
    m_spAudioState->SetCaptureStarted(false);
    EnableMarlMicFraming(!m_stopFraming);
  }
}

// Only the step from 0 to 1 starts the device; later users just raise the count. Names are logged
// and not remembered, so each start needs exactly one stop, even under the same name.
void AudioImpl::AddPlayUser(int talkId, const std::string& user, int mode) {
  m_logger->Info("talkId[{}] user [{}] start playing, num = [{}], mode = [{}]", talkId, user, m_playNum.load(), mode);
  if (++m_playNum == 1) ActualStartPlaying(false);
}

void AudioImpl::StartAudioPlay(int talkId, const std::string& user) { AddPlayUser(talkId, user, 3); }

void AudioImpl::StopAudioPlay(int talkId, const std::string& user) {
  const int count = --m_playNum;
  m_logger->Info("talkId[{}] user [{}] stop playing, num = [{}]", talkId, user, count);
  // A stop without a matching start would leave -1, and the next user would then bring the count
  // to 0 and never open the device; setting it to 0 prevents that. At exactly 0 the device stop is
  // queued, while the device cleanup runs right here in the caller.
  if (count < 0) {
    m_playNum = 0;
  } else if (count == 0) {
    ActualStopPlaying(false);
    m_spDevice->CleanDevicesOnTalkFinished();
  }
}

// Counts a recording user and starts the device for the first one. In mini telepresence mode the
// call changes nothing, and StopAudioRecord skips its part in that mode too, so the count stays
// level.
void AudioImpl::StartAudioRecord(int talkId, const std::string& user) {
  m_logger->Info("talkId[{}] user [{}] start recording, num = [{}], record_test = [{}]", talkId, user, m_recNum.load(),
                 m_micTestRecording);
  if (m_miniTelepresence) {
    m_logger->Warn("in mini telepresence mode, no need to start audio record");
    return;
  }
  const int count = ++m_recNum;
  if (user == "ultrasound" || user == "voice_assistant") {
    if (user == "ultrasound") {
      // Set before the start is posted, because RunStartRecording reads this mark to decide
      // whether to raise the microphone volume.
      m_ultrasoundRecording = true;
      ++m_ultrasoundUsers;
    }
    if (m_spAudioState) {
      // The rate is set before special capture is switched on: 48000 for ultrasound, 16000 for the
      // voice assistant.
      m_spAudioState->SetSpecialCaptureSampleRate(user == "ultrasound" ? 48000 : 16000);
      m_spAudioState->EnableSpecialCapture(true);
    }
  }
  if (count == 1) {
    // Marks that a counted user is starting, which RunStartRecording needs to tell this case from
    // a bare microphone test. During a test no start is posted.
    m_recordStarting = true;
    if (!m_micTestRecording) ActualStartRecording(false);
  }
}

void AudioImpl::StopAudioRecord(int talkId, const std::string& user) {
  if (m_miniTelepresence) {
    m_logger->Warn("in mini telepresence mode, no need to stop audio record");
    return;
  }
  const int count = --m_recNum;
  m_logger->Info("talkId[{}] user [{}] stop recording, num = [{}], record_test = [{}]", talkId, user, count,
                 m_micTestRecording);
  if ((user == "ultrasound" || user == "voice_assistant") && m_spAudioState) m_spAudioState->EnableSpecialCapture(false);
  // The boosted microphone goes back when the last ultrasound user leaves.
  if (user == "ultrasound" && m_ultrasoundUsers > 0 && --m_ultrasoundUsers == 0 && m_micBoosted) RecoverMicVolume();
  // A negative count is put back to 0, as in StopAudioPlay. At 0 the device still stays open while
  // a microphone test uses it.
  if (count < 0) {
    m_recNum = 0;
  } else if (count == 0 && !m_micTestRecording) {
    ActualStopRecording(false);
  }
}

// Counts lowered without a stop; they never go below 0: below it, the next
// user's start would raise the count to 0 instead of 1 and never start the
// device.
void AudioImpl::ReduceMicReferenceCount(int) {
  const int count = m_recNum;
  m_logger->Info("ReduceMicReferenceCount,count {}->{}", count, count - 1);
  if (--m_recNum < 0) m_recNum = 0;
}

void AudioImpl::ReduceSpkReferenceCount(int) {
  const int count = m_playNum;
  m_logger->Info("ReduceSpkReferenceCount,count {}->{}", count, count - 1);
  if (--m_playNum < 0) m_playNum = 0;
}

// Automatic gain goes off first, as it would otherwise work against the fixed level. The current
// volume is read before it is raised, since it is what RecoverMicVolume restores. m_agcEnabled
// itself keeps its value, so the recovery knows to turn the gain on again.
void AudioImpl::UpdateMicVolumeToMax() {
  m_logger->Info("update mic volume to max");
  if (m_agcEnabled && m_spAudioState) m_spAudioState->EnableAgc(false);
  m_savedMicDeviceVolume = m_spWebRtcDevice->GetMicrophoneVolume();
  m_spWebRtcDevice->SetMicrophoneVolume(static_cast<uint32_t>(m_spWebRtcDevice->GetMaxMicrophoneVolume()));
  m_micBoosted = true;
}

void AudioImpl::RecoverMicVolume() {
  m_logger->Info("recover mic volume");
  // The saved value came from the device in its own units, so it goes back without the percent
  // conversion that m_micDeviceVolume needs.
  m_spWebRtcDevice->SetMicrophoneVolume(static_cast<uint32_t>(m_savedMicDeviceVolume));
  if (m_agcEnabled && m_spAudioState) m_spAudioState->EnableAgc(true);
  m_micBoosted = false;
}

// Works out the echo cancellation level again after a device start and gives it to the audio state
// and to every session. With device bypass on it leaves everything as it is.
void AudioImpl::UpdateAecStatus() {
  m_logger->Info(
      "AudioImpl::UpdateAecStatus m_micNormal = [{}],m_spkNormal = [{}],m_deviceAec = [{}],m_deviceBypass = [{}],"
      "m_spkMute = [{}]",
      m_micNormal.load(), m_spkNormal.load(), m_deviceAec.load(), m_deviceBypass.load(), m_spkMute);
  if (m_deviceBypass) return;
  // Cancelling echo needs both directions working and no cancellation in the device. With
  // m_aecLevel 2 and all conditions met the level is 2; if the speaker failed to open it is 0, and
  // the reference source is switched off with it. The whole chain of conditions is the test of the
  // conditional operator.
  const int level = !m_aecSupport || !m_micNormal || !m_spkNormal || m_deviceAec ? 0 : m_aecLevel.load();
  if (m_spAudioState) m_spAudioState->SetRefSourceAec(level != 0);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableAec(level);
  }
}

}  // namespace marl::business::talk::media::audio
