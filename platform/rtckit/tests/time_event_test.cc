/*
 * Checks the clock readings, the event and the read-only file wrapper that the kit offers. The
 * clock tests compare readings under a scoped fake clock with the real one, the event tests cover
 * both reset modes and waking across threads, and the file test walks one temporary file from
 * opening to closing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "rtckit/rtc_base/event.h"
#include "rtckit/rtc_base/system/file_wrapper.h"
#include "rtckit/rtc_base/time_utils.h"

namespace {

TEST(ClockTest, ReadingsFollowTheFrameworksFakeClockAndComeBackAfterIt) {
  const int64_t before = rtc::TimeMillis();
  {
    // Fake time holds for this scope only; it moves by Advance alone, so the exact comparisons
    // below cannot race with real time.
    marl::base::threading::FakeClock clock;
    const int64_t start = rtc::TimeMillis();
    EXPECT_EQ(rtc::TimeNanos(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    clock.Now().time_since_epoch())
                                    .count());
    EXPECT_EQ(rtc::TimeMicros(), rtc::TimeNanos() / 1000);
    clock.Advance(std::chrono::milliseconds(160));
    EXPECT_EQ(rtc::TimeMillis(), start + 160);
    EXPECT_EQ(rtc::TimeSince(start), 160);
    const int64_t micros = rtc::TimeMicros();
    // Less than one millisecond, so a microsecond reading derived from whole milliseconds would
    // miss it.
    clock.Advance(std::chrono::microseconds(999));
    EXPECT_EQ(rtc::TimeMicros(), micros + 999);
    const int64_t system = rtc::SystemTimeNanos();
    clock.Advance(std::chrono::hours(1));
    EXPECT_EQ(rtc::TimeMicros(), micros + 999 + 3600LL * 1000 * 1000);
    // The bound is 30 minutes in nanoseconds, half the faked hour: a clock that followed the fake
    // would exceed it, while a slow test run stays far below.
    EXPECT_LT(rtc::SystemTimeNanos() - system, 1800LL * rtc::kNumNanosecsPerMillisec * 1000)
        << "the scheduling clock stays real";
  }
  const int64_t after = rtc::TimeMillis();
  EXPECT_GE(after, before);
  // The system clock is read after `after` was taken, so this holds only if TimeMillis is back on
  // that clock with none of the faked hour left.
  EXPECT_LE(after, rtc::SystemTimeNanos() / rtc::kNumNanosecsPerMillisec);
}

TEST(ClockTest, SystemClockIsMonotonicAndAdvances) {
  const int64_t a = rtc::TimeMillis();
  int64_t last = a;
  bool monotonic = true;
  EXPECT_TRUE(beamora::testing::WaitUntil([&] {
    const int64_t now = rtc::TimeMillis();
    monotonic = monotonic && now >= last;
    last = now;
    return now - a >= 20;
  }));
  EXPECT_TRUE(monotonic);
}

TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
  rtc::Event event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0)) << "the signal was consumed";
  // Reset withdraws a signal that no wait has consumed yet.
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, ManualResetStaysSignalled) {
  // Manual reset and initially signalled: the first wait succeeds without any Set, and the second
  // shows that waiting does not consume the signal.
  rtc::Event event(true, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, WaitTimesOutAndWakesOnSetFromOtherThread) {
  rtc::Event event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting) std::this_thread::yield();
    event.Set();
  });
  // Set may still come before the wait below has begun; the event keeps its signal until a wait
  // takes it, so either order passes.
  waiting = true;
  EXPECT_TRUE(event.Wait(rtc::Event::kForever));
  setter.join();
}

TEST(FileWrapperTest, ReadsSizesSeeksAndCloses) {
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/rtckit_file_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "0123456789";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);

  webrtc::FileWrapper file = webrtc::FileWrapper::OpenReadOnly(std::string(path));
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(file.FileSize(), content.size());
  ASSERT_TRUE(file.SeekTo(4));
  // Zero-filled so that the 6 bytes read from offset 4 of 10 form a terminated string for the
  // comparison.
  char buf[16] = {};
  // Asking for 16 bytes with 6 left gives a short read, which also reaches the end that ReadEof
  // reports.
  EXPECT_EQ(file.Read(buf, sizeof(buf)), 6u);
  EXPECT_EQ(std::string(buf), "456789");
  EXPECT_TRUE(file.ReadEof());
  EXPECT_TRUE(file.Rewind());
  EXPECT_EQ(file.Read(buf, 2), 2u);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.is_open());
  // After Close a read answers 0 and the size is empty, instead of touching the closed file.
  EXPECT_EQ(file.Read(buf, 2), 0u);
  EXPECT_FALSE(file.FileSize().has_value());
  std::remove(path);

  EXPECT_FALSE(webrtc::FileWrapper::OpenReadOnly("/nonexistent/dir/file.jpg").is_open());
  EXPECT_FALSE(webrtc::FileWrapper::OpenReadOnly(static_cast<const char*>(nullptr)).is_open());
}

}  // namespace
