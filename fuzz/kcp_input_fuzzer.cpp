// KCP input: a conversation fed datagrams from a peer (the first four bytes of
// the first datagram name the conversation), its clock advancing between
// them, and every complete message read out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "marl/cast_transfer/kcp/kcp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kcp = marl::cast_transfer::kcp;
  const auto datagrams = beamora::fuzz::SplitDatagrams(data, size);
  if (datagrams.empty()) return 0;
  const auto conv = kcp::KcpSession::ReadConv(datagrams[0].data(), datagrams[0].size());
  std::size_t sent = 0;
  kcp::KcpSession session(conv.value_or(1), [&](const std::uint8_t*, std::size_t n) { sent += n; });
  const std::uint8_t message[300] = {};
  session.Send(message, sizeof(message));  // something in flight for acknowledgements to meet
  std::uint32_t now = 0xFFFFFF00u;         // the clock wraps during the run
  for (const auto datagram : datagrams) {
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    session.Input(bytes.data(), bytes.size());
    now += 7;
    session.Update(now);
    while (session.PeekSize() >= 0) BEAMORA_FUZZ_CHECK(session.Receive().has_value());
  }
  return 0;
}
