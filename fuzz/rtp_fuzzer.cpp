// Stream-transport packet readers: every datagram through the RTP and RTCP
// parsers, each RTP payload through the SPS size reader, the RTP payloads as
// one frame through the H.264 depacketiser and the Annex B readers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "rtp/h264_packetizer.h"
#include "rtp/h264_sps.h"
#include "rtp/rtcp.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "marl/cast_transfer/stp/frame_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stp = marl::cast_transfer::stp;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data, size)) {
    // Copies of their own, so that reads past a datagram are caught.
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    if (stp::LooksLikeRtcp(bytes.data(), bytes.size())) {
      (void)rtp::ParseRtcp(bytes.data(), bytes.size(), 0x11223344u);
      continue;
    }
    if (const auto packet = stp::ParseRtp(bytes.data(), bytes.size())) {
      BEAMORA_FUZZ_CHECK(packet->payload >= bytes.data() &&
                         packet->payload + packet->payloadSize <= bytes.data() + bytes.size());
      payloads.emplace_back(packet->payload, packet->payload + packet->payloadSize);
      if (const auto sps = rtp::FindSpsSize(payloads.back().data(), payloads.back().size())) {
        BEAMORA_FUZZ_CHECK(sps->width > 0 && sps->height > 0);
      }
    }
  }
  if (const auto frame = rtp::DepacketizeH264(payloads)) {
    (void)rtp::SplitAnnexB(*frame);
    (void)rtp::ContainsIdr(*frame);
  }
  const std::vector<std::uint8_t> whole(data, data + size);
  (void)rtp::SplitAnnexB(whole);
  for (std::uint8_t type = 0; type < 4; ++type) (void)stp::IsKeyFrame(type, whole);
  return 0;
}
