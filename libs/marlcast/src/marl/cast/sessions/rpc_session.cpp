/*
 * Runs one screen projection to a host: it negotiates over the rpc client and moves encoded video,
 * audio and touch input through transfer channels. Init connects the signals and then the server;
 * StartProjection sends a request, the host answers with an init and then a start, and only the
 * start builds channels and media sessions. Control handlers work under m_sessionMutex, while the
 * packet handlers take no lock and read atomic copies of the cast id and channel ids. A restart or
 * a lost connection renews the cast id, so packets still tagged with the old one are dropped.
 */
#include "marl/cast/sessions/rpc_session.h"

#include <fmt/format.h>

#include <mutex>
#include <sstream>

#include "marl/audio/audio.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/cast/core/find_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/cast/sessions/forwarded_count.h"
#include "marl/cast/sessions/rpc_media_info.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/touch_control/touch_control.h"
#include "marl/video/video.h"
#include "marl/video_profile/video_profile.h"

namespace marl::cast {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;
using marl::rpc_client::MediaInfo;
using Lock = std::lock_guard<marl::base::threading::FiberRecursiveMutex>;

// The words of a key line split at single blanks.
std::vector<std::string> Words(const std::string& line) {
  // Two blanks in a row yield an empty word between them, which counts towards the size the
  // callers test. A trailing blank adds no word, and an empty line gives an empty list.
  std::vector<std::string> words;
  std::string word;
  std::istringstream stream(line);
  while (std::getline(stream, word, ' ')) words.push_back(word);
  return words;
}

// Disconnected and ConnectFailed share one result, so a failed attempt and a lost link look the
// same after mapping. A value outside the enum also leaves the switch and counts as not connected.
ConnectionState MapConnectState(ConnectState state) {
  switch (state) {
    case ConnectState::Connected: return ConStateConnected;
    case ConnectState::Connecting: return ConStateConnecting;
    case ConnectState::Reconnecting: return ConStateReconnecting;
    case ConnectState::Disconnected:
    case ConnectState::ConnectFailed: break;
  }
  return ConStateNotConnected;
}

// The key itself stays out of the log; only whether it is empty is printed. The closing bracket
// belongs to the one that the format string in CreateChannel opens.
std::string ChannelText(const marl::cast_transfer::ChannelInfo& c, bool withSocketType) {
  std::string text = fmt::format("\n enableKcp:{}\n enableStp:{}\n remoteIp:{}\n remotePort:{}\n key.empty:{}\n bps:{}"
                                 "\n codecType:{}\n height:{}\n width:{}",
                                 c.enableKcp, c.enableStp, c.remoteIp, c.remotePort, c.key.empty(), c.bps,
                                 c.codecType, c.height, c.width);
  if (withSocketType) text += fmt::format("\n socketType:{}", static_cast<int>(c.socketType));
  return text + "]";
}

}  // namespace

// The modules found here may be null, and the methods test them before use. Signals and the timer
// have to wait for Init, because weak_from_this yields an empty pointer until a shared_ptr owns
// the session.
RpcSession::RpcSession(long long handle, int kind, bool onPod)
    : CastSession(handle, static_cast<ProtocolType>(kind), onPod),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.rpc_session")),
      m_castTransfer(FindModule<marl::cast_transfer::CastTransfer>()),
      m_rpcClient(FindModule<marl::rpc_client::RpcClient>()),
      m_video(FindModule<marl::video::Video>()),
      m_videoProfile(FindModule<marl::video_profile::VideoProfile>()),
      m_audio(FindModule<marl::audio::Audio>()),
      m_touchControl(FindModule<marl::touch_control::TouchControl>()),
      m_strand(std::make_shared<marl::base::threading::StrandExecutor>("marl.cast.rpc_session",
                                                                       Fiber::GetWorkerExecutor())) {}

// The timer's callback holds a weak pointer, so a tick that is already under way when the session
// dies finds nothing to lock and does nothing.
RpcSession::~RpcSession() {
  if (m_pReqKeyFrameTimer) m_pReqKeyFrameTimer->Stop();
}

// Case does not matter but the dot does: "h.265" gives "H265". A name missing from the table, the
// empty one included, falls back to "H264", so the callers receive a usable codec name in each
// case.
std::string RpcSession::GetVideoCodecName(const std::string& codecName) {
  static constexpr std::pair<const char*, const char*> names[] = {
      {"H.264", "H264"}, {"H.265", "H265"}, {"H.263", "H263"}, {"MJPEG", "MJPEG"}, {"YUV", "YUV"}};
  for (const auto& [from, to] : names) {
    if (EqualIgnoreCase(codecName, from)) return to;
  }
  return "H264";
}

// The limits are 8 and 20 times 1048576. A bitrate of 4000000, or an unset 0, is raised to
// 8388608, 10000000 passes unchanged, and 30000000 is cut to 20971520.
int RpcSession::ClampBandwidth(int bitrate) {
  constexpr int kMin = 8388608;
  constexpr int kMax = 20971520;
  if (bitrate <= kMin) return kMin;
  if (bitrate >= kMax) return kMax;
  return bitrate;
}

// m_aCastId mirrors the base class's id for the code that runs without m_sessionMutex, namely the
// packet handlers and the key frame requests. Changing the id by another way would leave the two
// apart, and packets would be matched against a stale id.
void RpcSession::SetCastId(int castId) {
  CastSession::SetCastId(castId);
  m_aCastId.store(castId);
}

// Listeners hear of the new id before the session stores it. Callers that still have to tear down
// media of the old id must do so first or keep a copy of it, as DealCastRestart does with oldId.
int RpcSession::RenewCastId() {
  const int id = NextCastId();
  onUpdateCastId(id);
  SetCastId(id);
  return id;
}

// The session must already be owned by a shared_ptr, since the timer and the signal handlers take
// weak pointers to it. Handlers are registered before ConnectServer so that state changes raised
// while connecting find them in place.
void RpcSession::Init() {
  m_bSupportByod = IsSupportByod();
  if (m_rpcClient) {
    m_stHostInfo = m_rpcClient->GetHostInfo();
    m_stHostBaseInfo.name = m_stHostInfo.systemName;
    strDevIp = m_stHostInfo.ip;
  }
  InitTimerTask();
  RegisterSignals();
  ConnectServer();
}

// Only builds the timer; the zero delay and interval are replaced in StartReqKeyFrameTimerTask
// before it starts. The session owns the timer, so a shared pointer in the callback would form a
// cycle that keeps both alive.
void RpcSession::InitTimerTask() {
  std::weak_ptr<RpcSession> weak = weak_from_this();
  m_pReqKeyFrameTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealKeyFrameTimeout();
          },
          "UcpSession.DealKeyFrameRequest.timeout"),
      Fiber::GetLogicExecutor(), std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
      "UcpSession.DealKeyFrameRequestTimer");
}

void RpcSession::DealKeyFrameTimeout() {
  // fetch_add returns the value before the addition, so ticks see 0, 1 and 2 and each asks for a
  // key frame. The fourth tick sees 3 and stops the timer, which also puts the count back to 0.
  const int taken = m_iKeyFrameReqCount.fetch_add(1);
  if (taken <= 2) {
    m_logger->Info("DealKeyFrameRequest time out action. castId:{}", m_aCastId.load());
    DealKeyFrameRequest(m_aCastId.load());
  } else {
    StopReqKeyFrameTimerTask();
  }
}

