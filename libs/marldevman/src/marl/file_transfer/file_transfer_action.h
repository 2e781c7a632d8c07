#pragma once

// One HTTP request of a transfer task: a whole download, one chunk of a
// multi-part download, one part of an upload, or a streamed upload. The task
// owns its actions; the engine's callbacks reach them by weak reference.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/http/http_response.h"
#include "marl/base/log/log_manager.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/connection/http_download_impl.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::file_transfer {

using HeaderMap = std::map<std::string, std::string>;

class FileTransferAction {
 public:
  FileTransferAction(TransferType type, TransferStatus initial,
                     std::weak_ptr<connection::HttpConnectionManager> manager);
  virtual ~FileTransferAction();
  FileTransferAction(const FileTransferAction&) = delete;
  FileTransferAction& operator=(const FileTransferAction&) = delete;

  // Builds and starts the request; returns at once.
  virtual void Execute() = 0;
  virtual void HandleDone(const http::HttpResponse& response);

  void SetUrl(const std::string& url) { m_url = url; }
  void SetRequestHeaders(const HeaderMap& headers) { m_requestHeaders = headers; }
  void SetStatusCallback(std::function<void()> callback) { m_statusCallback = std::move(callback); }
  void SetProgressCallback(std::function<void()> callback) { m_progressCallback = std::move(callback); }

  void OnReady();
  void OnTransfering();
  void OnSuccess(const HeaderMap& headers);
  void OnFailed(int32_t code);
  void OnCanceled();
  void Cancel();
  void HandleProgress(int64_t total, int64_t now);
  // Ends the action Failed with `code` as a local failure of `text`.
  void Fail(int32_t code, const std::string& text);

  // The name the server gives the downloaded file, or the URL's last
  // segment; empty when neither is a usable file name.
  std::string GetFileName() const;

  int64_t Id() const { return m_id; }
  TransferType Type() const { return m_type; }
  const std::string& Url() const { return m_url; }
  TransferStatus Status() const { return m_status.load(); }
  TransferStatus PreviousStatus() const { return m_previousStatus.load(); }
  int32_t Code() const { return m_code.load(); }
  int64_t Total() const { return m_total.load(); }
  int64_t Now() const { return m_now.load(); }
  int64_t Base() const { return m_base.load(); }
  int64_t Start() const { return m_start; }
  int64_t Length() const { return m_length; }
  bool Canceled() const { return m_canceled.load(); }
  HeaderMap ResponseHeaders() const;
  std::string ResponseBody() const;

  // The scheduler's slot: taken when the action goes Ready, given back once.
  bool slotTaken = false;
  bool finishReported = false;

 protected:
  void SetStatus(TransferStatus status, int32_t code, const HeaderMap& headers);
  // Steps 3-7 of every request: a connection with its stall guard and the
  // abort, progress and done callbacks; null (the action ended Failed) when
  // the manager is gone.
  std::shared_ptr<connection::Connection> PrepareConnection(const std::weak_ptr<FileTransferAction>& self);
  void Send(const std::shared_ptr<connection::Connection>& connection);

  std::shared_ptr<base::log::Logger> m_logger;
  const int64_t m_id;
  const TransferType m_type;
  std::string m_url;
  std::atomic<int64_t> m_total{0};
  std::atomic<int64_t> m_now{0};
  std::atomic<int64_t> m_base{0};
  std::atomic<bool> m_canceled{false};
  std::atomic<TransferStatus> m_previousStatus;
  std::atomic<TransferStatus> m_status;
  std::atomic<int32_t> m_code{0};
  mutable std::mutex m_mutex;  // response headers and body
  HeaderMap m_responseHeaders;
  std::string m_responseBody;
  std::function<void()> m_statusCallback;
  std::function<void()> m_progressCallback;
  std::weak_ptr<connection::HttpConnectionManager> m_manager;
  int m_fd = -1;  // the task's descriptor (borrowed) or the download's own
  int64_t m_start = -1;
  int64_t m_length = -1;
  HeaderMap m_requestHeaders;
  // The answer as its headers arrive (engine thread).
  connection::HttpDownloadImpl::Answer m_answer;
};

