/*
 * Checks how log messages are filtered, formatted and delivered to sinks. Test sinks record what
 * they receive, and each message passes two separate gates: the sink's own minimum severity and
 * the debug output level. Sink registration and the debug level outlive a single test, so tests
 * remove their stack-allocated sinks before returning and set the level again after changing it.
 */
#include "rtckit/rtc_base/logging.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

static_assert(rtc::LS_VERBOSE == 0 && rtc::LS_INFO == 1 && rtc::LS_WARNING == 2 &&
              rtc::LS_ERROR == 3 && rtc::LS_NONE == 4);

// Keeps the two overloads in separate lists, which shows that a sink overriding the severity
// overload is not called a second time through the plain one. The lock covers writes only; tests
// read the lists after removing the sink.
class RecordingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(message);
    severities.push_back(severity);
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    plain.push_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<rtc::LoggingSeverity> severities;
  std::vector<std::string> plain;
};

// Keeps only the message-only overload, like a sink that ignores severity.
class PlainSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

TEST(LoggingTest, SinkGetsFileLinePrefixAndSeverityFromItsMinimum) {
  RecordingSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
  RTC_LOG(LS_INFO) << "dropped";
  // Must stay directly above the warning, since the expected prefix contains that statement's line
  // number.
  const int line = __LINE__ + 1;
  RTC_LOG(LS_WARNING) << "Capture " << 42 << ", Instance=" << 7;
  RTC_LOG(LS_ERROR) << "bad";
  rtc::LogMessage::RemoveLogToStream(&sink);
  RTC_LOG(LS_ERROR) << "after removal";

  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0], "(logging_test.cc:" + std::to_string(line) + "): Capture 42, Instance=7");
  EXPECT_EQ(sink.severities[0], rtc::LS_WARNING);
  EXPECT_EQ(sink.severities[1], rtc::LS_ERROR);
  EXPECT_TRUE(sink.plain.empty());
}

TEST(LoggingTest, VerboseReachesSinkAddedAtZeroWhileDebugIsOff) {
  const rtc::LoggingSeverity old_debug = rtc::LogMessage::GetLogToDebug();
  // 5 lies above LS_NONE (4), so no severity passes the debug gate and only the sink keeps
  // messages alive.
  rtc::LogMessage::LogToDebug(static_cast<rtc::LoggingSeverity>(5));
  RecordingSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);  // updates, not a second entry
  const int before = rtc::LogMessage::GetLogToStreamCount();
  RTC_LOG_V(0) << "verbose";
  // LS_NONE is numerically above the sink's minimum, yet must not be delivered.
  RTC_LOG(LS_NONE) << "never";
  rtc::LogMessage::RemoveLogToStream(&sink);
  EXPECT_EQ(rtc::LogMessage::GetLogToStreamCount(), before - 1);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.severities[0], rtc::LS_VERBOSE);
  // With the sink gone and debug output off, even errors have nowhere to go.
  EXPECT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_ERROR));
  rtc::LogMessage::LogToDebug(old_debug);
}

TEST(LoggingTest, DefaultOverloadsForwardToMessageOnly) {
  PlainSink sink;
  rtc::LogSink& base = sink;
  // Called through the base reference because PlainSink's single override hides the other
  // overloads by name.
  base.OnLogMessage("text", rtc::LS_INFO, "Tag");
  base.OnLogMessage("more", rtc::LS_ERROR);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"Tag: text", "more"}));
}

TEST(LoggingTest, ArgumentsAreNotEvaluatedForNoopSeverity) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  int evaluated = 0;
  auto touch = [&] { return ++evaluated; };
  // The macro skips the whole stream expression, so touch() does not run; log arguments must not
  // carry needed side effects.
  RTC_LOG(LS_INFO) << touch();
  EXPECT_EQ(evaluated, 0);
  rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
}

}  // namespace
