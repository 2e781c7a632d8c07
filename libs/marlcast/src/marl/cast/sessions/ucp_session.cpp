/*
 * Runs one share session between this computer and a room over "/share/v1" messages, and carries
 * video, audio and cursor packets to the room while it lasts. Init finds the modules, connects the
 * signals and queries the host until it answers. StartCast then offers a share, and the room's
 * start, reform and stop messages build, rebuild or remove the media sessions and channels.
 * Control work is serialized by the recursive m_sessionMutex, while the packet handlers take no
 * lock and rely on atomic ids, so an id of zero or a changed id is what stops their traffic. Touch
 * control and cursor channel work is queued on two strands of its own.
 */
#include "marl/cast/sessions/ucp_session.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

#include "marl/audio/audio.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/json/json_redact.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/cast/sessions/forwarded_count.h"
#include "marl/cast/sessions/share_bodies.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/touch_control/touch_control.h"
#include "marl/video/video.h"
#include "marl/video_profile/video_profile.h"

namespace marl::cast {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::json::RedactSecrets;
using marl::base::threading::Fiber;
using Lock = std::lock_guard<marl::base::threading::FiberRecursiveMutex>;

// The session sends info/query, capability_notify, incoming, update and release. It receives
// query_report, capability, start, reform and stop, which DealUcpRecvData compares without regard
// to case.
constexpr const char* kInfoQuery = "/share/v1/info/query";
constexpr const char* kInfoQueryReport = "/share/v1/info/query_report";
constexpr const char* kCapability = "/share/v1/capability";
constexpr const char* kCapabilityNotify = "/share/v1/capability_notify";
constexpr const char* kIncoming = "/share/v1/incoming";
constexpr const char* kStart = "/share/v1/start";
constexpr const char* kUpdate = "/share/v1/update";
constexpr const char* kReform = "/share/v1/reform";
constexpr const char* kStop = "/share/v1/stop";
constexpr const char* kRelease = "/share/v1/release";
// Bounds how long QueryHostBaseInfo blocks its caller. ReConnect and the retry timer hold
// m_sessionMutex during that wait, so a larger value also delays start, stop and reform handling.
constexpr int kSyncTimeoutMs = 300;

// Yields null when the module is absent, which is why the uses of m_castTransfer, m_video, m_audio
// and m_touchControl are guarded by null tests. A non-null result is a shared_ptr, so the session
// keeps the module alive while it holds it.
template <typename T>
std::shared_ptr<T> Find() {
  return marl::base::module::ModuleManager::GetInstance()->TryGet<T>().lock();
}

// std::getline drops an empty part after a final separator, so it is added back by hand: "socket="
// gives "socket" and "", two parts. Empty text gives no parts at all. Callers depend on the exact
// count to reject malformed channel and key texts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

bool IsTrpt(const std::string& transport) { return EqualIgnoreCase(transport, "trpt"); }
bool IsStretchMode(const std::string& mode) { return EqualIgnoreCase(mode, "Stretch"); }

// Types outside the four listed, 120 among them, are treated as L16.
std::string GetAudioCodecName(int payloadType) {
  switch (payloadType) {
    case 0: return "G711U";
    case 4: return "G723";
    case 8: return "G711A";
    case 9: return "G722";
    default: return "L16";
  }
}

// 120 and values below 1 become 107, and other values pass unchanged. For an output ptype of 120
// the session therefore announces L16 with payload 107, while the 120 of the input side is carried
// separately in fecCodeType.
int GetAudioPayloadType(int ptype) { return ptype == 120 || ptype < 1 ? 107 : ptype; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             marl::base::threading::Clock::Now().time_since_epoch())
      .count();
}

// Returns the text quoted and escaped, ready to be joined into a hand-built body. The replace
// handler matters because dump throws on invalid UTF-8 by default, and a local name with a bad
// byte would then make the host query fail with an exception.
std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Both strands sit on the worker executor, so slow touch control and cursor channel calls do not
// occupy the logic executor that delivers the room's messages. Each strand runs its jobs one after
// another, which the create, update and destroy sequences below count on.
UcpSession::UcpSession(long long clientHandle, ProtocolType protocolType, bool isDpxDev)
    : CastSession(clientHandle, protocolType, isDpxDev),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.ucp_session")),
      m_remoteCtrlStrand(std::make_shared<marl::base::threading::StrandExecutor>(
          "marl.cast.upc_session.remoteCtrl", Fiber::GetWorkerExecutor())),
      m_cursorStrand(std::make_shared<marl::base::threading::StrandExecutor>("marl.cast.upc_session.cursor_split",
                                                                             Fiber::GetWorkerExecutor())) {}

// The timers are null if Init never ran. The audio talk id and the touch control id stay held
// after their sessions are destroyed, and are given back here.
UcpSession::~UcpSession() {
  if (m_pInitBaseInfoTimer) m_pInitBaseInfoTimer->Stop();
  if (m_pCursorChannelTimer) m_pCursorChannelTimer->Stop();
  ReleaseCastId(m_iAudioTalkIdHeld);
  ReleaseCastId(m_iRemoteCtrlId);
}

// Maps the number of earlier attempts to a wait: 200 ms for attempts 0 to 4, 800 ms up to 29, 1200
// ms up to 49, and from then on a wait that grows by five seconds each time.
std::chrono::milliseconds UcpSession::InitBaseInfoRetryDelay(long long n) {
  using std::chrono::milliseconds;
  if (n < 5) return milliseconds(200);
  if (n < 30) return milliseconds(800);
  if (n < 50) return milliseconds(1200);
  // n = 50 gives 250 - 245 = 5, so 5000 ms, and n = 51 gives 10000 ms. The formula is positive
  // only from n = 50 on, so the limits above must not be lowered without changing it.
  return milliseconds((5 * n - 245) * 1000);
}

// Turns a requested size into a 16:9 size with even sides. A request within the capability grows
// its short side, while one beyond it in either direction is replaced by the capability's own
// size, cut down to 16:9. For example 1280x1024 within 1920x1080 rounds to 1280x1026, is narrower
// than 16:9, and becomes 1824x1026.
VideoCastInfo UcpSession::FitVideoInfo(const VideoCastInfo& requested, const LocalVideoCapability& capability) {
  constexpr double k = 16.0 / 9.0;
  // Rounds v up to a multiple of m and leaves exact multiples alone: 1366 to a multiple of 16 is
  // 1376, and 1080 to a multiple of 9 stays 1080.
  auto roundUp = [](long long v, long long m) { return v + ((m - v % m) % m); };
  auto clearLowBit = [](double v) { return static_cast<long long>(v) & ~1LL; };
  long long w = roundUp(requested.width, 16);
  long long h = roundUp(requested.height, 9);
  if (requested.width > capability.maxWidth || requested.height > capability.maxHeight) {
    w = roundUp(capability.maxWidth, 16);
    h = roundUp(capability.maxHeight, 9);
    // The longer side is reduced here rather than the shorter one raised. A capability of
    // 1920x1200 rounds to 1920x1206, which is taller than 16:9, so the height becomes 1080 and the
    // result is 1920x1080.
    if (h > 0 && static_cast<double>(w) / static_cast<double>(h) > k) {
      w = clearLowBit(static_cast<double>(h) * k);
    } else {
      h = clearLowBit(static_cast<double>(w) / k);
    }
  } else if (h > 0 && k > static_cast<double>(w) / static_cast<double>(h)) {
    w = clearLowBit(static_cast<double>(h) * k);
  } else {
    h = clearLowBit(static_cast<double>(w) / k);
  }
  // A height kept from the rounding to nine can be odd. Adding one 16x9 step makes it even and
  // keeps the ratio: 800x600 rounds to 800x603, widens to 1072x603 and ends as 1088x612.
  if (h % 2 != 0) {
    w += 16;
    h += 9;
  }
  VideoCastInfo fitted = requested;
  fitted.width = static_cast<int>(w);
  fitted.height = static_cast<int>(h);
  // The frame rate is capped by the capability on its own, whether or not the size was limited.
  // The remaining fields are those of the request.
  fitted.framesPerSecond = std::min(requested.framesPerSecond, capability.maxFrameRate);
  return fitted;
}

// Stores the fitted values that the incoming and update bodies are built from. It sends nothing
// itself, so the room learns of a new size with the next of those messages. The second comparison
// with the capability only chooses the log text.
void UcpSession::UpdateCastVideoInfo(const VideoCastInfo& info) {
  m_stVideoCastInfo = FitVideoInfo(info, m_localCapability);
  const bool limited = info.width > m_localCapability.maxWidth || info.height > m_localCapability.maxHeight;
  if (limited) {
    m_logger->Info("UpdateCastVideoInfo limit by capbility {}x{} -> {}x{}", info.width, info.height,
                   m_stVideoCastInfo.width, m_stVideoCastInfo.height);
  } else {
    m_logger->Info("UpdateCastVideoInfo request {}x{} fix aspect {}x{}", info.width, info.height,
                   m_stVideoCastInfo.width, m_stVideoCastInfo.height);
  }
}

// m_aCastId mirrors the id for the packet and STP handlers, which run without m_sessionMutex and
// must not read m_castId. A cast id changed without this call would make those handlers drop the
// new session's packets as foreign.
void UcpSession::SetCastId(int castId) {
  CastSession::SetCastId(castId);
  m_aCastId.store(castId);
}

// Draws a new id and hands it to ReplaceHeldId together with the slot that keeps it. Callers that
// need a usable id must test for 0, as DealAudioRelayRequestStart does.
int UcpSession::TakeId(int& slot) {
  const int id = NextCastId();
  ReplaceHeldId(slot, id);
  return id;
}

