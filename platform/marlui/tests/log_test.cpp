/*
 * Tests the logging macros against backends that keep their lines in memory. A macro call is
 * checked against the mask, formatted, given its tag and source position, and handed to the one
 * registered backend. Registration and mask hold for the whole process, so the fixture sets its
 * backend before each test and resets both afterwards. Two tests use threads, to show that
 * unregistering waits for a running write and that parallel writes lose nothing.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "marlui/log.h"

namespace {

struct Line {
  int level;
  std::string tag, source, text;
};

class RecordingLog : public marlui::log::LogWrapperInterface {
 public:
  // Writes can come from several threads at once, hence the lock. The tag and the source arrive as
  // views and are copied, because the lines are read after the call has returned.
  void WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) override {
    std::lock_guard lock(mutex);
    lines.push_back({level, std::string(tag), std::string(source), text});
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { marlui::log::LogWrapperManager::registerLogWrapperImpl(&log); }
  void TearDown() override {
    // Must come before the fixture is destroyed, since the registered pointer refers to its log
    // member.
    marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
    // With all bits set, every level passes again for the next test.
    marlui::log::LogWrapperManager::setLogMask(~0);
  }
  RecordingLog log;
};

TEST_F(LogTest, FormatsArgumentsInOrder) {
  struct Case {
    std::string expected;
    std::function<void()> write;
  };
  // Some rows hold rules that are easy to miss: booleans are written as 1 and 0, a surplus
  // argument is dropped, and the mark U+E000 in front of a key is left out of the line.
  const std::vector<Case> cases = {
      {"a 1 b two", [] { MARLUI_LOG_INFO("T", "a {} b {}", 1, "two"); }},
      {"flag 1 0", [] { MARLUI_LOG_INFO("T", "flag {} {}", true, false); }},
      {"no placeholders", [] { MARLUI_LOG_INFO("T", "no placeholders", 7); }},
      {"Zoë 会议", [] { MARLUI_LOG_INFO("T", "{} {}", QString::fromUtf8("Zoë"), std::string("会议")); }},
      {"key common.Failed", [] { MARLUI_LOG_INFO("T", "key {}", QString(QChar(0xE000)) + "common.Failed"); }},
      {"", [] { MARLUI_LOG_INFO("T", ""); }},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    c.write();
    ASSERT_EQ(log.lines.size(), 1u) << c.expected;
    EXPECT_EQ(log.lines[0].text, c.expected);
    EXPECT_EQ(log.lines[0].level, marlui::log::kInfo);
    EXPECT_EQ(log.lines[0].tag, "T");
  }
}

TEST_F(LogTest, TooManyPlaceholdersOrBadFormatWritesNoLine) {
  // One argument is passed each time: the first format asks for two, the second has an unclosed
  // brace, and the third gives an integer a format type it doesn't have.
  for (const char* format : {"{} {}", "{", "{:q}"}) {
    log.lines.clear();
    MARLUI_LOG_ERROR("T", format, 1);
    // A half-finished "{} {}" would leave a line with "1 " in it, so this looks for such a remnant
    // before the count is checked.
    for (const Line& line : log.lines) EXPECT_EQ(line.text.find("1 "), std::string::npos) << line.text;
    ASSERT_EQ(log.lines.size(), 1u) << format;
    // The call was made at error level, so a line at warning level can't be the message itself.
    EXPECT_EQ(log.lines[0].level, marlui::log::kWarning) << "only the refusal is written";
  }
}

TEST_F(LogTest, SourceIsFileAndLine) {
  // The number is that of the next line, so the macro call has to stay directly below this one.
  const int line = __LINE__ + 1;
  MARLUI_LOG_DEBUG("T", "x");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].source, "log_test.cpp:" + std::to_string(line));
}

TEST_F(LogTest, MaskPassesOnlyLevelsWithAllBitsOn) {
  using M = marlui::log::LogWrapperManager;
  M::setLogMask(marlui::log::kError | marlui::log::kWarning);
  MARLUI_LOG_ERROR("T", "e");
  MARLUI_LOG_WARN("T", "w");
  MARLUI_LOG_INFO("T", "i");
  // The mask has the error bit but not the info bit. A test for any common bit would let this line
  // through; a test for all bits stops it.
  MARLUI_LOG_AT(marlui::log::kError | marlui::log::kInfo, "T", "mixed");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].text, "e");
  EXPECT_EQ(log.lines[1].text, "w");
}

TEST_F(LogTest, LastRegistrationWinsAndNullStops) {
  RecordingLog other;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&other);
  MARLUI_LOG_INFO("T", "to other");
  // Also detaches other before it leaves scope at the end of the test.
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
  MARLUI_LOG_INFO("T", "to nobody");
  EXPECT_TRUE(log.lines.empty());
  ASSERT_EQ(other.lines.size(), 1u);
  EXPECT_EQ(other.lines[0].text, "to other");
}

// A backend held in a write: unregistering it waits for that write, so that
// the backend may be destroyed once the registration returns.
TEST(LogRegistration, UnregisteringWaitsForAWriteInProgress) {
  // WriteLog stays blocked until released is set, which keeps a write in progress for as long as
  // the test needs. The mutex guards the flags as well as events, whose order is the result of the
  // test.
  struct HeldLog : marlui::log::LogWrapperInterface {
    void WriteLog(int, std::string_view, std::string_view, const std::string&) override {
      std::unique_lock lock(mutex);
      entered = true;
      changed.notify_all();
      // Waiting gives up the mutex, so the test can see entered and set released in the meantime.
      changed.wait(lock, [&] { return released; });
      events.push_back("write ended");
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, unregistered = false;
    std::vector<std::string> events;
  } held;
  using M = marlui::log::LogWrapperManager;
  M::registerLogWrapperImpl(&held);
  std::thread writer([] { MARLUI_LOG_INFO("T", "held"); });
  {
    std::unique_lock lock(held.mutex);
    // Without this wait the unregistration could come before the write had begun, and there would
    // be nothing to wait for.
    held.changed.wait(lock, [&] { return held.entered; });
  }
  std::thread unregistering([&] {
    M::registerLogWrapperImpl(nullptr);
    // Taken only after the registration call has returned, so the entry made below marks the
    // moment of that return.
    std::lock_guard lock(held.mutex);
    held.unregistered = true;
    held.events.push_back("unregistered");
    held.changed.notify_all();
  });
  {
    // A registration that does not wait returns at once; one that waits is
    // given a moment to show it does not.
    std::unique_lock lock(held.mutex);
    held.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return held.unregistered; });
    // Set whether or not the wait timed out, since the writer and the joins below would otherwise
    // hang. An unregistration that returned early has already made its entry by now, and the order
    // check at the end fails.
    held.released = true;
    held.changed.notify_all();
  }
  writer.join();
  unregistering.join();
  EXPECT_EQ(held.events, (std::vector<std::string>{"write ended", "unregistered"}));
}

TEST_F(LogTest, EightThreadsLoseNoLine) {
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) MARLUI_LOG_INFO("T", "{}:{}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 500 lines each make 4000.
  ASSERT_EQ(log.lines.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  for (const Line& line : log.lines) {
    // stoi stops at the colon, so "3:17" gives thread 3. Lines of different threads may mix, but
    // those of one thread must count up from 0 without a gap.
    const int t = std::stoi(line.text);
    EXPECT_EQ(line.text, std::to_string(t) + ":" + std::to_string(next[t]++)) << "per-thread order";
  }
}

}  // namespace
