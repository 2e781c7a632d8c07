/*
 * Couples a sender, which builds and emits packets, with a send policy, which queues them until
 * the owner grants a budget. SendData stores media in the policy and asks the owner to schedule;
 * SendLoop then draws packets within the budget and passes them to the sender, whose datagrams
 * leave through SendEncodedData. In the other direction OnProbeNotify takes the evaluated rate,
 * and NotifyUpperRate reports what the application may use to the sink. Start must succeed first,
 * since it creates both parts. The owner is used unchecked, while its rate evaluator may be null.
 */
#include "nov_media_send_trpt.h"

#include <algorithm>

#include "CmClock.h"
#include "CmTrace.h"
#include "nov_sender2.h"
#include "nov_sender_coop.h"
#include "nov_sender_variants.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novmed_send_trpt";

unsigned long Kb(uint32_t rate) { return static_cast<unsigned long>(rate >> 10); }
}  // namespace

NovMediaSendTrpt::NovMediaSendTrpt(MEDTRPT_APP_TYPE type, ISendTrptOwner* owner)
    : _factor(ISendTrptOwner::InSubSendGroup(type) ? 3 : 2), _owner(owner), _apptype(type) {
  // A maximum of 3145728 stands in until Start stores the caller's rate configuration.
  _rate_cfg._maxrate = 0x300000;
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "NovMediaSendTrpt"
                     << " apptype=" << static_cast<long>(type) << " factor=" << static_cast<unsigned long>(_factor));
}

NovMediaSendTrpt::~NovMediaSendTrpt() {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "~NovMediaSendTrpt");
  // The timer is stopped first because its callback uses the sender, and both the sender and the
  // policy hold a pointer back to this object.
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  _sender.reset();
  _send_policy.reset();
}

// Chooses how far above the maximum rate probing may go. A nonzero _maxprobe, or a maximum of at
// least 12582912, is taken as it is. Below 6291456 the rate is doubled up to 9437184: 3145728
// gives 6291456, while 5000000 is held at 9437184. In between it grows by half up to 12582912:
// 8000000 gives 12000000.
uint32_t NovMediaSendTrpt::DetProbeRate(const RateConfig& rc) {
  if (rc._maxprobe != 0 || rc._maxrate >= 12582912) return rc._maxrate;
  if (rc._maxrate < 6291456) return std::min<uint32_t>(2 * rc._maxrate, 9437184);
  return std::min<uint32_t>((rc._maxrate * 3) >> 1, 12582912);
}

TRPT_CC_STATUS NovMediaSendTrpt::Status() const {
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  return ev ? ev->GetCCStatus() : TCCST_NONE;
}

