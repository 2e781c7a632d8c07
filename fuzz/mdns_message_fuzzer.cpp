// mDNS datagrams: the message decoder and the discovery reader over what it
// accepts; a decoded message that encodes again must decode again.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "quiet_logs.h"
#include "marl/cast_transfer/mdns/discovery_records.h"
#include "marl/cast_transfer/mdns/dns_message.h"

// The input is decoded once, and that one message feeds both the discovery reader and the encoder.
// After the round trip, the counts and names of questions and answers are compared; other record
// fields are not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mdns = marl::cast_transfer::mdns;
  beamora::fuzz::QuietLogs();
  const auto message = mdns::Decode(data, size);
  if (!message) return 0;
  (void)mdns::ParseDiscoveryResponse(*message);
  // Encode may decline a message that Decode accepted; the round trip is then skipped.
  if (const auto bytes = mdns::Encode(*message)) {
    const auto back = mdns::Decode(bytes->data(), bytes->size());
    BEAMORA_FUZZ_CHECK(back.has_value());
    // Must come before the loop, which uses the new count to index the first message's list.
    BEAMORA_FUZZ_CHECK(back->questions.size() == message->questions.size());
    for (std::size_t i = 0; i < back->questions.size(); ++i) {
      BEAMORA_FUZZ_CHECK(mdns::NamesEqual(back->questions[i].name, message->questions[i].name));
    }
    BEAMORA_FUZZ_CHECK(back->answers.size() == message->answers.size());
    for (std::size_t i = 0; i < back->answers.size(); ++i) {
      BEAMORA_FUZZ_CHECK(mdns::NamesEqual(back->answers[i].name, message->answers[i].name));
    }
  }
  return 0;
}
