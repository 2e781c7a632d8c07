#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::base::profile {

// A list of profile defaults as text, the source of the factory and OEM layers.
//
// Format (UTF-8, one entry a line):
//   # a comment line; blank lines are skipped
//   media.opengl_enable = true
//   ucp.server_port = 8080
// The key is the text before the first "=", the value the text after it, both
// without surrounding spaces and tabs. In the value "\n", "\t" and "\\" stand
// for a line feed, a tab and a backslash. Values are texts; a typed read
// converts them (see profile.h). A later line for the same key replaces the
// earlier one.
struct ProfileList {
  std::map<std::string, std::string> values;
  // One text per line that was skipped or replaced, with its line number.
  std::vector<std::string> problems;
};

MARLBASE_EXPORT ProfileList ParseProfileList(std::string_view text);

// Reads and parses the file; `found` tells whether it could be read. A missing
// or unreadable file gives an empty list.
MARLBASE_EXPORT ProfileList LoadProfileList(const std::string& path, bool* found = nullptr);

}  // namespace marl::base::profile
