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

std::string UrlForLog(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  std::string out;
  // The authority runs from after "://" (or the start) to the path; a user
  // and password before its last "@" never reach a log.
  const auto scheme = kept.find("://");
  const size_t authority = scheme == std::string_view::npos || scheme > kept.find('/') ? 0 : scheme + 3;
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
