// The file name a download takes from the server's Content-Disposition value
// or from its address, and the plain-name rule under it: whatever the server
// sends, the name is one plain component of at most 255 bytes, or empty.
// Input: the address, a newline, then the header value.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "marl/base/filesystem/path.h"
#include "marl/connection/http_download_impl.h"
#include "quiet_logs.h"

namespace {

void CheckPlainName(const std::string& name) {
  if (name.empty()) return;
  BEAMORA_FUZZ_CHECK(name.size() <= 255);
  BEAMORA_FUZZ_CHECK(name.find('/') == std::string::npos);
  BEAMORA_FUZZ_CHECK(name.find('\\') == std::string::npos);
  BEAMORA_FUZZ_CHECK(name.find('\0') == std::string::npos);
  // Neither "." nor "..", nor any other hidden name.
  BEAMORA_FUZZ_CHECK(name.front() != '.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  constexpr std::size_t kLimit = 1 << 16;
  if (size > kLimit) size = kLimit;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string url = input.substr(0, newline);
  const std::string value = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  CheckPlainName(marl::connection::HttpDownloadImpl::FileNameFrom(url, value));
  CheckPlainName(marl::connection::HttpDownloadImpl::FileNameFrom(url, ""));
  CheckPlainName(marl::base::filesystem::SafeFileName(value));
  return 0;
}