// Restarts the count, so each start allows three more requests. With 1000 as both delay and
// interval they come about one, two and three seconds after the start, and the tick after that
// ends the series.
void RpcSession::StartReqKeyFrameTimerTask(int timeOutMs) {
  m_iKeyFrameReqCount.store(0);
  if (!m_pReqKeyFrameTimer) return;
  m_logger->Info("StartReqKeyFrameTimerTask iTimeOutMs:{}", timeOutMs);
  m_pReqKeyFrameTimer->SetDelay(std::chrono::milliseconds(timeOutMs));
  m_pReqKeyFrameTimer->SetInterval(std::chrono::milliseconds(timeOutMs));
  m_pReqKeyFrameTimer->Start();
}

// Called when the series has run out and whenever the share session is destroyed. Clearing the
// count lets the next start begin with its full number of requests.
void RpcSession::StopReqKeyFrameTimerTask() {
  m_iKeyFrameReqCount.store(0);
  if (!m_pReqKeyFrameTimer) return;
  m_logger->Info("StopReqKeyFrameTimerTask ");
  m_pReqKeyFrameTimer->Stop();
}

void RpcSession::RegisterSignals() {
  RegisterRpcSignals();
  RegisterTransferSignals();
  RegisterVideoSignals();
  RegisterAudioSignals();
}

// Handlers are posted to the logic executor and run under the session's own lock where they touch
// shared state. Each holds a weak pointer, so a signal that arrives after the session has gone is
// dropped instead of reaching a dead object.
void RpcSession::RegisterRpcSignals() {
  if (!m_rpcClient) return;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  auto& s = m_rpcClient->GetRpcClientSignals();
  // Connects `signal` to `handler` of the living session as "RpcSession.<name>".
  auto bind = [&](auto& signal, const char* name, auto handler) {
    // The arguments are taken by value because the handler is handed to an executor, and
    // references into the emitter's data might not last until it runs. The connection is kept in
    // m_connections, which UnInit empties.
    m_connections.emplace_back(signal.Connect(
        [weak, handler](auto... args) {
          if (auto self = weak.lock()) ((*self).*handler)(args...);
        },
        logic, std::string("RpcSession.") + name));
  };
  bind(s.onCastTransportStateChanged, "onCastTransportStateChanged", &RpcSession::DealCastTransportStateChanged);
  bind(s.castSessionInit, "castSessionInit", &RpcSession::DealCastSessionInit);
  bind(s.castStart, "castStart", &RpcSession::DealCastStart);
  bind(s.castRestart, "castRestart", &RpcSession::DealCastRestart);
  bind(s.castStop, "castStop", &RpcSession::DealCastStop);
  bind(s.castReject, "castReject", &RpcSession::DealCastReject);
  bind(s.keyFrameRequest, "keyFrameRequest", &RpcSession::DealKeyFrameRequest);
  bind(s.updateImageQuality, "updateImageQuality", &RpcSession::DealUpdateImageQuality);
  bind(s.setResolution, "setResolution", &RpcSession::DealSetResolution);
  bind(s.setIsTalking, "setIsTalking", &RpcSession::DealSetIsTalking);
  bind(s.updateVideoCapability, "updateVideoCapability", &RpcSession::DealUpdateVideoCapability);
  bind(s.updateStatus, "updateStatus", &RpcSession::DealUpdateStatus);
  bind(s.shareIncoming, "shareIncoming", &RpcSession::DealShareIncoming);
  bind(s.shareStop, "shareStop", &RpcSession::DealShareStop);
  bind(s.shareStreamStart, "shareStreamStart", &RpcSession::DealShareStreamStart);
  bind(s.recvShareReqFailed, "recvShareReqFailed", &RpcSession::DealRecvShareReqFailed);
}

void RpcSession::RegisterTransferSignals() {
  if (!m_castTransfer) return;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  // Unlike the rpc handlers, the packet handlers are connected without an executor. They must not
  // depend on the logic executor's order, which is why DealTransferDataToVideo works from atomics
  // and takes no session lock.
  m_connections.emplace_back(m_castTransfer->GetTransportSignals().onRecvData.Connect(
      [weak](int channelId, const std::vector<int8_t>& data) {
        if (auto self = weak.lock()) self->DealTransferDataToVideo(channelId, data);
      }));
}

void RpcSession::RegisterVideoSignals() {
  if (!m_video) return;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  m_connections.emplace_back(m_video->GetDataSignals().onSendAvcNetData.Connect(
      [weak](int talkId, marl::video::VideoType type, const std::vector<unsigned char>& data,
             marl::video::NetStreamType streamType) {
        if (auto self = weak.lock()) self->DealVideoDataToTransfer(talkId, type, data, streamType);
      }));
}

void RpcSession::RegisterAudioSignals() {
  if (!m_audio) return;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  m_connections.emplace_back(m_audio->GetDataSignals().onSendAudioNetData.Connect(
      [weak](int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
             const marl::audio::AudioRtpExtendInfo&) {
        if (auto self = weak.lock()) self->DealAudioDataToTransfer(talkId, data, type);
      }));
}

// A true result changes nothing here, because the transport signal reports the later states
// through DealCastTransportStateChanged. A refused attempt is recorded at once as Disconnected; an
// exception is logged and leaves the recorded state as it was.
void RpcSession::ConnectServer() {
  Lock lock(m_sessionMutex);
  if (!m_rpcClient) return;
  try {
    if (!m_rpcClient->CastConnect()) UpdateCastConnectState(ConnectState::Disconnected);
  } catch (const std::exception& e) {
    m_logger->Warn("ConnectServer exception occur:{}", e.what());
  }
}

// Returns true when the client accepted the attempt, which does not yet mean connected. False
// covers a missing client, a refusal and an exception, but only the refusal sets the state to
// Disconnected.
bool RpcSession::ReConnectServer() {
  Lock lock(m_sessionMutex);
  if (!m_rpcClient) return false;
  try {
    if (m_rpcClient->CastReconnect()) return true;
    UpdateCastConnectState(ConnectState::Disconnected);
  } catch (const std::exception& e) {
    m_logger->Warn("ReConnectServer exception occur:{}", e.what());
  }
  return false;
}

void RpcSession::DisconnectServer() {
  Lock lock(m_sessionMutex);
  m_logger->Info("DisconnectServer iCastId:{}", m_castId);
  if (!m_rpcClient) return;
  try {
    m_rpcClient->Disconnect();
    // Recorded directly, without waiting for a signal, because UnInit has already emptied
    // m_connections by the time it comes here. The mutex is recursive, so taking it again inside
    // UpdateCastConnectState does not block.
    UpdateCastConnectState(ConnectState::Disconnected);
  } catch (const std::exception& e) {
    m_logger->Warn("DisconnectServer exception occur:{}", e.what());
  }
}

// The order matters: the connections go first, then the projection is stopped while the rpc client
// can still carry the CastStop to the host, and the disconnect comes last.
void RpcSession::UnInit() {
  Lock lock(m_sessionMutex);
  m_logger->Info("UnInit iCastId:{}", m_castId);
  m_lClientHandle = -1;
  m_connections.clear();
  DestroyTouchControlSession(m_castId);
  StopProjection(true);
  DisconnectServer();
}

bool RpcSession::StartCast() { return StartProjection(); }
bool RpcSession::StopCast(bool notify) { return StopProjection(notify); }
bool RpcSession::ReConnect() { return ReConnectServer(); }

// The result says nothing about the connection, since ConnectServer has none to hand back. The
// outcome shows up in the connect state.
bool RpcSession::Connect() {
  ConnectServer();
  return false;
}

