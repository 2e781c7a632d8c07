/*
 * Steers the pod by posting small JSON bodies to fixed URLs and learns the outcome from messages
 * that arrive later. Init connects the receive handler and the session's own touch request signal,
 * then queries the pod; DealUcpRecvData sorts what comes back by URL and hands it to a parser. A
 * reported screen start or stop changes the cast state and emits a touch request, which hops to
 * the worker executor. There the touch task is made and its address is sent to the pod. The client
 * handle and cast id are therefore kept twice, plain for the logic executor and atomic for the
 * worker.
 */
#include "marl/cast/sessions/pod_ucp_session.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/cast/core/find_module.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/touch_control/touch_control.h"

namespace marl::cast {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::json::GetJsonValue;
using marl::base::threading::Fiber;

constexpr const char* kStatusQuery = "/dpxctl/v1/status/query";
constexpr const char* kStatusSet = "/dpxctl/v1/status/set";
constexpr const char* kStatusUpdate = "/dpxctl/v1/status/update";
constexpr const char* kQueryReport = "/dpxctl/v1/status/query-report";
constexpr const char* kCapability = "/dpxctl/v1/software/capability";
constexpr const char* kCapabilityNotify = "/dpxctl/v1/software/capability_notify";
constexpr const char* kAudioStart = "/dpxctl/v1/audio/start";
constexpr const char* kAudioStop = "/dpxctl/v1/audio/stop";

// The body as a JSON object, or null when it is none.
nlohmann::json ParseObject(const std::string& body) {
  // Text that does not parse and valid JSON of another kind, such as [1], both end as null, so
  // callers need just one is_object test.
  try {
    auto json = marl::base::json::Parse(body);
    if (json.is_object()) return json;
  } catch (const std::exception&) {
  }
  return nullptr;
}

// A non-empty text value of `key`.
bool GetText(const nlohmann::json& json, const char* key, std::string& out) {
  // Reads into a local first, so `out` keeps its old value when the key is missing or its text is
  // empty.
  std::string value;
  if (!GetJsonValue(json, key, value) || value.empty()) return false;
  out = value;
  return true;
}

// A plain substring test: "restart" also contains "start".
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Either module pointer may be null. Each use below tests for that, so the session still runs with
// that part switched off. The atomic handle is seeded here because Send reads it rather than the
// base class's field.
PodUcpSession::PodUcpSession(long long handle, int kind, bool onPod)
    : CastSession(handle, static_cast<ProtocolType>(kind), onPod),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.pod_ucp_session")),
      m_castTransfer(FindModule<marl::cast_transfer::CastTransfer>()),
      m_touchControl(FindModule<marl::touch_control::TouchControl>()),
      m_aHandle(handle) {
  SetPodDevExist(true);
}

PodUcpSession::~PodUcpSession() = default;

// Both copies must change together: DealUcpRecvData filters by the base field while Send addresses
// the pod by the atomic one.
void PodUcpSession::SetClientHandle(long long clientHandle) {
  CastSession::SetClientHandle(clientHandle);
  m_aHandle.store(clientHandle);
}

// The atomic copy is what the worker compares a queued touch request with, to drop one made for an
// older cast.
void PodUcpSession::SetCastId(int castId) {
  CastSession::SetCastId(castId);
  m_aCastId.store(castId);
}

// The session must already be owned by a shared_ptr, or the weak pointer is empty and the handlers
// do nothing. Holding it weakly lets the session die while callbacks are still queued. The
// handlers are connected before the queries go out, so that no answer can arrive unheard.
void PodUcpSession::Init() {
  m_logger->Info("Init  castType:{}{}", static_cast<int>(m_castType), ToString(m_castType));
  std::weak_ptr<PodUcpSession> weak = weak_from_this();
  if (m_castTransfer) {
    m_connections.emplace_back(m_castTransfer->GetUcpEventSignals().onRecvData.Connect(
        [weak](long long handle, const marl::cast_transfer::UcpMessageInfo& message) {
          if (auto self = weak.lock()) self->DealUcpRecvData(handle, message);
        },
        Fiber::GetLogicExecutor(), "PodUcpSession.casttransfer.onRecvData"));
  }
  // The session listens to its own signal to move touch work from the logic executor to the worker
  // executor.
  m_connections.emplace_back(onReqTouchServerAction.Connect(
      [weak](int castId, bool create) {
        if (auto self = weak.lock()) self->DealReqTouchControlAction(castId, create);
      },
      Fiber::GetWorkerExecutor(), "PodUcpSession.onReqTouchServerAction"));
  if (m_castTransfer) strDevIp = m_castTransfer->GetClientNetInfo(m_lClientHandle).ip;
  m_logger->Info("Init  castType:{}{} strDevIp:{}", static_cast<int>(m_castType), ToString(m_castType), strDevIp);
  QueryHardScreenShareMuteStatus();
  // The mute state is asked for with either cast type, the screen state just for hardware casting.
  // A session switched to hardware later asks from UpdateCastType.
  if (m_castType == HARDWARE_CODED) QueryHardScreenShareStatus();
}

// The handle becomes -1 first, so messages from the pod no longer match and nothing more is sent
// to it. Clearing the connections also cuts the touch request signal, which is why the last
// destroy is posted directly instead of emitted.
void PodUcpSession::UnInit() {
  m_logger->Info("UnInit castId:{} castType:{}{} castState:{}{}", m_castId, static_cast<int>(m_castType),
                 ToString(m_castType), static_cast<int>(m_castState), ToString(m_castState));
  SetClientHandle(-1);
  m_connections.clear();
  // The task captures the module and the id by value, so it can run after the session is gone.
  auto touch = m_touchControl;
  const int castId = m_castId;
  Fiber::Async(
      [touch, castId] {
        // An id of 0 or below counts as no cast, so there is no task to destroy.
        if (!touch || castId <= 0) return;
        try {
          touch->DestroyTouchControlTask(castId);
        } catch (const std::exception&) {
        }
      },
      Fiber::GetWorkerExecutor(), "PodUcpSession.UnInit.DestroyTouchControlTask");
  if (m_castType == HARDWARE_CODED) UpdateConnectstate(ConStateNotConnected);
}

// Turns a missing module, a refused send and an exception into the same false, so callers need no
// handling of their own. The return value and `sent` are equal. It reads the atomic handle because
// NotifyTouchControlInfo calls it from the worker executor. True says that the message was handed
// over, not that the pod acted on it.
bool PodUcpSession::Send(const char* sender, const std::string& url, const std::string& body, bool& sent) {
  sent = false;
  if (!m_castTransfer) return false;
  try {
    sent = m_castTransfer->SendUcpData(m_aHandle.load(), url, body);
  } catch (const std::exception& e) {
    m_logger->Warn("{} exception occur:{}", sender, e.what());
    sent = false;
  }
  return sent;
}

bool PodUcpSession::QueryHardScreenShareMuteStatus() {
  bool ok = false;
  Send("QueryHardScreenShareMuteStatus", kStatusQuery, R"({"screen_mute": "on"})", ok);
  m_logger->Info("QueryHardScreenShareMuteStatus action m_handle:{} bRet:{}", m_lClientHandle, ok);
  return ok;
}

// The result covers the sending alone; the pod's state comes later through DealUcpRecvData.
bool PodUcpSession::QueryHardScreenShareStatus() {
  bool ok = false;
  Send("QueryHardScreenShareStatus", kStatusQuery,
       R"({"screen_state": "start","share_ucp": "connect","wifi_state": "connect"})", ok);
  m_logger->Info("QueryHardScreenShareStatus action m_handle:{} bRet:{}", m_lClientHandle, ok);
  return ok;
}

bool PodUcpSession::SetHardScreenShareStatus(bool start) {
  // The pod's button toggles: start and stop send the same body.
  const char* expected = start ? "stop" : "start";
  // A start expects the last report to contain "stop", and a stop expects "start". With "start"
  // reported and bStart true, the search for "stop" fails and a warning is logged, but the toggle
  // is still sent. Before the first report the text is empty and the check is skipped.
  if (!m_strLastScreenState.empty() && m_strLastScreenState.find(expected) == std::string::npos) {
    m_logger->Warn("SetHardScreenShareStatus bStart:{} while the pod last reported screen_state:{}", start,
                   m_strLastScreenState);
  }
  bool ok = false;
  // fmt turns doubled braces into single ones, so the body reads {"button_mode":"screen"}.
  Send("SetHardScreenShareStatus", kStatusSet, fmt::format(R"({{"button_mode":"{}"}})", "screen"), ok);
  m_logger->Info("SetHardScreenShareStatus action bStart:{} result:{}", start, ok);
  return ok;
}

bool PodUcpSession::SetHardScreenShareMuteStatus(bool mute) {
  bool ok = false;
  Send("SetHardScreenShareMuteStatus", kStatusSet, fmt::format(R"({{"screen_mute":"{}"}})", mute ? "on" : "off"), ok);
  m_logger->Info("SetHardScreenShareMuteStatus action bMute:{} result:{}", mute, ok);
  return ok;
}

void PodUcpSession::SetSoftCastState(bool on) {
  bool ok = false;
  Send("SetSoftCastState", kStatusSet, fmt::format(R"({{"soft_screen":"{}"}})", on ? "on" : "off"), ok);
  m_logger->Info("SetSoftCastState action bOn:{} result:{}", on, ok);
}

// The ordered JSON type keeps the fields in the order they are added here. Without a task the body
// ends after "reverse_control":false; with one, touch and keyboard both get the same channel,
// since one socket serves the two.
std::string PodUcpSession::MakeTouchCapabilityBody(const marl::touch_control::RemoteInputInfoResult& task) {
  nlohmann::ordered_json body;
  body["code"] = 0;
  body["reverse_control"] = task.result;
  if (task.result) {
    nlohmann::ordered_json channel;
    channel["mode"] = "socket";
    channel["path"] = fmt::format("{}:{}", task.info.localIp, task.info.localPort);
    channel["tls"] = task.info.enableTls ? 1 : 0;
    channel["netfield"] = 0;
    body["iocontrol"] = {{"touch", channel}, {"keyboard", channel}};
  }
  // The replace handler swaps invalid UTF-8 for a substitute character. The default would throw,
  // and DealUcpRecvData builds this body outside its try block.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Runs on the worker executor, as the last step of creating a touch task.
bool PodUcpSession::NotifyTouchControlInfo(const marl::touch_control::RemoteInputInfoResult& task) {
  const std::string body = MakeTouchCapabilityBody(task);
  bool ok = false;
  Send("NotifyTouchControlInfo", kCapabilityNotify, body, ok);
  m_logger->Info("NotifyTouchControlInfo action strSendData:{} result:{}", body, ok);
  return ok;
}

// Sends the toggle and requests touch for the present id, but leaves the cast state alone: it
// becomes started when the pod reports it. ScreenStarted then takes a new id and requests touch
// again, and a request for the old id that is still waiting is dropped by the worker.
bool PodUcpSession::StartCast() {
  m_logger->Info("StartCast castId:{} castType:{}{} castState:{}{}", m_castId, static_cast<int>(m_castType),
                 ToString(m_castType), static_cast<int>(m_castState), ToString(m_castState));
  if (m_castType != HARDWARE_CODED || !SetHardScreenShareStatus(true)) return false;
  m_logger->Info("StartCast emit onReqTouchServerAction({},true)", m_castId);
  onReqTouchServerAction(m_castId, true);
  return true;
}

// The state goes to idle at once, even if the toggle could not be sent, and the forced update
// emits it even when it was idle before. The pod's own stop report then finds the state idle, so
// it neither requests a second destroy nor signals again.
bool PodUcpSession::StopCast(bool notify) {
  m_logger->Info("StopCast castId:{} castType:{}{} castState:{}{}", m_castId, static_cast<int>(m_castType),
                 ToString(m_castType), static_cast<int>(m_castState), ToString(m_castState));
  if (m_castType != HARDWARE_CODED) return false;
  m_logger->Info("StopCast emit onReqTouchServerAction({},false)", m_castId);
  onReqTouchServerAction(m_castId, false);
  const bool ok = SetHardScreenShareStatus(false);
  UpdateCastState(CastStateIdle, notify, true);
  return ok;
}

bool PodUcpSession::SetEnableCastVoice(bool enable) {
  m_logger->Info("SetEnableCastVoice castId:{} m_castType:{} stDpxAudioInfo.support:{} old_enable:{} new_enable:{}",
                 m_castId, ToString(m_castType), m_stDpxAudioInfo.support, m_bEnableCastVoice, enable);
  // The choice is stored and signalled before the support test, so it is remembered even when the
  // call returns false. Repeating the same value emits nothing but still sends it to the pod.
  if (enable != m_bEnableCastVoice) {
    m_bEnableCastVoice = enable;
    onCastAudioShareStateChanged(enable);
  }
  if (!m_stDpxAudioInfo.support) return false;
  // Voice and mute are opposites: enabling voice sends "screen_mute":"off".
  return SetHardScreenShareMuteStatus(!enable);
}

// Sends nothing to the pod; it just marks a hardware session as connected again.
bool PodUcpSession::ReConnect() {
  m_logger->Info("ReConnect m_castType:{}{}", static_cast<int>(m_castType), ToString(m_castType));
  if (m_castType == HARDWARE_CODED) UpdateConnectstate(ConStateConnected);
  return true;
}

void PodUcpSession::UpdateCastType(CastType type) {
  m_logger->Info("UpdateCastType castId:{} castType:{}{} newType:{}{}", m_castId, static_cast<int>(m_castType),
                 ToString(m_castType), static_cast<int>(type), ToString(type));
  // The type is set before the query because the handling of the pod's answers depends on it.
  m_castType = type;
  if (type == HARDWARE_CODED) QueryHardScreenShareStatus();
}

void PodUcpSession::DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                                const std::string& key) {
  m_logger->Info("DealReqPodAudioStateChanged bStart:{} strIp:{} iRtpPort:{} iRtcpPort:{} strKey.empty():{}", start, ip,
                 rtpPort, rtcpPort, key.empty());
  bool ok = false;
  // The stop goes out on every call, so a start replaces whatever ran before. Its result does not
  // hold the start back.
  Send("DealReqPodAudioStateChanged", kAudioStop, "{}", ok);
  m_logger->Info("DealReqPodAudioStateChanged action strUrlApi:{} result:{}", kAudioStop, ok);
  if (!start) return;
  // The RTCP port is logged but is not part of the body.
  nlohmann::ordered_json body;
  body["hostip"] = ip;
  body["port"] = rtpPort;
  body["key"] = key;
  Send("DealReqPodAudioStateChanged", kAudioStart,
       body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), ok);
  m_logger->Info("DealReqPodAudioStateChanged action bStart:{} result:{}", start, ok);
}

