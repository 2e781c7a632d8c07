#include "log_archiver.h"

#include "marl/base/log/log_manager.h"

namespace marl::common::devman {

int LogArchiver::Compress(const std::vector<std::pair<std::string, std::string>>& items, Done done) {
  return base::log::Log::Compress(items, std::move(done));
}

void LogArchiver::Cancel(int id) { base::log::Log::CancelCompress(id); }

}  // namespace marl::common::devman
