// Ultrasound frames: decoded symbol runs (datagrams of signed bytes, any
// value, a run split anywhere) delivered one by one never read past a frame,
// and a code handed out is made of digit characters, leaves the symbol list
// empty and, at the code length, names a dotted IPv4 address.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "quiet_logs.h"
#include "marl/ultrasound/protocol_deal.h"
#include "marl/ultrasound/share_code_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ultrasound = marl::business::ultrasound;
  beamora::fuzz::QuietLogs();
  ultrasound::ProtocolDeal deal;
  for (const auto datagram : beamora::fuzz::SplitDatagrams(data, size)) {
    std::vector<int> symbols;
    for (std::uint8_t byte : datagram) symbols.push_back(static_cast<std::int8_t>(byte));
    const std::string code = deal.DealData(symbols.data(), static_cast<int>(symbols.size()));
    if (code.empty()) continue;
    BEAMORA_FUZZ_CHECK(code.size() <= 15);
    BEAMORA_FUZZ_CHECK(deal.Symbols().empty());
    for (char c : code) BEAMORA_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    const std::string address = ultrasound::IPBase16Decode(code);
    BEAMORA_FUZZ_CHECK(address.empty() == (code.size() != ultrasound::kCodeLength));
    in_addr parsed{};
    BEAMORA_FUZZ_CHECK(address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) == 1);
  }
  return 0;
}