// A missing module costs only its own medium, so Init goes on without it. The steps after the
// lookups are ordered: the capability must be known before NotifyShareCapability describes it, and
// the signals must be connected before the first query.
void UcpSession::Init() {
  m_castTransfer = Find<marl::cast_transfer::CastTransfer>();
  m_video = Find<marl::video::Video>();
  m_videoProfile = Find<marl::video_profile::VideoProfile>();
  m_audioRelay = Find<marl::audio_relay::AudioRelay>();
  m_audio = Find<marl::audio::Audio>();
  m_rpcClient = Find<marl::rpc_client::RpcClient>();
  m_touchControl = Find<marl::touch_control::TouchControl>();
  struct Absent {
    bool present;
    const char* module;
    const char* medium;
  } modules[] = {{m_castTransfer != nullptr, "CastTransfer", "share messages and media channels"},
                 {m_video != nullptr, "Video", "video"},
                 {m_audioRelay != nullptr, "AudioRelay", "audio relay requests"},
                 {m_audio != nullptr, "Audio", "audio"},
                 {m_touchControl != nullptr, "TouchControl", "touch control"}};
  for (const auto& module : modules) {
    if (!module.present) m_logger->Warn("module {} absent, {} not available", module.module, module.medium);
  }
  m_bSupportByod = IsSupportByod();
  m_localCapability = GetLocalVideoCapability();
  if (m_castTransfer) strDevIp = m_castTransfer->GetClientNetInfo(m_lClientHandle).ip;
  m_logger->Info("Init  castType:{}{} strDevIp:{}", static_cast<int>(m_castType), ToString(m_castType), strDevIp);
  // Has to come before QueryHostBaseInfo: the answer arrives through the onRecvData handlers
  // connected here, and the retry timer used on failure is created here too.
  InitSignal();
  UpdateConnectstate(ConStateConnecting);
  // The first query is made on the calling thread and can block it for up to 300 ms. If it fails,
  // the timer takes over with a fresh count, so the first retry follows after 200 ms.
  if (QueryHostBaseInfo()) {
    SetActiveStatus(true, false);
    NotifyShareCapability();
  } else {
    m_iInitBaseInfoRetryCount = 0;
    StartInitBaseInfoTimer();
  }
}

// Needs the session to be owned by a shared_ptr already, since weak_from_this is empty otherwise
// and the handlers would do nothing. Handlers hold only this weak pointer, so a connected signal
// does not keep the session alive.
void UcpSession::InitSignal() {
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  // Collects the connections in m_connections, which UnInit clears in one go. A connection made
  // without it would not be covered by that.
  auto keep = [this](marl::base::threading::SignalConnection connection) { m_connections.emplace_back(connection); };
  if (m_castTransfer) {
    auto& ucp = m_castTransfer->GetUcpEventSignals();
    keep(ucp.onRecvData.Connect(
        [weak](long long handle, const marl::cast_transfer::UcpMessageInfo& message) {
          if (auto self = weak.lock()) self->DealUcpRecvData(handle, message);
        },
        logic, "cast.UcpSession.onRecvData"));
    // Messages from the server side carry an int client id, widened here so that DealUcpRecvData
    // can compare both kinds with m_lClientHandle.
    keep(ucp.onRecvDataFromServer.Connect(
        [weak](int clientId, const marl::cast_transfer::UcpMessageInfo& message) {
          if (auto self = weak.lock()) self->DealUcpRecvData(static_cast<long long>(clientId), message);
        },
        logic, "cast.UcpSession.onRecvDataFromServer"));
    keep(m_castTransfer->GetTransportSignals().onConnectStatusChanged.Connect(
        [weak](int channelId, marl::cast_transfer::ConnectStatus status) {
          if (auto self = weak.lock()) self->DealChannelConnectStatus(channelId, status);
        },
        logic, "cast.UcpSession.onRecvDataFromServer"));
  }
  if (m_audioRelay) {
    auto& relay = m_audioRelay->GetAudioRelaySignals();
    keep(relay.onRequestStart.Connect(
        [weak](const marl::audio_relay::AudioRelayInfo& request) {
          if (auto self = weak.lock()) self->DealAudioRelayRequestStart(request);
        },
        logic, "SessionManager.audiorelay.onRequestStart"));
    // Connected although the room's handlers leave it out: without it the
    // computer's sound went on reaching the room after the relay it fed was stopped.
    keep(relay.onRequestStop.Connect(
        [weak](const std::string& uuid) {
          if (auto self = weak.lock()) self->DealAudioRelayRequestStop(uuid);
        },
        logic, "SessionManager.audiorelay.onRequestStop"));
  }
  // A strand rather than the bare logic executor: a start or reform that waits
  // for the session was overtaken by the message sent after it, and the older
  // one took effect last. The room's start, reform and stop now take effect in
  // the order it sent them.
  m_roomSteps = std::make_shared<marl::base::threading::StrandExecutor>("marl.cast.ucp_session.room", logic);
  // DealUcpRecvData raises these three signals itself. Going through them lets it acknowledge a
  // message and return at once, while the work that needs m_sessionMutex waits its turn on
  // m_roomSteps.
  keep(onCastStartInfo.Connect(
      [weak](const std::string& uuid, const ShareMediaInfo& info) {
        if (auto self = weak.lock()) self->DealCastStartInfo(uuid, info);
      },
      m_roomSteps, "cast.UcpSession.onCastStartInfo"));
  keep(onCastReformInfo.Connect(
      [weak](const std::string& uuid, const ShareReformInfo& info) {
        if (auto self = weak.lock()) self->DealCastReformInfo(uuid, info);
      },
      m_roomSteps, "SessionManager.ucp.onCastReformInfo"));
  keep(onCastStopInfo.Connect(
      [weak](const std::string& uuid, ShareStopReason reason) {
        if (auto self = weak.lock()) self->DealCastStopInfo(uuid, reason);
      },
      m_roomSteps, "SessionManager.ucp.onCastStopInfo"));
  if (m_audio) {
    // The audio, video and cursor data handlers are connected without an executor, unlike the
    // control handlers. They take no session lock and touch only atomics, the module pointers and
    // the video sender, which has to stay so for anything added to them.
    keep(m_audio->GetDataSignals().onSendAudioNetData.Connect(
        [weak](int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
               const marl::audio::AudioRtpExtendInfo& extend) {
          if (auto self = weak.lock()) self->DealAudioDataToTransfer(talkId, data, type, extend);
        }));
  }
  if (m_video) {
    keep(m_video->GetDataSignals().onSendAvcNetData.Connect(
        [weak](int talkId, marl::video::VideoType, const std::vector<unsigned char>& data,
               marl::video::NetStreamType type) {
          if (auto self = weak.lock()) self->DealVideoDataToTransfer(talkId, data, type);
        }));
  }
  if (m_castTransfer) {
    keep(m_castTransfer->GetTransportSignals().onVideoStpEvent.Connect(
        [weak](int channelId, marl::cast_transfer::StpEvent event, const marl::cast_transfer::StpEventInfo& info) {
          if (auto self = weak.lock()) self->DealVideoStpEvent(channelId, event, info);
        },
        logic, "SessionManager.onVideoStpEvent"));
  }
  if (m_video) {
    keep(m_video->GetDataSignals().onCursorFrameNetData.Connect(
        [weak](int talkId, const std::vector<int8_t>& data) {
          if (auto self = weak.lock()) self->DealCursorDataToTransfer(talkId, data);
        }));
  }
  // Created with zero durations because StartInitBaseInfoTimer sets the delay before each start.
  m_pInitBaseInfoTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealInitBaseInfoTimerTimeout();
          },
          "UcpSession.DealInitBaseInfoTimerTimeout.timeout"),
      logic, std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), "UcpSession.DealInitBaseInfoTimerTimeout");
  // Ticks run on m_cursorStrand, the strand that also releases the cursor channel, so creating and
  // releasing do not overlap there. The one second period is the pause between attempts to create
  // the channel.
  m_pCursorChannelTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealCursorChannelConnect();
          },
          "UcpSession.DealCursorChannelConnect.timeout"),
      m_cursorStrand, std::chrono::nanoseconds(0), std::chrono::seconds(1), "UcpSession.DealCursorChannelConnect");
}

// Ends the session locally and sends no release to the room, unlike StopCast. The cast state falls
// to idle without raising onCastStateChanged.
void UcpSession::UnInit() {
  Lock lock(m_sessionMutex);
  m_logger->Info("UnInit castId:{} MainActiveStatus:{} castState:{} {}", m_castId, m_bMainActiveStatus,
                 static_cast<int>(m_castState), ToString(m_castState));
  // -1 marks the session as finished. A timer tick that was already queued when the timers were
  // stopped finds this value and does nothing.
  m_lClientHandle = -1;
  m_connections.clear();
  // A session kept alive past its removal must not go on querying or
  // re-creating its cursor channel.
  if (m_pInitBaseInfoTimer) m_pInitBaseInfoTimer->Stop();
  if (m_pCursorChannelTimer) m_pCursorChannelTimer->Stop();
  if (m_bMainActiveStatus) {
    if (m_castId > 0) {
      TearDownAll();
      UpdateCastState(CastStateIdle, false);
      m_strCastUUID.clear();
    }
    UpdateConnectstate(ConStateNotConnected);
  }
}

// Takes down audio, share and touch control. Parts that are not there are skipped by the destroy
// methods' own tests, so it can run after a partial stop. The cursor channel and the touch control
// task are only queued for removal and may still exist when this returns.
void UcpSession::TearDownAll() {
  DestroyCastAudioChannel(m_iAudioTalkId.load());
  DestroyCastAudioSession(m_iAudioTalkId.load());
  DestroyCastShareSession(m_castId);
  DestroyCastShareChannel(m_castId);
  DestroyTouchControlSession(m_iRemoteCtrlId);
}

