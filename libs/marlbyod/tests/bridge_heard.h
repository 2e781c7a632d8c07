#pragma once
// What the audio bridge's callbacks delivered in a test: text rows for the
// control callbacks, and the playback frames.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "marl/byod/driver/audio_driver_bridge.h"

namespace marl::byod::test {

struct BridgeHeard {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::vector<std::int16_t>> frames;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // one per frame

  void Add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool Has(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::size_t Frames() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // Every frame's samples in arrival order.
  std::vector<std::int16_t> Samples() {
    std::lock_guard lock(mutex);
    std::vector<std::int16_t> all;
    for (const auto& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
  }

  // When frame `index` came; the clock's epoch when it has not come yet.
  std::chrono::steady_clock::time_point Arrival(std::size_t index) {
    std::lock_guard lock(mutex);
    return index < arrivals.size() ? arrivals[index] : std::chrono::steady_clock::time_point{};
  }

  // Points the bridge's callbacks here (user data = this).
  void Listen() {
    AudioDriverSetUserData(this);
    AudioDriverSetPlaybackCallback([](const char* data, int bytes, void* user) {
      auto* h = static_cast<BridgeHeard*>(user);
      std::vector<std::int16_t> frame(static_cast<std::size_t>(bytes) / 2);
      std::memcpy(frame.data(), data, frame.size() * 2);
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(h->mutex);
      h->frames.push_back(std::move(frame));
      h->arrivals.push_back(now);
    });
    AudioDriverSetStreamCallback([](int s, int a, void* u) {
      static_cast<BridgeHeard*>(u)->Add("stream " + std::to_string(s) + " " + std::to_string(a));
    });
    AudioDriverSetTelCallback([](int t, int v, void* u) {
      static_cast<BridgeHeard*>(u)->Add("tel " + std::to_string(t) + " " + std::to_string(v));
    });
    AudioDriverSetSpkVolumeCallback([](int v, void* u) { static_cast<BridgeHeard*>(u)->Add("spkvol " + std::to_string(v)); });
    AudioDriverSetMicVolumeCallback([](int v, void* u) { static_cast<BridgeHeard*>(u)->Add("micvol " + std::to_string(v)); });
    AudioDriverSetSpkMuteCallback([](bool m, void* u) { static_cast<BridgeHeard*>(u)->Add(m ? "spkmute 1" : "spkmute 0"); });
  }
};

}  // namespace marl::byod::test
