// DevmanClient's usage reports to the data platform and the user-event
// service, and the platform's feature switch.
#include "devman_client_pipeline.h"
#include "marl/base/algorithm/hmac.h"
#include "marl/base/algorithm/nonce.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/threading/clock.h"
#include "marl/entry2/entry2.h"
#include "schema/zdata_collector_protocol.pb.h"
#include "schema/zdata_ingestion_behaviors.pb.h"

namespace marl::common::devman {

namespace {

using marl::devman::UploadResponse;

constexpr const char* kReportPrefix = "/api/v1/report";
constexpr const char* kProtobufType = "application/x-protobuf";
constexpr std::chrono::seconds kFeatureLife{1800};

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyNs() { return base::threading::Clock::Now().time_since_epoch().count(); }

}  // namespace

std::string DevmanClient::GetProductType() {
  if (!m_productType.empty()) return m_productType;
  const std::string mode = base::module::ModuleManager::GetInstance()->GetAppMode();
  if (mode == "ovo") {
    m_productType = "UC";
  } else if (mode == "zm") {
    m_productType = "ZM";
  } else {
    const int type = entry2::Entry2::GetProductType();
    m_logger->Info("GetProductType: {}", type);
    m_productType = type == 1 ? "ZM" : type == 2 ? "UC" : "COMMON";
  }
  return m_productType;
}

std::string DevmanClient::MakeZlapSignature(const std::vector<std::string>& elements) {
  std::string joined;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += elements[i];
  }
  m_logger->Debug("{}", joined);
  return base::algorithm::HmacSha256WithBase64(m_accessKeySecret, joined);
}

void DevmanClient::SignZlapRequest(connection::Connection& connection, const std::string& path,
                                   const std::string& version) {
  std::vector<std::string> elements = {"POST", path, kProtobufType};
  const auto add = [&](const char* header, const std::string& value) {
    elements.push_back(value);
    connection.AddHeader(header, value);
  };
  add("Timestamp", std::to_string(WallMs()));
  add("Nonce", util::GenerateNonce());
  add("X-Z-Zlap-Pb-Version", version);
  if (!m_zlapEnvironment.empty()) add("X-Z-Zlap-Source-Environment", m_zlapEnvironment);
  add("X-Z-Zlap-Source-Platform", GetProductType());
  add("X-Z-Zlap-Source-Tenant-Id", GetTenantId());
  add("X-Z-Zlap-Source-Client-Id", entry2::Entry2::GetClientId());
  connection.AddHeader("Authorization", m_accessKeyId + ":" + MakeZlapSignature(elements));
}

UploadResponse DevmanClient::SendZlapRequest(Perform perform, const StopFunction& stop,
                                             const std::shared_ptr<std::string>& sink) {
  try {
    const auto response = Dispatch("zlap", stop, std::move(perform), sink);
    const auto reply = ParseDevmanReply<EmptyData>(*sink);
    if (reply.bizCode == dispatcher::kBizCodeOk) return {0, 0};
    auto retry = response.headers.find("Retry-After");
    if (retry == response.headers.end()) return {0, 0};
    // An unreadable value asks for nothing.
    const int64_t seconds = RetryAfterSeconds(retry->second);
    if (seconds < 0) return {0, 0};
    return {1, static_cast<int32_t>(seconds)};
  } catch (const base::exception::MarlException&) {
    return {2, -1};
  }
}

UploadResponse DevmanClient::GetPlatformFeature(PlatformFeature& feature) {
  if (m_platformFeatureTime != 0 &&
      SteadyNs() - m_platformFeatureTime < std::chrono::nanoseconds(kFeatureLife).count()) {
    feature = m_platformFeature;
    return {0, 0};
  }
  auto stop = StandardStop();
  auto sink = std::make_shared<std::string>();
  const auto result = SendZlapRequest(
      [stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& body, bool verify) {
        auto connection = self.GetConnection(host, "/feature", body, HttpMethodGet, stop, verify);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        connection->AddHeader("X-Z-Zlap-Source-Platform", self.GetProductType());
        connection->AddHeader("X-Z-Zlap-Source-Tenant-Id", self.GetTenantId());
        connection->AddHeader("X-Z-Zlap-Source-Client-Id", entry2::Entry2::GetClientId());
        connection->AddHeader("X-Z-Zlap-Source-Environment", self.m_zlapEnvironment);
        return connection->Get("/feature");
      },
      stop, sink);
  // A failed fetch keeps the cached record; its check says why.
  const auto reply = ParseDevmanReply<PlatformFeature>(*sink);
  CheckDevmanReply(reply, true);
  m_platformFeature = *reply.data;
  m_platformFeatureTime = SteadyNs();
  feature = m_platformFeature;
  return result;
}

