/*
 * Exercises the real VideoProfileImpl against a profile store on disk, then checks the interface's
 * slot layout and the built library's module registration. Most settings are driven from tables of
 * key, setter, getter and preset, so a value can be written on one side and read back on the
 * other. The store folder and factory path are settings of the whole process, which is why the
 * fixture redirects them before a test and puts them back after it. Two switches and the
 * performance level depend on OnStart, so those tests compare results before and after it. Share
 * mode changes also arrive through a signal on an executor thread.
 */
#include <algorithm>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "marl/base/module/component_module.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/video_profile/video_profile.h"
#include "marl/video_profile/video_profile_impl.h"

namespace {

namespace fs = std::filesystem;
using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;
using marl::business::talk::media::video_profile::VideoProfileImpl;
using beamora::testing::LogCapture;
using marl::client_api::test::Slot;
using marl::video_profile::DevicePerformanceLevel;
using marl::video_profile::ShareMode;
using marl::video_profile::VideoProfile;

// A private profile folder per test; the factory list is the shipped one or an
// empty one.
class VideoProfileTest : public ::testing::Test {
 protected:
  // Gives the test an empty store and a factory list holding only a comment. Both paths must be
  // set before a VideoProfileImpl is used, since its getters read through them.
  void SetUp() override {
    // Initialised once per process, on the first SetUp, while the factory path is still the
    // shipped one. Later tests reuse that value instead of asking again.
    static const std::string shipped = marl::profile::GetBaseFactoryPath();
    m_shippedFactory = shipped;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test binaries running side by side apart, and the test name keeps tests
    // within one process apart.
    m_root = fs::temp_directory_path() / ("marlvideo_profile_" + std::to_string(::getpid()) + "_" + info->name());
    // A run that was cut short may have left a folder of the same name, and its stored values
    // would spoil the checks on defaults.
    fs::remove_all(m_root);
    fs::create_directories(m_root / "factory");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the factory path points to it.
    std::ofstream(m_root / "factory" / "factory_profile.txt") << "# empty\n";
    marl::base::profile::SetProfileFolder((m_root / "store").string());
    marl::profile::SetBaseFactoryPath((m_root / "factory").string());
  }
  // The global paths are moved away first, so that neither points into the folder while it is
  // being deleted.
  void TearDown() override {
    marl::profile::SetBaseFactoryPath(m_shippedFactory);
    marl::base::profile::SetProfileFolder("");
    fs::remove_all(m_root);
  }
  // Lasts until the factory path is set again. A test that mixes both lists has to go back to the
  // private one itself.
  void UseShippedFactoryList() { marl::profile::SetBaseFactoryPath(m_shippedFactory); }

