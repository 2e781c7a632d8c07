// The stream receiver behind SRTP: the first byte chooses a protected or a
// plain session; the datagrams that follow are protected with the session's
// own key (so that they pass authentication and reach the receiver) when
// they can be, and fed as they are otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "quiet_logs.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "rtp/srtp_context.h"
#include "marl/cast_transfer/stp/stp_session.h"

namespace {

constexpr const char* kKeyLine = "1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stp = marl::cast_transfer::stp;
  beamora::fuzz::QuietLogs();
  if (size < 1) return 0;
  const bool protect = (data[0] & 1) != 0;
  stp::StpConfig config;
  config.key = protect ? kKeyLine : "";
  config.allowUnprotected = !protect;
  config.parallelInputs = 1;
  stp::StpCallbacks callbacks;
  callbacks.output = [](const std::uint8_t*, std::size_t) {};
  callbacks.onFrame = [](stp::ReceivedFrame&&) {};
  auto session = stp::StpSession::Create(config, callbacks);
  BEAMORA_FUZZ_CHECK(session != nullptr);
  std::unique_ptr<rtp::SrtpContext> sender;
  if (protect) {
    const auto key = rtp::ParseKeyLine(kKeyLine);
    BEAMORA_FUZZ_CHECK(key.has_value());
    sender = rtp::SrtpContext::Create(*key);
    BEAMORA_FUZZ_CHECK(sender != nullptr);
  }
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data + 1, size - 1)) {
    std::vector<std::uint8_t> packet(datagram.begin(), datagram.end());
    std::size_t length = packet.size();
    if (sender) {
      packet.resize(length + rtp::kSrtpMaxTrailer);
      const bool rtcp = stp::LooksLikeRtcp(packet.data(), length);
      std::size_t protectedLength = length;
      if (rtcp ? sender->ProtectRtcp(packet.data(), &protectedLength)
               : sender->ProtectRtp(packet.data(), &protectedLength)) {
        length = protectedLength;
      }
    }
    packet.resize(length);
    session->Input(packet.data(), packet.size());
  }
  return 0;
}
