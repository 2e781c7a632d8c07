#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace http {

// Orders header names ignoring ASCII case, so "content-type" finds "Content-Type".
struct MARLBASE_EXPORT CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// The outcome of one transfer. A request that never reached the client keeps
// the defaults (curl code and status both -1).
struct HttpResponse {
  int32_t curlCode = -1;   // libcurl result (CURLcode), -1: never ran
  int32_t httpCode = -1;   // HTTP status, 0 when no answer arrived, -1: never ran
  std::string body;        // the body, unless a receive callback took it
  HeaderMap headers;       // last answer's headers; its status line under "http"
  int64_t time = 0;        // whole transfer, nanoseconds (microsecond resolution); time / 1000000 is the
                           // elapsed milliseconds the management client reports
  std::string errorText;   // libcurl's own description of a failure
};

// One received header line ("Name: value", its CRLF or LF optional) as name
// and value without the surrounding blanks; false for a line with no name
// (a status line, a blank line, a continuation).
MARLBASE_EXPORT bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value);

// Where the received lines of one transfer stand. A status line is only the
// first line of an answer; after an answer's blank line the next answer
// starts, unless its body has begun (or, chunked, it is the final answer):
// then what follows are the body's trailers, which say nothing of the answer.
struct ResponseLines {
  enum class Next { kStatusLine, kHeader, kAfterHeaders };
  Next next = Next::kStatusLine;
  int status = 0;        // of the answer being read; 0 before its status line
  bool chunked = false;  // its body is chunked, so trailers may follow it
  bool body = false;     // a byte of its body arrived

  // The transfer handed on body bytes.
  void BodyArrived() noexcept { body = true; }
};

// The status code of a status line as libcurl reads it: "HTTP/", a version
// whose digits may follow blanks, one blank, then a three-digit code after any
// further blanks and before anything but a digit; after "HTTP/2" alone (as
// libcurl writes an HTTP/2 answer's status) any signed decimal, whatever its
// length, cut to an int as C's "%d" cuts it ("HTTP/2 +206" and
// "HTTP/2 0000000206" are 206);
// 200 for a line that begins "HTTP/" in another case or without a version;
// 0 for a line libcurl refuses.
MARLBASE_EXPORT int StatusOfLine(std::string_view line) noexcept;

// One received line as the client hands it to a header callback: the
// answer's status line ("HTTP/…" first in an answer) as the name "http" and
// the line without its end, a header as SplitHeaderLine gives it. False for
// anything else: a blank line, a trailer, a header named "http" (any case;
// that name stands for the status line, and a server's header of that name
// must not pass for a new answer).
MARLBASE_EXPORT bool ReadResponseLine(ResponseLines& lines, std::string_view line, std::string& name,
                                      std::string& value);

}  // namespace http