// A state set twice is ignored, so onCastStateChanged is raised only on a real change. The new
// state is stored before the signal, and a handler that reads m_castState sees it.
void UcpSession::UpdateCastState(CastState state, bool notify) {
  if (state == m_castState) return;
  m_logger->Info("UpdateCastState m_castState:{}{} eState:{}{}", static_cast<int>(m_castState), ToString(m_castState),
                 static_cast<int>(state), ToString(state));
  m_castState = state;
  if (notify) onCastStateChanged(state);
}

// Only offers the share: no media is created until the room answers with a start message, which
// moves the state on to CastStateStart. If the offer can't be sent, the state stays as it was and
// the result is false.
bool UcpSession::StartCast() {
  Lock lock(m_sessionMutex);
  if (m_iRemoteCtrlId > 0) DestroyTouchControlSession(m_iRemoteCtrlId);
  m_logger->Info("StartCast castId:{} castState:{}{}", m_castId, static_cast<int>(m_castState), ToString(m_castState));
  // Emptied so that each cast logs its unencrypted media again, instead of only the first cast of
  // the session.
  m_warnedUnencrypted.clear();
  const bool sent = ShareIncoming();
  if (sent) UpdateCastState(CastStateWaitResStart2, true);
  return sent;
}

// Local media goes first, then the room is told. The release carries m_strUUID, the id this side
// made in ShareIncoming, and not m_strCastUUID, the id the room sent with its start.
bool UcpSession::StopCast(bool notify) {
  Lock lock(m_sessionMutex);
  m_logger->Info("StopCast castId:{}, m_strCastUUID{} iAudioTalkId:{}, iRemoteTouchControlId:{}, castState:{}{}",
                 m_castId, m_strCastUUID, m_iAudioTalkId.load(), m_iRemoteCtrlId, static_cast<int>(m_castState),
                 ToString(m_castState));
  TearDownAll();
  UpdateCastState(CastStateIdle, notify);
  // Clearing the id makes a second StopCast return true without sending another release. An empty
  // id means that no offer is open.
  if (!m_strUUID.empty()) {
    const bool sent = ShareRelease(m_strUUID);
    m_strUUID.clear();
    return sent;
  }
  m_logger->Info("StopCast castId:{} m_strUUID:{} , ignore send release. ", m_castId, m_strUUID);
  return true;
}

// Records the choice even when nothing can be done with it yet. CreateCastAudioSession reads it
// when the relay starts, and DealCastStartInfo reports it to the room once the cast has started.
bool UcpSession::SetEnableCastVoice(bool enable) {
  Lock lock(m_sessionMutex);
  m_logger->Info("SetEnableCastVoice castId:{} old_enable:{} new_enable:{}", m_castId, m_bEnableCastVoice, enable);
  if (enable != m_bEnableCastVoice) {
    m_bEnableCastVoice = enable;
    onCastAudioShareStateChanged(enable);
  }
  // Sound sharing needs a started audio session, and m_bSoundShareStarted keeps it from being
  // started or stopped twice. It is compared separately from m_bEnableCastVoice, because an
  // earlier start may have thrown and left the two different.
  if (m_audio && bAudioSessionCreated && enable != m_bSoundShareStarted) {
    try {
      if (enable) {
        StartCastSoundShare(m_iAudioTalkId.load());
      } else {
        // Cleared before the call, so a stop that throws still counts as stopped and a later
        // enable tries to start again.
        m_bSoundShareStarted = false;
        m_audio->StopSoundShare(m_iAudioTalkId.load());
      }
    } catch (const std::exception& e) {
      m_logger->Warn("SetEnableCastVoice sound share exception occur:{}", e.what());
    }
  }
  m_logger->Info("SetEnableCastVoice bEnable:{} m_castId:{} bAudioSessionCreated:{}", enable, m_castId,
                 bAudioSessionCreated);
  // Not a failure: the ShareUpdate at the end of DealCastStartInfo delivers the choice, so true is
  // returned.
  if (m_castState != CastStateStart) {
    m_logger->Warn("SetEnableCastVoice need delay when cast start.");
    return true;
  }
  // The update body speaks of mute, the opposite of enable.
  return ShareUpdate(!enable);
}

// Acts on two changes of an active session. Connected to reconnecting tears the media down and
// takes a new cast id, and reconnecting to connected asks through onCastRequest for the cast to be
// made again. Other changes are only passed on to CastSession.
void UcpSession::UpdateConnectstate(ConnectionState state) {
  Lock lock(m_sessionMutex);
  m_logger->Info(
      "UpdateConnectstate  m_castId:{}  iAudioTalkId:{}, iRemoteTouchControlId:{},m_eConnectState:{} ==> eState:{}",
      m_castId, m_iAudioTalkId.load(), m_iRemoteCtrlId, ToString(m_eConnectState), ToString(state));
  if (m_bMainActiveStatus) {
    if (m_eConnectState == ConStateConnected && state == ConStateReconnecting) {
      // A lost link takes the video channel down before its session.
      DestroyCastAudioChannel(m_iAudioTalkId.load());
      DestroyCastAudioSession(m_iAudioTalkId.load());
      DestroyCastShareChannel(m_castId);
      DestroyCastShareSession(m_castId);
      DestroyTouchControlSession(m_iRemoteCtrlId);
      onCastStopVideoCapture(m_castId);
      // A running cast waits for the room's next start instead of going idle. Leaving
      // CastStateStart also keeps DealCastStartInfo from dismissing an identical start as nothing
      // new.
      if (m_castState == CastStateStart) UpdateCastState(CastStateWaitResStart, true);
      // With a new id, packets still coming from the old video session no longer match m_aCastId
      // and are dropped.
      const int id = NextCastId();
      SetCastId(id);
      onUpdateCastId(id);
    } else if (m_eConnectState == ConStateReconnecting && state == ConStateConnected) {
      onCastRequest();
    }
  }
  // Comes last because the tests above need the connection state from before this change.
  CastSession::UpdateConnectstate(state);
}

// Returns true even if the host did not answer, so the result says nothing about the connection.
// In that case the retry timer goes on querying.
bool UcpSession::ReConnect() {
  Lock lock(m_sessionMutex);
  // Cleared first, which makes UpdateConnectstate skip its teardown and its new cast id, and only
  // pass the state on.
  m_bMainActiveStatus = false;
  UpdateConnectstate(ConStateReconnecting);
  if (QueryHostBaseInfo()) {
    SetActiveStatus(true, false);
    NotifyShareCapability();
  } else {
    // Resets the count as well, so the waits begin again at 200 ms rather than where an earlier
    // series of retries had got to.
    StopInitBaseInfoTimer(true);
    StartInitBaseInfoTimer();
  }
  return true;
}

// Sent for ProtocolTypeUcp2 alone. With other protocols the room gets the same body when it asks
// for it with a capability message. A failed notification is logged and not repeated.
void UcpSession::NotifyShareCapability() {
  if (m_eProtocolType != ProtocolTypeUcp2 || !m_castTransfer) return;
  const std::string body =
      MakeShareCapabilityJson(m_localCapability, m_touchControl != nullptr, m_eNetType, m_stHostBaseInfo.netField);
  try {
    m_castTransfer->SendClientUcpData(static_cast<int>(m_lClientHandle), kCapabilityNotify, body);
  } catch (const std::exception& e) {
    m_logger->Warn("SendClientUcpData exception occur:{} url:{}  strRelay:{}", e.what(), kCapabilityNotify, body);
  }
}

void UcpSession::SetNetType(NetType netType) {
  if (m_eNetType != netType) m_eNetType = netType;
}

// Asks the host for its name and address data and waits for the report. The reply is parsed into a
// local value, so a timeout or an incomplete reply leaves m_stHostBaseInfo as it was.
bool UcpSession::QueryHostBaseInfo() {
  const std::string uuid = marl::base::algorithm::CreateUuid();
  const std::string body =
      "{\"uuid\": " + JsonString(uuid) + ",\"name\":" + JsonString(m_strLocalName) + ",\"mac\":" +
      JsonString(m_strLocalMac) + "}";
  m_logger->Info("req QueryHostBaseInfo castId:{} strUUID:{} strSendData:{} ", m_castId, uuid,
                 RedactSecrets(body, {"name"}));
  std::string reply;
  HostBaseInfo info;
  if (SyncReqData(kInfoQuery, body, kInfoQueryReport, reply, kSyncTimeoutMs) &&
      ParseQueryHostBaseInfoResult(reply, info)) {
    if (info.name != m_stHostBaseInfo.name) {
      m_logger->Info("QueryHostBaseInfo host name changed old[{}] new[{}], notify info chanegd.",
                     m_stHostBaseInfo.name, info.name);
      onHostInfoChanged();
    }
    m_stHostBaseInfo = info;
    m_logger->Info("QueryHostBaseInfo success uuid:{} Name:{} Mac:{} iNetField:{}", info.uuid, info.name, info.mac,
                   info.netField);
    return true;
  }
  m_logger->Info("QueryHostBaseInfo fail uuid:{}", uuid);
  return false;
}

// Uses the current count for the delay and stores the next one: the first call waits 200 ms and
// leaves 1, the sixth finds 5 and waits 800 ms.
void UcpSession::StartInitBaseInfoTimer() {
  const int n = m_iInitBaseInfoRetryCount;
  m_iInitBaseInfoRetryCount = n + 1;
  if (!m_pInitBaseInfoTimer) return;
  m_pInitBaseInfoTimer->SetDelay(InitBaseInfoRetryDelay(n));
  m_pInitBaseInfoTimer->Start();
}

