/*
 * Plays the device end of a packet protocol: incoming reports are joined into one message per uid,
 * and the answer goes out once the last packet is in. It comes from the responder if one is set,
 * otherwise from the reply scripted for that uid or an echo of the message, followed by any
 * scripted event. Encode cuts outgoing messages into reports, and SendSpoiled damages them when a
 * fault is scripted. The scripts, the collected bytes and the received log share m_mutex, which is
 * released before anything is sent.
 */
#include "beamora/testing/devsim/km3_device.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace beamora::testing::devsim {

void Km3Device::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responder = std::move(responder);
}

void Km3Device::Script(int uid, std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[uid] = std::move(reply);
}

void Km3Device::ScriptEvent(int uid, std::vector<uint8_t> event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events[uid] = std::move(event);
}

void Km3Device::ScriptFault(int uid, Km3Fault fault, int delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[uid] = {fault, delayMs};
}

std::vector<std::pair<int, std::vector<uint8_t>>> Km3Device::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

Simulator::Handler Km3Device::Handler() {
  return [this](const Port& port, const std::vector<uint8_t>& packet) { OnPacket(port, packet); };
}

// Each report has a 4-byte head: 0xC8, then the first and last flags under the uid, then a
// little-endian word with the length in the low 10 bits and the packet index above. With reportLen
// 1024, a 1500-byte message becomes 1020 and 480 bytes, and the second word is 1 << 10 | 480 =
// 0x05E0. reportLen must be above 4, or the loop would not advance.
std::vector<std::vector<uint8_t>> Km3Device::Encode(int reportLen, int uid, const std::vector<uint8_t>& message) {
  std::vector<std::vector<uint8_t>> packets;
  const size_t capacity = static_cast<size_t>(reportLen - 4);
  size_t at = 0;
  unsigned index = 0;
  // Runs at least once, so an empty message still yields one packet, flagged both first and last.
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
  // The claimed length is capped to the bytes that arrived, so the insert below stays inside the
  // packet.
  const size_t n = std::min<size_t>(static_cast<size_t>((packet[2] | packet[3] << 8) & 0x3FF), packet.size() - 4);
  std::vector<uint8_t> reply, event;
  std::optional<Spoiler> spoiler;
  Responder responder;
  std::vector<uint8_t> whole;
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& message = m_collecting[uid];
    // A first packet discards whatever was left unfinished for this uid. The index of incoming
    // packets is not checked.
    if (first) message.clear();
    message.insert(message.end(), packet.begin() + 4, packet.begin() + 4 + static_cast<long>(n));
    if (!last) return;
    m_received.emplace_back(uid, message);
    if (m_responder) {
      responder = m_responder;
      whole.swap(message);
      message.clear();
    }
  }
  // With a responder set, scripted replies, events and faults are not consulted.
  if (responder) {
    // Outside the lock: the responder may script this device.
    for (const auto& [to, bytes] : responder(uid, whole)) {
      for (const auto& p : Encode(m_reportLen, to, bytes)) port.Send(p);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& message = m_collecting[uid];
    const auto scripted = m_replies.find(uid);
    reply = scripted != m_replies.end() ? scripted->second : message;
    const auto e = m_events.find(uid);
    if (e != m_events.end()) event = e->second;
    message.clear();
    answer = true;
    const auto f = m_faults.find(uid);
    if (f != m_faults.end()) {
      spoiler = f->second;
      // A fault is used up by one message; the next one on this uid is answered normally.
      m_faults.erase(f);
    }
  }
  if (!answer) return;
  if (spoiler) {
    // False comes only from kClose, where the port is gone and no event may follow. After kDrop
    // the event is still sent.
    if (!SendSpoiled(port, Encode(m_reportLen, uid, reply), uid, *spoiler)) return;
  } else {
    for (const auto& p : Encode(m_reportLen, uid, reply)) port.Send(p);
  }
  if (!event.empty()) {
    for (const auto& p : Encode(m_reportLen, 7, event)) port.Send(p);
  }
}

bool Km3Device::SendSpoiled(const Port& port, std::vector<std::vector<uint8_t>> packets, int uid,
                            const Spoiler& spoiler) {
  auto& first = packets.front();
  switch (spoiler.fault) {
    case Km3Fault::kDrop:
      return true;
    case Km3Fault::kClose:
      port.Close();
      return false;
    case Km3Fault::kDelay:
      std::this_thread::sleep_for(std::chrono::milliseconds(spoiler.delayMs));
      break;
    case Km3Fault::kCorrupt:
      for (auto& p : packets) {
        const size_t n = static_cast<size_t>((p[2] | p[3] << 8) & 0x3FF);
        // Flips the payload only, so the head and length stay valid and just the content is wrong.
        for (size_t i = 4; i < 4 + n && i < p.size(); ++i) p[i] = static_cast<uint8_t>(~p[i]);
      }
      break;
    case Km3Fault::kShortPacket:
      packets.insert(packets.begin(), std::vector<uint8_t>{0xC8, first[1], 0});
      break;
    case Km3Fault::kOversize: {
      const unsigned field = (first[2] | first[3] << 8) & 0xFC00u;
      const unsigned claimed = field | 0x3FFu;  // 1023 bytes, more than the report carries
      first[2] = static_cast<uint8_t>(claimed);
      first[3] = static_cast<uint8_t>(claimed >> 8);
      break;
    }
    case Km3Fault::kWrongReportId:
      first[0] = 0xC9;
      break;
    case Km3Fault::kOtherUid: {
      auto stranger = first;
      // The extra packet sits between the first and second reports, with index 1 and one byte of
      // payload. Uid 31 wraps to 0.
      stranger[1] = static_cast<uint8_t>(((uid + 1) & 31) << 3);  // neither first nor last
      const unsigned field = 1u << 10 | 1u;
      stranger[2] = static_cast<uint8_t>(field);
      stranger[3] = static_cast<uint8_t>(field >> 8);
      packets.insert(packets.begin() + 1, std::move(stranger));
      break;
    }
    case Km3Fault::kBadIndex:
    case Km3Fault::kRestart:
      // A reply that fits one packet has no second index to spoil and goes out unchanged.
      // Otherwise the second packet claims index 2 or 0 instead of 1.
      if (packets.size() > 1) {
        auto& second = packets[1];
        const unsigned length = (second[2] | second[3] << 8) & 0x3FFu;
        const unsigned index = spoiler.fault == Km3Fault::kBadIndex ? 2u : 0u;
        const unsigned field = index << 10 | length;
        second[2] = static_cast<uint8_t>(field);
        second[3] = static_cast<uint8_t>(field >> 8);
      }
      break;
    case Km3Fault::kOrphan:
      // What remains begins without a first flag.
      if (packets.size() > 1) packets.erase(packets.begin());
      break;
  }
  for (const auto& p : packets) port.Send(p);
  return true;
}

}  // namespace beamora::testing::devsim
