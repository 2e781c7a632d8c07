/*
 * Connects the PDU engine to the channel's sink. Datagrams go through OnReceiveData into
 * _receiver, which calls back here with payloads, headers and ACK fields; these methods measure
 * delay, rate and loss and pass media to the sink. Feedback to the peer is paced by arriving
 * packets, not by the timer, which only drives WorkLoop and the silence check. The measurements
 * also flow back into _receiver: the RTT from echoed timestamps, the loss rate and the network
 * status decide when it may send requests.
 */
#include "nov_aud_recv_trapt.h"

#include <algorithm>
#include <cstdlib>

#include "CmClock.h"
#include "CmTrace.h"

// `stream` is pasted into a << chain, so an argument can itself hold several << parts. It needs
// `this` and works only inside member functions.
#define AUDRT_INFO(stream) \
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptaudio", "[AUDRT]:" << stream << " this=" << static_cast<const void*>(this))

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novaud_recv_trapt";
}  // namespace

NovAudRecvTrapt::NovAudRecvTrapt(MEDTRPT_APP_TYPE type) : _app_type(type) {}

NovAudRecvTrapt::~NovAudRecvTrapt() {
  AUDRT_INFO("~NovAudRecvTrapt");
  // The timer was given a pointer to this object and must not fire after it is gone.
  if (_work_timer) _work_timer->Cancel();
}

CmResultCode NovAudRecvTrapt::Start(const RecvTrptConfig& cfg) {
  _trpt_sink = cfg.sink;
  _trptid = cfg.tid;
  _confid = cfg.name;
  _tcp = cfg.tcp;
  // A timeout of 0 keeps the present value. Over TCP the limit is 45 seconds whatever was
  // configured, while _cfg_timeout is kept for a later switch to UDP.
  if (cfg.timeout != 0) _cfg_timeout = static_cast<int32_t>(cfg.timeout);
  _timeout = _tcp ? 45 : _cfg_timeout;
  const int64_t now = CmClock::NowMs();
  _data_seen = true;
  // Silence is measured from the start, so a channel that never gets data is reported after one
  // full timeout.
  _last_data_time = _last_rtt_log_time = now;
  AUDRT_INFO("Start" << " apptype=" << static_cast<long>(_app_type) << " tcp=" << (_tcp ? 1L : 0L)
                     << " timeout=" << static_cast<long>(_cfg_timeout));
  // Comes before the timer is created, because its first tick runs WorkLoop, which may call the
  // owner.
  _receiver.Start(this, cfg.audioflag);
  // A second Start replaces the running timer. Without a platform there is none, and then neither
  // requests, batch ACKs nor silence reports occur.
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  if (cfg.platform) cfg.platform->CreateTimer(_work_timer);
  if (_work_timer) _work_timer->Schedule(0, 20000, 0, this);
  return CM_OK;
}

CmResultCode NovAudRecvTrapt::Stop() {
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  return CM_OK;
}

CmResultCode NovAudRecvTrapt::OnReceiveData(CCmMessageBlock& data, int64_t now) {
  _data_seen = true;
  // Stamped before parsing, so any datagram counts as a sign of life, even one the receiver
  // rejects.
  _last_data_time = now;
  _receiver.OnReceive(data, now);
  return CM_OK;
}

void NovAudRecvTrapt::UpdateAudJitterBuffState(uint32_t a, uint32_t b) {
  // Also kept here because FeedBackLossInfo sends it to the peer as the last of its seven values.
  _jbuf_value = static_cast<uint16_t>(b);
  _receiver.UpdateAudJitterBuffState(a, b);
}

void NovAudRecvTrapt::UpdateBaseConnType(bool isudp) {
  // True when the connection type is unchanged; the silence clock must not restart then.
  if (_tcp == !isudp) return;
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptaudio",
                " isudp=" << (isudp ? 1L : 0L) << " this=" << static_cast<const void*>(this));
  _tcp = !isudp;
  _timeout = _tcp ? 45 : _cfg_timeout;
  // The new limit counts from the switch, so silence gathered under the old one cannot trigger a
  // report at once.
  _data_seen = true;
  _last_data_time = CmClock::NowMs();
}

void NovAudRecvTrapt::OnTimerTrigger(ITrptTimer* handle) {
  // A tick from a timer that Start or Stop has replaced is ignored.
  if (handle != _work_timer.get()) {
    CmAssertFailed(kSource, __LINE__, "handle == _work_timer.get()");
    return;
  }
  const int64_t now = CmClock::NowMs();
  _receiver.WorkLoop(now);
  if (!_data_seen) {
    _data_seen = true;
  } else if (now - _last_data_time <= int64_t{_timeout} * 1000) {
    return;
  }
  // Restarting the clock makes continued silence report once per timeout instead of on each tick:
  // with 45 seconds, shortly after 45 and again about 45 later.
  _last_data_time = now;
  AUDRT_INFO("OnTimerTrigger" << " nodata");
  if (_trpt_sink) _trpt_sink->OnRecvNoData();
}