CmResultCode NovMediaSendTrpt::Start(const RateConfig& rc, const SendTrptConfig& cfg) {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "Start"
                     << " maxrate=" << Kb(rc._maxrate) << " appsender=" << (cfg.appsender ? 1L : 0L)
                     << " psendenabled=" << (cfg.psendenabled ? 1L : 0L) << " keepalive=" << (cfg.keepalive ? 1L : 0L)
                     << " flexvalue=" << static_cast<char>('0' + (cfg.flexvalue & 0x0F))
                     << " bss=" << (cfg.bss ? 1L : 0L) << " istcp=" << (cfg.istcp ? 1L : 0L)
                     << " sssf=" << (cfg.sssf ? 1L : 0L) << " reltcpf=" << (cfg.reltcpf ? 1L : 0L)
                     << " maxpktlen=" << static_cast<unsigned long>(cfg.maxpktlen)
                     << " tid=" << static_cast<unsigned long long>(cfg.tid));
  _suspended = false;
  _psendenabled = cfg.psendenabled;
  _send_sink = cfg.sink;
  _platform = cfg.platform;
  // The timer is only created here; it is scheduled after the sender and the policy exist, so that
  // no tick runs on a half-built transport.
  if (_platform) _platform->CreateTimer(_work_timer);
  _keepalive = cfg.keepalive;
  _appdata_sender = cfg.appsender;
  _rate_cfg = rc;
  _sssf = cfg.sssf;
  _reltcpf = cfg.reltcpf;
  _istcp = cfg.istcp;
  if (cfg.maxpktlen) _max_packet_len = cfg.maxpktlen;
  // This value also caps later media requests in UpdateMediaRequestRate.
  _probe_init_rate = _notify_rate = DetProbeRate(rc);
  const int64_t now = CmClock::NowMs();
  _keepalive_started = true;
  _last_keepalive = _start_time = _last_active = now;
  _bss = cfg.bss;
  if (INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate()) ev->SetRecvMediaTime(now);

  SendInfo info;
  info.fec_enable = 1;
  info.start_ts = now;
  // Only bit 1 of flexvalue counts here: 2 and 3 turn the option on, 1 leaves it off.
  info.nackmedpkt = (cfg.flexvalue >> 1) & 1;
  info.policy = _bss ? 1 : 0;
  info.feature = FeatureTestFun::IsFeatureEnabled(_owner->GetNegedFeature(), TRPT_FEATURE_SEND_OPTION) ? 1 : 0;
  info.tid = cfg.tid;
  info.confid = cfg.name;
  info.maxplen = _max_packet_len;
  const bool experimental = FeatureTestFun::IsFeatureEnabled(_owner->GetNegedFeature(), TRPT_FEATURE_EXPERIMENTAL);
  _sender.reset();
  int32_t period_us = 25000;
  if (experimental && (_apptype == MEDTRPT_APP_VIDEO || _apptype == MEDTRPT_APP_DATA)) {
    _sender = std::make_unique<experimental::NovSender2>(this, this, _apptype, now);
  } else if (ISendTrptOwner::InSubSendGroup(_apptype)) {
    // Types in the sub-send group run without FEC and are application senders whatever the
    // configuration says. Their timer period is 40 ms instead of 25 ms.
    info.fec_enable = 0;
    _appdata_sender = true;
    period_us = 40000;
    _sender = std::make_unique<NovSenderCoop>(this, this, _apptype, now);
  } else if (_apptype == MEDTRPT_APP_DATA) {
    _sender = std::make_unique<NovSenderData>(this, this, _apptype, now);
  } else if (_apptype == MEDTRPT_APP_VIDEO) {
    _sender = std::make_unique<NovSenderRTVideo>(this, this, _apptype, now);
  } else {
    CmAssertFailed(kSource, __LINE__, "false");
    return CM_ERROR_FAILURE;
  }
  _sender->Start(info);
  // The policy comes after the sender because it hands packets back through OnTinySend, which
  // needs one. With pacing disabled, TinySend replaces the type-specific policies.
  if (!_psendenabled) {
    _send_policy = std::make_unique<TinySend>(rc._maxrate, this);
  } else if (_apptype == MEDTRPT_APP_VIDEO) {
    _send_policy = std::make_unique<PaceSendRTVideo>(rc._maxrate, this, _apptype);
  } else if (ISendTrptOwner::InSubSendGroup(_apptype)) {
    _send_policy = std::make_unique<PaceSendCoop>(rc._maxrate, this, _apptype);
  } else {
    _send_policy = std::make_unique<PaceSendData>(rc._maxrate, this, _apptype);
  }
  if (_work_timer) _work_timer->Schedule(0, period_us, 0, this);
  // Sub-send group types are left out, so starting one neither starts the owner's evaluation nor
  // registers it as an application sender here.
  if (_appdata_sender && !ISendTrptOwner::InSubSendGroup(_apptype)) {
    _owner->SetRelTcpFlag(cfg.reltcpf);
    StartupInfo si;
    si.config = &rc;
    si.rate = _probe_init_rate;
    si.now = now;
    si.reliable = _istcp;
    si.bservs = cfg.bss;
    _owner->StartupEvaluate(si);
    _owner->UpdateAppSender(now, this, true);
  }
  return CM_OK;
}

CmResultCode NovMediaSendTrpt::Stop() {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "Stop");
  if (_work_timer) {
    _work_timer->Cancel();
    _work_timer.reset();
  }
  return CM_OK;
}

