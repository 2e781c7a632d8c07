/*
 * Runs one send context: it holds the media transports by application type, one rate evaluator and
 * one scheduler, and keeps the three in step. Acks go to the evaluator; rate results arrive in
 * OnStartupProbe or OnProbeNotify, which split them among the active senders by weight and set the
 * pacing rate. ScheduleSend spends that rate by asking the scheduler for a budget, letting the
 * transports send and reporting what was left. The last notice is stored, so a change in the set
 * of senders can be answered by splitting it again without waiting for a new one.
 */
#include "nov_send_trpt_context.h"

#include <algorithm>

#include "CmClock.h"
#include "CmTrace.h"
#include "nov_aud_send_trapt.h"
#include "nov_coop_send_trpt.h"
#include "nov_empty_trpt.h"
#include "nov_trpt_host.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novmed_send_trpt_ctx";

unsigned long Kb(uint32_t rate) { return static_cast<unsigned long>(rate >> 10); }
}  // namespace

CmResultCode ISendTrptContextApi::CreateInstance(CCmComAutoPtr<ISendTrptContextApi>& out, const VideoTrptCtxInfo& info,
                                                 const NovTrptNegedFeature& feature) {
  out = new NovSendTrptContext(info._confid, info._id, info._ownbneck, feature);
  return CM_OK;
}

NovSendTrptContext::NovSendTrptContext(const std::string& confid, uint64_t id, bool ownbneck,
                                       const NovTrptNegedFeature& feature)
    : _confid(confid), _id(id), _feature(feature), _ownbneck(ownbneck) {
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "NovSendTrptContext"
                     << " confid=" << _confid << " id=" << static_cast<unsigned long long>(_id)
                     << " feam=" << static_cast<unsigned long>(_feature.feam) << " ownbneck=" << (_ownbneck ? 1L : 0L));
  INovSendRateEvaluateApi::CreateInstance(_rate_evaluate, this, _confid, _id, _feature);
  // Lets the scheduler call IsSendCacheEmpty; without an owner it would give turns to the last
  // core even when that has nothing waiting.
  _scheduler._owner = this;
}

NovSendTrptContext::~NovSendTrptContext() {
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "~NovSendTrptContext"
                     << " trpts=" << static_cast<unsigned long>(_trpts.size()));
  // The transports were built with a pointer to this context, so they are released while the
  // evaluator still exists.
  _trpts.clear();
  _rate_evaluate.reset();
}

// Returns a borrowed pointer, valid while the map holds the transport, or null when the type has
// none.
NovMediaSendTrpt* NovSendTrptContext::Find(MEDTRPT_APP_TYPE type) {
  auto it = _trpts.find(type);
  return it == _trpts.end() ? nullptr : it->second.Get();
}

CmResultCode NovSendTrptContext::CreateDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) {
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "CreateDataTrpt"
                     << " appt=" << static_cast<long>(type));
  // One transport per type: a second request fails and leaves the caller's pointer unchanged.
  if (_trpts.count(type)) {
    CM_ERROR_TRACE_THIS("[TPCTX]:"
                        << "CreateDataTrpt"
                        << " found appt=" << static_cast<long>(type));
    return CM_ERROR_FOUND;
  }
  CCmComAutoPtr<NovMediaSendTrpt> made(ISendTrptOwner::InSubSendGroup(type)
                                            ? new NovCoopSendTrapt(this, type)
                                            : new NovMediaSendTrpt(type, this));
  // The transport is not scheduled yet. It joins the scheduler later, through OnUpdateConfigure,
  // UpdateAppSender or SetCoopActiveFlag.
  _trpts[type] = made;
  trpt = made.Get();
  CheckHost();
  return CM_OK;
}