  fs::path m_root;
  std::string m_shippedFactory;
};

TEST_F(VideoProfileTest, SettingsDefaultsRoundTripsAndBoolReadAsInt) {
  using Profile = VideoProfileImpl;
  // One on/off setting. The member pointers let a single loop drive every pair, and preset is what
  // the getter must return while nothing is stored.
  struct Switch {
    const char* key;
    void (Profile::*set)(bool);
    bool (Profile::*get)();
    bool preset;
  };
  const Switch switches[] = {
      {"video.enable_yuv444_send", &Profile::SetYuv444Enable, &Profile::GetYuv444Enable, false},
      {"video.h265_yuv444_standard", &Profile::SetYuv444StandardEnable, &Profile::GetYuv444StandardEnable, false},
      {"video.h265_encode_enable", &Profile::SetH265EncodeEnable, &Profile::GetH265EncodeEnable, true},
      {"video.4kshare_enable", &Profile::Set4kShareEnable, &Profile::Get4kShareEnable, false},
      {"video.4k_mainstream_enable", &Profile::Set4kMainStreamEnable, &Profile::Get4kMainStreamEnable, false},
      {"video.frame_level_rate_ctrl_enable", &Profile::SetFrameLevelRateCtrlEnable,
       &Profile::GetFrameLevelRateCtrlEnable, true},
      {"video.svc_visual_control_enable", &Profile::SetSvcVisualControlEnable, &Profile::GetSvcVisualControlEnable,
       false},
      {"video.1080p60fps_enable", &Profile::Set1080P60FpsEnable, &Profile::Get1080P60FpsEnable, false},
      {"video.nameplate_enable", &Profile::SetNamePlateEnable, &Profile::GetNamePlateEnable, false},
      {"video.smooth_data_enc_720p_1080p", &Profile::SetSmoothDataEnc720p1080pCoexist,
       &Profile::GetSmoothDataEnc720p1080pCoexist, false},
      {"video.document_software_encoder", &Profile::SetDocumentSoftwareEncoder, &Profile::GetDocumentSoftwareEncoder,
       false},
      {"video.media_codec_enable", &Profile::SetMediaCodecEnable, &Profile::GetMediaCodecEnable, true},
  };
  // The same arrangement for whole-number settings. Four of the presets are 0 and video.max_fps
  // has 60.
  struct Number {
    const char* key;
    void (Profile::*set)(int);
    int (Profile::*get)();
    int preset;
  };
  const Number numbers[] = {
      {"video.subscribe.max_score.high_performance", &Profile::SetHighPerformanceSubscribeMaxScore,
       &Profile::GetHighPerformanceSubscribeMaxScore, 0},
      {"video.subscribe.max_score.low_performance", &Profile::SetLowPerformanceSubscribeMaxScore,
       &Profile::GetLowPerformanceSubscribeMaxScore, 0},
      {"max_video_fps", &Profile::SetVideoStreamFps, &Profile::GetVideoStreamFps, 0},
      {"video.share_stream_fps", &Profile::SetShareStreamFps, &Profile::GetShareStreamFps, 0},
      {"video.max_fps", &Profile::SetMaxFps, &Profile::GetMaxFps, 60},
  };
  VideoProfileImpl profile;
  for (const auto& s : switches) {
    // Has to come before the first write to this key, or it would no longer show the preset.
    EXPECT_EQ((profile.*s.get)(), s.preset) << s.key;
    (profile.*s.set)(!s.preset);
    EXPECT_EQ((profile.*s.get)(), !s.preset) << s.key;
    // Starts at the opposite of what the setter wrote, so a read that leaves the variable
    // untouched also fails. For video.h265_encode_enable it starts true and must become false.
    bool stored = s.preset;
    EXPECT_TRUE(ProfileGet(s.key, stored)) << s.key;
    EXPECT_EQ(stored, !s.preset) << s.key;
    ProfileSet(s.key, true);  // a bool written elsewhere reads as on
    EXPECT_TRUE((profile.*s.get)()) << s.key;
    // Neither of these two writes goes through the setter, yet the getter follows both, so it must
    // read the store on each call and not keep a copy.
    ProfileSet(s.key, false);
    EXPECT_FALSE((profile.*s.get)()) << s.key;
  }
  for (const auto& n : numbers) {
    EXPECT_EQ((profile.*n.get)(), n.preset) << n.key;
    (profile.*n.set)(-7);  // stored unchecked
    EXPECT_EQ((profile.*n.get)(), -7) << n.key;
    // 0 differs from the -7 just written, so an unfilled variable cannot pass.
    int stored = 0;
    EXPECT_TRUE(ProfileGet(n.key, stored));
    EXPECT_EQ(stored, -7) << n.key;
  }
  EXPECT_EQ(profile.GetHardwareType(), marl::video_profile::HardwareType::kNone);
  // 42 comes back as 42: the hardware type is passed through as a number, while an unknown share
  // mode is mapped on reading.
  profile.SetHardwareType(static_cast<marl::video_profile::HardwareType>(42));
  EXPECT_EQ(static_cast<int>(profile.GetHardwareType()), 42);
  // The interface has a setter but no getter for this value, so the store is the only place to see
  // it.
  profile.SetUseHardwareCodec(true);
  bool codec = false;
  EXPECT_TRUE(ProfileGet("video.use_hardware_codec", codec));
  EXPECT_TRUE(codec);

  // Capture starts before the first read. The line counted below names the path, so only the
  // second read can match it.
  LogCapture log;
  EXPECT_EQ(profile.GetDumpConfig(), marl::video_profile::DumpConfig{});
  ProfileSet("video.dump.auto_dump_since_talk_start", true);
  ProfileSet("video.dump.auto_dump_path", std::string("/tmp/dumps"));
  EXPECT_EQ(profile.GetDumpConfig(), (marl::video_profile::DumpConfig{true, "/tmp/dumps"}));
  EXPECT_EQ(log.Count({"GetDumpConfig, autoDumpPath=/tmp/dumps autoDumpSinceTalkStart=true"}), 1);
}

// These two switches are held in the object and loaded from the store by OnStart, unlike the
// settings above, whose getters go to the store each time.
TEST_F(VideoProfileTest, InMemorySwitchesHoldUntilTheNextStart) {
  struct Case {
    const char* key;
    void (VideoProfileImpl::*set)(bool);
    bool (VideoProfileImpl::*get)();
  };
  for (const Case& c : {Case{"video.hardware_enable", &VideoProfileImpl::SetHardwareEnable,
                             &VideoProfileImpl::GetHardwareEnable},
                        Case{"video.frame_log_enable", &VideoProfileImpl::SetFrameLogEnable,
                             &VideoProfileImpl::GetFrameLogEnable}}) {
    // A new object per case, so nothing carries over from the switch tested before.
    VideoProfileImpl profile;
    EXPECT_FALSE((profile.*c.get)()) << c.key;
    (profile.*c.set)(true);
    EXPECT_TRUE((profile.*c.get)()) << c.key;
    // Writes the opposite of the value in memory. The getter staying true shows that it does not
    // look at the store.
    ProfileSet(c.key, 0);
    EXPECT_TRUE((profile.*c.get)()) << c.key;
    // Starting again loads the stored 0, written as an int, and drops the true that was set in
    // memory.
    profile.OnStart();
    EXPECT_FALSE((profile.*c.get)()) << c.key;
    // The same check the other way round, this time with a bool: the getter stays false until the
    // next OnStart picks up the stored true.
    ProfileSet(c.key, true);
    EXPECT_FALSE((profile.*c.get)()) << c.key;
    profile.OnStart();
    EXPECT_TRUE((profile.*c.get)()) << c.key;
  }
}

// The setter stores and announces the raw number, and only the getter maps it. Setting 3 stores 3,
// emits 3 and reads back as 0.
TEST_F(VideoProfileTest, ShareModeNormalisation) {
  // A single thread runs the callbacks one after another, which the check on the order of emitted
  // values relies on.
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.profile", 1);
  VideoProfileImpl profile;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> emitted;
  bool onExecutor = true;
  // The callback runs on the executor's thread and captures these locals by reference, so they
  // have to outlive its last run. The mutex guards both the list and the flag.
  auto connection = profile.GetSignals()->onShareModeConfigChanged.Connect(
      [&](ShareMode mode) {
        std::lock_guard<std::mutex> lock(mutex);
        // Once false it stays false, so a single callback on another thread is enough to fail the
        // test.
        onExecutor = onExecutor && executor->IsCurrentThread();
        emitted.push_back(static_cast<int>(mode));
        changed.notify_all();
      },
      executor, "test.onShareModeConfigChanged");
  EXPECT_EQ(profile.GetShareModeConfig(), ShareMode::kDocument);  // absent
  const struct {
    int set;
    int get;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& c : cases) {
    profile.SetShareModeConfig(static_cast<ShareMode>(c.set));
    // 99 is none of the values set, so a read that fills nothing in is noticed.
    int stored = 99;
    EXPECT_TRUE(ProfileGet("video.share_mode", stored));
    EXPECT_EQ(stored, c.set);
    EXPECT_EQ(static_cast<int>(profile.GetShareModeConfig()), c.get) << c.set;
  }
  // Taken only after the loop. Holding it during the setters would block the callbacks, and the
  // wait gives it up while it sleeps.
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return emitted.size() == std::size(cases); }));
  // 3 and -1 arrive unmapped and in the order they were set.
  EXPECT_EQ(emitted, (std::vector<int>{0, 1, 2, 3, -1}));
  EXPECT_TRUE(onExecutor);
  // Released before stopping, so a callback still running can take the mutex and finish.
  lock.unlock();
  executor->Stop();
}

