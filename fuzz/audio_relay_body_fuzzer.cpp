// Bodies of the "/audiorelay/v1" requests a peer or a room host sends: both
// record readers, the stop request's relay type and the texts written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "marl/audio_relay/audio_relay_records.h"
#include "marl/audio_relay_proxy/relay_records.h"
#include "marl/audio_relay_proxy/ucp_proxy.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  const std::string body(reinterpret_cast<const char*>(data), size);

  marl::audio_relay::AudioRelayInfo info;
  const auto parsed = marl::audio_relay::ParseBody(body);
  if (parsed.is_object()) marl::audio_relay::FromJson(parsed, info);
  // What the module writes back is always one JSON object.
  BEAMORA_FUZZ_CHECK(marl::audio_relay::ParseBody(marl::audio_relay::ToJsonText(info)).is_object());

  const auto relay = marl::audio_relay_proxy::ReadRelayInfo(body);
  BEAMORA_FUZZ_CHECK(marl::audio_relay::ParseBody(marl::audio_relay_proxy::ToJsonText(relay)).is_object());
  const int type = marl::audio_relay_proxy::UcpProxy::ParseRelayType(body);
  BEAMORA_FUZZ_CHECK(type >= 1 && type <= 3);
  return 0;
}
