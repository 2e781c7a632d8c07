#include "usblink/hid_km3.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "usblink/tracer.h"

namespace {

// The scramble tables are this implementation's own. Scrambling hides
// nothing (the tables travel with every copy of the program), and traffic a
// real device scrambled with its tables cannot be read with these.
constexpr std::array<uint8_t, 128> MakeT1() {
  std::array<uint8_t, 128> t{};
  uint32_t x = 0x2545F491u;
  for (auto& v : t) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return t;
}
constexpr std::array<uint16_t, 168> MakeT2() {
  std::array<uint16_t, 168> t{};
  uint32_t x = 0x9E3779B9u;
  for (auto& v : t) {
    x = x * 22695477u + 1u;
    v = static_cast<uint16_t>(x >> 12);
  }
  return t;
}
constexpr auto kT1 = MakeT1();
constexpr auto kT2 = MakeT2();

void Restart(HID_KM3_Ctrl* c) {
  c->rxUid = -1;
  c->rxLen = 0;
  c->rxIndex = 0;
  if (c->rxBuf) std::memset(c->rxBuf, 0, c->rxSize);
}

}  // namespace

void HID_KM3_Init(HID_KM3_Ctrl* ctrl, void* owner, HID_KM3_OnMessage onMessage, HID_KM3_OnWrite onWrite, int reportId,
                  int reportLen, int trackScramble) {
  *ctrl = HID_KM3_Ctrl();
  ctrl->owner = owner;
  ctrl->onMessage = onMessage;
  ctrl->onWrite = onWrite;
  ctrl->reportId = static_cast<int16_t>(reportId);
  ctrl->reportLen = static_cast<int16_t>(reportLen);
  ctrl->trackScramble = static_cast<uint32_t>(trackScramble);
}

void HID_KM3_Reset(HID_KM3_Ctrl* ctrl) {
  ctrl->rxIndex = ctrl->txIndex = 0;
  ctrl->rxUid = -1;
  ctrl->rxDropUid = -1;
}

void HID_KM3_RecvSetup(HID_KM3_Ctrl* ctrl, uint8_t* buffer, uint32_t size) {
  ctrl->rxBuf = buffer;
  ctrl->rxSize = size;
  ctrl->rxLen = 0;
}

void HID_KM3_SendSetup(HID_KM3_Ctrl* ctrl, uint8_t* buffer, uint32_t size) {
  ctrl->txBuf = buffer;
  ctrl->txSize = size;
}

int HID_KM3_Recv(HID_KM3_Ctrl* c, const uint8_t* packet, int length, int* outUid) {
  if (!c->rxBuf) return -1;
  if (!packet || length < 1 || packet[0] != static_cast<uint8_t>(c->reportId)) return -3;
  if (length < 5) return -1;
  const uint8_t flags = packet[1];
  const uint16_t field = static_cast<uint16_t>(packet[2] | packet[3] << 8);
  const int payloadLength = field & 0x3FF;
  const uint32_t index = field >> 10;
  if (length - 4 < payloadLength) return -2;
  const int uid = flags >> 3;
  const bool first = flags & 1, last = flags & 2, scrambled = flags & 4;
  if (c->rxDropUid >= 0) {
    // The rest of a message too long for the buffer.
    if (uid != c->rxDropUid) return -4;
    if (!first) {
      if (last) c->rxDropUid = -1;
      return 0;
    }
    c->rxDropUid = -1;
  }
  if (c->rxUid == -1) c->rxUid = uid;
  if (uid != c->rxUid) return -4;
  if (c->rxLen == 0 && c->rxIndex == 0) {
    if (!first) {
      Restart(c);
      return -7;
    }
    if (c->trackScramble) {
      c->scrambleMask = scrambled ? (c->scrambleMask | (1u << uid)) : (c->scrambleMask & ~(1u << uid));
    }
  }
  if (index != (c->rxIndex & 63)) {
    Restart(c);
    if (index != 0) return -5;
    // Index 0 in the middle of a message: with the first flag it starts the
    // next message, without it the packet is dropped.
    if (!first) return -6;
    c->rxUid = uid;
    if (c->trackScramble) {
      c->scrambleMask = scrambled ? (c->scrambleMask | (1u << uid)) : (c->scrambleMask & ~(1u << uid));
    }
  }
  const uint32_t n = static_cast<uint32_t>(std::min(static_cast<int>(c->reportLen) - 4, payloadLength));
  if (c->rxLen + n > c->rxSize || (c->rxLen + n == c->rxSize && !last && n > 0)) {
    // Delivering a cut message would hand the layer above a wrong one.
    USBLINK_LOG(NS_USBLINK::LOG_ERROR, "msg uid[%d] longer than %d, dropped", uid, static_cast<int>(c->rxSize));
    Restart(c);
    if (!last) c->rxDropUid = uid;
    return 0;
  }
  uint8_t* to = c->rxBuf + c->rxLen;
  std::memcpy(to, packet + 4, n);
  if (scrambled) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t t = kT1[(static_cast<uint32_t>(c->rxUid) + i) % 128];
      to[i] = static_cast<uint8_t>(static_cast<uint8_t>(to[i] - static_cast<uint8_t>(kT2[(t + c->rxIndex) % 168])) ^ t);
    }
  }
  c->rxLen += n;
  c->rxIndex += 1;
  if (!last) return 0;
  const int messageUid = c->rxUid;
  const int messageLength = static_cast<int>(c->rxLen);
  if (outUid) {
    *outUid = messageUid;
    c->rxUid = -1;
    c->rxLen = 0;
    c->rxIndex = 0;
    return messageLength;
  }
  const int result = c->onMessage ? c->onMessage(c->owner, messageUid, c->rxBuf, messageLength) : messageLength;
  Restart(c);
  return result;
}

