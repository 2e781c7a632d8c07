#pragma once

// A scripted stand-in for zrtc::IVideoEngine. It records every call with its
// arguments and answers what the test scripted; the test fires the engine's
// callbacks (transport, events, frames) itself, on whichever thread it calls
// the Fire* methods from (RunOnThread gives a fresh one).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zrtc/video_engine.h"

namespace beamora::testing {

// One recorded call: the operation's name, its integer arguments in order
// (pointers of frames as their address), and its bytes (packets, encoded
// frames) when it had any.
struct ZrtcCall {
  std::string name;
  std::vector<int64_t> args;
  std::vector<uint8_t> bytes;
};

// The calls an engine fake recorded and the results it was told to give.
// Thread-safe.
class ZrtcCallLog {
 public:
  // Every operation answers `fallback` unless set here (by operation name).
  void SetResult(std::string_view operation, int32_t result);
  // Records one call and answers its result.
  int32_t Record(std::string name, std::vector<int64_t> args, std::vector<uint8_t> bytes = {},
                 int32_t fallback = 0);
  std::vector<ZrtcCall> Calls() const;
  std::vector<ZrtcCall> CallsNamed(std::string_view name) const;
  size_t CountOf(std::string_view name) const { return CallsNamed(name).size(); }

 private:
  mutable std::mutex m_mutex;
  std::vector<ZrtcCall> m_calls;
  std::map<std::string, int32_t, std::less<>> m_results;
};

class FakeVideoEngine final : public zrtc::IVideoEngine {
 public:
  explicit FakeVideoEngine(const zrtc::VideoEngineConfig& config) : m_config(config) {}

  const zrtc::VideoEngineConfig& Config() const { return m_config; }

  // Scripting. Every int-returning operation answers 0 unless set here
  // (by operation name, e.g. "UpdateStreamDesc").
  void SetResult(std::string_view operation, int32_t result) { m_log.SetResult(operation, result); }
  void SetSendStats(const zrtc::ChannelStats& stats);
  void SetRecvStats(const zrtc::ChannelStats& stats);

  // What was called.
  std::vector<ZrtcCall> Calls() const { return m_log.Calls(); }
  std::vector<ZrtcCall> CallsNamed(std::string_view name) const { return m_log.CallsNamed(name); }
  size_t CountOf(std::string_view name) const { return m_log.CountOf(name); }
  // SendVideoFrame calls so far, readable without a lock (a benchmark waits on it).
  uint64_t SentVideoFrames() const { return m_sentVideoFrames.load(std::memory_order_acquire); }
  // Names in call order.
  std::vector<std::string> CallNames() const;
  // The stream descriptions passed to UpdateStreamDesc, in order.
  std::vector<zrtc::StreamDesc> StreamDescs() const;
  // True once ReleaseResources was called.
  bool Released() const;

  // Callbacks into the configuration's transport and sinks, on the calling
  // thread. Each answers what the callback answered, and false without the
  // callback's object or after ReleaseResources (the real engine calls no
  // sink after its release steps).
  bool FireSendData(std::span<const uint8_t> packet);
  bool FireSendSignal(std::span<const uint8_t> packet);
  bool FireEvent(uint32_t id, const std::vector<int32_t>& payload);
  bool FireFrame(int32_t userId, zrtc::IVideoFrame* frame);
  // An Annex-B access unit as an encoded frame of codec 2 (H.264).
  bool FireEncodedFrame(int32_t userId, std::span<const uint8_t> accessUnit, int32_t width, int32_t height);

  // Runs `job` on a new thread and waits for it.
  static void RunOnThread(const std::function<void()>& job);

  int32_t UpdateStreamDesc(const zrtc::StreamDesc& desc) override;
  int32_t SetRecvSsrc(uint32_t ssrc, int32_t userId) override;
  int32_t Stop() override;
  int32_t StopTransport() override;
  void ReleaseStreams() override;
  void ReleaseResources() override;
  int32_t UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) override;
  int32_t SetDirection(int32_t direction) override;
  int32_t SetMaxEncodeSize(int32_t width, int32_t height) override;
  int32_t RequestKeyFrame() override;
  int32_t RequestRecvKeyFrame(uint32_t ssrc) override;
  int32_t InputRtp(const uint8_t* data, int32_t length) override;
  int32_t InputRtcp(const uint8_t* data, int32_t length) override;
  int32_t InputEncodedFrame(uint32_t ssrc, zrtc::IVideoEncodedFrame* frame) override;
  int32_t SendVideoFrame(zrtc::IVideoFrame* frame) override;
  int32_t SendCursorFrame(zrtc::ICursorFrame* cursor) override;
  int32_t GetSendChannelStats(zrtc::ChannelStats& stats) override;
  int32_t GetRecvChannelStats(int32_t userId, zrtc::ChannelStats& stats) override;

 private:
  int32_t Record(std::string name, std::vector<int64_t> args, std::vector<uint8_t> bytes = {}) {
    return m_log.Record(std::move(name), std::move(args), std::move(bytes));
  }
  bool Live() const;

  const zrtc::VideoEngineConfig m_config;
  ZrtcCallLog m_log;
  mutable std::mutex m_mutex;
  std::vector<zrtc::StreamDesc> m_descs;
  zrtc::ChannelStats m_sendStats;
  zrtc::ChannelStats m_recvStats;
  bool m_released = false;
  std::atomic<uint64_t> m_sentVideoFrames{0};
};

// Installs itself as the engine factory for its lifetime: every
// zrtc::IVideoEngine::Create then makes a FakeVideoEngine (or answers null
// while FailCreate is set). One at a time.
class FakeVideoEngineFactory {
 public:
  FakeVideoEngineFactory();
  ~FakeVideoEngineFactory();
  FakeVideoEngineFactory(const FakeVideoEngineFactory&) = delete;
  FakeVideoEngineFactory& operator=(const FakeVideoEngineFactory&) = delete;

  void FailCreate(bool fail);
  // Every engine made so far, in creation order, and their configurations.
  std::vector<std::shared_ptr<FakeVideoEngine>> Engines() const;
  // The latest engine; null before the first.
  std::shared_ptr<FakeVideoEngine> Last() const;
  // Create calls, failed ones included.
  size_t CreateCalls() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace beamora::testing