CmResultCode NovSendTrptContext::DestroyDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) {
  CM_ASSERTE_RETURN_AT(kSource, trpt != nullptr, CM_ERROR_FAILURE);
  const MEDTRPT_APP_TYPE type = trpt->GetAppType();
  auto it = _trpts.find(type);
  // The object must match as well as the type, so a stale pointer cannot remove a newer transport
  // of the same type.
  if (it == _trpts.end() || static_cast<ITrptSendApi*>(it->second.Get()) != trpt.Get()) {
    CM_ERROR_TRACE_THIS("[TPCTX]:"
                        << "DestroyDataTrpt"
                        << " not found appt=" << static_cast<long>(type));
    return CM_ERROR_NOT_FOUND;
  }
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "DestroyDataTrpt"
                     << " appt=" << static_cast<long>(type));
  // Erased first, so that the host choice and the new rate split below no longer count it. The
  // type was read earlier because the caller's pointer is cleared next.
  _trpts.erase(it);
  trpt = nullptr;
  CheckHost();
  ReconfigureSchedule();
  _scheduler.RemoveApp(type);
  return CM_OK;
}

// Audio transports are handed out without being entered in _trpts, so they take no part in rate
// sharing or scheduling here. Other types get an empty transport instead of an error.
CmResultCode NovSendTrptContext::CreateAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) {
  if (type == MEDTRPT_APP_AUDIO) {
    trpt = new NovAudSendTrapt(type);
    return CM_OK;
  }
  trpt = new NovEmptySendTrpt(type);
  return CM_OK;
}

CmResultCode NovSendTrptContext::DestroyAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) {
  trpt = nullptr;
  return CM_OK;
}

// Has to follow every change to _trpts, since GetHostEntity finds the host by the mark set here.
void NovSendTrptContext::CheckHost() {
  if (!MarkHostTrpt(_trpts)) {
    CM_ERROR_TRACE_THIS("[TPCTX]:"
                        << "CheckHost"
                        << " not found");
  }
}

NovMediaSendTrpt* NovSendTrptContext::GetHostEntity() {
  for (auto& [type, t] : _trpts) {
    if (t->_host) return t.Get();
  }
  CM_ERROR_TRACE_THIS("[TPCTX]:"
                      << "GetHostEntity"
                      << " not found hostentity");
  return nullptr;
}

// Collects the transports that currently send and are active in cooperation. The pointers are
// borrowed, so the list should not outlive a change to _trpts.
std::vector<NovMediaSendTrpt*> NovSendTrptContext::ActiveSenders() {
  std::vector<NovMediaSendTrpt*> out;
  for (auto& [type, t] : _trpts) {
    if (t->_appdata_sender && t->IsCoopActive()) out.push_back(t.Get());
  }
  return out;
}

bool NovSendTrptContext::IsSendCacheEmpty(const MEDTRPT_APP_TYPE* types, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    NovMediaSendTrpt* t = Find(types[i]);
    // A type without a transport or policy counts as empty, so it cannot hold a turn in the
    // scheduler.
    if (t && t->Policy() && !t->Policy()->CacheBufferSpace()) return false;
  }
  return true;
}

void NovSendTrptContext::ReconfigureSchedule() {
  const auto list = ActiveSenders();
  // Splits the stored notice again among the senders that remain. Before the first notice there is
  // nothing to split and only the pacing rate is refreshed.
  if (!list.empty() && _last_notify._valid) ProbeNotifyPriv(list, CmClock::NowMs());
  SetSendScheduleRate(list.size(), false);
}

void NovSendTrptContext::UpdateAppSender(int64_t now, NovMediaSendTrpt* inst, bool isnew) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, inst->_appdata_sender);
  const auto list = ActiveSenders();
  // With fewer than two senders or no notice yet there are no shares to redo, so only the weight
  // is passed on. Otherwise ProbeNotifyPriv shares the rate again and updates the weights itself.
  if (list.size() < 2 || !_last_notify._valid) {
    _scheduler.UpdateAppFactor(inst->GetAppType(), inst->_factor);
  } else {
    ProbeNotifyPriv(list, now);
  }
  if (!isnew) return;
  _scheduler.AddApp(inst->GetAppType(), inst->_factor);
  // The pacing rate depends on the number of senders: a second one brings the extra quarter in
  // SetSendScheduleRate once the bottleneck is satisfied.
  if (list.size() >= 2 && _rate_evaluate->IsBottneckSatisfied()) SetSendScheduleRate(list.size(), false);
}

