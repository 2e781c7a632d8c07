// Two P2P transport media of the audio kind back to back, the input the path
// between them (p2p_path.h): RED, Reed-Solomon groups, flexible FEC and
// retransmissions under loss, reorder, alteration and injection.
#include "p2p_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return beamora::fuzz::p2p_path::Run(data, size, 1);
}