// Listeners are told only when the flag changes, so setting the same value twice raises one
// signal. The result tells whether an audio module exists, not whether the value changed, and the
// flag is stored either way.
bool RpcSession::SetEnableCastVoice(bool enable) {
  Lock lock(m_sessionMutex);
  if (enable != m_bEnableCastVoice) {
    m_bEnableCastVoice = enable;
    onCastAudioShareStateChanged(enable);
  }
  if (m_audio) {
    m_logger->Info("SetEnableCastVoice bEnable:{} m_castId:{} bAudioSessionCreated:{}", enable, m_castId,
                   bAudioSessionCreated);
  }
  return m_audio != nullptr;
}

bool RpcSession::StartProjection() {
  Lock lock(m_sessionMutex);
  if (!m_rpcClient) {
    m_logger->Warn("StartProjection fail, rpc client impl is null");
    return false;
  }
  if (m_eConnectState != ConStateConnected) {
    m_logger->Warn("StartProjection fail, is not connected now. m_eConnectState:{}", ToString(m_eConnectState));
    return false;
  }
  // The cast id doubles as the request id, and the host's init and reject are matched against it.
  // Setting m_iInitSessionId to 0 withdraws the session named by an earlier init, so a late start
  // or restart for that one is ignored.
  m_iLastSessionId = m_castId;
  m_iInitSessionId = 0;
  m_logger->Info("StartProjection iCastId:{} m_iLastSessionId:{}", m_castId, m_iLastSessionId);
  try {
    m_stHostInfo = m_rpcClient->GetHostInfo();
    m_logger->Info("StartProjection useSrtp128:{},m_stDpxAudioInfo.support:{}", m_stHostInfo.usesrtp128,
                   m_stDpxAudioInfo.support);
    MediaInfo local = CreateLocalMediaInfo(m_stHostInfo, m_stDpxAudioInfo.support);
    m_logger->Info("CreateLocalMediaInfo stInfo.audio.forceWlan:{}", local.audio.forceWlan);
    // Two copies are needed: the offer carries the keys encrypted for the host, while the local
    // copy keeps them plain for the media sessions built later. Storing the offer in
    // m_stLocalMediaInfo would hand the encoders encrypted key text.
    MediaInfo offered = local;
    // An empty video key means an offer without keys, so nothing is encrypted. When there is one,
    // the offer uses the same encrypted video key for rtp and rtcp, and the audio key is encrypted
    // with it.
    if (!local.video.codes.key.empty()) {
      offered.video.codes.key = m_rpcClient->Encrypt(local.video.codes.key);
      offered.video.codes.rtcpkey = offered.video.codes.key;
      offered.audio.key = m_rpcClient->Encrypt(local.audio.key);
    }
    m_rpcClient->CastRequest(m_iLastSessionId, offered);
    m_stLocalMediaInfo = local;
  } catch (const std::exception& e) {
    m_logger->Warn("StartProjection exception occur:{}", e.what());
  }
  UpdateCastState(CastStateWaitResStart2, true, false);
  return true;
}

bool RpcSession::StopProjection(bool notify) {
  Lock lock(m_sessionMutex);
  if (!m_rpcClient) {
    m_logger->Warn("StopProjection fail, rpc client impl is null");
    return false;
  }
  // Without a valid cast id there is no media to release and no request to end, so neither the
  // host nor the listeners are told anything.
  if (m_castId <= 0) {
    m_logger->Warn("StopProjection, castId:{} is invalid,ignore", m_castId);
    return false;
  }
  m_logger->Info("StopProjection, castId:{} m_iLastSessionId:{}", m_castId, m_iLastSessionId);
  try {
    // The id sent depends on how far the projection got: before the host's start it is the request
    // id, afterwards the host's session id. For request 5 answered with session 900, it is 5 until
    // DealCastStart and 900 from then on.
    m_rpcClient->CastStop(m_iLastSessionId);
    m_iLastSessionId = 0;
    m_iInitSessionId = 0;
  } catch (const std::exception& e) {
    m_logger->Warn("StopProjection exception occur:{}", e.what());
  }
  // Runs even if telling the host failed, so the local channels and sessions do not outlive the
  // projection.
  TearDownMedia(m_castId);
  UpdateCastState(CastStateIdle, notify, false);
  return true;
}

// Callers hold m_sessionMutex. A change with notify raises the signal once and returns, so force
// cannot raise it again. Force matters when the state is unchanged or the change came without
// notify; a repeated state with neither flag stays silent.
void RpcSession::UpdateCastState(CastState state, bool notify, bool force) {
  m_logger->Info("UpdateCastState m_castState:{} {} eState:{} {} bNotifyState:{} bForceNotify:{}",
                 static_cast<int>(m_castState), ToString(m_castState), static_cast<int>(state), ToString(state), notify,
                 force);
  if (state != m_castState) {
    m_castState = state;
    if (notify) {
      onCastStateChanged(state);
      return;
    }
  }
  if (force) onCastStateChanged(state);
}

// Keeps the client's finer state for comparing transitions and passes the mapped one to the base
// class. Repeats are dropped on the finer value, so Disconnected followed by ConnectFailed still
// goes through, although both map to not connected.
void RpcSession::UpdateCastConnectState(ConnectState state) {
  Lock lock(m_sessionMutex);
  m_logger->Info("UpdateCastConnectState rpc_client::ConnectState::eState:{}", static_cast<int>(state));
  if (state == m_eCastConnectState) return;
  m_eCastConnectState = state;
  UpdateConnectstate(MapConnectState(state));
}

void RpcSession::DealCastTransportStateChanged(ConnectState state) {
  m_logger->Info("DealCastTransportStateChanged (onCastTransportStateChanged): m_eCastConnectState:{} eState:{}",
                 static_cast<int>(m_eCastConnectState), static_cast<int>(state));
  Lock lock(m_sessionMutex);
  // The previous state has to be read before the update at the end, because both branches depend
  // on the transition and not on the new state alone. Other transitions just record the new state.
  const ConnectState old = m_eCastConnectState;
  if (old == ConnectState::Connected && state == ConnectState::Reconnecting) {
    const int castId = m_castId;
    // The media is dropped as soon as the link is being rebuilt, because a new request follows
    // once it is back. The id is copied first since RenewCastId below replaces it, and these calls
    // must name the old one.
    DestroyCastAudioChannel(castId);
    DestroyCastAudioSession(castId);
    DestroyCastShareChannel(castId);
    DestroyCastShareSession(castId);
    DestroyTouchControlSession(castId);
    onCastStopVideoCapture(castId);
    // Only a running projection goes back to waiting; an idle one stays idle, and one that was
    // already waiting keeps its state.
    if (m_castState == CastStateStart) UpdateCastState(CastStateWaitResStart, true, false);
    // Renewed after the teardown. Packets that the encoder still delivers under the old id no
    // longer match m_aCastId and are discarded.
    RenewCastId();
  } else if (old == ConnectState::Reconnecting && state == ConnectState::Connected) {
    // The session does not repeat the request by itself; it raises onCastRequest and leaves it to
    // the receiver to start again.
    onCastRequest();
  }
  UpdateCastConnectState(state);
}