UploadResponse DevmanClient::UploadSigned(const std::string& path, const std::string& version, std::string message,
                                          long long sendSpeedLimit) {
  if (m_accessKeyId.empty() || m_accessKeySecret.empty()) {
    if (!m_missingKeyWarned) m_logger->Warn("access key not configured");
    m_missingKeyWarned = true;
    return {2, -1};
  }
  PlatformFeature feature;
  const auto fetched = GetPlatformFeature(feature);
  if (fetched.result != 0) return fetched;
  if (!feature.enableReport) {
    m_logger->Warn("platform feature disabled, not uploading");
    return {0, 0};
  }
  auto stop = StandardStop();
  return SendZlapRequest(
      [path, version, message = std::move(message), sendSpeedLimit, stop](
          DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        self.SignZlapRequest(*connection, path, version);
        if (version == "v2") connection->AddHeader("pbVersion", "v2");
        connection->SetBody(message.data(), static_cast<int64_t>(message.size()), kProtobufType);
        if (sendSpeedLimit >= 0) connection->SetSendSpeedLimit(sendSpeedLimit);
        return connection->Post(path);
      },
      stop, std::make_shared<std::string>());
}

UploadResponse DevmanClient::UploadMediaTrackInfo(const std::string& path, const std::string& message,
                                                  long long sendSpeedLimit) {
  return UploadSigned(kReportPrefix + path, "v2", message, sendSpeedLimit);
}

UploadResponse DevmanClient::UploadBuriedPointInfo(const std::string& message) {
  return UploadSigned(std::string(kReportPrefix) + "/buried_point/behaviors_event", "v1", message);
}

UploadResponse DevmanClient::UploadBehaviors() {
  const auto& r = m_registerInfo;
  if (r.clientVersion.empty()) throw base::exception::MarlException("register info is empty", 900599);
  com::corvane::zdata::ingestion::behaviors::BehaviorsRequest behaviors;
  behaviors.set_report_time(WallMs());
  auto* info = behaviors.mutable_client_info();
  info->set_client_name(r.clientName);
  info->set_client_type(r.clientType);
  info->set_client_category(r.clientCategory);
  info->set_client_model(r.clientModel);
  info->set_client_model_alias(r.clientModelAlias);
  info->set_client_platform(r.clientPlatform);
  info->set_client_mac(r.clientMAC);
  info->set_client_sn(r.clientSN);
  info->set_update_channel(r.updateChannel);
  info->set_custom_id(r.customId);
  info->set_labes(r.labels);
  info->set_meta(r.meta);
  info->set_client_arch(r.clientArch);
  info->set_client_version(r.clientVersion);
  info->set_client_os(r.clientOs);
  com::corvane::zdata::collector::protocol::Request request;
  request.add_payloads(behaviors.SerializeAsString());
  return UploadSigned(std::string(kReportPrefix) + "/buried_point/behaviors", "v1", request.SerializeAsString());
}

void DevmanClient::UploadUserEvents(const std::string& message) {
  auto stop = StandardStop();
  auto sink = std::make_shared<std::string>();
  Dispatch(
      "smart", stop,
      [message, stop, token = m_accessToken](DevmanClient& self, const std::string& host,
                                             const std::shared_ptr<std::string>& body, bool verify) {
        auto connection = self.GetCommonConnection(host, body, stop, verify, false);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        auto* platform = base::platform::PlatformSystem::GetInstance();
        connection->AddHeader("X-Z-Device-Name", http::HttpFactory::UriEncode(platform->GetDeviceName()));
        connection->AddHeader("X-Z-Device-Os", http::HttpFactory::UriEncode(platform->GetDeviceOs()));
        connection->AddHeader("X-Z-Device-Os-Version", http::HttpFactory::UriEncode(platform->GetDeviceOsVersion()));
        connection->AddHeader("X-Z-Token", http::HttpFactory::UriEncode(token));
        connection->SetBody(message.data(), static_cast<int64_t>(message.size()), kProtobufType);
        return connection->Post("/client/behaviors/event/report");
      },
      sink);
  CheckDevmanReply(ParseDevmanReply<EmptyData>(*sink), false);
}

}  // namespace marl::common::devman
