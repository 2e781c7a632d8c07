#pragma once
// A KM3 HID channel for fuzz targets: takes every request and answers each
// receive with the next datagram of the input, one reply frame preceded by a
// control byte (bit 0: keep the frame's message id, bit 1: keep its session;
// otherwise they are set to the request's, so that the parsers behind them
// are reached). An empty datagram or the end of the input is a receive
// that fails.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "usblink/hid_channel_km3.h"

namespace fuzzing {

// Takes every request; answers each receive with the next datagram.
class ScriptedChannel : public usblink::HidChannelKm3 {
 public:
  explicit ScriptedChannel(std::vector<std::span<const uint8_t>> replies)
      : usblink::HidChannelKm3(nullptr, 0xC8, 0, 0), m_replies(std::move(replies)) {}
  int Send(int, const void* data, int length, int, const void*, int) override {
    if (length >= 4) std::memcpy(m_head, data, 4);
    return length;
  }
  int Recv(int, void* buffer, int size, int, bool) override {
    if (m_next >= m_replies.size()) return -1;
    const auto reply = m_replies[m_next++];
    if (reply.empty()) return -1;
    std::vector<uint8_t> frame(reply.begin() + 1, reply.end());
    if (frame.size() >= 2 && !(reply[0] & 1)) std::memcpy(frame.data(), m_head, 2);
    if (frame.size() >= 4 && !(reply[0] & 2)) std::memcpy(frame.data() + 2, m_head + 2, 2);
    const int n = std::min(size, static_cast<int>(frame.size()));
    if (n > 0) std::memcpy(buffer, frame.data(), static_cast<size_t>(n));
    return n;
  }
  bool MSG_Lock(int) override { return true; }
  bool MSG_Unlock() override { return true; }

 private:
  std::vector<std::span<const uint8_t>> m_replies;
  size_t m_next = 0;
  uint8_t m_head[4] = {};
};

}  // namespace fuzzing
