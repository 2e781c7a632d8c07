// One P2P channel: media both ways and a reliable signal flow over one UDP
// path. The user's calls come on any thread and become events for the
// network thread, where everything else runs (transports, timers, sink
// callbacks, socket sends), so the channel needs no lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CmReferenceControl.h"
#include "CmTimerQueue.h"
#include "ExternalSocket.h"
#include "NovDataTrptMedium.h"
#include "NovMsgReliableTrpt.h"
#include "P2PExternalTrpt.h"
#include "sfutransport/p2p_channel.h"

class ACmThread;
class ICmEvent;

namespace p2p {

// What a channel answers when it could not queue or run an operation.
constexpr int P2P_ERROR_FAILURE = 820200;

class AVCP2PChannel : public IP2PChannel,
                      public CCmReferenceControlT<CCmMutexThread>,
                      public NovDataTrptMedium,
                      public CCmTimerWrapperIDSink,
                      public IP2PExtTransportSink,
                      public INovReliableTrptOwner {
 public:
  static constexpr uint32_t kEventWork = 10010;
  static constexpr uint32_t kEventSendMedia = 10011;
  static constexpr uint32_t kEventSendSignal = 10013;
  static constexpr uint32_t kEventTargetRate = 10014;
  static constexpr uint32_t kEventClearCache = 10015;

  static std::string sfu_version;

  AVCP2PChannel(CHANNEL_TYPE type, IP2PChannelSink* sink, IP2PChanOwner* owner);
  ~AVCP2PChannel() override;

  // Caller's thread. A channel starts once: a later Start, also after Stop,
  // answers 0 and changes nothing.
  int Start(const P2PChannConfigure& cfg) override;
  // Blocks until the network thread has stopped the channel (runs at once on
  // that thread): the receive thread is joined and no sink callback or
  // socket call follows. Never call it from a sink callback.
  int Stop() override;
  int UpdateTargetSendRate(unsigned int bps) override;
  // Copies the bytes; 0 says only that the unit was queued (the send
  // transport refuses a unit longer than maxdatalen + 24).
  int SendMedia(const unsigned char* data, unsigned int len, const MediaAttribute& attr) override;
  int SendSignal(const unsigned char* data, unsigned int len) override;
  int ClearCache() override;

  void OnSuspend() override;
  void OnResume(uint32_t rate, nov::NOV_PBW_INDIACTION ind) override;
  void OnUpdateRate(uint32_t rate, nov::NOV_PBW_INDIACTION ind) override;
  void OnSendRateNotice(uint32_t) override {}

  void OnTimer(CCmTimerWrapperID* id) override;
  void OnExtNetRecvData(CCmMessageBlock& data) override;

  int SendRelUnit(CCmMessageBlock& unit) override;
  void OnRecvRelData(CCmMessageBlock& data) override;
  void OnSendUnblocked() override;
  void OnNoResponse() override {}

  int SendPduToNetwork(CCmMessageBlock& pdu) override;
  int SendCtrlPduToNetwork(CCmMessageBlock& pdu, int64_t now) override;
  void DeliverMedia(CCmMessageBlock& data, int64_t now) override;
  void DeliverSignalUnit(CCmMessageBlock& unit) override;
  void NotifyNoData() override;
  void NotifyNetRecved(int64_t now) override;
  void NotifyPeerHeard(int64_t now) override;

  // Network thread, from the events.
  void OnWorkW(bool start);
  void SendMediaDataN(CCmMessageBlock& data, const nov::DataAttr& attr);
  void SendSignalDataN(CCmMessageBlock& data);
  void UpdateTargetSendRateN(uint32_t rate);
  void ClearCacheW();

  CHANNEL_TYPE ChannelType() const { return _chantype; }
  uint16_t Ssid() const { return _ssid; }

  static void ConvertNetStatis(const nov::NetTrptStatis& in, NetStatistics& out);
  // The session id of a channel started at `wallMs` (wall-clock
  // milliseconds): their low 16 bits, 0 taken as 1. A restarted channel
  // thus shows its peer a later id than the one before, within the clock's
  // 65.5-second turn.
  static uint16_t SsidAt(int64_t wallMs);

 private:
  void StartN();
  void StopN();
  void StartTrptPriv();
  void StopTrptPriv();
  int SendToNetwork(CCmMessageBlock& datagram);
  int PostWorkThreadEvent(ICmEvent* ev);
  int SendWorkThreadEvent(ICmEvent* ev);
  void ReportStatistics();

  // Set once by Start; read by the callers' threads.
  std::atomic<ACmThread*> _work_thread{nullptr};
  const CHANNEL_TYPE _chantype;
  IP2PChanOwner* const _owner;
  P2PChannConfigure _cfg;
  IP2PChannelSink* const _csink;
  CCmComAutoPtr<IP2PExtTransport> _ext_trpt;
  std::unique_ptr<ExternalSocket> _own_socket;
  std::unique_ptr<NovMsgReliableTrpt> _sigtrpt;
  CCmTimerWrapperID _metric_timer;
  uint16_t _ssid = 0;
  uint16_t _peer_ssid = 0;
  uint32_t _mismatch = 0;
};

}  // namespace p2p
