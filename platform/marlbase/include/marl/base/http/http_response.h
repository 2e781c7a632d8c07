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

// One received header line as the client hands it to a header callback: a
// status line ("HTTP/…") as the name "http" and the line without its end, a
// header as SplitHeaderLine gives it. False for anything else, a header named
// "http" (any case) among it: that name stands for the status line, and a
// server's header of that name must not pass for a new answer.
MARLBASE_EXPORT bool ReadResponseLine(std::string_view line, std::string& name, std::string& value);

}  // namespace http
