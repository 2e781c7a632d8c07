// DevmanClient's caller-described requests, forwarding, static messages and downloads.
#include "devman_client_pipeline.h"
#include "marl/base/http/http_check.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/json/json_helper.h"
#include "marl/connection/http_download.h"
#include "marl/entry2/entry2.h"

namespace marl::common::devman {

using base::exception::MarlException;

marl::devman::DevmanResponse DevmanClient::SendDevmanRequest(const marl::devman::DevmanRequest& request) {
  auto stop = StandardStop();
  auto sink = std::make_shared<std::string>();
  Perform perform = [request, stop, language = m_language](DevmanClient& self, const std::string& host,
                                                           const std::shared_ptr<std::string>& body, bool verify) {
    auto connection = self.GetCommonConnection(host, body, stop, verify, true);
    if (!connection) return http::HttpResponse{};
    connection->SetTimeout3(kJsonRequestBound);
    connection->SetTimeout4(std::chrono::seconds(30));
    connection->SetIntOption2(1);
    connection->AddHeader("language", language);
    for (const auto& [name, value] : request.header) connection->AddHeader(name, value);
    connection->SetBody(request.body, kJsonContentType);
    return connection->Post(request.path);
  };
  http::HttpResponse response;
  for (int32_t attempt = 0;; ++attempt) {
    response = Dispatch(request.service, stop, perform, sink);
    if (attempt >= request.retryTimes) break;
    auto found = response.headers.find("Retry-After");
    if (found == response.headers.end()) break;
    const int64_t seconds = RetryAfterSeconds(found->second);
    if (seconds < 0 || !WaitUnlessStopped(seconds, stop)) break;
  }
  marl::devman::DevmanResponse out;
  out.body = *sink;
  out.httpCode = response.httpCode;
  out.curlCode = response.curlCode;
  out.elapsed = response.time / 1000000;
  out.header.insert(response.headers.begin(), response.headers.end());
  return out;
}

void DevmanClient::Forward(const std::string& target, const std::string& params) {
  const std::string path = "/ziot-manager/api/v2/external/" + http::HttpFactory::UriEncode(target) + "/forward";
  auto stop = StandardStop();
  Send<EmptyData>(
      "devman", stop,
      [path, params, stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink,
                           bool verify) {
        auto connection = self.GetConnection(host, path, sink, HttpMethodPost, stop, verify);
        if (!connection) return http::HttpResponse{};
        connection->SetTimeout3(kJsonRequestBound);
        const nlohmann::json body = {{"source", entry2::Entry2::GetClientId()}, {"params", base::json::Parse(params)}};
        connection->SetBody(serialize::ToJsonString(body), kJsonContentType);
        return connection->Post(path);
      },
      false);
}

marl::devman::StaticMessageList DevmanClient::GetStaticMessageList() {
  auto reply = PostJson<marl::devman::StaticMessageList>(
      [](DevmanClient&) { return std::string("/message/static/clientGetMessageList"); },
      nlohmann::json{{"clientId", m_clientId}}, true);
  return *reply.data;
}

void DevmanClient::DownloadFile(const marl::devman::DownloadInfo& info) {
  auto manager = m_connectionManager.lock();
  if (!manager) throw MarlException("module not init", 902001);
  auto connection = manager->CreateConnection(false);
  connection->SetAbortCallback(StandardStop());
  auto download = manager->CreateHttpDownload(connection);
  const bool exact = info.exactSize && info.maxSize > 0;
  const auto response = download->DownloadFile(info.url, info.storePath + "/" + info.storeName, info.maxSize, exact);
  try {
    serialize::CheckCurlCode(response);
    serialize::CheckHttpCode(response);
  } catch (const MarlException& e) {
    // A download of exact size whose answer was refused as another file.
    if (exact && response.curlCode == marl::connection::kAnswerNotTheFile) {
      throw base::exception::MarlDataException(e.what(), e.Code(), marl::devman::kDownloadNotTheFile);
    }
    // The server will not continue the bytes the file holds.
    if (response.curlCode == marl::connection::kAnswerNotContinued || (response.curlCode == 0 && response.httpCode == 416)) {
      throw base::exception::MarlDataException(e.what(), e.Code(), marl::devman::kDownloadNotContinued);
    }
    throw;
  }
}

}  // namespace marl::common::devman
