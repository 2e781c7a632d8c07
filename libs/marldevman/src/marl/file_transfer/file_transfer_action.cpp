/*
 * Runs single HTTP transfers as small state machines: whole-file downloads that resume, chunks of
 * a multi-part download, buffered part uploads and streamed uploads. Execute moves an action to
 * Transfering, prepares a connection with weak callbacks and sends it; the connection then feeds
 * the body, the progress and at last HandleDone, which turns the response into Success, Failed or
 * Canceled. Local errors take the same way out through a made-up response. The whole-file download
 * judges the answer first, so that a wrong or shortened one is not reported as success.
 */
#include "file_transfer_action.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "marl/base/algorithm/snow_flake.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/http/http_mask.h"
#include "marl/connection/http_download_impl.h"

namespace marl::file_transfer {

namespace {

constexpr int32_t kCanceledByAbort = 42;  // libcurl's "aborted by callback"
constexpr int32_t kEndedShort = 18;       // libcurl's "transfer closed with data remaining"
constexpr int32_t kNoRoom = 23;           // libcurl's "failed writing received data"

int N(TransferStatus status) { return static_cast<int>(status); }

// Names are equal when neither sorts before the other, so "Content-Disposition" matches
// "content-disposition".
bool SameName(const std::string& a, const char* b) {
  return !http::CaseInsensitiveLess{}(a, b) && !http::CaseInsensitiveLess{}(b, a);
}

// Gives a failure without an HTTP answer the shape of a response, so that it can go through
// HandleDone. The code must not be 0, or the httpCode of -1 would be stored as the action's error.
http::HttpResponse LocalFailure(int32_t code, const std::string& text) {
  http::HttpResponse response;
  response.curlCode = code;
  response.httpCode = -1;
  response.errorText = text;
  return response;
}

// N of "bytes */N"; -1 for any other form.
int64_t UnsatisfiedTotal(const std::string& range) {
  static const std::string prefix = "bytes */";
  if (range.rfind(prefix, 0) != 0 || range.size() == prefix.size()) return -1;
  int64_t total = 0;
  for (size_t i = prefix.size(); i < range.size(); ++i) {
    if (range[i] < '0' || range[i] > '9') return -1;
    total = total * 10 + (range[i] - '0');
  }
  return total;
}

// Writes at an explicit offset and leaves the descriptor's own position alone, so chunks sharing
// one descriptor do not disturb each other. A short write is continued: if 60 of 100 bytes at
// offset 0 are taken, the next call writes 40 at offset 60.
bool WriteAll(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    // A signal that interrupts the call is no error; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

FileTransferAction::FileTransferAction(TransferType type, TransferStatus initial,
                                       std::weak_ptr<connection::HttpConnectionManager> manager)
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.file_transfer")),
      m_id(base::algorithm::snow_flake::GenerateSeqId()),
      m_type(type),
      m_previousStatus(initial),
      m_status(initial),
      m_manager(std::move(manager)) {}

FileTransferAction::~FileTransferAction() { m_logger->Info("~FileTransferAction[{}]", m_id); }

HeaderMap FileTransferAction::ResponseHeaders() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_responseHeaders;
}

std::string FileTransferAction::ResponseBody() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_responseBody;
}

// The exchange yields the old status in one step, and a repeated status returns before it touches
// the code, the headers or the callback. The code and headers are stored before the callback runs,
// so it can read them.
void FileTransferAction::SetStatus(TransferStatus status, int32_t code, const HeaderMap& headers) {
  m_logger->Debug("action[{}] set status,status[{}],code[{}]", m_id, N(status), code);
  const TransferStatus old = m_status.exchange(status);
  if (old == status) return;
  m_previousStatus = old;
  m_code = code;
  {
    // Held for the assignment only: ResponseHeaders takes the same mutex, and a callback calling
    // it under this lock would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responseHeaders = headers;
  }
  // Going back to Waiting is not announced to the callback.
  if (status == TransferStatus::Waiting) return;
  if (m_statusCallback) {
    m_statusCallback();
  } else {
    m_logger->Warn("action[{}] SetStatus, callback is null, type({}), oldStatus({}), status({}), code({})", m_id,
                   static_cast<int>(m_type), N(old), N(status), code);
  }
}

// This and the following events check the current status first; one that comes out of order is
// logged and changes nothing.
void FileTransferAction::OnReady() {
  m_logger->Debug("action[{}] on ready", m_id);
  if (m_status != TransferStatus::Waiting) {
    m_logger->Warn("action[{}] on ready,error old status[{}]", m_id, N(m_status));
    return;
  }
  SetStatus(TransferStatus::Ready, 0, {});
}

void FileTransferAction::OnTransfering() {
  m_logger->Debug("action[{}] on transfering", m_id);
  if (m_status != TransferStatus::Ready) {
    m_logger->Warn("action[{}] on transfering,error old status[{}]", m_id, N(m_status));
    return;
  }
  SetStatus(TransferStatus::Transfering, 0, {});
}

void FileTransferAction::OnSuccess(const HeaderMap& headers) {
  m_logger->Debug("action[{}] on success", m_id);
  if (m_status != TransferStatus::Transfering) {
    m_logger->Warn("action[{}] on success,error old status[{}]", m_id, N(m_status));
    return;
  }
  SetStatus(TransferStatus::Success, 0, headers);
}

void FileTransferAction::OnFailed(int32_t code) {
  m_logger->Debug("action[{}] on failed", m_id);
  // Only a running transfer can fail, which is why Fail moves a Ready action on to Transfering
  // first.
  if (m_status != TransferStatus::Transfering) {
    m_logger->Warn("action[{}] on failed,error old status[{}]", m_id, N(m_status));
    return;
  }
  SetStatus(TransferStatus::Failed, code, {});
}

void FileTransferAction::OnCanceled() {
  m_logger->Debug("action[{}] on canceled", m_id);
  const TransferStatus now = m_status;
  // Success, Failed and Canceled are final for a cancel: one that arrives after the end is
  // ignored.
  if (now != TransferStatus::Waiting && now != TransferStatus::Ready && now != TransferStatus::Transfering) {
    m_logger->Warn("action[{}] on canceled,error old status[{}]", m_id, N(now));
    return;
  }
  SetStatus(TransferStatus::Canceled, 0, {});
}

void FileTransferAction::Cancel() {
  m_logger->Debug("calcel transfer");
  m_canceled = true;
  // A Waiting action has no connection to stop, so its status changes right here. A running one is
  // stopped by the abort callback set in PrepareConnection, which reads the flag, and reaches
  // Canceled through HandleDone.
  if (m_status == TransferStatus::Waiting) OnCanceled();
}

void FileTransferAction::Fail(int32_t code, const std::string& text) {
  // A local failure may come before the request was made (Ready).
  if (m_status == TransferStatus::Ready) OnTransfering();
  HandleDone(LocalFailure(code, text));
}

// The connection counts the bytes of this request alone, so the bytes held before it are added:
// with m_base 400 and 100 received, m_now becomes 500. A report that changes neither number does
// not reach the callback.
void FileTransferAction::HandleProgress(int64_t total, int64_t now) {
  const int64_t sum = now + m_base;
  if (total == m_total && sum == m_now) return;
  m_total = total;
  m_now = sum;
  if (m_progressCallback) {
    m_progressCallback();
  } else {
    m_logger->Warn("action[{}] HandleProgress, callback is null, type({}), total({}), now({})", m_id,
                   static_cast<int>(m_type), m_total.load(), m_now.load());
  }
}

void FileTransferAction::HandleDone(const http::HttpResponse& response) {
  m_logger->Debug("action[{}] handle done,curl code[{}],http code[{}]", m_id, response.curlCode, response.httpCode);
  // Tested before the general failure check, which would otherwise report the abort as Failed with
  // code 42.
  if (response.curlCode == kCanceledByAbort) {
    OnCanceled();
    return;
  }
  if (response.curlCode != 0 || response.httpCode < 200 || response.httpCode > 299) {
    m_logger->Info("HandleDone, OnFailed, curlcode({}), httpcode({}), errdesc({}), url: {}", response.curlCode,
                   response.httpCode, response.errorText, http::UrlForLog(m_url));
    // A transport error takes precedence over the HTTP status: curl code 18 with status 200 is
    // stored as 18, curl code 0 with status 404 as 404.
    OnFailed(response.curlCode != 0 ? response.curlCode : response.httpCode);
    return;
  }
  OnSuccess(HeaderMap(response.headers.begin(), response.headers.end()));
}

// The events in this class store headers on success only, so before that the name comes from the
// URL alone. A Content-Disposition without "filename" is passed over as well.
std::string FileTransferAction::GetFileName() const {
  for (const auto& [name, value] : ResponseHeaders()) {
    if (!SameName(name, "content-disposition")) continue;
    if (value.find("filename") == std::string::npos) continue;
    m_logger->Info("action[{}] url[{}],Content-Disposition[{}]", m_id, http::UrlForLog(m_url), value);
    return connection::HttpDownloadImpl::FileNameFrom(m_url, value);
  }
  return connection::HttpDownloadImpl::FileNameFrom(m_url, "");
}

// Sets up what the transfers have in common; the caller still adds its body, receive callback and
// method before Send. On nullptr the action has already been ended through Fail, so the caller
// just returns.
std::shared_ptr<connection::Connection> FileTransferAction::PrepareConnection(
    const std::weak_ptr<FileTransferAction>& self) {
  auto manager = m_manager.lock();
  if (!manager) {
    // Left Transfering, the action would hold its slot and its caller forever.
    Fail(-1, "connection manager gone");
    return nullptr;
  }
  auto connection = manager->CreateConnection(false);
  connection->SetUrl("");
  connection->SetIntOption2(1);
  connection->SetTimeout4(std::chrono::seconds(30));
  connection->SetAbortCallback([self] {
    auto action = self.lock();
    // A destroyed action also stops its transfer, since nobody is left to take the result.
    return !action || action->Canceled();
  });
  // The connection manager's order: the received pair first.
  connection->SetProgressCallback([self](int64_t received, int64_t toReceive, int64_t sent, int64_t toSend) {
    auto action = self.lock();
    if (!action) return;
    if (action->Type() == TransferType::Download) {
      action->HandleProgress(toReceive, received);
    } else {
      action->HandleProgress(toSend, sent);
    }
  });
  connection->SetDoneCallback([self](const http::HttpResponse& response) {
    // The copy belongs to this call, so the response stays valid whatever the status callback run
    // by HandleDone does to the connection.
    const http::HttpResponse copy = response;
    if (auto action = self.lock()) action->HandleDone(copy);
  });
  connection->SetHeaderCallback([self](const std::string& name, const std::string& value) {
    auto action = self.lock();
    if (!action) return;
    // Gathers the answer's status and headers ahead of the body; the downloads decide by them what
    // to do with the bytes.
    action->m_answer.Note(name, value);
  });
  for (const auto& [name, value] : m_requestHeaders) connection->AddHeader(name, value);
  return connection;
}

// The manager is held weakly and may have gone since PrepareConnection, so it is looked up again
// and its absence fails the action.
void FileTransferAction::Send(const std::shared_ptr<connection::Connection>& connection) {
  auto manager = m_manager.lock();
  if (!manager) {
    Fail(-1, "connection manager gone");
    return;
  }
  manager->SendRequest(connection);
}

// ---- whole-file download ----

FileTransferActionHttpDownload::FileTransferActionHttpDownload(TransferStatus initial,
                                                               std::weak_ptr<connection::HttpConnectionManager> manager)
    : FileTransferAction(TransferType::Download, initial, std::move(manager)) {}

FileTransferActionHttpDownload::~FileTransferActionHttpDownload() { CloseFile(); }

void FileTransferActionHttpDownload::CloseFile() {
  // Makes a second call harmless: HandleDone closes the file, and the destructor calls this again.
  if (m_fd < 0) return;
  const int result = ::close(m_fd);
  m_fd = -1;
  m_logger->Info("HandleDone fclose[{}] ", result);
}

// Transfering comes first because the local failures below end in OnFailed, which accepts no other
// status. Room is checked before the file is opened, so a refusal neither creates nor changes it.
void FileTransferActionHttpDownload::Execute() {
  m_logger->Info("action[{}] download execute start", m_id);
  OnTransfering();
  std::weak_ptr<FileTransferAction> self = shared_from_this();
  auto connection = PrepareConnection(self);
  if (!connection) return;
  // A file of known size whose missing bytes cannot fit is not asked for.
  if (const int64_t missing = m_expected - std::max<int64_t>(0, base::filesystem::pathFileSizeI64(m_path));
      m_expected > 0 && !connection::HttpDownloadImpl::RoomFor(m_path, missing)) {
    m_logger->Warn("action[{}] download not started: {} more bytes do not fit on the file's volume", m_id, missing);
    HandleDone(LocalFailure(kNoRoom, "no room for the file"));
    return;
  }
  // Opened without O_TRUNC, since the bytes already there are what the download resumes from.
  m_fd = base::filesystem::OpenRegularFile(m_path, O_WRONLY | O_CREAT);
  if (m_fd < 0) {
    // Saved at once, because the logging may change errno.
    const int error = errno;
    m_logger->Warn("http download action, open file failed, {}, {}", error, std::strerror(error));
    HandleDone(LocalFailure(-1, "open file failed[" + m_path + "]"));
    return;
  }
  const off_t size = ::lseek(m_fd, 0, SEEK_END);
  // The same length starts out in three roles: m_base is the resume point and progress offset,
  // m_position the place of the next write, and m_origin the length to which a refused answer is
  // cut back.
  m_base = size > 0 ? size : 0;
  m_position = m_base;
  m_origin = m_base;
  // Asked by header, not by libcurl's resume, which fails a 200 outright:
  // a server that ignores the range sends the whole file again.
  if (m_base > 0) connection->AddHeader("Range", "bytes=" + std::to_string(m_base.load()) + "-");
  std::weak_ptr<FileTransferActionHttpDownload> weak = shared_from_this();
  connection->SetReceiveCallback([weak](const char* data, int size) -> size_t {
    auto action = weak.lock();
    // Returning 0 for delivered data makes libcurl stop the transfer with a write error.
    return action ? action->Write(data, size) : 0;
  });
  connection->PrepareGet(m_url);
  Send(connection);
  m_logger->Info("action[{}] download execute done", m_id);
}

// The first piece of the body settles in m_sink what happens to the whole answer; later pieces
// follow that choice. The return value tells libcurl how much was taken, so anything short of size
// ends the transfer.
size_t FileTransferActionHttpDownload::Write(const char* data, int size) {
  if (m_fd < 0 || size < 0) return 0;
  if (m_sink == Sink::Undecided) {
    using Fate = connection::HttpDownloadImpl::BodyFate;
    switch (connection::HttpDownloadImpl::FateOf(m_answer.status, m_answer.contentRange, m_base)) {
      case Fate::Write:
        m_sink = Sink::Write;
        break;
      case Fate::Restart:
        // The server ignored the range: the whole file comes again. Of a
        // file of known size the bytes held stay until the answer has shown
        // its length, so that a notice never replaces a right partial file.
        if (m_expected > 0) {
          // WriteAt skips everything below this mark: with 400 bytes held, the repeated bytes 0 to
          // 399 are not written.
          m_keptBelow = m_base;
        } else if (::ftruncate(m_fd, 0) != 0) {
          return 0;
        }
        // The answer starts at the file's first byte, so progress and the write position start
        // over; m_origin keeps the old length.
        m_base = 0;
        m_position = 0;
        m_sink = Sink::Write;
        break;
      case Fate::Discard:
        m_sink = Sink::Discard;  // an error page is no part of the file
        break;
      case Fate::Refuse:
        m_sink = Sink::Refuse;
        break;
    }
  }
  switch (m_sink) {
    case Sink::Write:
      // With a bound of 1000, position 900 and a piece of 300, the first 100 bytes are written and
      // 0 is returned. If the bound is the exact size and the answer has a length, none of the
      // piece is written and m_longer tells HandleDone to cut the file back.
      if (m_maxSize > 0 && m_position + size > m_maxSize) {
        // The file never grows past its bound: what fits is kept, the rest
        // refused. An answer with a length that runs past the file's exact
        // size is another file: nothing of it is kept.
        m_longer = m_answer.delimited && m_maxSize == m_expected;
        const auto fits = static_cast<size_t>(std::max<int64_t>(0, m_maxSize - m_position));
        if (!m_longer && fits > 0 && WriteAt(data, fits, m_position)) m_position += static_cast<int64_t>(fits);
        m_logger->Warn("action[{}] download refused past {} bytes", m_id, m_maxSize);
        return 0;
      }
      if (!WriteAt(data, static_cast<size_t>(size), m_position)) return 0;
      m_position += size;
      m_written += size;
      return static_cast<size_t>(size);
    case Sink::Discard:
      // Claimed as taken although dropped, so the transfer runs to its end and the HTTP status is
      // reported instead of a write error.
      return static_cast<size_t>(size);
    default:
      return 0;
  }
}

// With m_keptBelow at 400, a piece of 300 bytes at 200 loses its first 200 and writes 100 at 400.
// A piece wholly below the mark writes nothing and still succeeds, so the caller moves its
// position on.
bool FileTransferActionHttpDownload::WriteAt(const char* data, size_t size, int64_t at) {
  if (at < m_keptBelow) {
    const auto held = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), m_keptBelow - at));
    data += held;
    size -= held;
    at += static_cast<int64_t>(held);
  }
  return size == 0 || WriteAll(m_fd, data, size, at);
}

