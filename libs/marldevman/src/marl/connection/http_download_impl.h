#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection_impl.h"
#include "marl/base/log/log_manager.h"
#include "marl/connection/http_download.h"

namespace marl::connection {

class HttpDownloadImpl : public HttpDownload {
 public:
  // `connection` may be null: the operations then answer the default response.
  explicit HttpDownloadImpl(std::shared_ptr<ConnectionImpl> connection);
  ~HttpDownloadImpl();

  using HttpDownload::DownloadFile;
  http::HttpResponse DownloadFile(const std::string& url, const std::string& path, int64_t limit,
                                  bool exact) override;
  http::HttpResponse Download(const std::string& url, const std::string& saveDir, const std::string& fileName) override;

  // The file name a content-disposition `value` names, else the URL's last
  // segment; percent-decoded. A name that could leave the folder ("/", "\",
  // NUL, "." or "..") is refused as empty.
  static std::string FileNameFrom(const std::string& url, const std::string& value);

  // What a download reads of an answer from its header lines as the
  // connection hands them on (an answer's status line as "http", read as
  // http::StatusOfLine reads it): after a "100 Continue", say, only the last
  // answer counts.
  struct Answer {
    int status = 0;
    std::string contentRange;
    // A Content-Length or a chunked body: its end is the server's word, not
    // merely where the connection closed.
    bool delimited = false;
    void Note(const std::string& name, const std::string& value);
  };

  // A Content-Range value "bytes first-last/total" (total -1 for "*") with
  // first <= last < total; none for any other form.
  struct ByteRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = -1;
  };
  static std::optional<ByteRange> ReadContentRange(std::string_view value);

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
  // Whether an answer whose body was written, `written` bytes of it, brought
  // the file to its end as far as the answer tells: a partial answer must
  // carry its whole range, and its range reach the total it names.
  static bool ReachedTheEnd(const Answer& answer, int64_t written);
  // Whether `bytes` more fit on the volume that holds the file `path`, as
  // much as an unprivileged writer may still use of it.
  static bool RoomFor(const std::string& path, int64_t bytes);

 private:
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<ConnectionImpl> m_connection;
};

}  // namespace marl::connection
