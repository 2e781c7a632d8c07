#include "marl/base/cli/console.h"

#include <mutex>
#include <sstream>

namespace marl::base::cli {

std::shared_ptr<::cli::Menu> GetRootMenu() {
  // Never destroyed: menus registered by libraries stay until the process ends.
  static auto* root = new std::shared_ptr<::cli::Menu>(std::make_shared<::cli::Menu>("root", "(menu)"));
  return *root;
}

bool ExecuteLine(const std::string& line, std::ostream& out) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return false;
  return GetRootMenu()->Offer(words, out);
}

}  // namespace marl::base::cli