// Brings a newly configured transport up to the current state: it replays the last notice if there
// is one, repeats the start-up rate during start-up, or starts the evaluator if this is the first
// sender.
void NovSendTrptContext::OnUpdateConfigure(NovMediaSendTrpt* inst, bool istcp, bool bss) {
  if (inst->_appdata_sender) {
    _scheduler.AddApp(inst->GetAppType(), inst->_factor);
  } else {
    _scheduler.RemoveApp(inst->GetAppType());
  }
  const TRPT_CC_STATUS cst = _rate_evaluate->GetCCStatus();
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "OnUpdateConfigure"
                     << " valid=" << (_last_notify._valid ? 1L : 0L) << " cstt=" << static_cast<long>(cst)
                     << " probrate=" << Kb(_startup_prate));
  const int64_t now = CmClock::NowMs();
  if (_last_notify._valid) {
    // Copied because OnProbeNotify takes a reference and overwrites _last_notify; passing the
    // member itself would alias the two.
    const Notify n = _last_notify;
    OnProbeNotify(n, now);
  } else if (cst == TCCST_STARTUP) {
    OnStartupProbe(_startup_prate, now);
  } else if (cst == TCCST_NONE && inst->_appdata_sender) {
    StartupInfo info;
    info.config = &inst->_rate_cfg;
    info.rate = inst->_probe_init_rate;
    info.now = now;
    info.reliable = istcp;
    info.bservs = bss;
    _rate_evaluate->Startup(info);
  } else {
    CM_ERROR_TRACE_THIS("[TPCTX]:"
                        << "OnUpdateConfigure"
                        << " illegal logic");
  }
}

void NovSendTrptContext::SetCoopActiveFlag(bool active, NovMediaSendTrpt* inst) {
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "SetCoopActiveFlag"
                     << " active=" << (active ? 1L : 0L) << " inst=" << static_cast<const void*>(inst)
                     << " apt=" << static_cast<long>(inst->GetAppType()));
  if (active) {
    _scheduler.AddApp(inst->GetAppType(), inst->_factor);
  } else {
    _scheduler.RemoveApp(inst->GetAppType());
  }
  // The new split asks each transport for IsCoopActive rather than using the active argument, so
  // the transport's own flag must already be up to date when this is called.
  ReconfigureSchedule();
}

void NovSendTrptContext::UpdateMediaRequestRate(int64_t now, uint32_t) {
  // Summed afresh on each call, so senders that stopped drop out. Sub group senders are left out:
  // requests of 1000000 and 500000 from two others give 1500000.
  _top_request_rate = 0;
  for (NovMediaSendTrpt* t : ActiveSenders()) {
    if (!ISendTrptOwner::InSubSendGroup(t->GetAppType())) _top_request_rate += t->_media_req_rate;
  }
  _rate_evaluate->UpdateMediaRequestRate(_top_request_rate, now);
}

void NovSendTrptContext::OnRecvNetAck(const ITrptRecvSink::NetAckInfo& ack) {
  // The evaluator handles the ack first; the round-trip time and jitter then go to every transport
  // that has a sender, active or not.
  _rate_evaluate->OnRecvNetAck(ack, CmClock::NowMs());
  for (auto& [type, t] : _trpts) {
    if (NovSender* s = t->Sender()) {
      s->SetRTT(ack._rtt);
      s->SetJitter(ack._jitt);
    }
  }
}

