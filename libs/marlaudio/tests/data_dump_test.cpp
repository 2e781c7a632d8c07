// Dump writers and the dump module on real files; what a WAV dump holds is
// judged by sox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <numeric>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/business/talk/media/datadump/src/data_dump.h"
#include "marl/business/talk/media/datadump/src/data_dump_impl.h"
#include "sox_files.h"

namespace {

namespace fs = std::filesystem;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::module::ModuleManager;
using namespace marl::business::talk::media::data_dump;

class DumpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    m_dir = fs::temp_directory_path() / ("marlaudio_dump_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string At(const std::string& name) const { return (m_dir / name).string(); }
  static std::vector<char> Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<int16_t> SoxSamples(const std::string& file) { return marl::audio::test::SoxSamples(file, At("sox.raw")); }
  std::string Soxi(const std::string& option, const std::string& file) { return marl::audio::test::Soxi(option, file); }
  bool HaveSox() {
    if (access("/usr/bin/sox", X_OK) == 0 && access("/usr/bin/soxi", X_OK) == 0) return true;
    return false;
  }

  fs::path m_dir;
};

// Write k (from 0) holds k * 100 + position % 100.
std::vector<int16_t> Block(int k, size_t samples) {
  std::vector<int16_t> block(samples);
  for (size_t i = 0; i < samples; ++i) block[i] = static_cast<int16_t>(k * 100 + i % 100);
  return block;
}

struct RotationRow {
  const char* name;
  int limitUnits;
  int writes;
  size_t samplesPerWrite;
  int firstKept;  // the writes that survive: firstKept … writes - 1
};

class AudioRotation : public DumpFolder, public ::testing::WithParamInterface<RotationRow> {};

// 1 unit = 524288 bytes: 96000-byte writes rotate after the sixth.
const RotationRow kRotationRows[] = {
    {"BelowTheLimitOneFile", 1, 4, 48000, 0},
    {"RotatedOnceBothParts", 1, 12, 48000, 0},
    {"RotatedTwiceTheLastTwoParts", 1, 13, 48000, 6},
    {"RotatedManyTimesTheLastTwoParts", 1, 20, 48000, 12},
    {"LimitZeroKeepsTheLastTwoWrites", 0, 5, 480, 3},
};

TEST_P(AudioRotation, OneFileSoxReadsWithExactlyTheLastTwoParts) {
  if (!HaveSox()) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
  const RotationRow& row = GetParam();
  {
    AudioDataDump dump;
    dump.SetDumpSize(row.limitUnits);
    dump.SetFileName("mic_quality");
    dump.SetDumpPath(marl::base::filesystem::Path(m_dir.string()));
    dump.SetAudioFormat(48000, 2, 0);
    for (int k = 0; k < row.writes; ++k) {
      const auto block = Block(k, row.samplesPerWrite);
      dump.WriteDump(block.data(), block.size());
    }
  }
  std::vector<int16_t> expected;
  for (int k = row.firstKept; k < row.writes; ++k) {
    const auto block = Block(k, row.samplesPerWrite);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  const std::string file = At("mic_quality");
  EXPECT_FALSE(fs::exists(At("mic_quality_copy")));
  EXPECT_FALSE(fs::exists(At("mic_quality1")));
  EXPECT_EQ(Soxi("-r", file), "48000");
  EXPECT_EQ(Soxi("-c", file), "2");
  EXPECT_EQ(Soxi("-s", file), std::to_string(expected.size() / 2));
  EXPECT_EQ(SoxSamples(file), expected);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioRotation, ::testing::ValuesIn(kRotationRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpFolder, RawDumpsKeepOlderThenNewerAndTheSizeIsClamped) {
  for (const auto& [units, expected] :
       std::vector<std::pair<int, std::string>>{{0, "cd"}, {1, "abcd"}, {-3, "cd"}, {100000, "abcd"}}) {
    SCOPED_TRACE(units);
    fs::remove_all(m_dir / "raw");
    fs::create_directories(m_dir / "raw");
    {
      OtherDataDump dump;
      dump.SetDumpSize(units);
      dump.SetFileName("events");
      dump.SetDumpPath(marl::base::filesystem::Path((m_dir / "raw").string()));
      for (const char* part : {"a", "b", "c", "d"}) dump.WriteDump(part, 1);
    }
    const auto bytes = Bytes((m_dir / "raw" / "events").string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_FALSE(fs::exists(m_dir / "raw" / "events_copy"));
  }
  EXPECT_EQ(DumpUnitsToBytes(4095), 4095 << 19);
  EXPECT_EQ(DumpUnitsToBytes(4096), 4095 << 19);
  EXPECT_EQ(DumpUnitsToBytes(-1), 0);
}

class FakeAccount : public marl::grand_account::GrandAccount {
 public:
  std::string GetUserFolder() override {
    std::lock_guard<std::mutex> lock(mutex);
    return folder;
  }
  marl::grand_account::GrandAccountSignals& GetSignals() override { return signals; }
  void SetFolder(const std::string& next) {
    std::lock_guard<std::mutex> lock(mutex);
    folder = next;
  }

  marl::grand_account::GrandAccountSignals signals;

 private:
  std::mutex mutex;
  std::string folder;
};

class DumpModule : public DumpFolder {
 protected:
  void SetUp() override {
    DumpFolder::SetUp();
    m_savedWork = marl::base::filesystem::GetAppWorkPath().GetUtf8String();
    marl::base::filesystem::SetAppWorkPath((m_dir / "work").string());
  }
  void TearDown() override {
    m_module.reset();
    ModuleManager::GetInstance()->Clear();
    marl::base::filesystem::SetAppWorkPath(m_savedWork);
    DumpFolder::TearDown();
  }
  DataDumpImpl& Start() {
    m_module = std::make_shared<DataDumpImpl>();
    m_module->OnStart();
    return *m_module;
  }
  fs::path Root() const { return m_dir / "work" / "global" / "dump"; }
  fs::path DumpOf(long long process, int call) const {
    return Root() / "adm" / (std::to_string(process) + "_" + std::to_string(call));
  }
  static DumpDataParam Stream(const std::string& name) { return {name, 16000, 1, 0}; }

  std::shared_ptr<DataDumpImpl> m_module;
  std::string m_savedWork;
};

struct MaskRow {
  const char* name;
  int32_t mask;
  DataType type;
  bool recorded;
};

class DumpMask : public DumpModule, public ::testing::WithParamInterface<MaskRow> {};

const MaskRow kMaskRows[] = {
    {"AudioInAudioMask", kAudioData, kAudioData, true},
    {"AudioInOtherMask", kOtherData, kAudioData, false},
    {"OtherInOtherMask", kOtherData, kOtherData, true},
    {"OtherInBothMask", kAudioData | kOtherData, kOtherData, true},
    {"TypeSixteenIsAlwaysDropped", kNoData | kAudioData, kNoData, false},
};

TEST_P(DumpMask, OnlyTypesOfTheMaskAreRecorded) {
  const MaskRow& row = GetParam();
  auto& module = Start();
  const auto block = Block(1, 160);
  module.WriteData(block.data(), block.size(), row.type, Stream("early"));  // before the start: dropped
  module.StartDump({7, 3, row.mask});
  module.Settle();  // until the start has run, the mask drops everything
  module.WriteData(block.data(), block.size(), row.type, Stream("mic_quality"));
  module.Settle();
  EXPECT_TRUE(module.IsDumping());
  module.StopDump();
  module.Settle();
  EXPECT_FALSE(module.IsDumping());
  EXPECT_TRUE(fs::is_directory(DumpOf(7, 3)));
  EXPECT_EQ(fs::exists(DumpOf(7, 3) / "mic_quality"), row.recorded);
  EXPECT_FALSE(fs::exists(DumpOf(7, 3) / "early"));
  if (row.recorded && row.type == kAudioData && HaveSox()) {
    EXPECT_EQ(SoxSamples((DumpOf(7, 3) / "mic_quality").string()), block);
  }
  if (row.recorded && row.type == kOtherData) {
    EXPECT_EQ(fs::file_size(DumpOf(7, 3) / "mic_quality"), 160u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DumpMask, ::testing::ValuesIn(kMaskRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpModule, StatesModesAndOneWriterPerName) {
  LogCapture log;
  auto& module = Start();
  module.StopDump();
  module.StartDump({9, 1, kAudioData | kOtherData});
  module.StartDump({9, 2, kAudioData});
  module.Settle();
  EXPECT_EQ(log.Count("is not in dumping now,no need to stop!"), 1);
  EXPECT_EQ(log.Count("is in dumping now,do not start again!"), 1);
  EXPECT_EQ(log.Count("start dump,processNumber = [9],callId = [1],type = [12]"), 1);
  EXPECT_FALSE(fs::exists(DumpOf(9, 2)));
  const auto block = Block(2, 320);
  module.WriteData(block.data(), block.size(), kAudioData, Stream("speaker_quality"));
  // Same name, other type: the audio writer takes the 640 bytes as 320 samples.
  module.WriteData(block.data(), 2 * block.size(), kOtherData, Stream("speaker_quality"));
  module.OnStop();
  module.Settle();
  EXPECT_EQ(log.Count("stop dump"), 1);
  const auto file = DumpOf(9, 1) / "speaker_quality";
  EXPECT_EQ(fs::file_size(file), 44u + 2 * 320 + 2 * 320);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& folder : {DumpOf(9, 1), DumpOf(9, 1).parent_path(), Root()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

struct TrimRow {
  const char* name;
  std::string module;
  int limit;  // SetDumpFolderNum (for "adm")
  int existing;
  bool equalTimes;
  int expectedLeft;  // folders after the new one, the new one included
};

class DumpTrim : public DumpModule, public ::testing::WithParamInterface<TrimRow> {};

const TrimRow kTrimRows[] = {
    {"TenOfTenDropsTheOldest", "adm", 10, 10, false, 10},
    {"ThreeOfSix", "adm", 3, 6, false, 3},
    {"LimitZeroKeepsTheNewFolder", "adm", 0, 4, false, 1},
    {"OtherModulesKeepFour", "zrtc", 10, 6, false, 4},
    {"EqualTimes", "adm", 2, 3, true, 2},
};

TEST_P(DumpTrim, TheOldestFoldersGoAndTheNewOneStays) {
  const TrimRow& row = GetParam();
  auto& module = Start();
  module.SetDumpFolderNum(row.limit);
  module.Settle();
  const fs::path parent = Root() / row.module;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < row.existing; ++i) {
    fs::create_directories(parent / ("1_" + std::to_string(i)));
    const auto age = row.equalTimes ? std::chrono::hours(1) : std::chrono::minutes(100 - i);
    fs::last_write_time(parent / ("1_" + std::to_string(i)), now - age);
  }
  const auto made = module.CreateDumpFolder(row.module, 2, 5);
  EXPECT_EQ(made.GetUtf8String(), (parent / "2_5").string());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) left.insert(entry.path().filename().string());
  EXPECT_EQ(static_cast<int>(left.size()), row.expectedLeft);
  EXPECT_TRUE(left.count("2_5"));
  if (!row.equalTimes) {
    // The newest of the older folders are the ones kept.
    for (int i = row.existing - (row.expectedLeft - 1); i < row.existing; ++i) {
      EXPECT_TRUE(left.count("1_" + std::to_string(i))) << i;
    }
  }
  // An existing folder comes back untouched, without trimming.
  fs::create_directories(parent / "0_0");
  fs::last_write_time(parent / "0_0", now - std::chrono::hours(10));
  EXPECT_EQ(module.CreateDumpFolder(row.module, 2, 5).GetUtf8String(), (parent / "2_5").string());
  EXPECT_TRUE(fs::exists(parent / "0_0"));
}

INSTANTIATE_TEST_SUITE_P(Rows, DumpTrim, ::testing::ValuesIn(kTrimRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpModule, RemoveAllIdleTakesTheRootAndWhileDumpingKeepsTheCurrentFolder) {
  auto& module = Start();
  fs::create_directories(Root() / "adm" / "1_1");
  fs::create_directories(Root() / "zrtc" / "1_1");
  module.StartDump({4, 4, kAudioData});
  module.Settle();
  const auto block = Block(3, 160);
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  module.RemoveAll();
  module.Settle();
  EXPECT_TRUE(fs::exists(DumpOf(4, 4) / "mic_quality"));
  EXPECT_FALSE(fs::exists(Root() / "adm" / "1_1"));
  EXPECT_FALSE(fs::exists(Root() / "zrtc" / "1_1"));
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  module.StopDump();
  module.Settle();
  EXPECT_EQ(fs::file_size(DumpOf(4, 4) / "mic_quality"), 44u + 2 * 2 * 160);
  module.RemoveAll();
  module.Settle();
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(fs::exists(m_dir / "work" / "global"));
}

TEST_F(DumpModule, RootFollowsTheAccountAndFallsBackToTheWorkPath) {
  LogCapture log;
  auto account = std::make_shared<FakeAccount>();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::grand_account::GrandAccount)), account);
  account->SetFolder("relative/user");
  auto& module = Start();
  EXPECT_EQ(module.GetDumpPath().GetUtf8String(), Root().string());
  account->SetFolder((m_dir / "user1").string());
  account->signals.onAccountStateChange(0, 1);  // neither 0 nor 2: unchanged
  account->signals.onAccountStateChange(1, 2);
  ASSERT_TRUE(WaitUntil([&] { return module.GetDumpPath().GetUtf8String() == (m_dir / "user1" / "dump").string(); }));
  account->SetFolder((m_dir / "user2").string());
  module.UpdateDumpPath();
  EXPECT_EQ(module.GetDumpPath().GetUtf8String(), (m_dir / "user2" / "dump").string());
  account->SetFolder("");
  module.UpdateDumpPath();
  EXPECT_EQ(module.GetDumpPath().GetUtf8String(), Root().string());
  // RemoveAll acts on dump roots only, never above one.
  m_module.reset();
  ModuleManager::GetInstance()->Clear();
  auto& plain = Start();
  plain.UpdateDumpPath();
  EXPECT_EQ(log.Count("grandAccount not exist,update failed"), 1);
  EXPECT_EQ(log.Count("dump hook not available: feedback"), 2);
}

TEST_F(DumpModule, FeedbackAndLogExportHooks) {
  auto feedback = std::make_shared<beamora::testing::FakeFeedback>();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::feedback::Feedback)), feedback);
  auto& module = Start();
  marl::feedback::Info2 without;
  marl::feedback::Info2 with;
  with.withDump = true;
  EXPECT_EQ(feedback->signals.onDumpCollect(without), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_EQ(feedback->signals.onDumpCollect(with), std::vector<std::string>{Root().string()});
  EXPECT_TRUE(fs::is_directory(Root()));
  std::ofstream(Root() / "left.bin") << "x";

  module.OnLogExport((m_dir / "export1").string());  // "audio.data_dump.enable" off
  EXPECT_FALSE(fs::exists(m_dir / "export1"));
  marl::base::profile::ProfileSet("audio.data_dump.enable", true);
  module.OnLogExport((m_dir / "export2").string());
  marl::base::profile::ProfileSet("audio.data_dump.enable", false);
  EXPECT_TRUE(fs::exists(m_dir / "export2" / "left.bin"));

  feedback->signals.onDumpCleanup(without);
  feedback->signals.onDumpCleanup(with);
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Root()); }));
  fs::create_directories(Root());
  module.OnCaptureFinished();
  module.Settle();
  EXPECT_FALSE(fs::exists(Root()));
}