// Accepts one application packet. A transport that is not the application sender drops it and
// still returns CM_OK, so the caller can't tell from the result. Packets longer than
// _max_packet_len are refused before they are counted in the input rate.
CmResultCode NovMediaSendTrpt::SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) {
  if (!_appdata_sender) return CM_OK;
  if (!_sender || !_send_policy) return CM_ERROR_FAILURE;
  const uint32_t len = data.GetChainedLength();
  if (len > _max_packet_len) {
    CmAssertFailed(kSource, __LINE__, "data_chain_len <= _max_packet_len");
    return CM_ERROR_FAILURE;
  }
  const bool closed = _in.Update(8 * len, now);
  if (closed) {
    // Logs every second closed rate window.
    if (_log_count++ % 2 == 0) {
      CM_INFO_TRACE_THIS("[TPFWK]:"
                         << "SendData"
                         << " rate=" << Kb(_in._rate) << " apt=" << static_cast<long>(_apptype)
                         << " notrate=" << Kb(_notify_rate));
    }
  }
  // Media control data skips the policy's queue and the send budget; other data waits in the
  // policy until the owner runs SendLoop.
  if (attr._medctrl) {
    _sender->SendMedCtrlDirectly(data, Status(), now);
  } else {
    _send_policy->SavePacket(now, data, attr);
    _owner->ScheduleSend(now);
  }
  if (_apptype == MEDTRPT_APP_DATA) CheckAdjustRateFactor(closed, now);
  return CM_OK;
}

// Detects an application that uses little of its granted rate and changes the factor the owner
// reads on UpdateAppSender. It does nothing until a media rate has been requested.
void NovMediaSendTrpt::CheckAdjustRateFactor(bool closed, int64_t now) {
  if (_media_req_rate == 0) return;
  if (_factor_rate != 0 && closed) {
    // A window counts as low when the input is under half of _factor_rate and also under
    // _low_floor. Three low windows in a row only raise the counter; the fourth sets _low_usage.
    // With a _factor_rate of 1000000 and an input of 400000 below the floor, that is the fourth
    // closed window. A single better window clears everything.
    if (static_cast<float>(_in._rate) / static_cast<float>(_factor_rate) >= 0.5f || _in._rate >= _low_floor) {
      _low_count = 0;
      _low_usage = false;
    } else if (_low_count < 3) {
      ++_low_count;
    } else {
      _low_usage = true;
    }
  }
  // Usage is still tracked during a speed-up, but the factor stays put until it ends.
  if (_speedup) return;
  // Low usage holds the factor at 5, provided more than 204800 was last reported to the sink. When
  // usage recovers, the factor is derived from the requested rate again: 1024000 gives 10.
  // _factor_raised makes the owner hear of each change once.
  if (!_factor_raised && _low_usage && _upper_rate > 204800) {
    _factor = 5;
    _factor_raised = true;
    _owner->UpdateAppSender(now, this, false);
  } else if (_factor_raised && !_low_usage) {
    _factor = _media_req_rate / 102400;
    _factor_raised = false;
    _owner->UpdateAppSender(now, this, false);
  }
}

CmResultCode NovMediaSendTrpt::UpdateMediaRequestRate(uint32_t rate) {
  if (rate == 0) {
    CM_ERROR_TRACE_THIS("[TPFWK]:"
                        << "UpdateMediaRequestRate"
                        << " media req rate = 0");
    return CM_ERROR_FAILURE;
  }
  // Without _bss the request is cut to 4194304; in both cases the stored rate stays within the
  // probe rate set by Start.
  if (rate > 4194304 && !_bss) {
    CM_WARNING_TRACE_THIS("[TPFWK]:"
                          << "UpdateMediaRequestRate"
                          << " warning: media req rate kbps=" << Kb(rate));
    rate = 4194304;
  }
  _media_req_rate = std::min(rate, _probe_init_rate);
  const int64_t now = CmClock::NowMs();
  // While low usage holds the factor, the new rate is only stored; CheckAdjustRateFactor derives
  // the factor from it when usage recovers.
  if (_factor_raised && _apptype == MEDTRPT_APP_DATA) {
    CM_INFO_TRACE_THIS("[TPFWK]:"
                       << "UpdateMediaRequestRate"
                       << " media req rate kbps=" << Kb(rate));
    return CM_OK;
  }
  // Steps: up to 122880 gives 2, up to 512000 gives 5, and above that one per 102400, so 1024000
  // gives 10.
  _factor = rate <= 0x1e000 ? 2 : rate <= 0x7d000 ? 5 : rate / 0x19000;
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "UpdateMediaRequestRate"
                     << " requkbps=" << Kb(rate) << " factor=" << static_cast<unsigned long>(_factor));
  _owner->UpdateMediaRequestRate(now, _media_req_rate);
  _owner->UpdateAppSender(now, this, false);
  return CM_OK;
}

