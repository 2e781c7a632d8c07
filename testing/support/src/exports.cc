/*
 * Lists the defined symbols of a binary by running nm and parsing its output line by line. The two
 * public functions differ only in their options: the dynamic table for a library, the ordinary one
 * for an object, both demangled.
 */
#include "beamora/testing/exports.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace beamora::testing {
namespace {

std::vector<ExportedSymbol> Listed(const std::string& options, const std::string& object) {
  std::vector<ExportedSymbol> symbols;
  const std::string command = "nm " + options + " --defined-only '" + object + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> nm(::popen(command.c_str(), "r"), ::pclose);
  if (!nm) return symbols;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), nm.get())) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;  // a longer line goes on
    line.pop_back();
    // "<address> <kind> <name>"
    const auto first = line.find(' ');
    // In "0000000000001139 T foo" the first space is at 16, so the kind is at 17 and the name
    // starts at 19.
    if (first != std::string::npos && first + 3 <= line.size()) {
      symbols.push_back({line[first + 1], line.substr(first + 3), std::strtoull(line.c_str(), nullptr, 16)});
    }
    line.clear();
  }
  return symbols;
}

}  // namespace

std::vector<ExportedSymbol> ExportedSymbols(const std::string& library) { return Listed("-DC", library); }

std::vector<ExportedSymbol> DefinedSymbols(const std::string& object) { return Listed("-C", object); }

}  // namespace beamora::testing
