#include "trpt_rigs.h"

#include "nov_sender_variants.h"

namespace sfutest {

FakeTimer::~FakeTimer() {
  if (platform->timer == this) platform->timer = nullptr;
}

void SendMedia(nov::NovSender& sender, uint8_t status, const std::string& payload, int64_t now, int32_t priority) {
  nov::NovGenedPacket p;
  p._kind = nov::MEDIA_DATA_PDU;
  p._data_type = nov::CACHE_MEDIA;
  CCmMessageBlock block(static_cast<uint32_t>(payload.size()));
  block.Write(payload.data(), static_cast<uint32_t>(payload.size()));
  p._block = block.DuplicateChained();
  p._attr._priority = priority;
  p._attr._timestamp = static_cast<uint32_t>(now);
  sender.SendPacket(p, status, now);
}

nov::SendInfo TestSendInfo(uint8_t fec) {
  nov::SendInfo info;
  info.fec_enable = fec;
  info.feature = 1;
  info.nackmedpkt = 1;
  return info;
}

AnySenderRig::AnySenderRig(SenderKind kind, nov::MEDTRPT_APP_TYPE type, uint8_t fec) {
  if (kind == SenderKind::kExperimental) {
    sender = std::make_unique<nov::experimental::NovSender2>(&owner, &owner, type, 0);
  } else if (type == nov::MEDTRPT_APP_DATA) {
    sender = std::make_unique<nov::NovSenderData>(&owner, &owner, type, 0);
  } else {
    sender = std::make_unique<nov::NovSenderRTVideo>(&owner, &owner, type, 0);
  }
  owner.sender = sender.get();
  sender->Start(TestSendInfo(fec));
}

std::vector<uint16_t> ForgedSequences(size_t n) {
  std::vector<uint16_t> out;
  uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<uint16_t>(x >> 16));
  }
  return out;
}

std::vector<uint16_t> StoreWideJumps(size_t n) {
  std::vector<uint16_t> out;
  for (uint16_t top = 1000; out.size() < n; top = static_cast<uint16_t>(top + 500)) {
    out.push_back(top);
    for (int k = 1; k <= 4; ++k) out.push_back(static_cast<uint16_t>(top - k));
  }
  out.resize(n);
  return out;
}

std::vector<Bytes> MediaHeaders(const std::vector<uint16_t>& sequs) {
  std::vector<Bytes> out;
  for (uint16_t s : sequs) out.push_back({0x21, 0x00, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), 0, 0, 0, 0});
  return out;
}

std::string Payload(int n, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((n * 131 + i * 11 + 5) & 0xFF);
  // The first bytes carry the number, so no two units are alike.
  for (size_t i = 0; i < len && i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
  return s;
}

std::string HexOf(const std::string& s) { return ToHex(Bytes(s.begin(), s.end())); }

}  // namespace sfutest
