/*
 * Exercises the audio engine manager twice over: directly through AudioEngineManagerImpl with a
 * fake engine factory, and through the built shared library's module registration. The fixture
 * brings up Entry2, and Make then writes the ultrasonic setting, builds a manager and starts it.
 * The tests follow engines by talk id from creation to release, the events they forward, the
 * ultrasonic gate and concurrent lookups. The last test needs no fixture: it loads the library and
 * compares the app types registered for four modules.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio_engine;

// A profile of this test alone, so that settings of parallel test programs
// do not meet.
class ManagerTest : public ::testing::Test {
 protected:
  // The fixture's members are constructed before SetUp runs, so the temporary profile and the fake
  // factory already exist when Entry2 is created.
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override {
    // The fixture drops its manager while Entry2 still exists; the reverse order would run the
    // manager's destructor after Entry2 is gone.
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }
  // The setting is written before construction, so both the constructor and OnStart run with it in
  // place. A second call in one test replaces the fixture's manager with a newly started one.
  std::shared_ptr<AudioEngineManagerImpl> Make(bool ultrasonic) {
    marl::base::profile::ProfileSet("audio.ultrasonic.enable", ultrasonic);
    manager = std::make_shared<AudioEngineManagerImpl>();
    manager->OnStart();
    return manager;
  }

  beamora::testing::TempProfile profile;
  beamora::testing::FakeAudioEngineFactory factory;
  std::shared_ptr<AudioEngineManagerImpl> manager;
};

TEST_F(ManagerTest, TypeOneDeduplicatesOtherTypesCreateAgain) {
  // Capture has to begin before Make, or the creation line expected below would be missed.
  beamora::testing::LogCapture log;
  Make(false);
  EXPECT_TRUE(log.WaitFor({"marl.audio.audio_engine", "audio engine manager create end, engine type = [1], "
                                                      "enableUltrasonic:false"}));
  auto first = manager->CreateEngine(5);
  auto again = manager->CreateEngine(5);
  EXPECT_EQ(first, again);
  // Of the two calls for talk 5, only the repeated one may log this, hence exactly one.
  EXPECT_EQ(log.Count("audio engine[5] already created, do not create again"), 1);
  EXPECT_EQ(manager->GetEngine(5), first);
  EXPECT_EQ(manager->GetEngine(6), nullptr);

  // With type 2 the same talk id no longer returns the existing engine: a new one is made and
  // takes over the entry for talk 5.
  manager->UpdateEngineType(2);
  auto second = manager->CreateEngine(5);
  EXPECT_NE(second, first);
  EXPECT_EQ(manager->GetEngine(5), second) << "the second one is stored";
  EXPECT_FALSE(manager->UsndInit());

  manager->ReleaseEngine(5);
  EXPECT_EQ(manager->GetEngine(5), nullptr);
  manager->ReleaseEngine(5);  // nothing to release
  // The end line is logged even when the talk has no engine, so two release calls give two lines.
  EXPECT_EQ(log.Count("audio engine manager release engine end, talkId = [5], type = [2]"), 2);
}

TEST_F(ManagerTest, EngineEventsCarryTheTalkIdUntilReleased) {
  Make(false);
  auto engine = manager->CreateEngine(9);
  // Handlers may run on the logic executor's thread while the test body reads the vectors, so both
  // sides take this lock.
  std::mutex mutex;
  std::vector<std::pair<int, int>> agc;
  std::vector<std::thread::id> agcThreads;
  std::vector<int> frames;
  auto c1 = manager->onAgcDB.Connect([&](int talk, int level) {
    std::lock_guard<std::mutex> lock(mutex);
    agc.emplace_back(talk, level);
    agcThreads.push_back(std::this_thread::get_id());
  });
  auto c2 = manager->onAudioFrameData.Connect([&](int talk, const int16_t*, int, int) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(talk);
  });
  std::atomic<int> speakerTalk{0};
  auto c3 = manager->onSpeakerIds.Connect([&](int talk, const std::vector<int>&) { speakerTalk = talk; });
  engine->onAgcDB(-12);
  engine->onSpeakerIds(std::vector<int>{1});
  engine->onAudioFrameData(nullptr, 2, 48000);
  auto logic = Fiber::GetLogicExecutor();
  // Forwarded events may still be queued on the logic executor; draining it lets them finish
  // before anything is checked.
  beamora::testing::Drain(logic);
  std::thread::id logicThread;
  // The executor's thread id is learned by running a task on it. The task writes to a local by
  // reference, so the drain must come before the read.
  logic->Post([&] { logicThread = std::this_thread::get_id(); }, "test.thread");
  beamora::testing::Drain(logic);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(agc, (std::vector<std::pair<int, int>>{{9, -12}}));
    ASSERT_EQ(agcThreads.size(), 1u);
    EXPECT_EQ(agcThreads[0], logicThread) << "delivered on the logic executor";
    EXPECT_EQ(frames, (std::vector<int>{9})) << "frames directly";
  }
  EXPECT_EQ(speakerTalk.load(), 9);

  manager->ReleaseEngine(9);
  // The engine is fired through the local handle after its release; the earlier counts of one must
  // not grow.
  engine->onAgcDB(-3);
  engine->onAudioFrameData(nullptr, 2, 48000);
  // Without this drain, a wrongly forwarded event could still be queued and the size check would
  // pass too early.
  beamora::testing::Drain(logic);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(agc.size(), 1u) << "the released engine's forwards are gone";
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(ManagerTest, UltrasonicGatedByProfileAndEngineType) {
  Make(false);
  // While the gate is closed, calls fail softly: false, -1 or a zeroed, empty config.
  EXPECT_FALSE(manager->UsndInit());
  const auto config = manager->GetUsndEncoderConfig();
  EXPECT_EQ(config.sampleRate, 0);
  EXPECT_TRUE(config.frequency.empty());
  EXPECT_EQ(manager->SetUsndDecoderConfig({}), -1);
  EXPECT_EQ(manager->GetUsndEncoderAudioLength(3), -1);

  Make(true);
  ASSERT_TRUE(manager->UsndInit());
  marl::ultrasonic_algorithm::UltrasonicConfig set;
  set.amplitude = 0.5f;
  set.dataRate = 15;
  set.frameSize = 480;
  set.sampleRate = 48000;
  // The count matches the four pairs listed in dualFreq; keep the two in step.
  set.dualFreqNumber = 4;
  set.dualFreq = {{18000, 18500}, {18000, 19000}, {18500, 19500}, {19000, 19500}};
  EXPECT_EQ(manager->SetUsndDecoderConfig(set), 0);
  EXPECT_EQ(manager->SetUsndEncoderConfig(set), 0);
  const auto read = manager->GetUsndDecoderConfig();
  EXPECT_EQ(read.dualFreqNumber, 4);
  EXPECT_TRUE(read.dualFreq.empty()) << "the lists are not read back";
  EXPECT_EQ(read.frameSize, 480);
  // The expected 3200 per unit of length equals 48000 / 15, the sampleRate over the dataRate set
  // above, so 3 gives 9600.
  EXPECT_EQ(manager->GetUsndEncoderAudioLength(3), 3 * 3200);

  // Changing the engine type alone closes the gate, even though the profile setting is still on
  // and UsndExit has not been called.
  manager->UpdateEngineType(2);
  EXPECT_FALSE(manager->UsndInit());
  EXPECT_EQ(manager->GetUsndEncoderAudioLength(3), -1);
  EXPECT_EQ(manager->GetUsndDecoderConfig().frameSize, 0);
  manager->UpdateEngineType(1);
  EXPECT_TRUE(manager->UsndExit());
  // Zero differs from the -1 above: here the gate is open but no encoder exists, whereas -1 means
  // the gate is closed.
  EXPECT_EQ(manager->GetUsndEncoderAudioLength(3), 0) << "no encoder after exit";
}

TEST_F(ManagerTest, LookupsFromOtherThreadsWhileTalksComeAndGo) {
  Make(false);
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  // Looks up talk 3 without pause while the main thread adds and removes entries, so lookups
  // overlap with changes to the table.
  std::thread reader([&] {
    while (!stop.load()) {
      if (manager->GetEngine(3)) ++found;
    }
  });
  for (int round = 0; round < 50; ++round) {
    manager->CreateEngine(3);
    manager->CreateEngine(4);
    manager->ReleaseEngine(3);
    manager->ReleaseEngine(4);
  }
  // The loop ends with talk 3 released, and the reader may have missed each short-lived engine.
  // Creating it once more and leaving it there guarantees a hit.
  manager->CreateEngine(3);
  ASSERT_TRUE(WaitUntil([&] { return found.load() > 0; }));
  stop = true;
  // The reader uses the test's locals by reference, so it is joined before they go away, and
  // before OnStop empties the table.
  reader.join();
  manager->OnStop();
  EXPECT_EQ(manager->GetEngine(3), nullptr) << "OnStop empties the table";
}

}  // namespace

#include <dlfcn.h>

#include "marl/base/module/component_module.h"
#include "marl/business/talk/media/audio_state/audio_state.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace {

TEST(ManagerRegistration, TheLibraryRegistersTheManagerAndTheStateModule) {
  // RTLD_NOW resolves all function symbols at load, so an unresolved one fails here with a dlerror
  // message rather than at a later call.
  void* library = ::dlopen(MARLAUDIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      ::dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  marl::base::module::ComponentModules modules;
  get(modules);
  // Entries are found by type, so registration order does not matter. AudioEngineManager is
  // visible here because both unnamed namespaces in one source file are the same namespace, using
  // directives included.
  auto it = std::find_if(modules.modules.begin(), modules.modules.end(), [](const auto& entry) {
    return entry.type == std::type_index(typeid(AudioEngineManager));
  });
  ASSERT_NE(it, modules.modules.end());
  // Whole sets are compared: an app type added to or removed from a registration must be changed
  // here too. The lists differ between modules; zmk and zmrSlave, for example, appear only for the
  // manager.
  EXPECT_EQ(it->appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen",
                                                 "osd", "hardware", "zmk", "zmrSlave", "assist", ""}));
  it = std::find_if(modules.modules.begin(), modules.modules.end(), [](const auto& entry) {
    return entry.type == std::type_index(typeid(marl::business::talk::media::audio_state::AudioState));
  });
  ASSERT_NE(it, modules.modules.end());
  EXPECT_EQ(it->appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen",
                                                 "osd", "hardware", "assist", ""}));
  it = std::find_if(modules.modules.begin(), modules.modules.end(), [](const auto& entry) {
    return entry.type == std::type_index(typeid(marl::ultrasonic_algorithm::UltrasonicAlgorithm));
  });
  ASSERT_NE(it, modules.modules.end());
  EXPECT_EQ(it->appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "castScreen", ""}));
  it = std::find_if(modules.modules.begin(), modules.modules.end(), [](const auto& entry) {
    return entry.type == std::type_index(typeid(marl::business::talk::media::data_dump::DataDumpWrapper));
  });
  ASSERT_NE(it, modules.modules.end());
  EXPECT_EQ(it->appTypes, (std::set<std::string>{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen",
                                                 "osd", "hardware", ""}));
}

}  // namespace
