#include "marl/byod/session/hard_session.h"

#include <nlohmann/json.hpp>

#include "marl/base/json/json_helper.h"
#include "marl/byod/session/byod_messages.h"

namespace marl::byod {

namespace {

using Json = nlohmann::json;

constexpr const char* kStatusSet = "/dpxctl/v1/status/set";
constexpr const char* kStatusQuery = "/dpxctl/v1/status/query";
constexpr const char* kQueryReport = "/dpxctl/v1/status/query-report";

std::string Text(const Json& json) { return serialize::ToJsonString(json); }

}  // namespace

HardSession::HardSession(long long clientHandle, const std::string& hostIp)
    : ByodSession(clientHandle, hostIp, ChannelHard) {
  m_logger->Info("create hard clienthandle {} ip {}", clientHandle, hostIp);
}

void HardSession::Send(const char* url, const std::string& body) {
  onRequest(m_clientHandle, RequestData{url, body}, m_channelType);
}

void HardSession::SetMode(bool on, const char* what) {
  const std::string body = Text(Json{{"byod_mode", on ? "on" : "off"}});
  Send(kStatusSet, body);
  m_logger->Info("{} data {}", what, body);
}

void HardSession::Init() {
  ByodSession::Init();
  m_byodState = ByodStateOff;
  Send("/dpxctl/v1/capabilities_notify", Text(Json{{"byod_state_query", "v2"}}));
  Send(kStatusQuery, Text(Json{{"byod_mode", "on"}}));
}

void HardSession::UnInit() {
  ByodSession::UnInit();
  StopByod(1);
}

void HardSession::StartByod() {
  if (m_byodState == ByodStateBusy) {
    onByodState(m_clientHandle, ByodStateBusy, m_errorState);
    m_logger->Info("StartByod Busy State {}", static_cast<int>(m_errorState));
    return;
  }
  StopByod(0);
  SetMode(true, "StartByod data without onByodState");
  m_byodState = ByodStateOn;
  onByodState(m_clientHandle, ByodStateOn, ByodErrorIdle);
}

void HardSession::StopByod(int /*reason*/) {
  SetMode(false, "StopByod");
  if (m_byodState == ByodStateBusy) return;
  m_byodState = ByodStateOff;
  onByodState(m_clientHandle, ByodStateOff, ByodErrorIdle);
}

void HardSession::Reconnected() {
  ByodSession::Reconnected();
  if (m_byodState == ByodStateOn) SetMode(true, "Reconnected");
}

std::string HardSession::OnStartByod(const std::string& /*body*/) {
  onHostByodState(m_clientHandle, true);
  return {};
}

std::string HardSession::UpdateByodState(ByodState state, ByodErrorState error, bool query) {
  Json answer{{"code", 0}, {"reason", ""}};
  if (state == ByodStateNone) {
    m_logger->Info("UpdateByodState failed because of receiving idle when keeping on!");
    return Text(answer);
  }
  if (query) {
    answer["upgrade_check"] = true;
    answer["byod_mode"] = m_hostByodState ? "on" : "off";
    Send(kQueryReport, Text(answer));
    m_logger->Info("UpdateByodState with query m_hostByodState {}", m_hostByodState);
    return Text(answer);
  }
  m_errorState = error;
  if (m_byodState != state) {
    m_byodState = state;
    onByodState(m_clientHandle, state, error);
  }
  m_logger->Info("UpdateByodState without query m_byodState {} m_byodErrorState {}",
                 static_cast<int>(m_byodState.load()), static_cast<int>(m_errorState));
  return Text(answer);
}

void HardSession::OnRequest(const ByodMessage& message) {
  m_logger->Info("recv url:{} reqid: {}", message.url, message.reqid);
  ReplyData reply{message.url, "", message.reqid, 200};
  // The pod's other members are not the session's: only these two are read.
  const Json body = Json::parse(message.data, nullptr, false);
  std::string mode;
  std::string busy;
  base::json::GetJsonValue(body, "byod_mode", mode);
  base::json::GetJsonValue(body, "busy_status", busy);
  if (mode == "connecting") {
    m_availableState = AvailableUnknown;
    onByodAvailableState(m_clientHandle, m_availableState);
    m_logger->Info("host byod is connecting");
    return;
  }
  if (mode.empty()) {
    m_logger->Info("recv message hard byod no update");
    return;
  }
  StopCapabilityTimer();
  auto refuse = [&](bool hostOff, ByodAvailableState available, const char* line) {
    if (hostOff) {
      m_hostByodState = false;
      onHostByodState(m_clientHandle, false);
    }
    m_availableState = available;
    onByodAvailableState(m_clientHandle, available);
    m_logger->Info("{}", line);
    onReply(m_clientHandle, reply);
  };
  if (mode == "unsupport") return refuse(true, AvailableHostUnsupport, "host byod is not support");
  if (mode == "hostunable") return refuse(true, AvailableHostUnable, "host byod is unable");
  if (mode == "driver_unsupport") return refuse(true, AvailableDriverUnsupport, "dpx not support driver");
  if (mode == "disconnect") {
    if (m_byodState != ByodStateOff) {
      m_byodState = ByodStateOff;
      onByodState(m_clientHandle, ByodStateOff, ByodErrorIdle);
    }
    return refuse(false, AvailableDisconnect, "HardBYOD disconnect");
  }
  m_availableState = Available;
  onByodAvailableState(m_clientHandle, m_availableState);
  m_hostByodState = true;
  onHostByodState(m_clientHandle, true);
  const bool on = m_byodState == ByodStateOn;
  ByodState state = ByodStateNone;
  ByodErrorState error = ByodErrorIdle;
  if (mode == "idle" && !on) {
    state = ByodStateOff;
    m_logger->Info("HardBYOD Idle");
  } else if (mode == "busy" && !on) {
    state = ByodStateBusy;
    error = messages::BusyWord(busy);
    m_logger->Info("HardBYOD Busy, Type {}", static_cast<int>(error));
  } else if (mode == "on") {
    state = ByodStateOn;
  } else if (mode == "off") {
    state = ByodStateOff;
  }
  const std::string& url = message.url;
  if (url == kStatusQuery) {
    reply.data = UpdateByodState(state, error, true);
  } else if (url == kQueryReport || url.find("/dpxctl/v1/status/update") != std::string::npos ||
             url == "/dpxctl/v1/event/notify" || url == kStatusSet) {
    reply.data = UpdateByodState(state, error, false);
  } else {
    return;
  }
  onReply(m_clientHandle, reply);
}

}  // namespace marl::byod
