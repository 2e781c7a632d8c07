#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/threading/shared_ptr_cell.h"
#include "marl/base/threading/signal.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/wait.h"

using namespace marl::base::threading;
using beamora::testing::ThreadCpuSeconds;
using beamora::testing::ThreadState;
using beamora::testing::WaitUntil;

namespace {

// A thread that a real-time thread preempts on its core stands still for as
// long as the real-time thread runs. These tests stop a thread wherever it
// is with a signal whose handler waits on a pipe, and look at what a second
// thread that reads the same pointer does meanwhile: it must sleep in the
// kernel (letting the stopped thread's core go to it), not spin.
int g_stopped[2] = {-1, -1};
int g_resume[2] = {-1, -1};

void HoldStill(int) {
  char byte = 's';
  (void)!write(g_stopped[1], &byte, 1);
  (void)!read(g_resume[0], &byte, 1);
}

class Stopper {
 public:
  Stopper() {
    EXPECT_EQ(pipe2(g_stopped, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(g_resume, O_CLOEXEC), 0);
    struct sigaction action {};
    action.sa_handler = HoldStill;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGUSR2, &action, &m_previous), 0);
  }
  ~Stopper() {
    sigaction(SIGUSR2, &m_previous, nullptr);
    for (int* fds : {g_stopped, g_resume}) {
      close(fds[0]);
      close(fds[1]);
      fds[0] = fds[1] = -1;
    }
  }
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;

  void Stop(pthread_t thread) {
    ASSERT_EQ(pthread_kill(thread, SIGUSR2), 0);
    char byte = 0;
    ASSERT_EQ(read(g_stopped[0], &byte, 1), 1);
  }
  void Resume() {
    char byte = 'r';
    ASSERT_EQ(write(g_resume[1], &byte, 1), 1);
  }

 private:
  struct sigaction m_previous {};
};

enum class ReaderWait { Passed, Slept, Spun };

// Stops `holder` (which runs `hold` in a loop) and reads on a new thread: the
// read passes when the holder stopped outside its critical section; else the
// reader either sleeps or burns CPU until the holder goes on.
ReaderWait ReadWhileStopped(Stopper& stopper, pthread_t holder, const std::function<void()>& read, double* spent) {
  stopper.Stop(holder);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    tid = gettid();
    read();
    done = true;
  });
  ReaderWait wait = ReaderWait::Spun;
  WaitUntil([&] {
    if (done) {
      wait = ReaderWait::Passed;
      return true;
    }
    const pid_t id = tid.load();
    if (id == 0) return false;
    *spent = ThreadCpuSeconds(id);
    if (ThreadState(id) == 'S') {
      wait = ReaderWait::Slept;
      return true;
    }
    return *spent >= 0.2;  // spinning
  });
  stopper.Resume();
  reader.join();
  return wait;
}

// Runs `hold` on a thread and tries until that thread is caught inside it.
void ExpectReaderSleeps(const std::function<void()>& hold, const std::function<void()>& read) {
  Stopper stopper;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> rounds{0};
  std::thread holder([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      hold();
      rounds.fetch_add(1, std::memory_order_relaxed);
    }
  });
  bool caught = false;
  for (int attempt = 0; attempt < 1000 && !caught; ++attempt) {
    // A signal sent while the last one's handler runs would stop the holder
    // where it stood before: let it go a few rounds on first.
    const unsigned before = rounds.load();
    while (rounds.load() - before < 3) std::this_thread::yield();
    double spent = 0;
    const auto wait = ReadWhileStopped(stopper, holder.native_handle(), read, &spent);
    if (wait == ReaderWait::Passed) continue;
    caught = true;
    EXPECT_EQ(wait, ReaderWait::Slept) << "the reader spun " << spent * 1000 << " ms of CPU on a stopped holder";
  }
  stop = true;
  holder.join();
  EXPECT_TRUE(caught) << "the holder was never stopped inside its critical section";
}

}  // namespace

TEST(SharedPtrCell, ReaderSleepsWhileAStoppedThreadHoldsTheCell) {
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  SharedPtrCell<int> cell{first};
  const std::vector<std::pair<std::string, std::function<void()>>> holders = {
      {"load", [&] { (void)cell.load(); }},
      {"store",
       [&] {
         cell.store(second);
         cell.store(first);
       }},
      {"exchange", [&] { (void)cell.exchange(cell.exchange(second)); }},
  };
  for (const auto& [name, hold] : holders) {
    SCOPED_TRACE(name);
    ExpectReaderSleeps(hold, [&] { EXPECT_NE(cell.load(), nullptr); });
  }
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(first.use_count() + second.use_count(), 3);  // the cell holds one of them
}

TEST(SharedPtrCell, KeepsItsValueAndReleasesTheReplacedOne) {
  SharedPtrCell<int> cell;
  EXPECT_EQ(cell.load(), nullptr);
  auto value = std::make_shared<int>(7);
  std::weak_ptr<int> watch = value;
  cell.store(value);
  value.reset();
  EXPECT_EQ(*cell.load(), 7);
  auto old = cell.exchange(std::make_shared<int>(8));
  EXPECT_EQ(*old, 7);
  old.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(*static_cast<std::shared_ptr<int>>(cell), 8);
}

TEST(Signal, EmissionSleepsWhileAStoppedThreadEmitsTheSameSignal) {
  Signal<void(int)> signal;
  ExpectReaderSleeps([&] { signal(1); }, [&] { signal(2); });
  std::atomic<int> calls{0};
  auto connection = signal.Connect([&](int) { ++calls; });
  ExpectReaderSleeps([&] { signal(1); }, [&] { signal(2); });
  EXPECT_GT(calls.load(), 0);
}
