// Pushed command contents as the device-management module reads them: the
// command message, the software update's body, and the configuration file.
#include <string>
#include <vector>

#include "marl/devman/devman_capture.h"
#include "marl/devman/devman_push_service.h"
#include "fuzz_input.h"

// One string goes to three independent readers. The package body is then also converted for the
// language "fr", and the result is compared with the body it came from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kContentLimit = 1 << 20;
  // Longer input is cut, not skipped; lowering size itself keeps the bounds below equal to the
  // content's length.
  if (size > kContentLimit) size = kContentLimit;
  const std::string content(reinterpret_cast<const char*>(data), size);
  namespace devman = marl::common::devman;

  const auto message = devman::ReadPushMessage(content);
  BEAMORA_FUZZ_CHECK(message.action.size() <= size && message.header.size() <= size);
  const auto body = devman::ReadPushPackageBody(content);
  const auto info = devman::ToPushPackageInfo(body, "fr");
  BEAMORA_FUZZ_CHECK(info.packageInfo.packageFileSize == body.size && info.version == body.version);
  std::string note;
  // Rebuilds the expected note: "fr", else "en", else empty, so notes in "de" alone must give an
  // empty one.
  if (body.releaseNotes.count("fr")) {
    note = body.releaseNotes.at("fr");
  } else if (body.releaseNotes.count("en")) {
    note = body.releaseNotes.at("en");
  }
  BEAMORA_FUZZ_CHECK(info.packageInfo.releaseNote == note);
  std::vector<std::string> ignored;
  const auto settings = devman::ReadExtraSettings(content, ignored);
  BEAMORA_FUZZ_CHECK(settings.size() + ignored.size() <= size);
  return 0;
}