CmResultCode NovMediaSendTrpt::UpdateConfigure(bool appsender) {
  if (appsender == _appdata_sender) return CM_OK;
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "UpdateConfigure"
                     << " flag=" << (appsender ? 1L : 0L) << " oldflag=" << (_appdata_sender ? 1L : 0L));
  // Queued media is cleared only when the role is given up, and before the flag changes; from then
  // on SendData drops new packets. The owner is told of a change in either direction.
  if (_appdata_sender) ClearMediaCache();
  _appdata_sender = appsender;
  _owner->OnUpdateConfigure(this, _istcp, _bss);
  return CM_OK;
}

void NovMediaSendTrpt::ClearMediaCache() {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "ClearMediaCache");
  if (!_send_policy || !_sender) return;
  uint16_t sequ = 0;
  bool deleted = false;
  // The policy goes first because it fills `deleted` and `sequ`, which the sender needs to end its
  // FEC probe. OnProbeNotify relies on the same order.
  _send_policy->ClearBufferByConfigureChange(sequ, deleted);
  _sender->ClearByConfigureChange(CmClock::NowMs());
  _sender->StopFecProbe(deleted, sequ);
}

// Sends a probe after at least 4001 ms without output; SendEncodedData moves _last_keepalive
// forward, so regular traffic holds probes back. The time is stamped before the drain check, so a
// probe skipped in drain is not retried until another interval has passed. Only calls from
// SendLoop are held back by drain; the timer's are not.
void NovMediaSendTrpt::KeepAlive(TRPT_CC_STATUS cst, int64_t now, bool from_loop) {
  if (!_keepalive || !_sender) return;
  if (_keepalive_started && now - _last_keepalive < 4001) return;
  _keepalive_started = true;
  _last_keepalive = now;
  if (from_loop && cst == TCCST_DRAIN) return;
  _sender->SendProbe(cst, 12, now);
}

void NovMediaSendTrpt::OnTimerTrigger(ITrptTimer* handle) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, handle == _work_timer.get());
  const int64_t now = CmClock::NowMs();
  // The host evaluates before anything is scheduled, so that the sending below works with the
  // refreshed state.
  if (_host) _owner->WorkEvaluate(now);
  if (_appdata_sender) _owner->ScheduleSend(now);
  KeepAlive(Status(), now, false);
  OnTimerProcessPriv(now);
}

// Sends one round within the budget input.slen. The congestion status is read once and applies to
// the whole round, whatever changes while packets go out.
void NovMediaSendTrpt::SendLoop(const SendInput& input, SendOutput& output) {
  if (!_sender || !_send_policy) return;
  AutoDataBlock packets;
  _send_policy->GetPacketToSend(input, packets, output);
  uint32_t sent = output._sent_len;
  TRPT_CC_STATUS cst = Status();
  uint32_t count = 0;
  for (auto& p : packets) {
    ProcessBySendLoop(*p, cst);
    _sender->SendPacket(*p, cst, input.now);
    ++count;
  }
  if (count == 0) KeepAlive(cst, input.now, true);
  // In startup or during an FEC probe, unused budget is filled with probe data, but only when no
  // media is cached or the policy holds it back. With a budget of 3000 and 1800 sent, 1200 is
  // requested, and what was generated is added to the length returned to the owner.
  const bool fill = cst == TCCST_STARTUP || _sender->FecProbing();
  if (fill && input.slen > sent && (output._cached_cnt == 0 || output._held)) {
    uint32_t bytes = 0, n = 0;
    _sender->GenProbe(cst, input.slen - sent, input.now, bytes, n);
    sent += bytes;
    output._empty = false;
  }
  output._sent_len = sent;
  if (INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate()) {
    _sender->_bneck_rate = ev->GetBottneckRate();
    _sender->_net_rate = ev->GetBottneckRate();
  }
  _sender->WorkLoop(input.now);
}

