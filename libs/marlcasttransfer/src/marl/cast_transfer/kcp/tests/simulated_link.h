#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace marl::cast_transfer::kcp {

// How one direction of the simulated path treats datagrams: random loss, a
// bottleneck of `rateMbps` with a tail-drop queue of `queueMs` at that rate,
// then a delay of delayMs ± jitterMs. Without `reorder` a datagram never
// overtakes an earlier one.
struct LinkProfile {
  double loss = 0;
  uint32_t delayMs = 0;
  uint32_t jitterMs = 0;
  bool reorder = true;
  double rateMbps = 0;  // 0: no bottleneck
  uint32_t queueMs = 0; // 0: unbounded queue
};

// Two datagram directions (to 0 and to 1) on a simulated clock in
// microseconds, seeded so that every run is the same.
class SimulatedLink {
 public:
  using Filter = std::function<bool(int to, const uint8_t* data, size_t size)>;
  using Deliver = std::function<void(int to, const std::vector<uint8_t>& data)>;

  SimulatedLink(const LinkProfile& profile, uint32_t seed) : m_profile(profile), m_rng(seed) {}

  uint64_t NowUs() const { return m_now; }
  uint32_t NowMs() const { return static_cast<uint32_t>(m_now / 1000); }
  // While cut, every datagram is lost.
  void SetCut(bool cut) { m_cut = cut; }
  // Datagrams the bottleneck queue had no room for.
  uint64_t QueueDrops() const { return m_queueDrops; }
  // Drops the datagrams for which it answers true, before anything else.
  void SetDropFilter(Filter filter) { m_filter = std::move(filter); }

  void Send(int to, const uint8_t* data, size_t size) {
    Direction& d = m_directions[to];
    if (m_filter && m_filter(to, data, size)) return;
    if (m_cut || std::uniform_real_distribution<double>(0, 1)(m_rng) < m_profile.loss) return;
    uint64_t leaves = m_now;
    if (m_profile.rateMbps > 0) {
      const uint64_t start = std::max(m_now, d.busyUntil);
      if (m_profile.queueMs > 0 && start - m_now > uint64_t{m_profile.queueMs} * 1000) {
        ++m_queueDrops;
        return;
      }
      d.busyUntil = start + static_cast<uint64_t>(size * 8 / m_profile.rateMbps);
      leaves = d.busyUntil;
    }
    const int64_t jitter = m_profile.jitterMs == 0
                               ? 0
                               : std::uniform_int_distribution<int64_t>(-int64_t{m_profile.jitterMs} * 1000,
                                                                        int64_t{m_profile.jitterMs} * 1000)(m_rng);
    const int64_t delay = std::max<int64_t>(0, int64_t{m_profile.delayMs} * 1000 + jitter);
    uint64_t arrives = leaves + static_cast<uint64_t>(delay);
    if (!m_profile.reorder) arrives = std::max(arrives, d.lastArrival);
    d.lastArrival = arrives;
    m_inFlight.emplace(std::make_pair(arrives, m_order++), std::make_pair(to, std::vector<uint8_t>(data, data + size)));
  }

  // Advances the clock and hands over what arrived meanwhile, in order of arrival.
  void Advance(uint64_t us, const Deliver& deliver) {
    m_now += us;
    while (!m_inFlight.empty() && m_inFlight.begin()->first.first <= m_now) {
      auto node = m_inFlight.extract(m_inFlight.begin());
      deliver(node.mapped().first, node.mapped().second);
    }
  }

 private:
  struct Direction {
    uint64_t busyUntil = 0;
    uint64_t lastArrival = 0;
  };
  LinkProfile m_profile;
  std::mt19937 m_rng;
  Filter m_filter;
  bool m_cut = false;
  Direction m_directions[2];
  std::multimap<std::pair<uint64_t, uint64_t>, std::pair<int, std::vector<uint8_t>>> m_inFlight;
  uint64_t m_now = 5'000'000;
  uint64_t m_order = 0;
  uint64_t m_queueDrops = 0;
};

}  // namespace marl::cast_transfer::kcp
