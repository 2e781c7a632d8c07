/*
 * Checks how log lines reach the installed sink. Write hands a level and a text to the sink that
 * SetLogSink last put in place, and SetLogSink exchanges its argument with the installed one, so
 * ScopedSink restores the old state by a second exchange. Scopes must therefore end in the reverse
 * order of their start, as nested blocks do. One test runs four writer threads to show that sink
 * calls do not overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zxcapture/hwcapture/hw_log.h"

namespace zrtc::zxcapture::hwcapture::log {
namespace {

// Installs `sink` for one test and puts the sink found before back after it.
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink) : m_previous(std::move(sink)) {
    std::lock_guard<std::mutex> guard(LogMutex());
    SetLogSink(m_previous);
  }
  ~ScopedSink() {
    std::lock_guard<std::mutex> guard(LogMutex());
    SetLogSink(m_previous);
  }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink m_previous;
};

TEST(HwLogSinkTest, DefaultWriterPutsEachLineOnStandardOutput) {
  // An empty handler installs the default writer, the sink at library load.
  ScopedSink defaultWriter{Sink()};
  ::testing::internal::CaptureStdout();
  Write(1, "Create dupper failed.");
  Write(3, "Capture create session.");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Create dupper failed.\nCapture create session.\n");
}

TEST(HwLogSinkTest, EveryLevelReachesTheNewSinkAndNothingTheOldOne) {
  std::vector<std::pair<Level, std::string>> first, second;
  {
    ScopedSink a([&first](Level level, const std::string& text) { first.emplace_back(level, text); });
    Write(1, "failure");
    {
      // Replaces the first sink instead of joining it, so the next two lines land in second alone
      // until this scope ends.
      ScopedSink b([&second](Level level, const std::string& text) { second.emplace_back(level, text); });
      Write(2, "warning");
      Write(3, "progress");
    }
    Write(3, "back");
  }
  using Lines = std::vector<std::pair<Level, std::string>>;
  EXPECT_EQ(first, (Lines{{1, "failure"}, {3, "back"}}));
  EXPECT_EQ(second, (Lines{{2, "warning"}, {3, "progress"}}));
}

TEST(HwLogSinkTest, SetLogSinkHandsBackThePreviousSink) {
  int calls = 0;
  Sink mine = [&calls](Level, const std::string&) { ++calls; };
  std::lock_guard<std::mutex> guard(LogMutex());
  SetLogSink(mine);
  ASSERT_TRUE(mine);  // now the previous sink
  Sink again = mine;
  SetLogSink(again);  // puts the previous one back
  // The second exchange has returned the counting handler to again, so calling it directly raises
  // calls from 0 to 1.
  again(1, "direct");
  EXPECT_EQ(calls, 1);
}

// Lines of several threads reach the sink one whole call after the other.
TEST(HwLogSinkTest, WritersOnSeveralThreadsAreSerialised) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> lines;
  ScopedSink sink([&](Level, const std::string& text) {
    // fetch_add returns the count before it adds, so anything but 0 means another call is still
    // inside. lines has no lock of its own and relies on the same serialisation.
    if (inside.fetch_add(1) != 0) overlapped = true;
    lines.push_back(text);
    // Lets other writers run while this call still counts as inside, which makes an overlap
    // likelier to show.
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Write(3, "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
}

}  // namespace
}  // namespace zrtc::zxcapture::hwcapture::log
