#include "http_download_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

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
  bool Truncate() { return ::ftruncate(m_fd, 0) == 0; }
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

// The answer's status and range, noted by the header callback for the
// receive callback that decides on the first body chunk.
struct Answer {
  int status = 0;
  std::string contentRange;
  std::optional<HttpDownloadImpl::BodyFate> fate;
  int64_t written = 0;
};

std::function<void(const std::string&, const std::string&)> NoteAnswer(std::shared_ptr<Answer> answer) {
  return [answer = std::move(answer)](const std::string& name, const std::string& value) {
    if (name == "http") {
      // A new answer (after "100 Continue", say): only the last one counts.
      answer->status = HttpDownloadImpl::StatusOfLine(value);
      answer->contentRange.clear();
    } else if (Lower(name) == "content-range") {
      answer->contentRange = value;
    }
  };
}

}  // namespace

HttpDownloadImpl::BodyFate HttpDownloadImpl::FateOf(int status, const std::string& contentRange, int64_t offset) {
  if (status == 206) {
    return contentRange.rfind("bytes " + std::to_string(offset) + "-", 0) == 0 ? BodyFate::Write : BodyFate::Refuse;
  }
  if (status >= 200 && status <= 299) return offset > 0 ? BodyFate::Restart : BodyFate::Write;
  return BodyFate::Discard;
}

int HttpDownloadImpl::StatusOfLine(const std::string& line) {
  const auto blank = line.find(' ');
  if (blank == std::string::npos) return 0;
  return std::atoi(line.c_str() + blank + 1);
}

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
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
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
  // Only a success's body is written: an error answer's page appended to a
  // partial file would be resumed after and corrupt it. The header callback
  // is this operation's own, as the receive callback is.
  auto answer = std::make_shared<Answer>();
  m_connection->SetHeaderCallback(NoteAnswer(answer));
  m_connection->SetReceiveCallback([done, file, answer, offset, logger = m_logger](const char* data,
                                                                                    int size) -> size_t {
    if (*done) {
      logger->Warn("connection write after done");
      return 0;
    }
    if (!answer->fate) {
      answer->fate = FateOf(answer->status, answer->contentRange, offset);
      if (*answer->fate == BodyFate::Restart && !file->Truncate()) return 0;
    }
    switch (*answer->fate) {
      case BodyFate::Write:
      case BodyFate::Restart:
        if (!file->Write(data, size)) return 0;
        answer->written += size;
        return static_cast<size_t>(size);
      case BodyFate::Discard:
        return static_cast<size_t>(size);
      case BodyFate::Refuse:
        break;
    }
    return 0;
  });
  m_logger->Info("Downloading file [{}] from [{}] offset [{}]", path, http::UrlForLog(url), offset);
  auto response = m_connection->Get(url);
  // A failed attempt leaves no file where there was none.
  const BodyFate fate = FateOf(answer->status, answer->contentRange, offset);
  if (!existed && answer->written == 0 && fate != BodyFate::Write && fate != BodyFate::Restart) {
    ::unlink(path.c_str());
  }
  return response;
}

http::HttpResponse HttpDownloadImpl::Download(const std::string& url, const std::string& saveDir,
                                              const std::string& fileName) {
  if (!m_connection) return http::HttpResponse{};
  m_logger->Info("Downloading file from: [{}], save path: [{}]", http::UrlForLog(url), saveDir);
  auto name = std::make_shared<std::string>(fileName);
  if (name->empty()) *name = FileNameFrom(url, "");
  auto file = std::make_shared<OutFile>();
  std::weak_ptr<ConnectionImpl> weak = m_connection;
  // An error answer's page becomes no file either. The status comes by the
  // header callback, which then also looks for the name.
  auto answer = std::make_shared<Answer>();
  auto noteAnswer = NoteAnswer(answer);
  if (fileName.empty()) {
    m_connection->SetHeaderCallback([name, url, noteAnswer, logger = m_logger](const std::string& header,
                                                                               const std::string& value) {
      noteAnswer(header, value);
      if (Lower(header) != "content-disposition") return;
      *name = FileNameFrom(url, value);
      logger->Info("Download fileName: [{}]", *name);
    });
  } else {
    m_connection->SetHeaderCallback(noteAnswer);
  }
  m_connection->SetReceiveCallback([file, name, saveDir, weak, answer, logger = m_logger](const char* data,
                                                                                           int size) -> size_t {
    if (!answer->fate) answer->fate = FateOf(answer->status, answer->contentRange, 0);
    if (*answer->fate == BodyFate::Discard) return static_cast<size_t>(size);
    if (*answer->fate == BodyFate::Refuse) return 0;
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