void NovSendTrptContext::ScheduleSend(int64_t now) {
  const TRPT_CC_STATUS cst = _rate_evaluate->GetCCStatus();
  ScheduleOutput out;
  _scheduler.Scheduling(out, now, cst);
  // No ScheduledDone here: the scheduler's clock stays where it was, so the unspent time counts
  // towards the next call.
  if (out._budget <= 0) return;
  const bool spup = _rate_evaluate->IsBottneckSatisfied() && cst != TCCST_STARTUP;
  SendOutput total;
  if (out._count == 1) {
    NovMediaSendTrpt* t = Find(out._types[0]);
    if (!t) {
      CmAssertFailed(kSource, __LINE__, "strpt != nullptr");
      return;
    }
    // A lone application gets the whole budget and needs no split.
    t->SendLoop({now, spup, static_cast<uint32_t>(out._budget)}, total);
  } else {
    NovScheduleCore::CouldSendPara para;
    para._budget = static_cast<uint32_t>(out._budget);
    for (uint32_t i = 0; i < out._count; ++i) {
      uint32_t first = 0, all = 0;
      // Fills the minimum and wanted sizes for the split. A type without transport or policy
      // reports 0 for both.
      if (NovMediaSendTrpt* t = Find(out._types[i]); t && t->Policy()) t->Policy()->GetDataLenBySending(first, all);
      para._input.push_back({out._types[i], first, all});
    }
    _scheduler.GetAppToSend(para);
    // Starts true so the AND below works, and stays true when no grant was made.
    total._empty = true;
    for (const auto& grant : para._output) {
      NovMediaSendTrpt* t = Find(grant.type);
      if (!t) {
        CmAssertFailed(kSource, __LINE__, "strpt != nullptr");
        return;
      }
      SendOutput one;
      t->SendLoop({now, spup, grant.bytes}, one);
      total._sent_len += one._sent_len;
      total._cached_cnt += one._cached_cnt;
      total._empty = total._empty && one._empty;
    }
  }
  // The turn has just moved to a core that holds credit but has nothing to send, so it is passed
  // on and the time goes to the next core. In all other cases the time is charged and the
  // difference carried over: a budget of 5000 with 5600 sent leaves a debt of 600.
  if (total._empty && total._sent_len == 0 && out._switched_with_spend) {
    _scheduler.ForceNextSchedule(now);
  } else {
    _scheduler.ScheduledDone(out._budget - static_cast<int32_t>(total._sent_len), now);
  }
}

void NovSendTrptContext::OnProbeNotify(const Notify& n, int64_t now) {
  const auto list = ActiveSenders();
  // Stored before the split, because ProbeNotifyPriv and SetSendScheduleRate read the member and
  // not the argument.
  _last_notify = n;
  ProbeNotifyPriv(list, now);
  bool adjust = false;
  if (_rate_evaluate->ProbeBWDrainStat()) {
    adjust = IsPaceSendDelayed(now);
    CM_INFO_TRACE_THIS("[TPCTX]:"
                       << "OnProbeNotify"
                       << " adjust=" << (adjust ? 1L : 0L) << " rate=" << Kb(n._rate));
  }
  SetSendScheduleRate(list.size(), adjust);
  if (!n._speedup) return;
  for (auto& [type, t] : _trpts) {
    // One transport with paced sending is enough to keep the rate set above; the override below is
    // for the case where none has it.
    if (t->_psendenabled) return;
  }
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "OnProbeNotify"
                     << " updaterate by disable pacsend");
  uint32_t used = 0;
  for (NovMediaSendTrpt* t : list) {
    NetTrptStatis st;
    SendNetTrptStatis sr;
    t->GetSendTrptStatis(st);
    t->GetSendReportMetrics(sr);
    used += st.bitrate - sr.words[3] - sr.words[4];
  }
  // Paces only what current traffic leaves free, plus a fifth of the total: with a rate of 2000000
  // and 1500000 in use, that is 500000 + 400000 = 900000. When usage reaches the rate, the fifth
  // alone remains, subject to the scheduler's minimum.
  const uint32_t free = n._rate > used ? n._rate - used : 0;
  _scheduler.UpdateRate(free + n._rate / 5, _rate_evaluate->IsBottneckSatisfied());
}

