/*
 * Binds a receiver to the sink and owner around it: OnReceiveData passes a datagram in, and the
 * receiver calls back through the methods ending in Recved with what it parsed. Those callbacks
 * differ in which of three steps they take: the loss report, the byte count with SetCCStat, and
 * delivery to the sink. Start picks the receiver and must succeed before data arrives; the
 * periodic timer then drives the receiver's work loop, closes rate windows and watches for
 * silence. The sink may be null, but the owner is used unchecked and must outlive the transport.
 */
#include "nov_media_recv_trpt.h"

#include <cmath>

#include "CmClock.h"
#include "CmTrace.h"
#include "nov_receiver2.h"
#include "nov_receiver_variants.h"
#include "nov_recver_coop.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novmed_recv_trpt";
}  // namespace

NovMediaRecvTrpt::NovMediaRecvTrpt(MEDTRPT_APP_TYPE type, IRecvTrptOwnerApi* owner) : _apptype(type), _owner(owner) {}

NovMediaRecvTrpt::~NovMediaRecvTrpt() {
  // The timer goes before the receiver because its callback runs the receiver's work loop.
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  _receiver.reset();
}

CmResultCode NovMediaRecvTrpt::Start(const RecvTrptConfig& cfg) {
  const int64_t now = CmClock::NowMs();
  _recv_sink = cfg.sink;
  _platform = cfg.platform;
  _tcp = cfg.tcp;
  // A zero timeout keeps the value in force, 8 seconds by default. This and the TCP flag must be
  // stored before ConfigureByBaseConType, which derives the effective limit from them.
  if (cfg.timeout != 0) _cfg_timeout = cfg.timeout;
  ConfigureByBaseConType(now);
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "Start"
                     << " tcp=" << (_tcp ? 1L : 0L) << " timeout=" << static_cast<unsigned long>(_timeout_sec));

  const bool experimental = FeatureTestFun::IsFeatureEnabled(_owner->GetNegedFeature(), TRPT_FEATURE_EXPERIMENTAL);
  int periodMs = 20;
  _receiver.reset();
  // With the feature negotiated, video and data take the experimental receiver before the ordinary
  // ones are considered; content types are not in this test and keep NovRecverCoop.
  if (experimental && (_apptype == MEDTRPT_APP_VIDEO || _apptype == MEDTRPT_APP_DATA)) {
    _receiver = std::make_unique<experimental::NovReceiver2>(this, _apptype);
  } else if (NOVMED_IS_APT_CONTENT(_apptype)) {
    _receiver = std::make_unique<NovRecverCoop>(this, _apptype);
    periodMs = 40;
  } else if (_apptype == MEDTRPT_APP_DATA) {
    _receiver = std::make_unique<NovRecverData>(this, _apptype);
  } else if (_apptype == MEDTRPT_APP_VIDEO) {
    _receiver = std::make_unique<NovRecverRTVideo>(this, _apptype);
  } else {
    CmAssertFailed(kSource, __LINE__, "false");
    return CM_ERROR_FAILURE;
  }
  _receiver->Start(now);
  if (_platform) {
    _platform->CreateTimer(_work_timer);
    // The period is passed in microseconds: 20 ms becomes 20000, and the 40 ms of content types
    // 40000. Scheduling comes last so that a tick finds a started receiver.
    if (_work_timer) _work_timer->Schedule(0, periodMs * 1000, 0, this);
  }
  return CM_OK;
}

CmResultCode NovMediaRecvTrpt::Stop() {
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "Stop");
  if (_work_timer) {
    _work_timer->Cancel();
    _work_timer.reset();
  }
  return CM_OK;
}

// A datagram of any kind, feedback included, counts as a sign of life, so the silence watch is
// refreshed before the receiver is even checked. `now` must come from the same clock as
// CmClock::NowMs, because the timer compares the two.
CmResultCode NovMediaRecvTrpt::OnReceiveData(CCmMessageBlock& data, int64_t now) {
  _watch = true;
  _last_data = now;
  CM_ASSERTE_RETURN_AT(kSource, _receiver != nullptr, CM_ERROR_FAILURE);
  _receiver->OnReceive(data, now);
  return CM_OK;
}

void NovMediaRecvTrpt::UpdateBaseConnType(bool isudp) {
  if (!isudp == _tcp) return;
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "UpdateBaseConnType"
                     << " isudp=" << (isudp ? 1L : 0L));
  _tcp = !isudp;
  ConfigureByBaseConType(CmClock::NowMs());
}

