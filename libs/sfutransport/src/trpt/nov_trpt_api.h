// The interfaces between the channel's transport medium and the send and
// receive transports, and the records that cross them. Everything here is
// used on the network thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CmMessageBlock.h"
#include "CmReferenceControl.h"
#include "nov_features.h"
#include "nov_reliable_api.h"

namespace nov {

// Application kinds: 0 audio, 1 real-time video, 2 data; 3 and 4 both carry
// cooperative content.
enum MEDTRPT_APP_TYPE : int32_t {
  MEDTRPT_APP_AUDIO = 0,
  MEDTRPT_APP_VIDEO = 1,
  MEDTRPT_APP_DATA = 2,
  MEDTRPT_APP_COOP_3 = 3,
  MEDTRPT_APP_COOP_4 = 4,
};
// The cooperative content types, sent and received as one sub group.
#define NOVMED_IS_APT_CONTENT(type) ((type) == nov::MEDTRPT_APP_COOP_3 || (type) == nov::MEDTRPT_APP_COOP_4)

// Passed along with a rate when the send side resumes or its rate changes, so the sink learns the
// kind of change as well as the figure.
enum NOV_PBW_INDIACTION : int32_t {
  NOV_PBW_IND_0 = 0,
  NOV_PBW_IND_1 = 1,
  NOV_PBW_IND_2 = 2,
  NOV_PBW_IND_3 = 3,
};

// Travels beside the data block in SendData; the defaults describe a packet of top priority.
struct DataAttr {
  // Lower is more important: under serious delay NovSender2 sends 0 and drops 1 and above, and its
  // retransmission limits compare in the same direction.
  int32_t _priority = 0;
  uint32_t _timestamp = 0;
  uint8_t _frameend = 0;
  uint8_t _medctrl = 0;
  uint8_t _movie = 0;
  uint16_t _word = 0;
  uint8_t _byte = 0;
};

// Words 0-5 reach the channel's user; the rest stay inside.
struct NetTrptStatis {
  // Filled by both the send and the receive transport. The first six fields are the words that
  // reach the user, so their order is part of the contract.
  uint32_t rtt = 0;
  uint32_t jitter = 0;
  uint32_t plr = 0;
  uint32_t loss_pkts = 0;
  uint32_t bitrate = 0;
  uint32_t bwe = 0;
  // From here on the fields stay inside.
  uint32_t maxprobe = 0;
  uint32_t peer_rxrate = 0;
  uint32_t word8 = 0;
  uint32_t word9 = 0;
  uint32_t since_recv = 0;
};

// A separate report from NetTrptStatis, filled by GetSendReportMetrics.
struct SendNetTrptStatis {
  uint32_t words[6] = {};
};

struct NetTrptNackAck {
  std::list<uint16_t> _nack_list;
  int64_t _time = 0;
  // Tells whether _expect_sequ means anything. The flag is needed because 0 is an ordinary
  // sequence number and cannot stand for "none".
  bool _has_expect = false;
  uint16_t _expect_sequ = 0;
};

// Send side: word 1 FEC bit/s, word 2 FEC PDUs per 100 media PDUs.
struct NetTrptAudioChannelInfo {
  uint32_t words[3] = {};
};
// Continuous-loss runs of 5-9, 10-19 and 20 or more missing units.
struct RecvTrptAudioChannelInfo {
  // One counter for each class of run, in the order given above.
  uint32_t words[3] = {};
};
// The audio figures of the device-management report, words 1-22 as words[0..21].
struct DevmanAudioInfo {
  // Word numbers start at 1 and indexes at 0, so word 5 is words[4]. The send and the receive
  // transport each have a getter that fills this struct.
  uint32_t words[22] = {};
};
// `_probe_id` is probe_value << 32 | requid.
struct NovAppNetProbe {
  // A probe value of 3 with requid 7 gives 12884901895. The value must be widened to 64 bits
  // before the shift, since shifting a 32-bit integer by 32 is undefined.
  uint64_t _probe_id = 0;
  bool _request = true;
};

struct RateConfig {
  std::vector<uint32_t> _steps;
  // 3145728 in decimal; NovSenderRTVideo's rate test for closing a group stops just below the same
  // number.
  uint32_t _maxrate = 0x300000;
  uint32_t _maxprobe = 0;
};

// Declared ahead because the two configurations below hold pointers to the sinks, which are
// defined after them.
class ITrptSendSink;
class ITrptRecvSink;

struct SendTrptConfig {
  bool enable_nack = false;  // audio kind only
  bool psendenabled = false;
  bool appsender = false;
  bool enable_fec = false;  // audio kind only
  bool keepalive = false;
  bool istcp = false;
  int8_t flexvalue = 0;
  uint64_t tid = 0;
  std::string name;
  // A plain pointer: copying the configuration shares the sink, and destroying the configuration
  // leaves it alone. The same goes for the platform pointer.
  ITrptSendSink* sink = nullptr;
  IPlatformApi* platform = nullptr;
  bool bss = false;
  bool sssf = false;
  bool reltcpf = false;
  uint32_t maxpktlen = 0;
};

struct RecvTrptConfig {
  uint32_t timeout = 0;
  bool audioflag = false;
  int8_t flexvalue = 0;
  bool tcp = false;
  uint64_t tid = 0;
  std::string name;
  IPlatformApi* platform = nullptr;
  // Receives everything the transport reports, and is null until the caller sets it. As on the
  // send side, the configuration does not own it.
  ITrptRecvSink* sink = nullptr;
};

// Callbacks of the receive transport. Beside media and signal data they pass on the peer's reports
// about our own sending; the NACK, network, audio and batch records have the types that
// ITrptSendApi accepts, so they can be handed across without conversion.
class ITrptRecvSink {
 public:
  struct NetAckInfo {
    uint32_t _rtt = 0;
    // Signed 16 bits, so nothing above 32767 fits.
    int16_t _jitt = 0;
    uint32_t _rate = 0;
    uint8_t _retf = 0;
  };
  // FEC and total recovery ratio, loss density, runs of 5-9, 10-19 and 20+
  // missing units, the jitter-buffer value.
  struct NetAudAckInfo {
    // Index 0 is the FEC recovery ratio, 1 the total, 2 the loss density, 3 to 5 the three run
    // classes and 6 the jitter-buffer value.
    uint16_t _values[7] = {};
  };
  struct NetTrptBatchActiveAck {
    std::list<uint16_t> _sequs;
    int64_t _time = 0;
  };

