#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection_impl.h"
#include "marl/base/log/log_manager.h"
#include "marl/connection/http_download.h"

namespace marl::connection {

class HttpDownloadImpl : public HttpDownload {
 public:
  // `connection` may be null: the operations then answer the default response.
  explicit HttpDownloadImpl(std::shared_ptr<ConnectionImpl> connection);
  ~HttpDownloadImpl();

  http::HttpResponse DownloadFile(const std::string& url, const std::string& path) override;
  http::HttpResponse Download(const std::string& url, const std::string& saveDir, const std::string& fileName) override;

  // The file name a content-disposition `value` names, else the URL's last
  // segment; percent-decoded. A name that could leave the folder ("/", "\",
  // NUL, "." or "..") is refused as empty.
  static std::string FileNameFrom(const std::string& url, const std::string& value);

  // What a download does with the body of an answer whose status line and
  // Content-Range value came before it, for a request that asked for the
  // bytes from `offset` on: only a success is file content, and a partial
  // answer only when it continues at `offset`.
  enum class BodyFate {
    Write,    // append
    Restart,  // the whole file again (the range was ignored): from its first byte
    Discard,  // an error answer's page: taken, never written
    Refuse,   // another range than asked: the transfer ends
  };
  static BodyFate FateOf(int status, const std::string& contentRange, int64_t offset);
  // 206 of "HTTP/1.1 206 Partial Content"; 0 when unreadable.
  static int StatusOfLine(const std::string& line);

 private:
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<ConnectionImpl> m_connection;
};

}  // namespace marl::connection
