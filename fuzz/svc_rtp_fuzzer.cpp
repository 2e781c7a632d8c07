// SVC media packets: every datagram through the RTP reader and the
// frame-marking element, the payloads of each layer's SSRC as one frame
// through the H.264 depacketiser.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "fuzz_input.h"
#include "rtp/frame_marking.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> layers;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data, size)) {
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    const auto packet = rtp::ParseRtp(bytes.data(), bytes.size());
    if (!packet) continue;
    if (const auto marking = rtp::FindFrameMarking(*packet)) {
      std::uint8_t out[rtp::kFrameMarkingSize];
      rtp::WriteFrameMarking(*marking, out);
      BEAMORA_FUZZ_CHECK(rtp::ParseFrameMarking(out, sizeof out) == marking);
    }
    if (layers.size() < 48 || layers.count(packet->header.ssrc)) {
      layers[packet->header.ssrc].emplace_back(packet->payload, packet->payload + packet->payloadSize);
    }
  }
  for (const auto& [ssrc, payloads] : layers) (void)rtp::DepacketizeH264(payloads);
  return 0;
}
