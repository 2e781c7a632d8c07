// Response header blocks from a server: the line split, the readers of the
// values the manager acts on, the download name and the log mask.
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
  std::string_view rest = block;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    std::string name, value;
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
  return 0;
}
