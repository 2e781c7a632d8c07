/*
 * Turns elapsed time into byte budgets and passes the right to send around a ring of three cores.
 * Scheduling computes a budget from the time since sendtick plus the current core's carried credit
 * or debt; the caller sends, then reports back through either ScheduledDone or ForceNextSchedule,
 * which settle the accounts and may move the turn. When the core has several applications,
 * GetAppToSend must split the budget before that report, because it works on whichever core is
 * current. A core keeps the turn until its millisecond slice is used up, and slices are dealt
 * afresh each time the ring passes the lowest enabled core.
 */
#include "nov_send_schedule.h"

#include <algorithm>

#include "CmClock.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novmed_send_schedule";
constexpr uint32_t kCoreOf[MAPPTYPE_MAX] = {0, 0, 1, 2, 2};
// Smaller budgets are held back and keep growing, since sendtick does not move. At the minimum
// rate of 98304 bit/s, counted as 98 kbps, with no carry it takes 49 ms to reach 600 bytes.
constexpr int32_t kMinSendLen = 600;
constexpr int32_t kStartupBurst = 10240;
constexpr int32_t kYieldBudget = 512;
constexpr int kMaxFailedTries = 30;

#define SENSC_INFO(stream) CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "trptvideo", "[SENSC]:" << stream << " this=" << static_cast<const void*>(this))
#define SENSC_ERROR(stream) \
  CM_TRACE_LINE(CMTRACE_LEVEL_ERROR, "trptvideo", "[SENSC]:" << stream << " this=" << static_cast<const void*>(this))
}  // namespace

bool NovScheduleCore::IsAtomExisted(MEDTRPT_APP_TYPE type) const {
  for (const Atom& a : _apparr) {
    if (a._enabled && a._type == type) return true;
  }
  return false;
}

// Rebuilds the count and weight sum from the atoms, so they cannot drift from the array after a
// removal or a weight change.
void NovScheduleCore::Recount() {
  _active_elem_num = 0;
  _total_factor = 0;
  for (const Atom& a : _apparr) {
    if (!a._enabled) continue;
    ++_active_elem_num;
    _total_factor += a._factor;
  }
}

bool NovScheduleCore::Enable(uint32_t factor, MEDTRPT_APP_TYPE type) {
  bool result = false;
  // A disabled core starts clean. _total_factor in particular must be zeroed, because its member
  // default is 1 and the new weight is added to it below.
  if (!_enabled) {
    _slice = 0;
    comspend = 0;
    _total_factor = 0;
    _active_idx = 0;
    _active_elem_num = 0;
    result = true;
  } else if (IsAtomExisted(type)) {
    CmAssertFailed(kSource, __LINE__, "!this->IsAtomExisted(apptype)");
    return true;
  } else if (_active_elem_num >= NOVSCH_APPARR_NUM) {
    CmAssertFailed(kSource, __LINE__, "_active_elem_num < NOVSCH_APPARR_NUM");
    return true;
  }
  _enabled = true;
  _total_factor += factor;
  // The count doubles as the next free slot, which is right only because Disable keeps the atoms
  // in use packed at the front.
  _apparr[_active_elem_num] = Atom{true, type, factor};
  ++_active_elem_num;
  return result;
}

bool NovScheduleCore::Disable(MEDTRPT_APP_TYPE type) {
  // Unused slots carry the video type too, but they lie behind the live atoms, so a live match is
  // found first. An absent type changes nothing, yet the result is still true if the core is
  // empty.
  for (Atom& a : _apparr) {
    if (a._type == type) {
      a._enabled = false;
      a._factor = 0;
      break;
    }
  }
  // Atoms in use stay packed at the front.
  uint32_t to = 0;
  // Closes the gap left by the removed atom while keeping the order: with slots A, empty, C, the
  // atom C moves from 2 to 1 and slot 2 is cleared.
  for (uint32_t from = 0; from < NOVSCH_APPARR_NUM; ++from) {
    if (!_apparr[from]._enabled) continue;
    if (to != from) {
      _apparr[to] = _apparr[from];
      _apparr[from] = Atom{false, MEDTRPT_APP_VIDEO, 0};
    }
    ++to;
  }
  Recount();
  // Positions may have shifted, so the old index could name another atom or a free slot; the
  // rotation restarts at the front.
  _active_idx = 0;
  if (_active_elem_num != 0) return false;
  _enabled = false;
  _slice = 0;
  _used = 0;
  comspend = 0;
  return true;
}

