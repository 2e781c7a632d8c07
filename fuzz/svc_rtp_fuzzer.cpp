// SVC media packets: every datagram through the RTP reader and the
// frame-marking element, the payloads of each layer's SSRC as one frame
// through the H.264 depacketiser, and the local switcher's paths: each
// datagram switched to a receiver subscribed to every user seen, handed to
// the sender as a control packet, and rewritten as command data and as
// media of another user.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "rtp/frame_marking.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_switch.h"

namespace {

class Sink final : public zrtc::ISwitchReceiver, public zrtc::ISwitchSender, public zrtc::SfuTransport {
 public:
  int OnSwitchMediaData(const std::uint8_t* data, int length, const zrtc::SwitchMediaInfo&) override {
    BEAMORA_FUZZ_CHECK(rtp::ParseRtp(data, static_cast<std::size_t>(length)).has_value());
    return 0;
  }
  int OnSwitchSelfSubscribe(const std::vector<zrtc::SwitchSubscribeRequest>&) override { return 0; }
  int OnSwitchCmdData(const std::uint8_t*, int) override { return 0; }
  bool SendSubscribeDesc(const std::vector<zrtc::SubscribeConfig>&, const std::vector<std::int32_t>&) override {
    return true;
  }
  bool SfuWrite(const std::uint8_t*, std::int32_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> layers;
  auto sink = std::make_shared<Sink>();
  auto switcher = zrtc::IVideoSwitcher::Create({false, sink.get()});
  switcher->SetSender(7, sink);
  std::map<std::int32_t, bool> subscribed;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data, size)) {
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    const auto length = static_cast<std::int32_t>(bytes.size());
    const auto packet = rtp::ParseRtp(bytes.data(), bytes.size());

    auto command = bytes;
    if (zrtc::IVideoSwitcher::RePackCmdData(command.data(), length, 7, 11) != 0) {
      BEAMORA_FUZZ_CHECK(command == bytes);
    }
    auto media = bytes;
    if (zrtc::IVideoSwitcher::SetMediaDataSsrc(media.data(), length, 11) == 0) {
      BEAMORA_FUZZ_CHECK(media.size() >= 12 && (media[11] & 15) == (bytes[11] & 15));
    }
    (void)switcher->InputSignal(bytes.data(), length);
    if (packet) {
      const auto user = static_cast<std::int32_t>(packet->header.ssrc / 16);
      if (user != 0 && subscribed.size() < 16 && !subscribed[user]) {
        subscribed[user] = true;
        switcher->UpdateSubscription({{sink, {{user, 640, 360, 15, {}, false}}}}, {});
      }
    }
    (void)switcher->InputMedia(bytes.data(), length, 11);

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
  switcher->UpdateSubscription({}, {{sink, {}}});
  return 0;
}
