// The module's processing switches, framing controls, mode settings and the
// automatic data dump, over the recording neighbours and real sessions.

#include <tuple>

#include "audio_impl_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/profile/profile.h"

namespace audio_impl_test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;

// Runs with two sessions, so that each switch is seen to reach both. Calls to the module go
// through OnLogic.
TEST_F(AudioImplTest, NoiseSuppressionBypassAndFramingReachEverySession) {
  LogCapture log;
  auto first = StartTalk(3);
  auto second = StartTalk(9);
  // Counted from here because the start of the talk may already have set a level.
  const int callsBefore = first->ansCalls;

  // On twice: one profile write, one level per session.
  OnLogic([&] { audio->EnableAudioDns(true); });
  // The repeat is still logged, which is why two lines are expected below, but it does not reach
  // the sessions again: `ansCalls` rises by 1, not 2.
  OnLogic([&] { audio->EnableAudioDns(true); });
  int stored = -1;
  EXPECT_TRUE(ProfileGet("audio.vexo.dns", stored));
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(first->ansCalls - callsBefore, 1);
  EXPECT_EQ(first->ansLevel, 4);
  EXPECT_EQ(second->ansLevel, 4);
  EXPECT_TRUE(OnLogic([&] { return audio->IsAudioDnsEnabled(); }));
  EXPECT_EQ(log.Count("enable audio dns = [true], vexoDns = "), 2);
  // Off: back to the stationary level configured at that moment.
  OnLogic([&] { audio->EnableAns(static_cast<marl::audio::NoiseBlock>(2), static_cast<marl::audio::NoiseBlock>(3)); });
  // The level that returns is 3, the second argument given to EnableAns, not the 2.
  OnLogic([&] { audio->EnableAudioDns(false); });
  EXPECT_TRUE(ProfileGet("audio.vexo.dns", stored));
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(first->ansLevel, 3);
  EXPECT_EQ(second->ansLevel, 3);
  EXPECT_TRUE(log.Contains("get enable audio dns = [true]"));

  // Switching microphone framing on turns the reference echo path and the
  // sessions' echo cancellation off; off leaves them.
  const int stateAec = Count(*state, "EnableAec");
  OnLogic([&] { audio->EnableMarlMicFraming(true); });
  EXPECT_EQ(Count(*state, "EnableMarlMicFraming"), 1);
  EXPECT_EQ(Count(*state, "EnableAec"), stateAec + 1);
  // The echo switch has to be the last call the state module received, and its argument has to be
  // false.
  EXPECT_FALSE(std::get<0>(std::any_cast<std::tuple<bool>>(state->LastCall().arguments)));
  EXPECT_EQ(first->aecLevel, 0);
  EXPECT_EQ(second->aecLevel, 0);
  // Plants a value that the check below expects to find unchanged, so any write to the echo level
  // would show.
  first->aecLevel = -1;
  OnLogic([&] { audio->EnableMarlSpkFraming(false); });
  EXPECT_EQ(Count(*state, "EnableMarlSpkFraming"), 1);
  EXPECT_EQ(Count(*state, "EnableAec"), stateAec + 1);
  EXPECT_EQ(first->aecLevel, -1);

  OnLogic([&] {
    audio->SetAudioBypass(5);
    audio->SetStopFraming(false);
    audio->EnableNotifyAudioShareData(true);
    audio->SetMiniTelepresenceConfig(16000, 1, "opus");
    audio->SetAudioRecordSource(static_cast<marl::audio::AndroidAudioRecordSource>(7));
    audio->MuteSpk(true);
    // The getters are called for their log lines as well, which the list below expects.
    EXPECT_TRUE(audio->IsSpkMuted());
    audio->MuteMic(true);
    EXPECT_TRUE(audio->IsMicMuted());
  });
  for (const char* text :
       {"set audio bypass [5]", "set stop framing [false]", "enbale notify audio share data = [true] [false]",
        "set mini telepresence sampleRate = [16000], channels = [1], codecName = [opus]",
        "set audio record source = [7]", "set spk mute [true]", "get spk mute [true]", "set mic mute [true]",
        "get mic mute [true]"}) {
    // The texts are matched exactly as the module logs them, so a change to a log line needs the
    // same change in this list.
    EXPECT_TRUE(log.Contains(text)) << text;
  }
}

