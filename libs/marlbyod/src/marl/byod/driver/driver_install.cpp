#include "marl/byod/driver/driver_install.h"

#include <cctype>
#include <mutex>
#include <vector>

#include "camext/camera_extension_manager.h"
#include "marl/base/log/log_manager.h"

namespace marl::byod {

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.byod"); }

std::vector<long long> VersionParts(const std::string& text) {
  std::vector<long long> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t dot = text.find('.', at);
    const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    long long value = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      if (value < 1'000'000'000'000LL) value = value * 10 + (c - '0');
    }
    parts.push_back(value);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts;
}

void NoPermissionModel() {
  static std::once_flag once;
  std::call_once(once, [] { Log()->Info("no per-application permission model on this platform"); });
}

}  // namespace

std::string ApplicationVersion() { return BEAMORA_VERSION; }

bool supports_camera_extension() { return true; }

bool had_install_dal() { return false; }

std::optional<std::string> find_installer_name() { return std::nullopt; }

bool has_install_app_file() {
  const bool found = find_installer_name().has_value();
  Log()->Info("has install app file: {}", found);
  return found;
}

bool install_extension_installer(bool, bool) {
  Log()->Warn("install_extension_installer not available on Linux");
  return false;
}

bool cameraextension_need_upgrade() {
  const std::string installed = camext::CameraExtensionManager::Shared().ExtensionVersion();
  if (installed.empty()) {
    Log()->Info(
        "Upgrade Driver: The current system does not cameraextension installed, so there is no need be upgrade");
    return false;
  }
  Log()->Info("cameraextension oldVersion: {}, newVersion: {}", installed, ApplicationVersion());
  return is_newer_version(ApplicationVersion(), installed);
}

bool has_camera_access() {
  NoPermissionModel();
  return true;
}

bool has_microphone_access() {
  NoPermissionModel();
  return true;
}

bool is_diff_version(const std::string& installed, const std::string& copy) {
  Log()->Info("oldVersion: {}, newVersion: {}", installed, copy);
  return installed.empty() || copy.empty() || installed != copy;
}

bool is_newer_version(const std::string& a, const std::string& b) {
  const auto pa = VersionParts(a);
  const auto pb = VersionParts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const long long x = i < pa.size() ? pa[i] : 0;
    const long long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace marl::byod