// Looks for the special endings before the base class sets a status. Each is passed on as a copy
// of the response with a changed code, and any other response goes through as it came. The order
// matters: the check for a wrong file needs the descriptor still open, the later ones run after
// the close.
void FileTransferActionHttpDownload::HandleDone(const http::HttpResponse& response) {
  const bool success = response.httpCode >= 200 && response.httpCode <= 299;
  // A whole answer whose length is not the file's exact size: a notice or
  // another file. The file is left as it was before the answer.
  if (m_sink == Sink::Write && success && m_expected > 0 && m_maxSize == m_expected && m_answer.delimited &&
      (m_longer || (response.curlCode == 0 && connection::HttpDownloadImpl::ReachedTheEnd(m_answer, m_written) &&
                    m_position != m_expected))) {
    // Removes what this answer added: a file that held 400 bytes before is cut back to 400, also
    // after a restart, when m_base is already 0.
    if (m_fd >= 0 && ::ftruncate(m_fd, std::max(m_origin, m_keptBelow)) != 0) {
      m_logger->Warn("action[{}] download not undone: {}", m_id, std::strerror(errno));
    }
    CloseFile();
    m_logger->Warn("action[{}] download refused: a whole answer {} bytes long for a file of {}", m_id,
                   m_longer ? "more than " + std::to_string(m_maxSize) : std::to_string(m_position), m_expected);
    http::HttpResponse refused = response;
    // A curl code other than 0 makes the base class report Failed in spite of the 2xx status.
    refused.curlCode = connection::kAnswerNotTheFile;
    refused.errorText = "the answer is not the file";
    FileTransferAction::HandleDone(refused);
    return;
  }
  // Closed before the base class runs the status callback, so the file is no longer open here when
  // the callback learns of the end.
  CloseFile();
  // An answer without a body never reached Write, so its fate is asked for here. A cancel is left
  // out and keeps code 42, or it would be reported as a failure.
  if (response.curlCode != kCanceledByAbort &&
      (m_sink == Sink::Refuse ||
       (m_sink == Sink::Undecided &&
       connection::HttpDownloadImpl::FateOf(m_answer.status, m_answer.contentRange, m_base) ==
            connection::HttpDownloadImpl::BodyFate::Refuse))) {
    m_logger->Warn("action[{}] download refused: the answer [{}] does not continue the file at {}", m_id,
                   m_answer.contentRange, m_base.load());
    http::HttpResponse refused = response;
    refused.curlCode = connection::kAnswerNotContinued;
    refused.errorText = "the answer does not continue the file";
    FileTransferAction::HandleDone(refused);
    return;
  }
  // Asked for bytes past an already complete file.
  if (response.curlCode == 0 && response.httpCode == 416 && m_base > 0) {
    const auto range = response.headers.find("Content-Range");
    if (range != response.headers.end() && UnsatisfiedTotal(range->second) == m_base) {
      http::HttpResponse complete = response;
      complete.httpCode = 200;
      FileTransferAction::HandleDone(complete);
      return;
    }
  }
  // An answer that ended before the file does, without an error: a range
  // that stops short, a body without a length that closed before the known
  // size, or no body at all (a 204, a close before the first byte) short of
  // it; also a success whose body was not kept, its status line read as no
  // success. Its bytes stay for the next attempt.
  const bool bodyless = m_sink == Sink::Undecided;
  // A file of 1000 bytes whose answer had no length and closed at 700 ends here with code 18.
  // After a restart the kept bytes count as well, through m_keptBelow. When the size is unknown,
  // ReachedTheEnd alone decides for a written body.
  if (response.curlCode == 0 && success &&
      (m_sink == Sink::Discard ||
       ((m_sink == Sink::Write || bodyless) &&
        (!connection::HttpDownloadImpl::ReachedTheEnd(m_answer, m_written) ||
         (m_expected > 0 && (bodyless || !m_answer.delimited) && std::max(m_position, m_keptBelow) < m_expected))))) {
    m_logger->Warn("action[{}] download ended before the file's end: {} of {} bytes", m_id, m_position,
                   m_expected);
    http::HttpResponse shortened = response;
    shortened.curlCode = kEndedShort;
    shortened.errorText = "transfer ended before the file's end";
    FileTransferAction::HandleDone(shortened);
    return;
  }
  FileTransferAction::HandleDone(response);
}