// Handles the evaluator's verdict. A speed-up only starts an FEC probe and leaves the rates alone;
// otherwise the probe ends, the sender gets its target, and the sink may hear of a new rate.
void NovMediaSendTrpt::OnProbeNotify(const INovCtrlSendOwner::Notify& n, int64_t now, TRPT_CC_STATUS cst) {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "OnProbeNotify"
                     << " cst=" << static_cast<long>(cst) << " rate=" << Kb(n._rate)
                     << " medratio=" << static_cast<double>(_sender ? _sender->GetFecStatusRatio() : 1.0f)
                     << " speedup=" << (n._speedup ? 1L : 0L) << " spratio=" << static_cast<double>(n._spratio)
                     << " host=" << (_host ? 1L : 0L) << " psend=" << static_cast<const void*>(_send_policy.get())
                     << " send=" << static_cast<const void*>(_sender.get()));
  if (!_sender || !_send_policy) return;
  if (!n._speedup) {
    uint16_t sequ = 0;
    bool deleted = false;
    _send_policy->StopFecProbe(sequ, deleted);
    _sender->StopFecProbe(deleted, sequ);
    _sender->SetTargetRate(n._rate);
  } else {
    _sender->StartFecProbe(n._spratio);
  }
  _speedup = n._speedup;
  if (n._speedup) return;
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  const bool satisfied = ev && ev->IsBottneckSatisfied();
  // Over TCP, a rate under 1536000 that does not yet satisfy the evaluator is reported at 80 %:
  // 1000000 becomes 800000. The sender's own target above keeps the full rate.
  _notify_rate = _factor_rate = (n._rate < 1536000 && !satisfied && _istcp) ? n._rate * 8 / 10 : n._rate;
  // During startup the sink hears nothing until a media rate has been requested.
  if (cst != TCCST_STARTUP || _media_req_rate != 0) {
    NotifyUpperRate(now);
    if (_sssf) {
      // The rate is passed in units of 1024, so 800000 becomes 781. Both values are capped to fit
      // 16 bits, the round-trip time at 50000.
      _sender->ArmSendRateSeg(static_cast<uint16_t>(std::min<uint32_t>(_notify_rate >> 10, 0xFFFF)),
                              static_cast<uint16_t>(std::min<uint32_t>(_sender->Srtt(), 50000)));
    }
  }
}

void NovMediaSendTrpt::NotifyUpperRate(int64_t) {
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  if (!ev || !_send_sink) return;
  if (ev->IsSendSuspended()) {
    // The flag makes a lasting suspension reach the sink once.
    if (!_suspended) {
      CM_INFO_TRACE_THIS("[TPFWK]:"
                         << "NotifyUpperRate"
                         << " suspend");
      _send_sink->OnSuspend();
      _suspended = true;
    }
    return;
  }
  const float ratio = _sender ? _sender->GetFecStatusRatio() : 1.0f;
  // The FEC status ratio scales the rate before the cap. The cap is needed because probing may run
  // above the configured maximum.
  uint32_t rate = static_cast<uint32_t>(static_cast<float>(_notify_rate) * ratio);
  rate = std::min(rate, _rate_cfg._maxrate);
  const NOV_PBW_INDIACTION ind = ev->GetPBWIndication();
  // Leaving suspension reports the rate even when it equals the last one, since the sink has to
  // resume.
  if (_suspended) {
    _suspended = false;
    _upper_rate = rate;
    _upper_ind = ind;
    CM_INFO_TRACE_THIS("[TPFWK]:"
                       << "NotifyUpperRate"
                       << " pind=" << static_cast<long>(ind) << " resumrate=" << Kb(rate));
    _send_sink->OnResume(rate, ind);
    return;
  }
  const uint32_t diff = rate > _upper_rate ? rate - _upper_rate : _upper_rate - rate;
  // Changes of up to 3600 are withheld unless the indication differs. The last reported rate stays
  // the reference, so small steps add up: after 1000000, a rate of 1002000 is withheld but 1004000
  // is reported.
  if (diff > 0xe10 || ind != _upper_ind) {
    _upper_rate = rate;
    _upper_ind = ind;
    _send_sink->OnUpdateRate(rate, ind);
  }
}

void NovMediaSendTrpt::OnFecStatusChanged(float) {
  // While suspended, a new FEC ratio is not reported; OnProbeNotify is the path that resumes the
  // sink. The ratio passed in is unused because NotifyUpperRate reads it from the sender.
  if (_suspended) return;
  NotifyUpperRate(CmClock::NowMs());
}

void NovMediaSendTrpt::RecvNackAck(NetTrptNackAck& ack) {
  if (!_sender) return;
  _sender->OnNackAcked(ack._nack_list, ack._time);
  if (ack._has_expect) _sender->SetActiveAckSequId(ack._expect_sequ, ack._time);
}

void NovMediaSendTrpt::RecvLossAck(uint32_t loss, uint32_t lost) {
  const int64_t now = CmClock::NowMs();
  _loss_rate = loss;
  _loss_pkts = lost;
  // Only video and data senders react to the loss rate themselves; the owner gets it for every
  // type.
  if (_sender && (_apptype == MEDTRPT_APP_VIDEO || _apptype == MEDTRPT_APP_DATA)) _sender->SetLossRate(loss, now);
  _owner->OnRecvLossRateAck(loss, now);
}

