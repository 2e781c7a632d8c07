// The BYOD channel stream of RPC links: the input as reads (16-bit lengths),
// cut into messages; the same bytes in one read give the same messages, every
// message has its magic and a length of 20 to 4096, at most one is held.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "marl/byod/session/rpc_channel.h"

namespace {

using marl::byod::rpc_channel::Message;
using marl::byod::rpc_channel::Reassembler;

// A message with its key text copied: the reassembler's bytes move on.
struct Kept {
  explicit Kept(const Message& m) : length(m.length), event(m.event), wparam(m.wparam), lparam(m.lparam), keyText(m.keyText) {}
  bool operator==(const Kept&) const = default;
  std::uint16_t length;
  std::uint32_t event;
  std::uint16_t wparam;
  std::uint16_t lparam;
  std::string keyText;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reads = beamora::fuzz::SplitDatagrams(data, size);
  std::vector<std::uint8_t> stream;
  Reassembler split;
  std::vector<Kept> pieces;
  for (const auto& read : reads) {
    stream.insert(stream.end(), read.begin(), read.end());
    split.Push(read.data(), read.size(), [&](const Message& m) { pieces.emplace_back(m); });
    BEAMORA_FUZZ_CHECK(split.Buffered() <= marl::byod::rpc_channel::kMaxMessageSize);
  }
  for (const auto& message : pieces) {
    BEAMORA_FUZZ_CHECK(message.length >= 20 && message.length <= 4096);
    BEAMORA_FUZZ_CHECK(message.keyText.size() + 20 <= message.length);
    BEAMORA_FUZZ_CHECK(std::memchr(message.keyText.data(), 0, message.keyText.size()) == nullptr);
  }
  Reassembler whole;
  std::vector<Kept> once;
  whole.Push(stream.data(), stream.size(), [&](const Message& m) { once.emplace_back(m); });
  BEAMORA_FUZZ_CHECK(once.size() == pieces.size());
  for (std::size_t i = 0; i < once.size(); ++i) BEAMORA_FUZZ_CHECK(once[i] == pieces[i]);
  BEAMORA_FUZZ_CHECK(whole.Buffered() == split.Buffered());
  (void)marl::byod::rpc_channel::Parse(data, size);
  return 0;
}