void NovScheduleCore::UpdateFactor(MEDTRPT_APP_TYPE type, uint32_t factor) {
  // The owner sets a new application's factor before AddApp gives it again;
  // a type not (or no longer) added keeps nothing.
  for (Atom& a : _apparr) {
    if (!a._enabled || a._type != type) continue;
    a._factor = factor;
    // Refreshes the weight sum only. Time slices keep their old lengths until AssignTimeSlice next
    // runs.
    Recount();
    return;
  }
}

// The caller's array needs room for NOVSCH_APPARR_NUM entries. Reading the first _active_elem_num
// slots relies on the packing done by Disable.
uint32_t NovScheduleCore::GetActiveApt(MEDTRPT_APP_TYPE* types) const {
  for (uint32_t i = 0; i < _active_elem_num; ++i) {
    if (!_apparr[i]._enabled) {
      CmAssertFailed(kSource, __LINE__, "atit._enabled");
      return 0;
    }
    types[i] = _apparr[i]._type;
  }
  return _active_elem_num;
}

// Leaves index untouched when no enabled atom lies at or after start, so the caller must test the
// result first.
bool NovScheduleCore::GetNextValidIndex(unsigned int& index, unsigned int start) const {
  for (unsigned int i = start; i < NOVSCH_APPARR_NUM; ++i) {
    if (_apparr[i]._enabled) {
      index = i;
      return true;
    }
  }
  return false;
}

void NovScheduleCore::SwitchActive() {
  if (_active_elem_num == 0) {
    CmAssertFailed(kSource, __LINE__, "_active_elem_num != 0");
    return;
  }
  // Wrapping by the count rather than the array size works because live atoms are contiguous: with
  // three of them, index 2 goes back to 0.
  const uint32_t next = (_active_idx + 1) % _active_elem_num;
  if (!_apparr[next]._enabled) {
    CmAssertFailed(kSource, __LINE__, "_apparr[i]._enabled");
    return;
  }
  _active_idx = next;
}

void NovScheduleCore::GetAppToSend(CouldSendPara& para) {
  const size_t n = para._input.size();
  if (n == 0) {
    CmAssertFailed(kSource, __LINE__, "input_size != 0");
    return;
  }
  // Summed in 64 bits so that several large 32-bit sizes cannot wrap and make the budget look
  // sufficient.
  uint64_t minSum = 0;
  uint64_t wantSum = 0;
  for (const auto& in : para._input) {
    minSum += in.min_bytes;
    wantSum += in.want_bytes;
  }
  const uint64_t budget = para._budget;
  para._output.reserve(n);
  // Everything waiting fits, and the surplus is split evenly. A budget of 5000 against wants of
  // 1000 and 2000 leaves 2000, so the grants are 2000 and 3000.
  if (budget >= wantSum) {
    const uint32_t extra = static_cast<uint32_t>((budget - wantSum) / n);
    for (const auto& in : para._input) para._output.push_back({in.type, in.want_bytes + extra});
    return;
  }
  // Each application gets its minimum plus an equal part of the rest, whatever it wants: 3000
  // against two minimums of 500 gives 1500 each.
  if (budget >= minSum) {
    const uint32_t extra = static_cast<uint32_t>((budget - minSum) / n);
    for (const auto& in : para._input) para._output.push_back({in.type, in.min_bytes + extra});
    return;
  }
  if (_active_idx >= NOVSCH_APPARR_NUM || !_apparr[_active_idx]._enabled) {
    CmAssertFailed(kSource, __LINE__, "_apparr[_active_idx]._enabled");
    return;
  }
  const MEDTRPT_APP_TYPE active = _apparr[_active_idx]._type;
  // Too little for all minimums, so only the application whose turn it is may send, with the whole
  // budget, and the turn then rotates. If even its minimum does not fit, the output stays empty
  // and the turn stays put, so it gets the next chance with a larger carried budget.
  for (const auto& in : para._input) {
    if (in.type != active) continue;
    if (in.min_bytes <= para._budget) {
      para._output.push_back({in.type, para._budget});
      SwitchActive();
    }
    return;
  }
}

