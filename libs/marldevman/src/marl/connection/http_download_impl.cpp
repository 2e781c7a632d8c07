#include "http_download_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/http/http_response.h"
#include "marl/base/platform/platform_system.h"

namespace marl::connection {

namespace {

// libcurl's code for a transfer that ended before its body did.
constexpr int32_t kEndedShort = 18;
// libcurl's "failed writing received data": no room for the file.
constexpr int32_t kNoRoom = 23;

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

// The answer as the header callback notes it, for the receive callback that
// decides on the first body chunk and for the verdict after the transfer.
struct Noted {
  HttpDownloadImpl::Answer answer;
  std::optional<HttpDownloadImpl::BodyFate> fate;
  int64_t written = 0;
  bool longer = false;  // an answer with a length ran past the file's exact size
};

std::function<void(const std::string&, const std::string&)> NoteAnswer(std::shared_ptr<Noted> noted) {
  return [noted = std::move(noted)](const std::string& name, const std::string& value) {
    noted->answer.Note(name, value);
  };
}

// A digit run of `text` from `at` as a non-negative number; none when empty
// or too long for one.
std::optional<int64_t> Number(std::string_view text, size_t& at) {
  const size_t begin = at;
  int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (text[at++] - '0');
  }
  if (at == begin) return std::nullopt;
  return value;
}

}  // namespace

void HttpDownloadImpl::Answer::Note(const std::string& name, const std::string& value) {
  if (name == "http") {
    // The connection hands on only an answer's first line as its status line.
    *this = Answer{};
    status = http::StatusOfLine(value);
    return;
  }
  const std::string lower = Lower(name);
  if (lower == "content-range") {
    contentRange = value;
  } else if (lower == "content-length" || (lower == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)) {
    delimited = true;
  }
}

std::optional<HttpDownloadImpl::ByteRange> HttpDownloadImpl::ReadContentRange(std::string_view value) {
  // The unit is a token, compared without case.
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || Lower(std::string(value.substr(0, kUnit.size()))) != kUnit) return std::nullopt;
  size_t at = kUnit.size();
  ByteRange range;
  const auto first = Number(value, at);
  if (!first || at >= value.size() || value[at++] != '-') return std::nullopt;
  const auto last = Number(value, at);
  if (!last || at >= value.size() || value[at++] != '/') return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (value.substr(at) == "*") {
    range.total = -1;
  } else {
    const auto total = Number(value, at);
    if (!total || at != value.size() || *last >= *total) return std::nullopt;
    range.total = *total;
  }
  if (range.first > range.last) return std::nullopt;
  return range;
}

HttpDownloadImpl::BodyFate HttpDownloadImpl::FateOf(int status, const std::string& contentRange, int64_t offset) {
  if (status == 206) {
    const auto range = ReadContentRange(contentRange);
    return range && range->first == offset ? BodyFate::Write : BodyFate::Refuse;
  }
  if (status >= 200 && status <= 299) return offset > 0 ? BodyFate::Restart : BodyFate::Write;
  return BodyFate::Discard;
}

bool HttpDownloadImpl::ReachedTheEnd(const Answer& answer, int64_t written) {
  if (answer.status != 206) return true;
  const auto range = ReadContentRange(answer.contentRange);
  if (!range) return false;
  // A clean close may end a range without a length early; an honest answer
  // may cover less than asked.
  return written == range->last - range->first + 1 && (range->total < 0 || range->last + 1 == range->total);
}

