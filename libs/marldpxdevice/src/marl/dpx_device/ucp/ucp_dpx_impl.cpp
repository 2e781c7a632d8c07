#include "marl/dpx_device/ucp/ucp_dpx_impl.h"

#include <strings.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "marl/base/json/json_helper.h"
#include "marl/base/json/json_redact.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::dpx_device::ucp_impl {
namespace {

using marl::base::json::GetJsonValue;
using marl::base::threading::Fiber;

constexpr char kInfoQuery[] = "/dpxctl/v1/info/query";
constexpr char kInfoReply[] = "/dpxctl/v1/info/query-report";
constexpr char kWifiQuery[] = "/dpxctl/v1/wifi-info/query";
constexpr char kWifiReply[] = "/dpxctl/v1/wifi-info/query-report";
constexpr char kConfigQuery[] = "/dpxctl/v1/config/query";
constexpr char kConfigReply[] = "/dpxctl/v1/config/query-report";
constexpr char kInfoNotify[] = "/dpxctl/v1/info/notify";
constexpr char kEventNotify[] = "/dpxctl/v1/event/notify";
constexpr char kLedSet[] = "/devctl/v1/system/led/set";
constexpr char kWifiQueryBody[] =
    R"({"freq": 1, "channel": 1,"signal": 0,"name": "req","password": "req","txnum": 29})";

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string LedEventName(int mode) {
  static const char* const names[] = {"normal", "screen_idle", "screen_start", "pair_success", "trouble"};
  return mode >= 0 && mode < 5 ? names[mode] : "";
}

std::chrono::seconds ApCheckDelay(int n) {
  if (n < 20) return std::chrono::seconds(3);
  if (n < 40) return std::chrono::seconds(8);
  if (n < 60) return std::chrono::seconds(10);
  return std::chrono::seconds(10LL * n - 595);
}

UcpDpxImpl::UcpDpxImpl(long long clientHandle)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice.ucpdpximpl")),
      m_spCastTransfer(
          marl::base::module::ModuleManager::GetInstance()->TryGet<marl::cast_transfer::CastTransfer>(true).lock()),
      m_handle(clientHandle) {}

UcpDpxImpl::~UcpDpxImpl() {
  m_connections.clear();
  if (m_spCheckTimer) m_spCheckTimer->Stop();
  m_spCheckTimer.reset();
}

void UcpDpxImpl::SetClientHandle(long long handle) {
  if (handle != m_handle) m_handle = handle;
}

bool UcpDpxImpl::SetDevInfo(const DpxDeviceInfo& info) {
  m_stDevInfo = info;
  return true;
}

void UcpDpxImpl::InitInterface() {
  std::weak_ptr<UcpDpxImpl> weak = weak_from_this();
  const auto logic = Fiber::GetLogicExecutor();
  if (m_spCastTransfer) {
    m_connections.emplace_back(m_spCastTransfer->GetUcpEventSignals().onRecvData.Connect(
        [weak](long long handle, const marl::cast_transfer::UcpMessageInfo& message) {
          if (auto self = weak.lock()) self->OnRecvData(handle, message);
        },
        logic, "UcpDpxImpl.onRecvData"));
  }
  marl::base::threading::SimpleTask task(
      [weak] {
        if (auto self = weak.lock()) self->DealCheckHostApInfoTimeOut();
      },
      "UcpDpxImpl.DealCheckHostApInfoTimeOut");
  m_spCheckTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      task, logic, std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), "UcpDpxImpl.CheckHostApInfoTimeOut");
}

