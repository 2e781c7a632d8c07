#include "marl/base/threading/clock.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "marl/base/threading/fake_clock.h"
#include "timer_service.h"

namespace marl::base::threading {

// The C library's wrapper until this library's initialisation, so a reading
// taken earlier is still right.
constinit std::atomic<bool> detail::g_clockIsFake{false};
constinit detail::ClockGettime detail::g_coarseGettime = &::clock_gettime;

namespace {

std::atomic<bool> g_installed{false};  // owned by the one FakeClock
auto& g_fake = detail::g_clockIsFake;  // what readers look at
std::atomic<int> g_pendingWakes{0};
std::atomic<Clock::TimePoint::rep> g_fakeNow{0};

// The kernel's own clock_gettime from the vDSO, called without the C
// library's wrapper; the wrapper where the vDSO does not export it.
detail::ClockGettime VdsoClockGettime() {
  void* vdso = ::dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  void* symbol = vdso ? ::dlsym(vdso, "__vdso_clock_gettime") : nullptr;
  return symbol ? reinterpret_cast<detail::ClockGettime>(symbol) : &::clock_gettime;
}

// How long a real wait lasts on a fake clock before its waiter looks again.
constexpr std::chrono::milliseconds kFakeClockLook{2};

}  // namespace

Clock::TimePoint Clock::Now() noexcept {
  if (g_fake.load(std::memory_order_acquire)) return TimePoint(TimePoint::duration(g_fakeNow.load()));
  return std::chrono::steady_clock::now();
}

// Set while the library loads, before any thread of its users runs.
[[maybe_unused]] const bool g_vdsoResolved = (detail::g_coarseGettime = VdsoClockGettime(), true);

bool Clock::IsFake() noexcept { return g_fake.load(std::memory_order_acquire); }

struct detail::ClockWake::State {
  std::mutex mutex;
  std::function<void()> wake;
  bool done = false;

  // Runs the wake, or drops it (cancel); once.
  void End(bool run) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    done = true;
    --g_pendingWakes;
    if (run && wake) wake();
    wake = nullptr;
  }
};

namespace detail {

void SetFakeNow(Clock::TimePoint now) noexcept { g_fakeNow.store(now.time_since_epoch().count()); }

bool InstallFakeClock(bool install) noexcept {
  if (!install) {
    g_fake.store(false, std::memory_order_release);
    g_installed.store(false, std::memory_order_release);
    return true;
  }
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  SetFakeNow(std::chrono::steady_clock::now());
  g_fake.store(true, std::memory_order_release);
  return true;
}

void RunClockWake(const std::shared_ptr<ClockWake::State>& wake) { wake->End(true); }

void CountArmedClockWake() noexcept { ++g_pendingWakes; }

std::chrono::steady_clock::time_point RealWaitUntil(Clock::TimePoint deadline,
                                                    std::chrono::nanoseconds slice) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (Clock::IsFake()) return now + kFakeClockLook;
  if (slice.count() > 0 && now + slice < deadline) return now + slice;
  return deadline;
}

}  // namespace detail

detail::ClockWake::ClockWake(Clock::TimePoint deadline, std::function<void()> wake) {
  if (!Clock::IsFake()) return;
  m_state = std::make_shared<State>();
  m_state->wake = std::move(wake);
  detail::TimerService::Get().ArmWake(m_state, deadline);
}

detail::ClockWake::~ClockWake() { Cancel(); }

void detail::ClockWake::Cancel() noexcept {
  if (m_state) m_state->End(false);
}

FakeClock::FakeClock() {
  if (!detail::InstallFakeClock(true)) throw std::logic_error("a FakeClock is installed already");
  detail::TimerService::Get().ClockChanged();
}

FakeClock::~FakeClock() {
  detail::InstallFakeClock(false);
  detail::TimerService::Get().ClockChanged();
}

Clock::TimePoint FakeClock::Now() const noexcept { return Clock::Now(); }

int FakeClock::PendingWaits() const noexcept { return g_pendingWakes.load(); }

void FakeClock::Advance(std::chrono::nanoseconds step) {
  const auto target = Clock::Now() + (step.count() > 0 ? step : std::chrono::nanoseconds(0));
  detail::TimerService::Get().AdvanceFakeClock(target);
}

}  // namespace marl::base::threading