// TCP uses its fixed 45 seconds and ignores the configured timeout. Restarting the watch at `now`
// keeps silence gathered under the old connection type from being judged by the new limit.
void NovMediaRecvTrpt::ConfigureByBaseConType(int64_t now) {
  _timeout_sec = _tcp ? kTcpTimeoutSec : _cfg_timeout;
  _watch = true;
  _last_data = now;
}

// Gathers bits and turns them into a rate once more than 1000 ms have passed. The first call only
// opens the window, but its bytes stay in the count. With 125000 bytes over 1001 ms, 1000000 bits
// give 999001 bit/s. The timer calls this with length 0, so a window also closes without traffic
// and the rate falls to 0 in silence.
void NovMediaRecvTrpt::AccountRx(uint32_t length, int64_t now) {
  _rx_bits += 8 * length;
  if (!_rx_started) {
    _rx_started = true;
    _rx_start = now;
    return;
  }
  if (now - _rx_start > _rx_window) {
    _rx_rate = static_cast<uint32_t>(
        std::lround(static_cast<double>(_rx_bits) * 1000.0 / static_cast<double>(now - _rx_start)));
    _rx_bits = 0;
    _rx_start = now;
  }
}

void NovMediaRecvTrpt::ComputeAndFeedbackLost(uint16_t sequ, int64_t now) {
  // SetSequence decides whether a report is due; on false nothing is sent. One loss figure then
  // serves both the peer's feedback PDU and the owner.
  if (!_receiver || !_receiver->SetSequence(sequ, now)) return;
  AckFields ack;
  ack._flags = AckFields::kLoss;
  const uint32_t loss = _receiver->GetLossRate();
  ack._loss_rate = static_cast<uint8_t>(loss);
  ack._loss_total = _receiver->GetLostTotal();
  GenFlowCtrlDataAndSink(ack, now);
  _owner->UpdateLossRate(loss);
}

void NovMediaRecvTrpt::NotifySendNetStat(const MediaDataPduHeader& header, int64_t now) {
  if (!_recv_sink) return;
  // The header carries the rate in units of 1024, so 781 is reported as 799744.
  if (header._ext.HasSendRate()) _recv_sink->OnRecvRateInfo(header._ext._send_rate * 1024u, header._ext._srtt);
  if (header._ext.HasNotice() && (header._ext._notice_flags & 0x01)) _recv_sink->OnRecvPeerActive(now);
}

void NovMediaRecvTrpt::MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, int64_t now) {
  ComputeAndFeedbackLost(header._sequ, now);
  // The length is read before the sink gets the block, which it receives by non-const reference
  // and may alter.
  const uint32_t length = payload.GetChainedLength();
  AccountRx(length, now);
  _owner->SetCCStat(header, now, length);
  if (_recv_sink) _recv_sink->OnRecvMediaData(payload, now);
  NotifySendNetStat(header, now);
}

void NovMediaRecvTrpt::DataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) {
  // Of the packets reported here, only FEC data takes part in loss accounting; other types just
  // count towards the rate and the owner's statistics.
  if (header._pdu_type == DASTPT_FECDATA) ComputeAndFeedbackLost(header._sequ, now);
  AccountRx(length, now);
  _owner->SetCCStat(header, now, length);
  NotifySendNetStat(header, now);
}

void NovMediaRecvTrpt::MedctrlLDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, uint32_t length,
                                          int64_t now) {
  AccountRx(length, now);
  _owner->SetCCStat(header, now, length);
  if (_recv_sink) _recv_sink->OnRecvMediaData(payload, now);
}

// Counts a content packet without delivering it. The overload that takes only a payload delivers
// without counting, so a receiver can do the two at different times and no byte is counted twice.
void NovMediaRecvTrpt::DisorderCoopDataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, NOVMED_IS_APT_CONTENT(_apptype));
  AccountRx(length, now);
  _owner->SetCCStat(header, now, length);
  ComputeAndFeedbackLost(header._sequ, now);
}

void NovMediaRecvTrpt::MediaDataRecved(CCmMessageBlock& payload, int64_t now) {
  if (_recv_sink) _recv_sink->OnRecvMediaData(payload, now);
}