TEST_F(AudioImplTest, ModesLiveInTheProfile) {
  LogCapture log;
  // One mode setting: its profile key, its setter and getter with the enum turned into an int, and
  // the pattern of the getter's log line with places for the read's success and the value.
  struct Row {
    const char* key;
    std::function<void(int)> set;
    std::function<int()> get;
    const char* getLine;
  };
  const std::vector<Row> rows = {
      {"audio.aec_config", [&](int v) { audio->SetAudioAecMode(static_cast<marl::audio::AudioAecMode>(v)); },
       [&] { return static_cast<int>(audio->GetAudioAecMode()); }, "get audio aec mode result = [{}], mode = [{}]"},
      {"audio.source_config", [&](int v) { audio->SetAudioSourceMode(static_cast<marl::audio::AudioSourceMode>(v)); },
       [&] { return static_cast<int>(audio->GetAudioSourceMode()); },
       "get audio source mode result = [{}], mode = [{}]"},
      {"audio.api_config", [&](int v) { audio->SetAudioApiMode(static_cast<marl::audio::AudioApiMode>(v)); },
       [&] { return static_cast<int>(audio->GetAudioApiMode()); }, "get audio api mode result = [{}], mode = [{}]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // Nothing is stored yet, so the getter falls back to 0 and logs the read as failed: "result =
    // [false], mode = [0]".
    EXPECT_EQ(OnLogic(row.get), 0) << "missing: 0";
    EXPECT_TRUE(log.Contains(fmt::format(fmt::runtime(row.getLine), false, 0)));
    OnLogic([&] { row.set(2); });
    int stored = 0;
    // Reads the key directly, so a setter and getter that agreed only through a member of the
    // module would fail here.
    EXPECT_TRUE(ProfileGet(row.key, stored));
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(OnLogic(row.get), 2);
    EXPECT_TRUE(log.Contains(fmt::format(fmt::runtime(row.getLine), true, 2)));
  }
}

// The module made with the data dump supported and a recording dump module.
class AudioDumpTest : public AudioImplTest {
 protected:
  // The settings and the recording dump module have to be in place before the base SetUp runs, as
  // that is where the module under test is brought up. Size 5, type 4 and folder number 3 differ
  // so that swapped arguments show.
  void SetUp() override {
    ProfileSet("audio.data_dump.support", true);
    ProfileSet("audio.data_dump.size", 5);
    ProfileSet("audio.data_dump.type", 4);
    ProfileSet("audio.data_dump.folder_num", 3);
    marl::base::module::ModuleManager::GetInstance()->Add(
        typeid(marl::business::talk::media::data_dump::DataDumpWrapper), dump);
    AudioImplTest::SetUp();
  }
  // The names come in call order, which the tests compare as whole sequences.
  std::vector<std::string> DumpCalls() { return Names(*dump); }
  std::shared_ptr<beamora::testing::FakeDataDump> dump = std::make_shared<beamora::testing::FakeDataDump>();
};

TEST_F(AudioDumpTest, TheDumpFollowsTheSmallestTalkAndRestartsOnlyWhileRunning) {
  LogCapture log;
  // Without a session there is no talk id to dump under, so the request ends with a log line and
  // no call to the dump module.
  OnLogic([&] { audio->AudioDumpCapture(true); });
  EXPECT_TRUE(log.Contains("audio session is empty, can not start dump"));
  EXPECT_TRUE(DumpCalls().empty());

  // The larger id starts first, so choosing the first talk instead of the smallest would fail.
  StartTalk(7);
  StartTalk(3);
  OnLogic([&] { audio->AudioDumpCapture(true); });
  EXPECT_EQ(DumpCalls(), (std::vector<std::string>{"SetDumpSize", "SetDumpFolderNum", "StartDump"}));
  const auto calls = dump->Calls();
  // Size and type travel together. The casts name the exact tuple types, since std::any_cast
  // throws on any other type, even one that converts.
  EXPECT_EQ((std::any_cast<std::tuple<int, int>>(calls[0].arguments)), (std::make_tuple(5, 4)));
  EXPECT_EQ(std::any_cast<std::tuple<int>>(calls[1].arguments), std::make_tuple(3));
  const auto start = std::any_cast<std::tuple<int64_t, int32_t, int32_t>>(calls[2].arguments);
  EXPECT_EQ(std::get<0>(start), static_cast<int64_t>(marl::base::platform::GetProcessId()));
  EXPECT_EQ(std::get<1>(start), 3) << "the smallest talk id";
  EXPECT_EQ(std::get<2>(start), 4);

  // A size change while no dump runs is only stored; while one runs the dump
  // restarts with the new size.
  const size_t before = dump->Calls().size();
  ProfileSet("audio.data_dump.size", 8);
  // The profile change is handled asynchronously; the question whether a dump is running is the
  // first visible sign of it.
  ASSERT_TRUE(WaitUntil([&] { return Count(*dump, "IsDumping") == 1; }));
  // Lets work already queued on the logic executor finish, so that a restart wrongly posted after
  // the question would be caught below.
  Drain(Fiber::GetLogicExecutor());
  auto names = DumpCalls();
  EXPECT_EQ(std::vector<std::string>(names.begin() + before, names.end()), std::vector<std::string>{"IsDumping"});
  // From here the fake reports a running dump, so the next size change takes the restart path.
  dump->Answer(true);
  ProfileSet("audio.data_dump.size", 9);
  // StartDump ends the restart, so once it is recorded the whole sequence can be compared.
  ASSERT_TRUE(WaitUntil([&] { return Count(*dump, "StartDump") == 2; }));
  names = DumpCalls();
  // `before` is 3, and one more skips the earlier IsDumping, leaving just the calls made for size
  // 9.
  EXPECT_EQ(std::vector<std::string>(names.begin() + before + 1, names.end()),
            (std::vector<std::string>{"IsDumping", "StopDump", "SetDumpSize", "SetDumpFolderNum", "StartDump"}));
  // Index 6 is the restart's SetDumpSize, after two IsDumping calls and one StopDump. It carries
  // 9; the stored 8 was never sent.
  EXPECT_EQ((std::any_cast<std::tuple<int, int>>(dump->Calls()[before + 3].arguments)), (std::make_tuple(9, 4)));
  OnLogic([&] { audio->AudioDumpCapture(false); });
  EXPECT_EQ(DumpCalls().back(), "StopDump");
}

// With automatic dumps on, a started talk starts the data dump and its
// engine's dump in a folder the dump module names; a refusal is a warning.
TEST_F(AudioDumpTest, AStartedTalkStartsItsEngineDumpWhenDumpsAreAutomatic) {
  // The fixture's module started before this setting existed, so it is stopped and replaced by a
  // new one that starts with it.
  ProfileSet("audio.data_dump.enable", true);
  OnLogic([&] {
    audio->OnStop();
    audio = std::make_shared<AudioImpl>();
    audio->OnStart();
  });
  // Only the folder request needs a real answer; other calls get an empty one.
  dump->SetScript([](const auto& call) -> std::any {
    if (call.name == "CreateDumpFolder") return marl::base::filesystem::Path("/tmp/dumps/zrtc_5");
    return {};
  });
  LogCapture log;
  auto engine = StartTalk(5);
  ASSERT_TRUE(engine);
  const auto names = DumpCalls();
  // Stops the test when there are fewer than four calls, since the next step goes back four places
  // from the end.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"SetDumpSize", "SetDumpFolderNum", "StartDump", "CreateDumpFolder"}));
  // The folder request is the last call and carries the process id and the talk id 5.
  const auto folder = std::any_cast<std::tuple<std::string, long long, int>>(dump->Calls().back().arguments);
  EXPECT_EQ(folder, std::make_tuple(std::string("zrtc"), static_cast<long long>(marl::base::platform::GetProcessId()), 5));
  {
    // The fake engine's records are read under its own mutex.
    std::lock_guard lock(engine->mutex);
    EXPECT_EQ(engine->dumpFolders, std::vector<std::string>{"/tmp/dumps/zrtc_5"});
  }
  EXPECT_TRUE(log.Contains("talkId[5] start audio session end"));

  // Makes the dump module throw. Talk 6 has to log the message as a failed dump and still reach
  // the end of its start.
  dump->Throw(900500, "no dump folder");
  StartTalk(6);
  EXPECT_TRUE(log.Contains("talkId[6] start dump failed [no dump folder]")) << log.All();
  EXPECT_TRUE(log.Contains("talkId[6] start audio session end"));
}

}  // namespace
}  // namespace audio_impl_test