// With reset false the count survives, so that the waits keep growing over a series of failures.
void UcpSession::StopInitBaseInfoTimer(bool reset) {
  if (m_pInitBaseInfoTimer) m_pInitBaseInfoTimer->Stop();
  if (reset) m_iInitBaseInfoRetryCount = 0;
}

// One round of the retry series. It ends in success with the count back at 0, or starts the timer
// again with the next longer delay.
void UcpSession::DealInitBaseInfoTimerTimeout() {
  Lock lock(m_sessionMutex);
  // The tick may have been waiting for m_sessionMutex while UnInit ran. Without this test it would
  // query again for a session already ended.
  if (m_lClientHandle == -1) return;
  StopInitBaseInfoTimer(false);
  if (QueryHostBaseInfo()) {
    SetActiveStatus(true, false);
    NotifyShareCapability();
    m_iInitBaseInfoRetryCount = 0;
  } else {
    StartInitBaseInfoTimer();
  }
}

// Ucp addresses the peer by the full handle, Ucp2 by an int client id. Any other protocol type, a
// missing module or an exception gives false, so callers need no try block of their own.
bool UcpSession::SendUcpData(const std::string& url, const std::string& data) {
  if (!m_castTransfer) return false;
  try {
    if (m_eProtocolType == ProtocolTypeUcp) return m_castTransfer->SendUcpData(m_lClientHandle, url, data);
    if (m_eProtocolType == ProtocolTypeUcp2) {
      return m_castTransfer->SendClientUcpData(static_cast<int>(m_lClientHandle), url, data);
    }
  } catch (const std::exception& e) {
    m_logger->Warn("SendUcpData exception occur:{} url:{}", e.what(), url);
  }
  return false;
}

// Turns a message pair into a blocking call: it sends the request, registers a promise under
// replyUrl and waits for DealUcpRecvData to fill it. The reply is written only when true is
// returned.
bool UcpSession::SyncReqData(const std::string& url, const std::string& data, const std::string& replyUrl,
                             std::string& reply, int timeoutMs) {
  if (!m_castTransfer) return false;
  bool sent = false;
  try {
    if (m_eProtocolType == ProtocolTypeUcp) {
      sent = m_castTransfer->SendUcpData(m_lClientHandle, url, data);
    } else if (m_eProtocolType == ProtocolTypeUcp2) {
      sent = m_castTransfer->SendClientUcpData(static_cast<int>(m_lClientHandle), url, data);
    }
  } catch (const std::exception& e) {
    m_logger->Warn("SyncReqData exception occur:{} url:{}", e.what(), url);
    return false;
  }
  m_logger->Info("sendUcpData result[{}] strReqUrl {}", sent, url);
  auto promise = std::make_shared<marl::base::threading::Promise<std::string>>();
  auto [switcher, future] = promise->GetFuture();
  m_listSyncReqWaiter.push_back({replyUrl, promise});
  if (switcher->WaitFor(std::chrono::milliseconds(timeoutMs))) {
    reply = future.get();
    return true;
  }
  // The waiter must go on a timeout. Left in the list, it would swallow the late report, which now
  // reaches the query_report branch of DealUcpRecvData and can still complete the connection.
  TakeSyncReqWaiter(replyUrl);
  m_logger->Warn("sync req data fail. future_status{}. url:{} data:{}  ", "timeout", url,
                 RedactSecrets(data, {"name"}));
  return false;
}

// Removes and returns the oldest waiter for the URL, or null if nobody waits. Since the waiter
// leaves the list with its promise, one message fulfils one request at most.
std::shared_ptr<marl::base::threading::Promise<std::string>> UcpSession::TakeSyncReqWaiter(const std::string& url) {
  for (auto it = m_listSyncReqWaiter.begin(); it != m_listSyncReqWaiter.end(); ++it) {
    if (EqualIgnoreCase(it->url, url)) {
      // Copied before the erase, which destroys the list entry and makes the iterator invalid.
      auto promise = it->promise;
      m_listSyncReqWaiter.erase(it);
      return promise;
    }
  }
  return nullptr;
}

static ShareBodySource SourceOf(const VideoCastInfo& video, const AudioInfo& audio, bool voice, int netField) {
  ShareBodySource source;
  source.video = video;
  source.audio = audio;
  source.voiceOn = voice;
  source.hostNetField = netField;
  return source;
}

// Opens a new offer under a new uuid, which ShareUpdate and StopCast use afterwards.
bool UcpSession::ShareIncoming() {
  m_strUUID = marl::base::algorithm::CreateUuid();
  const std::string body = MakeShareIncomingJson(
      m_strUUID, SourceOf(m_stVideoCastInfo, m_stDpxAudioInfo, m_bEnableCastVoice, m_stHostBaseInfo.netField));
  m_logger->Info("req ShareIncoming castId:{} strUUID:{} strSendData:{} ", m_castId, m_strUUID, body);
  if (!SendUcpData(kIncoming, body)) {
    m_logger->Info("req shareIncoming fail uuid:{}", m_strUUID);
    // After a failed offer the release is sent at once and the id is cleared, so StopCast finds no
    // open offer and sends no second release.
    ShareRelease(m_strUUID);
    m_strUUID.clear();
    return false;
  }
  return true;
}

bool UcpSession::ShareRelease(const std::string& uuid) {
  const std::string body = "{\"uuid\": " + JsonString(uuid) + "}";
  m_logger->Info("req ShareRelease castId:{} strUUID:{} strSendData:{} ", m_castId, uuid, body);
  const bool sent = SendUcpData(kRelease, body);
  if (!sent) m_logger->Info("req ShareRelease fail uuid:{}", uuid);
  return sent;
}

// Sends the whole current share description, not only the mute flag, so it also carries a video
// size changed by UpdateCastVideoInfo. The log names only the size and frame rate.
bool UcpSession::ShareUpdate(bool mute) {
  const std::string body = MakeShareUpdateJson(
      m_strUUID, SourceOf(m_stVideoCastInfo, m_stDpxAudioInfo, m_bEnableCastVoice, m_stHostBaseInfo.netField), mute);
  m_logger->Info("req ShareUpdate castId:{} strUUID:{} bMute:{} videoInfo:[w:{}h:{}frames:{}] ", m_castId, m_strUUID,
                 mute, m_stVideoCastInfo.width, m_stVideoCastInfo.height, m_stVideoCastInfo.framesPerSecond);
  const bool sent = SendUcpData(kUpdate, body);
  if (sent) {
    m_logger->Info("req share update success uuid:{}", m_strUUID);
  } else {
    m_logger->Info("req share update fail uuid:{}", m_strUUID);
  }
  return sent;
}

// Name and mac are required, uuid and netfield are not. Text that can't be parsed, or a JSON value
// that is not an object, gives false instead of an exception, so the caller handles a bad reply
// like a missing one.
bool UcpSession::ParseQueryHostBaseInfoResult(const std::string& body, HostBaseInfo& info) {
  nlohmann::json json;
  try {
    json = marl::base::json::Parse(body);
  } catch (const std::exception&) {
    return false;
  }
  if (!json.is_object()) return false;
  const bool name = marl::base::json::GetJsonValue(json, "name", info.name);
  const bool mac = marl::base::json::GetJsonValue(json, "mac", info.mac);
  marl::base::json::GetJsonValue(json, "uuid", info.uuid);
  marl::base::json::GetJsonValue(json, "netfield", info.netField);
  return name && mac;
}

// Answers a request under its own reqid and URL. An empty body means that there is nothing to
// answer. The warning text is chosen at run time and must take three arguments in this order: the
// exception text, the URL and the body.
void UcpSession::Reply(const marl::cast_transfer::UcpMessageInfo& message, const std::string& body,
                       const char* warnFormat) {
  if (body.empty() || !m_castTransfer) return;
  try {
    m_castTransfer->UcpReply(m_lClientHandle, 200, message.reqid, message.url, body);
  } catch (const std::exception& e) {
    m_logger->Warn(fmt::runtime(warnFormat), e.what(), message.url, body);
  }
}

// Used when a report arrives that no request is waiting for. The retries must stop here, because
// the timer may still be running for the request that timed out.
void UcpSession::BaseInfoSucceeded(bool force) {
  StopInitBaseInfoTimer(true);
  SetActiveStatus(true, force);
  NotifyShareCapability();
}