// A local log export raises its event with the collecting folder: with dumps
// enabled the dump root is copied there, on the exporting thread.
TEST_F(DumpModule, LogExportEventCopiesTheDumpsWhenEnabled) {
  auto logExport = std::make_shared<beamora::testing::FakeLogExport>();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::log_export::LogExport)), logExport);
  Start();
  fs::create_directories(Root() / "adm" / "1_2");
  std::ofstream(Root() / "adm" / "1_2" / "mic_quality") << "pcm";

  logExport->signals.onLogExport((m_dir / "off").string());
  EXPECT_FALSE(fs::exists(m_dir / "off"));
  marl::base::profile::ProfileSet("audio.data_dump.enable", true);
  logExport->signals.onLogExport((m_dir / "on").string());
  marl::base::profile::ProfileSet("audio.data_dump.enable", false);
  std::ifstream copied(m_dir / "on" / "adm" / "1_2" / "mic_quality");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "pcm");

  m_module.reset();  // a module that is gone copies nothing
  marl::base::profile::ProfileSet("audio.data_dump.enable", true);
  logExport->signals.onLogExport((m_dir / "gone").string());
  marl::base::profile::ProfileSet("audio.data_dump.enable", false);
  EXPECT_FALSE(fs::exists(m_dir / "gone"));
}