// The host's init, start, restart and share stop are taken only for the
// request in flight (and the session its init named): taken whatever their
// ids, a host event of another or an earlier request sent this computer's
// screen to that request's peer, or ended this projection.
void RpcSession::DealCastSessionInit(int reqId, int sessionId, const MediaInfo& info) {
  Lock lock(m_sessionMutex);
  m_logger->Info("projection init (castSessionInit):{}, {}", reqId, sessionId);
  // Zero stands for no request in flight, so an init with id 0 cannot match by chance. With
  // request 5 pending, an init for 5 is taken and one for 4 is logged and dropped.
  if (m_iLastSessionId == 0 || reqId != m_iLastSessionId) {
    m_logger->Warn("projection init for reqId:{} while m_iLastSessionId:{}, ignored", reqId, m_iLastSessionId);
    return;
  }
  m_logger->Info("recv peer mediainfo,info.audio.ip:{}, info.ip:{}  name:{}, rtp:{}, rtcp:{}, w:{}, h:{}, video:{}",
                 info.audio.ip, info.ip, info.video.codes.name, info.video.rtpPort, info.video.rtcpPort,
                 info.video.codes.width, info.video.codes.height, !info.video.codes.key.empty());
  m_logger->Info("cursorRtpPort:{}, cursorRtcpPort:{}", info.video.cursorRtpPort, info.video.cursorRtcpPort);
  m_logger->Info("audio: rtp:{}, rtcp:{}", info.audio.rtpPort, info.audio.rtcpPort);
  m_logger->Info("remoteinput rdp:{}, touchPoint:{}", info.rdp.port, info.rdp.touchPiont);
  // The start signal brings only a session id, so the peer's addresses, ports and key flags are
  // kept here for the channels and sessions that DealCastStart creates.
  m_stPeerMediaInfo = info;
  m_iInitSessionId = sessionId;
  // StartProjection normally has set this state already, in which case the call is silent.
  UpdateCastState(CastStateWaitResStart2, true, false);
}

void RpcSession::DealCastStart(int sessionId) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastStart (onProjectionStart) castId:{} sessionId:{} m_iLastSessionId:{}", m_castId, sessionId,
                 m_iLastSessionId);
  // The last condition makes a repeated start harmless to the channel slots: creating channels
  // again would overwrite the stored ids, and the earlier channels could no longer be released.
  if (m_iInitSessionId == 0 || sessionId != m_iInitSessionId || m_castState == CastStateStart) {
    m_logger->Warn("DealCastStart sessionId:{} does not match the init's {}, ignored", sessionId, m_iInitSessionId);
    return;
  }
  // From here on the projection goes by the host's session id. Stops must name it, and a late init
  // or reject that carries the request id no longer matches once the two differ.
  m_iLastSessionId = sessionId;
  const int castId = GetCastId();
  // Channels and session are set up before capture is requested, so the first encoded frames have
  // somewhere to go.
  CreateCastShareChannel(castId);
  CreateCastShareSession(castId);
  onCastStartVideoCapture(castId);
  // In the pod case the sound is sent from elsewhere: the peer's address and ports and the plain
  // local key are handed over, and this session opens no audio channel or session of its own.
  if (m_stDpxAudioInfo.support) {
    const auto& a = m_stPeerMediaInfo.audio;
    m_logger->Info("DealCastStart pod audio case. ip:{} rtpPort:{} rtcpPort:{} key.empty:{} ", a.ip, a.rtpPort,
                   a.rtcpPort, m_stLocalMediaInfo.audio.key.empty());
    DealReqPodAudioStateChanged(true, a.ip, a.rtpPort, a.rtcpPort, m_stLocalMediaInfo.audio.key);
  } else {
    CreateCastAudioChannel(castId);
    CreateCastAudioSession(castId);
  }
  CreateTouchControlSession(castId);
  UpdateCastState(CastStateStart, true, false);
}

void RpcSession::DealCastRestart(int sessionId, const MediaInfo& info) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastRestart (onProjectionRestartReq) m_castId:{} session:{} m_iLastSessionId:{}", m_castId,
                 sessionId, m_iLastSessionId);
  // A restart is taken only for the session that the init named. With none named, the stored id is
  // 0 and the first test refuses everything, even a restart with id 0.
  if (m_iInitSessionId == 0 || sessionId != m_iInitSessionId) {
    m_logger->Warn("DealCastRestart sessionId:{} does not match the init's {}, ignored", sessionId, m_iInitSessionId);
    return;
  }
  // This is a reference into m_stPeerMediaInfo, so the comparison has to happen before that struct
  // is overwritten below; afterwards old and new would be equal and no change would be seen.
  const auto& oldAudio = m_stPeerMediaInfo.audio;
  // With supportChangeAudioPort set, a change of rtcp port from 7001 to 7003 asks for new audio;
  // without the flag the same change does not. A changed address counts regardless of the flag,
  // unless the old one was empty. The result is used only in the pod case.
  const bool restartAudio =
      (info.supportChangeAudioPort && (oldAudio.rtcpPort != info.audio.rtcpPort || oldAudio.key != info.audio.key)) ||
      (!oldAudio.ip.empty() && oldAudio.ip != info.audio.ip);
  m_stPeerMediaInfo = info;
  const int oldId = m_castId;
  TearDownMedia(oldId);
  m_logger->Info("DealCastRestart (onProjectionRestartReq) onCastStopVideoCapture iCastId:{} ", oldId);
  onCastStopVideoCapture(oldId);
  // The old media is gone by now, and what follows is built under a fresh id. Late frames of the
  // old encoder session therefore cannot slip into the new stream. The cast state is left alone,
  // so listeners see no stop and start.
  const int newId = RenewCastId();
  CreateCastShareSession(newId);
  CreateCastShareChannel(newId);
  if (m_stDpxAudioInfo.support) {
    const auto& a = m_stPeerMediaInfo.audio;
    m_logger->Info("DealCastRestart pod audio case.bNeedRestartAudio:{} ip:{} rtpPort:{} rtcpPort:{} key.empty:{} ",
                   restartAudio, a.ip, a.rtpPort, a.rtcpPort, m_stLocalMediaInfo.audio.key.empty());
    // Pod audio does not run through the channels torn down above, so it may go on undisturbed
    // when its peer data has not changed.
    if (restartAudio && m_rpcClient) {
      DealReqPodAudioStateChanged(true, a.ip, a.rtpPort, a.rtcpPort, m_stLocalMediaInfo.audio.key);
    }
  } else {
    CreateCastAudioSession(newId);
    CreateCastAudioChannel(newId);
  }
  CreateTouchControlSession(newId);
  m_logger->Info("DealCastRestart (onProjectionRestartReq) onCastRestartVideoCapture iCastNewId:{} ", newId);
  onCastRestartVideoCapture(newId);
}

// The host ended the projection, so no CastStop goes back, unlike in StopProjection. Clearing both
// ids makes a second stop, or a late start or restart, fall through their checks.
void RpcSession::DealCastStop(int sessionId) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastStop (onProjectionStop) castId:{} sessionId:{} m_iLastSessionId:{} castState:{} {}",
                 m_castId, sessionId, m_iLastSessionId, static_cast<int>(m_castState), ToString(m_castState));
  if (sessionId != m_iLastSessionId || m_iLastSessionId == 0 || m_castState == CastStateIdle) return;
  m_iLastSessionId = 0;
  m_iInitSessionId = 0;
  TearDownMedia(m_castId);
  m_logger->Info("DealCastStop (onProjectionStop) onCastStopVideoCapture iCastId:{} ", m_castId);
  onCastStopVideoCapture(m_castId);
  UpdateCastState(CastStateIdle, true, false);
}

void RpcSession::DealCastReject(int reqId) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealCastReject (onProjectionReject) reqId:{} curCastId:{} m_iLastSessionId:{}", reqId, m_castId,
                 m_iLastSessionId);
  if (reqId != m_iLastSessionId) return;
  // Forced, so that listeners hear of the rejection even if the state was idle already.
  UpdateCastState(CastStateIdle, true, true);
  m_logger->Info("DealCastReject (onProjectionReject)  onCastReject reqId:{}", reqId);
  onCastReject(m_castId);
}