  virtual ~ITrptRecvSink() = default;
  virtual void OnRecvMediaData(CCmMessageBlock& data, int64_t now) = 0;
  virtual void OnRecvSignalData(CCmMessageBlock& unit) = 0;
  // Unlike the OnRecv calls this one goes outwards: the receive transport has its control PDUs
  // sent through the sink.
  virtual void SendCtrlData(CCmMessageBlock& pdu, int64_t now) = 0;
  // The reference is not const, so an implementation may move the list out; callers should not
  // rely on its content afterwards.
  virtual void OnRecvNackAck(NetTrptNackAck& ack) = 0;
  virtual void OnRecvLossAck(uint32_t loss, uint32_t lost, int64_t now) = 0;
  virtual void OnRecvNoData() = 0;
  virtual void OnRecvNetAck(const NetAckInfo& info, int64_t now) = 0;
  virtual void OnRecvAudQosAck(const NetAudAckInfo& info) = 0;
  virtual void OnRecvBatchAck(NetTrptBatchActiveAck& ack) = 0;
  virtual void OnRecvAppProbe(const NovAppNetProbe& probe) = 0;
  virtual void OnRecvRateInfo(uint32_t rate, uint16_t srtt) = 0;
  virtual void OnRecvPeerActive(int64_t now) = 0;
};

// Callbacks of the send transport: finished PDUs leave through it, and rate or suspension changes
// are reported to whoever produces the data.
class ITrptSendSink {
 public:
  virtual ~ITrptSendSink() = default;
  // Answers 0 whether or not the packet left.
  virtual int SendTrptPacket(CCmMessageBlock& pdu) = 0;
  // Carries no rate; OnResume brings the one to continue with.
  virtual void OnSuspend() = 0;
  virtual void OnResume(uint32_t rate, NOV_PBW_INDIACTION ind) = 0;
  virtual void OnUpdateRate(uint32_t rate, NOV_PBW_INDIACTION ind) = 0;
  virtual void OnSendBlocked(int blocked) = 0;
  // The audio sender's measured send rate (bit/s); not an estimate.
  virtual void OnSendRateNotice(uint32_t rate) = 0;
  virtual void OnNetworkRateIndication(int ind, uint32_t rate) = 0;
};

// Reference counted with a null mutex, so the count is not protected by a lock. Taking and
// releasing references must therefore stay on the network thread, like the calls themselves.
class ITrptSendApi : public CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  // The sink arrives only with this call, so it has to come before SendData.
  virtual CmResultCode Start(const RateConfig& rate, const SendTrptConfig& cfg) = 0;
  virtual CmResultCode Stop() = 0;
  virtual CmResultCode SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) = 0;
  // The getters fill the caller's struct and report success separately, so the result code should
  // be looked at before the figures.
  virtual CmResultCode GetSendTrptStatis(NetTrptStatis& st) const = 0;
  virtual CmResultCode GetSendReportMetrics(SendNetTrptStatis& st) const = 0;
  virtual MEDTRPT_APP_TYPE GetAppType() const = 0;
  virtual CmResultCode GetSendAudioChannelInfoMetrics(NetTrptAudioChannelInfo& info) const = 0;
  virtual CmResultCode GetSendSvcAudioInfo(DevmanAudioInfo& info) const = 0;
  virtual CmResultCode UpdateConfigure(bool appsender) = 0;
  virtual CmResultCode UpdateMediaRequestRate(uint32_t rate) = 0;
  virtual void RecvNackAck(NetTrptNackAck& ack) = 0;
  // Takes no time argument, unlike ITrptRecvSink::OnRecvLossAck, so a caller passing the report on
  // drops it.
  virtual void RecvLossAck(uint32_t loss, uint32_t lost) = 0;
  virtual void RecvNetAck(const ITrptRecvSink::NetAckInfo& info) = 0;
  virtual void RecvAudQosAck(const ITrptRecvSink::NetAudAckInfo& info) = 0;
  virtual void OnRecvBatchActiveAck(ITrptRecvSink::NetTrptBatchActiveAck& ack) = 0;
  virtual void NotifyRecvMediaData(int64_t now) = 0;
  virtual void NotifyNetworkRateIndication(int ind, uint32_t rate) = 0;
  virtual void SetMaxProbeNetRate(uint32_t rate) = 0;
  virtual void SetSpeedUpSendFlag(bool speedup) = 0;
  virtual int SendAppProbeData(const NovAppNetProbe& probe) = 0;
  virtual void UpdateBaseConnType(bool isudp) = 0;
  virtual void ClearMediaCache() = 0;
};

