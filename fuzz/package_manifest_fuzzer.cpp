// The package texts a pod or its volume hands over, each reading the whole
// input: the bundle manifest (nothing, or entries whose paths are relative,
// free of "." and ".." components, with 64 lower-case hex digits), the
// PC-client description (a list or the one refusal MarlException; a listed
// name either refused or relative without "..") and the volume's start-up
// file (a value without surrounding blanks, CR or line end).
#include <string>

#include "fuzz_input.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/security/package_verifier.h"
#include "marl/quenlo/package/pc_client_package.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto entries = marl::base::security::PackageVerifier::ReadTreeManifest(text)) {
    for (const auto& [path, digest] : *entries) {
      BEAMORA_FUZZ_CHECK(!path.empty() && path.front() != '/');
      BEAMORA_FUZZ_CHECK(("/" + path + "/").find("/../") == std::string::npos);
      BEAMORA_FUZZ_CHECK(("/" + path + "/").find("/./") == std::string::npos);
      BEAMORA_FUZZ_CHECK(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);
    }
  }

  try {
    const auto info = marl::quenlo::ReadPcClientVersionFile(text, "linux");
    for (const auto& file : info.files) {
      std::string name = file.name;
      if (!marl::quenlo::NormalizeEntryName(name)) continue;
      BEAMORA_FUZZ_CHECK(!name.empty() && name.front() != '/' && name.find('\\') == std::string::npos);
      BEAMORA_FUZZ_CHECK(("/" + name + "/").find("/../") == std::string::npos);
    }
  } catch (const marl::base::exception::MarlException& e) {
    BEAMORA_FUZZ_CHECK(e.Code() == 900599);
  }

  const std::string value = marl::quenlo::ParseAutorunValue(text);
  if (!value.empty()) {
    BEAMORA_FUZZ_CHECK(value.find('\n') == std::string::npos);
    for (char edge : {value.front(), value.back()}) BEAMORA_FUZZ_CHECK(edge != ' ' && edge != '\t' && edge != '\r');
  }
  return 0;
}