// Serves both the host's signal and the retry timer. The id passed in is only logged; the request
// goes to the current cast id, because that is the id the share session was created with.
void RpcSession::DealKeyFrameRequest(int reqId) {
  m_logger->Info("DealKeyFrameRequest (onKeyframeRequest): {}", reqId);
  if (!m_video) return;
  try {
    m_video->RequestKeyFrame(m_aCastId.load(), marl::video::VideoType::Share);
  } catch (const std::exception& e) {
    m_logger->Warn("DealKeyFrameRequest exception occur:{}", e.what());
  }
}

// This handler and the four after it only log what the host reports; neither the stream nor the
// session's state changes.
void RpcSession::DealUpdateImageQuality(int reqId, int imageQuality) {
  m_logger->Info("DealUpdateImageQuality (updateImagequality),reqId:{} imageQuality:{}", reqId, imageQuality);
}

void RpcSession::DealSetResolution(marl::rpc_client::ResolutionType type, int fps) {
  m_logger->Info("DealSetResolution (onSetResolution),type:{} fps:{}", static_cast<int>(type), fps);
}

void RpcSession::DealSetIsTalking(bool isTalking) {
  m_logger->Info("DealSetIsTalking (onSetIsTalking),isTalking:{}", isTalking);
}

void RpcSession::DealUpdateVideoCapability(const std::string& param) {
  m_logger->Info("DealUpdateVideoCapability {}", param);
}

void RpcSession::DealUpdateStatus(const marl::rpc_client::CastStatus& status) {
  m_logger->Info("DealUpdateStatus (updateStatus) share send:{}, active:{} recv:{} hasShare:{} record:{} ",
                 status.sharing, status.active, status.recvShare, status.hasShare, status.recording);
}

void RpcSession::DealShareIncoming(const marl::rpc_client::ShareInfo& info) {
  m_logger->Info("DealShareIncoming (onShareIncoming) sender name:{}", info.senderName);
}

// Here the host asks for the end instead of announcing it, so StopProjection is used, which sends
// CastStop in reply. It takes the lock again, which the recursive mutex allows.
void RpcSession::DealShareStop(int reqId) {
  Lock lock(m_sessionMutex);
  m_logger->Info("DealShareStop (onShareStop) reqId:{}", reqId);
  if (m_iLastSessionId == 0 || reqId != m_iLastSessionId) {
    m_logger->Warn("DealShareStop reqId:{} is not the projection's {}, ignored", reqId, m_iLastSessionId);
    return;
  }
  StopProjection(true);
}

void RpcSession::DealShareStreamStart(int sessionId, const MediaInfo&) {
  m_logger->Info("DealShareStreamStart (onShareStreamStart) reqId:{}", sessionId);
}

void RpcSession::DealRecvShareReqFailed(int sessionId, marl::rpc_client::RecvError) {
  m_logger->Info("DealRecvShareReqFailed (onRecvShareError) reqId:{}", sessionId);
}

// Sessions go before their channels, so the producer is stopped before its way out is closed.
// Calling it with nothing open does little, since empty channel slots are skipped. Touch control
// is only queued for removal and may end after this returns.
void RpcSession::TearDownMedia(int castId) {
  DestroyCastShareSession(castId);
  DestroyCastShareChannel(castId);
  DestroyCastAudioSession(castId);
  DestroyCastAudioChannel(castId);
  DestroyTouchControlSession(castId);
}

// Not one of the projection's own lines: media that leaves this computer in
// clear is a safety matter the log has to show.
void RpcSession::WarnUnencrypted(int castId, const char* medium) {
  m_logger->Warn("cast {} {} leaves unencrypted", castId, medium);
}

// The caller must have checked m_castTransfer. The names passed in serve the log, and "rtp" also
// adds the socket type to it. An exception leaves the slot as it was, and the projection goes on
// without this channel.
void RpcSession::CreateChannel(const char* op, const char* what, const char* slotName,
                               const marl::cast_transfer::ChannelInfo& info, std::atomic<int>& slot, int castId) {
  try {
    const int id = m_castTransfer->CreateChannel(info);
    // Failure codes of zero or below are stored as 0, the one value that the send, receive and
    // release code treats as no channel.
    slot.store(id > 0 ? id : 0);
    m_logger->Info("{} {} data: iCastId:{} {}:{} ChannelInfo:[{}", op, what, castId, slotName, id,
                   ChannelText(info, std::string(what) == "rtp"));
    if (id <= 0) m_logger->Warn("{} {} channel not created, castId:{} result:{}", op, what, castId, id);
  } catch (const std::exception& e) {
    m_logger->Warn("{} {} exception occur:{}", op, what, e.what());
  }
}

void RpcSession::CreateCastShareChannel(int castId) {
  m_logger->Info("CreateCastShareChannel iCastId:{}", castId);
  if (!m_castTransfer) {
    m_logger->Warn("CreateCastShareChannel fail, cast transfer impl absent. castId:{}", castId);
    return;
  }
  const bool gadget = m_rpcClient && m_rpcClient->GetGadgetChannelType();
  // The normalised name is compared, so any spelling of "mjpeg" in upper or lower case selects
  // protocol type 1. Every other codec, unknown names included, uses 0.
  const bool tcp = GetVideoCodecName(m_stLocalMediaInfo.video.codes.name) == "MJPEG";
  marl::cast_transfer::ChannelInfo info;
  info.localIp = m_stLocalMediaInfo.ip;
  info.localPort = m_stLocalMediaInfo.video.rtpPort;
  info.remoteIp = m_stPeerMediaInfo.ip;
  info.remotePort = m_stPeerMediaInfo.video.rtpPort;
  info.socketType = gadget ? marl::cast_transfer::SocketType::Gadget : marl::cast_transfer::SocketType::Bsd;
  info.socketProtocolType = tcp ? 1 : 0;
  CreateChannel("CreateCastShareChannel", "rtp", "m_iVideoRtpChId", info, m_iVideoRtpChId, castId);
  PublishSender(m_videoRtpSender, m_iVideoRtpChId.load());
  // The same struct is reused for rtcp, so addresses and protocol type carry over and only the
  // ports change. The socket type must be set back, since the gadget type applies to the rtp
  // channel alone.
  info.localPort = m_stLocalMediaInfo.video.rtcpPort;
  info.remotePort = m_stPeerMediaInfo.video.rtcpPort;
  info.socketType = marl::cast_transfer::SocketType::Bsd;
  CreateChannel("CreateCastShareChannel", "rtcp", "m_iVideoRtcpChId", info, m_iVideoRtcpChId, castId);
  PublishSender(m_videoRtcpSender, m_iVideoRtcpChId.load());
}

// Lets video packets go straight to the channel's sender. Without a valid id the slot is left
// untouched, and ForwardVideo's callback remains as the way to send.
void RpcSession::PublishSender(ChannelSenderSlot& slot, int channelId) {
  if (channelId <= 0) return;
  try {
    slot.Publish(m_castTransfer->GetChannelSender(channelId));
  } catch (const std::exception&) {
    // Packets then go through SendData by id.
  }
}

// No direct sender is published for audio; its packets are sent by channel id in Forward.
void RpcSession::CreateCastAudioChannel(int castId) {
  m_logger->Info("CreateCastAudioChannel iCastId:{}", castId);
  if (!m_castTransfer) {
    m_logger->Warn("CreateCastAudioChannel fail, cast transfer impl absent. castId:{}", castId);
    return;
  }
  const bool gadget = m_rpcClient && m_rpcClient->GetGadgetChannelType();
  marl::cast_transfer::ChannelInfo info;
  info.localIp = m_stLocalMediaInfo.ip;
  info.localPort = m_stLocalMediaInfo.audio.rtpPort;
  info.remoteIp = m_stPeerMediaInfo.ip;
  info.remotePort = m_stPeerMediaInfo.audio.rtpPort;
  info.socketType = gadget ? marl::cast_transfer::SocketType::Gadget : marl::cast_transfer::SocketType::Bsd;
  CreateChannel("CreateCastAudioChannel", "rtp", "m_iAudioRtpChId", info, m_iAudioRtpChId, castId);
  info.localPort = m_stLocalMediaInfo.audio.rtcpPort;
  info.remotePort = m_stPeerMediaInfo.audio.rtcpPort;
  info.socketType = marl::cast_transfer::SocketType::Bsd;
  CreateChannel("CreateCastAudioChannel", "rtcp", "m_iAudioRtcpChId", info, m_iAudioRtcpChId, castId);
}

