// Join and subscribe descriptions and the forwarding unit's messages: the
// input as either record, as the text form and as a message; what reads
// back encodes to the same bytes or text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "beamora/testing/sfu_messages.h"
#include "fuzz_input.h"
#include "zrtc/sfu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zrtc::SfuUtils;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data, size)) {
    // One copy serves the binary decoders, the text decoder and, as the expected value, the byte
    // comparisons.
    const std::string bytes(datagram.begin(), datagram.end());
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (const auto join = SfuUtils::DecodeJoinDesc(p, bytes.size())) {
      // The encoder takes its values as text parameters of a codec, so each decoded field is
      // turned back into a string, recvResidual as 1 or 0.
      zrtc::Codec codec;
      codec.params[zrtc::kMaxBps] = std::to_string(join->maxBps);
      codec.params[zrtc::kMaxWidth] = std::to_string(join->maxWidth);
      codec.params[zrtc::kMaxHeight] = std::to_string(join->maxHeight);
      codec.params[zrtc::kUserId] = std::to_string(join->userId);
      codec.params[zrtc::kDirection] = std::to_string(join->direction);
      codec.params[zrtc::kEnableRecvResidual] = std::to_string(join->recvResidual ? 1 : 0);
      std::uint8_t out[SfuUtils::kJoinDescSize];
      // Starts as the capacity of out; the comparison then uses the length EncodeJoinDesc leaves
      // in it, so a wrong length fails as surely as a wrong byte.
      std::int32_t length = sizeof out;
      BEAMORA_FUZZ_CHECK(SfuUtils::EncodeJoinDesc(codec, out, &length) == 0);
      BEAMORA_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(out), length) == bytes);
    }
    (void)SfuUtils::DecodeSubDesc(p, bytes.size());
    // Any message accepted must also encode, and to the very bytes it was read from.
    if (const auto message = beamora::testing::DecodeSfuMessage(p, bytes.size())) {
      const auto again = beamora::testing::EncodeSfuMessage(*message);
      BEAMORA_FUZZ_CHECK(again && std::string(again->begin(), again->end()) == bytes);
    }
    // The string_view overload reads the text form. The text written is not compared with the
    // input; it only has to read back as an equal configuration.
    if (const auto config = SfuUtils::DecodeSubDesc(std::string_view(bytes))) {
      std::string text;
      BEAMORA_FUZZ_CHECK(SfuUtils::EncodeSubDesc(*config, 0, false, text) == 0);
      BEAMORA_FUZZ_CHECK(SfuUtils::DecodeSubDesc(std::string_view(text)) == config);
    }
  }
  return 0;
}
