// The video tool module and its synchronous client over testing/vidkit, a
// stand-in library recording the raw bytes of what it is handed: the
// boundary records against layouts written out here, failures, the account
// events, the log function and the library's registration.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/component_modules.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/library.h"
#include "marl/grand_account/grand_account.h"
#include "marl/video_tool/video_tool_api.h"
#include "marl/video_tool/video_tool_impl.h"

namespace marl::video_tool::test {
namespace {

using beamora::testing::LogCapture;
using client_api::test::RegisteredModule;

// Little-endian bytes of `value` as hex.
template <typename T>
std::string Hex(T value) {
  unsigned char bytes[sizeof(T)];
  // memcpy takes the value's bytes as they lie in memory, so the little-endian order is that of
  // the machine. For a 32-bit 7 the text is 07000000, and for -2 it is feffffff.
  std::memcpy(bytes, &value, sizeof(T));
  std::string text;
  // Two digits and the terminating zero that snprintf writes.
  char pair[3];
  for (unsigned char b : bytes) {
    // The padding to two digits matters because the tests below compute offsets into the text at
    // two characters per byte.
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// One field of a record line: "<field>=<value>".
std::string Field(const std::string& line, const std::string& field) {
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    // Requiring the name at the start of the word and the "=" right behind it keeps a field from
    // matching a longer name. As the line is split at blanks, a value must not contain any.
    if (word.rfind(field + "=", 0) == 0) return word.substr(field.size() + 1);
  }
  // An absent field gives a text that names it, so a failed comparison shows what was missing
  // instead of an empty value.
  return "<missing " + field + ">";
}

class VideoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("BEAMORA_VIDKIT_RECORD", m_record.c_str(), 1);
    ::setenv("BEAMORA_VIDKIT_SCRIPT", m_script.c_str(), 1);
    // Tests start with the complete library and switch to another variant where they need one.
    UseLibrary("full");
  }
  void TearDown() override {
    ::unsetenv("BEAMORA_VIDKIT_RECORD");
    ::unsetenv("BEAMORA_VIDKIT_SCRIPT");
    // The search folders are global to the process, so they are emptied to keep this test's choice
    // from reaching the next one.
    base::filesystem::Library::SetSearchFolders({});
  }
  // "full", "partial", or "none" (a folder without the library).
  void UseLibrary(const std::string& variant) {
    // For "none" the search goes to the test's own temporary folder, which holds the record and
    // script files but no library.
    base::filesystem::Library::SetSearchFolders(
        {variant == "none" ? m_dir.path.string() : std::string(VIDKIT_FOLDER) + "/" + variant});
  }
  // The stream is a temporary that is closed at the end of the statement, so the text is on disk
  // before the next library call. Opening the file truncates it, so a new script replaces the
  // previous one.
  void Script(const std::string& text) { std::ofstream(m_script) << text; }
  // The file is read anew on each call, which lets tests poll it. If it does not exist yet, the
  // result is an empty list.
  std::vector<std::string> Records() const {
    std::vector<std::string> lines;
    std::ifstream in(m_record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared first because the two paths below are built from it during initialisation.
  beamora::testing::TempDir m_dir{"video_tool_test"};
  std::string m_record = (m_dir.path / "record.txt").string();
  std::string m_script = (m_dir.path / "script.txt").string();
  std::shared_ptr<VideoToolImpl> m_tool = std::make_shared<VideoToolImpl>();
};

// The records as the library received them, byte for byte: the first-frame
// request {source, target, param1, param2} and the transcode request
// {source, target, 16 settings bytes, param1, param2, int64 -1, int64 0},
// pointers at 0 and 8 (their texts read through them by the library).
TEST_F(VideoToolTest, TheLibraryReceivesTheRecordsOfItsLayout) {
  RegisteredModule<VideoTool> registered(m_tool);
  // A script line names the entry, then its answer, then here the seven numbers of the format. The
  // negative number and the largest 32-bit one show that sign and full range survive.
  Script("VidkitDecodeVideoFormat 0 1920 1080 30 -4 5 6 2147483647\n");
  const auto format = VideoToolApi::DecodeVideoFormat("/in/a.mp4");
  EXPECT_EQ(format.code, 900200);
  EXPECT_EQ(format.message, "");
  EXPECT_EQ(format.value.values, (std::array<int32_t, 7>{1920, 1080, 30, -4, 5, 6, 2147483647}));

  EXPECT_EQ(VideoToolApi::DecodeVideoFirstFrame({"/in/b.mp4", "/out/b.png", 7, -2}).code, 900200);
  TranscodeParams transcode{"/in/c.mp4", "/out/c.mp4", {}, 640, 360};
  // The settings bytes count up from 0xa0, so a shifted or swapped byte would show in the
  // comparison.
  for (std::size_t i = 0; i < transcode.settings.size(); ++i) transcode.settings[i] = static_cast<uint8_t>(0xa0 + i);
  EXPECT_EQ(VideoToolApi::VideoTranscode(transcode).code, 900200);
  EXPECT_EQ(VideoToolApi::VideoHorizontalFlip("/in/d.mp4", "/out/d.mp4").code, 900200);

  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Field(records[0], "source"), "/in/a.mp4");
  // Seven 32-bit numbers make 28 bytes, or 56 hex digits.
  EXPECT_EQ(Field(records[0], "format"), std::string(56, '0')) << "zero-filled before the call";

  const std::string first = Field(records[1], "request");
  // Two 8-byte pointers and two 32-bit numbers make 24 bytes, or 48 digits. The pointers fill the
  // first 32 digits and change from run to run, so they are skipped and checked through the texts
  // they point to.
  ASSERT_EQ(first.size(), 48u);
  EXPECT_EQ(first.substr(32), Hex<int32_t>(7) + Hex<int32_t>(-2));
  EXPECT_EQ(Field(records[1], "source"), "/in/b.mp4");
  EXPECT_EQ(Field(records[1], "target"), "/out/b.png");

  const std::string request = Field(records[2], "request");
  // The sum is 16 bytes of pointers, 16 of settings, 8 for the two parameters and 16 for the two
  // 64-bit numbers: 56 bytes, or 112 digits, with no padding between them.
  ASSERT_EQ(request.size(), 112u);
  std::string settings;
  for (uint8_t b : transcode.settings) settings += Hex(b);
  EXPECT_EQ(request.substr(32), settings + Hex<int32_t>(640) + Hex<int32_t>(360) + Hex<int64_t>(-1) + Hex<int64_t>(0));
  EXPECT_EQ(Field(records[2], "source"), "/in/c.mp4");
  EXPECT_EQ(Field(records[2], "target"), "/out/c.mp4");

  // The caller gives just the two paths; the -1 in the record is not something a client can set.
  EXPECT_EQ(records[3], "VidkitVideoHorizontalFlip source=/in/d.mp4 target=/out/d.mp4 fixed=-1");
}

// A non-zero answer is the operation's error; a library or entry that is
// missing keeps its line; the format read then answers success with the
// all-zero format, the operations that answer nothing fail as not supported
// (never a success with nothing done); without the module, the lookup's
// failure.
TEST_F(VideoToolTest, FailuresReachTheClientAsCodeAndText) {
  RegisteredModule<VideoTool> registered(m_tool);
  // The two failures use different numbers, 7 and -1, and both must reach the client as 900599.
  // The library's own number is not passed on.
  Script("VidkitVideoTranscode 7\nVidkitDecodeVideoFormat -1 1 2 3 4 5 6 7\n");
  const auto transcode = VideoToolApi::VideoTranscode({});
  EXPECT_EQ(transcode.code, 900599);
  EXPECT_EQ(transcode.message, "VideoTranscode error");
  const auto format = VideoToolApi::DecodeVideoFormat("x");
  EXPECT_EQ(format.code, 900599);
  EXPECT_EQ(format.message, "DecodeVideoFormat error");
  // The script gives the numbers 1 to 7 along with the failure, yet the client must get the
  // all-zero format and not a half-trusted result.
  EXPECT_EQ(format.value, VideoFormat{});

  LogCapture log;
  // The module has just used the complete library, so this also shows that a change of folder
  // takes effect on the next call.
  UseLibrary("none");
  const auto missing = VideoToolApi::DecodeVideoFormat("x");
  EXPECT_EQ(missing.code, 900200);
  EXPECT_EQ(missing.message, "");
  EXPECT_EQ(missing.value, VideoFormat{});
  EXPECT_EQ(log.Count({"[marl.video_tool]", "vidkit load failed, func = [DecodeVideoFormat]"}), 1);
  EXPECT_EQ(VideoToolApi::VideoHorizontalFlip("a", "b").code, 902006);

  // This variant can be loaded but lacks the transcode entry, so the failure comes from the entry
  // lookup and has a log line of its own.
  UseLibrary("partial");
  const auto noEntry = VideoToolApi::VideoTranscode({});
  EXPECT_EQ(noEntry.code, 902006);
  EXPECT_EQ(log.Count({"[marl.video_tool]", "get VidkitVideoTranscode func failed"}), 1);
  EXPECT_EQ(VideoToolApi::DecodeVideoFirstFrame({}).code, 900200) << "the entries it has still work";
}

TEST(VideoToolApiLookup, WithoutTheModuleEveryFunctionAnswersTheLookupFailure) {
  // Modules left over from earlier tests in this process would otherwise be found by the lookup.
  base::module::ModuleManager::GetInstance()->Clear();
  LogCapture log;
  const auto format = VideoToolApi::DecodeVideoFormat("x");
  // The exact code belongs to the module lookup, so the test asks just for a failure and then
  // compares the second function's code with the first.
  EXPECT_NE(format.code, 900200);
  EXPECT_FALSE(format.message.empty());
  EXPECT_EQ(format.value, VideoFormat{});
  EXPECT_EQ(VideoToolApi::VideoHorizontalFlip("a", "b").code, format.code);
  EXPECT_GE(log.Count({"[marl.video_tool]", "VideoToolApi::DecodeVideoFormat"}), 1);
}

class FakeAccount : public marl::grand_account::GrandAccount {
 public:
  std::string GetUserFolder() override { return {}; }
  // Returning a reference makes the module connect to the very signals the test raises through the
  // public member.
  marl::grand_account::GrandAccountSignals& GetSignals() override { return signals; }
  marl::grand_account::GrandAccountSignals signals;
};

// Logged in starts the library with the log function, logging out shuts it
// down, any other state only loads it; OnStop shuts down without a login.
TEST_F(VideoToolTest, AccountEventsStartAndStopTheLibrary) {
  // The account has to be registered before OnStart(), where the module connects to its signal.
  auto account = std::make_shared<FakeAccount>();
  RegisteredModule<marl::grand_account::GrandAccount> registered(account);
  LogCapture log;
  // Stopping before any start or login still reaches the library, so the record opens with a
  // shutdown that has no start before it.
  m_tool->OnStop();
  EXPECT_EQ(Records(), (std::vector<std::string>{"VidkitShutdown"}));
  m_tool->OnStart();
  EXPECT_TRUE(log.Contains("VideoToolImpl OnStart"));
  auto& changed = account->signals.onAccountStateChange;
  changed(0, 2);
  // The event is handled away from the calling thread, so the test waits for the record before
  // raising the next change. This keeps the order of records predictable.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Records().size() == 2; }));
  // These two changes together add a single record, the shutdown. The full list below would reveal
  // an extra one.
  changed(2, 5);
  changed(5, 3);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Records().size() == 3; }));
  changed(3, 2);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Records().size() == 4; }));
  EXPECT_EQ(Records(),
            (std::vector<std::string>{"VidkitShutdown", "VidkitStartUp log=1", "VidkitShutdown", "VidkitStartUp log=1"}));
  // The two changes to state 2 from 0 and from 3 are both logins, so the new state decides and the
  // old one does not matter.
  EXPECT_EQ(log.Count("VideoToolImpl LoggedIn"), 2);
  EXPECT_EQ(log.Count("VideoToolImpl LoggingOut"), 1);

  UseLibrary("partial");
  changed(0, 2);
  // A start that fails leaves no record, so the log line is what the test can wait for.
  ASSERT_TRUE(log.WaitFor({"[marl.video_tool]", "get VidkitStartUp func failed"}));
  UseLibrary("none");
  changed(0, 2);
  ASSERT_TRUE(log.WaitFor({"[marl.video_tool]", "vidkit load failed, func = OnStart"}));
  m_tool->OnStop();
  // OnStop() does its work before it returns, so the line can be checked without waiting.
  EXPECT_TRUE(log.Contains("vidkit load failed, func = [OnStop]"));

  // An event still queued when the module goes finds nothing to do: the
  // logic executor is held until the module is gone.
  using base::threading::Fiber;
  UseLibrary("full");
  std::promise<void> release;
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    // The blocking call is made from a separate thread because the test body has to continue while
    // the logic executor is occupied.
    Fiber::Sync(
        [&] {
          holding = true;
          release.get_future().wait();
        },
        Fiber::GetLogicExecutor(), "test.hold");
  });
  // The executor must be held before the change is raised, or the event could be handled while the
  // module still exists.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return holding.load(); }));
  changed(0, 2);
  // The module is not registered in this test, so the fixture's pointer is the reference to drop.
  // The event is still waiting in the queue at this point.
  m_tool.reset();
  release.set_value();
  holder.join();
  // A handler may pass work from the logic executor to the worker and back. Draining both in turn,
  // and the logic executor once more at the end, gives such work time to finish before the check.
  for (int i = 0; i < 2; ++i) {
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetWorkerExecutor());
  }
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  // Four records existed before the partial and missing libraries were tried, and neither of those
  // added one. A fifth would mean that the queued login had started the library.
  EXPECT_EQ(Records().size(), 4u);
}

