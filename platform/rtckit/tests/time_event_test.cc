#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "rtckit/rtc_base/event.h"
#include "rtckit/rtc_base/system/file_wrapper.h"
#include "rtckit/rtc_base/time_utils.h"

namespace {

TEST(ClockTest, FakeClockHookReplacesReadingsAndIsRestored) {
  const int64_t before = rtc::TimeMillis();
  {
    rtc::ScopedFakeClock clock;
    clock.SetTimeMillis(5000);
    EXPECT_EQ(rtc::TimeMillis(), 5000);
    EXPECT_EQ(rtc::TimeMicros(), 5000 * 1000);
    clock.AdvanceTimeMillis(160);
    EXPECT_EQ(rtc::TimeMillis(), 5160);
    EXPECT_EQ(rtc::TimeSince(5000), 160);
    clock.AdvanceTimeMicros(999);
    EXPECT_EQ(rtc::TimeMillis(), 5160);
    EXPECT_EQ(rtc::GetClockForTesting(), &clock);
  }
  EXPECT_EQ(rtc::GetClockForTesting(), nullptr);
  EXPECT_GE(rtc::TimeMillis(), before);
}

TEST(ClockTest, SystemClockIsMonotonic) {
  const int64_t a = rtc::TimeMillis();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t b = rtc::TimeMillis();
  EXPECT_GE(b - a, 19);
}

TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
  rtc::Event event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0)) << "the signal was consumed";
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, ManualResetStaysSignalled) {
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
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(rtc::Event::kForever));
  setter.join();
}

TEST(FileWrapperTest, ReadsSizesSeeksAndCloses) {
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
  char buf[16] = {};
  EXPECT_EQ(file.Read(buf, sizeof(buf)), 6u);
  EXPECT_EQ(std::string(buf), "456789");
  EXPECT_TRUE(file.ReadEof());
  EXPECT_TRUE(file.Rewind());
  EXPECT_EQ(file.Read(buf, 2), 2u);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.Read(buf, 2), 0u);
  EXPECT_FALSE(file.FileSize().has_value());
  std::remove(path);

  EXPECT_FALSE(webrtc::FileWrapper::OpenReadOnly("/nonexistent/dir/file.jpg").is_open());
  EXPECT_FALSE(webrtc::FileWrapper::OpenReadOnly(static_cast<const char*>(nullptr)).is_open());
}

}  // namespace
