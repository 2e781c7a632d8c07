// Two P2P transport media of one kind (the input's first byte: audio, video,
// data or either cooperative kind) back to back, the rest of the input the
// path between them (p2p_path.h).
#include "p2p_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  return beamora::fuzz::p2p_path::Run(data + 1, size - 1, 1 + data[0] % 5);
}