void PodUcpSession::DealUcpRecvData(long long clientHandle, const marl::cast_transfer::UcpMessageInfo& message) {
  // The signal delivers messages of other clients too, so the handle picks out those of this pod.
  if (clientHandle != m_lClientHandle) return;
  const bool update = EqualIgnoreCase(message.url, kStatusUpdate);
  const bool report = EqualIgnoreCase(message.url, kQueryReport);
  const bool capability = EqualIgnoreCase(message.url, kCapability);
  if (!update && !report && !capability) return;
  m_logger->Info("recv url:{} data:{}", message.url, message.data);
  if (update) {
    ParseNotifyStatusUpdate(message);
  } else if (report) {
    ParseQueryStatusReport(message);
  } else {
    // The body is built before the transfer test because building it may also request a touch
    // task.
    const std::string body = ParseSoftWareCapability(message);
    if (!m_castTransfer) return;
    try {
      m_castTransfer->UcpReply(m_lClientHandle, 200, message.reqid, message.url, body);
    } catch (const std::exception& e) {
      m_logger->Warn("ParseSoftWareCapability reply exception occur:{}", e.what());
    }
  }
}

// Works on the change, not on the report: the sequence start, start, stop, start takes a new id at
// the first and the last start and ignores the second. SetCastId must come before the touch
// request, so that the worker already sees the new id when it checks the request's age.
void PodUcpSession::ScreenStarted() {
  if (m_castState != CastStateStart) {
    SetCastId(NextCastId());
    onUpdateCastId(m_castId);
    onReqTouchServerAction(m_castId, true);
  }
  UpdateCastState(CastStateStart, true, false);
}