// ---- one chunk of a multi-part download ----

void FileTransferActionHttpMultiDownload::SetRange(int fd, int64_t start, int64_t length) {
  m_fd = fd;
  m_start = start;
  m_length = length;
  // A chunk that was already complete when the action was made shows its full length as progress
  // without a request.
  if (m_status == TransferStatus::Success) m_now = length;
}

// Works on the descriptor handed over by SetRange and does not close it. No Range header is added
// here, unlike in the whole-file download; the request has the headers added by PrepareConnection.
void FileTransferActionHttpMultiDownload::Execute() {
  m_logger->Info("action[{}] multi download execute start", m_id);
  OnTransfering();
  std::weak_ptr<FileTransferAction> self = shared_from_this();
  auto connection = PrepareConnection(self);
  if (!connection) return;
  if (m_fd < 0) {
    const int error = errno;
    m_logger->Warn("http download action, open file failed, {}, {}", error, std::strerror(error));
    HandleDone(LocalFailure(-1, "open file failed"));
    return;
  }
  std::weak_ptr<FileTransferActionHttpMultiDownload> weak = shared_from_this();
  connection->SetReceiveCallback([weak](const char* data, int size) -> size_t {
    auto action = weak.lock();
    return action ? action->Write(data, size) : 0;
  });
  connection->PrepareGet(m_url);
  Send(connection);
  m_logger->Info("action[{}] multi download execute done", m_id);
}