// Backdating sendtick gives the first Scheduling call at least 20 ms of allowance, about 6552
// bytes at the default rate. burstlen is still 0 until UpdateRate or DetBurstLen runs, and outside
// start-up that clips every positive budget to nothing.
NovSendScheduler::NovSendScheduler() : sendtick(CmClock::NowMs() - 20) { SENSC_INFO("NovSendScheduler"); }

// Sets the most bytes one scheduling step may release. The lower bands use fixed sizes; above them
// a factor of 10 bytes per kbps equals 80 ms of traffic, 5 equals 40 ms and 25 equals 200 ms. At
// 4000 kbps the last two give 20000 and 100000 bytes, the larger one only with a data application,
// the speed-up flag and a good network together.
int32_t NovSendScheduler::DetBurstLen() {
  const int32_t kbps = static_cast<int32_t>(Kbps());
  if (_rate <= 0x40000) {
    burstlen = 2000;
  } else if (_rate <= 0x80000) {
    burstlen = 3600;
  } else if (_rate <= 0x100000) {
    burstlen = 7200;
  } else if (_rate <= 0x300000) {
    burstlen = kbps * 10;
  } else if (_has_data && _speedup && netwell) {
    burstlen = kbps * 25;
  } else {
    burstlen = kbps * 5;
  }
  return burstlen;
}

void NovSendScheduler::UpdateRate(uint32_t rate, bool well) {
  _rate = std::max(rate, kMinRate);
  netwell = well;
  DetBurstLen();
  SENSC_INFO("UpdateRate" << " rate=" << static_cast<unsigned long>(_rate / 1024)
                          << " burst=" << static_cast<long>(burstlen) << " appnum=" << static_cast<long>(_appnum)
                          << " netwell=" << static_cast<long>(netwell));
}

// Run when a core is switched on or off. It restarts the ring at the lowest enabled core, which
// becomes the reference for all slices. With no core enabled the indexes stay as they are and
// _appnum of 0 keeps Scheduling quiet.
void NovSendScheduler::ResetStatus() {
  _appnum = 0;
  int32_t lowest = -1;
  for (int32_t i = 0; i < 3; ++i) {
    if (!_cores[i]._enabled) continue;
    ++_appnum;
    if (lowest < 0) lowest = i;
  }
  if (lowest < 0) return;
  curidx = firstidx = lowest;
  AssignTimeSlice();
}

void NovSendScheduler::AddApp(MEDTRPT_APP_TYPE type, uint32_t factor) {
  // The unsigned cast also rejects negative values, which would otherwise index before kCoreOf.
  if (static_cast<uint32_t>(type) >= MAPPTYPE_MAX) {
    CmAssertFailed(kSource, __LINE__, "(int)apptype < MAPPTYPE_MAX");
    return;
  }
  // Joining a core that is already enabled returns false, so the ring and its slices are left
  // running and the new weight counts from the next round.
  if (_cores[kCoreOf[type]].Enable(factor, type)) ResetStatus();
  if (type == MEDTRPT_APP_DATA) _has_data = true;
  SENSC_INFO("AddApp" << " apt=" << static_cast<long>(type) << " f=" << static_cast<unsigned long>(factor)
                      << " curridx=" << static_cast<long>(curidx) << " firstidx=" << static_cast<long>(firstidx)
                      << " appnum=" << static_cast<long>(_appnum));
}

void NovSendScheduler::RemoveApp(MEDTRPT_APP_TYPE type) {
  if (static_cast<uint32_t>(type) >= MAPPTYPE_MAX) {
    CmAssertFailed(kSource, __LINE__, "(int)apptype < MAPPTYPE_MAX");
    return;
  }
  if (_cores[kCoreOf[type]].Disable(type)) {
    ResetStatus();
    SENSC_INFO("RemoveApp" << " apt=" << static_cast<long>(type) << " curridx=" << static_cast<long>(curidx)
                           << " firstidx=" << static_cast<long>(firstidx) << " appnum=" << static_cast<long>(_appnum));
  }
  if (type == MEDTRPT_APP_DATA) _has_data = false;
}

