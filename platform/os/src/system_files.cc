/*
 * Reads facts about the system from small Linux text files laid out like os-release, /proc/sys,
 * /proc/cpuinfo and /proc/meminfo. Each reader takes the location as an argument and parses line
 * by line, passing over lines it cannot use. A file that cannot be opened gives an empty result,
 * not an error.
 */
#include "beamora/os/system_files.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

namespace beamora::os {
namespace {

// Strips spaces and tabs at both ends and a carriage return at the end, so " a b \r" gives "a b".
std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

// Quotes are removed only as a matching pair. Within double quotes a backslash yields the next
// character, so "a\$b" becomes a$b; within single quotes it is kept.
std::string Unquote(const std::string& value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return value;
  }
  std::string out;
  const bool doubleQuoted = value.front() == '"';
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (doubleQuoted && value[i] == '\\' && i + 2 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace

// Splits at the first equals sign, so a value may contain more of them. A repeated key keeps its
// last value.
std::map<std::string, std::string> ReadOsRelease(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    fields[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
  }
  return fields;
}

// Slashes and empty parts such as ".." do not match, which keeps the path ReadKernelVariable
// builds from the name below its base folder.
bool IsKernelVariableName(const std::string& name) {
  static const std::regex kName("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_-]+)*$");
  return std::regex_match(name, kName);
}

// Turns "kernel.osrelease" into kernel/osrelease and returns the first line. A line of 127
// characters is returned; a longer one gives an empty text.
std::string ReadKernelVariable(const std::string& name, const std::string& procSys) {
  if (!IsKernelVariableName(name)) return {};
  std::string path = name;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  std::ifstream in(procSys + "/" + path);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > 127) return {};
  return line;
}

// Counts distinct pairs of physical id and core id, so four processors with the pairs 0/0, 0/1,
// 0/0 and 0/1 make 2 cores. Without either field the count is 0.
CpuInfo ReadCpuInfo(const std::string& path) {
  CpuInfo info;
  std::ifstream in(path);
  std::string line;
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical, core;
  auto endProcessor = [&] {
    if (!physical.empty() || !core.empty()) cores.emplace(physical, core);
    physical.clear();
    core.clear();
  };
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      if (Trim(line).empty()) endProcessor();
      continue;
    }
    const std::string key = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "model name" && info.modelName.empty()) info.modelName = value;
    if (key == "physical id") physical = value;
    if (key == "core id") core = value;
  }
  // The last block may end with the file instead of a blank line; if it was already closed, both
  // fields are empty and nothing is added.
  endProcessor();
  info.coreCount = static_cast<int>(cores.size());
  return info;
}

// Values are returned in bytes: "MemTotal: 16 kB" gives 16384. Lines without the kB unit, such as
// plain counts, are left out.
std::map<std::string, std::uint64_t> ReadKiBTable(const std::string& path) {
  std::map<std::string, std::uint64_t> table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    std::uint64_t number = 0;
    std::string unit;
    if (value >> number >> unit && unit == "kB") table[line.substr(0, colon)] = number * 1024;
  }
  return table;
}

}  // namespace beamora::os