int HID_KM3_Send(HID_KM3_Ctrl* c, const void* data, int length, int uid, const void* prefix, int prefixLength) {
  const int reportLen = c->reportLen;
  // A report with no room for data never ends the loop; one past the buffer, a uid past its five
  // bits or a negative length would write out of bounds.
  if (!c->txBuf || !c->onWrite || reportLen < kKm3MinReportLen || reportLen > kKm3MaxReportLen ||
      static_cast<uint32_t>(reportLen) > c->txSize || uid < 0 || uid > 31) {
    return -1;
  }
  if (length < 0 || prefixLength < 0 || (length > 0 && !data) || (prefixLength > 0 && !prefix)) return -1;
  const int capacity = reportLen - 4;
  const int total = prefixLength + length;
  const bool scramble = c->scrambleMask & (1u << uid);
  const auto* head = static_cast<const uint8_t*>(prefix);
  const auto* body = static_cast<const uint8_t*>(data);
  c->txIndex = 0;
  int sent = 0;  // prefix and data bytes out so far
  do {
    const int remaining = total - sent;
    const int n = std::min(remaining, capacity);
    uint8_t* p = c->txBuf;
    p[0] = static_cast<uint8_t>(c->reportId);
    p[1] = static_cast<uint8_t>((c->txIndex == 0 ? 1 : 0) | (remaining <= capacity ? 2 : 0) | (scramble ? 4 : 0) | uid << 3);
    const uint16_t field = static_cast<uint16_t>((c->txIndex & 63) << 10 | n);
    p[2] = static_cast<uint8_t>(field);
    p[3] = static_cast<uint8_t>(field >> 8);
    // A payload can straddle the prefix's tail and the data's head.
    const int fromPrefix = std::clamp(prefixLength - sent, 0, n);
    if (fromPrefix > 0) std::memcpy(p + 4, head + sent, static_cast<size_t>(fromPrefix));
    if (n > fromPrefix) {
      std::memcpy(p + 4 + fromPrefix, body + (sent + fromPrefix - prefixLength), static_cast<size_t>(n - fromPrefix));
    }
    if (scramble) {
      for (int i = 0; i < n; ++i) {
        const uint8_t t = kT1[(static_cast<uint32_t>(uid) + static_cast<uint32_t>(i)) % 128];
        p[4 + i] = static_cast<uint8_t>((p[4 + i] ^ t) + static_cast<uint8_t>(kT2[(t + c->txIndex) % 168]));
      }
    }
    if (c->onWrite(c->owner, uid, p, reportLen, static_cast<int>(c->txIndex)) != reportLen) break;
    sent += n;
    c->txIndex += 1;
  } while (sent < total);
  return std::max(0, sent - prefixLength);  // data bytes only: a write failing within the prefix handed none
}

const char* HID_KM3_ErrStr(int code) {
  switch (code) {
    case 0: return "none error";
    case -1: return "recv data size less then sizeof hdr";
    case -2: return "hdr flag length max then real data size";
    case -3: return "report id unexpect";
    case -5: return "pkg index not match";
    case -6: return "pkg index is restart flag, recv pkg for new pkg";
    case -7: return "current pkg is require start flag";
    default: return "msg undefined";
  }
}
