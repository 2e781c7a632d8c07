#include "beamora/testing/devsim/spp_relay.h"

#include <algorithm>
#include <cstring>

#include "beamora/testing/devsim/km3_mcu_device.h"

namespace beamora::testing::devsim {

namespace {

constexpr uint8_t kMagic = 0xDA;
constexpr uint8_t kReportId = 0xC8;
constexpr int kOlderReport = 64;
constexpr int kEventUid = 7;

}  // namespace

SppRelay::SppRelay(Km3McuDevice& behind, SppLink link, int reportLen)
    : m_behind(behind), m_link(link), m_reportLen(reportLen) {}

std::vector<uint8_t> SppRelay::Description() const {
  std::vector<uint8_t> d(112, 0);
  d[35] = static_cast<uint8_t>(m_reportLen);
  d[36] = static_cast<uint8_t>(m_reportLen >> 8);
  d[37] = 0x00;  // 1024: the unified framing's payload limit plus 4
  d[38] = 0x04;
  const char* version = m_link == SppLink::kUnified ? "2.0" : "1.0";
  std::memcpy(d.data() + 39, version, 4);
  d[44] = m_link == SppLink::kBare ? 1 : 0;
  return d;
}

uint8_t SppRelay::Xor(const uint8_t* bytes, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= bytes[i];
  return x;
}

std::vector<std::vector<uint8_t>> SppRelay::Reports(const std::vector<uint8_t>& message, int reportLen, int uid) {
  const size_t data = static_cast<size_t>(reportLen - 4);
  std::vector<std::vector<uint8_t>> reports;
  for (size_t at = 0, index = 0; at < message.size() || index == 0; at += data, ++index) {
    const size_t n = std::min(data, message.size() - at);
    std::vector<uint8_t> r(static_cast<size_t>(reportLen), 0);
    r[0] = kReportId;
    r[1] = static_cast<uint8_t>((at == 0 ? 1 : 0) | (at + n >= message.size() ? 2 : 0) | uid << 3);
    const uint16_t word = static_cast<uint16_t>(n | index << 10);
    r[2] = static_cast<uint8_t>(word);
    r[3] = static_cast<uint8_t>(word >> 8);
    std::copy_n(message.begin() + static_cast<long>(at), n, r.begin() + 4);
    reports.push_back(std::move(r));
    if (at + n >= message.size()) break;
  }
  return reports;
}

std::vector<uint8_t> SppRelay::OlderFrame(uint8_t seq, const std::vector<std::vector<uint8_t>>& reports) {
  const size_t length = kOlderReport * reports.size() + 3;
  std::vector<uint8_t> f = {kMagic, kMagic, kMagic, kMagic, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length), seq, 0x44, 0x2C};
  for (const auto& r : reports) f.insert(f.end(), r.begin(), r.end());
  f.push_back(Xor(f.data(), f.size()));
  return f;
}

std::vector<uint8_t> SppRelay::UnifiedFrame(uint8_t seq, uint8_t flags, uint8_t cmd, uint8_t error,
                                            const std::vector<uint8_t>& body) {
  const size_t length = body.size() + 4;  // seq, flags, command, error code, then the body
  std::vector<uint8_t> f = {kMagic, kMagic, kMagic, kMagic, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length), seq, flags, cmd, error};
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(Xor(f.data(), f.size()));
  return f;
}

void SppRelay::SetReplyUid(int uid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uid = uid;
}

void SppRelay::QueueEvent(uint8_t id, std::vector<uint8_t> body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_event = std::make_pair(id, std::move(body));
}

void SppRelay::SpoilNext(Spoil spoil) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_spoil = spoil;
}

std::vector<std::vector<uint8_t>> SppRelay::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

// A KM3 report of the host's: its data appended; a last packet completes
// the request.
void SppRelay::Collect(const uint8_t* report, size_t length) {
  if (length < 4 || report[0] != kReportId) return;
  const uint16_t word = static_cast<uint16_t>(report[2] | report[3] << 8);
  const size_t n = std::min<size_t>(word & 0x3FF, length - 4);
  if (report[1] & 1) m_collecting.clear();
  m_collecting.insert(m_collecting.end(), report + 4, report + 4 + n);
  if (report[1] & 2) {
    m_complete.push_back(m_collecting);
    m_collecting.clear();
  }
}

