#include "marl/base/http/http_response.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace http {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return false;
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  name.assign(line.substr(0, colon));
  value.assign(rest);
  return true;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// libcurl takes the first line of an answer for a status line when it
// begins "HTTP/" in any case.
bool HasStatusPrefix(std::string_view line) {
  return line.size() >= 5 && !CaseInsensitiveLess{}(line.substr(0, 5), "HTTP/") &&
         !CaseInsensitiveLess{}("HTTP/", line.substr(0, 5));
}

bool IsHeaderNamed(std::string_view name, std::string_view known) {
  CaseInsensitiveLess less;
  return !less(name, known) && !less(known, name);
}

bool HasToken(std::string_view value, std::string_view token) {
  for (size_t at = 0; at + token.size() <= value.size(); ++at) {
    if (IsHeaderNamed(value.substr(at, token.size()), token)) return true;
  }
  return false;
}

// An answer after which libcurl may send the request again on its own (an
// interim answer, a redirect it follows, a challenge it answers), leaving
// the answer's body unread; any other answer is the transfer's last.
bool MayBeFollowed(int status) {
  return (status >= 100 && status <= 199) || (status >= 300 && status <= 399) || status == 401 || status == 407;
}

// What C's "%d" stores from `text` (blanks already skipped): a sign, then
// every digit, the value held to a long's range and then cut to an int's
// low 32 bits, as glibc does; 0 without a digit. libcurl reads an HTTP/2
// status this way and keeps any value it gets, 0 and negative ones too.
int IntOfDecimal(std::string_view text) {
  size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  constexpr uint64_t kLongMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    if (magnitude > (kLongMax + 1 - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  int64_t value = 0;
  if (negative) {
    value = overflow || magnitude > kLongMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    value = overflow || magnitude > kLongMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

int StatusOfLine(std::string_view line) noexcept {
  if (!HasStatusPrefix(line)) return 0;
  // What libcurl reads with sscanf(" HTTP/%1d.%1d%c%3d%c"), so blanks may
  // stand before each number; a line that begins "HTTP/" in another case, or
  // with no digit after it, libcurl takes for a "200" of HTTP/1.0.
  if (!line.starts_with("HTTP/")) return 200;
  size_t at = 5;
  const auto skipBlanks = [&] {
    while (at < line.size() && IsSpace(line[at])) ++at;
  };
  skipBlanks();
  // Nothing but blanks before the line's end: no number was read at all.
  if (at == line.size()) return 0;
  if (!IsDigit(line[at])) return 200;
  const bool versionAtPrefix = at == 5;
  const int major = line[at++] - '0';
  int code = 0;
  if (at < line.size() && line[at] == '.') {
    ++at;
    skipBlanks();
    if (at == line.size() || !IsDigit(line[at])) return 0;
    const int version = major * 10 + (line[at++] - '0');
    if (at >= line.size() || line[at] != ' ' || (version != 10 && version != 11 && version != 20)) return 0;
    ++at;
    // Three characters at most, after any blanks; a fourth digit is refused.
    skipBlanks();
    const size_t end = std::min(line.size(), at + 3);
    if (at == end || !IsDigit(line[at])) return 0;
    for (; at < end && IsDigit(line[at]); ++at) code = code * 10 + (line[at] - '0');
    if (at < line.size() && IsDigit(line[at])) return 0;
  } else if (major == 2 && versionAtPrefix) {
    // "HTTP/2 200", as libcurl writes the status of an HTTP/2 answer; its
    // second reading takes the version's digit only right after the slash.
    skipBlanks();
    return IntOfDecimal(line.substr(at));
  } else {
    return 0;
  }
  return code < 100 ? 0 : code;
}

bool ReadResponseLine(ResponseLines& lines, std::string_view line, std::string& name, std::string& value) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  switch (lines.next) {
    case ResponseLines::Next::kAfterHeaders:
      // Once a body began, or after the final answer's chunked body, what
      // comes are trailers; otherwise another answer follows.
      if (lines.body || (lines.chunked && !MayBeFollowed(lines.status)) || !HasStatusPrefix(line)) return false;
      [[fallthrough]];
    case ResponseLines::Next::kStatusLine:
      if (line.empty()) return false;
      lines = ResponseLines{};
      lines.next = ResponseLines::Next::kHeader;
      if (HasStatusPrefix(line)) {
        lines.status = StatusOfLine(line);
        name = "http";
        value.assign(line);
        return true;
      }
      break;
    case ResponseLines::Next::kHeader:
      if (line.empty()) {
        lines.next = ResponseLines::Next::kAfterHeaders;
        return false;
      }
      break;
  }
  if (!SplitHeaderLine(line, name, value) || IsHeaderNamed(name, "http")) return false;
  if (IsHeaderNamed(name, "Transfer-Encoding") && HasToken(value, "chunked")) lines.chunked = true;
  return true;
}

}  // namespace http
