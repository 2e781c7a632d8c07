#include "CmClock.h"

#include <time.h>

#include <atomic>
#include <map>
#include <mutex>

#include "CmTimeValue.h"

namespace {

std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manualUs{0};

struct Wakers {
  std::mutex mutex;
  std::map<const void*, std::function<void()>> wakers;
};

Wakers& TheWakers() {
  static Wakers* wakers = new Wakers;
  return *wakers;
}

int64_t RealMonotonicUs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t CmClock::NowUs() {
  if (g_manual.load(std::memory_order_acquire)) return g_manualUs.load(std::memory_order_acquire);
  return RealMonotonicUs();
}

int64_t CmClock::CoarseNowUs() {
  if (g_manual.load(std::memory_order_acquire)) return g_manualUs.load(std::memory_order_acquire);
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t CmClock::NowMs() { return NowUs() / 1000; }

void CmClock::SetManualForTesting(bool aManual) {
  if (aManual) g_manualUs.store(RealMonotonicUs(), std::memory_order_release);
  g_manual.store(aManual, std::memory_order_release);
  AdvanceUs(0);
}

bool CmClock::IsManual() { return g_manual.load(std::memory_order_acquire); }

void CmClock::Advance(int64_t aMs) { AdvanceUs(aMs * 1000); }

void CmClock::AdvanceUs(int64_t aUs) {
  if (g_manual.load(std::memory_order_acquire)) g_manualUs.fetch_add(aUs, std::memory_order_acq_rel);
  // Called under the lock, so that a waiter that removes itself is never
  // woken after it has gone.
  Wakers& w = TheWakers();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (auto& entry : w.wakers) entry.second();
}

void CmClock::AddWaker(const void* aKey, std::function<void()> aWake) {
  Wakers& w = TheWakers();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.wakers[aKey] = std::move(aWake);
}

void CmClock::RemoveWaker(const void* aKey) {
  Wakers& w = TheWakers();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.wakers.erase(aKey);
}

// ---- CCmTimeValue ----

const CCmTimeValue CCmTimeValue::s_tvZero(0, 0);
const CCmTimeValue CCmTimeValue::s_tvMax(INT64_MAX, 999999);

void CCmTimeValue::Normalize() {
  if (m_lUsec >= 1000000 || m_lUsec <= -1000000) {
    m_lSec += m_lUsec / 1000000;
    m_lUsec %= 1000000;
  }
  if (m_lSec > 0 && m_lUsec < 0) {
    --m_lSec;
    m_lUsec += 1000000;
  } else if (m_lSec < 0 && m_lUsec > 0) {
    ++m_lSec;
    m_lUsec -= 1000000;
  }
}

int64_t CCmTimeValue::GetMsecCeil() const {
  if (*this <= s_tvZero) return 0;
  if (m_lSec > INT64_MAX / 1000 - 1) return INT64_MAX;
  return m_lSec * 1000 + (m_lUsec + 999) / 1000;
}

CCmTimeValue& CCmTimeValue::operator+=(const CCmTimeValue& aRight) {
  m_lSec += aRight.m_lSec;
  m_lUsec += aRight.m_lUsec;
  Normalize();
  return *this;
}

CCmTimeValue& CCmTimeValue::operator-=(const CCmTimeValue& aRight) {
  m_lSec -= aRight.m_lSec;
  m_lUsec -= aRight.m_lUsec;
  Normalize();
  return *this;
}

// The monotonic clock (or the tests' manual one) rather than the wall clock:
// every caller measures an age or a duration (DNS record expiry, event and
// reactor timings), which a wall clock stepped by the time service would
// break; no caller shows or sends a time of day.
CCmTimeValue CCmTimeValue::GetTimeOfDay() { return FromUs(CmClock::NowUs()); }

CCmTimeValue CCmTimeValue::GetBootTime() { return FromUs(CmClock::NowUs()); }
