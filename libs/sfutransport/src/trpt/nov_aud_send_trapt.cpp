/*
 * Connects one channel's audio to an audio sender and its send sink. Media enters at SendData,
 * goes to the sender as a packet, and comes back encoded through SendOut, which passes it to the
 * sink. The work timer drives the sender's periodic work and fills gaps with probes. Reports from
 * the peer go to the sender and refresh two copies of the statistics, which the const getters read
 * and age. Start has to run before media is sent, as it sets the sink and makes this object the
 * sender's owner.
 */
#include "nov_aud_send_trapt.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "CmClock.h"
#include "CmTrace.h"

// The argument is pasted in after <<, so it may itself be a chain of << items. The macro uses this
// and so works only inside member functions; the pointer tells the log lines of several channels
// apart.
#define AUDTT_INFO(stream) \
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptaudio", "[AUDTT]:" << stream << " this=" << static_cast<const void*>(this))

namespace nov {
namespace {
// Fixed label that assertion reports carry as their source, in place of __FILE__.
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novaud_send_trapt";
}  // namespace

NovAudSendTrapt::NovAudSendTrapt(MEDTRPT_APP_TYPE type) : _app_type(type) { AUDTT_INFO("NovAudSendTrapt"); }

NovAudSendTrapt::~NovAudSendTrapt() {
  AUDTT_INFO("~NovAudSendTrapt");
  // The timer was scheduled with a plain pointer to this object, so it is cancelled before the
  // members go away.
  if (_work_timer) _work_timer->Cancel();
}

// Can be called again: the old timer is cancelled and dropped before a new one is made. The new
// timer is scheduled last, so its first tick finds the sink, clocks and sender ready. Without a
// platform there is no timer, hence no probes and no periodic sender work, though SendData still
// sends.
CmResultCode NovAudSendTrapt::Start(const RateConfig&, const SendTrptConfig& cfg) {
  AUDTT_INFO("Start" << " apptype=" << static_cast<long>(_app_type) << " keepalive=" << (cfg.keepalive ? 1L : 0L)
                     << " flexfec value=" << static_cast<char>(cfg.flexvalue) << " reltcpf=" << (cfg.reltcpf ? 1L : 0L));
  _ssink = cfg.sink;
  _platform = cfg.platform;
  _keepalive = cfg.keepalive;
  _reltcpf = cfg.reltcpf;
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  if (_platform) _platform->CreateTimer(_work_timer);
  const int64_t now = CmClock::NowMs();
  // Starting all three clocks at the present keeps the first tick from measuring silence since
  // time 0 and probing at once.
  _last_send_time = _last_recv_media_time = _last_keepalive_time = now;
  _keepalive_started = true;
  // Only bit 0 of flexvalue turns flexible FEC on: 3 enables it, 2 does not.
  _sender.Start(this, cfg.enable_fec, cfg.enable_nack, (cfg.flexvalue & 1) != 0);
  _trptid = cfg.tid;
  _confid = cfg.name;
  if (_work_timer) {
    const int ret = _work_timer->Schedule(0, 20000, 0, this);
    CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  }
  return CM_OK;
}

CmResultCode NovAudSendTrapt::Stop() {
  if (_work_timer) _work_timer->Cancel();
  _work_timer.reset();
  return CM_OK;
}

// The sender frees the block it is given, so it gets a duplicate and the caller keeps its own
// chain. The FEC header in the packet is a filler, since the sender reads it only for FEC packets.
CmResultCode NovAudSendTrapt::SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) {
  NovGenedPacket p;
  p._time = now;
  p._kind = MEDIA_DATA_PDU;
  p._data_type = CACHE_MEDIA;
  p._block = data.DuplicateChained();
  p._pdu = FecDataPdu(DASTPT_FECDATA, TCCST_NONE, 0, 0);
  p._attr = attr;
  _sender.SendPacket(p, TCCST_NONE, now);
  ++_media_cnt;
  PrintfStatisInfo(now);
  _keepalive_started = true;
  // Media counts as a sign of life, so it puts off the next keep-alive.
  _last_keepalive_time = now;
  return CM_OK;
}

// Exit for the PDUs the sender produces: media, repairs and silence probes. The count and the time
// are updated before the sink is called, so a failed attempt also counts as sending.
CmResultCode NovAudSendTrapt::SendOut(CCmMessageBlock& pdu, int64_t now) {
  if (!_ssink) {
    CmAssertFailed(kSource, __LINE__, "_ssink");
    return CM_ERROR_FAILURE;
  }
  ++_raw_num;
  _last_send_time = now;
  return _ssink->SendTrptPacket(pdu);
}

