/*
 * Decides whether a sound share may go ahead: it checks the two paths by their form, then asks for
 * the output devices to see that audio is available. The first check that fails logs its text and
 * throws, so a normal return means that all of them passed.
 */
#include "marl/business/talk/media/audio_state/src/install_hal_driver.h"

#include <filesystem>

#include "beamora/os/audio_devices.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

namespace marl::business::talk::media::audio_state {

namespace {

constexpr const char* kHalFolder = "/Library/Audio/Plug-Ins/HAL/";

[[noreturn]] void Fail(const char* text) {
  marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_state")->Warn("install hal driver: {}", text);
  throw marl::base::exception::MarlException(text, marl::base::result::kBadRequest);
}

// Accepts the folder with or without its final slash, since parent_path strips only that slash.
// The comparison is on the text, after "." and ".." are resolved; symbolic links are not followed.
bool IsHalFolder(const std::string& folder) {
  const auto normal = std::filesystem::path(folder).lexically_normal();
  return normal == std::filesystem::path(kHalFolder).lexically_normal() ||
         normal == std::filesystem::path(kHalFolder).lexically_normal().parent_path();
}

}  // namespace

void InstallHalDriver(const std::string& pluginPath, const std::string& installFolder, const std::string& /*prompt*/) {
  if (!marl::base::filesystem::Path(pluginPath).Exists()) Fail("pluginPath not exist");
  std::error_code error;
  const std::filesystem::path bundle(pluginPath);
  // The error_code overload reports a failed lookup as false instead of throwing a
  // filesystem_error.
  const bool bundleOk = bundle.is_absolute() && std::filesystem::is_directory(bundle, error) &&
                        bundle.lexically_normal().filename().string().ends_with(".driver") &&
                        bundle.lexically_normal().filename().string() != ".driver";
  if (!bundleOk || (!installFolder.empty() && !IsHalFolder(installFolder))) Fail("invalid driver install argument");
  if (!beamora::os::ListOutputDevices(1).available) Fail("virtual audio device not available");
}

}  // namespace marl::business::talk::media::audio_state
