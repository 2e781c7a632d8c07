#include "marl/base/cli/console.h"

#include <mutex>
#include <sstream>

namespace marl::base::cli {

std::shared_ptr<::cli::Menu> GetRootMenu() {
  // Never destroyed: menus registered by libraries stay until the process ends.
  static auto* root = new std::shared_ptr<::cli::Menu>(std::make_shared<::cli::Menu>("root", "(menu)"));
  return *root;
}

std::pair<std::shared_ptr<::cli::Menu>, std::string> PrepareMenuAndCmdName(const std::string& fullName) {
  std::vector<std::string> parts;
  for (size_t begin = 0;;) {
    const size_t dot = fullName.find('.', begin);
    parts.push_back(fullName.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  if (parts.size() < 2) return {nullptr, {}};
  for (const auto& part : parts) {
    if (part.empty()) return {nullptr, {}};
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  auto menu = GetRootMenu();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::shared_ptr<::cli::Menu> inner;
    for (const auto& command : menu->Commands()) {
      auto candidate = std::dynamic_pointer_cast<::cli::Menu>(command);
      if (candidate && candidate->Name() == parts[i]) {
        inner = candidate;
        break;
      }
    }
    if (!inner) {
      inner = std::make_shared<::cli::Menu>(parts[i], "(menu)");
      menu->Insert(inner);
    }
    menu = inner;
  }
  return {menu, parts.back()};
}

bool ExecuteLine(const std::string& line, std::ostream& out) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return false;
  return GetRootMenu()->Offer(words, out);
}

}  // namespace marl::base::cli