void PodUcpSession::ScreenStopped() {
  // The old state must be tested before UpdateCastState overwrites it. The cast id is kept, so the
  // destroy still names the cast that ended.
  if (m_castState != CastStateIdle) onReqTouchServerAction(m_castId, false);
  UpdateCastState(CastStateIdle, true, false);
}

// An update may carry any subset of the keys, and each is handled on its own. The screen state
// comes before the size, so that a body with both applies the size to the new cast id.
void PodUcpSession::ParseNotifyStatusUpdate(const marl::cast_transfer::UcpMessageInfo& message) {
  const nlohmann::json json = ParseObject(message.data);
  if (!json.is_object()) return;
  const bool hardware = m_castType == HARDWARE_CODED;
  std::string text;
  if (GetJsonValue(json, "button_mode", text) && Contains(text, "screen") && m_castType == SOFTWARE_CODED) {
    onCastButtonModeAction();
  }
  if (hardware && GetJsonValue(json, "screen_state", text)) {
    m_strLastScreenState = text;
    if (Contains(text, "start")) {
      ScreenStarted();
    } else if (Contains(text, "stop")) {
      ScreenStopped();
    }
  }
  int width = 0;
  int height = 0;
  // Both numbers are needed; a lone width or height changes nothing.
  if (GetJsonValue(json, "screen_width", width) && GetJsonValue(json, "screen_height", height) && hardware) {
    UpdateHardScreenSize(width, height);
  }
  if (hardware && GetJsonValue(json, "share_ucp", text)) {
    m_logger->Info("ParseNotifyStatusUpdate share_ucp:{}", text);
    if (EqualIgnoreCase(text, "connect")) {
      UpdateConnectstate(ConStateConnected);
    } else if (EqualIgnoreCase(text, "disconnect")) {
      UpdateConnectstate(ConStateNotConnected2);
    }
  }
  if (GetJsonValue(json, "wifi_state", text)) {
    m_logger->Info("ParseNotifyStatusUpdate wifi_state:{}", text);
    // Losing the network counts as losing the link, but "connect" is just logged: a connected
    // state comes from share_ucp.
    if (hardware && EqualIgnoreCase(text, "disconnect")) UpdateConnectstate(ConStateNotConnected2);
  }
}