size_t FileTransferActionHttpMultiDownload::Write(const char* data, int size) {
  // Each chunk lands at its own place, whatever order the chunks arrive in;
  // a chunk longer than its part would overwrite the next one.
  if (m_fd < 0 || size < 0 || m_written + size > m_length) return 0;
  // Taken but not written, so the chunk's place in the file stays untouched and HandleDone can
  // report the HTTP status.
  if (m_answer.status < 200 || m_answer.status > 299) return static_cast<size_t>(size);  // an error page
  // The offset is the chunk's start plus what it has written: start 1000 with 200 written
  // continues at 1200.
  if (!WriteAll(m_fd, data, static_cast<size_t>(size), m_start + m_written)) return 0;
  m_written += size;
  return static_cast<size_t>(size);
}

// ---- one part of an upload ----

void FileTransferActionHttpUpload::SetPartInfo(int fd, int64_t start, int64_t length, const std::string& md5,
                                               const HeaderMap& headers) {
  m_fd = fd;
  m_start = start;
  m_length = length;
  m_md5 = md5;
  m_extraHeaders = headers;
  if (m_status == TransferStatus::Success) m_now = length;
}

// Reads the whole part into memory before a connection is prepared, so a file that cannot be read
// in full causes no request.
void FileTransferActionHttpUpload::Execute() {
  m_logger->Info("action[{}] upload execute start", m_id);
  OnTransfering();
  if (m_fd < 0) {
    m_logger->Warn("ReadFileBytes failed");
    HandleDone(LocalFailure(-1, "open file failed"));
    return;
  }
  // Checked before the buffer is sized, as a negative length would turn into a huge unsigned one.
  // A part of exactly kMaxUploadPart is accepted.
  if (m_length > kMaxUploadPart || m_length < 0 || m_start < 0) {
    m_logger->Warn("ReadFileBytes failed");
    HandleDone(LocalFailure(-1, "part too large"));
    return;
  }
  std::vector<char> buffer;
  // A part too big for the memory at hand ends as a failed action instead of an exception leaving
  // Execute.
  try {
    buffer.resize(static_cast<size_t>(m_length));
  } catch (const std::bad_alloc&) {
    try {
      m_logger->Warn("ReadFileBytes, allocate memory failed");
    } catch (const std::exception& e) {
      m_logger->Warn("ReadFileBytes, allocate memory failed [{}]", e.what());
    }
    m_logger->Warn("ReadFileBytes failed");
    HandleDone(LocalFailure(-1, "open file failed"));
    return;
  }
  size_t done = 0;
  // pread may return less than asked, so reading goes on from where it stopped. The end of the
  // file or an error leaves the loop early, and the size check after it catches both.
  while (done < buffer.size()) {
    const ssize_t n = ::pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(m_start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != buffer.size()) {
    // A file shorter than its part would send zeros in place of data.
    m_logger->Warn("ReadFileBytes failed");
    HandleDone(LocalFailure(-1, "read file failed"));
    return;
  }
  std::weak_ptr<FileTransferAction> self = shared_from_this();
  auto connection = PrepareConnection(self);
  if (!connection) return;
  // An empty hash sends no header.
  if (!m_md5.empty()) connection->AddHeader("Content-MD5", m_md5);
  for (const auto& [name, value] : m_extraHeaders) connection->AddHeader(name, value);
  // A part of length 0 is sent without a body.
  if (!buffer.empty()) connection->SetBody(buffer.data(), static_cast<int64_t>(buffer.size()), "application/octet-stream");
  // The answer's body is ignored, but its size is returned so that libcurl does not take it for a
  // write error.
  connection->SetReceiveCallback([](const char*, int size) -> size_t { return size > 0 ? static_cast<size_t>(size) : 0; });
  buffer = {};
  connection->PreparePut(m_url);
  Send(connection);
  m_logger->Info("action[{}] upload execute done", m_id);
}

// ---- streamed upload ----

void FileTransferActionHttpAppendUpload::SetPartInfo(int fd, int64_t start, int64_t length, const std::string& md5,
                                                     const HeaderMap& headers) {
  m_fd = fd;
  m_start = start;
  m_length = length;
  m_md5 = md5;
  m_extraHeaders = headers;
  if (m_status == TransferStatus::Success) m_now = length;
}

// Reads the file piece by piece as the connection asks for it, so memory use does not grow with
// the file. The send and seek callbacks share m_position, the offset of the next read.
void FileTransferActionHttpAppendUpload::Execute() {
  m_logger->Info("action[{}] upload execute start", m_id);
  OnTransfering();
  std::weak_ptr<FileTransferAction> self = shared_from_this();
  auto connection = PrepareConnection(self);
  if (!connection) return;
  if (!m_md5.empty()) connection->AddHeader("Content-MD5", m_md5);
  for (const auto& [name, value] : m_extraHeaders) connection->AddHeader(name, value);
  // The engine seeks the source to its offset itself; the body is the file
  // from the offset to its end.
  const int64_t start = std::max<int64_t>(0, m_start);
  // m_length is the end of the file here, not the count left to send: length 1000 from offset 300
  // announces 700 bytes. A start past the end announces 0.
  connection->SetUploadSource(std::max<int64_t>(0, m_length - start), start, "application/octet-stream");
  std::weak_ptr<FileTransferActionHttpAppendUpload> weak = shared_from_this();
  connection->SetReceiveCallback([weak](const char* data, int size) -> size_t {
    auto action = weak.lock();
    if (!action || size < 0) return 0;
    // ResponseBody takes the same mutex, so it can be called while the answer is still arriving.
    std::lock_guard<std::mutex> lock(action->m_mutex);
    action->m_responseBody.append(data, static_cast<size_t>(size));
    return static_cast<size_t>(size);
  });
  connection->SetSendCallback([weak](char* buffer, size_t size, size_t count) -> size_t {
    auto action = weak.lock();
    if (!action || action->m_fd < 0) return 0;
    for (;;) {
      // size times count is the room in the buffer. A shorter read is fine, as libcurl asks again
      // until the body is complete.
      const ssize_t n = ::pread(action->m_fd, buffer, size * count, static_cast<off_t>(action->m_position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      action->m_position += n;
      return static_cast<size_t>(n);
    }
  });
  connection->SetSeekCallback([weak](size_t offset) -> int {
    auto action = weak.lock();
    if (!action || action->m_fd < 0) return 0;
    // Nothing is moved in the file itself: each pread is given its offset, so noting it is enough.
    action->m_position = static_cast<int64_t>(offset);
    return 0;
  });
  m_logger->Info("action[{}] upload method:{}", m_id, m_method);
  // Any method other than exactly "POST", an empty one included, is sent as PUT.
  if (m_method == "POST") {
    connection->PrepareStreamPost(m_url);
  } else {
    connection->PrepareStreamPut(m_url);
  }
  Send(connection);
  m_logger->Info("action[{}] upload execute done", m_id);
}

}  // namespace marl::file_transfer
