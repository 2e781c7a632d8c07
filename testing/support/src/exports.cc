#include "beamora/testing/exports.h"

#include <cstdio>
#include <memory>

namespace beamora::testing {

std::vector<ExportedSymbol> ExportedSymbols(const std::string& library) {
  std::vector<ExportedSymbol> symbols;
  const std::string command = "nm -DC --defined-only '" + library + "' 2>/dev/null";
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
    if (first != std::string::npos && first + 3 <= line.size()) {
      symbols.push_back({line[first + 1], line.substr(first + 3)});
    }
    line.clear();
  }
  return symbols;
}

}  // namespace beamora::testing