// The receiving counterpart, with the same threading rule for its reference count. Incoming data
// enters through OnReceiveData, and results come back through the sink given to Start.
class ITrptRecvApi : public CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  virtual CmResultCode Start(const RecvTrptConfig& cfg) = 0;
  virtual CmResultCode Stop() = 0;
  virtual CmResultCode OnReceiveData(CCmMessageBlock& data, int64_t now) = 0;
  virtual CmResultCode GetReceiveTrptStatis(NetTrptStatis& st) const = 0;
  virtual CmResultCode GetRecvTrptAudioInfo(RecvTrptAudioChannelInfo& info) const = 0;
  virtual CmResultCode GetRecvSvcAudioInfo(DevmanAudioInfo& info) const = 0;
  virtual void UpdateAudJitterBuffState(uint32_t a, uint32_t b) = 0;
  virtual MEDTRPT_APP_TYPE GetAppType() const = 0;
  virtual void UpdateBaseConnType(bool isudp) = 0;
};

struct VideoTrptCtxInfo {
  uint64_t _id = 0;
  std::string _confid;
  bool _ownbneck = false;
};

// Makes and takes back the send transports of one context. Data and audio have separate pairs of
// calls, and a transport should go back through the pair that made it.
class ISendTrptContextApi : public CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  // 10001 and `out` left empty when no context can be made.
  static CmResultCode CreateInstance(CCmComAutoPtr<ISendTrptContextApi>& out, const VideoTrptCtxInfo& info,
                                     const NovTrptNegedFeature& feature);
  virtual CmResultCode CreateDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) = 0;
  virtual CmResultCode DestroyDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) = 0;
  virtual uint64_t GetId() = 0;
  virtual CmResultCode CreateAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) = 0;
  virtual CmResultCode DestroyAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) = 0;
  virtual void SetExternalStreamBitrate(uint32_t bps) = 0;
  // This setter and SetSpeedUpSendFlag exist on the single transport too; here they are addressed
  // to the context.
  virtual void SetMaxProbeNetRate(uint32_t bps) = 0;
  virtual void SetSpeedUpSendFlag(bool speedup) = 0;
};

// Mirrors the send context for receive transports, without the rate controls.
class IRecvTrptContextApi : public CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  static CmResultCode CreateInstance(CCmComAutoPtr<IRecvTrptContextApi>& out, const VideoTrptCtxInfo& info,
                                     const NovTrptNegedFeature& feature);
  virtual CmResultCode CreateDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) = 0;
  virtual CmResultCode DestroyDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) = 0;
  virtual uint64_t GetId() = 0;
  virtual CmResultCode CreateAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) = 0;
  virtual CmResultCode DestroyAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) = 0;
};

}  // namespace nov
