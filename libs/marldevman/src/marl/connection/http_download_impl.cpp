#include "http_download_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/http/http_mask.h"

namespace marl::connection {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The file a download writes: a regular file only, never one reached
// through a link; closed with the last callback holding it.
class OutFile {
 public:
  ~OutFile() { Close(); }
  bool Open(const std::string& path, int flags) {
    Close();
    m_fd = base::filesystem::OpenRegularFile(path, O_WRONLY | O_CREAT | flags);
    return m_fd >= 0;
  }
  bool IsOpen() const { return m_fd >= 0; }
  bool Write(const char* data, int size) {
    for (int done = 0; done < size;) {
      const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<int>(n);
    }
    return true;
  }

 private:
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

}  // namespace

HttpDownloadImpl::HttpDownloadImpl(std::shared_ptr<ConnectionImpl> connection)
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.download")), m_connection(std::move(connection)) {}

HttpDownloadImpl::~HttpDownloadImpl() { m_logger->Info("~HttpDownloadImpl"); }

std::string HttpDownloadImpl::FileNameFrom(const std::string& url, const std::string& value) {
  std::string name;
  if (value.find("filename*") != std::string::npos) {
    const auto apostrophe = value.rfind('\'');
    name = apostrophe == std::string::npos ? value : value.substr(apostrophe + 1);
  } else if (const auto word = value.find("filename"); word != std::string::npos) {
    const auto first = value.find('"', word);
    const auto last = value.rfind('"');
    if (first == std::string::npos) {
      name = last == std::string::npos ? value : value.substr(0, last);
    } else if (first == last) {
      name = value.substr(first + 1);
    } else {
      name = value.substr(first + 1, last - first - 1);
    }
  } else {
    // The path's last segment: a signed address's query is no part of a name.
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return {};
  }
  // A name taken from a server or a URL stays inside the folder it is saved in.
  return base::filesystem::SafeFileName(http::HttpFactory::ParamDecode(name));
}

http::HttpResponse HttpDownloadImpl::DownloadFile(const std::string& url, const std::string& path) {
  if (!m_connection) return http::HttpResponse{};
  const int64_t offset = std::max<int64_t>(0, base::filesystem::pathFileSizeI64(path));
  m_connection->SetResumeOffset(offset);
  auto file = std::make_shared<OutFile>();
  if (!file->Open(path, O_APPEND)) {
    m_logger->Warn("Download file [{}] open failed", path);
    http::HttpResponse response;
    response.body = "open file failed[" + path + "]";
    return response;
  }
  m_logger->Debug("Download file [{}] opened", path);
  auto done = std::make_shared<bool>(false);
  m_connection->SetDoneCallback([done](const http::HttpResponse&) { *done = true; });
  m_connection->SetReceiveCallback([done, file, logger = m_logger](const char* data, int size) -> size_t {
    if (*done) {
      logger->Warn("connection write after done");
      return 0;
    }
    return file->Write(data, size) ? static_cast<size_t>(size) : 0;
  });
  m_logger->Info("Downloading file [{}] from [{}] offset [{}]", path, http::UrlForLog(url), offset);
  return m_connection->Get(url);
}

http::HttpResponse HttpDownloadImpl::Download(const std::string& url, const std::string& saveDir,
                                              const std::string& fileName) {
  if (!m_connection) return http::HttpResponse{};
  m_logger->Info("Downloading file from: [{}], save path: [{}]", http::UrlForLog(url), saveDir);
  auto name = std::make_shared<std::string>(fileName);
  if (name->empty()) {
    *name = FileNameFrom(url, "");
    m_connection->SetHeaderCallback([name, url, logger = m_logger](const std::string& header, const std::string& value) {
      if (Lower(header) != "content-disposition") return;
      *name = FileNameFrom(url, value);
      logger->Info("Download fileName: [{}]", *name);
    });
  }
  auto file = std::make_shared<OutFile>();
  std::weak_ptr<ConnectionImpl> weak = m_connection;
  m_connection->SetReceiveCallback([file, name, saveDir, weak, logger = m_logger](const char* data, int size) -> size_t {
    if (!file->IsOpen()) {
      if (name->empty()) {
        logger->Warn("Downloading failed, fileName empty");
        return 0;
      }
      const std::string target = saveDir + "/" + *name;
      // A file of this name from before is replaced: this transfer starts at its first byte.
      if (!file->Open(target, O_TRUNC)) {
        logger->Warn("Download file [{}] open failed", target);
        return 0;
      }
      logger->Debug("Download file [{}] opened", target);
    }
    return file->Write(data, size) ? static_cast<size_t>(size) : 0;
  });
  return m_connection->Get(url);
}

}  // namespace marl::connection
