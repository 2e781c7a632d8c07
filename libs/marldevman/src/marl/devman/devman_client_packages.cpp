// DevmanClient's package and version-update queries.
#include "devman_client_pipeline.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/json/json_helper.h"
#include "register_texts.h"

namespace marl::common::devman {

marl::devman::PackageInfo DevmanClient::GetPackagesInfo(const std::string& clientVersionLeft,
                                                        std::string clientVersionRight) {
  nlohmann::json query =
      RegisterTexts(m_registerInfo, {"clientName", "clientModel", "clientType", "clientArch", "clientPlatform",
                                     "updateChannel", "customId", "clientVersion"});
  query["clientId"] = m_clientId;
  query["clientVersionLeft"] = clientVersionLeft;
  query["clientVersionRight"] = std::move(clientVersionRight);
  auto stop = StandardStop();
  auto reply = Send<marl::devman::PackageInfo>(
      "devman", stop,
      [body = serialize::ToJsonString(query), language = m_language, stop](
          DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        connection->AddHeader("language", language);
        connection->SetBody(body, kJsonContentType);
        return connection->Post("/packages/pollLatest");
      },
      true);
  return *reply.data;
}

marl::devman::VersionUpdateInfo DevmanClient::GetVersionUpdateInfo() {
  auto stop = StandardStop();
  auto reply = Send<marl::devman::VersionUpdateInfo>(
      "devman", stop,
      [stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink, bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, true);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        std::string path = "/upgradePush/getLatest?";
        const auto& r = self.m_registerInfo;
        for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"clientModel", r.clientModel},
                                         {"clientPlatform", r.clientPlatform},
                                         {"customId", r.customId}}) {
          if (!value.empty()) path += std::string(key) + "=" + http::HttpFactory::UriEncode(value) + "&";
        }
        path += "clientId=" + http::HttpFactory::UriEncode(self.m_clientId);
        return connection->Get(path);
      },
      true);
  return *reply.data;
}

}  // namespace marl::common::devman