void NovSendTrptContext::ProbeNotifyPriv(const std::vector<NovMediaSendTrpt*>& list, int64_t now) {
  const TRPT_CC_STATUS cst = _rate_evaluate->GetCCStatus();
  NotifyAudioSendNetInd(_rate_evaluate->GetBottneckRate());
  // No split is needed for a single sender, or when the bottleneck is satisfied and belongs to
  // this context; each sender is then told the full rate.
  if (list.size() == 1 || (_rate_evaluate->IsBottneckSatisfied() && _ownbneck)) {
    for (NovMediaSendTrpt* t : list) {
      t->OnProbeNotify(_last_notify, now, cst);
      _scheduler.UpdateAppFactor(t->GetAppType(), t->_factor);
    }
    return;
  }
  std::vector<NovMediaSendTrpt*> top, sub;
  for (NovMediaSendTrpt* t : list) {
    (ISendTrptOwner::InSubSendGroup(t->GetAppType()) ? sub : top).push_back(t);
    _scheduler.UpdateAppFactor(t->GetAppType(), t->_factor);
  }
  uint32_t totalf = 0, erate = 0;
  for (NovMediaSendTrpt* t : top) totalf += t->_factor;
  for (NovMediaSendTrpt* t : sub) erate += t->GetCoopUseRate();
  const uint32_t rate = _last_notify._rate;
  // Top senders share what the sub group is using less than the total; the constant is a floor for
  // when the sub group uses it all. For example, 3000000 with 600000 in sub use leaves 2400000,
  // which weights 2 and 1 split into 1600000 and 800000.
  const uint32_t avail = rate > erate ? rate - erate : 36864;
  // Each sub sender is told a third of the total, 1000000 in that example, but not below 122880.
  // This is a separate figure and is not deducted from the top senders' part.
  const uint32_t subrate = std::max<uint32_t>(rate / 3, 122880);
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "ProbeNotifyPriv"
                     << " rate=" << Kb(rate) << " erate=" << Kb(erate) << " totalf="
                     << static_cast<unsigned long>(totalf) << " topsz=" << static_cast<unsigned long>(top.size())
                     << " subsz=" << static_cast<unsigned long>(sub.size()));
  // Guards the division below. The sum is 0 when no top sender is listed or all weigh 0, and then
  // no sender is told a rate.
  if (totalf == 0) {
    CmAssertFailed(kSource, __LINE__, "totalf != 0");
    return;
  }
  for (NovMediaSendTrpt* t : top) {
    Notify share = _last_notify;
    // Multiplied in 64 bits, since weight times rate can exceed 32.
    share._rate = static_cast<uint32_t>(static_cast<uint64_t>(t->_factor) * avail / totalf);
    t->OnProbeNotify(share, now, cst);
  }
  for (NovMediaSendTrpt* t : sub) {
    Notify share = _last_notify;
    share._rate = subrate;
    t->OnProbeNotify(share, now, cst);
  }
}

void NovSendTrptContext::SetSendScheduleRate(size_t appsize, bool adjust) {
  const TRPT_CC_STATUS cst = _rate_evaluate->GetCCStatus();
  // Picks the rate by phase: the start-up rate during start-up, then the last notice, or the
  // evaluator's maximum probe rate while no notice has come.
  uint32_t rate = cst == TCCST_STARTUP  ? _startup_prate
                  : _last_notify._valid ? _last_notify._rate
                                        : _rate_evaluate->GetMaxProbeNetRate();
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "SetSendScheduleRate"
                     << " ccstat=" << static_cast<long>(cst) << " srate=" << Kb(rate)
                     << " notify=" << (_last_notify._valid ? 1L : 0L) << " notrate=" << Kb(_last_notify._rate)
                     << " appsize=" << static_cast<unsigned long>(appsize));
  // Several senders on a satisfied bottleneck are paced a quarter faster, 2000000 becoming
  // 2500000. The adjustment for late paced data adds a third on top, giving 3333333.
  if (appsize > 1 && _rate_evaluate->IsBottneckSatisfied()) rate = (rate * 5) >> 2;
  if (adjust) rate = (rate << 2) / 3;
  _scheduler.UpdateRate(rate, _rate_evaluate->IsBottneckSatisfied());
}

