// DevmanClient's configuration poll and its reports on server-opened sessions.
#include "devman_client_pipeline.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/json/json_helper.h"

namespace marl::common::devman {

ConfigFileInfo DevmanClient::GetConfigFileInfo() {
  auto reply =
      PostJson<ConfigFileInfo>([](DevmanClient& self) { return self.ClientPath() + "/pollConfig"; }, nullptr, true);
  return *reply.data;
}

ResponseSessionStatus DevmanClient::ReportSessionStatus(const std::string& sessionId, const std::string& status) {
  // A session id from outside stays one path segment.
  const std::string segment = http::HttpFactory::UriEncode(sessionId);
  auto reply = PostJson<SessionStatusResponse>(
      [segment](DevmanClient& self) { return self.ClientPath() + "/sessions/" + segment + "/progress?expire=120"; },
      {{"status", status}}, true);
  return reply.data->status;
}

void DevmanClient::ReportUpgradeFailure(const std::string& sessionId, const std::string& body) {
  const std::string segment = http::HttpFactory::UriEncode(sessionId);
  auto stop = StandardStop();
  Send<UploadUrlResponse>(
      "devman", stop,
      [segment, body, stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink,
                            bool verify) {
        const std::string path = self.ClientPath() + "/sessions/" + segment + "/status";
        auto connection = self.GetConnection(host, path, sink, HttpMethodPost, stop, verify);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        connection->SetBody(body, kJsonContentType);
        return connection->Post(path);
      },
      true);
}

}  // namespace marl::common::devman
