#pragma once
// The module's archive packer over the framework's log archiver
// (Log::Compress: 7z archives under its compress folder).

#include <string>
#include <utility>
#include <vector>

#include "devman_impl.h"

namespace marl::common::devman {

class LogArchiver final : public DevmanArchiver {
 public:
  int Compress(const std::vector<std::pair<std::string, std::string>>& items, Done done) override;
  void Cancel(int id) override;
};

}  // namespace marl::common::devman