// Sorts the messages of this session's peer and takes no m_sessionMutex. That is needed: the retry
// timer and ReConnect hold the mutex while they wait in SyncReqData, and this method is what
// delivers the reply they wait for.
void UcpSession::DealUcpRecvData(long long clientHandle, const marl::cast_transfer::UcpMessageInfo& message) {
  if (clientHandle != m_lClientHandle) return;
  m_logger->Info("recv url:{} data:{}", message.url, RedactSecrets(message.data));
  // A waiting request has the first claim on a message. The branches below see a query_report only
  // when nobody waits for it.
  if (auto promise = TakeSyncReqWaiter(message.url)) {
    promise->SetValue(message.data);
    return;
  }
  const std::string& url = message.url;
  try {
    if (EqualIgnoreCase(url, kStart)) {
      std::string uuid, ack;
      ShareMediaInfo info;
      // An unreadable body is dropped without an acknowledgement. Otherwise the acknowledgement
      // goes out before the signal is raised, so the room does not wait for the media to be set
      // up. Reform and stop follow the same order.
      if (!ParseShareStartInfo(message.data, uuid, info, ack)) return;
      Reply(message, ack, "UcpReply exception occur:{} url:{} strRelay:{}");
      onCastStartInfo(uuid, info);
    } else if (EqualIgnoreCase(url, kReform)) {
      std::string uuid, ack;
      ShareReformInfo info;
      if (!ParseShareReformInfo(message.data, uuid, info, ack)) return;
      Reply(message, ack, "UcpReply exception occur:{} url:{}  strRelay:{}");
      onCastReformInfo(uuid, info);
    } else if (EqualIgnoreCase(url, kStop)) {
      std::string uuid, ack;
      ShareStopReason reason = StopReasonStop;
      if (!ParseShareStopInfo(message.data, uuid, reason, ack)) return;
      Reply(message, ack, "UcpReply exception occur:{} url:{}  strRelay:{}");
      onCastStopInfo(uuid, reason);
    } else if (EqualIgnoreCase(url, kCapability)) {
      Reply(message,
            MakeShareCapabilityJson(m_localCapability, m_touchControl != nullptr, m_eNetType,
                                    m_stHostBaseInfo.netField),
            "UcpReply exception occur:{} url:{}  strRelay:{}");
    } else if (EqualIgnoreCase(url, kInfoQueryReport)) {
      // Once connected, a late or repeated report is ignored, so it can't activate the session
      // again.
      if (m_eConnectState != ConStateConnecting && m_eConnectState != ConStateReconnecting) return;
      m_logger->Info("share/v1/info/query_report, m_eConnectState:{}", ToString(m_eConnectState));
      HostBaseInfo info;
      if (!ParseQueryHostBaseInfoResult(message.data, info)) {
        m_logger->Warn("query_report ParseQueryHostBaseInfoResult fail, ucpMessageInfo.data:{}",
                       RedactSecrets(message.data));
        return;
      }
      // Compared with the stored name before that is overwritten, so the signal is raised only for
      // a real change.
      if (info.name != m_stHostBaseInfo.name) {
        m_logger->Info("query_report success host name changed old[{}] new[{}], notify info chanegd.",
                       m_stHostBaseInfo.name, info.name);
        onHostInfoChanged();
      }
      m_stHostBaseInfo = info;
      m_logger->Info("query_report success m_eConnectState:{} uuid:{} Name:{} Mac:{} iNetField:{}",
                     ToString(m_eConnectState), info.uuid, info.name, info.mac, info.netField);
      BaseInfoSucceeded(true);
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DealUcpRecvData exception occur:{} url:{}", e.what(), url);
  }
}

// Builds the media for the room's start message, or does nothing if the same video is already
// running. It runs on m_roomSteps, after any start, reform or stop the room sent earlier.
void UcpSession::DealCastStartInfo(const std::string& uuid, const ShareMediaInfo& info) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastStartInfo castId:{} m_strCastUUID:{} strUUID:{}", m_castId, m_strCastUUID, uuid);
  const int c = m_castId;
  // Taken over before the comparison, so a repeated start that needs no new capture still changes
  // the id that later reform and stop messages must carry.
  m_strCastUUID = uuid;
  const auto& old = m_stShareMediaInfo.video;
  const auto& now = info.video;
  if (now.bitrate == old.bitrate && now.fps == old.fps && now.width == old.width && now.height == old.height &&
      now.codec_name == old.codec_name && now.colorspace == old.colorspace && now.port == old.port &&
      m_castState == CastStateStart) {
    m_logger->Info("DealCastStartInfo, not need recapture.");
    return;
  }
  m_stShareMediaInfo = info;
  // The video session comes before its channel, since the channel's connect event makes
  // DealVideoStpEvent ask that session for a key frame. Capture is signalled last, when both have
  // been set up.
  CreateCastShareSession(c, info);
  // Each start gets a touch control id of its own. The jobs that follow copy it, so a queued job
  // for the earlier id can't hit the new task.
  TakeId(m_iRemoteCtrlId);
  CreateTouchControlSession(c, m_iRemoteCtrlId, info);
  UpdateTouchControlTalkId();
  CreateCastShareChannel(c, info);
  UpdateCastState(CastStateStart, true);
  onCastStartVideoCapture(c);
  // Tells the room the voice choice, including one made with SetEnableCastVoice before the cast
  // was running.
  ShareUpdate(!m_bEnableCastVoice);
}

// Translates the room's start values into an engine session that sends only. Failures are logged
// and not returned, so the caller goes on to the channel either way.
void UcpSession::CreateCastShareSession(int castId, const ShareMediaInfo& info) {
  m_logger->Info("CreateCastShareSession iCastId:{}", castId);
  iVideoRtpSendDataCount.store(0);
  if (!m_video) {
    m_logger->Warn("CreateCastShareSession fail, video impl not init");
    return;
  }
  try {
    using namespace marl::video;
    VideoStreamInfo stream;
    stream.stream.mediaDirection = MediaDirection::Send;
    stream.stream.channelSend.rtpPort = info.video.port;
    stream.stream.channelSend.ipAddr = info.ip;
    // The room's one key line keys SRTP and SRTCP alike; the engine refuses
    // a channel with only its RTP half keyed.
    stream.stream.channelSend.rtpKey = info.video.enc_key;
    stream.stream.channelSend.rtcpKey = info.video.enc_key;
    // A key line has three words, "<tag> <suite> inline:<key>": the second becomes the suite and
    // the third the key parameters. With fewer words only the full key text is passed and the
    // suite stays at its default.
    const auto words = Split(info.video.enc_key, ' ');
    if (words.size() >= 3) {
      stream.stream.channelSend.encryptType = words[1];
      stream.stream.channelSend.rtpKeyParams = words[2];
      stream.stream.channelSend.rtcpKeyParams = words[2];
    }
    const bool trpt = IsTrpt(info.video.transport);
    // "trpt" in any letter case selects 4 here and mode 1 below, anything else 0 and mode 2.
    // CreateCastShareChannel derives its transport value by the same rule, and the two have to
    // agree.
    stream.transport = trpt ? 4 : 0;
    stream.localCodec.profile = CodecProfile::Baseline;
    VideoCodec& remote = stream.remoteCodec;
    remote.name = info.video.codec_name;
    remote.bandWidth = info.video.bitrate;
    remote.profile = CodecProfile::Baseline;
    remote.width = info.video.width;
    remote.height = info.video.height;
    remote.frameRate = info.video.fps;
    // The names do not line up: the room's "YUV444" sets format-yuv420r44, and "YUV444S" sets
    // format-yuv444. Unlike the transport, these names are compared with their exact case.
    remote.param.params["format-yuv420r44"] = info.video.formats.count("YUV444") ? "1" : "0";
    remote.param.params["format-yuv444"] = info.video.formats.count("YUV444S") ? "1" : "0";
    stream.remoteCodecs = {remote};
    stream.transportMode = trpt ? 1 : 2;
    stream.enableDpxEncode = true;
    stream.enableCursorSplit = info.cursor.separate;
    // Anything other than "Stretch", an empty mode included, asks for the transform, with the
    // room's video size as its target.
    stream.needTransform = !IsStretchMode(info.cursor.transform_mode);
    stream.transformWidth = info.video.width;
    stream.transformHeight = info.video.height;
    stream.version = info.cursor.version;
    // Only key.empty() is logged, since the key text must not reach a log.
    m_logger->Info(
        "CreateCastShareSession castId:{} direction:1 suite:{} ip:{} port:{} codec:{} {}x{}@{} bandwidth:{} "
        "cursorSplit:{} transform:{} version:{} key.empty:{}",
        castId, stream.stream.channelSend.encryptType, info.ip, info.video.port, remote.name, remote.width,
        remote.height, remote.frameRate, remote.bandWidth, stream.enableCursorSplit, stream.needTransform,
        stream.version, info.video.enc_key.empty());
    m_video->CreateAvcSession(castId, VideoType::Share, stream);
    m_video->StartShareSession(castId, ShareConfig{MediaDirection::Send, ShareMode::Document});
    m_video->SetCaptureFrameRate(castId, info.video.fps);
    UpdateTouchCastCodeInfo({info.video.width, info.video.height});
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastShareSession exception occur:{}", e.what());
  }
}

// Opens the video channel and starts the search for a cursor channel. If creation fails,
// m_iVideoChannelId stays as the last teardown left it, and with 0 there the video handler drops
// its packets.
void UcpSession::CreateCastShareChannel(int castId, const ShareMediaInfo& info) {
  m_logger->Info("CreateCastShareChannel iCastId:{}", castId);
  marl::cast_transfer::ChannelInfo channel;
  channel.remoteIp = info.ip;
  channel.remotePort = info.video.port;
  channel.socketType = m_bPatentEvasion ? marl::cast_transfer::SocketType::Bsd : marl::cast_transfer::SocketType::Vnet;
  channel.socketProtocolType = 0;
  channel.enableKcp = true;
  channel.enableStp = true;
  channel.key = info.video.enc_key;
  channel.width = info.video.width;
  channel.height = info.video.height;
  channel.bps = info.video.bitrate;
  channel.codecType = GetCodecType(info.video.codec_name);
  channel.transport = IsTrpt(info.video.transport) ? 4 : 0;
  m_logger->Info(
      "CreateCastShareChannel castId:{} bPatentEvasion:{} enableKcp:{} enableStp:{} remote:{}:{} bps:{} codecType:{} "
      "height:{} width:{} transport:{}",
      castId, m_bPatentEvasion, channel.enableKcp, channel.enableStp, channel.remoteIp, channel.remotePort,
      channel.bps, channel.codecType, channel.height, channel.width, channel.transport);
  if (m_castTransfer) {
    try {
      const int id = m_castTransfer->CreateChannel(channel);
      if (id > 0) {
        try {
          m_videoSender.Publish(m_castTransfer->GetChannelSender(id));
        } catch (const std::exception&) {
          // Packets then go through SendData by id.
        }
        // Stored after the sender is published, because packet threads read the id first and use
        // the sender only when the id is positive.
        m_iVideoChannelId.store(id);
      } else {
        m_logger->Warn("CreateCastShareChannel failed castId:{} transport:{}", castId, channel.transport);
      }
    } catch (const std::exception& e) {
      m_logger->Warn("CreateCastShareChannel exception occur:{}", e.what());
    }
  }
  // Started for each share, even without a separate cursor. The first tick then finds nothing to
  // do and stops the timer.
  if (m_pCursorChannelTimer) m_pCursorChannelTimer->Start();
}