void NovAudRecvTrapt::NotifySendNetStat(const MediaDataPduHeader& header, int64_t now) {
  if (header._ext.HasNotice() && (header._ext._notice_flags & 1) && _trpt_sink) _trpt_sink->OnRecvPeerActive(now);
}

// Accounts for packets whose payload is not delivered from here, such as parity, probes and
// duplicates. A retransmission is counted here too, and its payload follows through
// MediaDataRecved without a header.
void NovAudRecvTrapt::DataRecved(const MediaDataPduHeader& header, uint32_t bytes, int64_t now) {
  SetCCStat(header, now, bytes);
  NotifySendNetStat(header, now);
}

// Leaves the statistics alone: a rebuilt unit never crossed the network, and a retransmission was
// counted in DataRecved.
void NovAudRecvTrapt::MediaDataRecved(CCmMessageBlock& block, int64_t now) {
  if (!_trpt_sink) {
    CmAssertFailed(kSource, __LINE__, "_trpt_sink");
    return;
  }
  _trpt_sink->OnRecvMediaData(block, now);
}

void NovAudRecvTrapt::MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& block, int64_t now) {
  // Measured before the sink is checked, so feedback figures stay current without one. For a RED
  // packet this runs once per delivered unit, with that unit's own length.
  SetCCStat(header, now, block.GetChainedLength());
  if (!_trpt_sink) {
    CmAssertFailed(kSource, __LINE__, "_trpt_sink");
    return;
  }
  _trpt_sink->OnRecvMediaData(block, now);
  NotifySendNetStat(header, now);
}

// Updates delay, rate and RTT feedback like SetCCStat, but leaves out the loss count.
void NovAudRecvTrapt::AudUniqueMediaDataRecved(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now) {
  _delay.InputTimeStamp(static_cast<int32_t>(pdu._send_ts), static_cast<int32_t>(now));
  _rate.AddPacket(now, block.GetChainedLength());
  FeedBackRtt(now, pdu._send_ts);
  if (!_trpt_sink) {
    CmAssertFailed(kSource, __LINE__, "_trpt_sink");
    return;
  }
  _trpt_sink->OnRecvMediaData(block, now);
}

void NovAudRecvTrapt::OnRecvMediaSignal(CCmMessageBlock& block) {
  if (!_trpt_sink) {
    CmAssertFailed(kSource, __LINE__, "_trpt_sink");
    return;
  }
  _trpt_sink->OnRecvSignalData(block);
}

void NovAudRecvTrapt::OnRecvAppProbeData(const NovFormatedProbeSeg& seg) {
  if (!_trpt_sink) return;
  NovAppNetProbe probe;
  probe._probe_id = seg._requ_id;
  probe._request = seg._is_requ;
  _trpt_sink->OnRecvAppProbe(probe);
}

void NovAudRecvTrapt::SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t bytes) {
  _delay.InputTimeStamp(static_cast<int32_t>(header._send_ts), static_cast<int32_t>(now));
  _rate.AddPacket(now, bytes);
  FeedBackRtt(now, header._send_ts);
  // These types count for delay and rate only. What goes on to the loss count is media and parity.
  if (header._pdu_type == DASTPT_PROBEDATA || header._pdu_type == DASTPT_NACKDATA ||
      header._pdu_type == DASTPT_AUDUNIQUE)
    return;
  _loss.InputSequId(now, header._sequ);
  ++_term_pkts;
  // Closes a term after at least 2001 ms. The packet that closes it is still counted in it, and
  // the first packet closes a term of one at once.
  if (!_term_gate || now - _term_start >= 2001) {
    _term_gate = true;
    _term_start = now;
    _loss.InitContinueLossAndRecordPreterminfo();
    _loss.InitDevmanContinueLossAndRecordDevmanPreterminfo();
    _last_term_pkts = _term_pkts;
    _term_pkts = 0;
  }
  FeedBackLossInfo(now);
}

