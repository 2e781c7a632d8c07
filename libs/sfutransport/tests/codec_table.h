// The one table of datagram rows: fields, exact bytes, or the expected error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sfutest {

enum class Way { kBoth, kEncodeOnly, kDecodeOnly };

struct CodecRow {
  std::string name;
  std::string kind;
  nlohmann::json fields;  // complete for rows that decode successfully
  std::string hex;
  int64_t rc = 0;  // of the decoder (kDecodeOnly) or of both directions
  Way way = Way::kBoth;
};

const std::vector<CodecRow>& CodecTable();

}  // namespace sfutest
