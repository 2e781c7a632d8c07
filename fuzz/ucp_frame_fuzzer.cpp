// UCP frame decoder over a received byte stream: frames decode one after the
// other until the stream needs more or is refused; every decoded frame
// encodes back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = msglink::wire;
  constexpr std::size_t kMaxFrame = 1 << 20;
  const char* at = reinterpret_cast<const char*>(data);
  std::size_t left = size;
  for (;;) {
    wire::Frame frame;
    std::size_t consumed = 0;
    if (wire::Decode(at, left, kMaxFrame, frame, consumed) != wire::DecodeStatus::kFrame) break;
    BEAMORA_FUZZ_CHECK(consumed >= wire::kHeaderSize && consumed <= left && consumed <= kMaxFrame);
    std::string again;
    wire::AppendFrame(again, frame.type, frame.status, frame.path, frame.requestId, frame.body);
    BEAMORA_FUZZ_CHECK(again == std::string(at, consumed));
    at += consumed;
    left -= consumed;
  }
  return 0;
}