bool HttpDownloadImpl::RoomFor(const std::string& path, int64_t bytes) {
  if (bytes <= 0) return true;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return base::platform::GetAvailableStorageSize(folder.empty() ? "." : folder.string()) >=
         static_cast<uint64_t>(bytes);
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

http::HttpResponse HttpDownloadImpl::DownloadFile(const std::string& url, const std::string& path, int64_t limit,
                                                 bool exact) {
  exact = exact && limit > 0;
  if (!m_connection) return http::HttpResponse{};
  const int64_t offset = std::max<int64_t>(0, base::filesystem::pathFileSizeI64(path));
  // Asked by header, not by libcurl's resume, which fails a 200 outright
  // (and every error answer with it): a server that ignores the range sends
  // the whole file again, which then replaces the partial one.
  // A file of known size whose missing bytes cannot fit is not asked for.
  if (exact && !RoomFor(path, limit - offset)) {
    m_logger->Warn("Download file [{}] not started: {} more bytes do not fit on its volume", path, limit - offset);
    http::HttpResponse response;
    response.curlCode = kNoRoom;
    response.errorText = "no room for the file";
    return response;
  }
  if (offset > 0) m_connection->AddHeader("Range", "bytes=" + std::to_string(offset) + "-");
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
  auto noted = std::make_shared<Noted>();
  m_connection->SetHeaderCallback(NoteAnswer(noted));
  m_connection->SetReceiveCallback([done, file, noted, offset, limit, exact, path,
                                    logger = m_logger](const char* data, int size) -> size_t {
    if (*done) {
      logger->Warn("connection write after done");
      return 0;
    }
    if (!noted->fate) {
      noted->fate = FateOf(noted->answer.status, noted->answer.contentRange, offset);
      // Of a file of exact size the bytes held stay until the answer has
      // shown its length: a notice never replaces a right partial file.
      if (*noted->fate == BodyFate::Restart && !exact && !file->Truncate()) return 0;
    }
    // The answer's bytes from `at` on; those the file holds already (a file
    // of exact size sent again from its start) are not written twice.
    const auto put = [&](int64_t at, int count) {
      const int held = exact && *noted->fate == BodyFate::Restart && at < offset
                           ? static_cast<int>(std::min<int64_t>(count, offset - at))
                           : 0;
      return held == count || file->Write(data + held, count - held);
    };
    switch (*noted->fate) {
      case BodyFate::Write:
      case BodyFate::Restart: {
        // The file never grows past its bound: what fits is kept, the rest refused.
        const int64_t at = (*noted->fate == BodyFate::Write ? offset : 0) + noted->written;
        if (limit > 0 && at + size > limit) {
          // An answer with a length past the exact size is another file: none of it is kept.
          noted->longer = exact && noted->answer.delimited;
          const int fits = static_cast<int>(std::max<int64_t>(0, limit - at));
          if (!noted->longer && fits > 0 && put(at, fits)) noted->written += fits;
          logger->Warn("Download file [{}] refused past {} bytes", path, limit);
          return 0;
        }
        if (!put(at, size)) return 0;
        noted->written += size;
        return static_cast<size_t>(size);
      }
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
  const BodyFate fate = FateOf(noted->answer.status, noted->answer.contentRange, offset);
  const bool written = fate == BodyFate::Write || fate == BodyFate::Restart;
  if (!existed && noted->written == 0 && !written) ::unlink(path.c_str());
  // A whole answer whose length is not the file's exact size: a notice or
  // another file. The file is left as it was before the answer.
  const int64_t end = fate == BodyFate::Write ? offset + noted->written : noted->written;
  if (exact && written && response.httpCode >= 200 && response.httpCode <= 299 && noted->answer.delimited &&
      (noted->longer || (response.curlCode == 0 && ReachedTheEnd(noted->answer, noted->written) && end != limit))) {
    if (existed ? ::truncate(path.c_str(), offset) != 0 : ::unlink(path.c_str()) != 0) {
      m_logger->Warn("Download file [{}] not undone: {}", path, errno);
    }
    m_logger->Warn("Download file [{}] refused: a whole answer {} bytes long for a file of {}", path,
                   noted->longer ? "more than " + std::to_string(limit) : std::to_string(end), limit);
    response.curlCode = kAnswerNotTheFile;
    response.errorText = "the answer is not the file";
    return response;
  }
  if (fate == BodyFate::Refuse) {
    m_logger->Warn("Download file [{}] refused: the answer [{}] does not continue it at {}", path,
                   noted->answer.contentRange, offset);
    response.curlCode = kAnswerNotContinued;
    response.errorText = "the answer does not continue the file";
    return response;
  }
  // A partial answer that ended before the file does is no whole file, even
  // when the transfer itself ended without an error, nor is a success whose
  // body was not kept, its status line read as no success; the file's bytes
  // stay for the next attempt.
  if (response.curlCode == 0 && written && response.httpCode == 206 && !ReachedTheEnd(noted->answer, noted->written)) {
    m_logger->Warn("Download file [{}] ended before the file's end: [{}], {} bytes", path,
                   noted->answer.contentRange, noted->written);
    response.curlCode = kEndedShort;
    response.errorText = "transfer ended before the file's end";
  } else if (response.curlCode == 0 && response.httpCode >= 200 && response.httpCode <= 299 &&
             noted->fate == BodyFate::Discard) {
    m_logger->Warn("Download file [{}] not written: a {} answer read as {}", path, response.httpCode,
                   noted->answer.status);
    response.curlCode = kEndedShort;
    response.errorText = "transfer ended before the file's end";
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
  auto noted = std::make_shared<Noted>();
  auto noteAnswer = NoteAnswer(noted);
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
  m_connection->SetReceiveCallback([file, name, saveDir, weak, noted, logger = m_logger](const char* data,
                                                                                          int size) -> size_t {
    if (!noted->fate) noted->fate = FateOf(noted->answer.status, noted->answer.contentRange, 0);
    if (*noted->fate == BodyFate::Discard) return static_cast<size_t>(size);
    if (*noted->fate == BodyFate::Refuse) return 0;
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