// Tries once per tick to open the cursor channel. The timer ends when the channel exists or is no
// longer wanted, when the cast is idle, or when UnInit has set the handle to -1.
void UcpSession::DealCursorChannelConnect() {
  Lock lock(m_sessionMutex);
  const bool wanted = m_stShareMediaInfo.cursor.separate && m_stShareMediaInfo.cursor.port > 0;
  if (wanted && m_iCursorChannelId.load() < 1 && m_castState != CastStateIdle && m_lClientHandle != -1) {
    CreateCastCursorChannel(m_stShareMediaInfo);
    if (m_iCursorChannelId.load() < 1) return;  // tried again at the next tick
  }
  m_logger->Info("DealCursorChannelConnect channelId:{} m_castState {} {}", m_iCursorChannelId.load(),
                 static_cast<int>(m_castState), ToString(m_castState));
  if (m_pCursorChannelTimer) m_pCursorChannelTimer->Stop();
}

// Reports success through m_iCursorChannelId alone, which the caller tests to decide about another
// attempt.
void UcpSession::CreateCastCursorChannel(const ShareMediaInfo& info) {
  marl::cast_transfer::ChannelInfo channel;
  channel.remoteIp = info.ip;
  channel.remotePort = info.cursor.port;
  channel.socketType = m_bPatentEvasion ? marl::cast_transfer::SocketType::Bsd : marl::cast_transfer::SocketType::Vnet;
  channel.socketProtocolType = 1;
  m_logger->Info("CreateCastCursorChannel data: remoteIp={}, remotePort={}", channel.remoteIp, channel.remotePort);
  if (!m_castTransfer) return;
  try {
    const int id = m_castTransfer->CreateChannel(channel);
    if (id > 0) {
      m_iCursorChannelId.store(id);
      // No key is set on this channel, unlike the video channel, which receives enc_key.
      WarnUnencrypted("cursor channel");
    }
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastCursorChannel exception occur:{}", e.what());
  }
}

// Replaces a cursor channel that lost its connection. The channelId <= 0 test is needed because 0
// stands for no channel in m_iCursorChannelId and would match an event with id 0.
void UcpSession::DealChannelConnectStatus(int channelId, marl::cast_transfer::ConnectStatus status) {
  if (channelId != m_iCursorChannelId.load() || channelId <= 0 ||
      status != marl::cast_transfer::ConnectStatus::Disconnected) {
    return;
  }
  m_logger->Info("onConnectStatusChanged  channelId:{} cursorChannel disconnect", channelId);
  if (m_castTransfer) m_castTransfer->ReleaseChannel(channelId);
  // Must be zero before the timer starts. A tick that still saw the old id would take the channel
  // as present and stop the timer.
  m_iCursorChannelId.store(0);
  if (m_pCursorChannelTimer) m_pCursorChannelTimer->Start();
}

// Runs on m_cursorStrand, queued by DestroyCastShareChannel. In a reform the release is queued
// before the new channel starts the timer, so it does not remove the cursor channel made
// afterwards.
void UcpSession::DestroyCastCursorChannel() {
  const int id = m_iCursorChannelId.load();
  m_logger->Info("DestroyCastCursorChannel: channelId={}", id);
  if (!m_castTransfer) {
    m_iCursorChannelId.store(0);
    return;
  }
  try {
    if (id > 0) m_castTransfer->ReleaseChannel(id);
    m_iCursorChannelId.store(0);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastCursorChannel ReleaseChannel exception occur:{}", e.what());
  }
}

// Gathers the connection data now, under the caller's lock, and creates the task later on the
// touch control strand. The job works on copies, so a start that follows can't change its values.
void UcpSession::CreateTouchControlSession(int castId, int remoteCtrlId, const ShareMediaInfo& info) {
  marl::touch_control::RemoteInputInfo input;
  input.socketType = m_eNetType != NetTypeNormal ? 1 : 0;
  input.eProtocolVer = marl::touch_control::PcClientV3;
  input.remoteIp = info.ip;
  input.port = info.iocontrol.port;
  input.codeWidth = info.video.width;
  input.codeHeight = info.video.height;
  // TLS is on unless the profile entry turns it off.
  bool tls = true;
  marl::profile::ProfileGet("cast.touch.tcp.server.tls", tls);
  input.enableTls = tls;
  input.key = info.iocontrol.key;
  // Only "Stretch" fills the whole picture, other modes keep black edges. It is the same test the
  // video session uses for its transform.
  input.eTransformMode =
      IsStretchMode(info.iocontrol.transform_mode) ? marl::touch_control::StretchFull : marl::touch_control::FillBlackEdge;
  if (input.key.empty()) WarnUnencrypted("touch control task");
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto touch = m_touchControl;
  auto logger = m_logger;
  Fiber::Async(
      [weak, touch, logger, castId, remoteCtrlId, input] {
        // If the session is gone by now, no task is created, since nothing would be left to
        // destroy it.
        if (!weak.lock()) return;
        if (!touch) {
          logger->Warn(
              "CreateTouchControlSession CreateTouchControlTask fail, not touch control impl here.iRemoteCtrlId:{}",
              remoteCtrlId);
          return;
        }
        try {
          const bool ok = touch->CreateTouchControlTask(remoteCtrlId, input);
          logger->Info(
              "CreateTouchControlSession CreateTouchControlTask iCastId:{} iRemoteCtrlId:{} local ip:{} code-W:{} "
              "code-H:{} bRet:{}",
              castId, remoteCtrlId, input.localIp, input.codeWidth, input.codeHeight, ok);
          if (ok) touch->UpdateTouchControlTalkId(remoteCtrlId, castId);
        } catch (const std::exception& e) {
          logger->Warn("CreateTouchControlSession exception occur:{}", e.what());
        }
      },
      m_remoteCtrlStrand, "CreateTouchControlSession");
}

// Ties the touch control task to the current cast id. Both ids are read here and not in the job,
// because they may change before it runs. Reform uses this to keep the task while the cast id
// changes.
void UcpSession::UpdateTouchControlTalkId() {
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto touch = m_touchControl;
  const int id = m_iRemoteCtrlId;
  const int castId = m_castId;
  Fiber::Async(
      [weak, touch, id, castId] {
        if (!weak.lock() || !touch) return;
        try {
          touch->UpdateTouchControlTalkId(id, castId);
        } catch (const std::exception&) {
        }
      },
      m_remoteCtrlStrand, "UpdateTouchControlTalkId");
}

// Passes a new picture size to the touch control task. The job is best effort: an exception, for
// instance for a task that does not exist, must not disturb the strand's other jobs.
void UcpSession::UpdateTouchCastCodeInfo(const marl::touch_control::RemoteInputCodecInfo& info) {
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto touch = m_touchControl;
  const int id = m_iRemoteCtrlId;
  Fiber::Async(
      [weak, touch, id, info] {
        if (!weak.lock() || !touch) return;
        try {
          touch->UpdateTouchControlCodecInfo(id, info);
        } catch (const std::exception&) {
        }
      },
      m_remoteCtrlStrand, "UpdateTouchCastCodeInfo");
}

// Ids of 0 or less mean that no task was made. The job runs on the same strand as the creation, so
// a destroy queued after a create also takes effect after it.
void UcpSession::DestroyTouchControlSession(int remoteCtrlId) {
  if (remoteCtrlId <= 0) return;
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto touch = m_touchControl;
  auto logger = m_logger;
  Fiber::Async(
      [touch, logger, remoteCtrlId] {
        if (!touch) {
          logger->Warn(
              "DestroyTouchControlSession DestroyTouchControlTask fail, not touch control impl here. iRemoteCtrlId:{}",
              remoteCtrlId);
          return;
        }
        try {
          touch->DestroyTouchControlTask(remoteCtrlId);
          logger->Info("DestroyTouchControlSession DestroyTouchControlTask host iRemoteCtrlId:{}", remoteCtrlId);
        } catch (const std::exception& e) {
          logger->Warn("DestroyTouchControlSession exception occur:{}", e.what());
        }
      },
      m_remoteCtrlStrand, "DestroyTouchControlSession");
}

