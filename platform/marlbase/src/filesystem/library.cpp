#include "marl/base/filesystem/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"

namespace marl::base::filesystem {

namespace {

std::mutex g_mutex;
std::vector<std::string>& SearchFolders() {
  static auto* folders = new std::vector<std::string>();
  return *folders;
}

std::shared_ptr<log::Logger> Logger() { return log::LogManager::GetCommonLogger("marl.base.filesystem"); }

// An absolute folder that only root or this user can change.
bool TrustedFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') {
    Logger()->Warn("Library folder refused, not absolute: [{}]", folder);
    return false;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
    Logger()->Warn("Library folder refused, writable by others: [{}]", folder);
    return false;
  }
  return true;
}

}  // namespace

Library::Library(std::string name) : m_name(std::move(name)) {}

bool Library::Load() {
  if (m_handle) return true;
  if (m_name.empty() || m_name.find('/') != std::string::npos) return false;
  std::vector<std::string> folders{GetFrameworkLibraryFolder()};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    folders.insert(folders.end(), SearchFolders().begin(), SearchFolders().end());
  }
  const std::string file = "lib" + m_name + ".so";
  for (const auto& folder : folders) {
    const std::string path = folder + "/" + file;
    struct stat st {};
    if (folder.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!TrustedFolder(folder)) continue;
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      m_handle = handle;
      m_path = path;
      return true;
    }
    const char* error = ::dlerror();
    Logger()->Warn("Library load failed: [{}] {}", path, error ? error : "");
  }
  return false;
}

void* Library::GetFunction(const std::string& symbol) const {
  return m_handle ? ::dlsym(m_handle, symbol.c_str()) : nullptr;
}

void Library::SetSearchFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SearchFolders() = std::move(folders);
}

}  // namespace marl::base::filesystem