// Levels are tried from high (3) down to very_low (0), and the first that fits wins. A level fits
// if it is not set, or if the system reaches both numbers of one of its limits. If none fits the
// result is -1.
TEST_F(VideoProfileTest, PerformanceLevels) {
  // Either limit is enough, but both of its numbers must be met. 150 and 4 meet the first one,
  // while 500 and 1 fail both because one core is below 2 and 8.
  const std::string twoLimits = R"([{"frequency":100,"core":2},{"frequency":300,"core":8}])";
  // Far above any system in the table, so a level given this text never fits and the case turns on
  // the remaining levels.
  const std::string unreachable = R"([{"frequency":100000,"core":1000}])";
  // One simulated system. keys holds the JSON stored per level, and frequency and cores are what
  // the profile is told about the machine. Frequency is in MHz, as the 2.4 GHz case with 2400
  // shows.
  const struct Case {
    const char* name;
    bool shippedList;
    std::vector<std::pair<std::string, std::string>> keys;
    int frequency;
    int cores;
    int level;
    const char* line;  // a log line that must appear, or null for none of the match lines
  } cases[] = {
      {"no keys", false, {}, 2000, 4, 3, "Device performance match with not set, sys: [2000] [4], level: [3]"},
      {"first limit", false,
       {{"high", twoLimits}, {"medium", unreachable}, {"low", unreachable}, {"very_low", unreachable}}, 150, 4, 3,
       "Device performance match, limit: [100] [2], sys: [150] [4], level: [3]"},
      {"second limit", false,
       {{"high", twoLimits}, {"medium", unreachable}, {"low", unreachable}, {"very_low", unreachable}}, 300, 8, 3,
       "Device performance match, limit: [100] [2], sys: [300] [8], level: [3]"},
      {"neither limit", false,
       {{"high", twoLimits}, {"medium", unreachable}, {"low", unreachable}, {"very_low", unreachable}}, 500, 1, -1,
       nullptr},
      {"invalid JSON is unset", false,
       {{"high", "[{"}, {"medium", unreachable}, {"low", unreachable}, {"very_low", unreachable}}, 1, 1, 3,
       "GetJsonValue raise exception: what:[[json.exception.type_error.302] type must be array, but is discarded]"},
      {"an object is unset", false,
       {{"high", unreachable}, {"medium", R"({"frequency":1})"}, {"low", unreachable}, {"very_low", unreachable}}, 1,
       1, 2, "type must be array, but is object"},
      {"missing core and a number element", false,
       {{"high", unreachable}, {"medium", unreachable}, {"low", R"([{"frequency":50}])"}, {"very_low", "[7]"}}, 50, 0,
       1, "Device performance match, limit: [50] [0], sys: [50] [0], level: [1]"},
      {"a number element is 0 and 0", false,
       {{"high", unreachable}, {"medium", unreachable}, {"low", unreachable}, {"very_low", "[7]"}}, 0, 0, 0,
       "Device performance match, limit: [0] [0], sys: [0] [0], level: [0]"},
      {"shipped, 1 core", true, {}, 0, 1, 0, nullptr},
      {"shipped, 4 cores", true, {}, 0, 4, 1, nullptr},
      {"shipped, 8 cores", true, {}, 0, 8, 2, nullptr},
      {"shipped, 16 cores", true, {}, 0, 16, 3, nullptr},
      {"shipped, 2.4 GHz and 8 cores", true, {}, 2400, 8, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to happen before the profile starts, since that is when the limits are read and matched.
    if (c.shippedList) UseShippedFactoryList();
    // Clears what the previous case stored. Otherwise the first shipped case would still find the
    // [7] under very_low instead of the factory list's limits.
    for (const char* level : {"very_low", "low", "medium", "high"}) {
      marl::base::profile::ProfileDelete(std::string("meeting.device_performance.") + level);
    }
    for (const auto& [level, text] : c.keys) ProfileSet("meeting.device_performance." + level, text);
    // The two callables supply the frequency and core count, so the result does not depend on the
    // machine running the test. They refer to the current case, which outlives the profile.
    VideoProfileImpl profile({[&] { return c.frequency; }, [&] { return c.cores; }});
    {
      // Its own scope ends this capture before the next begins. Until OnStart has run, the level
      // is invalid and asking for it logs that fact.
      LogCapture log;
      EXPECT_EQ(profile.GetDevicePerformanceLevel(), DevicePerformanceLevel::kInvalid);
      EXPECT_EQ(log.Count({"Device performance levels not set"}), 1);
    }
    LogCapture log;
    // Captured together with the getter below, so the expected line must appear exactly once over
    // both calls.
    profile.OnStart();
    EXPECT_EQ(static_cast<int>(profile.GetDevicePerformanceLevel()), c.level);
    // A null line with level -1 means no match may be logged. The shipped cases also have a null
    // line, but for them only the level is compared.
    if (c.line != nullptr) {
      EXPECT_EQ(log.Count({c.line}), 1);
    } else if (c.level == -1) {
      EXPECT_EQ(log.Count({"Device performance match"}), 0);
    }
    // Only the shipped cases switch lists, so each round goes back to the private one for the
    // next.
    marl::profile::SetBaseFactoryPath((m_root / "factory").string());
  }
}

// Callers that were built against the interface reach a virtual method by its position, so
// positions must not move. A method inserted before GetHardwareEnable would push it from 9 to 10,
// and every later one along with it.
TEST(VideoProfileInterface, SlotOrder) {
  const struct {
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  } cases[] = {
      {Slot(&VideoProfile::OnStart), 2},
      {Slot(&VideoProfile::OnStop), 5},
      {Slot(&VideoProfile::GetSignals), 6},
      {Slot(&VideoProfile::GetDevicePerformanceLevel), 7},
      {Slot(&VideoProfile::SetHardwareEnable), 8},
      {Slot(&VideoProfile::GetHardwareEnable), 9},
      {Slot(&VideoProfile::SetYuv444Enable), 10},
      {Slot(&VideoProfile::GetYuv444Enable), 11},
      {Slot(&VideoProfile::SetYuv444StandardEnable), 12},
      {Slot(&VideoProfile::GetYuv444StandardEnable), 13},
      {Slot(&VideoProfile::SetShareModeConfig), 14},
      {Slot(&VideoProfile::GetShareModeConfig), 15},
      {Slot(&VideoProfile::GetDumpConfig), 16},
      {Slot(&VideoProfile::SetHardwareType), 17},
      {Slot(&VideoProfile::GetHardwareType), 18},
      {Slot(&VideoProfile::SetH265EncodeEnable), 19},
      {Slot(&VideoProfile::GetH265EncodeEnable), 20},
      {Slot(&VideoProfile::SetUseHardwareCodec), 21},
      {Slot(&VideoProfile::Set4kShareEnable), 22},
      {Slot(&VideoProfile::Get4kShareEnable), 23},
      {Slot(&VideoProfile::Set4kMainStreamEnable), 24},
      {Slot(&VideoProfile::Get4kMainStreamEnable), 25},
      {Slot(&VideoProfile::SetFrameLevelRateCtrlEnable), 26},
      {Slot(&VideoProfile::GetFrameLevelRateCtrlEnable), 27},
      {Slot(&VideoProfile::SetHighPerformanceSubscribeMaxScore), 28},
      {Slot(&VideoProfile::GetHighPerformanceSubscribeMaxScore), 29},
      {Slot(&VideoProfile::SetLowPerformanceSubscribeMaxScore), 30},
      {Slot(&VideoProfile::GetLowPerformanceSubscribeMaxScore), 31},
      {Slot(&VideoProfile::SetSvcVisualControlEnable), 32},
      {Slot(&VideoProfile::GetSvcVisualControlEnable), 33},
      {Slot(&VideoProfile::Set1080P60FpsEnable), 34},
      {Slot(&VideoProfile::Get1080P60FpsEnable), 35},
      {Slot(&VideoProfile::GetVideoStreamFps), 36},
      {Slot(&VideoProfile::GetShareStreamFps), 37},
      {Slot(&VideoProfile::SetVideoStreamFps), 38},
      {Slot(&VideoProfile::SetShareStreamFps), 39},
      {Slot(&VideoProfile::GetNamePlateEnable), 40},
      {Slot(&VideoProfile::SetNamePlateEnable), 41},
      {Slot(&VideoProfile::SetFrameLogEnable), 42},
      {Slot(&VideoProfile::GetFrameLogEnable), 43},
      {Slot(&VideoProfile::SetMaxFps), 44},
      {Slot(&VideoProfile::GetMaxFps), 45},
      {Slot(&VideoProfile::SetSmoothDataEnc720p1080pCoexist), 46},
      {Slot(&VideoProfile::GetSmoothDataEnc720p1080pCoexist), 47},
      {Slot(&VideoProfile::SetDocumentSoftwareEncoder), 48},
      {Slot(&VideoProfile::GetDocumentSoftwareEncoder), 49},
      {Slot(&VideoProfile::SetMediaCodecEnable), 50},
      {Slot(&VideoProfile::GetMediaCodecEnable), 51},
  };
  // No name is printed on failure, but the expected numbers are all different, so the number
  // identifies the row.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected);
  // Holds the signals struct to the size of one signal. Adding a second signal member stops the
  // build here.
  static_assert(sizeof(marl::video_profile::VideoProfileSignals) ==
                sizeof(marl::base::threading::AsyncSignal<ShareMode>));
}

// Loads the built library as a host would and looks for the module by its interface type, without
// linking to the registration code directly.
TEST(VideoLibrary, RegistersTheVideoProfileForItsAppTypes) {
  // RTLD_NOW resolves all functions at load time, so an undefined one fails here and not at its
  // first call. RTLD_LOCAL keeps the library's symbols out of general lookup, hence the search
  // through the handle below.
  void* library = dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  marl::base::module::ComponentModules modules;
  get(modules);
  auto found = std::find_if(modules.modules.begin(), modules.modules.end(), [](const auto& entry) {
    return entry.type == std::type_index(typeid(VideoProfile));
  });
  // Must stop the test on failure, because the iterator is dereferenced next.
  ASSERT_NE(found, modules.modules.end());
  const auto& entry = *found;
  // Compared as a set, so order does not matter, but one type missing or one too many fails. The
  // empty string is an entry in its own right.
  EXPECT_EQ(entry.appTypes,
            (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd",
                                   "hardware", "agent", "zmk", "zmrSlave", "transcode", "castScreenSlave", "assist",
                                   ""}));
  // The factory returns a general module pointer, and the cast below confirms that the object
  // really implements the interface it was registered under.
  auto module = entry.factory();
  ASSERT_TRUE(module);
  EXPECT_NE(std::dynamic_pointer_cast<VideoProfile>(module), nullptr);
  // The object's destructor is code inside the library, so it has to be released while the library
  // is loaded.
  module.reset();
  // The library stays loaded: its registry lives for the process.
}

}  // namespace