// Changes the video of a running share by replacing its session and channel under a new cast id.
// The address, ports, keys and cursor settings stay those of the last start, and the touch control
// task is kept and tied to the new id.
void UcpSession::DealCastReformInfo(const std::string& uuid, const ShareReformInfo& info) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastReformInfo m_strCastUUID:{} strUUID:{}", m_strCastUUID, uuid);
  // A reform must name the share that was started last. One that belongs to an earlier share is
  // ignored.
  if (uuid != m_strCastUUID) return;
  auto& v = m_stShareMediaInfo.video;
  if (info.bitrate == v.bitrate && info.fps == v.fps && info.width == v.width && info.height == v.height &&
      info.codec_name == v.codec_name && info.colorspace == v.colorspace) {
    m_logger->Info("DealCastReformInfo,not need recapture.");
    return;
  }
  v.bitrate = info.bitrate;
  v.fps = info.fps;
  v.width = info.width;
  v.height = info.height;
  v.codec_name = info.codec_name;
  v.colorspace = info.colorspace;
  const int c = m_castId;
  DestroyCastShareSession(c);
  DestroyCastShareChannel(c);
  onCastStopVideoCapture(c);
  const int n = NextCastId();
  // Without a new id nothing is created again, and the old session and channel are already gone by
  // then.
  if (n == 0) return;
  onUpdateCastId(n);
  SetCastId(n);
  CreateCastShareSession(n, m_stShareMediaInfo);
  // Queued once m_castId holds the new value, which the method reads when it is called.
  UpdateTouchControlTalkId();
  CreateCastShareChannel(n, m_stShareMediaInfo);
  onCastRestartVideoCapture(n);
}

// A release ends the share whatever its uuid, goes idle and forgets the id. A plain stop must
// match the id, keeps it and waits for another start. Neither touches the audio, which is ended by
// the relay's own stop request.
void UcpSession::DealCastStopInfo(const std::string& uuid, ShareStopReason reason) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastStopInfo m_strCastUUID:{} strUUID:{} eReason:{}", m_strCastUUID, uuid,
                 static_cast<int>(reason));
  if (reason == StopReasonRelease) {
    m_logger->Info("DealCastStopInfo castId:{} castState:{}{}", m_castId, static_cast<int>(m_castState),
                   ToString(m_castState));
    DestroyCastShareChannel(m_castId);
    DestroyCastShareSession(m_castId);
    DestroyTouchControlSession(m_iRemoteCtrlId);
    onCastStopVideoCapture(m_castId);
    UpdateCastState(CastStateIdle, true);
    m_strCastUUID.clear();
    return;
  }
  if (!m_strCastUUID.empty() && uuid == m_strCastUUID) {
    DestroyCastShareSession(m_castId);
    DestroyCastShareChannel(m_castId);
    DestroyTouchControlSession(m_iRemoteCtrlId);
    if (m_castState == CastStateStart) UpdateCastState(CastStateWaitResStart, true);
    return;
  }
  m_logger->Warn("DealCastStopInfo Ignore Action,uuid not match or empty,m_strCastUUID:{} strUUID:{}  eReason:{}",
                 m_strCastUUID, uuid, static_cast<int>(reason));
}

// Accepts one form of relay request, from device 2 to a socket, and ignores others without an
// error. An input "dev=2" with an output socket="room:6000" gives host room and port 6000.
void UcpSession::DealAudioRelayRequestStart(const marl::audio_relay::AudioRelayInfo& request) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealAudioRelayRequestStart uuid:{} ip:{} input channel:{} ouput channel:{}", request.uuid,
                 request.ip, request.input.channel, request.output.channel);
  const auto input = Split(request.input.channel, '=');
  const auto output = Split(request.output.channel, '=');
  if (input.size() != 2 || output.size() != 2) return;
  if (!EqualIgnoreCase(input[0], "dev") || !EqualIgnoreCase(input[1], "2") || !EqualIgnoreCase(output[0], "socket")) {
    return;
  }
  std::string target = output[1];
  std::erase(target, '"');
  const auto hostPort = Split(target, ':');
  // Exactly one colon is accepted, so a host text that itself contains colons is ignored.
  if (hostPort.size() != 2) return;
  int port = 0;
  try {
    // stoi throws for text without a leading number and for a value too large for an int, and the
    // request is then dropped.
    port = std::stoi(hostPort[1]);
  } catch (const std::exception&) {
    return;
  }
  // Kept because DealAudioRelayRequestStop compares its uuid. It is stored only after the request
  // has passed the checks, so a rejected request leaves the running relay stoppable.
  m_stAudioRelayInfo = request;
  const int old = m_iAudioTalkId.load();
  // There is one relay at a time: a new request replaces the old one, and no stop is needed in
  // between.
  if (old > 0) {
    DestroyCastAudioChannel(old);
    DestroyCastAudioSession(old);
  }
  // The id is held in one member for its later return and published in the atomic m_iAudioTalkId
  // for the packet handler.
  const int id = TakeId(m_iAudioTalkIdHeld);
  if (id == 0) return;
  m_iAudioTalkId.store(id);
  // The channel is opened before the session starts producing packets, since packets without a
  // channel id are dropped.
  CreateCastAudioChannel(id, hostPort[0], port);
  CreateCastAudioSession(id, request);
}

void UcpSession::DealAudioRelayRequestStop(const std::string& uuid) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealAudioRelayRequestStop m_uuid:{} uuid:{} m_iAudioTalkId:{}", m_stAudioRelayInfo.uuid, uuid,
                 m_iAudioTalkId.load());
  // The empty test is needed because the stored uuid is empty until a first relay was accepted,
  // and two empty ids would match.
  if (uuid.empty() || uuid != m_stAudioRelayInfo.uuid) return;
  DestroyCastAudioSession(m_iAudioTalkId.load());
  DestroyCastAudioChannel(m_iAudioTalkId.load());
}

// Opens a plain channel without a key, since the audio session keys the stream itself. On failure
// m_iAudioChannelId is not changed, and with 0 there the audio handler sends nothing.
void UcpSession::CreateCastAudioChannel(int talkId, const std::string& host, int port) {
  m_logger->Info("CreateCastAudioChannel iAudioId:{} strHostIp:{} iPort:{}", talkId, host, port);
  if (!m_castTransfer) return;
  marl::cast_transfer::ChannelInfo channel;
  channel.remoteIp = host;
  channel.remotePort = port;
  channel.socketType = marl::cast_transfer::SocketType::Bsd;
  channel.socketProtocolType = 0;
  try {
    const int id = m_castTransfer->CreateChannel(channel);
    if (id > 0) m_iAudioChannelId.store(id);
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastAudioChannel exception occur:{}", e.what());
  }
}

// Sets up the engine session for the relay: key, codec, start, then sound sharing if voice is on.
// An exception ends the sequence at that step and is only logged.
void UcpSession::CreateCastAudioSession(int talkId, const marl::audio_relay::AudioRelayInfo& request) {
  iAudioRtpSendDataCount.store(0);
  if (!m_audio) return;
  m_logger->Info("CreateCastAudioSession iAudioId:{} start supportbyod {}", talkId, m_bSupportByod);
  // Armed again before the session starts, because DealAudioDataToTransfer uses it to leave out
  // the first packet of each session.
  m_bAudioDataStarted.store(false);
  try {
    m_audio->CreateSession(talkId, marl::audio::Dpx, marl::audio::MediaDirection::SendRecv);
    marl::audio::AudioStreamInfo info;
    info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
    const std::string& key = request.output.enc_key;
    info.stream.channelSend.rtpKey = key;
    const auto words = Split(key, ' ');
    if (words.size() >= 3) {
      info.stream.channelSend.encryptType = words[1];
      info.stream.channelSend.rtpKeyParams = words[2];
    }
    // The relay names one key: the engine protects RTCP and the way back with it too.
    info.stream.channelSend.rtcpKey = key;
    info.stream.channelSend.rtcpKeyParams = info.stream.channelSend.rtpKeyParams;
    info.stream.channelReceive = info.stream.channelSend;
    if (key.empty()) WarnUnencrypted("audio relay output");
    info.localCodec.channel = 1;
    info.remoteCodec.name = GetAudioCodecName(request.output.ptype);
    info.remoteCodec.payload = GetAudioPayloadType(request.output.ptype);
    info.remoteCodec.sampleRate = request.output.ar;
    info.remoteCodec.packetTime = request.output.ptime;
    info.remoteCodec.channel = request.output.ac;
    info.remoteCodec.fecCodeType = request.input.ptype == 120 ? 120 : 0;
    info.numericSetting1 = 1;
    info.numericSetting2 = 1;
    m_logger->Info("CreateCastAudioSession iAudioId:{} ar {} ac {} time {} payload {} name {} fectype {} ", talkId,
                   info.remoteCodec.sampleRate, info.remoteCodec.channel, info.remoteCodec.packetTime,
                   info.remoteCodec.payload, info.remoteCodec.name, info.remoteCodec.fecCodeType);
    m_audio->UpdateSessionAudioStreamInfo(talkId, info);
    m_audio->StartSession(talkId);
    // Set only after StartSession has returned, so that SetEnableCastVoice does not start sound
    // sharing on a session that is not running.
    bAudioSessionCreated = true;
    if (m_bEnableCastVoice) StartCastSoundShare(talkId);
    m_logger->Info("CreateCastAudioSession iAudioId:{} sound share found:{}", talkId, m_bSoundShareStarted);
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastAudioSession exception occur:{}", e.what());
  }
}

// A device that is not found is logged and sharing is started all the same. The flag is set last,
// so a start that throws leaves it false and another enable can try again. Callers catch the
// exceptions.
void UcpSession::StartCastSoundShare(int talkId) {
  // The empty id selects the default device the loopback source records.
  const bool found = m_audio->SetShareAudioDevice("");
  m_logger->Info("StartCastSoundShare iAudioId:{} share device found:{}", talkId, found);
  m_audio->StartSoundShare(talkId);
  m_bSoundShareStarted = true;
}

// Does nothing if no channel is open, so repeated teardowns do not release a channel twice.
void UcpSession::DestroyCastAudioChannel(int talkId) {
  const int channel = m_iAudioChannelId.load();
  m_logger->Info("DestroyCastAudioChannel iAudioId:{} m_iAudioChannelId:{}", talkId, channel);
  if (channel == 0 || !m_castTransfer) return;
  try {
    // Zeroed before the release, so packet threads stop choosing the channel first. A thread that
    // has already read the id may still fail to send, which CountSendFailure absorbs.
    m_iAudioChannelId.store(0);
    m_castTransfer->ReleaseChannel(channel);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastAudioChannel exception occur:{}", e.what());
  }
}