void PodUcpSession::ParseQueryStatusReport(const marl::cast_transfer::UcpMessageInfo& message) {
  const nlohmann::json json = ParseObject(message.data);
  if (!json.is_object()) return;
  std::string text;
  if (GetText(json, "screen_state", text)) {
    m_strLastScreenState = text;
    // Matches the whole text, unlike the update parser: "restart" would be remembered here without
    // moving the cast.
    if (text == "start") {
      ScreenStarted();
    } else if (text == "stop") {
      ScreenStopped();
    }
  }
  if (GetText(json, "screen_mute", text) && (text == "on" || text == "off")) {
    // Adopts the pod's own setting, inverted, and signals it even when unchanged. Other texts
    // leave the switch as it was.
    m_bEnableCastVoice = text == "off";
    onCastAudioShareStateChanged(m_bEnableCastVoice);
  }
  if (m_castType == HARDWARE_CODED && GetText(json, "share_ucp", text)) {
    if (EqualIgnoreCase(text, "connect")) {
      UpdateConnectstate(ConStateConnected);
    } else if (EqualIgnoreCase(text, "disconnect")) {
      UpdateConnectstate(ConStateNotConnected2);
    }
  }
}

// Answers at once with what exists now. Without a task the reply says reverse_control false and a
// creation is requested; the address follows through NotifyTouchControlInfo when the worker has
// made it.
std::string PodUcpSession::ParseSoftWareCapability(const marl::cast_transfer::UcpMessageInfo&) {
  marl::touch_control::RemoteInputInfoResult task;
  if (m_touchControl) {
    try {
      task = m_touchControl->GetTouchControlTaskInfo(m_castId);
    } catch (const std::exception& e) {
      m_logger->Warn("ParseSoftWareCapability GetTouchControlTaskInfo exception occur:{}", e.what());
      task = {};
    }
  }
  if (!task.result) {
    m_logger->Info("ParseSoftWareCapability emit onReqCreateTouchServer({},true)", m_castId);
    onReqTouchServerAction(m_castId, true);
  }
  return MakeTouchCapabilityBody(task);
}

