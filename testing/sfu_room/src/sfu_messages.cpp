/*
 * Turns signalling messages into bytes and back. Each begins with a header of type, a constant 1,
 * the body length in 16 bits and the user id in 32, little-endian, followed by a body whose layout
 * depends on the type. EncodeSfuMessage and DecodeSfuMessage mirror each other, so a change to a
 * layout has to be made in both; both answer nullopt for what they cannot accept.
 */
#include "beamora/testing/sfu_messages.h"

namespace beamora::testing {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}
// Reads byte by byte, so p needs no alignment; the caller has to check the length first.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

}  // namespace

std::optional<std::vector<uint8_t>> EncodeSfuMessage(const SfuMessage& m) {
  std::vector<uint8_t> body;
  switch (m.type) {
    case SfuMessageType::kJoin: {
      uint8_t desc[zrtc::SfuUtils::kJoinDescSize];
      // length goes in as the room in desc and comes back as the number of bytes to send.
      int32_t length = sizeof desc;
      if (zrtc::SfuUtils::EncodeJoinDesc(m.join, desc, &length) != 0) return std::nullopt;
      body.assign(desc, desc + length);
      break;
    }
    case SfuMessageType::kJoinAnswer:
    case SfuMessageType::kSubscribeAnswer:
      // The sign survives the cast: -1 travels as 0xFFFFFFFF, and the decoder's cast back gives -1
      // again.
      Put32(body, static_cast<uint32_t>(m.result));
      Put16(body, m.ccid);
      break;
    case SfuMessageType::kSubscribe: {
      // Each count travels in one byte, so kMaxSubscriptions must not exceed 255.
      if (m.subscriptions.size() > SfuMessage::kMaxSubscriptions || m.removed.size() > SfuMessage::kMaxSubscriptions) {
        return std::nullopt;
      }
      body.push_back(static_cast<uint8_t>(m.subscriptions.size()));
      body.push_back(static_cast<uint8_t>(m.removed.size()));
      for (const auto& s : m.subscriptions) {
        uint8_t desc[zrtc::SfuUtils::kSubDescSize];
        int32_t length = sizeof desc;
        if (zrtc::SfuUtils::EncodeSubDesc(s, desc, &length) != 0) return std::nullopt;
        body.insert(body.end(), desc, desc + length);
      }
      for (uint32_t id : m.removed) Put32(body, id);
      break;
    }
    case SfuMessageType::kSelfSubscribe:
      if (m.wanted.size() > SfuMessage::kMaxWanted) return std::nullopt;
      body.push_back(m.spatialMask);
      body.push_back(static_cast<uint8_t>(m.wanted.size()));
      for (const auto& w : m.wanted) {
        Put32(body, w.userId);
        body.push_back(w.spatialId);
        body.push_back(w.maxTemporalId);
      }
      break;
    case SfuMessageType::kLeave:
      break;
    default:
      return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(SfuMessage::kHeaderSize + body.size());
  out.push_back(static_cast<uint8_t>(m.type));
  out.push_back(1);
  Put16(out, static_cast<uint32_t>(body.size()));
  Put32(out, m.userId);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<SfuMessage> DecodeSfuMessage(const uint8_t* data, size_t size) {
  if (data == nullptr || size < SfuMessage::kHeaderSize || data[1] != 1) return std::nullopt;
  const size_t length = Get16(data + 2);
  // The body must fill the rest of the datagram exactly, so neither a cut message nor one with
  // trailing bytes passes.
  if (length != size - SfuMessage::kHeaderSize) return std::nullopt;
  SfuMessage m;
  m.type = static_cast<SfuMessageType>(data[0]);
  m.userId = Get32(data + 4);
  const uint8_t* b = data + SfuMessage::kHeaderSize;
  switch (m.type) {
    case SfuMessageType::kJoin: {
      auto join = zrtc::SfuUtils::DecodeJoinDesc(b, length);
      if (!join) return std::nullopt;
      m.join = *join;
      return m;
    }
    case SfuMessageType::kJoinAnswer:
    case SfuMessageType::kSubscribeAnswer:
      if (length != 6) return std::nullopt;
      m.result = static_cast<int32_t>(Get32(b));
      m.ccid = Get16(b + 4);
      return m;
    case SfuMessageType::kSubscribe: {
      if (length < 2) return std::nullopt;
      const size_t count = b[0], removed = b[1];
      // The exact length is checked before an entry is read, so the two loops below stay inside
      // the body.
      if (count > SfuMessage::kMaxSubscriptions || removed > SfuMessage::kMaxSubscriptions ||
          length != 2 + count * zrtc::SfuUtils::kSubDescSize + removed * 4) {
        return std::nullopt;
      }
      const uint8_t* p = b + 2;
      for (size_t i = 0; i < count; ++i, p += zrtc::SfuUtils::kSubDescSize) {
        auto desc = zrtc::SfuUtils::DecodeSubDesc(p, zrtc::SfuUtils::kSubDescSize);
        if (!desc) return std::nullopt;
        m.subscriptions.push_back(*desc);
      }
      for (size_t i = 0; i < removed; ++i, p += 4) m.removed.push_back(Get32(p));
      return m;
    }
    case SfuMessageType::kSelfSubscribe: {
      if (length < 2) return std::nullopt;
      const size_t count = b[1];
      // An entry takes 6 bytes: two of them need length 14, and the second has its user id at b +
      // 8 and its layer ids at b[12] and b[13].
      if (count > SfuMessage::kMaxWanted || length != 2 + count * 6) return std::nullopt;
      m.spatialMask = b[0];
      for (size_t i = 0; i < count; ++i) m.wanted.push_back({Get32(b + 2 + i * 6), b[6 + i * 6], b[7 + i * 6]});
      return m;
    }
    case SfuMessageType::kLeave:
      if (length != 0) return std::nullopt;
      return m;
  }
  // Type bytes outside the cases above end here.
  return std::nullopt;
}

}  // namespace beamora::testing
