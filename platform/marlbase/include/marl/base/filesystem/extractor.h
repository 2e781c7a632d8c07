#pragma once

// What an archive holds, read through libarchive (every format and filter it
// knows).

#include <cstdint>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::filesystem {

class MARLBASE_EXPORT Extractor {
 public:
  // The bytes the entries of the archive at `path` take when unpacked (the sum
  // of the sizes its headers give); 0 when it is missing or no archive
  // libarchive can read, logged on "marl.base.extractor".
  static uint64_t GetUnCompressSize(const std::string& path);
};

}  // namespace marl::base::filesystem
