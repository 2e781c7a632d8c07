#pragma once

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

 private:
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<ConnectionImpl> m_connection;
};

}  // namespace marl::connection