void NovAudSendTrapt::OnSendStatics(uint32_t rate) {
  if (!_ssink) {
    CmAssertFailed(kSource, __LINE__, "_ssink");
    return;
  }
  _ssink->OnSendRateNotice(rate);
}

void NovAudSendTrapt::OnTimerTrigger(ITrptTimer* handle) {
  // Start and Stop replace or drop the timer, so a tick from any other timer is refused.
  if (handle != _work_timer.get()) {
    CmAssertFailed(kSource, __LINE__, "handle == _work_timer.get()");
    return;
  }
  const int64_t now = CmClock::NowMs();
  // The work loop goes first because it may itself send and so refresh _last_send_time, which
  // makes the silence probe below needless. A probe resets that time too, so in silence they go
  // out about every 520 ms with 20 ms ticks.
  _sender.WorkLoop(now);
  if (now - _last_send_time >= 501) _sender.SendProbe(now);
  // Keep-alives are timed from the last SendData or keep-alive, not from other traffic. With media
  // last given at 0 and ticks every 20 ms, the tick at 4000 returns and the one at 4020 sends.
  if (!_keepalive) return;
  if (!_keepalive_started) {
    _keepalive_started = true;
  } else if (now - _last_keepalive_time < 4001) {
    return;
  }
  _last_keepalive_time = now;
  SendProbeAsKeepAlive(now);
}

// As _last_send_time and the sender's rate meter stay untouched, a keep-alive does not put off the
// silence probe. Its sequence number is fixed at 0 and uses up none of the sender's probe numbers.
void NovAudSendTrapt::SendProbeAsKeepAlive(int64_t now) {
  MediaDataPdu hdr(DASTPT_PROBEDATA, 2, 0, static_cast<uint32_t>(now));
  CCmMessageBlock payload(32);
  const std::vector<uint8_t> ones(32, 0x01);
  payload.Write(ones.data(), 32);
  CCmMessageBlock* duped_block = BuildPduDatagram(hdr, &payload);
  if (!duped_block) {
    CmAssertFailed(kSource, __LINE__, "duped_block != nullptr");
    return;
  }
  if (_ssink) _ssink->SendTrptPacket(*duped_block);
  duped_block->DestroyChained();
}

void NovAudSendTrapt::NotifyRecvMediaData(int64_t now) {
  _last_recv_media_time = now;
  if (_reltcpf) _sender.MarkNextPdus(now);
}

// The sender sorts and drains this list in place, so the caller should not rely on its contents
// afterwards.
void NovAudSendTrapt::RecvNackAck(NetTrptNackAck& ack) { _sender.OnNackAcked(ack._nack_list, ack._time); }

void NovAudSendTrapt::RecvLossAck(uint32_t loss, uint32_t lost) {
  const int64_t now = CmClock::NowMs();
  _sender.SetLossRate(loss, lost, now);  // the observer keeps it within 100
  // The statistics take the observer's figure, while _max_loss_rate below keeps the peak of the
  // raw reports. Both statistics copies are written, so readers see new loss without waiting for
  // the next RecvNetAck.
  _loss = _sender.GetLossRate();
  _net_statis.plr = _net_statis_snapshot.plr = _loss;
  _last_loss_ack_time = now;
  _max_loss_rate = std::max(_max_loss_rate, loss);
  _loss_pacet_num = lost;
}

void NovAudSendTrapt::NotifyNetworkRateIndication(int ind, uint32_t rate) {
  _sender.SetNetworkRate(ind, rate, CmClock::NowMs());
}

void NovAudSendTrapt::RecvNetAck(const ITrptRecvSink::NetAckInfo& info) {
  // Only the size of the jitter is kept: a reading of -7 is stored as 7.
  _jitt = static_cast<uint32_t>(std::abs(static_cast<int>(info._jitt)));
  _rtt = info._rtt;
  _send_rate = _sender.GetSendRate();
  _net_statis.rtt = _rtt;
  _net_statis.jitter = _jitt;
  _net_statis.bitrate = _send_rate;
  _net_statis_snapshot = _net_statis;
  _max_rtt = std::max(_max_rtt, info._rtt);
  _sender.SetNetAck(info, CmClock::NowMs());
}

