#pragma once
// What a shared library exports, as `nm -DC --defined-only` lists it.

#include <string>
#include <vector>

namespace beamora::testing {

struct ExportedSymbol {
  char kind = 0;       // nm's type letter: 'T' code, 'V'/'W' weak objects, ...
  std::string name;    // demangled
};

// Every defined dynamic symbol of `library`; empty when nm cannot read it.
std::vector<ExportedSymbol> ExportedSymbols(const std::string& library);

}  // namespace beamora::testing