bool UcpDpxImpl::SyncReqData(const std::string& path, const std::string& body, const std::string& replyPath,
                             std::string& out, std::chrono::milliseconds timeout) {
  // Kept alive across the wait: the module may drop its reference meanwhile.
  const auto self = shared_from_this();
  const auto transfer = m_spCastTransfer;
  if (!transfer || m_handle == 0) {
    m_logger->Warn("SyncReqData fail m_handle:{}", m_handle);
    return false;
  }
  const bool sent = transfer->SendUcpData(m_handle, path, body);
  // Waited for whatever the send reported: a refused send ends as a time-out.
  m_logger->Info("sendUcpData result[{}]", sent);
  auto promise = std::make_shared<marl::base::threading::Promise<std::string>>();
  m_pending.emplace_back(replyPath, promise);
  if (!promise->WaitFor(timeout)) {
    m_pending.remove_if([&promise](const Pending& p) { return p.second == promise; });
    m_logger->Warn("sync req data fail. future_status{}. url:{} data:{}  ", "timeout", path, body);
    return false;
  }
  out = promise->Get();
  return true;
}

bool UcpDpxImpl::GetDpxBaseInfo(DpxDeviceInfo& out) {
  std::string reply;
  if (!SyncReqData(kInfoQuery, "{}", kInfoReply, reply, kReplyWait)) return false;
  const nlohmann::json json = ParseObject(reply);
  if (!json.is_object() || !json.contains("basic") || !json["basic"].is_object()) return false;
  const bool all = ReadPodRecord(json, m_stDevInfo);
  out = m_stDevInfo;
  return all;
}

bool UcpDpxImpl::GetDpxWifiInfo(DpxWifiReply& out) {
  std::string reply;
  if (!SyncReqData(kWifiQuery, kWifiQueryBody, kWifiReply, reply, kReplyWait)) return false;
  return ReadWifiReply(ParseObject(reply), out);
}

bool UcpDpxImpl::GetDpxConfig(const DpxConfigRecord& request, DpxConfigRecord& out) {
  std::string reply;
  const std::string body = fmt::format(R"({{"file_name": "{}","name": "{}"}})", request.file_name, request.name);
  if (!SyncReqData(kConfigQuery, body, kConfigReply, reply, kReplyWait)) return false;
  return ReadConfigReply(ParseObject(reply), out) && out.file_name == request.file_name && out.name == request.name;
}

bool UcpDpxImpl::GetHostApInfoFormCfg(std::string& ssid, std::string& key) {
  DpxConfigRecord request, reply;
  request.file_name = "wpa_supplicant.conf";
  request.name = "ssid";
  if (!GetDpxConfig(request, reply) || reply.value.empty()) return false;
  ssid = reply.value;
  request.name = "psk";
  DpxConfigRecord keyReply;
  if (!GetDpxConfig(request, keyReply) || keyReply.value.empty()) return false;
  key = keyReply.value;
  return true;
}

void UcpDpxImpl::DealCheckHostApInfoTimeOut() {
  const auto self = shared_from_this();
  std::string ssid, key;
  if (GetHostApInfoFormCfg(ssid, key)) {
    m_logger->Info("get host ap info success, strAPSsid:{}", ssid);
    UpdateHostApInfo(ssid, key);
    m_iRetryCount = 0;
    return;
  }
  m_logger->Warn("get host ap info fail. GetHostApInfoFormCfg fail.");
  DpxWifiReply wifi;
  if (GetDpxWifiInfo(wifi) && !wifi.info.strSsid.empty()) {
    m_logger->Info("get host ap info success, strAPSsid:{}", wifi.info.strSsid);
    UpdateHostApInfo(wifi.info.strSsid, wifi.info.strPassword);
    m_iRetryCount = 0;
    return;
  }
  m_logger->Warn("get host ap info fail. GetDpxWifiInfo strAPSsid:{},", wifi.info.strSsid);
  const int n = m_iRetryCount++;
  if (!m_spCheckTimer) return;
  m_spCheckTimer->SetDelay(ApCheckDelay(n));
  m_spCheckTimer->Start();
}

bool UcpDpxImpl::SetDpxLedMode(int mode) {
  if (!m_spCastTransfer || m_handle == 0) {
    m_logger->Warn("SetDpxLedMode fail m_handle:{}", m_handle);
    return false;
  }
  const std::string event = LedEventName(mode);
  const bool sent = m_spCastTransfer->SendUcpData(m_handle, kLedSet, fmt::format(R"({{"event":"{}"}})", event));
  m_logger->Info("set ledMode[{}][{}] result[{}]", mode, event, sent);
  return sent;
}

