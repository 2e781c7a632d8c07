#pragma once

// The receive stream: one receiver channel of a talk's engine. The session's
// receive thread feeds it (RecvRtpData, RecvRtcpData go straight to the engine
// on that thread); it relays the engine's events of its channel and keeps the
// receiver's hold state and playout volume. Made only by AudioCodecFactory;
// always held by a shared_ptr.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "marl/audio/stream_state.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine.h"

namespace marl::business::talk::media::audio {

class AudioRx : public std::enable_shared_from_this<AudioRx> {
 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;

  // The engine's records of this receiver's ssrc, rewritten as AudioTx does;
  // on the engine thread.
  marl::base::threading::Signal<void(const marl::audio::RecordDataInfo&)> onRecordData;
  // (user id, channel id, volume) after every SetVolume, on the connected
  // executors.
  marl::base::threading::AsyncSignal<uint32_t, int, int> onVolumeChanged;
  // The engine reported this channel broken / resumed; on the logic executor.
  marl::base::threading::Signal<void()> onBroken;
  marl::base::threading::Signal<void()> onResume;

  AudioRx(uint32_t rxId, std::shared_ptr<AudioEngine> engine);
  // Logs the release and drops the connections; never throws.
  ~AudioRx();
  AudioRx(const AudioRx&) = delete;
  AudioRx& operator=(const AudioRx&) = delete;

  void SetType(int type) { m_type = type; }
  void SetChannelId(int channelId);
  void SetSsrcId(int ssrc);
  void SetUserId(int userId);
  void RecvRtpData(const uint8_t* data, int length);
  void RecvRtcpData(const uint8_t* data, int length);
  // Codec dead → Hold(true), broken, resume (logic executor); records.
  void SignalConnect();
  void Stop();
  // Only a change reaches the engine; switching on stamps the hold time.
  // Safe from any thread.
  void Hold(bool hold);
  bool IsHold() const { return m_state.IsHold(); }
  int64_t GetHoldTime() const { return m_state.GetHoldTime(); }
  void UpdateActiveTime() { m_state.UpdateActiveTime(); }
  int64_t GetActiveTime() const { return m_state.GetActiveTime(); }
  uint32_t GetRxId() const { return m_rxId; }
  int GetType() const { return m_type; }
  int GetChannelId() const { return m_state.channelId; }
  int GetUserId() const { return m_state.userId; }
  int GetSsrcId() const { return m_state.ssrcId; }
  int GetVolume() const { return m_volume; }
  void SetVolume(int volume);
  marl::audio::Stats GetReceiveStatistics();
  marl::audio::RecvReportInfo GetRecvReport();
  std::pair<int, int> GetJitterBufferInfo();
  void UpdateCodecInfo(const marl::audio::AudioCodec& codec);
  void UpdateMediaTimeStamp(int value);
  std::pair<int, int> GetMediaTimeStamp(int a, int b);

 private:

  const std::shared_ptr<AudioEngine> m_engine;
  const uint32_t m_rxId;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  StreamState m_state;
  std::atomic<int> m_volume{100};
  std::atomic<int> m_type{0};
};

}  // namespace marl::business::talk::media::audio