// A pushed capture packs the dump root; its upload's end removes the dumps.
TEST_F(DumpModule, DeviceManagementCaptureHooks) {
  auto devman = std::make_shared<beamora::testing::FakeDevman>();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), devman);
  auto& module = Start();
  EXPECT_EQ((*devman->signals.onCollectCaptureFiles)(), std::vector<std::string>{Root().string()});
  EXPECT_TRUE(fs::is_directory(Root()));
  std::ofstream(Root() / "captured.bin") << "x";
  devman->signals.onCaptureUploaded();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Root()); }));
  module.OnStop();
  m_module.reset();
  // Gone with the module: nothing answers the collection any more.
  EXPECT_TRUE((*devman->signals.onCollectCaptureFiles)().empty());
}

// The device callback finds the registered module and dumps what the
// microphone delivered, in the device's format.
TEST_F(DumpModule, TheDeviceCallbackDumpsCapturedAudio) {
  if (!HaveSox()) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
  auto& module = Start();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(DataDumpWrapper)), m_module);
  module.StartDump({8, 8, kAudioData});
  module.Settle();
  auto state = std::make_shared<marl::business::talk::media::audio_state::AudioStateImpl>();
  state->OnStart();
  auto block = Block(6, 960);
  admwrap::AdmFrame frame;
  frame.data = block.data();
  frame.samplesPerChannel = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  for (int i = 0; i < 3; ++i) state->GetAudioCallBack()->OnRecordedFrame(frame);
  state->OnStop();
  state.reset();
  module.StopDump();
  module.Settle();
  const std::string file = (DumpOf(8, 8) / "mic_quality").string();
  EXPECT_EQ(Soxi("-r", file), "48000");
  EXPECT_EQ(Soxi("-c", file), "2");
  EXPECT_EQ(Soxi("-s", file), "1440");
  std::vector<int16_t> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(SoxSamples(file), expected);
}