void NovAudSendTrapt::OnRecvBatchActiveAck(ITrptRecvSink::NetTrptBatchActiveAck& ack) {
  _sender.OnCheckAck(ack._sequs, ack._time);
}

CmResultCode NovAudSendTrapt::GetSendTrptStatis(NetTrptStatis& out) const {
  const int64_t now = CmClock::NowMs();
  out = _net_statis_snapshot;
  if (now - _last_loss_ack_time >= 5000) _net_statis_snapshot.plr = 0;
  // The receive age is given only while this side has been sending. Last send 400 ms ago and last
  // media in 1500 ms ago gives 1500; a last send 3200 ms ago gives 0.
  out.since_recv = now - _last_send_time > 3000 ? 0 : static_cast<uint32_t>(now - _last_recv_media_time);
  return CM_OK;
}

CmResultCode NovAudSendTrapt::GetSendAudioChannelInfoMetrics(NetTrptAudioChannelInfo& info) const {
  _sender.GetAudioFecInfo(info.words[1], info.words[2]);
  return CM_OK;
}

CmResultCode NovAudSendTrapt::GetSendSvcAudioInfo(DevmanAudioInfo& info) const {
  // Clears every word first, so positions not filled below keep their defaults. Rates are shifted
  // to units of 1024, so 65536 is reported as 64.
  info = DevmanAudioInfo();
  info.words[0] = _net_statis.rtt;
  info.words[1] = _net_statis.jitter;
  info.words[2] = _net_statis.bitrate >> 10;
  info.words[3] = _sender.GetPktMediaNum();
  info.words[4] = _net_statis.plr;
  uint32_t fec_rate = 0, fec_level = 0, fec_ratio = 0, all_ratio = 0;
  _sender.GetAudioFecInfo(fec_rate, fec_level);
  _sender.GetAudioRecoverInfo(fec_ratio, all_ratio);
  info.words[14] = fec_rate >> 10;
  info.words[15] = fec_level;
  info.words[16] = fec_ratio;
  info.words[21] = all_ratio;
  // Ages the live copy after it was read, so this call still returns the old loss and the next
  // returns 0. GetSendTrptStatis ages the snapshot instead.
  if (CmClock::NowMs() - _last_loss_ack_time >= 5000) _net_statis.plr = 0;
  return CM_OK;
}

int NovAudSendTrapt::SendAppProbeData(const NovAppNetProbe& probe) {
  AUDTT_INFO("SendAppProbeData" << " requid=" << static_cast<unsigned long>(probe._probe_id & 0xFFFFFFFFu));
  _sender.SendAppNetProbe(TCCST_NONE, CmClock::NowMs(), probe);
  return 0;
}

void NovAudSendTrapt::PrintfStatisInfo(int64_t now) {
  if (now - _last_print_time < 10001) return;
  uint16_t cur = 0, total = 0, raw = 0;
  // GetFecNum clears the sender's totals as it reads them, so it has to stay behind the time
  // check; an extra call would take counts away from the next log line.
  _sender.GetFecNum(cur, total, raw);
  AUDTT_INFO("PrintfStatisInfo" << " jitt=" << static_cast<unsigned long>(_jitt) << " loss=" << static_cast<unsigned long>(_loss) << " rtt=" << static_cast<unsigned long>(_rtt)
                                << " rate=" << static_cast<unsigned long>(_send_rate >> 10) << " cur_fec_num=" << static_cast<unsigned long>(cur)
                                << " fec_total_num=" << static_cast<unsigned long>(total) << " total_raw_num=" << static_cast<unsigned long>(_raw_num)
                                << " cur_raw_num=" << static_cast<unsigned long>(raw)
                                << " loss_pacet_num=" << static_cast<unsigned long>(_loss_pacet_num) << " max_loss_rate=" << static_cast<unsigned long>(_max_loss_rate)
                                << " max_rtt=" << static_cast<unsigned long>(_max_rtt) << " total_media_cnt= " << static_cast<unsigned long>(_media_cnt)
                                << ",trptid=" << static_cast<unsigned long long>(_trptid) << ",confid=" << _confid);
  // Starting again from zero makes the counts and peaks cover one log interval, not the channel's
  // whole life.
  _raw_num = _loss_pacet_num = _max_loss_rate = _max_rtt = _media_cnt = 0;
  _last_print_time = now;
}

}  // namespace nov
