#pragma once

#include <cstdint>
#include <string>

#include "marl/base/http/http_response.h"

namespace marl::connection {

// The curl code of an answer refused as not the file (libcurl's own "weird
// server reply").
inline constexpr int32_t kAnswerNotTheFile = 8;
// The curl code of a partial answer of another range than the one asked
// (libcurl's own "requested range was not delivered").
inline constexpr int32_t kAnswerNotContinued = 33;

// Writes the body of one GET into a local file. Made by the manager's
// CreateHttpDownload; both operations block until the transfer has ended.
// (The callers' CreateDownload / Download(url, path) are CreateHttpDownload /
// DownloadFile.) Not deleted through this interface.
class HttpDownload {
 public:
  // Appends to `path`, resuming from its present size (asked by a Range
  // header: a server that ignores it sends the whole file, which then
  // replaces the partial one). An answer that would take the file past
  // `limit` bytes (> 0) ends the transfer there (curl code 23); a partial
  // answer that ends before the file does fails with curl code 18, its bytes
  // kept. With `exact`, `limit` is the file's own size: a whole answer that
  // would leave the file another length is not the file and fails (curl code
  // 8) with the file as it was before the answer, and a server that ignores
  // the range rewrites none of the bytes the file holds. A partial answer of
  // another range than asked fails with curl code 33, the file untouched.
  virtual http::HttpResponse DownloadFile(const std::string& url, const std::string& path, int64_t limit,
                                          bool exact) = 0;
  http::HttpResponse DownloadFile(const std::string& url, const std::string& path, int64_t limit) {
    return DownloadFile(url, path, limit, false);
  }
  http::HttpResponse DownloadFile(const std::string& url, const std::string& path) { return DownloadFile(url, path, 0); }
  // Into `saveDir` under `fileName`, or when empty the name from the answer's
  // content-disposition or the URL's last segment.
  virtual http::HttpResponse Download(const std::string& url, const std::string& saveDir,
                                      const std::string& fileName) = 0;

 protected:
  ~HttpDownload() = default;
};

}  // namespace marl::connection
