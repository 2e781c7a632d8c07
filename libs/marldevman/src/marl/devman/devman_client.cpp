// DevmanClient's core (construction, marks, heartbeat cycle, connections) and
// its registration, heartbeat and software-status operations.
#include "marl/devman/devman_client.h"

#include <algorithm>
#include <cctype>
#include <typeindex>

#include "devman_client_pipeline.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/base/secrets/secrets.h"
#include "marl/base/threading/fiber.h"
#include "marl/dispatcher/reply_sink.h"
#include "register_texts.h"

namespace marl::common::devman {

namespace {

using base::exception::MarlException;
using nlohmann::json;

// The first `limit` bytes of `text`, shortened further to end on a whole
// UTF-8 character (a split one would make the body unserialisable).
std::string CutBytes(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

template <typename Named>
json NamedList(const std::vector<Named>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back({{"name", item.name}});
  return list;
}

json OtherInfoBody(const marl::devman::OtherInfo& info) {
  const auto& d = info.device;
  json device = {{"cpu", d.cpu},   {"memory", d.memory},     {"resolution", d.resolution},
                 {"ip", d.ip},     {"hostname", d.hostname}, {"model", d.model},
                 {"ipv6", d.ipv6}, {"wifiMAC", d.wifiMAC}};
  if (!d.speaker.empty()) device["speaker"] = NamedList(d.speaker);
  if (!d.mic.empty() || !d.driver.empty()) {
    json mic = NamedList(d.mic);
    for (const auto& driver : d.driver) {
      mic.push_back({{"DriverDesc", driver.desc},
                     {"DriverVersion", driver.version},
                     {"MatchingDeviceId", driver.matchingDeviceId}});
    }
    device["mic"] = std::move(mic);
  }
  if (!d.camera.empty()) device["camera"] = NamedList(d.camera);
  json body = {
      {"device", std::move(device)},
      {"enterprise", {{"domain", info.enterprise.domain}, {"id", info.enterprise.id}, {"name", info.enterprise.name}}}};
  if (!info.user.empty()) {
    json users = json::array();
    for (const auto& u : info.user) {
      users.push_back({{"account", u.account},
                       {"name", u.name},
                       {"domain", u.domain},
                       {"serverType", u.serverType},
                       {"serverAddress", u.serverAddress},
                       {"outbound", u.outbound},
                       {"mobile", u.mobile},
                       {"email", u.email},
                       {"alias", u.alias},
                       {"registerStatus", u.registerStatus}});
    }
    body["user"] = std::move(users);
  }
  if (!info.clientRemarks.empty()) body["clientRemarks"] = info.clientRemarks;
  return body;
}

json RegisterBody(const marl::devman::RegisterInfo& r, const std::string& clientId, const std::string& category) {
  json body = RegisterTexts(r);
  body["clientId"] = clientId;
  body["clientCategory"] = category;
  return body;
}

}  // namespace

DevmanClient::DevmanClient() : m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {
  m_connectionManager = base::module::ModuleManager::GetInstance()->TryGet<connection::HttpConnectionManager>(true);
  m_heartBeatTimer = std::make_shared<base::threading::SteadyTimer>(
      base::threading::Fiber::GetLogicExecutor(), std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
      "Devman.HeartBeatTimer");
}

DevmanClient::~DevmanClient() {
  m_stopped.exchange(true);
  m_heartBeatStopped.exchange(true);
  m_heartBeatTimer->Stop();
  // Only an archive of the module's own goes with the client: a caller's file is never deleted.
  if (!m_lastUploadFile.empty() && m_ownArchives.count(m_lastUploadFile) != 0) {
    base::filesystem::pathRemoveFile(m_lastUploadFile);
  }
}

void DevmanClient::OnStart() {
  std::weak_ptr<DevmanClient> weak = weak_from_this();
  m_heartBeatTimer->SetTask(base::threading::SimpleTask(
      [weak] {
        if (auto self = weak.lock()) self->OnHeartBeatTimer();
      },
      "Devman.HeartBeatTimerTask"));
  // The secret lives in the secrets file, out of reach of pushed settings and
  // the profile's readers; the id may stay in the profile.
  if (!base::secrets::GetSecret("zlap.access_key_id", m_accessKeyId)) {
    base::profile::ProfileGet(m_accessKeyIdKey, m_accessKeyId);
  }
  base::secrets::GetSecret("zlap.access_key_secret", m_accessKeySecret);
  std::string ignored;
  if (base::profile::ProfileGet(m_accessKeySecretKey, ignored) && !ignored.empty()) {
    m_logger->Warn("access key secret in the profile ignored");
  }
  int cacheTime = 0;
  if (base::profile::ProfileGet(m_platformFeatureCacheTimeKey, cacheTime)) m_platformFeatureCacheTime = cacheTime;
}

void DevmanClient::OnHeartBeatTimer() {
  try {
    HeartBeat();
  } catch (...) {
    onHeartBeatFailed();
    return;
  }
  m_heartBeatTimer->SetDelay(std::chrono::minutes(m_heartBeatIntervalMinutes));
  m_heartBeatTimer->Start();
}

void DevmanClient::StartHeartBeat() {
  m_heartBeatStopped.exchange(false);
  m_heartBeatTimer->SetDelay(std::chrono::nanoseconds(0));
  m_heartBeatTimer->Start();
}

void DevmanClient::StopHeartBeat() {
  m_heartBeatStopped.exchange(true);
  m_heartBeatTimer->Stop();
}

void DevmanClient::Stop() {
  m_heartBeatStopped.exchange(true);
  m_heartBeatTimer->Stop();
  m_stopped.exchange(true);
}

void DevmanClient::Resume() {
  m_stopped.exchange(false);
  m_heartBeatStopped.exchange(false);
}

uint64_t DevmanClient::GetServerTime() const {
  if (!m_dispatcher) return 0;
  return static_cast<uint64_t>(m_dispatcher->GetServerTimeMs());
}

http::HttpResponse DevmanClient::Dispatch(const std::string& service, const StopFunction& stop, Perform perform,
                                          const std::shared_ptr<std::string>& sink) {
  auto dispatcher = m_dispatcher;
  if (!dispatcher) throw MarlException("module not init", 902001);
  std::weak_ptr<DevmanClient> weak = weak_from_this();
  RequestFunction request = [weak, perform = std::move(perform)](const std::string& host,
                                                                 std::shared_ptr<std::string> body, bool verify) {
    auto self = weak.lock();
    if (!self) return http::HttpResponse{};
    // One sink serves every host: a half reply of a failed host must not precede the next.
    if (body) body->clear();
    return perform(*self, host, body, verify);
  };
  return dispatcher->SendRequestToService(service, request, stop, sink);
}

// Capped: a server's number would otherwise hold the caller for any time (and overflow the count). The HTTP-date
// form is read as well: taken as digits it would raise a conversion error through the caller's API.
int64_t DevmanClient::RetryAfterSeconds(const std::string& value) const {
  constexpr int64_t kLongest = 300;
  size_t at = value.find_first_not_of(" \t");
  if (at == std::string::npos) return -1;
  if (std::isdigit(static_cast<unsigned char>(value[at]))) {
    int64_t seconds = 0;
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at) {
      seconds = std::min<int64_t>(seconds * 10 + (value[at] - '0'), kLongest);
    }
    return seconds;
  }
  auto manager = m_connectionManager.lock();
  const int64_t date = manager ? manager->ParseHttpDate(value) : 0;
  if (date <= 0) return -1;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::clamp<int64_t>(date - now, 0, kLongest);
}

// The stop is asked every second: a stopped client would otherwise hang up to the whole delay at its end.
bool DevmanClient::WaitUnlessStopped(int64_t seconds, const StopFunction& stop) {
  for (int64_t i = 0; i < seconds; ++i) {
    if (stop && stop()) return false;
    base::threading::Fiber::SleepFor(std::chrono::seconds(1));
  }
  return !(stop && stop());
}

DevmanClient::StopFunction DevmanClient::StandardStop() const {
  std::weak_ptr<const DevmanClient> weak = weak_from_this();
  return [weak] {
    auto self = weak.lock();
    return !self || self->m_stopped.load();
  };
}

DevmanClient::StopFunction DevmanClient::HeartBeatStop() const {
  std::weak_ptr<const DevmanClient> weak = weak_from_this();
  return [weak] {
    auto self = weak.lock();
    return !self || self->m_heartBeatStopped.load();
  };
}

std::string DevmanClient::ClientPath() const { return "/clients/" + http::HttpFactory::UriEncode(m_clientId); }

std::shared_ptr<connection::Connection> DevmanClient::GetCommonConnection(const std::string& host,
                                                                          const std::shared_ptr<std::string>& replySink,
                                                                          const StopFunction& stop, bool accessVerify,
                                                                          bool logBody) {
  auto manager = m_connectionManager.lock();
  if (!manager) return nullptr;
  auto connection = manager->CreateConnection(logBody);
  if (accessVerify) connection->EnableMutualAuth();
  connection->SetUrl(host);
  connection->SetReceiveCallback(dispatcher::BoundedSink(replySink));
  connection->SetAbortCallback(stop);
  connection->AddHeader("Expect", "");
  return connection;
}

std::shared_ptr<connection::Connection> DevmanClient::GetConnection(const std::string& host, const std::string& path,
                                                                    const std::shared_ptr<std::string>& replySink,
                                                                    HttpMethod method, const StopFunction& stop,
                                                                    bool accessVerify) {
  auto connection = GetCommonConnection(host, replySink, stop, accessVerify, true);
  if (!connection) return nullptr;
  const char* methodText = method == HttpMethodGet ? "GET" : method == HttpMethodPut ? "PUT" : "POST";
  if (!m_dispatcher) throw MarlException("module not init", 902001);
  m_dispatcher->AddAccessHeaders(connection, path, methodText);
  return connection;
}

void DevmanClient::SetRegisterInfo(const marl::devman::RegisterInfo& info) {
  auto& r = m_registerInfo;
  r = info;
  r.clientArch = base::platform::GetCpuArchitecture();
  r.clientName = CutBytes(r.clientName, 128);
  r.clientType = CutBytes(r.clientType, 64);
  for (auto* text : {&r.clientModel, &r.clientPlatform, &r.clientVersion, &r.customId, &r.updateChannel, &r.clientOs,
                     &r.clientArch}) {
    *text = CutBytes(*text, 50);
  }
  r.meta = CutBytes(r.meta, 8500);
  auto* platform = base::platform::PlatformSystem::GetInstance();
  platform->SetDeviceName(info.clientName);
  platform->SetDeviceOs(info.clientPlatform);
  platform->SetDeviceOsVersion(info.clientOs);
}

std::string DevmanClient::RegisterBodyText() const {
  const std::string category = base::module::ModuleManager::GetInstance()->GetAppMode() == "ovo" ? "UC" : "VC";
  return serialize::ToJsonString(RegisterBody(m_registerInfo, m_clientId, category));
}

void DevmanClient::RegisterClientInfo(const StopFunction& stop) {
  Send<EmptyData>(
      "devman", stop,
      [stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        self.m_sentRegisterBody = self.RegisterBodyText();
        connection->SetBody(self.m_sentRegisterBody, kJsonContentType);
        return connection->Post("/clients");
      },
      false);
}

void DevmanClient::HeartBeat() {
  auto stop = HeartBeatStop();
  Send<EmptyData>(
      "devman", stop,
      [stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        SendWithoutBody(*connection);
        return connection->Post(self.ClientPath() + "/heart?expire=300");
      },
      false);
}

void DevmanClient::UploadDevmanOtherInfo(const marl::devman::OtherInfo& info) {
  PostJson<EmptyData>([](DevmanClient& self) { return self.ClientPath() + "/softwareStatus"; }, OtherInfoBody(info),
                      false);
}

}  // namespace marl::common::devman
