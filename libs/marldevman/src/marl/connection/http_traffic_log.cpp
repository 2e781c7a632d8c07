// The request and response dumps and the client's own log lines.
#include <fmt/format.h>

#include "http_connection_manager_impl.h"
#include "marl/base/http/http_mask.h"

namespace marl::connection {

namespace {

constexpr size_t kBodyDumpLimit = 30000;

std::string MethodName(int32_t method) {
  switch (method) {
    case RequestMethodGet:
      return "Get";
    case RequestMethodPost:
      return "Post";
    case RequestMethodPut:
    case RequestMethodStreamPut:
      return "Put";
    case RequestMethodDelete:
      return "Delete";
    default:
      return "";
  }
}

std::string HeaderLine(const std::string& name, const std::string& value) {
  if (http::IsCredentialHeader(name)) return name + ": " + std::string(http::kMaskedValue);
  return value.empty() ? name + ":" : name + ": " + value;
}

std::string CutBody(const std::string& body) {
  if (body.size() <= kBodyDumpLimit) return body;
  return body.substr(0, kBodyDumpLimit) + "...";
}

}  // namespace

void HttpConnectionManagerImpl::LogRequest(const std::shared_ptr<http::HttpConnection>& connection, int32_t method,
                                           const std::string& url, bool keepResponseCopy) {
  std::string lines;
  for (const auto& [name, value] : connection->GetHeaders()) {
    if (name.empty()) continue;
    if (!lines.empty()) lines += '\n';
    lines += HeaderLine(name, value);
  }
  m_logger->Info("[{}] >>> {} {}\n{}\n\n", static_cast<const void*>(connection.get()), MethodName(method), http::UrlForLog(url), lines);
  // Bodies carry contact data and device identities: below Info.
  if (keepResponseCopy) m_logger->Debug("{}", CutBody(connection->GetBody()));
}

void HttpConnectionManagerImpl::LogResponse(const http::HttpResponse& response, int32_t id) {
  std::string status;
  std::string lines;
  for (const auto& [name, value] : response.headers) {
    if (name.empty()) continue;
    if (name == "http") {
      status = value;
      continue;
    }
    if (!lines.empty()) lines += '\n';
    lines += HeaderLine(name, value);
  }
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  auto found = m_requests.find(id);
  if (found == m_requests.end() || !found->second.request) return;
  const auto& entry = found->second;
  m_logger->Info("[{}] <<< {} {} {} CURL:{}\n{}\n\n", static_cast<const void*>(entry.connection.get()),
                 MethodName(entry.request->method), http::UrlForLog(entry.connection ? entry.connection->GetUrl() : std::string()),
                 status, response.curlCode, lines);
  if (entry.request->keepResponseCopy) m_logger->Debug("{}", CutBody(entry.request->responseCopy));
}

void HttpConnectionManagerImpl::HttpLogCallback(http::LogEvent level, const char* data, int32_t size) {
  if (data == nullptr || size < 0) return;
  static const auto logger = base::log::LogManager::GetCommonLogger("http");
  const std::string_view text(data, static_cast<size_t>(size));
  switch (level) {
    case http::LogEvent::Debug:
      logger->Debug(text);
      break;
    case http::LogEvent::Info:
      logger->Info(text);
      break;
    case http::LogEvent::Warn:
      logger->Warn(text);
      break;
    case http::LogEvent::Err:
      logger->Err(text);
      break;
    default:
      break;
  }
}

}  // namespace marl::connection