void NovAudRecvTrapt::FeedBackRtt(int64_t now, uint32_t send_ts) {
  // At most one echo per 501 ms, however many packets arrive.
  if (_rtt_gate && now - _last_rtt_time < 501) return;
  _rtt_gate = true;
  _last_rtt_time = now;
  AckFields fields;
  fields._flags = AckFields::kEcho;
  // The echo goes out in any case; the probe part is added only when the meter has a new rate. The
  // network status is refreshed here alone, so a paused WorkLoop resumes only after further
  // packets arrive.
  if (_rate.Calculate(now)) {
    _net_status = static_cast<uint8_t>(_delay.GetNetStatus());
    _receiver.SetNetStatus(_delay.GetNetStatus());
    _jitter = static_cast<int32_t>(std::min<uint32_t>(_delay.GetJitterDelay(), 0x7FFFFFFF));
    fields._flags |= AckFields::kProbe;
    // The field is 16 bits wide, so a jitter of 40000 is sent as 32767 instead of wrapping to a
    // negative number.
    fields._probe._jitt = static_cast<int16_t>(std::clamp<int32_t>(_jitter, -32768, 32767));
    fields._probe._rate = _rate.Rate();
    fields._probe._retf = _net_status;
    _statis.rtt = _rep_rtt = _rtt;
    _statis.jitter = _rep_jitt = static_cast<uint32_t>(std::abs(_jitter));
    _statis.bitrate = _rep_rate = _rate.Rate() / 1024;
  }
  fields._echo_sequ = 0xFFFF;
  // No hold time, since the answer leaves while the packet is being handled. The peer subtracts
  // _echo_ts plus this from its own clock.
  fields._hold_ms = 0;
  fields._echo_ts = send_ts;
  GenFlowCtrlDataAndSink(fields, now);
  if (now - _last_rtt_log_time >= 3000) {
    AUDRT_INFO("FeedBackRtt" << " sendts=" << static_cast<unsigned long>(send_ts) << " jitt=" << static_cast<long>(_jitter) << " loss=" << static_cast<unsigned long>(_loss.LossRate())
                             << " rate=" << static_cast<unsigned long>(_rate.Rate() / 1024) << " rtt=" << static_cast<unsigned long>(_rtt) << " max_rtt = " << static_cast<unsigned long>(_max_rtt)
                             << " max_loss_rate=" << static_cast<unsigned long>(_max_loss_rate) << " net_statu=" << static_cast<long>(_net_status)
                             << ",trptid=" << static_cast<unsigned long long>(_trptid) << ",confid=" << _confid);
    // The peaks cover one logging interval of at least 3000 ms.
    _max_loss_rate = _max_rtt = 0;
    _last_rtt_log_time = now;
  }
}

void NovAudRecvTrapt::FeedBackLossInfo(int64_t now) {
  if (_loss_gate && now - _last_loss_time < 101) return;
  _loss_gate = true;
  // Set before Calculate, so a failed attempt also waits for the next 101 ms gate.
  _last_loss_time = now;
  if (!_loss.Calculate(now)) return;
  _loss.ComputeLossRate();
  const uint32_t rate = _loss.LossRate();
  // From 21 upwards this makes the receiver send batch ACKs.
  _receiver.SetLostRate(rate);
  _max_loss_rate = std::max(_max_loss_rate, rate);
  AckFields fields;
  fields._flags = AckFields::kLoss | AckFields::kAudLoss;
  fields._loss_rate = static_cast<uint8_t>(rate);
  fields._loss_total = _loss.LostCount();
  uint16_t r5 = 0, r10 = 0, r20 = 0;
  _loss.GetContinueLossInfo(r5, r10, r20);
  // The peer copies these by position in AckRecved, so their order is part of the format. The two
  // ratios are capped at 100.
  const uint16_t values[7] = {std::min<uint16_t>(_loss.FecRecoverRatio(), 100),
                              std::min<uint16_t>(_loss.TotalRecoverRatio(), 100),
                              _loss.LossDensity(),
                              r5,
                              r10,
                              r20,
                              _jbuf_value};
  std::copy(std::begin(values), std::end(values), fields._aud_stat);
  fields._has_recv_list = 0;
  _statis.plr = _rep_loss = rate;
  _statis.loss_pkts = _rep_lost = _loss.LostCount();
  _last_loss_report_time = now;
  GenFlowCtrlDataAndSink(fields, now);
}

void NovAudRecvTrapt::GenFlowCtrlDataAndSink(const AckFields& fields, int64_t now) {
  WithFeedbackPdu(fields, kSource, [&](CCmMessageBlock& block) {
    if (_trpt_sink) _trpt_sink->SendCtrlData(block, now);
  });
}