// Writes join one task only between other operations: one issued after
// StopDump runs after it, and finds the dump stopped.
TEST_F(DumpModule, WritesKeepTheirPlaceAmongTheOtherOperations) {
  auto& module = Start();
  module.StartDump({6, 6, kAudioData});
  module.Settle();
  std::promise<void> release;
  auto released = release.get_future().share();
  module.WorkThread().PostTask(RTC_FROM_HERE, [released] { released.wait(); });
  const auto block = Block(5, 160);
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  module.StopDump();
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  module.StartDump({6, 7, kAudioData});
  module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  release.set_value();
  module.StopDump();
  module.Settle();
  EXPECT_EQ(fs::file_size(DumpOf(6, 6) / "mic_quality"), 44u + 2 * 2 * 160);
  EXPECT_EQ(fs::file_size(DumpOf(6, 7) / "mic_quality"), 44u + 2 * 160);
}

TEST_F(DumpModule, AtMost400WritesWaitAndTheRestAreCountedDrops) {
  LogCapture log;
  auto& module = Start();
  module.StartDump({5, 5, kAudioData});
  module.Settle();
  std::promise<void> release;
  auto released = release.get_future().share();
  module.WorkThread().PostTask(RTC_FROM_HERE, [released] { released.wait(); });
  const auto block = Block(4, 160);
  for (int i = 0; i < 450; ++i) module.WriteData(block.data(), block.size(), kAudioData, Stream("mic_quality"));
  EXPECT_EQ(module.DroppedWrites(), 50u);
  release.set_value();
  module.StopDump();
  module.Settle();
  EXPECT_EQ(fs::file_size(DumpOf(5, 5) / "mic_quality"), 44u + 400 * 2 * 160);
  EXPECT_EQ(log.Count("dump write of [mic_quality] dropped"), 5);
}

}  // namespace
