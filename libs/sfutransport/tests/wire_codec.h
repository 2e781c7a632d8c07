// Our codecs behind one field form: a JSON object per datagram kind, the same
// form the independent peer reads and writes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CCmMessageBlock;

namespace sfutest {

using Bytes = std::vector<uint8_t>;

struct WireResult {
  int64_t rc = 0;
  Bytes bytes;            // encode
  nlohmann::json fields;  // decode
};

// kinds: "p2p", "media" (types 0-1, 3-5), "fec", "aud", "feedback", "cached",
// "relhdr", "relunit", "relagg", "signal"
WireResult WireEncode(const std::string& aKind, const nlohmann::json& aFields);
WireResult WireDecode(const std::string& aKind, const Bytes& aBytes);

Bytes FromHex(const std::string& aHex);
std::string ToHex(const Bytes& aBytes);
Bytes Flatten(const CCmMessageBlock& aChain);
// A chain of blocks holding `aBytes`, cut after every offset in `aCuts`.
CCmMessageBlock* ChainOf(const Bytes& aBytes, const std::vector<size_t>& aCuts = {});

}  // namespace sfutest