void NovSendScheduler::UpdateAppFactor(MEDTRPT_APP_TYPE type, uint32_t factor) {
  if (static_cast<uint32_t>(type) >= MAPPTYPE_MAX) {
    CmAssertFailed(kSource, __LINE__, "(int)apt < MAPPTYPE_MAX");
    return;
  }
  _cores[kCoreOf[type]].UpdateFactor(type, factor);
}

// Returns the weight of the whole core, so types sharing a core get the same answer. The type must
// be below MAPPTYPE_MAX, as it indexes the table directly.
uint32_t NovSendScheduler::GetSendFactor(MEDTRPT_APP_TYPE type) const { return _cores[kCoreOf[type]]._total_factor; }

// Deals slices in milliseconds. The first core gets the full cycle and the others get it scaled by
// their weight relative to the first, with 1 ms as the least. At 98304 bit/s the cycle is (49 +
// 10240) / 98 = 104 ms, so a core with half the first one's weight gets 52; at the default rate
// the formula gives 4 and the floor of 7 applies.
void NovSendScheduler::AssignTimeSlice() {
  const uint32_t base_factor = _cores[firstidx]._total_factor;
  if (base_factor == 0) {
    CmAssertFailed(kSource, __LINE__, "base_factor != 0");
    return;
  }
  const uint32_t perMs = _rate / 1000;
  int32_t cycle = perMs ? static_cast<int32_t>((_rate / 2000 + 10240) / perMs) : 0;
  cycle = std::max(cycle, 7);
  for (int32_t i = firstidx; i < 3; ++i) {
    NovScheduleCore& core = _cores[i];
    if (!core._enabled) continue;
    const float share = static_cast<float>(core._total_factor) / static_cast<float>(base_factor);
    core._slice = std::max(static_cast<int32_t>(share * static_cast<float>(cycle)), 1);
    core._used = 0;
  }
}

void NovSendScheduler::Scheduling(ScheduleOutput& output, int64_t now, TRPT_CC_STATUS cst) {
  NovScheduleCore& core = _cores[curidx];
  if (!core._enabled) {
    if (_appnum != 0) {
      SENSC_ERROR("Scheduling" << " curidx=" << static_cast<long>(curidx) << " firstidx=" << static_cast<long>(firstidx)
                               << " appnum=" << static_cast<long>(_appnum));
    }
    return;
  }
  if (now < sendtick) {
    SENSC_ERROR("Scheduling" << " now=" << static_cast<long long>(now) << " sendtick=" << static_cast<long long>(sendtick)
                             << " appnum=" << static_cast<long>(_appnum));
    return;
  }
  ++loop;
  const int64_t elapsed = now - sendtick;
  // comspend is what this core left unused, or overspent when negative, on its last turn, so a
  // debt delays the next send.
  int64_t length = static_cast<int64_t>(Allowance(elapsed)) + core.comspend;
  if (length > burstlen) {
    bool report = true;
    // Start-up uses its own cap in place of burstlen: with a burst of 2000, a length of 5000
    // passes whole and 15000 is cut to 10240.
    if (cst == TCCST_STARTUP) {
      length = std::min<int64_t>(length, kStartupBurst);
    } else {
      length = burstlen;
      report = elapsed > 400;
    }
    if (report) {
      SENSC_INFO("Scheduling" << " elapmills=" << static_cast<long long>(elapsed)
                              << " sendinglen=" << static_cast<long long>(length)
                              << " burstlen=" << static_cast<long>(burstlen) << " appnum=" << static_cast<long>(_appnum)
                              << " comspend=" << static_cast<long>(core.comspend)
                              << " loop=" << static_cast<unsigned long>(loop)
                              << " force=" << static_cast<unsigned long>(force) << " cst=" << static_cast<long>(cst));
      loop = 0;
      force = 0;
    }
  }
  // Returning without touching sendtick or _switched lets the time build up and keeps the switch
  // mark for the pass that finally gets a budget.
  if (elapsed < 2 || length < kMinSendLen) return;
  output._budget = static_cast<int32_t>(length);
  output._count = core.GetActiveApt(output._types);
  output._switched_with_spend = _switched && core.comspend > 0;
  _switched = false;
}

void NovSendScheduler::GetAppToSend(NovScheduleCore::CouldSendPara& para) { _cores[curidx].GetAppToSend(para); }

