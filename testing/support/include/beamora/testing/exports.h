#pragma once
// What a shared library or program defines, as `nm -C --defined-only` lists it.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::testing {

struct ExportedSymbol {
  char kind = 0;          // nm's type letter: 'T' code, 'V'/'W' weak objects, 'b' local data, ...
  std::string name;       // demangled
  uint64_t address = 0;   // the symbol's value: its offset from the object's load address
};

// Every defined dynamic symbol of `library`; empty when nm cannot read it.
std::vector<ExportedSymbol> ExportedSymbols(const std::string& library);

// Every defined symbol of the object's full symbol table, the hidden and
// file-local ones included; empty when nm cannot read it or it is stripped.
std::vector<ExportedSymbol> DefinedSymbols(const std::string& object);

}  // namespace beamora::testing