void PodUcpSession::UpdateHardScreenSize(int width, int height) {
  // Stored even without a touch module, because the worker reads the size when it creates a task
  // later; a task that already runs is told directly below.
  m_iScreenWidth.store(width);
  m_iScreenHeight.store(height);
  if (!m_touchControl) return;
  try {
    m_touchControl->UpdateTouchControlCodecInfo(m_castId, {width, height});
  } catch (const std::exception& e) {
    m_logger->Warn("UpdateHardScreenSize exception occur:{}", e.what());
  }
}

void PodUcpSession::UpdateCastState(CastState state, bool notify, bool force) {
  m_logger->Info("UpdateCastState m_castState:{} -> eState:{} bNotifyState:{}  bForceNotify:{}", ToString(m_castState),
                 ToString(state), notify, force);
  const bool changed = state != m_castState;
  m_castState = state;
  // A change is signalled if `notify` is set, while `force` signals regardless. Idle to idle with
  // notify alone stays silent.
  if ((changed && notify) || force) onCastStateChanged(state);
}

// A destroy is carried out for any id, old ones included. A creation goes ahead just when its id
// is not below the current one: with 8 current, a request for 7 is dropped. This relies on later
// casts having higher ids.
void PodUcpSession::DealReqTouchControlAction(int castId, bool create) {
  m_logger->Info("DealReqTouchControlAction CastId:{} m_CastId:{} bCreate:{}", castId, m_aCastId.load(), create);
  if (!m_touchControl) {
    m_logger->Warn("DealReqTouchControlAction ignore, touch impl is invaild");
    return;
  }
  if (!m_castTransfer) {
    m_logger->Warn("DealReqTouchControlAction ignore, transfer impl is invaild");
    return;
  }
  try {
    if (!create) {
      m_touchControl->DestroyTouchControlTask(castId);
      return;
    }
    if (m_aCastId.load() > castId) return;  // a request for an older cast
    marl::touch_control::RemoteInputInfo info;
    info.socketType = 1;
    info.eProtocolVer = marl::touch_control::PcClientV2;
    info.port = 0;
    const int width = m_iScreenWidth.load();
    const int height = m_iScreenHeight.load();
    // Each side falls back on its own: a reported 0x720 becomes 1920x720.
    info.codeWidth = width > 0 ? width : 1920;
    info.codeHeight = height > 0 ? height : 1080;
    // Without a local address there is nothing the pod could connect to, so the work ends before a
    // task is made.
    try {
      info.localIp = m_castTransfer->GetCurrentMDNSInfo(marl::cast_transfer::SocketType::Vnet).localIp;
    } catch (const std::exception& e) {
      m_logger->Warn("GetCurrentMdnsParams exception occur:{}", e.what());
      return;
    }
    // TLS stays on unless the profile lookup changes the value.
    bool tls = true;
    marl::profile::ProfileGet("cast.touch.tcp.server.tls", tls);
    info.enableTls = tls;
    info.bHardcodedCastType = true;
    info.eTransformMode = marl::touch_control::FillBlackEdge;
    if (!m_touchControl->CreateTouchControlTask(castId, info)) {
      m_logger->Warn("DealReqTouchControlAction castId:{} task not created", castId);
      return;
    }
    m_touchControl->UpdateTouchControlTalkId(castId, castId);
    // The task is read back after creation, so the pod gets the address the task reports rather
    // than the requested port 0.
    NotifyTouchControlInfo(m_touchControl->GetTouchControlTaskInfo(castId));
  } catch (const std::exception& e) {
    m_logger->Warn("DealReqTouchControlAction exception occur:{}", e.what());
  }
}

}  // namespace marl::cast
