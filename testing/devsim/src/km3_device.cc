#include "beamora/testing/devsim/km3_device.h"

namespace beamora::testing::devsim {

void Km3Device::Script(int uid, std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[uid] = std::move(reply);
}

void Km3Device::ScriptEvent(int uid, std::vector<uint8_t> event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events[uid] = std::move(event);
}

std::vector<std::pair<int, std::vector<uint8_t>>> Km3Device::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

Simulator::Handler Km3Device::Handler() {
  return [this](const Port& port, const std::vector<uint8_t>& packet) { OnPacket(port, packet); };
}

std::vector<std::vector<uint8_t>> Km3Device::Encode(int reportLen, int uid, const std::vector<uint8_t>& message) {
  std::vector<std::vector<uint8_t>> packets;
  const size_t capacity = static_cast<size_t>(reportLen - 4);
  size_t at = 0;
  unsigned index = 0;
  do {
    const size_t n = std::min(capacity, message.size() - at);
    std::vector<uint8_t> p(static_cast<size_t>(reportLen), 0);
    p[0] = 0xC8;
    p[1] = static_cast<uint8_t>((index == 0 ? 1 : 0) | (message.size() - at <= capacity ? 2 : 0) | (uid & 31) << 3);
    const unsigned field = (index & 63) << 10 | static_cast<unsigned>(n);
    p[2] = static_cast<uint8_t>(field);
    p[3] = static_cast<uint8_t>(field >> 8);
    std::copy(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n), p.begin() + 4);
    packets.push_back(std::move(p));
    at += n;
    ++index;
  } while (at < message.size());
  return packets;
}

void Km3Device::OnPacket(const Port& port, const std::vector<uint8_t>& packet) {
  if (packet.size() < 4 || packet[0] != 0xC8) return;
  const int uid = packet[1] >> 3;
  const bool first = packet[1] & 1, last = packet[1] & 2;
  const size_t n = std::min<size_t>(static_cast<size_t>((packet[2] | packet[3] << 8) & 0x3FF), packet.size() - 4);
  std::vector<uint8_t> reply, event;
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& message = m_collecting[uid];
    if (first) message.clear();
    message.insert(message.end(), packet.begin() + 4, packet.begin() + 4 + static_cast<long>(n));
    if (!last) return;
    m_received.emplace_back(uid, message);
    const auto scripted = m_replies.find(uid);
    reply = scripted != m_replies.end() ? scripted->second : message;
    const auto e = m_events.find(uid);
    if (e != m_events.end()) event = e->second;
    message.clear();
    answer = true;
  }
  if (!answer) return;
  for (const auto& p : Encode(m_reportLen, uid, reply)) port.Send(p);
  if (!event.empty()) {
    for (const auto& p : Encode(m_reportLen, 7, event)) port.Send(p);
  }
}

}  // namespace beamora::testing::devsim
