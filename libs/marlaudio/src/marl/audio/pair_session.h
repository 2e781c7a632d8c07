#pragma once

// What the peer-to-peer, PSTN and pod kinds share: one send stream (and, for
// P2P multi-encoding and DPX encoders, more by stream type), one receive
// stream, a bounded receive queue (500 packets, the oldest dropped, never
// waiting) and the receive thread "marl.audio_net_receiver" feeding the
// receive stream. Texts differ by kind and are parameters.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/audio/net_queue.h"
#include "marl/audio/net_thread.h"
#include "marl/audio/session.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

class PairSession : public Session {
 public:
  // One received packet.
  struct VexoNetData {
    std::vector<uint8_t> data;
    bool rtcp = false;
  };
  using Queue = NetQueue<std::shared_ptr<VexoNetData>>;

  // Queues a copy; never waits (a full queue drops its oldest packets,
  // packets over 65,535 bytes are dropped). Dropped before the first start.
  void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                        const marl::audio::AudioRtpExtendInfo& info) override;
  bool IsRxUser(int userId) override;
  void SendDtmf(signed char digit) override;
  int CalculateSignalLevel(int talkId, int rttMs) override { return RateSignalLevel(talkId, rttMs); }

  std::shared_ptr<AudioTx> GetTx() const { return m_tx.load(); }
  std::shared_ptr<AudioRx> GetRx() const { return m_rx.load(); }
  std::shared_ptr<Queue> GetQueue() const { return m_queue.load(); }
  bool ReceiveThreadRunning();

 protected:
  struct Texts {
    std::string threadKind;   // "Tvs Audio Net Recv"
    std::string countTag;     // "marl.audio.p2p"
    std::string recvCount;    // "talkId[{}] P2PSession recv audio data count [{}]"
    std::string startThread;  // "start p2p net recv thread [{}]"
    std::string stopThread;   // "stop p2p net recv thread [{}] begin"
  };
  PairSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType, const std::string& loggerTag,
              Texts texts);
  virtual std::weak_ptr<PairSession> WeakPair() = 0;
  // DPX releases a held receive stream before queueing.
  virtual void BeforeQueue() {}

  // Creates the talk's engine and configures it; throws 902827 "audio engine
  // create failed" (engine released) when it is absent or not running.
  void CreateEngine(int localSsrc, int engineMode);
  // The engine's StopEngine, drop, ReleaseEngine.
  void ReleaseEngine();
  void StartReceiveThread();
  void StopReceiveThread();
  // Stops and drops every stream, their connections and the thread, then the
  // engine: what a failed start and a stop leave behind (nothing).
  void ReleaseAll();
  void StopSender(const std::shared_ptr<AudioTx>& tx);

  // The receive stream's broken → onCodecDead, resume → onVexoResume and,
  // with `records`, its records → onRecordData, into the connection list.
  void ConnectRxSignals(bool records);
  // Emits onDataToSend for one packet of a send stream.
  void EmitPacket(void* data, int length, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo& info);
  // Counts one sent packet; logs `text` (talk id, count) on `tag` by the
  // counting rule.
  void CountSent(const std::string& tag, const std::string& text);
  // Stats of the streams with the receive delay replaced in engine type 1.
  marl::audio::Stats StreamStats(const std::shared_ptr<AudioTx>& tx);
  // The holds of the older engine: 0, 1 both (send per `sendOnOne`); 2 send
  // held; 3 none.
  void HoldByDirection(int direction, bool releaseSendOnSendOnly);

  const Texts m_texts;
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngineManager> m_engineManager;
  marl::base::threading::SharedPtrCell<AudioTx> m_tx;
  marl::base::threading::SharedPtrCell<AudioRx> m_rx;
  // Added send streams by stream type, with their connections.
  std::mutex m_sendersMutex;
  std::map<int, std::shared_ptr<AudioTx>> m_senders;
  std::map<std::shared_ptr<AudioTx>, Connections> m_sendConnections;

 private:
  void HandlePacket(const VexoNetData& packet);

  marl::base::threading::SharedPtrCell<Queue> m_queue;
  std::mutex m_threadMutex;
  NetThread m_thread;
};

}  // namespace marl::business::talk::media::audio
