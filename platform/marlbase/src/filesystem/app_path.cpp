#include "marl/base/filesystem/app_path.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace marl::base::filesystem {

namespace {

std::mutex g_mutex;
std::optional<Path> g_workPath;
std::optional<Path> g_assetsPath;

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/tmp";
}

Path DefaultWorkPath() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return Path(std::string(data)).Append("Beamora");
  }
  return Path(HomeFolder()).Append(".local/share/Beamora");
}

Path DefaultAssetsPath() { return Path::GetProgramPath().GetParentPath().Append("data"); }

}  // namespace

Path GetAppWorkPath() {
  {
    std::lock_guard lock(g_mutex);
    if (g_workPath) return *g_workPath;
  }
  return DefaultWorkPath();
}

void SetAppWorkPath(const std::string& utf8) {
  std::lock_guard lock(g_mutex);
  if (utf8.empty()) {
    g_workPath.reset();
  } else {
    g_workPath = Path(utf8);
  }
}

Path GetAppAssetsPath() {
  {
    std::lock_guard lock(g_mutex);
    if (g_assetsPath) return *g_assetsPath;
  }
  return DefaultAssetsPath();
}

void SetAppAssetsPath(const std::string& utf8) {
  std::lock_guard lock(g_mutex);
  if (utf8.empty()) {
    g_assetsPath.reset();
  } else {
    g_assetsPath = Path(utf8);
  }
}

std::string GetFrameworkLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&GetFrameworkLibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace marl::base::filesystem