void NovMediaSendTrpt::NotifyRecvMediaData(int64_t now) {
  if (INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate()) ev->SetRecvMediaTime(now);
  if (_reltcpf && _sender) _sender->ArmNotice(now);
}

int NovMediaSendTrpt::SendAppProbeData(const NovAppNetProbe& probe) {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "SendAppProbeData"
                     << " isrequ=" << (probe._request ? 1L : 0L)
                     << " requid=" << static_cast<unsigned long long>(probe._probe_id));
  if (_sender) _sender->SendAppNetProbe(Status(), CmClock::NowMs(), probe);
  return 0;
}

void NovMediaSendTrpt::UpdateBaseConnType(bool isudp) {
  _istcp = !isudp;
  if (INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate()) ev->UpdateBaseTrptReliable(_istcp);
}

CmResultCode NovMediaSendTrpt::GetSendTrptStatis(NetTrptStatis& st) const {
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  if (ev) ev->FillSendStatis(st);
  st.plr = _loss_rate;
  st.loss_pkts = _loss_pkts;
  st.bitrate = _sender ? _sender->AllRate() : 0;
  const int64_t now = CmClock::NowMs();
  // The time since media was received is given only if this transport started or sent something
  // within the last 3000 ms; otherwise it is 0, as it is without an evaluator.
  st.since_recv = (ev && now - _last_active <= 3000) ? ev->GetRecvMediaElapsed(now) : 0;
  return CM_OK;
}

CmResultCode NovMediaSendTrpt::GetSendReportMetrics(SendNetTrptStatis& st) const {
  // Each figure has a fixed index in `words`; one whose source does not exist yet is written as 0.
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  st.words[1] = _upper_rate;
  st.words[3] = _sender ? _sender->FecRate() : 0;
  st.words[4] = _sender ? _sender->NackRate() : 0;
  st.words[5] = _send_policy ? _send_policy->GetAvgDelayMills() : 0;
  st.words[0] = ev ? ev->GetBottneckRate() : 0;
  st.words[2] = ev ? ev->GetAckedRecvRate() : 0;
  return CM_OK;
}

// Generated repair packets go to the policy instead of straight to the sender, and are dropped if
// there is none. NACK packets take the same path.
void NovMediaSendTrpt::OnFecPacketsGened(std::vector<NovGenedPacket>& packets, int64_t now) {
  if (_send_policy) _send_policy->SaveFecBy(packets, now);
}

void NovMediaSendTrpt::OnNackPacketsGened(NovListOpt<NovGenedPacket>& packets, int64_t now) {
  if (_send_policy) _send_policy->SaveNackBy(packets, now);
}

void NovMediaSendTrpt::SetFecRedundancy(uint32_t value, int64_t now) {
  // Ends in the same SetDelayed call as SetPaceSendDelay, so both act on one policy setting.
  if (_send_policy) _send_policy->SetDelayed(static_cast<int32_t>(value), now);
}

void NovMediaSendTrpt::SetPaceSendDelay(int32_t delay, int64_t now) {
  if (_send_policy) _send_policy->SetDelayed(delay, now);
}

int32_t NovMediaSendTrpt::GetNetState() { return Status(); }

CmResultCode NovMediaSendTrpt::SendEncodedData(CCmMessageBlock& datagram, int64_t now) {
  // The times are stamped before the sink is tried, so a failed send also puts off the next
  // keepalive and counts as activity in GetSendTrptStatis.
  _last_active = _last_keepalive = now;
  _keepalive_started = true;
  return _send_sink ? _send_sink->SendTrptPacket(datagram) : CM_ERROR_FAILURE;
}

void NovMediaSendTrpt::OnTinySend(NovGenedPacket& pkt, int64_t now) {
  if (!_sender) return;
  TRPT_CC_STATUS cst = Status();
  // Without an evaluator the status is TCCST_NONE; the packet is then sent as in the normal state.
  if (cst == TCCST_NONE) cst = TCCST_NORMAL;
  _sender->SendPacket(pkt, cst, now);
}

void NovMediaSendTrpt::OnPaceSendDelayedSerious(bool delayed) {
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "OnPaceSendDelayedSerious"
                     << " delayed=" << (delayed ? 1L : 0L));
  _pace_delayed_serious = delayed;
}

}  // namespace nov
