/*
 * Accounts for content from acceptance to sending and turns the backlog into hold-back and resume
 * notices. SendData adds each block to `_save_len`, stores it in the send policy and asks the
 * owner to schedule; ProcessBySendLoop subtracts what goes out as media packets. The timer path
 * then lifts the block, ends idle activity and lets MonitorRate decide whether the measured rate
 * differs enough from the last reported one to tell the owner.
 */
#include "nov_coop_send_trpt.h"

#include <algorithm>

#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novcoop_send_trpt";

unsigned long Kb(uint32_t rate) { return static_cast<unsigned long>(rate >> 10); }
}  // namespace

NovCoopSendTrapt::NovCoopSendTrapt(ISendTrptOwner* owner, MEDTRPT_APP_TYPE type) : NovMediaSendTrpt(type, owner) {}

size_t NovCoopSendTrapt::NackQueueSize() const { return _sender ? _sender->NackCache().Count() : 0; }

CmResultCode NovCoopSendTrapt::SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) {
  // Without the sender role the content is dropped, yet the caller gets CM_OK.
  if (!_appdata_sender) {
    CM_WARNING_TRACE_THIS("[TPFWK]:"
                          << "SendData"
                          << " coop not appsender");
    return CM_OK;
  }
  if (!_sender || !_send_policy) return CM_ERROR_FAILURE;
  const uint32_t len = data.GetChainedLength();
  if (len > _max_packet_len) {
    CmAssertFailed(kSource, __LINE__, "data_chain_len <= _max_packet_len");
    return CM_ERROR_FAILURE;
  }
  // The meter is fed in bits, so 1200 bytes count as 9600. The log counter advances only when
  // Update returns true, and every second such result is logged.
  if (_in.Update(8 * len, now) && _log_count++ % 2 == 0) {
    CM_INFO_TRACE_THIS("[TPFWK]:"
                       << "SendData"
                       << " cooprate=" << Kb(_in._rate) << " notrate=" << Kb(_notify_rate)
                       << " savelen=" << static_cast<unsigned long>(_save_len));
  }
  if (attr._priority != 0) {
    CmAssertFailed(kSource, __LINE__, "dattr._priority == 0");
    return CM_ERROR_FAILURE;
  }
  bool report_blocked = false;
  // Either limit blocks, judged before this block is added. Resuming needs both values below half
  // of these limits, which keeps the state from flapping around one threshold.
  if (!_blocked && (_save_len > kBlockSaveLen || NackQueueSize() > kBlockNackCount)) {
    _blocked = true;
    report_blocked = true;
    CM_WARNING_TRACE_THIS("[TPFWK]:"
                          << "SendData"
                          << " blocked, mlen=" << static_cast<unsigned long>(_save_len));
  } else if (_blocked) {
    CM_ERROR_TRACE_THIS("[TPFWK]:"
                        << "SendData"
                        << " blocked len=" << static_cast<unsigned long>(_save_len)
                        << " nackquelen=" << static_cast<unsigned long>(NackQueueSize()));
  }
  // Counted before scheduling: if ScheduleSend sends at once, ProcessBySendLoop must find this
  // block already in the total.
  _save_len += len;
  _last_data = now;
  if (!_active) {
    _active = true;
    CM_INFO_TRACE_THIS("[TPFWK]:"
                       << "SendData"
                       << " be active");
    _owner->SetCoopActiveFlag(true, this);
  }
  _send_policy->SavePacket(now, data, attr);
  _owner->ScheduleSend(now);
  // The sink is told only after the content is stored and scheduled, so the notice does not mean
  // that this block was refused.
  if (report_blocked && _send_sink) _send_sink->OnSendBlocked(1);
  return CM_OK;
}

void NovCoopSendTrapt::ProcessBySendLoop(const NovGenedPacket& packet, TRPT_CC_STATUS& cst) {
  if (cst == TCCST_NONE) cst = TCCST_NORMAL;
  if (packet._kind != MEDIA_DATA_PDU || !packet._block) return;
  const uint32_t len = packet._block->GetChainedLength();
  // Clamped because an unsigned wrap would leave a huge backlog and keep the transport blocked.
  _save_len = _save_len > len ? _save_len - len : 0;
}

void NovCoopSendTrapt::OnTimerProcessPriv(int64_t now) {
  const size_t q = NackQueueSize();
  const bool was_active = _active;
  if (_active && now - _last_data >= kIdleMs && q == 0 && _send_policy && _send_policy->CacheBufferSpace()) {
    CM_INFO_TRACE_THIS("[TPFWK]:"
                       << "OnTimerProcessPriv"
                       << " deactive, mlen=" << static_cast<unsigned long>(_save_len));
    _active = false;
    // Activity starts over from zero: with `_use_rate` at 0, the next measured rate of 3072 or
    // more is reported as a rise. The owner is called last, so it sees the cleared state.
    _in._started = false;
    _in._bits = 0;
    _use_rate = 0;
    _down_count = 0;
    _owner->SetCoopActiveFlag(false, this);
  }
  if (!was_active && q != 0) {
    CM_ERROR_TRACE_THIS("[TPFWK]:"
                        << "OnTimerProcessPriv"
                        << " nackquesz=" << static_cast<unsigned long>(q)
                        << " mlen=" << static_cast<unsigned long>(_save_len) << " blocked=" << (_blocked ? 1L : 0L));
  }
  if (_blocked && _save_len < kResumeSaveLen && q < kResumeNackCount) {
    CM_WARNING_TRACE_THIS("[TPFWK]:"
                          << "OnTimerProcessPriv"
                          << " cansend, mlen=" << static_cast<unsigned long>(_save_len));
    _blocked = false;
    if (_send_sink) _send_sink->OnSendBlocked(2);
  }
  if (_active) MonitorRate(q, now);
  if (_sender) _sender->WorkLoop(now);
}

void NovCoopSendTrapt::MonitorRate(size_t nackq, int64_t now) {
  if (!_in.UpdateTiming(now)) return;
  CM_INFO_TRACE_THIS("[TPFWK]:"
                     << "OnTimerProcessPriv"
                     << " crate=" << Kb(_in._rate) << " notrate=" << Kb(_notify_rate)
                     << " savelen=" << static_cast<unsigned long>(_save_len) << " userate=" << Kb(_use_rate)
                     << " downcnt=" << static_cast<unsigned long>(_down_count)
                     << " nackqsz=" << static_cast<unsigned long>(nackq));
  const INovSendRateEvaluateApi* ev = _owner->GetRateEvaluate();
  if (ev && ev->IsBottneckSatisfied()) return;
  bool report = false;
  // A rise is reported at once when it reaches 3072; smaller rises leave `_use_rate` alone and can
  // add up.
  if (_in._rate > _use_rate) {
    _down_count = 0;
    report = _in._rate - _use_rate >= 0xc00;
  } else if (_use_rate - _in._rate >= std::min<uint32_t>(_in._rate, 0x2800)) {
    if (_down_count < 3) ++_down_count;
    report = _down_count >= 3;
  }
  if (!report) return;
  // Set before the call so that GetCoopUseRate already returns the new rate to the owner.
  _use_rate = _in._rate;
  _owner->UpdateAppSender(now, this, false);
}

}  // namespace nov
