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

std::string Payload(int n, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((n * 131 + i * 11 + 5) & 0xFF);
  // The first bytes carry the number, so no two units are alike.
  for (size_t i = 0; i < len && i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
  return s;
}

std::string HexOf(const std::string& s) { return ToHex(Bytes(s.begin(), s.end())); }

}  // namespace sfutest