TEST_F(VideoToolTest, TheLogFunctionLogsExactlyTheGivenBytes) {
  auto account = std::make_shared<FakeAccount>();
  RegisteredModule<marl::grand_account::GrandAccount> registered(account);
  m_tool->OnStart();
  // The login makes the module start the library and hand over its log function, which the calls
  // below go through.
  account->signals.onAccountStateChange(0, 2);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return Records().size() == 1; }));
  void* library =
      dlopen((std::string(VIDKIT_FOLDER) + "/full/libvidkit.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "loaded by the module";
  using TestLog = void (*)(uint32_t, const char*, int32_t);
  auto testLog = reinterpret_cast<TestLog>(dlsym(library, "VidkitTestLog"));
  ASSERT_NE(testLog, nullptr);

  LogCapture log;
  // The level is lowered so that the debug line is written at all, and put back to info once the
  // calls are done.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  // There is no terminating zero, and the X lies behind the given length of 3. A log function that
  // treated the text as a C string would read past the end.
  const char unterminated[] = {'a', 'b', 'c', 'X'};
  testLog(0, "debug line", 10);
  testLog(1, "qwertyuiop", 5);
  testLog(2, "warning line", 12);
  testLog(3, "error line", 10);
  // A level outside 0 to 3 must not lose the line.
  testLog(7, "level seven", 11);
  testLog(1, unterminated, 3);
  // A null text and a negative length must be survived, and the text with the negative length must
  // not appear in the log.
  testLog(1, nullptr, 5);
  testLog(1, "negative", -3);
  // Long enough to reveal a fixed-size buffer that would cut the line.
  const std::string big(5000, 'z');
  testLog(1, big.c_str(), 5000);
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  // Gives back the reference taken by the dlopen above.
  dlclose(library);
  EXPECT_EQ(log.Count({"[third.videoEngine]", "debug line"}), 1);
  EXPECT_EQ(log.Count({"[third.videoEngine]", "qwert"}), 1);
  // The length given was 5, so the sixth letter must not appear.
  EXPECT_FALSE(log.Contains("qwerty"));
  EXPECT_EQ(log.Count({"[third.videoEngine]", "warning line"}), 1);
  EXPECT_EQ(log.Count({"[third.videoEngine]", "error line"}), 1);
  EXPECT_EQ(log.Count({"[third.videoEngine]", "level seven"}), 1);
  EXPECT_EQ(log.Count({"[third.videoEngine]", "abc"}), 1);
  EXPECT_FALSE(log.Contains("abcX"));
  EXPECT_FALSE(log.Contains("negative"));
  EXPECT_EQ(log.Count({"[third.videoEngine]", big}), 1) << "the whole length";
}

TEST(VideoToolRegistration, TheLibraryMakesTheModuleForOvoOnly) {
  // One registration with a single app type is expected, so a further registration or type would
  // fail the comparison.
  EXPECT_EQ(beamora::testing::RegisteredAppTypes(MARLVIDEO_LIBRARY, std::type_index(typeid(VideoTool))),
            (std::vector<std::set<std::string>>{{"ovo"}}));
}

}  // namespace
}  // namespace marl::video_tool::test