void UcpDpxImpl::OnRecvData(long long handle, const marl::cast_transfer::UcpMessageInfo& message) {
  if (handle != m_handle) return;
  m_logger->Info("recv url:{}", message.url);
  const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
                                    [&message](const Pending& p) { return SameText(p.first, message.url); });
  if (waiting != m_pending.end()) {
    const auto promise = waiting->second;
    m_pending.erase(waiting);
    promise->SetValue(message.data);
    return;
  }
  const nlohmann::json json = ParseObject(message.data);
  if (!json.is_object()) {
    const bool secret = SameText(message.url, kWifiReply) || SameText(message.url, kConfigReply);
    m_logger->Warn("recv data is not json type.url:{} data:{}", message.url,
                   secret ? std::string() : marl::base::json::RedactSecrets(message.data));
    return;
  }
  if (SameText(message.url, kInfoNotify)) {
    ParseDevInfoNotifyData(message.data);
  } else if (SameText(message.url, kEventNotify)) {
    ParseDevEventNotifyData(message.data);
  } else if (SameText(message.url, kWifiReply)) {
    DpxWifiReply wifi;
    if (ReadWifiReply(json, wifi)) UpdateHostApInfo(wifi.info.strSsid, wifi.info.strPassword);
  }
}

void UcpDpxImpl::ParseDevInfoNotifyData(const std::string& body) {
  const nlohmann::json json = ParseObject(body);
  if (!json.is_object()) {
    m_logger->Warn("ParseDevInfoNotifyData recv data is not json type. data:{}", marl::base::json::RedactSecrets(body));
    return;
  }
  if (!json.contains("basic") || !json["basic"].is_object()) return;
  const auto& basic = json["basic"];
  m_logger->Info("basic: {}", marl::base::json::RedactSecrets(basic.dump()));
  const std::pair<const char*, bool DpxDeviceInfo::*> flags[] = {{"dp", &DpxDeviceInfo::bSupportDp},
                                                                  {"byod_support", &DpxDeviceInfo::bByodSupport}};
  for (const auto& [key, field] : flags) {
    bool value = false;
    if (GetJsonValue(basic, key, value) && value != m_stDevInfo.*field) {
      m_stDevInfo.*field = value;
      onDeviceInfoChanged(DataChangedDevInfo, m_stDevInfo);
    }
  }
}

void UcpDpxImpl::ParseDevEventNotifyData(const std::string& body) {
  const nlohmann::json json = ParseObject(body);
  if (!json.is_object()) {
    m_logger->Warn("ParseDevEventNotifyData recv data is not json type. data:{}", marl::base::json::RedactSecrets(body));
    return;
  }
  std::string name;
  GetJsonValue(json, "name", name);
  if (!SameText(name, "config_change")) return;
  std::string param;
  GetJsonValue(json, "param1", param);
  const auto parts = SplitAt(param, '=');
  if (parts.size() != 2) {
    m_logger->Warn("ParseDevEventNotifyData config_change param1 value is invaild.strJsonData:{} ",
                   marl::base::json::RedactSecrets(body));
    return;
  }
  std::string* field = nullptr;
  if (SameText(parts[0], "qds_wan_ip")) field = &m_stDevInfo.strWanIp;
  if (SameText(parts[0], "setting.site_name")) field = &m_stDevInfo.strHostSiteName;
  if (field == nullptr || SameText(*field, parts[1])) return;
  *field = parts[1];
  onDeviceInfoChanged(DataChangedDevInfo, m_stDevInfo);
}

void UcpDpxImpl::UpdateHostApInfo(const std::string& ssid, const std::string& key) {
  if (ssid == m_stHostApInfo.strSsid && key == m_stHostApInfo.strPassword) return;
  m_stHostApInfo = {ssid, key};
  onHostAPInfoChanged(m_stHostApInfo);
}

}  // namespace marl::dpx_device::ucp_impl