// Ends sound sharing, then the session, then gives it back. Each step has its own try block, so a
// failure in one does not keep the next from running.
void UcpSession::DestroyCastAudioSession(int talkId) {
  m_logger->Info("DestroyCastAudioSession iAudioId:{}", talkId);
  // Cleared before the early return, so SetEnableCastVoice leaves sound sharing alone even when
  // there is no engine or no valid id.
  bAudioSessionCreated = false;
  if (!m_audio || talkId < 1) return;
  if (m_bSoundShareStarted) {
    m_bSoundShareStarted = false;
    try {
      m_audio->StopSoundShare(talkId);
    } catch (const std::exception& e) {
      m_logger->Warn("DestroyCastAudioSession StopSoundShare exception occur:{}", e.what());
    }
  }
  try {
    m_audio->StopSession(talkId);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastAudioSession StopSession exception occur:{}", e.what());
  }
  try {
    m_audio->ReleaseSession(talkId);
    m_bAudioDataStarted.store(false);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastAudioSession ReleaseSession exception occur:{}", e.what());
  }
}

// The inner handlers let ReleaseSession run even when StopShareSession fails with a MarlException.
// Another standard exception goes to the outer handler and skips the release.
void UcpSession::DestroyCastShareSession(int castId) {
  iVideoRtpSendDataCount.store(0);
  m_logger->Info("DestroyCastShareSession iCastId:{}", castId);
  if (castId <= 0 || !m_video) return;
  try {
    try {
      m_video->StopShareSession(castId);
    } catch (const marl::base::exception::MarlException& e) {
      m_logger->Warn("session[{}] stop share session fail, exception=[{}:{}]", castId, e.Code(), e.what());
    }
    try {
      m_video->ReleaseSession(castId, marl::video::VideoType::Share);
    } catch (const marl::base::exception::MarlException& e) {
      m_logger->Warn("session[{}] release share session fail, exception=[{}:{}]", castId, e.Code(), e.what());
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastShareSession exception occur:{}", e.what());
  }
}

// Closes the video channel and queues the release of the cursor channel. The cursor part is queued
// even if no video channel was open.
void UcpSession::DestroyCastShareChannel(int castId) {
  m_logger->Info("DestroyCastShareChannel iCastId:{}", castId);
  if (castId <= 0 || !m_castTransfer) return;
  // The exchange hands the id to one caller only, so a second teardown gets 0 and releases
  // nothing. It also stops the video handler before the sender is cleared.
  const int channel = m_iVideoChannelId.exchange(0);
  m_videoSender.Clear();
  try {
    if (channel > 0) m_castTransfer->ReleaseChannel(channel);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastShareChannel ReleaseChannel exception occur:{}", e.what());
  }
  std::weak_ptr<UcpSession> weak = weak_from_this();
  Fiber::Async(
      [weak] {
        if (auto self = weak.lock()) self->DestroyCastCursorChannel();
      },
      m_cursorStrand, "UcpSession::DestroyCastCursorChannel");
}

// Feeds the transport's events back to the video engine, and reads only atomic ids because it
// takes no lock. Events of a channel that has been replaced no longer match and are ignored.
void UcpSession::DealVideoStpEvent(int channelId, marl::cast_transfer::StpEvent event,
                                   const marl::cast_transfer::StpEventInfo& info) {
  m_logger->Info("DealVideoStpEvent m_iVideoChannelId:{} channelId:{} event:{} bps:{} prob:{}",
                 m_iVideoChannelId.load(), channelId, static_cast<int>(event), info.bps, info.prob);
  if (channelId != m_iVideoChannelId.load() || channelId <= 0 || !m_video) return;
  try {
    if (event == marl::cast_transfer::StpEvent::STP_EVENT_CONNECT) {
      // The room can only start decoding at a key frame, so one is requested as soon as the
      // channel is connected.
      m_video->RequestKeyFrame(m_aCastId.load(), marl::video::VideoType::Share);
    } else if (event == marl::cast_transfer::StpEvent::STP_EVNT_UPDATE_BPS) {
      if (info.bps <= 0) {
        m_logger->Warn("DealVideoStpEvent ignores bps:{}", info.bps);
        return;
      }
      m_video->SetAvcNetworkInfo(m_aCastId.load(), marl::video::VideoType::Share,
                                 marl::video::AvcNetworkInfo{info.bps, info.prob});
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DealVideoStpEvent exception occur:{}", e.what());
  }
}

// Not one of the share's own lines: media that leaves this computer in clear
// is a safety matter the log has to show (once per medium and cast).
void UcpSession::WarnUnencrypted(const std::string& medium) {
  // insert reports true only for a medium not yet in the set, which StartCast empties.
  if (m_warnedUnencrypted.insert(medium).second) {
    m_logger->Warn("cast {} {} leaves unencrypted", m_castId, medium);
  }
}

// Thinned to one line a second: a channel gone under the packet threads
// fails every packet, and a line per packet would repeat at frame rate.
// Every failure is still counted.
void UcpSession::CountSendFailure(const char* handler, const std::exception& error) {
  ++m_sendFailures;
  const int64_t now = NowMs();
  int64_t last = m_lastSendFailureLogMs.load();
  // Several threads may get here together, and the exchange lets only the one that replaces last
  // write the line. With a last line at 5000 ms, a failure at 5400 is only counted and one at 6000
  // is logged.
  if (now - last >= 1000 && m_lastSendFailureLogMs.compare_exchange_strong(last, now)) {
    m_logger->Warn("{} exception occur:{}", handler, error.what());
  }
}

// Counts the packet before sending it, so one whose send throws is included. Callers must have
// checked m_castTransfer, and they catch what SendData throws.
void UcpSession::Forward(int channelId, const std::vector<int8_t>& packet, std::atomic<uint32_t>& counter,
                         const char* format, int talkId, std::size_t size) {
  CountForwarded(*m_logger, channelId, counter, format, talkId, size);
  m_castTransfer->SendData(channelId, packet);
}

// Passes packets of the current cast to the video channel. Everything but Signal goes through,
// whereas the audio handler lets only Rtp pass. The id test drops packets of a session that a
// reform or reconnect has replaced.
void UcpSession::DealVideoDataToTransfer(int talkId, const std::vector<unsigned char>& data,
                                         marl::video::NetStreamType type) {
  const int channel = m_iVideoChannelId.load(std::memory_order_acquire);
  if (talkId != m_aCastId.load(std::memory_order_acquire) || channel <= 0 ||
      type == marl::video::NetStreamType::Signal || !m_castTransfer) {
    return;
  }
  constexpr const char* kForwarded =
      "DealVideoDataToTransfer rtp castId:{} channelId:{} iVideoRtpSendDataCount:{} data.size:{} ";
  try {
    CountForwarded(*m_logger, channel, iVideoRtpSendDataCount, kForwarded, talkId, data.size());
    // The lambda is the way by channel id, for when no direct sender could be published.
    m_videoSender.Send(data, [&](const std::vector<int8_t>& packet) { m_castTransfer->SendData(channel, packet); });
  } catch (const std::exception& e) {
    CountSendFailure("DealVideoDataToTransfer", e);
  }
}

// Passes on RTP packets of the current relay whose extendInfo.channelId is 1, and drops the rest.
void UcpSession::DealAudioDataToTransfer(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                                         const marl::audio::AudioRtpExtendInfo& extendInfo) {
  const int channel = m_iAudioChannelId.load(std::memory_order_acquire);
  if (talkId != m_iAudioTalkId.load(std::memory_order_acquire) || type != marl::audio::NetStreamType::Rtp ||
      channel <= 0 || extendInfo.channelId != 1 || !m_castTransfer) {
    return;
  }
  // exchange sets the flag and returns the old value in one step, so exactly one packet is left
  // out even if two threads deliver at once.
  if (!m_bAudioDataStarted.exchange(true)) return;  // the first packet of a session is never sent
  try {
    // One copy into this thread's buffer (its capacity is kept): no allocation per packet.
    thread_local std::vector<int8_t> packet;
    const auto* bytes = reinterpret_cast<const int8_t*>(data.data());
    packet.assign(bytes, bytes + data.size());
    Forward(channel, packet, iAudioRtpSendDataCount,
            "DealAudioDataToTransfer rtp iAudioTalkId:{} channelId:{} iAudioRtpSendDataCount:{} data.size:{} ", talkId,
            data.size());
  } catch (const std::exception& e) {
    CountSendFailure("DealAudioDataToTransfer", e);
  }
}

// Sends cursor data to the separate cursor channel under the video's cast id. The data already has
// the type SendData takes, so no copy is made. Until the timer has opened a channel, the data is
// dropped.
void UcpSession::DealCursorDataToTransfer(int talkId, const std::vector<int8_t>& data) {
  const int channel = m_iCursorChannelId.load(std::memory_order_acquire);
  if (talkId != m_aCastId.load(std::memory_order_acquire) || channel <= 0 || !m_castTransfer) return;
  try {
    Forward(channel, data, m_iCursorSendDataCount,
            "DealCursorDataToTransfer rtp castId:{} channelId:{} m_iCursorSendDataCount:{} data.size:{} ", talkId,
            data.size());
  } catch (const std::exception& e) {
    CountSendFailure("DealCursorDataToTransfer", e);
  }
}

}  // namespace marl::cast
