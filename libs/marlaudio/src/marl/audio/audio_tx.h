#pragma once

// The send stream: one sender channel of a talk's engine. The engine's
// packets of this channel are copied once on the engine thread into a bounded
// queue (200 packets, the oldest dropped, never waiting) and handed out on the
// stream's own real-time thread "marl.audio_net_sender" through onRtpData and
// onRtcpData. Made only by AudioCodecFactory; always held by a shared_ptr.
// Owners run StopNetSendThread before they drop the stream.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/audio/net_queue.h"
#include "marl/audio/net_thread.h"
#include "marl/audio/stream_state.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

class AudioTx : public std::enable_shared_from_this<AudioTx> {
 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;
  using DataType = marl::business::talk::media::audio_engine::DataType;

  // One queued packet: an owned copy of the bytes and the engine's data type
  // (0 RTP, 1 RTCP; others are carried and never sent).
  struct VexoNetData {
    std::vector<uint8_t> data;
    DataType type = DataType::kRtp;
  };
  using Queue = NetQueue<std::shared_ptr<VexoNetData>>;

  // Emitted on the net send thread, one packet at a time in queue order; the
  // pointer is valid during the call. (bytes, length, channel id, user id)
  marl::base::threading::Signal<void(void*, int, int, int)> onRtpData;
  marl::base::threading::Signal<void(void*, int, int, int)> onRtcpData;

  // The bytes a handler of onRtpData/onRtcpData got, as a vector: during the
  // emission the queued packet itself (the packet's one copy is the queue's),
  // otherwise a copy of (data, length).
  template <typename Use>
  static void WithPacketBytes(const void* data, int length, Use&& use) {
    const std::vector<uint8_t>* emitting = t_emitting;
    if (emitting != nullptr && emitting->data() == data && emitting->size() == static_cast<std::size_t>(length)) {
      use(*emitting);
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    use(std::vector<uint8_t>(bytes, bytes + (length > 0 ? length : 0)));
  }
  // The engine's records of this sender's ssrc, identity := user id and
  // channel field := channel id; on the engine thread.
  marl::base::threading::Signal<void(const marl::audio::RecordDataInfo&)> onRecordData;

  AudioTx(uint32_t txId, std::shared_ptr<AudioEngine> engine);
  // Logs the release, drops the engine connections and stops the thread;
  // never throws.
  ~AudioTx();
  AudioTx(const AudioTx&) = delete;
  AudioTx& operator=(const AudioTx&) = delete;

  void SetType(int type) { m_type = type; }
  void SetChannelId(int channelId);
  void SetSsrcId(int ssrc);
  void SetUserId(int userId);
  // Replaces the queue and starts the thread unless one runs. Throws
  // std::system_error "thread constructor failed".
  void StartNetSendThread();
  // Closes the queue and waits for the thread's end (a fiber suspends); twice
  // is harmless. A stop while another still waits returns at once: the first
  // one joins.
  void StopNetSendThread();
  // Connects to the engine's onDataToSend (own tx id only) and onRecordData.
  void SignalConnect();
  void Stop();
  // Only a change reaches the engine; switching on stamps the hold time.
  void Hold(bool hold);
  bool IsHold() const { return m_state.IsHold(); }
  int64_t GetHoldTime() const { return m_state.GetHoldTime(); }
  void UpdateActiveTime() { m_state.UpdateActiveTime(); }
  int64_t GetActiveTime() const { return m_state.GetActiveTime(); }
  int GetType() const { return m_type; }
  int GetChannelId() const { return m_state.channelId; }
  int GetUserId() const { return m_state.userId; }
  int GetSsrcId() const { return m_state.ssrcId; }
  uint32_t GetTxId() const { return m_txId; }
  void SetVad(int onOff);
  void UpdateFec(int a, int b, int c);
  void SendDtmf(int value);
  marl::audio::Stats GetSendStatistics();
  marl::audio::SendReportInfo GetSendReport();
  void UpdateCodecInfo(const marl::audio::AudioCodec& codec);

  // The current queue (empty before the first start); for tests and owners.
  std::shared_ptr<Queue> GetQueue() const { return m_queue.load(); }

 private:
  // The packet Emit is handing out on this thread.
  static inline thread_local const std::vector<uint8_t>* t_emitting = nullptr;
  void OnDataToSend(int channel, const uint8_t* data, int length, DataType type);
  void Emit(const VexoNetData& packet);

  const uint32_t m_txId;
  const std::shared_ptr<AudioEngine> m_engine;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  NetThread m_thread;
  marl::base::threading::SharedPtrCell<Queue> m_queue;
  StreamState m_state;
  std::atomic<int> m_type{0};
  // Serialises start and stop of the thread (session thread, destructor).
  std::mutex m_threadMutex;
};

}  // namespace marl::business::talk::media::audio
