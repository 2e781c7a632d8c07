#include "marl/base/http/http_mask.h"

#include <array>

#include "marl/base/http/http_response.h"

namespace http {

namespace {
constexpr std::array<std::string_view, 7> kCredentialHeaders = {
    "Authorization", "Z-Authorization", "X-Z-Token", "x-zx-access-token",
    "Cookie",        "Proxy-Authorization", "X-Upload-Token"};
}  // namespace

bool IsCredentialHeader(std::string_view name) noexcept {
  CaseInsensitiveLess less;
  for (auto known : kCredentialHeaders) {
    if (!less(name, known) && !less(known, name)) return true;
  }
  return false;
}

std::string MaskHeaderLines(std::string_view block) {
  std::string out;
  out.reserve(block.size());
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
    block.remove_prefix(line.size());
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && IsCredentialHeader(line.substr(0, colon))) {
      out.append(line.substr(0, colon + 1));
      out.push_back(' ');
      out.append(kMaskedValue);
      if (line.ends_with("\r\n")) {
        out.append("\r\n");
      } else if (line.ends_with('\n')) {
        out.push_back('\n');
      }
    } else {
      out.append(line);
    }
  }
  return out;
}

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where the authority of `url` begins as libcurl reads it: after a scheme
// that a slash follows, and after however many slashes (libcurl takes one
// to three: "https:/host" is fetched as "https://host"). A URL without such
// a scheme libcurl reads with its default scheme put before the whole text
// ("user:pw@host/x", "/user:pw@host/x" as "https:///user:pw@host/x").
size_t AuthorityStart(std::string_view url) {
  size_t at = 0;
  while (at < url.size() && IsSchemeChar(url[at])) ++at;
  if (at == 0 || at + 1 >= url.size() || url[at] != ':' || url[at + 1] != '/') {
    at = 0;
  } else {
    ++at;
  }
  while (at < url.size() && url[at] == '/') ++at;
  return at;
}

}  // namespace

std::string UrlForLog(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  std::string out;
  // The authority runs to the path; a user and password before its last
  // "@" never reach a log.
  const size_t authority = AuthorityStart(kept);
  const auto path = kept.find('/', authority);
  const auto at = kept.substr(authority, path == std::string_view::npos ? std::string_view::npos : path - authority).rfind('@');
  if (at != std::string_view::npos) {
    out.append(kept.substr(0, authority));
    out.append(kMaskedValue);
    kept.remove_prefix(authority + at);
  }
  out.append(kept);
  if (cut != std::string_view::npos) out.append("?…");
  return out;
}

}  // namespace http
