// URLs as log lines write them, judged by libcurl's own URL parser: whatever
// user and password libcurl reads from a URL, in any form it fetches, the
// logged text no longer carries; the host it names stays.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "marl/base/http/http_mask.h"

namespace {

struct Parts {
  std::string host;
  std::optional<std::string> user, password;
};

std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

// The parts libcurl reads from `text` with `flags`; none when it refuses it.
std::optional<Parts> Parse(const std::string& text, unsigned int flags) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<Parts> parts;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    parts = Parts{Part(url, CURLUPART_HOST).value_or(""), Part(url, CURLUPART_USER), Part(url, CURLUPART_PASSWORD)};
  }
  curl_url_cleanup(url);
  return parts;
}

// The logged form without the "?…" that stands for a query or fragment.
std::string WithoutQueryMark(std::string logged) {
  constexpr std::string_view kMark = "?…";
  if (logged.ends_with(kMark)) logged.resize(logged.size() - kMark.size());
  return logged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;  // a C string ends there for libcurl too
  const std::string logged = WithoutQueryMark(http::UrlForLog(input));
  // A transfer's URL as libcurl reads it: guessing the scheme of one without
  // any, and, as with a default protocol set, with "https://" put before it.
  const unsigned int kFlags[] = {CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME,
                                 CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME, CURLU_NON_SUPPORT_SCHEME};
  for (const unsigned int flags : kFlags) {
    for (const std::string prefix : {"", "https://"}) {
      if (!prefix.empty() && flags != CURLU_NON_SUPPORT_SCHEME) continue;
      const auto read = Parse(prefix + input, flags);
      if (!read || (!read->password && !read->user)) continue;
      // Read again as libcurl read the original, the logged text names the
      // same host with no password and no user but the mask.
      const auto again = Parse(prefix + logged, flags);
      BEAMORA_FUZZ_CHECK(again.has_value());
      BEAMORA_FUZZ_CHECK(again->host == read->host);
      BEAMORA_FUZZ_CHECK(!again->password.has_value());
      BEAMORA_FUZZ_CHECK(!again->user || *again->user == http::kMaskedValue);
    }
  }
  return 0;
}
