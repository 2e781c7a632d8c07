// What the HTTP client makes of the lines of an answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "marl/base/http/http_response.h"

namespace {

// One received line as the test hands it to the reader, or the body's bytes.
struct Step {
  const char* line;  // nullptr: body bytes arrive
  const char* name = "";  // what is handed on ("": nothing)
  const char* value = "";
};

// A status line is an answer's first line alone; trailers after a body say
// nothing of the answer.
TEST(ReadResponseLine, TakesOnlyAnAnswersFirstLineForItsStatusLine) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int status;  // of the answer read last
  };
  const std::vector<Case> cases = {
      {"one answer",
       {{"HTTP/1.1 206 Partial Content\r\n", "http", "HTTP/1.1 206 Partial Content"},
        {"Content-Range: bytes 0-9/10\r\n", "Content-Range", "bytes 0-9/10"},
        {"\r\n"},
        {nullptr}},
       206},
      {"an interim answer, then the answer",
       {{"HTTP/1.1 100 Continue\r\n", "http", "HTTP/1.1 100 Continue"},
        {"\r\n"},
        {"HTTP/1.1 200 OK\r\n", "http", "HTTP/1.1 200 OK"},
        {"Content-Length: 3\r\n", "Content-Length", "3"},
        {"\r\n"}},
       200},
      {"a challenge answered, its body unread",
       {{"HTTP/1.1 401 Unauthorized\r\n", "http", "HTTP/1.1 401 Unauthorized"},
        {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding", "chunked"},
        {"\r\n"},
        {"HTTP/1.1 200 OK\r\n", "http", "HTTP/1.1 200 OK"},
        {"\r\n"}},
       200},
      {"a header line that begins as a status line",
       {{"HTTP/1.1 404 Not Found\r\n", "http", "HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 206 Partial: Content\r\n", "HTTP/1.1 206 Partial", "Content"},
        {"HTTP/1.1 206 Partial Content\r\n"},
        {"Content-Range: bytes 1000-1099/5000\r\n", "Content-Range", "bytes 1000-1099/5000"},
        {"\r\n"}},
       404},
      {"trailers after a chunked body",
       {{"HTTP/1.1 206 Partial Content\r\n", "http", "HTTP/1.1 206 Partial Content"},
        {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding", "chunked"},
        {"\r\n"},
        {nullptr},
        {"HTTP/1.1 206 Partial: Content\r\n"},
        {"Content-Range: bytes 0-9/10\r\n"}},
       206},
      {"a trailer after an empty chunked body",
       {{"HTTP/1.1 404 Not Found\r\n", "http", "HTTP/1.1 404 Not Found"},
        {"transfer-encoding: gzip, Chunked\r\n", "transfer-encoding", "gzip, Chunked"},
        {"\r\n"},
        {"HTTP/1.1 200 OK\r\n"}},
       404},
      {"a trailer after a body without a length",
       {{"HTTP/1.1 200 OK\r\n", "http", "HTTP/1.1 200 OK"}, {"\r\n"}, {nullptr}, {"HTTP/1.1 206 x\r\n"}},
       200},
      {"a header named http",
       {{"HTTP/1.1 503 Busy\r\n", "http", "HTTP/1.1 503 Busy"}, {"Http: HTTP/1.1 206 Partial Content\r\n"}, {"\r\n"}},
       503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::ResponseLines lines;
    for (const auto& step : c.steps) {
      if (step.line == nullptr) {
        lines.BodyArrived();
        continue;
      }
      std::string name, value;
      const bool handed = http::ReadResponseLine(lines, step.line, name, value);
      EXPECT_EQ(handed ? name : std::string(), step.name) << step.line;
      if (handed) {
        EXPECT_EQ(value, step.value) << step.line;
      }
    }
    EXPECT_EQ(lines.status, c.status);
  }
}

// The code libcurl reads from a status line (each checked with libcurl
// 7.88 against a plain server): blanks before each number, anything but a
// digit after the code, and a line that begins "HTTP/" in another case as 200.
TEST(StatusOfLine, ReadsTheCodeAsLibcurlDoes) {
  const std::pair<const char*, int> rows[] = {
      {"HTTP/1.1 206 Partial Content", 206},
      {"HTTP/1.1  206 Partial Content", 206},
      {"HTTP/1.1    404", 404},
      {"HTTP/1.1 \t206 P", 206},
      {"HTTP/1.1 206x", 206},
      {"HTTP/ 1.1 206", 206},
      {"HTTP/\t1.1 206", 206},
      {"HTTP/1. 1 206", 206},
      {"HTTP/ 2 200", 0},
      {"HTTP/  ", 0},
      {"HTTP/1.1 206 Partial: Content", 206},
      {"HTTP/1.0 200", 200},
      {"HTTP/2 200", 200},
      {"HTTP/2  201", 201},
      {"HTTP/2.0 204", 204},
      {"HTTP/2 2000", 2000},
      // After "HTTP/2" the code is C's "%d": a sign, any number of digits,
      // the value cut to an int, and kept whatever it is.
      {"HTTP/2+206", 206},
      {"HTTP/2 +206", 206},
      {"HTTP/2\t+206", 206},
      {"HTTP/2\v206", 206},
      {"HTTP/2206", 206},
      {"HTTP/2 0000000206", 206},
      {"HTTP/2 00000000000000000000000000206 x", 206},
      {"HTTP/2 4294967502", 206},
      {"HTTP/2 -4294967090", 206},
      {"HTTP/2 -206", -206},
      {"HTTP/2 099", 99},
      {"HTTP/2 1e3", 1},
      {"HTTP/2 2147483648", std::numeric_limits<int32_t>::min()},
      {"HTTP/2 -2147483649", std::numeric_limits<int32_t>::max()},
      {"HTTP/2 99999999999999999999", -1},
      {"HTTP/2 9223372036854775808", -1},
      {"HTTP/2 -9223372036854775808", 0},
      {"HTTP/2 -99999999999999999999", 0},
      {"HTTP/2 + 206", 0},
      {"HTTP/2 +-206", 0},
      {"HTTP/2 0x206", 0},
      {"HTTP/2 -", 0},
      {"HTTP/x 404", 200},
      {"http/1.1 404 x", 200},
      {"Http/1.0 404 x", 200},
      {"HTTP/1.1\t200 x", 0},
      {"HTTP/1.1 2060 x", 0},
      {"HTTP/1.1 20", 0},
      {"HTTP/1.1 099 x", 0},
      {"HTTP/1.1 +200", 0},
      {"HTTP/1.2 200 OK", 0},
      {"HTTP/11 200", 0},
      {"HTTP/3 203", 0},
      {"HTTP/", 0},
      {" HTTP/1.1 200 OK", 0},
      {"x 206", 0},
  };
  for (const auto& [line, status] : rows) EXPECT_EQ(http::StatusOfLine(line), status) << line;
}

}  // namespace
