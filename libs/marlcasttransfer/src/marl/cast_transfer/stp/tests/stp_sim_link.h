#pragma once
// Two stream-transport sessions on the framework's fake clock, joined by a
// link with seeded loss, delay, jitter (in order or reordering), duplication
// and an optional bottleneck (a token bucket refilled at a fixed rate in
// front of a drop-tail queue, as tc's tbf).
// One thread, one millisecond per step: runs of a minute take well under a
// second and repeat exactly. One SimPair (one FakeClock) at a time.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "marl/base/threading/fake_clock.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "marl/cast_transfer/stp/stp_session.h"

namespace marl::cast_transfer::stp::testing {

struct LinkShape {
  double loss = 0;
  int64_t delayMs = 0;
  int64_t jitterMs = 0;     // delay varies uniformly by +-jitterMs
  bool reorder = false;     // with jitter: packets may overtake each other
  bool duplicate = false;   // every packet arrives twice
  int64_t rateBps = 0;      // bottleneck rate; 0: none
  int64_t queueMs = 100;    // bottleneck queue, in time at its rate (the bucket's bytes included)
  int64_t bucketBytes = 0;  // what the bottleneck passes at once after a pause; 0: every packet at its rate
};

class SimDirection {
 public:
  SimDirection(const LinkShape& shape, uint64_t seed) : m_shape(shape), m_rng(seed) {}

  // Drops the packets for which it answers true, before any other rule.
  std::function<bool(const uint8_t* data, size_t size)> dropIf;
  // Extra milliseconds for the packets it answers more than 0 for, after the
  // in-order rule: the packet alone is late (a reader thread that took it
  // late), the ones behind it are not held.
  std::function<int64_t(const uint8_t* data, size_t size)> lateBy;

  void Send(const uint8_t* data, size_t size, int64_t nowMs) {
    const bool media = !LooksLikeRtcp(data, size);
    if (media) ++mediaSent;
    auto drop = [&] {
      if (media) ++mediaLost;
    };
    if (dropIf && dropIf(data, size)) return drop();
    int64_t leaveUs = nowMs * 1000;
    if (m_shape.rateBps > 0) {
      // Tokens (bytes) refill at the rate up to the bucket; a packet leaves
      // once there are enough for it, behind the packets queued before it.
      const double bytesPerUs = static_cast<double>(m_shape.rateBps) / 8e6;
      const double bytes = static_cast<double>(size + 28);
      const int64_t startUs = std::max(leaveUs, m_busyUntilUs);
      const double tokens = std::min(static_cast<double>(m_shape.bucketBytes),
                                     m_tokens + static_cast<double>(startUs - m_busyUntilUs) * bytesPerUs);
      const int64_t waitUs =
          tokens >= bytes ? 0 : static_cast<int64_t>(std::floor((bytes - tokens) / bytesPerUs));
      // The queue ahead of it, in time at the rate (its own bytes apart).
      const double aheadUs = static_cast<double>(startUs + waitUs - leaveUs) - bytes / bytesPerUs;
      if (aheadUs > static_cast<double>(m_shape.queueMs * 1000)) return drop();  // queue full
      m_busyUntilUs = startUs + waitUs;
      m_tokens = tokens + static_cast<double>(waitUs) * bytesPerUs - bytes;
      leaveUs = m_busyUntilUs;
    }
    if (m_shape.loss > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < m_shape.loss) return drop();
    for (int copy = 0; copy < (m_shape.duplicate ? 2 : 1); ++copy) {
      int64_t arrival = (leaveUs + 999) / 1000 + m_shape.delayMs;
      if (m_shape.jitterMs > 0) {
        arrival += std::uniform_int_distribution<int64_t>(-m_shape.jitterMs, m_shape.jitterMs)(m_rng);
      }
      if (!m_shape.reorder) arrival = std::max(arrival, m_lastArrival);
      m_lastArrival = std::max(m_lastArrival, arrival);
      if (lateBy) arrival += std::max<int64_t>(0, lateBy(data, size));
      m_line.emplace(std::max(arrival, nowMs), std::vector<uint8_t>(data, data + size));
    }
  }

  void DeliverDue(int64_t nowMs, StpSession& to) {
    while (!m_line.empty() && m_line.begin()->first <= nowMs) {
      std::vector<uint8_t> packet = std::move(m_line.begin()->second);
      m_line.erase(m_line.begin());
      to.Input(packet.data(), packet.size());
    }
  }

  uint64_t mediaSent = 0;
  uint64_t mediaLost = 0;

 private:
  LinkShape m_shape;
  std::mt19937_64 m_rng;
  std::multimap<int64_t, std::vector<uint8_t>> m_line;
  int64_t m_lastArrival = 0;
  int64_t m_busyUntilUs = 0;  // the latest packet's leaving
  double m_tokens = 0;        // of the bucket then
};

// A sender session (A) and a receiver session (B).
class SimPair {
 public:
  SimPair(StpConfig config, const LinkShape& forward, const LinkShape& backward, uint64_t seed)
      : forward(forward, seed * 2 + 1), backward(backward, seed * 2 + 2) {
    config.allowUnprotected = config.key.empty();
    config.manualPoll = true;
    StpCallbacks a;
    a.output = [this](const uint8_t* d, size_t n) { this->forward.Send(d, n, Now()); };
    a.onEvent = [this](StpEvent e, const StpEventInfo& i) {
      if (onSenderEvent) onSenderEvent(e, i);
    };
    StpCallbacks b;
    b.output = [this](const uint8_t* d, size_t n) { this->backward.Send(d, n, Now()); };
    b.onFrame = [this](ReceivedFrame&& f) {
      if (onFrame) onFrame(std::move(f));
    };
    sender = StpSession::Create(config, a);
    receiver = StpSession::Create(config, b);
  }

  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Now().time_since_epoch()).count();
  }

  // Advances the clock to `untilMs`, one millisecond at a time; `each` runs
  // first in every step.
  void RunUntil(int64_t untilMs, const std::function<void(int64_t)>& each = {}) {
    while (Now() < untilMs) {
      m_clock.Advance(std::chrono::milliseconds(1));
      const int64_t now = Now();
      forward.DeliverDue(now, *receiver);
      backward.DeliverDue(now, *sender);
      if (each) each(now);
      sender->Poll();
      receiver->Poll();
    }
  }

  SimDirection forward;
  SimDirection backward;
  std::unique_ptr<StpSession> sender;
  std::unique_ptr<StpSession> receiver;
  std::function<void(StpEvent, const StpEventInfo&)> onSenderEvent;
  std::function<void(ReceivedFrame&&)> onFrame;

 private:
  base::threading::FakeClock m_clock;
};

}  // namespace marl::cast_transfer::stp::testing
