// Response header blocks from a server: the line split, the readers of the
// values the manager acts on, the download name, the log mask, and what a
// download makes of the answer: only an answer's first line starts a new one,
// and trailers after a body change nothing.
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/http/http_response.h"
#include "marl/connection/http_connection_manager_impl.h"
#include "marl/connection/http_download_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBlockLimit = 64 * 1024;  // what a server may send as one header block
  if (size > kBlockLimit) size = kBlockLimit;
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  using marl::connection::HttpDownloadImpl;
  HttpDownloadImpl::Answer answer;
  http::ResponseLines lines;
  int lastStatus = 0;      // of the last status line handed on
  bool trailers = false;   // a body arrived, or the final answer's chunked body began
  std::string_view rest = block;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    std::string name, value;
    // A line that begins with a NUL stands for body bytes between the lines.
    if (line.front() == '\0') {
      lines.BodyArrived();
      if (lines.next == http::ResponseLines::Next::kAfterHeaders) trailers = true;
      continue;
    }
    const bool blank = line == "\r\n" || line == "\n";
    // The start, or the end of an answer's header lines before any body.
    const bool answerMayStart = lines.next != http::ResponseLines::Next::kHeader && !trailers;
    // As the connection hands the line to a download's header callback.
    if (http::ReadResponseLine(lines, line, name, value)) {
      BEAMORA_FUZZ_CHECK(!blank && !trailers);
      answer.Note(name, value);
      if (name == "http") {
        // Only an answer's first line is its status line.
        BEAMORA_FUZZ_CHECK(answerMayStart);
        BEAMORA_FUZZ_CHECK(lines.status == http::StatusOfLine(value));
        // After "HTTP/2" and anything but a point, libcurl takes the code as
        // the C library's "%d" reads it.
        if (value.size() > 6 && value.starts_with("HTTP/2") && value[6] != '.' &&
            value.find('\0') == std::string::npos) {
          char version[2];
          int code = 0;
          if (std::sscanf(value.c_str(), "HTTP/%1[2] %d", version, &code) == 2) BEAMORA_FUZZ_CHECK(lines.status == code);
        }
        lastStatus = lines.status;
      }
      BEAMORA_FUZZ_CHECK(answer.status == lastStatus);
    }
    if (lines.next == http::ResponseLines::Next::kAfterHeaders && lines.chunked && lines.status >= 200 &&
        lines.status <= 299) {
      trailers = true;  // a success is the transfer's last answer
    }
    if (!http::SplitHeaderLine(line, name, value)) continue;
    BEAMORA_FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos);
    const int32_t code = marl::connection::HttpConnectionManagerImpl::ReadBizcode(value);
    BEAMORA_FUZZ_CHECK(code == -1 || std::to_string(code) == value || value.starts_with("0") || value.starts_with("-0"));
    const std::string fileName = marl::connection::HttpDownloadImpl::FileNameFrom("https://h/" + value, value);
    BEAMORA_FUZZ_CHECK(fileName.find('/') == std::string::npos && fileName != ".." && fileName != ".");
    const std::string decoded = http::HttpFactory::ParamDecode(value);
    BEAMORA_FUZZ_CHECK(decoded.size() <= value.size());
    if (http::IsCredentialHeader(name)) {
      const std::string masked = http::MaskHeaderLines(line);
      BEAMORA_FUZZ_CHECK(masked.starts_with(std::string(line.substr(0, line.find(':') + 1)) + " " +
                                            std::string(http::kMaskedValue)));
    }
  }
  http::MaskHeaderLines(block);
  // The body's fate: a 206 is written only where it continues the file, an
  // error answer never.
  for (const int64_t offset : {int64_t{0}, int64_t{1000}}) {
    const auto fate = HttpDownloadImpl::FateOf(answer.status, answer.contentRange, offset);
    const bool success = answer.status >= 200 && answer.status <= 299;
    BEAMORA_FUZZ_CHECK(success || fate == HttpDownloadImpl::BodyFate::Discard);
    if (answer.status == 206 && fate == HttpDownloadImpl::BodyFate::Write) {
      const auto range = HttpDownloadImpl::ReadContentRange(answer.contentRange);
      BEAMORA_FUZZ_CHECK(range && range->first == offset && range->first <= range->last &&
                         (range->total < 0 || range->last < range->total));
    }
  }
  return 0;
}
