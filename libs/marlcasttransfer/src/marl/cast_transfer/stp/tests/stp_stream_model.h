#pragma once
// A screen-share stream as the video engine drives the stream transport, for
// the loss tests and the transport benchmark: frames at a fixed rate whose
// size follows a target rate (fixed, or the transport's estimate), key frames
// on request (the first frame and after STP_EVENT_CONNECT) and optionally at
// a fixed interval, and what the receiver made of them. Thread-safe.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "marl/cast_transfer/stp/stp_types.h"

namespace marl::cast_transfer::stp::testing {

struct StreamOptions {
  int64_t offeredBps = 2'000'000;  // target rate, or the cap when following the estimate
  bool followEstimate = false;
  int fps = 30;
  double keyScale = 4;   // a key frame is this many times a delta frame
  int64_t keyIntervalMs = 0;  // a key frame at least this often; 0: only on request
  // Delivered later than this after sending: late (the receiver's 300 ms
  // wait for a repair and 100 ms for the path and the pacer).
  int64_t lateMs = 400;
  uint32_t mtu = 1200;
  // An encoder's real key frame (Annex B), sent for every key frame in place
  // of one made to keyScale; empty: made to keyScale.
  std::shared_ptr<const std::vector<uint8_t>> keyFrame = nullptr;
};

struct StreamOutcome {
  size_t sent = 0;
  size_t whole = 0;    // delivered
  size_t late = 0;     // delivered, but late
  size_t missing = 0;  // never delivered
  double lossRate = 0;               // media packets lost on the path / sent
  double retransmissionsPerLoss = 0;
  // Packets of frames delivered on time and decodable / ((1 - p) * media
  // packets sent, repairs included): 1.0 when nothing but the path's loss
  // is wasted.
  double goodputRatio = 0;
  // On-time decodable frame bits per second.
  double goodputBps = 0;
  uint64_t usefulPackets = 0;  // of frames delivered on time and decodable
  uint64_t mediaSent = 0;
  std::map<int64_t, int32_t> estimates;  // report time (ms from start) -> estimate
  std::vector<int64_t> keyRequestsMs;    // the encoder was asked for a key frame (ms from start)
  std::vector<int64_t> keyDelaysMs;      // per dropped frame: its drop to the next key frame delivered
  size_t unhealed = 0;           // drops with a second of frames after them, but no key frame
  bool firstDelivered = false;  // the stream's first (key) frame
  // Per frame sent, in order: what the viewer gets.
  struct FrameResult {
    int64_t sentMs = 0;    // from the start
    int64_t delayMs = -1;  // sending to delivery; -1: never delivered
    bool onTime = false;
    // Whole, and so is every frame back to the key frame it depends on.
    bool decodable = false;
    bool key = false;
  };
  std::vector<FrameResult> frames;
  int32_t EstimateAt(int64_t ms) const {
    auto it = estimates.upper_bound(ms);
    return it == estimates.begin() ? 0 : std::prev(it)->second;
  }
  // Shares of the frames sent from `fromMs` on.
  double OnTimeShare(int64_t fromMs = 0) const {
    return Share(fromMs, [](const FrameResult& f) { return f.onTime; });
  }
  double DecodableShare(int64_t fromMs = 0) const {
    return Share(fromMs, [](const FrameResult& f) { return f.decodable; });
  }
  // On time, and every frame it refers to arrived: what the viewer sees.
  double DecodableOnTimeShare(int64_t fromMs = 0) const {
    return Share(fromMs, [](const FrameResult& f) { return f.decodable && f.onTime; });
  }
  // Of the frames delivered that were sent from `fromMs` on, the share that
  // can be decoded: a frame after one that never came is of no use.
  double UsefulShare(int64_t fromMs = 0) const {
    size_t delivered = 0, useful = 0;
    for (const FrameResult& f : frames) {
      if (f.sentMs < fromMs || f.delayMs < 0) continue;
      ++delivered;
      useful += f.decodable ? 1 : 0;
    }
    return delivered ? static_cast<double>(useful) / static_cast<double>(delivered) : 0;
  }
  // From the sending of the first frame to the arrival of the first one that
  // can be decoded; -1: none arrived.
  int64_t FirstPictureMs() const {
    int64_t first = -1;
    for (const FrameResult& f : frames) {
      if (!f.decodable) continue;
      const int64_t at = f.sentMs + f.delayMs;
      if (first < 0 || at < first) first = at;
    }
    return first < 0 || frames.empty() ? -1 : first - frames.front().sentMs;
  }
  // Of the frames sent after the first one that can be decoded, up to
  // `untilMs`, those that never can: pictures lost for good.
  size_t LostAfterFirstPicture(int64_t untilMs) const {
    auto first = std::find_if(frames.begin(), frames.end(), [](const FrameResult& f) { return f.decodable; });
    return static_cast<size_t>(std::count_if(first, frames.end(), [&](const FrameResult& f) {
      return f.sentMs <= untilMs && !f.decodable;
    }));
  }
  // From the first picture on, the longest time the viewer's picture stood
  // still: between the arrivals of decodable frames one after the other (in
  // frame order, as they are shown), frames sent up to `untilMs`; with
  // `fromMs`, only stand-stills that began at or after it.
  int64_t LongestStandStillMs(int64_t untilMs, int64_t fromMs = 0) const {
    int64_t longest = 0, shown = -1;
    for (const FrameResult& f : frames) {
      if (f.sentMs > untilMs) break;
      if (!f.decodable) continue;
      const int64_t at = f.sentMs + f.delayMs;
      if (shown >= 0 && shown >= fromMs) longest = std::max(longest, at - shown);
      shown = std::max(shown, at);
    }
    return longest;
  }
  // Of `requestsMs` (key frames asked for, ms from the start, in order), the
  // first made while the key frame that answered the one before (the first
  // sent from it on) was still on its way; -1: none.
  int64_t RequestBeforeKeyArrived(const std::vector<int64_t>& requestsMs) const {
    for (size_t i = 1; i < requestsMs.size(); ++i) {
      const auto answer = std::find_if(frames.begin(), frames.end(), [&](const FrameResult& f) {
        return f.key && f.sentMs >= requestsMs[i - 1];
      });
      if (answer != frames.end() && answer->delayMs >= 0 && answer->sentMs + answer->delayMs > requestsMs[i]) {
        return requestsMs[i];
      }
    }
    return -1;
  }
  // The longest run of frames in a row, sent from `fromMs` on, that the
  // viewer does not see in time (late, missing or not decodable), and when
  // its first was sent.
  std::pair<size_t, int64_t> LongestLateRun(int64_t fromMs = 0) const {
    std::pair<size_t, int64_t> longest{0, -1};
    size_t run = 0;
    int64_t runFrom = -1;
    for (const FrameResult& f : frames) {
      if (f.sentMs < fromMs) continue;
      if (f.decodable && f.onTime) {
        run = 0;
        continue;
      }
      if (run++ == 0) runFrom = f.sentMs;
      if (run > longest.first) longest = {run, runFrom};
    }
    return longest;
  }
  // The delay that `share` of the key frames sent from `fromMs` on stay
  // within (one never delivered counts as the longest); -1: none sent.
  int64_t KeyDelayPercentile(double share, int64_t fromMs = 0) const {
    std::vector<int64_t> delays;
    for (const FrameResult& f : frames) {
      if (f.key && f.sentMs >= fromMs) delays.push_back(f.delayMs >= 0 ? f.delayMs : std::numeric_limits<int64_t>::max());
    }
    if (delays.empty()) return -1;
    std::sort(delays.begin(), delays.end());
    return delays[std::min(delays.size() - 1, static_cast<size_t>(share * static_cast<double>(delays.size())))];
  }
  // The delay that `share` of the delivered frames stay within.
  // Of the frames delivered that were sent from `fromMs` on.
  int64_t DelayPercentile(double share, int64_t fromMs = 0) const {
    std::vector<int64_t> delays;
    for (const FrameResult& f : frames) {
      if (f.delayMs >= 0 && f.sentMs >= fromMs) delays.push_back(f.delayMs);
    }
    if (delays.empty()) return -1;
    std::sort(delays.begin(), delays.end());
    const size_t at = std::min(delays.size() - 1, static_cast<size_t>(share * static_cast<double>(delays.size())));
    return delays[at];
  }