// Limits both credit and debt to one burst, so an idle core cannot save up a flood and a large
// overshoot cannot silence it for long. With a burst of 2000, a leftover of 5000 becomes 2000.
int32_t NovSendScheduler::ModiyComponsedLen(int32_t len) const { return std::clamp(len, -burstlen, burstlen); }

void NovSendScheduler::MoveTurn() {
  const int32_t before = curidx;
  curidx = SelectNextScheduleCore();
  _cores[curidx]._used = 0;
  // Stays false when the search comes back to the same core, which is the case with a single
  // usable core.
  _switched = curidx != before;
}

void NovSendScheduler::ScheduledDone(int32_t left, int64_t now) {
  NovScheduleCore& score = _cores[curidx];
  if (!score._enabled) {
    CmAssertFailed(kSource, __LINE__, "score._enabled");
    return;
  }
  score.comspend = ModiyComponsedLen(left);
  // Must come before sendtick moves, since the difference is the time this send consumed.
  score._used += static_cast<int32_t>(now - sendtick);
  sendtick = now;
  if (_appnum < 2) {
    score._used = 0;
    return;
  }
  const int32_t rest = score._slice - score._used;
  // A remainder worth under 2048 bits is not worth keeping: at 1000 kbps, 2 ms is only 2000 bits,
  // so the turn moves on.
  if (rest <= 0 || static_cast<int64_t>(Kbps()) * rest < 2048) {
    // Zeroed before the move so the search sees this core as spent until slices are dealt again.
    score._slice = 0;
    MoveTurn();
  }
}

// Gives up the turn without charging the elapsed time, so the next core inherits it, capped at 300
// ms: a gap of 500 ms is cut to 300. The skipped core keeps its carried credit.
void NovSendScheduler::ForceNextSchedule(int64_t now) {
  _cores[curidx]._slice = 0;
  ++force;
  MoveTurn();
  if (now - sendtick > 300) sendtick = now - 300;
  if (_appnum < 2) CmAssertFailed(kSource, __LINE__, "_appnum > 1");
}

void NovSendScheduler::SwitchPrivate() { MoveTurn(); }

// Checks whether a slice is worth taking. If slice and carry together come to 512 bytes or less,
// the core is passed over and the sum becomes its new carry, so debts shrink round by round. At
// 1000 kbps an 8 ms slice is 1000 bytes; with a debt of 800 the core is skipped holding 200, and
// the next such slice brings it to 1200.
bool NovSendScheduler::DetGoodCore(NovScheduleCore& core) {
  const int64_t budget = static_cast<int64_t>(Allowance(core._slice)) + core.comspend;
  if (budget <= kYieldBudget) {
    core.comspend = static_cast<int32_t>(budget);
    core._slice = 0;
    return false;
  }
  return true;
}

int32_t NovSendScheduler::SelectNextScheduleCore() {
  int failed = 0;
  int32_t idx = curidx;
  while (true) {
    idx = (idx + 1) % 3;
    NovScheduleCore& core = _cores[idx];
    if (core._enabled) {
      // Reaching the first core starts a new round. The slices must be dealt before DetGoodCore
      // looks at them, or a spent core would be judged on its carry alone.
      if (idx == firstidx) AssignTimeSlice();
      if (idx == 2 && firstidx != 2 && _owner) {
        MEDTRPT_APP_TYPE types[NOVSCH_APPARR_NUM];
        const uint32_t count = core.GetActiveApt(types);
        // The last core is skipped while it has nothing waiting, keeping its slice and carry. This
        // jump bypasses the failure count, but the other two positions in the ring still raise it,
        // so the loop ends.
        if (_owner->IsSendCacheEmpty(types, count)) continue;
      }
      if (DetGoodCore(core)) return idx;
    }
    if (++failed > kMaxFailedTries) {
      SENSC_ERROR("SelectNextScheduleCore" << " curridx=" << static_cast<long>(curidx)
                                           << " appnum=" << static_cast<long>(_appnum));
      return firstidx;
    }
  }
}

void NovSendScheduler::SetSpeedUpSendFlag(bool speedup) {
  // Only stored here; the burst length follows at the next DetBurstLen, normally through
  // UpdateRate.
  _speedup = speedup;
  SENSC_INFO("SetSpeedUpSendFlag" << " speedup=" << static_cast<long>(speedup));
}

}  // namespace nov