void RpcSession::CreateCastShareSession(int castId) {
  // Reset before the session can produce data, because a count of zero marks the first rtp packet,
  // the one that starts the key frame timer in DealVideoDataToTransfer.
  iVideoRtpSendDataCount.store(0);
  iVideoRtcpSendDataCount.store(0);
  if (!m_video) {
    m_logger->Warn("create cast share session fail, video impl not init");
    return;
  }
  try {
    using namespace marl::video;
    const auto& local = m_stLocalMediaInfo.video.codes;
    const auto& peer = m_stPeerMediaInfo;
    VideoStreamInfo info;
    info.stream.transportId = 0;
    info.stream.mediaDirection = MediaDirection::Send;
    info.localCodec = VideoCodec{};
    info.localCodec.profile = CodecProfile::Baseline;
    VideoCodec& remote = info.remoteCodec;
    remote.name = GetVideoCodecName(local.name);
    remote.payload = local.payload;
    remote.bandWidth = ClampBandwidth(local.bitrate);
    remote.sampleRate = 0;
    remote.profile = CodecProfile::Baseline;
    remote.frameRate = local.framerate;
    remote.width = local.width;
    remote.height = local.height;
    remote.param.params["format-yuv420r44"] = "0";
    auto& send = info.stream.channelSend;
    auto& recv = info.stream.channelReceive;
    // The peer's flag decides whether keys are used, but the key text is the plain local one,
    // which the host received encrypted in the offer. Both directions share it.
    if (peer.video.codes.rtcpkeyPresent) {
      send.rtpKey = recv.rtpKey = local.key;
      send.rtcpKey = recv.rtcpKey = local.rtcpkey;
      const auto rtpWords = Words(local.key);
      // A line such as "1 SUITE PARAMS" splits into three words, of which the second names the
      // encryption type and the third its parameters. A shorter line leaves both unset, and the
      // check keeps the indexing within bounds.
      if (rtpWords.size() >= 3) {
        send.encryptType = recv.encryptType = rtpWords[1];
        send.rtpKeyParams = recv.rtpKeyParams = rtpWords[2];
      }
      const auto rtcpWords = Words(local.rtcpkey);
      if (rtcpWords.size() >= 3) {
        // The rtcp line is read second, so its encryption type replaces the one taken from the rtp
        // line if the two differ.
        send.encryptType = recv.encryptType = rtcpWords[1];
        send.rtcpKeyParams = recv.rtcpKeyParams = rtcpWords[2];
      }
    }
    if (send.rtpKey.empty()) WarnUnencrypted(castId, "video");
    send.rtpPort = peer.video.rtpPort;
    send.rtcpPort = peer.video.rtcpPort;
    send.ipAddr = peer.ip;
    // A peer that insists on a size overrides the local one: with 1920x1080 here and 1280x720
    // asked for, the stream is encoded at 1280x720.
    if (peer.SpecifyResolution) {
      remote.width = peer.video.codes.width;
      remote.height = peer.video.codes.height;
    }
    remote.param.params["zx-capset"] = "1";
    VideoCodec fpr;
    fpr.name = "ZX-FPR";
    fpr.profile = CodecProfile::Baseline;
    fpr.param.params = {{"zx-capset", "7"}, {"zx-ver", "1"}, {"zx-ext", "19"}};
    info.remoteCodecs.push_back(fpr);
    info.transport = 2;
    info.transportMode = 1;
    info.auxFlag = false;
    info.enableDpxEncode = true;
    info.auxValue = 1;
    info.enableCursorSplit = false;
    info.needTransform = false;
    info.transformWidth = 0;
    info.transformHeight = 0;
    info.version = 0;
    m_logger->Info(
        "createavcsesion data: iCastId:{} direction:{} encryptType:{} ip:{} rtpPort:{} codec:{} width:{} height:{} "
        "frameRate:{} bandWidth:{}",
        castId, static_cast<int>(info.stream.mediaDirection), send.encryptType, send.ipAddr, send.rtpPort,
        remote.name, remote.width, remote.height, remote.frameRate, remote.bandWidth);
    // The session has to exist before sharing can start on it. If creating it throws, the start is
    // skipped and the error is only logged.
    m_video->CreateAvcSession(castId, VideoType::Share, info);
    m_video->StartShareSession(castId, ShareConfig{MediaDirection::Send, ShareMode::Document});
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastShareSession exception occur:{}", e.what());
  }
}

void RpcSession::CreateCastAudioSession(int castId) {
  m_logger->Info("CreateCastAudioSession iCastId:{}", castId);
  iAudioRtpSendDataCount.store(0);
  iAudioRtcpSendDataCount.store(0);
  if (!m_audio) {
    m_logger->Warn("CreateCastAudioSession fail, audio impl not init. castId:{}", castId);
    return;
  }
  try {
    using namespace marl::audio;
    // Rearms the dropping of the first rtp packet for the new session, and has to happen before
    // StartSession lets data flow.
    m_bAudioDataStarted.store(false);
    m_logger->Info("CreateCastAudioSession CreateSession m_castId:{} channelType:Tvs supportbyod {}", m_castId,
                   m_bSupportByod);
    m_audio->CreateSession(m_castId, Tvs, MediaDirection::SendRecv);
    AudioStreamInfo info;
    info.payloadDtmf = 0;
    info.rtpKeepLiveTime = 0;
    info.stream.transportId = 0;
    info.stream.mediaDirection = MediaDirection::SendRecv;
    info.transportKind = 0;
    info.localCodec.channel = 1;
    AudioCodec& remote = info.remoteCodec;
    // L16 is uncompressed 16-bit sound. At 32000 samples a second, one channel and 10 ms per
    // packet, each packet holds 320 samples, or 640 bytes of payload.
    remote.name = "L16";
    remote.payload = 109;
    remote.bandWidth = 0;
    remote.sampleRate = 32000;
    remote.packetTime = 10;
    remote.channel = 1;
    remote.fecCodeType = 0;
    info.numericSetting1 = 1;
    info.numericSetting2 = 1;
    info.rtpSsrcId = 0;
    info.trailingFlag = false;
    // As with video, the peer's answer decides whether a key is set, and the key used is the plain
    // local one.
    const bool keyed = m_stPeerMediaInfo.audio.keyPresent;
    m_logger->Info("CreateCastAudioSession audio key isset value:{},", keyed);
    if (keyed) {
      const std::string& key = m_stLocalMediaInfo.audio.key;
      info.stream.channelSend.rtpKey = key;
      const auto words = Words(key);
      if (words.size() >= 3) {
        info.stream.channelSend.encryptType = words[1];
        info.stream.channelSend.rtpKeyParams = words[2];
      } else {
        m_logger->Info("CreateCastAudioSession audio key invalid Here. key.empty:{}", key.empty());
      }
    } else {
      m_logger->Info("CreateCastAudioSession audio key isset value:{} Not Need Set Key. Here.", keyed);
    }
    if (info.stream.channelSend.rtpKey.empty()) WarnUnencrypted(castId, "audio");
    m_logger->Info(
        "CreateCastAudioSession UpdateSessionAudioStreamInfo m_castId:{} remoteCodec[sampleRate:{} channel:{} "
        "fecCodeType:{} name:{} payload:{} packetTime:{} bandWidth]  ",
        m_castId, remote.sampleRate, remote.channel, remote.fecCodeType, remote.name, remote.payload,
        remote.packetTime);
    m_audio->UpdateSessionAudioStreamInfo(m_castId, info);
    m_audio->StartSession(m_castId);
    // Set last, so that an exception in any earlier step does not mark the session as created.
    bAudioSessionCreated = true;
  } catch (const std::exception& e) {
    m_logger->Warn("CreateCastAudioSession exception occur:{}", e.what());
  }
}