// A whole file into its own file, resuming after the bytes it holds.
class FileTransferActionHttpDownload final : public FileTransferAction,
                                             public std::enable_shared_from_this<FileTransferActionHttpDownload> {
 public:
  FileTransferActionHttpDownload(TransferStatus initial, std::weak_ptr<connection::HttpConnectionManager> manager);
  ~FileTransferActionHttpDownload() override;
  void SetFilePath(const std::string& path) { m_path = path; }
  // The size the file should reach (0: not known): an answer without a
  // length that ends before it, or one that brought no byte, was cut short.
  // The bytes it may reach (0: no bound): an answer that would take it
  // further is refused. A bound equal to the size says the file is exactly
  // that long: a whole answer of another length is not the file, and what
  // was there before it stays as it was.
  void SetBounds(int64_t size, int64_t maxSize) {
    m_expected = size;
    m_maxSize = maxSize;
  }
  void Execute() override;
  void HandleDone(const http::HttpResponse& response) override;

 private:
  enum class Sink { Undecided, Write, Discard, Refuse };
  size_t Write(const char* data, int size);
  // Writes `size` bytes at `at`, leaving alone the ones below `m_keptBelow`.
  bool WriteAt(const char* data, size_t size, int64_t at);
  void CloseFile();

  std::string m_path;
  Sink m_sink = Sink::Undecided;
  int64_t m_position = 0;  // where the answer's next byte belongs
  int64_t m_written = 0;   // of this answer's body
  int64_t m_expected = 0;
  int64_t m_maxSize = 0;
  int64_t m_origin = 0;     // the file's size before the answer
  int64_t m_keptBelow = 0;  // bytes of the file an answer from the start does not overwrite
  bool m_longer = false;    // a delimited answer ran past the bound
};

// One chunk of a multi-part download, written at its place in the task's file.
class FileTransferActionHttpMultiDownload final
    : public FileTransferAction,
      public std::enable_shared_from_this<FileTransferActionHttpMultiDownload> {
 public:
  explicit FileTransferActionHttpMultiDownload(TransferStatus initial,
                                               std::weak_ptr<connection::HttpConnectionManager> manager)
      : FileTransferAction(TransferType::Download, initial, std::move(manager)) {}
  void SetRange(int fd, int64_t start, int64_t length);
  void Execute() override;

 private:
  size_t Write(const char* data, int size);
  int64_t m_written = 0;  // engine thread
};

// Parts larger than this are refused: the part is held in memory.
inline constexpr int64_t kMaxUploadPart = int64_t{256} << 20;

// One part of a multi-part upload, read whole and sent by PUT.
class FileTransferActionHttpUpload final : public FileTransferAction,
                                           public std::enable_shared_from_this<FileTransferActionHttpUpload> {
 public:
  explicit FileTransferActionHttpUpload(TransferStatus initial,
                                        std::weak_ptr<connection::HttpConnectionManager> manager)
      : FileTransferAction(TransferType::Upload, initial, std::move(manager)) {}
  void SetPartInfo(int fd, int64_t start, int64_t length, const std::string& md5, const HeaderMap& headers);
  void Execute() override;

 private:
  std::string m_md5;
  HeaderMap m_extraHeaders;
};

// A file streamed from an offset by POST or PUT; the answer's body is kept.
class FileTransferActionHttpAppendUpload final
    : public FileTransferAction,
      public std::enable_shared_from_this<FileTransferActionHttpAppendUpload> {
 public:
  explicit FileTransferActionHttpAppendUpload(TransferStatus initial,
                                              std::weak_ptr<connection::HttpConnectionManager> manager)
      : FileTransferAction(TransferType::Upload, initial, std::move(manager)) {}
  void SetPartInfo(int fd, int64_t start, int64_t length, const std::string& md5, const HeaderMap& headers);
  void SetMethod(const std::string& method) { m_method = method; }
  void Execute() override;

 private:
  std::string m_md5;
  HeaderMap m_extraHeaders;
  std::string m_method;
  int64_t m_position = 0;  // engine thread
};

}  // namespace marl::file_transfer