void NovSendTrptContext::NotifyAudioSendNetInd(uint32_t rate) {
  NovMediaSendTrpt* first = nullptr;
  for (auto& [type, t] : _trpts) {
    if (!ISendTrptOwner::InSubSendGroup(t->GetAppType()) && t->_appdata_sender) {
      first = t.Get();
      break;
    }
  }
  if (first) {
    const uint32_t diff = rate > _aud_notify_rate ? rate - _aud_notify_rate : _aud_notify_rate - rate;
    // A change must reach 7 percent of the last reported rate or 20480, whichever is more. After
    // 1000000 the step is 70000; after 200000 it is 20480, because 7 percent would be only 14000.
    const uint32_t step =
        std::max<uint32_t>(static_cast<uint32_t>(static_cast<float>(_aud_notify_rate) * 0.07f), 20480);
    // The first report and the first one after a stop go out whatever the difference.
    const bool due = _aud_notify_rate == 0 || diff >= step || _aud_probe_stopped;
    _aud_probe_stopped = false;
    if (!due) return;
    CM_INFO_TRACE_THIS("[TPCTX]:"
                       << "NotifyAudioSendNetInd"
                       << " notar=" << Kb(rate));
    NovMediaSendTrpt* host = GetHostEntity();
    if (!host) {
      CmAssertFailed(kSource, __LINE__, "false");
      return;
    }
    // The first argument is 1 from 2097152 upwards and 0 below; the stop branch further down
    // passes 2.
    if (ITrptSendSink* sink = host->SendSink()) sink->OnNetworkRateIndication(rate > 0x1fffff ? 1 : 0, rate);
    // Updated only when a report was due, so slow drift adds up against the old value until it
    // crosses the step.
    _aud_notify_rate = rate;
    return;
  }
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "NotifyAudioSendNetInd"
                     << " probe stop notify");
  NovMediaSendTrpt* host = GetHostEntity();
  if (!host) {
    CmAssertFailed(kSource, __LINE__, "false");
    return;
  }
  if (ITrptSendSink* sink = host->SendSink()) sink->OnNetworkRateIndication(2, rate);
  // Makes the next call that finds a sending top transport report at once, even if the rate has
  // not changed.
  _aud_probe_stopped = true;
}

// One late queue among all transports is enough to answer true.
bool NovSendTrptContext::IsPaceSendDelayed(int64_t now) {
  for (auto& [type, t] : _trpts) {
    if (t->Policy() && t->Policy()->PaceSendDelayed(now)) return true;
  }
  return false;
}

void NovSendTrptContext::OnStartupProbe(uint32_t prate, int64_t now) {
  _startup_prate = prate;
  auto list = ActiveSenders();
  const size_t n = list.size();
  // The count still includes sub group senders at this point. Two or more raise the pacing rate by
  // half, so 1000000 becomes 1500000.
  _scheduler.UpdateRate(n < 2 ? prate : (prate * 3) >> 1, _rate_evaluate->IsBottneckSatisfied());
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "OnStartupProbe"
                     << " prate=" << Kb(prate) << " appnum=" << static_cast<unsigned long>(n));
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](NovMediaSendTrpt* t) { return ISendTrptOwner::InSubSendGroup(t->GetAppType()); }),
             list.end());
  if (!list.empty()) {
    const TRPT_CC_STATUS cst = _rate_evaluate->GetCCStatus();
    uint32_t total = 0;
    for (NovMediaSendTrpt* t : list) total += t->_factor;
    for (NovMediaSendTrpt* t : list) {
      Notify share;
      // Shares the start-up rate by weight among the top senders; if all weights are 0, each is
      // told the full rate instead of dividing by zero.
      share._rate = total ? static_cast<uint32_t>(static_cast<uint64_t>(t->_factor) * prate / total) : prate;
      // Only this local notice is marked valid. _last_notify is left alone, which is why
      // SetSendScheduleRate reads _startup_prate during start-up.
      share._valid = true;
      t->OnProbeNotify(share, now, cst);
    }
  }
  for (auto& [type, t] : _trpts) {
    if (t->_psendenabled) return;
  }
  CM_INFO_TRACE_THIS("[TPCTX]:"
                     << "OnStartupProbe"
                     << " updaterate by disable pacsend");
  // Reached only when no transport has paced sending; half the start-up rate then replaces the
  // value set at the top.
  _scheduler.UpdateRate(prate / 2, _rate_evaluate->IsBottneckSatisfied());
}

}  // namespace nov
