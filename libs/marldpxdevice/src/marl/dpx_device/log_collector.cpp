#include "marl/dpx_device/log_collector.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace marl::dpx_device {

namespace fs = std::filesystem;

void CollectRecentLogs(const std::shared_ptr<marl::base::log::Logger>& logger, const std::string& source,
                       const std::string& target, const char* step) {
  constexpr auto kRecent = std::chrono::seconds(604800);
  try {
    logger->Info("{} begin,strLogDir:{} strTargetPath:{}", step, source, target);
    std::vector<fs::path> listed;
    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
      listed.push_back(it->path());
    }
    if (listed.empty()) {
      logger->Warn("{} Ignore, not found files. strLogDir\xEF\xBC\x9A{}", step, source);
      return;
    }
    fs::create_directories(target, error);
    if (!fs::is_directory(target, error)) return;
    const auto cutOff = fs::file_time_type::clock::now() - kRecent;
    for (const auto& path : listed) {
      const std::string name = path.filename().string();
      const bool wanted = name.ends_with(".log") || name.ends_with(".dmp");
      // Regular files only: a link in a log folder is never followed.
      if (!wanted || !fs::is_regular_file(fs::symlink_status(path, error))) continue;
      if (fs::last_write_time(path, error) < cutOff || error) continue;
      fs::copy_file(path, fs::path(target) / name, fs::copy_options::overwrite_existing, error);
    }
  } catch (const std::exception& e) {
    logger->Warn("{} exception occur:{}", step, e.what());
  }
}

}  // namespace marl::dpx_device