std::vector<std::vector<uint8_t>> SppRelay::Carry(const std::vector<uint8_t>& block) {
  std::vector<std::vector<uint8_t>> requests;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_link == SppLink::kBare) {
      Collect(block.data(), block.size());
    } else if (block.size() >= 11 && block[0] == kMagic && block[1] == kMagic && block[2] == kMagic &&
               block[3] == kMagic && Xor(block.data(), block.size() - 1) == block.back()) {
      const size_t length = static_cast<size_t>(block[4] << 8 | block[5]);
      if (6 + length + 1 > block.size()) return {};
      if (m_link == SppLink::kOlder && block[7] == 0x44 && block[8] == 0x2C) {
        for (size_t at = 9; at + kOlderReport <= 6 + length; at += kOlderReport) Collect(block.data() + at, kOlderReport);
      } else if (m_link == SppLink::kUnified && length >= 7) {
        // Back to the microcontroller frame: command, length, p1, p2, payload.
        const size_t payload = length - 7;
        std::vector<uint8_t> frame = {block[8], static_cast<uint8_t>(payload), block[9], block[10], block[11], block[12]};
        frame.insert(frame.end(), block.begin() + 13, block.begin() + 13 + static_cast<long>(payload));
        m_complete.push_back(std::move(frame));
      }
    }
    requests.swap(m_complete);
    m_requests.insert(m_requests.end(), requests.begin(), requests.end());
  }
  std::vector<std::vector<uint8_t>> out;
  for (const auto& request : requests) {
    auto blocks = Answer(request);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  return out;
}

std::vector<std::vector<uint8_t>> SppRelay::Answer(const std::vector<uint8_t>& request) {
  const auto reply = m_behind.AnswerFrame(request);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::vector<uint8_t>> blocks;
  const auto pack = [&](const std::vector<uint8_t>& message, int uid, bool event, uint8_t eventId) {
    if (m_link == SppLink::kUnified) {
      m_seq = static_cast<uint8_t>(m_seq >= 127 ? 0 : m_seq + 1);
      if (event) {
        blocks.push_back(UnifiedFrame(static_cast<uint8_t>(m_seq | 0x80), 0x80, eventId, 0, message));
      } else {
        // The reply's head: p1 and p2 before the data.
        std::vector<uint8_t> body(message.begin() + 2, message.end());
        blocks.push_back(UnifiedFrame(m_seq, 0x88, message[0], 0, body));
      }
      return;
    }
    const int reportLen = m_link == SppLink::kOlder ? kOlderReport : m_reportLen;
    for (auto& report : Reports(message, reportLen, uid)) {
      if (m_link == SppLink::kBare) {
        blocks.push_back(std::move(report));
      } else {
        m_seq = static_cast<uint8_t>(m_seq >= 239 ? 0 : m_seq + 1);
        blocks.push_back(OlderFrame(m_seq, {report}));
      }
    }
  };
  if (reply && reply->size() >= 6) pack(*reply, m_uid, false, 0);
  if (m_event) {
    if (m_link == SppLink::kUnified) {
      pack(m_event->second, kEventUid, true, m_event->first);
    } else {
      // An event message: u16 id, u16 body length, the body.
      std::vector<uint8_t> message = {m_event->first, 0, static_cast<uint8_t>(m_event->second.size()),
                                      static_cast<uint8_t>(m_event->second.size() >> 8)};
      message.insert(message.end(), m_event->second.begin(), m_event->second.end());
      pack(message, kEventUid, false, 0);
    }
    m_event.reset();
  }
  if (!blocks.empty() && m_spoil != Spoil::kNone) {
    auto& first = blocks.front();
    if (m_spoil == Spoil::kChecksum) first.back() ^= 0x01;
    if (m_spoil == Spoil::kErrorCode && m_link == SppLink::kUnified) {
      first[9] = 1;
      first.back() = Xor(first.data(), first.size() - 1);
    }
    if (m_spoil == Spoil::kOverclaim) {
      first[4] = 0x7F;
      first.back() = Xor(first.data(), first.size() - 1);
    }
    m_spoil = Spoil::kNone;
  }
  return blocks;
}

}  // namespace beamora::testing::devsim