 private:
  template <typename Pred>
  double Share(int64_t fromMs, Pred pred) const {
    size_t counted = 0, good = 0;
    for (const FrameResult& f : frames) {
      if (f.sentMs < fromMs) continue;
      ++counted;
      good += pred(f) ? 1 : 0;
    }
    return counted ? static_cast<double>(good) / static_cast<double>(counted) : 0;
  }
};

class StreamModel {
 public:
  StreamModel(const StreamOptions& options, int64_t startMs, int32_t startBps)
      : m_options(options), m_startMs(startMs), m_target(options.followEstimate ? startBps : options.offeredBps) {
    // Payload bytes that never form a start code.
    m_pattern.resize(1 << 20);
    uint32_t x = 12345;
    for (auto& b : m_pattern) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(1 + (x >> 16) % 255);
    }
  }

  struct Frame {
    FrameInfo info;
    std::vector<uint8_t> data;  // Annex B H.264: an IDR or a non-IDR slice
  };

  // The next frame when one is due at nowMs.
  std::optional<Frame> Due(int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    const int64_t due = m_startMs + static_cast<int64_t>(m_frames.size()) * 1000 / m_options.fps;
    if (nowMs < due) return std::nullopt;
    const bool periodic = m_options.keyIntervalMs > 0 && nowMs - m_lastKeyMs >= m_options.keyIntervalMs;
    const bool key = m_frames.empty() || m_keyRequested || periodic;
    m_keyRequested = false;
    if (key) m_lastKeyMs = nowMs;
    double size = static_cast<double>(m_target) / 8.0 / m_options.fps;
    if (key) size *= m_options.keyScale;
    const size_t bytes = std::clamp<size_t>(static_cast<size_t>(size), 100, m_pattern.size() - 8);
    Frame f;
    f.info.width = 1920;
    f.info.height = 1080;
    f.info.rtpTimestamp = static_cast<uint32_t>(m_frames.size() * 90000 / static_cast<size_t>(m_options.fps));
    if (key && m_options.keyFrame) {
      f.data = *m_options.keyFrame;
      m_frames.push_back({nowMs, f.data.size(), key, -1});
      return f;
    }
    f.data = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    const size_t offset = (m_frames.size() * 7919) % (m_pattern.size() - bytes);
    f.data.insert(f.data.end(), m_pattern.begin() + static_cast<std::ptrdiff_t>(offset),
                  m_pattern.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    m_frames.push_back({nowMs, f.data.size(), key, -1});
    return f;
  }

  void OnEvent(StpEvent event, const StpEventInfo& info, int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    if (event == StpEvent::STP_EVENT_CONNECT) {
      m_keyRequested = true;
      m_keyRequests.push_back(nowMs - m_startMs);
    }
    if (event == StpEvent::STP_EVNT_UPDATE_BPS) {
      m_estimates[nowMs - m_startMs] = info.bps;
      if (m_options.followEstimate) m_target = std::min<int64_t>(info.bps, m_options.offeredBps);
    }
  }

  void OnFrame(const ReceivedFrame& frame, int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    if (frame.count < 0 || static_cast<size_t>(frame.count) >= m_frames.size()) return;
    Record& r = m_frames[static_cast<size_t>(frame.count)];
    if (r.deliveredMs < 0) r.deliveredMs = nowMs;
  }

  size_t FramesDelivered() const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_frames.begin(), m_frames.end(),
                                             [](const Record& r) { return r.deliveredMs >= 0; }));
  }

  // Over every frame sent; the caller stops asking for frames a while
  // before, so that none is still on its way. `mediaSent` counts media
  // packets the sender put on the path (repairs included), `mediaLost` those
  // the path dropped.
  StreamOutcome Summarize(uint64_t mediaSent, uint64_t mediaLost, uint64_t retransmissions) const {
    std::lock_guard lock(m_mutex);
    StreamOutcome out;
    out.estimates = m_estimates;
    out.keyRequestsMs = m_keyRequests;
    out.firstDelivered = !m_frames.empty() && m_frames.front().deliveredMs >= 0;
    const size_t budget = m_options.mtu - 40;
    uint64_t usefulPackets = 0;
    uint64_t usefulBytes = 0;
    int64_t lastSent = m_startMs;
    bool chainWhole = false;  // every frame since the latest key frame
    for (size_t i = 0; i < m_frames.size(); ++i) {
      const Record& r = m_frames[i];
      lastSent = r.sentMs;
      ++out.sent;
      chainWhole = r.deliveredMs >= 0 && (r.key || chainWhole);
      StreamOutcome::FrameResult result;
      result.sentMs = r.sentMs - m_startMs;
      result.delayMs = r.deliveredMs >= 0 ? r.deliveredMs - r.sentMs : -1;
      result.onTime = r.deliveredMs >= 0 && r.deliveredMs - r.sentMs <= m_options.lateMs;
      result.decodable = chainWhole;
      result.key = r.key;
      out.frames.push_back(result);
      if (r.deliveredMs < 0) {
        ++out.missing;
        // Dropped when a later frame came out; healed by the next key frame.
        int64_t dropMs = -1;
        for (size_t j = i + 1; j < m_frames.size() && dropMs < 0; ++j) dropMs = m_frames[j].deliveredMs;
        bool healed = false;
        for (size_t j = i + 1; j < m_frames.size() && dropMs >= 0 && !healed; ++j) {
          if (m_frames[j].key && m_frames[j].deliveredMs >= 0) {
            out.keyDelaysMs.push_back(m_frames[j].deliveredMs - dropMs);
            healed = true;
          }
        }
        if (!healed && m_frames.back().sentMs - r.sentMs >= 1000) ++out.unhealed;
        continue;
      }
      ++out.whole;
      if (r.deliveredMs - r.sentMs > m_options.lateMs) {
        ++out.late;
        continue;
      }
      // A whole frame that refers to one that never came is of no use.
      if (!chainWhole) continue;
      usefulPackets += (r.size + budget - 1) / budget;
      usefulBytes += r.size;
    }
    out.usefulPackets = usefulPackets;
    out.mediaSent = mediaSent;
    out.lossRate = mediaSent ? static_cast<double>(mediaLost) / static_cast<double>(mediaSent) : 0;
    out.retransmissionsPerLoss = mediaLost ? static_cast<double>(retransmissions) / static_cast<double>(mediaLost) : 0;
    if (mediaSent) {
      out.goodputRatio = static_cast<double>(usefulPackets) / ((1.0 - out.lossRate) * static_cast<double>(mediaSent));
    }
    const double seconds = static_cast<double>(lastSent - m_startMs) / 1000.0 + 1.0 / m_options.fps;
    out.goodputBps = static_cast<double>(usefulBytes) * 8.0 / seconds;
    return out;
  }

 private:
  struct Record {
    int64_t sentMs;
    size_t size;
    bool key;
    int64_t deliveredMs;
  };
  const StreamOptions m_options;
  const int64_t m_startMs;
  mutable std::mutex m_mutex;
  int64_t m_target;
  bool m_keyRequested = false;
  int64_t m_lastKeyMs = 0;
  std::vector<uint8_t> m_pattern;
  std::vector<Record> m_frames;
  std::map<int64_t, int32_t> m_estimates;
  std::vector<int64_t> m_keyRequests;
};

}  // namespace marl::cast_transfer::stp::testing