void NovAudRecvTrapt::AckRecved(const AckFields& fields, int64_t now) {
  // Without a sink the whole ACK is ignored, including the echo that would update the RTT.
  if (!_trpt_sink) return;
  if (fields._flags & AckFields::kLoss) _trpt_sink->OnRecvLossAck(fields._loss_rate, fields._loss_total, now);
  if (fields._flags & AckFields::kEcho) {
    const uint32_t n = static_cast<uint32_t>(now);
    // With an echoed time of 10380, a hold of 20 and a clock of 10500, the RTT is 100. A sum not
    // below the clock gives 0 instead of a huge unsigned value.
    const uint32_t sent = fields._hold_ms + fields._echo_ts;
    _rtt = sent < n ? n - sent : 0;
    _max_rtt = std::max(_max_rtt, _rtt);
    _receiver.SetRtt(_rtt);
  }
  // Handled after the echo, so an ACK with both flags reports the RTT just computed.
  if (fields._flags & AckFields::kProbe) {
    ITrptRecvSink::NetAckInfo info;
    info._rtt = _rtt;
    info._jitt = fields._probe._jitt;
    info._rate = fields._probe._rate;
    info._retf = fields._probe._retf;
    _trpt_sink->OnRecvNetAck(info, now);
  }
  if (fields._flags & AckFields::kAudLoss) {
    // The same flag carries two forms: 1 means a list of received numbers, 0 the seven audio
    // values. Other values are ignored.
    if (fields._has_recv_list == 1) {
      ITrptRecvSink::NetTrptBatchActiveAck ack;
      ack._sequs.assign(fields._recv_sequ, fields._recv_sequ + fields._recv_sequ_num);
      ack._time = now;
      _trpt_sink->OnRecvBatchAck(ack);
    } else if (fields._has_recv_list == 0) {
      ITrptRecvSink::NetAudAckInfo info;
      std::copy(std::begin(fields._aud_stat), std::end(fields._aud_stat), info._values);
      _trpt_sink->OnRecvAudQosAck(info);
    }
  }
  // Both flags share one callback. With only kExpect set, the list stays empty.
  if (fields._flags & (AckFields::kNack | AckFields::kExpect)) {
    NetTrptNackAck ack;
    if (fields._flags & AckFields::kNack) ack._nack_list.assign(fields._loss_sequ, fields._loss_sequ + fields._loss_sequ_num);
    ack._time = now;
    ack._has_expect = (fields._flags & AckFields::kExpect) != 0;
    ack._expect_sequ = fields._expect_sequ;
    _trpt_sink->OnRecvNackAck(ack);
  }
}

CmResultCode NovAudRecvTrapt::GetReceiveTrptStatis(NetTrptStatis& st) const {
  st = _statis;
  // The stored rate was divided by 1024, so the result is rounded down: 100000 becomes 97 and
  // returns as 99328.
  st.bitrate = _statis.bitrate * 1024;
  // Clears the loss rate once no report has come for 5000 ms. The copy is taken earlier, so the
  // change shows from the next call.
  if (CmClock::NowMs() - _last_loss_report_time >= 5000) _statis.plr = 0;
  return CM_OK;
}

// Fills the first three words with the loss run counts and leaves the others as the caller passed
// them.
CmResultCode NovAudRecvTrapt::GetRecvTrptAudioInfo(RecvTrptAudioChannelInfo& info) const {
  uint16_t a = 0, b = 0, c = 0;
  _loss.GetContinueLossInfo(a, b, c);
  info.words[0] = a;
  info.words[1] = b;
  info.words[2] = c;
  return CM_OK;
}

CmResultCode NovAudRecvTrapt::GetRecvSvcAudioInfo(DevmanAudioInfo& info) const {
  info = DevmanAudioInfo();
  info.words[0] = _rep_rtt;
  info.words[1] = _rep_jitt;
  info.words[2] = _rep_rate;
  info.words[3] = _last_term_pkts;
  info.words[4] = _rep_loss;
  DevmanLossContinueInfo runs;
  _loss.GetDevmanContinueLossInfo(runs);
  // The run counts start at word 5 and must end before word 14, where the FEC rate is written
  // next.
  std::copy(std::begin(runs.counts), std::end(runs.counts), info.words + 5);
  uint32_t level = 0, fec_rate = 0, nack_rate = 0, max_nack = 0, avg_nack = 0;
  NovAudReceiver& rx = const_cast<NovAudReceiver&>(_receiver);
  rx.GetDevmanAboutFecInfo(level, fec_rate);
  rx.GetDevmanNackRate(nack_rate);
  rx.GetDevmanAboutNackInfo(max_nack, avg_nack);
  info.words[14] = fec_rate / 1024;
  info.words[15] = level;
  info.words[16] = std::min<uint32_t>(_loss.FecRecoverRatio(), 100);
  info.words[17] = nack_rate / 1024;
  info.words[18] = std::min<uint32_t>(_loss.NackRecoverRatio(), 100);
  info.words[19] = max_nack;
  info.words[20] = avg_nack;
  info.words[21] = _loss.ResidualLossRate();
  if (CmClock::NowMs() - _last_loss_report_time >= 5000) _rep_loss = 0;
  return CM_OK;
}

}  // namespace nov
