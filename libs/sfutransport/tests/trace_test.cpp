// The trace text, its dispatch to the log callback, and the log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CmThread.h"
#include "CmTrace.h"
#include "CmTraceImpl.h"
#include "beamora/testing/temp_dir.h"
#include "child_run.h"
#include "trace_capture.h"

namespace {

using sfutest::TraceCapture;

TEST(TextFormat, AppendTable) {
  {  // a value that does not fit fills the text, later appends do nothing
    // 1020 letters leave room for three more characters and the terminator, so only 123 of the
    // twenty digits fits. From then on GetLength says 1024, one more than strlen.
    CmTextFormat text;
    text << std::string(1020, 'a');
    text << 12345678901234567890ull;
    EXPECT_EQ(1024u, text.GetLength());
    EXPECT_EQ(1023u, strlen(text.GetText()));
    EXPECT_EQ("123", std::string(text.GetText() + 1020));
    text << "more";
    EXPECT_EQ(1023u, strlen(text.GetText()));
  }
  struct Case {
    std::function<void(CmTextFormat&)> append;
    std::string expected;
  };
  const char* nullText = nullptr;
  char pointerText[32];
  // A null C string is expected to print as %p prints a null pointer, which differs between C
  // libraries, so the expected text is made at run time.
  snprintf(pointerText, sizeof(pointerText), "%p", static_cast<const void*>(nullptr));
  // A char prints as a letter or as a number depending on its value: 65 gives A, while 10, 127 and
  // -56 give their decimal digits.
  const std::vector<Case> cases = {
      {[&](CmTextFormat& t) { t << nullText; }, pointerText},
      {[](CmTextFormat& t) { t << std::string(); }, ""},
      {[](CmTextFormat& t) { t << static_cast<char>(10); }, "10"},
      {[](CmTextFormat& t) { t << 'A'; }, "A"},
      {[](CmTextFormat& t) { t << static_cast<char>(-56); }, "-56"},
      {[](CmTextFormat& t) { t << static_cast<char>(127); }, "127"},
      {[](CmTextFormat& t) { t << -5L << " " << 7UL; }, "-5 7"},
      {[](CmTextFormat& t) { t << 1.5; }, "1.500000"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CmTextFormat t;
    cases[i].append(t);
    // Building the string from GetLength checks the reported length along with the text.
    EXPECT_EQ(cases[i].expected, std::string(t.GetText(), t.GetLength())) << "case " << i;
  }
}

TEST(TraceApi, WriteReachesTheCallbackOnlyForTheExternalSink) {
  TraceCapture trace;
  CmTraceApi::Write(CMTRACE_OUTPUT_EXTERNAL, CMTRACE_LEVEL_WARN, "trptcommon", "line one", 8);
  // Sink 4 is not the external one, so this line must not reach the capture and only the first is
  // counted.
  CmTraceApi::Write(4, CMTRACE_LEVEL_WARN, "trptcommon", "line two", 8);
  const auto lines = trace.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("line one", lines[0].text);
  EXPECT_EQ(CMTRACE_LEVEL_WARN, lines[0].level);
  // The capture is still alive here; its destructor merely clears the callback a second time.
  CmTraceApi::SetExternalLogCallback(nullptr);
  CmTraceApi::Write(CMTRACE_OUTPUT_EXTERNAL, CMTRACE_LEVEL_WARN, "x", 1);  // no callback: nothing, no crash
}

TEST(TraceApi, PrefixCarriesLevelModuleAndZone) {
  char buffer[256];
  // Level 7 has to come out as the word error, and the returned count gives the prefix length
  // without relying on a terminator.
  const int n = CmTraceImpl::GetTracePrefix(7, "trptvideo", buffer, sizeof(buffer));
  const std::string prefix(buffer, static_cast<size_t>(n));
  EXPECT_NE(std::string::npos, prefix.find("]-[mediaserver.trptvideo]-[error]-")) << prefix;
  EXPECT_EQ(' ', prefix.back());
  // The result is capped at the buffer size, here 4, and a null module name is accepted.
  EXPECT_EQ(4, CmTraceImpl::GetTracePrefix(1, nullptr, buffer, 4));
}

// Rotation and destroy change process-wide state: they run in children.
TEST(TraceFiles, RotationAndDestroyRunInAChild) {
  // The directory must outlive the child, which learns its path from SFUTEST_DIR.
  beamora::testing::TempDir dir("sfutransport_trace");
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("TraceChild", "Rotation", {"SFUTEST_DIR=" + dir.path.string()}, &output))
      << output;
  EXPECT_EQ(0, sfutest::RunChildTest("TraceChild", "DestroyWithWorker", {}, &output)) << output;
}

// The DISABLED_ prefix keeps an ordinary run from executing this in the shared process; the parent
// test above starts it.
TEST(TraceChild, DISABLED_Rotation) {
  const std::string folder = getenv("SFUTEST_DIR");
  LogFileParam param;
  // With a limit of 100, the first 60-byte line stays in the current file. The second brings it to
  // 120 and triggers the rotation, so both lines end up in the rotated file, followed by the
  // closing line. The third starts a new file of 60 bytes.
  param.maxFileSize = 100;
  param.folder = folder;
  CmTraceApi::SetLogFileParam(param);
  const std::string line(59, 'x');
  const std::string text = line + "\n";
  CmTraceApi::Write(CMTRACE_OUTPUT_FILE, CMTRACE_LEVEL_INFO, text.c_str(), 60);
  const std::string current = folder + "/mediaserver_linux_w.log";
  // The name holds the process id of the child itself, so it has to be computed here and not in
  // the parent.
  const std::string rotated = folder + "/mediaserver_linux_" + std::to_string(getpid()) + "_0.log";
  EXPECT_TRUE(std::filesystem::exists(current));
  EXPECT_FALSE(std::filesystem::exists(rotated));
  CmTraceApi::Write(CMTRACE_OUTPUT_FILE, CMTRACE_LEVEL_INFO, text.c_str(), 60);
  ASSERT_TRUE(std::filesystem::exists(rotated));
  std::ifstream in(rotated);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(text + text + "=============================== end of this file ====================\n", ss.str());
  CmTraceApi::Write(CMTRACE_OUTPUT_FILE, CMTRACE_LEVEL_INFO, text.c_str(), 60);
  EXPECT_EQ(60u, std::filesystem::file_size(current));
}

TEST(TraceChild, DISABLED_DestroyWithWorker) {
  LogFileParam param;
  param.compress = true;
  param.enable = true;
  CmTraceApi::SetLogFileParam(param);
  CmTraceImpl* impl = CmTraceImpl::GetInstance();
  ASSERT_NE(nullptr, impl);
  // Without a worker Destroy would have nothing to join and the test would prove nothing.
  ASSERT_NE(nullptr, impl->GetWorkerForTesting());
  // The worker's exit lines go through the trace lock: Destroy must not
  // hold it while it joins.
  static int lines = 0;
  CmTraceApi::SetExternalLogCallback([](int, const char*, int) { ++lines; });
  CmTraceApi::Destroy();
  EXPECT_EQ(nullptr, CmTraceImpl::GetInstance());
  // Setting a callback after Destroy must not bring the instance back, and the late write must add
  // no line.
  CmTraceApi::SetExternalLogCallback([](int, const char*, int) { ++lines; });
  EXPECT_EQ(nullptr, CmTraceImpl::GetInstance());
  const int before = lines;
  CmTraceApi::Write(CMTRACE_OUTPUT_EXTERNAL, CMTRACE_LEVEL_INFO, "late", 4);
  EXPECT_EQ(before, lines);
}

}  // namespace