void NovMediaRecvTrpt::AckRecved(const AckFields& fields, int64_t now) {
  if (!_recv_sink) return;
  if (fields._flags & (AckFields::kNack | AckFields::kExpect)) {
    NetTrptNackAck ack;
    if (fields._flags & AckFields::kNack) {
      // The count comes from the peer, so the copy is limited to LOSS_ARRLEN entries.
      const size_t n = fields._loss_sequ_num < LOSS_ARRLEN ? fields._loss_sequ_num : LOSS_ARRLEN;
      ack._nack_list.assign(fields._loss_sequ, fields._loss_sequ + n);
    }
    ack._time = now;
    if (fields._flags & AckFields::kExpect) {
      ack._has_expect = true;
      ack._expect_sequ = fields._expect_sequ;
    }
    _recv_sink->OnRecvNackAck(ack);
  }
  if (fields._flags & AckFields::kLoss) {
    // A peer's rate above 100 % is taken as 100 %.
    const uint32_t loss = fields._loss_rate > 100 ? 100 : fields._loss_rate;
    _recv_sink->OnRecvLossAck(loss, fields._loss_total, now);
    return;
  }
  // The echo goes first because the owner's update sets this transport's _rtt, which the probe
  // answer below reports.
  if (fields._flags & AckFields::kEcho) _owner->UpdateRTTByEcho(fields, now);
  if (fields._flags & AckFields::kProbe) {
    ITrptRecvSink::NetAckInfo info;
    info._rtt = _rtt;
    info._jitt = fields._probe._jitt;
    info._rate = fields._probe._rate;
    info._retf = fields._probe._retf;
    _recv_sink->OnRecvNetAck(info, now);
  }
}

void NovMediaRecvTrpt::OnSendNackAck(const AckFields& fields) { GenFlowCtrlDataAndSink(fields, CmClock::NowMs()); }

void NovMediaRecvTrpt::GenFlowCtrlDataAndSink(const AckFields& fields, int64_t now) {
  if ((fields._flags & AckFields::kProbe) && _receiver) {
    _receiver->_recvjitter = fields._probe._jitt;
    _receiver->NackCtrl().UpdateJITT(fields._probe._jitt);
  }
  WithFeedbackPdu(fields, kSource, [&](CCmMessageBlock& block) {
    if (_recv_sink) _recv_sink->SendCtrlData(block, now);
  });
}

RsFecContext& NovMediaRecvTrpt::GetRsFecContext() { return _owner->GetRsFecContext(); }

void NovMediaRecvTrpt::OnRecvMediaSignal(CCmMessageBlock& datagram) {
  if (_recv_sink) _recv_sink->OnRecvSignalData(datagram);
}

void NovMediaRecvTrpt::OnRecvAppProbeData(const NovFormatedProbeSeg& seg) {
  if (!_recv_sink) return;
  NovAppNetProbe probe;
  probe._probe_id = seg._requ_id;
  probe._request = seg._is_requ;
  _recv_sink->OnRecvAppProbe(probe);
}

CmResultCode NovMediaRecvTrpt::GetReceiveTrptStatis(NetTrptStatis& st) const {
  // The owner fills the structure first; loss, bitrate and round-trip time are then overwritten
  // with this transport's own figures.
  _owner->FillRecvStatis(st);
  st.plr = _receiver ? _receiver->GetLossRate() : 0;
  st.loss_pkts = _receiver ? _receiver->GetLostTotal() : 0;
  st.bitrate = _rx_rate;
  st.rtt = _rtt;
  return CM_OK;
}

void NovMediaRecvTrpt::SetRTT(uint32_t rtt) {
  _rtt = rtt;
  if (_receiver) _receiver->SetRTT(rtt);
}

void NovMediaRecvTrpt::OnTimerTrigger(ITrptTimer* handle) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, handle == _work_timer.get());
  const int64_t now = CmClock::NowMs();
  if (_receiver) _receiver->DoWorkLoop(now);
  AccountRx(0, now);
  // Resetting _last_data makes continued silence report once per timeout instead of on every tick.
  // With 8 seconds, the first report needs more than 8000 ms without a datagram, and the next one
  // as long again.
  if (_watch && now - _last_data > static_cast<int64_t>(_timeout_sec) * 1000) {
    _last_data = now;
    CM_INFO_TRACE_THIS("[TFRCV]:"
                       << "OnTimerTrigger"
                       << " nodata");
    if (_recv_sink) _recv_sink->OnRecvNoData();
  }
}

}  // namespace nov
