// A channel sink that records what the channel hands its user, read under
// `mutex` from the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <mutex>
#include <vector>

#include "sfutransport/p2p_channel.h"
#include "wire_codec.h"

namespace sfutest {

class RecordingSink : public p2p::IP2PChannelSink {
 public:
  void OnRecvMedia(const unsigned char* d, unsigned int n) override {
    Add(media, d, n);
    std::lock_guard<std::mutex> lock(mutex);
    mediaAt.push_back(std::chrono::steady_clock::now());
  }
  void OnRecvSignal(const unsigned char* d, unsigned int n) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (keepSignalBytes) signals.emplace_back(d, d + n);
    signalDigests.emplace_back(n, Digest(d, n));
  }
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    estimates.push_back(e);
  }
  void OnSendNetStatis(const p2p::NetStatistics& st) override {
    std::lock_guard<std::mutex> lock(mutex);
    sendStats.push_back(st);
  }
  void OnRecvNetStatis(const p2p::NetStatistics& st) override {
    std::lock_guard<std::mutex> lock(mutex);
    recvStats.push_back(st);
  }
  void OnChannelNotify() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++notices;
  }
  template <class T>
  T Get(const T& field) {
    std::lock_guard<std::mutex> lock(mutex);
    return field;
  }
  template <class T>
  size_t Count(const T& field) {
    std::lock_guard<std::mutex> lock(mutex);
    return field.size();
  }
  // FNV-1a over the bytes: what a signal too long to keep is recorded by.
  static uint64_t Digest(const unsigned char* d, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 1099511628211ull;
    return h;
  }

  std::mutex mutex;
  std::vector<Bytes> media;
  std::vector<std::chrono::steady_clock::time_point> mediaAt;  // arrival of each media entry
  std::vector<Bytes> signals;
  // Every signal as its length and digest; with keepSignalBytes off (set
  // under `mutex`) only these are kept.
  std::vector<std::pair<size_t, uint64_t>> signalDigests;
  bool keepSignalBytes = true;
  std::vector<p2p::P2PChannelEstimate> estimates;
  std::vector<p2p::NetStatistics> sendStats;
  std::vector<p2p::NetStatistics> recvStats;
  int notices = 0;

 private:
  void Add(std::vector<Bytes>& to, const unsigned char* d, unsigned int n) {
    std::lock_guard<std::mutex> lock(mutex);
    to.emplace_back(d, d + n);
  }
};

}  // namespace sfutest
