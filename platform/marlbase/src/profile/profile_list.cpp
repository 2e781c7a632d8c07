#include "marl/base/profile/profile_list.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace marl::base::profile {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// False on an escape other than \n, \t and \\.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

ProfileList ParseProfileList(std::string_view text) {
  ProfileList list;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view{} : Trim(line.substr(0, equals));
    if (key.empty()) {
      list.problems.push_back(fmt::format("line {}: no \"key = value\"", lineNumber));
      continue;
    }
    std::string value;
    if (!Unescape(Trim(line.substr(equals + 1)), value)) {
      list.problems.push_back(fmt::format("line {}: bad escape in the value of {}", lineNumber, key));
      continue;
    }
    auto [it, inserted] = list.values.insert_or_assign(std::string(key), std::move(value));
    if (!inserted) list.problems.push_back(fmt::format("line {}: {} given again, the later value kept", lineNumber, key));
  }
  return list;
}

ProfileList LoadProfileList(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseProfileList(text.str());
}

}  // namespace marl::base::profile
