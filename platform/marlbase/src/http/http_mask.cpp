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
  if (cut == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, cut)) + "?…";
}

}  // namespace http