// Copies everything the task needs while the caller holds the session's lock, because the task
// runs later without it. Creation and removal share m_strand, so on a restart the removal of the
// old id, queued first, also runs first.
void RpcSession::CreateTouchControlSession(int castId) {
  const bool gadget = m_rpcClient && m_rpcClient->GetGadgetChannelType();
  const marl::rpc_client::HostInfo host = m_rpcClient ? m_rpcClient->GetHostInfo() : marl::rpc_client::HostInfo{};
  m_logger->Info("CreateTouchControlSession CreateTouchControlTask castId:{} bGadgetType:{} stHostInfo.dpxNetState:{}",
                 castId, gadget, host.dpxnetstate);
  // What the task needs of the session, taken here under the session's lock.
  const std::string qdsIp = m_stHostConfigInfo.strQdsIp;
  // The QDS address is used only when the host reports a nonzero dpxnetstate and an address is
  // configured; otherwise input goes to the peer's own address.
  const bool viaQds = host.dpxnetstate != 0 && !qdsIp.empty();
  marl::touch_control::RemoteInputInfo input;
  input.eProtocolVer = marl::touch_control::PcClientV1;
  input.remoteIp = viaQds ? qdsIp : m_stPeerMediaInfo.ip;
  input.port = m_stPeerMediaInfo.rdp.port;
  input.codeWidth = m_stLocalMediaInfo.video.codes.width;
  input.codeHeight = m_stLocalMediaInfo.video.codes.height;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  Fiber::Async(
      [weak, castId, gadget, viaQds, qdsIp, input]() mutable {
        // The session may have ended while the task was queued; then there is nothing left to
        // control.
        auto self = weak.lock();
        if (!self) return;
        // A gadget channel takes type 2 at once. On the QDS route the initialised library decides:
        // gadget gives 2, otherwise vnet gives 1, and neither gives 0. On the plain route the
        // struct's default stays.
        if (gadget) {
          input.socketType = 2;
        } else if (viaQds) {
          const bool gadgetLib = self->m_castTransfer && self->m_castTransfer->GetGadgetLibInitState();
          const bool vnetLib = self->m_castTransfer && self->m_castTransfer->GetVnetLibInitState();
          input.socketType = gadgetLib ? 2 : (vnetLib ? 1 : 0);
        }
        self->m_logger->Info("CreateTouchControlSession CreateTouchControlTask fn castId:{} bGadgetType:{} "
                             "stHostDevConfig.strQdsIp:{}",
                             castId, gadget, qdsIp);
        if (!self->m_touchControl) {
          self->m_logger->Warn(
              "CreateTouchControlSession CreateTouchControlTask fail, not touch control impl here. castId:{}", castId);
          return;
        }
        try {
          const bool ok = self->m_touchControl->CreateTouchControlTask(castId, input);
          self->m_logger->Info(
              "CreateTouchControlSession CreateTouchControlTask castId:{} host ip:{} port:{} code-W:{} code-H:{} "
              "bGadgetType:{} eProtocolType:{}",
              castId, input.remoteIp, input.port, input.codeWidth, input.codeHeight, gadget, input.socketType);
          // The talk id can be set only on a task that exists, and it equals the cast id. A
          // failure costs the touch input but not the picture.
          if (ok) {
            self->m_touchControl->UpdateTouchControlTalkId(castId, castId);
          } else {
            self->m_logger->Warn("CreateTouchControlSession castId:{} task not created, projection goes on", castId);
          }
        } catch (const std::exception& e) {
          self->m_logger->Warn("CreateTouchControlSession exception occur:{}", e.what());
        }
      },
      m_strand, "CreateTouchControlSession");
}

// Returns before the removal has run. Ids of zero or below never had a task, so nothing is queued
// for them.
void RpcSession::DestroyTouchControlSession(int castId) {
  if (castId <= 0) return;
  std::weak_ptr<RpcSession> weak = weak_from_this();
  Fiber::Async(
      [weak, castId] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->m_touchControl) {
          self->m_logger->Warn(
              "DestroyTouchControlSession DestroyTouchControlTask fail, not touch control impl here. castId:{}",
              castId);
          return;
        }
        try {
          self->m_touchControl->DestroyTouchControlTask(castId);
          self->m_logger->Info("DestroyTouchControlSession DestroyTouchControlTask host castId:{}", castId);
        } catch (const std::exception& e) {
          self->m_logger->Warn("DestroyTouchControlSession exception occur:{}", e.what());
        }
      },
      m_strand, "DestroyTouchControlSession");
}

void RpcSession::DestroyCastShareSession(int castId) {
  m_logger->Info("DestroyCastShareSession iCastId:{}", castId);
  iVideoRtpSendDataCount.store(0);
  // Stops the retries before the session they ask is released. It stands ahead of the check below,
  // so the timer ends even without a video module or a valid id.
  StopReqKeyFrameTimerTask();
  if (castId <= 0 || !m_video) return;
  try {
    m_video->StopShareSession(castId);
  } catch (const marl::base::exception::MarlException& e) {
    m_logger->Warn("session[{}] stop share session fail, exception=[{}:{}]", castId, e.Code(), e.what());
  }
  // A separate try, so that the session is still released when stopping the share failed.
  try {
    m_video->ReleaseSession(castId, marl::video::VideoType::Share);
  } catch (const marl::base::exception::MarlException& e) {
    m_logger->Warn("session[{}] release share session fail, exception=[{}:{}]", castId, e.Code(), e.what());
  }
}

// The slot is cleared only after the release succeeded, so an id whose release threw stays stored
// for a later attempt. Empty slots are skipped, which makes a repeated call do nothing.
void RpcSession::ReleaseChannels(const char* op, std::atomic<int>& first, std::atomic<int>& second) {
  try {
    for (std::atomic<int>* slot : {&first, &second}) {
      const int id = slot->load();
      if (id > 0) {
        m_castTransfer->ReleaseChannel(id);
        slot->store(0);
      }
    }
  } catch (const std::exception& e) {
    m_logger->Warn("{} exception occur:{}", op, e.what());
  }
}

void RpcSession::DestroyCastShareChannel(int castId) {
  m_logger->Info("DestroyCastShareChannel iCastId:{}", castId);
  if (!m_castTransfer) return;
  // The direct senders are cleared before their channels are released, so that new packets do not
  // go out through a sender whose channel is gone.
  m_videoRtpSender.Clear();
  m_videoRtcpSender.Clear();
  ReleaseChannels("DestroyCastShareChannel", m_iVideoRtcpChId, m_iVideoRtpChId);
}

void RpcSession::DestroyCastAudioChannel(int castId) {
  m_logger->Info("DestroyCastAudioChannel iCastId:{}", castId);
  if (!m_castTransfer) return;
  ReleaseChannels("DestroyCastAudioChannel", m_iAudioRtcpChId, m_iAudioRtpChId);
}

// Stop and release have their own try blocks, so a failed stop does not prevent the release. The
// created flag and the counters are reset even without an audio module.
void RpcSession::DestroyCastAudioSession(int castId) {
  try {
    m_logger->Info("DestroyCastAudioSession iCastId:{}", castId);
    bAudioSessionCreated = false;
    iAudioRtpSendDataCount.store(0);
    iAudioRtcpSendDataCount.store(0);
    if (!m_audio || castId < 1) return;
    try {
      m_audio->StopSession(castId);
    } catch (const std::exception& e) {
      m_logger->Warn("DestroyCastAudioSession StopSession exception occur:{}", e.what());
    }
    try {
      m_audio->ReleaseSession(castId);
    } catch (const std::exception& e) {
      m_logger->Warn("DestroyCastAudioSession ReleaseSession exception occur:{}", e.what());
    }
    m_bAudioDataStarted.store(false);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyCastAudioSession exception occur:{}", e.what());
  }
}

// CountForwarded runs before the channel is checked, so packets that arrive without an open
// channel pass through it as well and are then dropped.
void RpcSession::Forward(int channelId, const std::vector<int8_t>& packet, std::atomic<uint32_t>& counter,
                         const char* format, int talkId, std::size_t size) {
  CountForwarded(*m_logger, channelId, counter, format, talkId, size);
  if (channelId > 0) m_castTransfer->SendData(channelId, packet);
}

void RpcSession::ForwardVideo(const ChannelSenderSlot& sender, int channelId, const std::vector<unsigned char>& data,
                              std::atomic<uint32_t>& counter, const char* format, int talkId) {
  CountForwarded(*m_logger, channelId, counter, format, talkId, data.size());
  // The published sender is the first choice; the callback is the way by id and sends nothing
  // without a valid channel.
  sender.Send(data, [&](const std::vector<int8_t>& packet) {
    if (channelId > 0) m_castTransfer->SendData(channelId, packet);
  });
}

void RpcSession::DealVideoDataToTransfer(int talkId, marl::video::VideoType, const std::vector<unsigned char>& data,
                                         marl::video::NetStreamType streamType) {
  // Runs for each packet, so it compares the atomic id instead of taking the session lock. After a
  // restart from id 7 to id 8, frames still tagged 7 end here.
  if (talkId != m_aCastId.load(std::memory_order_acquire) || !m_castTransfer) return;
  using marl::video::NetStreamType;
  if (streamType != NetStreamType::Data && streamType != NetStreamType::Signal) return;
  try {
    if (streamType == NetStreamType::Data) {
      // Tested before ForwardVideo counts the packet, so it holds for the start of a stream. The
      // timer then requests key frames for a few seconds, and it is started on the logic executor,
      // where its ticks run too.
      if (iVideoRtpSendDataCount.load() == 0) {
        std::weak_ptr<RpcSession> weak = weak_from_this();
        Fiber::Async(
            [weak] {
              if (auto self = weak.lock()) self->StartReqKeyFrameTimerTask(1000);
            },
            Fiber::GetLogicExecutor(), "RpcSession.StartReqKeyFrameTimerTask");
      }
      ForwardVideo(m_videoRtpSender, m_iVideoRtpChId.load(), data, iVideoRtpSendDataCount,
                   "DealVideoDataToTransfer rtp castId:{} channelId:{} iVideoRtpSendDataCount:{} data.size:{} ", talkId);
    } else {
      ForwardVideo(m_videoRtcpSender, m_iVideoRtcpChId.load(), data, iVideoRtcpSendDataCount,
                   "DealVideoDataToTransfer rtp castId:{} channelId:{} iVideoRtcpSendDataCount:{} data.size:{} ", talkId);
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DealVideoDataToTransfer exception occur:{}", e.what());
  }
}

void RpcSession::DealAudioDataToTransfer(int talkId, const std::vector<uint8_t>& data,
                                         marl::audio::NetStreamType type) {
  if (talkId != m_aCastId.load(std::memory_order_acquire) || !m_castTransfer) return;
  using marl::audio::NetStreamType;
  try {
    // Kept per thread so that its memory is reused from packet to packet without a lock. The next
    // packet on the thread overwrites it, so the contents count only during the call to Forward.
    thread_local std::vector<int8_t> packet;
    if (type == NetStreamType::Rtp) {
      // exchange sets the flag and returns its former value in one step, so of several threads
      // arriving together just one sees false and drops its packet. Rtcp packets neither test nor
      // set the flag.
      if (!m_bAudioDataStarted.exchange(true)) return;  // the first packet of a session is dropped
      const auto* bytes = reinterpret_cast<const int8_t*>(data.data());
      packet.assign(bytes, bytes + data.size());
      Forward(m_iAudioRtpChId.load(), packet, iAudioRtpSendDataCount,
              "DealAudioDataToTransfer rtp castId:{} channelId:{} iAudioRtpSendDataCount:{} data.size:{} ", talkId,
              data.size());
    } else if (type == NetStreamType::Rtcp) {
      const auto* bytes = reinterpret_cast<const int8_t*>(data.data());
      packet.assign(bytes, bytes + data.size());
      Forward(m_iAudioRtcpChId.load(), packet, iAudioRtcpSendDataCount,
              "DealAudioDataToTransfer rtp castId:{} channelId:{} iAudioRtcpSendDataCount:{} data.size:{} ", talkId,
              data.size());
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DealAudioDataToTransfer exception occur:{}", e.what());
  }
}

void RpcSession::DealTransferDataToVideo(int channelId, const std::vector<int8_t>& data) {
  if (!m_video) return;
  try {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The ids are read once into locals, so one packet is compared with fixed values even if a
    // teardown clears the slots meanwhile.
    const int videoRtp = m_iVideoRtpChId.load();
    const int videoRtcp = m_iVideoRtcpChId.load();
    const int audioRtp = m_iAudioRtpChId.load();
    const int audioRtcp = m_iAudioRtcpChId.load();
    const int castId = m_aCastId.load();
    // An unused slot holds 0, so the test for nonzero keeps a packet with channel id 0 from being
    // taken for one of its channels. Packets of channels that belong to none of the four slots are
    // ignored.
    if (videoRtp != 0 && channelId == videoRtp) {
      m_video->PushVideoNetData(castId, marl::video::VideoType::Share,
                                std::vector<unsigned char>(bytes, bytes + data.size()), marl::video::NetStreamType::Data);
    } else if (videoRtcp != 0 && channelId == videoRtcp) {
      m_video->PushVideoNetData(castId, marl::video::VideoType::Share,
                                std::vector<unsigned char>(bytes, bytes + data.size()),
                                marl::video::NetStreamType::Signal);
    } else if (audioRtp != 0 && channelId == audioRtp && castId >= 1 && m_audio) {
      // Audio also needs a valid cast id and an audio module; without them the packet is dropped.
      // The bytes are copied because the module takes unsigned data while the channel delivers
      // signed.
      m_audio->RecvAudioNetData(castId, std::vector<uint8_t>(bytes, bytes + data.size()), marl::audio::NetStreamType::Rtp,
                                marl::audio::AudioRtpExtendInfo{});
    } else if (audioRtcp != 0 && channelId == audioRtcp && castId >= 1 && m_audio) {
      m_audio->RecvAudioNetData(castId, std::vector<uint8_t>(bytes, bytes + data.size()),
                                marl::audio::NetStreamType::Rtcp, marl::audio::AudioRtpExtendInfo{});
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DealTransferDataToVideo exception occur:{} ,iChannelId:{}", e.what(), channelId);
  }
}

}  // namespace marl::cast
