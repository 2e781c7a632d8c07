// The audio module's tone watchdog, system-sound detection, engine events
// and device, profile and volume handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_impl_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"

namespace {

using namespace audio_impl_test;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

template <typename Module, typename... Args>
std::vector<std::tuple<Args...>> ArgumentsOf(const Module& module, const std::string& name) {
  std::vector<std::tuple<Args...>> out;
  for (const auto& call : module.Calls()) {
    if (call.name == name) out.push_back(std::any_cast<std::tuple<Args...>>(call.arguments));
  }
  return out;
}

// The state module's answer to IsSystemAudioPlaying; its other operations
// answer their defaults.
void ScriptSystemAudio(beamora::testing::FakeAudioState& state, std::atomic<bool>& playing) {
  state.SetScript([&playing](const auto& call) -> std::any {
    if (call.name == "IsSystemAudioPlaying") return playing.load();
    return {};
  });
}

class AudioTimedTest : public AudioImplTest {
 protected:
  void TearDown() override {
    // The module's timers go with it, before the fake clock does.
    AudioImplTest::TearDown();
  }
  marl::base::threading::FakeClock clock;
};

TEST_F(AudioTimedTest, ToneWatchdogStopsOnlyTheTonesPlayoutUser) {
  struct Step {
    char op;  // 'T' a tone, 'A' advance `ms`, 'S' a talk's play-out user starts, 'E' it stops
    int ms;
    int count;  // play-out users after the step
    int barks;  // barks since the script began
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Script> scripts = {
      {"a tone, then 3 s", {{'T', 0, 1, 0}, {'A', 2999, 1, 0}, {'A', 1, 0, 1}}},
      {"tones every 2 s",
       {{'T', 0, 1, 0}, {'A', 2000, 1, 0}, {'T', 0, 1, 0}, {'A', 2000, 1, 0}, {'T', 0, 1, 0},
        {'A', 2999, 1, 0}, {'A', 1, 0, 1}}},
      {"a tone during a talk", {{'S', 0, 1, 0}, {'T', 0, 1, 0}, {'A', 3000, 1, 0}, {'A', 3000, 1, 0}, {'E', 0, 0, 0}}},
      {"a talk during a tone", {{'T', 0, 1, 0}, {'S', 0, 2, 0}, {'A', 3000, 1, 1}, {'E', 0, 0, 1}}},
  };
  LogCapture log;
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    const int barksBefore = log.Count("tone watch dog on bark");
    for (const auto& step : script.steps) {
      switch (step.op) {
        case 'T': OnLogic([&] { audio->PlayTone('5'); }); break;
        case 'A': clock.Advance(std::chrono::milliseconds(step.ms)); break;
        case 'S': OnLogic([&] { audio->StartAudioPlay(1, "talk"); }); break;
        case 'E': OnLogic([&] { audio->StopAudioPlay(1, "talk"); }); break;
      }
      EXPECT_TRUE(WaitUntil([&] {
        return audio->PlayCount() == step.count && log.Count("tone watch dog on bark") - barksBefore == step.barks;
      })) << step.op << step.ms << ": " << audio->PlayCount() << " users";
      if (step.count > 0) {
        EXPECT_TRUE(WaitUntil([&] { return Playing(); }));
      }
    }
    // Device closed, state module agrees.
    EXPECT_TRUE(WaitUntil([&] {
      const auto status = ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "UpdatePlayoutStatus");
      return !Playing() && !status.empty() && !std::get<0>(status.back());
    }));
  }
  EXPECT_EQ(Count(*state, "UpdatePlayoutStatus"), 8) << "one start and one stop per script";
}

TEST_F(AudioTimedTest, DetectionOffersTheShareAfterTenPositiveAnswersInARow) {
  std::atomic<bool> playing{true};
  ScriptSystemAudio(*state, playing);
  std::atomic<int> offers{0};
  auto onOffer = audio->GetSignals().onNotifyWhetherStartSoundShare.Connect([&] { ++offers; },
                                                                          Fiber::GetCallbackExecutor(), "test.offer");
  auto ticks = [&] { return Count(*state, "IsSystemAudioPlaying"); };
  // The tick `n` has run (the first runs at once, then every 500 ms).
  auto runTicks = [&](int from, int to, bool answer) {
    for (int n = from; n <= to; ++n) {
      if (n > 1) clock.Advance(500ms);
      ASSERT_TRUE(WaitUntil([&] { return ticks() >= n; })) << n;
      // The answer of tick n + 1 is set once tick n has asked.
      if (n == to) playing = answer;
    }
  };
  LogCapture log;
  OnLogic([&] { audio->StartSystemAudioDetection(); });
  EXPECT_EQ(Count(*state, "StopSystemAudioDetection"), 1) << "the state module's detection restarts";
  EXPECT_EQ(Count(*state, "StartSystemAudioDetection"), 1);
  // Nine positive answers and a negative one: counting starts again.
  runTicks(1, 9, false);
  runTicks(10, 10, true);
  EXPECT_TRUE(log.WaitFor("detection system playing audio failed"));
  runTicks(11, 19, true);
  EXPECT_EQ(offers.load(), 0);
  // The tenth positive answer in a row offers the share once and ends the detection.
  runTicks(20, 20, true);
  EXPECT_TRUE(WaitUntil([&] { return offers.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return Count(*state, "StopSystemAudioDetection") == 2; }));
  Drain(Fiber::GetLogicExecutor());
  const int after = ticks();
  clock.Advance(2s);
  Drain(Fiber::GetWorkerExecutor());
  EXPECT_EQ(ticks(), after) << "the timer is gone";
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(offers.load(), 1);
  EXPECT_EQ(log.Count("detection system continue playing audio over 5s, m_isSharing = [false]"), 1);

  // A share ends a running detection; a start while sharing does nothing.
  OnLogic([&] { audio->StartSystemAudioDetection(); });
  ASSERT_TRUE(WaitUntil([&] { return ticks() > after; }));
  OnLogic([&] { audio->StartSoundShare(1); });
  const int shared = ticks();
  const int starts = Count(*state, "StartSystemAudioDetection");
  OnLogic([&] { audio->StartSystemAudioDetection(); });
  EXPECT_TRUE(log.Contains("start system audio detection, in sharing = [true]"));
  clock.Advance(1s);
  Drain(Fiber::GetWorkerExecutor());
  EXPECT_EQ(ticks(), shared);
  EXPECT_EQ(Count(*state, "StartSystemAudioDetection"), starts);
  OnLogic([&] { audio->StopSoundShare(1); });
}

class AudioEventsTest : public AudioImplTest {
 protected:
  // The talk's module events, as observers get them.
  struct Observed {
    std::mutex mutex;
    std::vector<std::pair<int, int>> incentives;
    std::vector<std::pair<int, std::vector<int>>> speakers;
    int muteDetections = 0;
  };
  void Observe() {
    auto& signals = audio->GetSignals();
    auto cb = Fiber::GetCallbackExecutor();
    connections.push_back(signals.onIncentiveId.Connect(
        [this](int talkId, int id) {
          std::lock_guard lock(observed.mutex);
          observed.incentives.emplace_back(talkId, id);
        },
        cb, "test.incentive"));
    connections.push_back(signals.onSpeakerIds.Connect(
        [this](int talkId, const std::vector<int>& ids) {
          std::lock_guard lock(observed.mutex);
          observed.speakers.emplace_back(talkId, ids);
        },
        cb, "test.speakers"));
    connections.push_back(signals.onMuteDetection.Connect(
        [this] {
          std::lock_guard lock(observed.mutex);
          ++observed.muteDetections;
        },
        cb, "test.mute"));
  }
  std::size_t SpeakerReports() {
    std::lock_guard lock(observed.mutex);
    return observed.speakers.size();
  }
  Observed observed;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
};

TEST_F(AudioEventsTest, SpeakerReportsCollapseNeighboursChooseTheIncentiveAndNameCtiUsers) {
  StartTalk(7);
  Observe();
  OnLogic([&] { audio->SetCtiPhoneUserId(7, 1001, 55); });
  struct Row {
    std::vector<int> ids;
    std::vector<int> reported;
    int incentive;  // -2: none raised
  };
  const std::vector<Row> rows = {
      {{5, 5, 7}, {5, 7}, 5},
      {{7, 5, 7}, {7, 5, 7}, 7},
      {{55, 56}, {1001, 56}, 1001},
      {{}, {}, -2},
  };
  std::size_t incentives = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    engines->onSpeakerIds(7, row.ids);
    ASSERT_TRUE(WaitUntil([&] { return SpeakerReports() == i + 1; })) << i;
    Drain(Fiber::GetCallbackExecutor());
    std::lock_guard lock(observed.mutex);
    EXPECT_EQ(observed.speakers.back(), std::make_pair(7, row.reported)) << i;
    if (row.incentive != -2) {
      ASSERT_EQ(observed.incentives.size(), ++incentives) << i;
      EXPECT_EQ(observed.incentives.back(), std::make_pair(7, row.incentive)) << i;
    }
    EXPECT_EQ(observed.incentives.size(), incentives) << i;
  }
  // The speaker table holds the reported ids, not the CTI phone user ids.
  const auto recent = OnLogic([&] { return audio->GetSpeakersIdList(60); });
  EXPECT_EQ(recent, (std::vector<int>{5, 7, 55, 56}));

  // An incentive report clears the talk's incentive for -1 only.
  std::atomic<int> cleared{0};
  auto session = audio->CopySessions().at(7);
  auto onCleared = session->onIncentiveId.Connect([&](int talkId, int id) { cleared += talkId == 7 && id == -1; });
  engines->onIncentiveId(7, 9);
  engines->onIncentiveId(7, -1);
  EXPECT_TRUE(WaitUntil([&] { return cleared.load() == 1; }));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(cleared.load(), 1);

  // A report for a talk without a session raises nothing.
  LogCapture log;
  engines->onSpeakerIds(8, std::vector<int>{1});
  EXPECT_TRUE(log.WaitFor("onSpeakerIds get session failed [8], code = [900400], err = [audio session not create]"));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(SpeakerReports(), rows.size());
}

TEST_F(AudioEventsTest, IndependentMainShareReportsOnlyKnownStreamsAndMuteDetectionOncePerMute) {
  OnLogic([&] { audio->OnStop(); });
  marl::base::profile::ProfileSet("audio.independent.main_share", true);
  OnLogic([&] { audio->OnStart(); });
  StartTalk(3);
  Observe();
  engines->onSpeakerIds(3, std::vector<int>{123456, 654321});
  ASSERT_TRUE(WaitUntil([&] { return SpeakerReports() == 1; }));
  Drain(Fiber::GetCallbackExecutor());
  {
    std::lock_guard lock(observed.mutex);
    EXPECT_EQ(observed.speakers.back(), std::make_pair(3, std::vector<int>{}));
    EXPECT_TRUE(observed.incentives.empty());
  }

  // Speech while muted: once per mute.
  auto muteDetections = [&] {
    std::lock_guard lock(observed.mutex);
    return observed.muteDetections;
  };
  engines->onMuteDetection(3);
  OnLogic([&] { audio->Mute(true); });
  engines->onMuteDetection(3);
  engines->onMuteDetection(3);
  OnLogic([&] {
    audio->Mute(false);
    audio->Mute(true);
  });
  engines->onMuteDetection(3);
  EXPECT_TRUE(WaitUntil([&] { return muteDetections() == 2; }));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(muteDetections(), 2);

  // Decoded frames and gain levels reach the state module; RNS switches the
  // talk's noise suppression.
  std::vector<int16_t> frame(480);
  engines->onAudioFrameData(3, frame.data(), 1, 48000);
  engines->onAgcDB(3, -12);
  EXPECT_EQ(Count(*state, "CalculateSessionMos"), 1);
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, int>(*state, "OnAgcDb")),
            (std::vector<std::tuple<int>>{{-12}}));
  LogCapture log;
  engines->onSwitchToRns(3);
  engines->onSwitchToRns(4);
  EXPECT_TRUE(log.WaitFor("prepare switch to rns, current mic frame size = [0]"));
  EXPECT_TRUE(log.WaitFor("onSwitchToRns get session failed [4], code = [900400], err = [audio session not create]"));
}

// The speaker, incentive and RNS reports are handled on the engine's thread
// as they arrive, also while the logic executor is busy.
TEST_F(AudioEventsTest, EngineReportsAreHandledOnTheEngineThreadWhileTheLogicExecutorIsBusy) {
  auto engine = StartTalk(7);
  ASSERT_NE(engine, nullptr);
  auto session = audio->CopySessions().at(7);
  std::atomic<int> cleared{0};
  auto onCleared = session->onIncentiveId.Connect([&](int talkId, int id) { cleared += talkId == 7 && id == -1; });
  std::promise<void> release;
  std::promise<void> blocked;
  Fiber::Async(
      [&] {
        blocked.set_value();
        release.get_future().wait();
      },
      Fiber::GetLogicExecutor(), "test.busy");
  blocked.get_future().wait();
  std::thread reporter([&] {
    engines->onSpeakerIds(7, std::vector<int>{5});
    engines->onIncentiveId(7, -1);
    engines->onSwitchToRns(7);
  });
  reporter.join();
  EXPECT_EQ(audio->GetSpeakersIdList(60), std::vector<int>{5});
  EXPECT_EQ(cleared.load(), 1);
  EXPECT_EQ(engine->ansLevel.load(), 2);
  release.set_value();
  Drain(Fiber::GetLogicExecutor());
}

// A direction's device tasks run in posting order, also while an earlier one
// waits for the device: a microphone change heard while a recording starts
// restarts it (stop, then start) after that start, and recording runs on.
TEST_F(AudioEventsTest, AMicrophoneChangeDuringARecordingStartRestartsItAfterTheStart) {
  LogCapture log;
  webrtc->Adm().HoldStarts();
  OnLogic([&] { audio->StartAudioRecord(1, "talk"); });
  ASSERT_TRUE(WaitUntil([&] { return webrtc->Adm().StartsWaiting() == 1; }));
  device->signals.onCurrentActualUsedMicrophoneChanged(std::string(ScriptedAdm::kDeviceId));
  EXPECT_TRUE(log.WaitFor("current actual used microphone changed, id = [1]"));
  webrtc->Adm().ReleaseStarts();
  ASSERT_TRUE(WaitUntil([&] { return log.Count("actual start recording, deviceSet = [true]") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return webrtc->Adm().RecordStarts() == 2 && Recording(); }));
  Drain(Fiber::GetLogicExecutor());
  std::vector<std::string> steps;
  for (const auto& line : log.Lines()) {
    for (const char* step : {"actual start recording, deviceSet = [false]", "actual stop recording, deviceSet = [true]",
                             "actual start recording, deviceSet = [true]"}) {
      if (line.find(step) != std::string::npos) steps.emplace_back(step);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"actual start recording, deviceSet = [false]",
                                             "actual stop recording, deviceSet = [true]",
                                             "actual start recording, deviceSet = [true]"}));
  EXPECT_TRUE(Recording());
}

TEST_F(AudioEventsTest, DeviceHandlersFollowTheRunningDirections) {
  // A device restart with nothing running does nothing.
  device->signals.onRestartDevice();
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(webrtc->Adm().PlayoutStarts() + webrtc->Adm().RecordStarts(), 0);
  // With only play-out running, only play-out restarts.
  OnLogic([&] { audio->StartAudioPlay(1, "talk"); });
  ASSERT_TRUE(WaitUntil([&] { return Playing(); }));
  device->signals.onRestartDevice();
  EXPECT_TRUE(WaitUntil([&] { return webrtc->Adm().PlayoutStarts() == 2 && Playing(); }));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(webrtc->Adm().RecordStarts(), 0);
  EXPECT_FALSE(Recording());

  // The system speaker volume reaches the sessions only while both
  // directions run; the microphone volume reaches observers in percent.
  auto talkEngine = StartTalk(1);
  ASSERT_NE(talkEngine, nullptr);
  std::atomic<int> micPercent{-1};
  auto onMicVolume = audio->GetSignals().onMicDeviceVolume.Connect([&](int percent) { micPercent = percent; },
                                                                  Fiber::GetCallbackExecutor(), "test.mic");
  LogCapture log;
  device->signals.onSystemSpkVolumeChange(37.9, 0.5, 100.0, false);
  device->signals.onSystemMicVolumeChange(50.0, 0.0, 100.0, false);
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  EXPECT_FALSE(log.Contains("on spk volume change"));
  EXPECT_EQ(Count(*state, "OnMicVolumeStatusChanged"), 0);
  OnLogic([&] { audio->StartAudioRecord(1, "talk"); });
  ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
  device->signals.onSystemSpkVolumeChange(37.9, 0.5, 100.0, false);
  EXPECT_TRUE(log.WaitFor("on spk volume change, volume = [37.9], min = [0.5], max = [100], mute = [false]"));
  // The session hands the volumes on truncated to whole numbers.
  const auto spkVolumes = [&] {
    std::lock_guard lock(talkEngine->mutex);
    return talkEngine->spkVolumes;
  };
  ASSERT_TRUE(WaitUntil([&] { return !spkVolumes().empty(); }));
  EXPECT_EQ(spkVolumes(), (std::vector<std::tuple<double, double, double, bool>>{{37.0, 0.0, 100.0, false}}));
  webrtc->Adm().SetMicrophone({0, 255, 254, false});
  device->signals.onSystemMicVolumeChange(50.0, 0.0, 100.0, true);
  EXPECT_TRUE(WaitUntil([&] { return micPercent.load() == 99; })) << micPercent.load();
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, float, float, float, bool>(*state,
                                                                                     "OnMicVolumeStatusChanged")),
            (std::vector<std::tuple<float, float, float, bool>>{{0.0f, 100.0f, 50.0f, true}}));

  // With both directions running, a restart restarts both, stop before start.
  const int plays = webrtc->Adm().PlayoutStarts();
  const int records = webrtc->Adm().RecordStarts();
  const auto playStatus = Count(*state, "UpdatePlayoutStatus");
  const auto recordStatus = Count(*state, "UpdateRecordingStatus");
  device->signals.onRestartDevice();
  // Each restart has settled once the state module heard of its stop and start.
  EXPECT_TRUE(WaitUntil([&] {
    return webrtc->Adm().PlayoutStarts() == plays + 1 && webrtc->Adm().RecordStarts() == records + 1 &&
           Count(*state, "UpdatePlayoutStatus") == playStatus + 2 &&
           Count(*state, "UpdateRecordingStatus") == recordStatus + 2 && Playing() && Recording();
  }));

  // A failed speaker drops the speaker volume with a warning.
  webrtc->onSpkDeviceError(std::string("s"));
  EXPECT_TRUE(WaitUntil([&] { return !audio->IsSpkAvailable(); }));
  device->signals.onSystemSpkVolumeChange(10.0, 0.0, 100.0, false);
  EXPECT_TRUE(log.WaitFor("audio speaker error, ignore onSystemSpkVolumeChange event."));
  OnLogic([&] {
    audio->StopAudioRecord(1, "talk");
    audio->StopAudioPlay(1, "talk");
  });
  EXPECT_TRUE(WaitUntil([&] { return !Playing() && !Recording(); }));
}

TEST_F(AudioEventsTest, ProfileChangesApplyTheEngineChoiceOnlyWithoutTalks) {
  const int updates = Count(*engines, "UpdateEngineType");
  const int types = Count(*state, "SetAudioEngineType");
  StartTalk(1);
  // Every change of the profile is reported to the module.
  marl::base::profile::ProfileSet("media.zrtc_enable", true);
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Count(*engines, "UpdateEngineType"), updates) << "a talk runs";
  OnLogic([&] {
    audio->StopSession(1);
    audio->ReleaseSession(1);
  });
  const int afterRelease = Count(*engines, "UpdateEngineType");
  LogCapture log;
  marl::base::profile::ProfileSet("media.zrtc_enable", false);
  marl::base::profile::ProfileSet("media.zrtc_enable", true);
  EXPECT_TRUE(log.WaitFor("use zrtc mode"));
  EXPECT_TRUE(WaitUntil([&] { return Count(*engines, "UpdateEngineType") == afterRelease + 2; }));
  EXPECT_GT(Count(*state, "SetAudioEngineType"), types);
  // The gain control's minimum is read again.
  marl::base::profile::ProfileSet("audio.agc.volume_min", 42);
  EXPECT_TRUE(WaitUntil([&] {
    const auto volumes = ArgumentsOf<beamora::testing::FakeAudioState, int>(*state, "SetMicInitVolume");
    return !volumes.empty() && std::get<0>(volumes.back()) == 42;
  }));
}

}  // namespace

namespace {

TEST_F(AudioEventsTest, VolumesMuteEnergiesAndDetachFlags) {
  LogCapture log;
  // The device volume follows the user only with the gain control off.
  OnLogic([&] { audio->SetMicDeviceVolume(30); });
  EXPECT_TRUE(log.Contains("agc = [true] ignore set system mic voume [30]"));
  EXPECT_TRUE(webrtc->Adm().VolumesSet().empty());
  OnLogic([&] {
    audio->EnableAgc(false);
    audio->SetMicDeviceVolume(50);
    audio->SetSpkVolume(70);
  });
  EXPECT_EQ(webrtc->Adm().VolumesSet(), (std::vector<uint32_t>{127}));
  int stored = 0;
  EXPECT_TRUE(marl::base::profile::ProfileGet("audio.mic_device_volume.by_user", stored));
  EXPECT_EQ(stored, 50);
  EXPECT_TRUE(marl::base::profile::ProfileGet("audio.vexo_spk_volume.by_user", stored));
  EXPECT_EQ(stored, 70);
  EXPECT_FALSE(OnLogic([&] { return audio->IsAgcEnabled(); })) << "read back from the profile";
  EXPECT_EQ(OnLogic([&] { return audio->GetMicDeviceVolume(); }), 49);  // 127 read back truncates

  // Energies are 0 without asking while their direction is idle.
  EXPECT_EQ(OnLogic([&] { return audio->GetCurrentSpeakerEnergy() + audio->GetCurrentMicrophoneEnergy(); }), 0);
  EXPECT_EQ(Count(*state, "GetCurrentSpeakerEnergy") + Count(*state, "GetCurrentMicrophoneEnergy"), 0);
  OnLogic([&] { audio->StartAudioPlay(1, "talk"); });
  OnLogic([&] { audio->GetCurrentSpeakerEnergy(); });
  EXPECT_EQ(Count(*state, "GetCurrentSpeakerEnergy"), 1);
  OnLogic([&] { audio->StopAudioPlay(1, "talk"); });

  // Detach flags are module-wide; the state module's side is muted.
  OnLogic([&] { audio->DisconnectAudioRecord(9); });
  EXPECT_TRUE(OnLogic([&] { return audio->IsAudioRecordDisconnect(5); }));
  OnLogic([&] { audio->ReconnectAudioRecord(9); });
  EXPECT_FALSE(OnLogic([&] { return audio->IsAudioRecordDisconnect(9); }));
  OnLogic([&] { audio->DisconnectAudioPlayOut(2); });
  EXPECT_TRUE(OnLogic([&] { return audio->IsAudioPlayOutDisconnect(3); }));
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "MuteMic")),
            (std::vector<std::tuple<bool>>{{true}, {false}}));
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "MuteSpk")),
            (std::vector<std::tuple<bool>>{{true}}));

  // Unmuting after a permission failure asks again (granted here), reports
  // the unmute and reopens a recording the failure closed.
  std::atomic<int> unmutes{0};
  auto onMute = audio->GetSignals().onMute.Connect([&](bool mute) { unmutes += !mute; },
                                                   Fiber::GetCallbackExecutor(), "test.mute");
  OnLogic([&] { audio->StartAudioRecord(1, "talk"); });
  // The start has settled once the state module heard of it.
  ASSERT_TRUE(WaitUntil([&] { return Count(*state, "UpdateRecordingStatus") == 1; }));
  std::atomic<int> refused{0};
  auto onRefused = audio->GetSignals().onNoMicPermission.Connect([&] { ++refused; }, Fiber::GetCallbackExecutor(),
                                                                 "test.permission");
  webrtc->onNoMicPermission(std::string("m"), 7, std::string("denied"));
  ASSERT_TRUE(WaitUntil([&] { return refused.load() == 1; }));
  EXPECT_TRUE(OnLogic([&] { return audio->IsMicAvailable(); })) << "a missing permission is not a failed device";
  const int starts = webrtc->Adm().RecordStarts();
  OnLogic([&] { audio->Mute(false); });
  EXPECT_TRUE(WaitUntil([&] { return unmutes.load() == 1 && webrtc->Adm().RecordStarts() > starts; }));
  OnLogic([&] { audio->StopAudioRecord(1, "talk"); });
  EXPECT_TRUE(WaitUntil([&] { return !Recording() && !Playing(); }));
}

TEST_F(AudioEventsTest, FilesAndTheMicrophoneTestCountOneUserEach) {
  const auto file = std::filesystem::path(profile.folder()) / "tone.wav";
  std::ofstream(file) << "RIFF";
  OnLogic([&] {
    audio->StartPlayFile(file.string(), false);
    audio->StartPlayFile(file.string(), true);
  });
  EXPECT_EQ(audio->PlayCount(), 1);
  EXPECT_TRUE(OnLogic([&] { return audio->IsPlayingFile(); }));
  OnLogic([&] { audio->StopPlayFile(); });
  EXPECT_EQ(audio->PlayCount(), 0);
  // Stopping the ring tone with nothing playing still stops the state module's player.
  const int stops = Count(*state, "StopPlayFile");
  OnLogic([&] { audio->StopRingTone(); });
  EXPECT_EQ(Count(*state, "StopPlayFile"), stops + 1);
  EXPECT_EQ(audio->PlayCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));

  // The microphone test on a muted device switches its light off for the
  // test, and a microphone muted by the user is unmuted for the test only.
  std::atomic<bool> deviceMuted{true};
  device->SetScript([&](const auto& call) -> std::any {
    if (call.name == "IsMute") return deviceMuted.load();
    return {};
  });
  OnLogic([&] {
    audio->MuteMic(true);
    audio->StartRecordForMicrophoneTest();
    audio->StartRecordForMicrophoneTest();
    audio->StartPlaybackForMicrophoneTest();
  });
  // Both device starts follow the play-out's stop just above; a loaded
  // machine takes longer than the usual bound.
  EXPECT_TRUE(WaitUntil([&] { return Recording() && Playing(); }, std::chrono::seconds(20)));
  EXPECT_EQ(audio->PlayCount(), 1);
  deviceMuted = false;
  OnLogic([&] {
    audio->StopPlaybackForMicrophoneTest();
    audio->StopRecordForMicrophoneTest();
  });
  EXPECT_TRUE(WaitUntil([&] { return !Recording() && !Playing(); }));
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeDevice, int, bool>(*device, "SetMuteLight")),
            (std::vector<std::tuple<int, bool>>{{-1, false}, {-1, true}}));
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "MuteMic")),
            (std::vector<std::tuple<bool>>{{true}, {false}, {true}}));
  EXPECT_EQ(Count(*state, "EnableMicTestRecord"), 2);
}

TEST_F(AudioTimedTest, RestartsWaitTwoSecondsAndSkipRecordingInMiniTelepresence) {
  LogCapture log;
  OnLogic([&] {
    audio->StartAudioPlay(1, "talk");
    audio->StartAudioRecord(1, "talk");
  });
  ASSERT_TRUE(WaitUntil([&] { return Playing() && Recording(); }));
  struct Row {
    bool second;
    bool miniTelepresence;
    const char* line;  // logged once the restart applied
    bool recordingRestarts;
    bool playoutRestarts;
  };
  const Row rows[] = {
      {false, false, "restart audio capture and playout, recordNums = [1],playNums = [1]", true, true},
      {true, true, "in mini telepresence mode, no need to restart capture", false, true},
      {false, true, "in mini telepresence mode, no need to restart capture and playout", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    OnLogic([&] { audio->EnableMiniTelepresenceMode(row.miniTelepresence); });
    const int records = webrtc->Adm().RecordStarts();
    const int plays = webrtc->Adm().PlayoutStarts();
    const int waits = clock.PendingWaits();
    Fiber::Async([&, row] {
      if (row.second) {
        audio->RestartCaptureAndPlayout2();
      } else {
        audio->RestartCaptureAndPlayout();
      }
    }, Fiber::GetLogicExecutor(), "test.restart");
    if (!row.second && row.miniTelepresence) {
      EXPECT_TRUE(log.WaitFor(row.line));
      Drain(Fiber::GetLogicExecutor());
      EXPECT_EQ(clock.PendingWaits(), waits) << "no wait";
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > waits; }));
    EXPECT_FALSE(log.Contains(row.line));
    clock.Advance(2s);
    EXPECT_TRUE(log.WaitFor(row.line));
    Drain(Fiber::GetLogicExecutor());
    // The restarted directions' starts end the row.
    EXPECT_TRUE(WaitUntil([&] {
      return webrtc->Adm().RecordStarts() == records + row.recordingRestarts &&
             webrtc->Adm().PlayoutStarts() == plays + row.playoutRestarts && Recording() && Playing();
    }));
  }
  // A play-out restart with nobody playing only logs.
  OnLogic([&] {
    audio->EnableMiniTelepresenceMode(false);
    audio->StopAudioPlay(1, "talk");
    audio->StopAudioRecord(1, "talk");
  });
  EXPECT_TRUE(WaitUntil([&] { return !Playing() && !Recording(); }));
  const int plays = webrtc->Adm().PlayoutStarts();
  OnLogic([&] { audio->RestartAudioPlayout2(); });
  EXPECT_TRUE(log.Contains("restart audio playout 2,playNums = [0]"));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(webrtc->Adm().PlayoutStarts(), plays);
}

TEST_F(AudioEventsTest, ProcessingSwitchesPersistAndReachTheStateModule) {
  // Nothing stored: both noise levels 1.
  const auto initial = OnLogic([&] { return audio->IsAnsEnabled(); });
  EXPECT_EQ(static_cast<int>(initial.tns), 1);
  EXPECT_EQ(static_cast<int>(initial.ansNb), 1);
  OnLogic([&] { audio->EnableAns(static_cast<marl::audio::NoiseBlock>(2), static_cast<marl::audio::NoiseBlock>(3)); });
  const auto set = OnLogic([&] { return audio->IsAnsEnabled(); });
  EXPECT_EQ(static_cast<int>(set.tns), 2);
  EXPECT_EQ(static_cast<int>(set.ansNb), 3);

  // The echo level is stored; applied only while recording runs.
  const int aecCalls = Count(*state, "EnableAec");
  OnLogic([&] { audio->EnableAec(marl::audio::EchoCancellation::Level2); });
  EXPECT_EQ(Count(*state, "EnableAec"), aecCalls);
  EXPECT_EQ(OnLogic([&] { return audio->IsAecEnabled(); }), marl::audio::EchoCancellation::Level2);
  OnLogic([&] { audio->EnableAec(static_cast<marl::audio::EchoCancellation>(5)); });
  EXPECT_EQ(static_cast<int>(OnLogic([&] { return audio->IsAecEnabled(); })), 0);
  int stored = 0;
  EXPECT_TRUE(marl::base::profile::ProfileGet("audio.vexo.aec_config", stored));
  EXPECT_EQ(stored, 5);
  // With the device in bypass the echo state is left alone.
  LogCapture log;
  device->signals.onDeviceSupportBypass(true);
  Drain(Fiber::GetLogicExecutor());
  OnLogic([&] { audio->StartRecordForMicrophoneTest(); });
  ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
  device->signals.onDeviceAecEnable(true);
  EXPECT_TRUE(WaitUntil([&] { return log.Count("m_deviceBypass = [true]") >= 2; }));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Count(*state, "EnableAec"), aecCalls);
  OnLogic([&] { audio->StopRecordForMicrophoneTest(); });

  // CNI is read back as a number; FEC on a talk without session only warns.
  OnLogic([&] { audio->EnableCni(true); });
  EXPECT_TRUE(OnLogic([&] { return audio->IsCniEnabled(); }));
  OnLogic([&] { audio->UpdateFec(4, 10); });
  EXPECT_TRUE(log.Contains("talk[4] update fec failed, marl error = [audio session not create]"));
}

TEST_F(AudioEventsTest, SingleChannelModeFollowsTheStoredTextAndTheBlackList) {
  struct Row {
    std::optional<std::string> stored;
    bool answer;
  };
  const Row rows[] = {{std::nullopt, true}, {"False", true}, {"false", false}, {"true", true}};
  for (const auto& row : rows) {
    if (row.stored) marl::base::profile::ProfileSet("audio.sound_share.channel_mode", *row.stored);
    EXPECT_EQ(OnLogic([&] { return audio->GetSingleChannelMode(); }), row.answer) << row.stored.value_or("missing");
  }
  // A black-listed computer never gets the single channel, whatever is stored.
  const auto model = marl::base::platform::GetDeviceModel();
  OnLogic([&] { audio->OnStop(); });
  marl::base::profile::ProfileSet("audio.sound_share.black_list",
                                  nlohmann::json{{"black_list", {model}}}.dump());
  OnLogic([&] { audio->OnStart(); });
  LogCapture log;
  OnLogic([&] { audio->SetSingleChannelMode(true); });
  EXPECT_TRUE(log.Contains("find [" + model + "] in black list"));
  std::string text;
  EXPECT_TRUE(marl::base::profile::ProfileGet("audio.sound_share.channel_mode", text));
  EXPECT_EQ(text, "true");
  const auto modes = ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "EnableSingleChannelMode");
  ASSERT_FALSE(modes.empty());
  EXPECT_FALSE(std::get<0>(modes.back()));
}

TEST_F(AudioEventsTest, QueriesAnswerTheirFailureValues) {
  LogCapture log;
  const auto stats = OnLogic([&] { return audio->GetStats(4); });
  EXPECT_FALSE(stats.send.valid);
  EXPECT_EQ(stats.send.codec, -1);
  EXPECT_EQ(stats.receive.codec, -1);
  EXPECT_TRUE(log.Contains("talkId[4] get session failed"));
  EXPECT_TRUE(log.Contains("get audio stats failed, marl error = [audio session not create]"));
  EXPECT_EQ(OnLogic([&] { return audio->GetIncentiveId(4); }), -1);
  EXPECT_TRUE(OnLogic([&] { return audio->GetRecvReport(4); }).empty());
  StartTalk(2, marl::audio::Tvs);
  EXPECT_TRUE(OnLogic([&] { return audio->GetSpeakerIds(2); }).empty());
  EXPECT_TRUE(log.Contains("get speaker ids failed, marl error = [Invalid interface]"));
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->SendDtmf(4, 1); }); }), 900400);
  OnLogic([&] {
    audio->SetEnableVexoDumpToMemory(true);
    audio->SetEnableAutoDump(true);
  });
  EXPECT_FALSE(OnLogic([&] { return audio->GetEnableVexoDumpToMemory(); }));
  EXPECT_TRUE(OnLogic([&] { return audio->GetEnableAutoDump(); }));
}

}  // namespace

namespace {

// What a talk's session raises reaches observers by its kind's handlers only.
TEST_F(AudioEventsTest, SessionSignalsReachObserversByTheTalksKind) {
  StartTalk(1, marl::audio::Tvs);
  StartTalk(7, marl::audio::Sfu);
  OnLogic([&] { audio->SetCtiPhoneUserId(7, 1001, 55); });
  std::mutex mutex;
  std::vector<std::string> seen;
  auto note = [&](std::string text) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(text));
  };
  auto cb = Fiber::GetCallbackExecutor();
  auto& signals = audio->GetSignals();
  std::vector<marl::base::threading::ScopedSignalConnection> observers;
  observers.push_back(signals.onEvent.Connect(
      [&](int talkId, marl::audio::Event event) {
        if (event == marl::audio::Event::CodecDead || event == marl::audio::Event::EngineResumed) {
          note("event " + std::to_string(talkId) + " " + std::to_string(static_cast<int>(event)));
        }
      },
      cb, "test.event"));
  observers.push_back(signals.onDecoderVolumeChange.Connect(
      [&](int talkId, int volume) { note("volume " + std::to_string(talkId) + " " + std::to_string(volume)); }, cb,
      "test.volume"));
  observers.push_back(signals.onIncentiveId.Connect(
      [&](int talkId, int id) { note("incentive " + std::to_string(talkId) + " " + std::to_string(id)); }, cb,
      "test.incentive"));
  observers.push_back(signals.onUpdateJitterBufferInfo.Connect(
      [&](int talkId, int userId, const marl::audio::JitterBufferInfo& info) {
        note("jitter " + std::to_string(talkId) + " " + std::to_string(userId) + " " +
             std::to_string(info.currentDelayMs));
      }));
  observers.push_back(signals.onUpdateAudioStreamInfo.Connect(
      [&](int talkId, const std::string& text) { note("stream " + std::to_string(talkId) + " " + text); }));
  std::atomic<int> packets{0};
  observers.push_back(audio->GetDataSignals().onSendAudioNetData.Connect(
      [&](int talkId, const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
        packets += talkId;
      }));

  const auto sessions = audio->CopySessions();
  auto& tvs = *sessions.at(1);
  auto& sfu = *sessions.at(7);
  // Both kinds.
  tvs.onDataToSend(std::vector<uint8_t>{1}, marl::audio::NetStreamType::Rtp, marl::audio::AudioRtpExtendInfo{});
  sfu.onDataToSend(std::vector<uint8_t>{1}, marl::audio::NetStreamType::Rtcp, marl::audio::AudioRtpExtendInfo{});
  EXPECT_EQ(packets.load(), 8);
  // TVS only: the engine's events.
  tvs.onCodecDead(1);
  tvs.onVexoResume(1);
  sfu.onCodecDead(7);
  // SFU only: volume, incentive (under its CTI name), jitter, stream text.
  sfu.onDecoderVolumeChange(40);
  sfu.onIncentiveId(7, 55);
  sfu.onIncentiveId(7, 56);
  sfu.onUpdateJitterBufferInfo(3, marl::audio::JitterBufferInfo{60, 80});
  sfu.onUpdateAudioStreamInfo(std::string("{}"));
  tvs.onDecoderVolumeChange(41);
  tvs.onIncentiveId(1, 5);
  tvs.onUpdateAudioStreamInfo(std::string("tvs"));
  const std::vector<std::string> expected = {"event 1 2",         "event 1 3",          "jitter 7 3 60",
                                             "stream 7 {}",       "volume 7 40",        "incentive 7 1001",
                                             "incentive 7 56"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return seen.size() >= expected.size();
  }));
  Drain(Fiber::GetCallbackExecutor());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(sorted(seen), sorted(expected));
  }

  // A second start is refused by the session and adds no handler.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->StartSession(1); }); }), 902801);
  tvs.onDataToSend(std::vector<uint8_t>{1}, marl::audio::NetStreamType::Rtp, marl::audio::AudioRtpExtendInfo{});
  EXPECT_EQ(packets.load(), 9);
  // After the talk's stop its packets no longer leave.
  OnLogic([&] { audio->StopSession(1); });
  tvs.onDataToSend(std::vector<uint8_t>{1}, marl::audio::NetStreamType::Rtp, marl::audio::AudioRtpExtendInfo{});
  EXPECT_EQ(packets.load(), 9);
}

}  // namespace

namespace {

TEST_F(AudioEventsTest, DeviceChangesFocusAndDeviceEventsFollowWhatRuns) {
  std::atomic<int> focusEvents{0};
  std::atomic<int> micChanged{0};
  auto& signals = audio->GetSignals();
  auto onFocus = signals.onAudioFocusStatus.Connect([&](bool) { ++focusEvents; }, Fiber::GetCallbackExecutor(),
                                                    "test.focus");
  auto onMic = signals.onCurrentActualUsedMicrophoneChanged.Connect(
      [&](const std::string& id) { micChanged += id == ScriptedAdm::kDeviceId; }, Fiber::GetCallbackExecutor(),
      "test.mic");
  LogCapture log;
  // Nobody records: the new microphone is taken, nothing restarts, observers hear of it.
  device->signals.onCurrentActualUsedMicrophoneChanged(std::string(ScriptedAdm::kDeviceId));
  // No share: the default speaker is not asked about.
  device->signals.onCurrentActualUsedSpeakerChanged(std::string(ScriptedAdm::kDeviceId));
  // The focus is held from the start: only changes are reported.
  for (const bool focus : {true, false, false, true}) webrtc->onRequestAudioFocusResult(focus);
  // Nothing plays: a device event only refreshes the lists.
  webrtc->onAudioDeviceEvent(static_cast<marl::audio_device::AudioDeviceEvent>(1));
  // No file plays: the ring mode is ignored.
  webrtc->onSystemRingModeChanged(admwrap::kRingModeSilent);
  // The speaker handler may suspend in the device layer while a drain's
  // marker runs past it: its effect is waited for.
  EXPECT_TRUE(WaitUntil([&] {
    return micChanged.load() == 1 && Count(*device, "RefreshAudioDevice") == 1 &&
           Count(*state, "SetMicDeviceId") == 1 && Count(*state, "SetSpeakerDeviceId") == 1;
  }));
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(focusEvents.load(), 2);
  EXPECT_EQ(Count(*state, "SetMicDeviceId"), 1);
  EXPECT_EQ(Count(*state, "SetSpeakerDeviceId"), 1);
  EXPECT_EQ(Count(*device, "IsActualSpeakerDefault"), 0);
  EXPECT_EQ(Count(*device, "HandleAudioDeviceEvent"), 0);
  EXPECT_EQ(webrtc->Adm().RecordStarts() + webrtc->Adm().PlayoutStarts(), 0);
  EXPECT_FALSE(log.Contains("ring mode changed"));

  // While sound is shared and play-out runs: the speaker change restarts
  // play-out and sets the share's echo cancellation; a device event goes to
  // the device module.
  StartTalk(1);
  OnLogic([&] {
    audio->StartSoundShare(1);
    audio->StartAudioPlay(1, "talk");
  });
  ASSERT_TRUE(WaitUntil([&] { return Playing() && Count(*state, "UpdatePlayoutStatus") == 1; }));
  device->signals.onCurrentActualUsedSpeakerChanged(std::string(ScriptedAdm::kDeviceId));
  webrtc->onAudioDeviceEvent(static_cast<marl::audio_device::AudioDeviceEvent>(1));
  EXPECT_TRUE(WaitUntil([&] {
    return Count(*device, "HandleAudioDeviceEvent") == 1 && Count(*state, "EnableShareAec") >= 1 &&
           Count(*state, "UpdatePlayoutStatus") == 3 && webrtc->Adm().PlayoutStarts() == 2;
  }));
  EXPECT_TRUE(log.Contains("Current used speaker device changed, id = ["));
  OnLogic([&] {
    audio->StopAudioPlay(1, "talk");
    audio->StopSoundShare(1);
  });
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
}

}  // namespace

namespace {

TEST_F(AudioEventsTest, RingStackPlaysTheNewestRingAndOneUserForThePlayer) {
  const auto assets = std::filesystem::path(profile.folder()) / "rings";
  std::filesystem::create_directories(assets);
  for (const char* name : {"incoming.wav", "ring.wav", "callEstablished.wav"}) std::ofstream(assets / name) << "RIFF";
  OnLogic([&] { audio->SetRingToneFilePath(assets.string()); });
  auto played = [&] {
    std::vector<std::string> names;
    for (const auto& [path, loop] : ArgumentsOf<beamora::testing::FakeAudioState, std::string, bool>(*state,
                                                                                                  "StartPlayFile")) {
      names.push_back(std::filesystem::path(path).filename().string() + (loop ? "+loop" : ""));
    }
    return names;
  };
  auto ring = [](int type) { return static_cast<marl::audio::RingFileType>(type); };
  // Rings 1 then 2; stopping 2 plays 1 again, looping; stopping 1 ends the player.
  OnLogic([&] {
    audio->StartPlayRingFile(1, ring(1), true);
    audio->StartPlayRingFile(2, ring(2), true);
  });
  EXPECT_EQ(audio->PlayCount(), 1);
  OnLogic([&] { audio->StopPlayRingFile(2); });
  EXPECT_EQ(played(), (std::vector<std::string>{"incoming.wav+loop", "ring.wav+loop", "incoming.wav+loop"}));
  EXPECT_EQ(audio->PlayCount(), 1);
  OnLogic([&] { audio->StopPlayRingFile(1); });
  EXPECT_EQ(audio->PlayCount(), 0);
  EXPECT_FALSE(OnLogic([&] { return audio->IsPlayingFile(); }));
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
  // A type without a file is kept on the stack and plays nothing; a talk
  // without an entry stops the player.
  const auto before = played().size();
  OnLogic([&] {
    audio->StartPlayRingFile(5, ring(9), false);
    audio->StartPlayRingFile(3, ring(1), true);
    audio->StopPlayRingFile(7);
  });
  EXPECT_EQ(played().size(), before + 1);
  EXPECT_EQ(audio->PlayCount(), 0);
  // An older entry's stop leaves the newest ring playing; a one-shot left
  // alone on the stack ends the player.
  OnLogic([&] {
    audio->StopPlayRingFile(5);
    audio->StopPlayRingFile(3);
    audio->StartPlayRingFile(4, ring(5), false);
    audio->StartPlayRingFile(6, ring(1), true);
  });
  EXPECT_EQ(audio->PlayCount(), 1);
  OnLogic([&] { audio->StopPlayRingFile(6); });
  EXPECT_EQ(audio->PlayCount(), 0);
  EXPECT_FALSE(OnLogic([&] { return audio->IsPlayingFile(); }));
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));

  // The ring mode: the incoming ring follows it.
  LogCapture log;
  OnLogic([&] { audio->StartPlayRingFile(8, ring(1), true); });
  webrtc->onSystemRingModeChanged(admwrap::kRingModeSilent);
  EXPECT_TRUE(log.WaitFor("ring mode changed, old =  [2], new = [0]"));
  Drain(Fiber::GetLogicExecutor());
  const auto mutes = ArgumentsOf<beamora::testing::FakeAudioState, bool>(*state, "MutePlayFile");
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_TRUE(std::get<0>(mutes[0]));
  OnLogic([&] { audio->StopRingTone(); });
  EXPECT_EQ(audio->PlayCount(), 0);
}

TEST_F(AudioEventsTest, RecordUsersCountTheirFormatsAndTheBoostGoesBackWithTheLastUltrasoundUser) {
  webrtc->Adm().SetMicrophone({0, 255, 100, false});
  OnLogic([&] {
    audio->StartAudioRecord(1, "ultrasound");
    audio->StartAudioRecord(1, "Ultrasound");
    audio->StartAudioRecord(2, "ultrasound");
  });
  EXPECT_EQ((ArgumentsOf<beamora::testing::FakeAudioState, int>(*state, "SetRecordCallbackSampleRate")),
            (std::vector<std::tuple<int>>{{48000}, {48000}}));
  // The first start boosts the microphone to its maximum.
  ASSERT_TRUE(WaitUntil([&] {
    const auto volumes = webrtc->Adm().VolumesSet();
    return !volumes.empty() && volumes.back() == 255;
  }));
  OnLogic([&] {
    audio->StopAudioRecord(1, "ultrasound");
    audio->StopAudioRecord(1, "Ultrasound");
  });
  EXPECT_EQ(webrtc->Adm().VolumesSet().back(), 255u) << "one ultrasound user left";
  OnLogic([&] { audio->StopAudioRecord(2, "ultrasound"); });
  EXPECT_EQ(webrtc->Adm().VolumesSet().back(), 100u) << "the saved volume";
  EXPECT_TRUE(WaitUntil([&] { return !Recording(); }));
  // Lowered counts never go below 0: a start after them opens the device.
  OnLogic([&] {
    audio->ReduceMicReferenceCount(1);
    audio->ReduceSpkReferenceCount(1);
    audio->StartAudioPlay(1, "talk");
  });
  EXPECT_EQ(audio->PlayCount(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Playing(); }));
  OnLogic([&] { audio->StopAudioPlay(1, "talk"); });
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
}

}  // namespace

namespace {

// The system takes the device away and gives it back.
TEST_F(AudioTimedTest, SystemCallsAndEventsTakeTheDeviceAndRestartItLater) {
  using marl::business::webrtcdevice::SystemCallStatus;
  using marl::business::webrtcdevice::SystemEvent;
  std::mutex mutex;
  std::vector<int> occupied;
  auto onOccupied = audio->GetSignals().onAudioOccupied.Connect(
      [&](marl::audio::AudioOccupancy value) {
        std::lock_guard lock(mutex);
        occupied.push_back(static_cast<int>(value));
      },
      Fiber::GetCallbackExecutor(), "test.occupied");
  auto occupancy = [&] { return static_cast<int>(OnLogic([&] { return audio->GetAudioOccupancyStatus(); })); };
  // No talk, nobody plays: only the occupancy changes.
  webrtc->onAppStatusChanged(static_cast<SystemCallStatus>(1));
  EXPECT_TRUE(WaitUntil([&] { return occupancy() == 1; }));
  webrtc->onAppStatusChanged(static_cast<SystemCallStatus>(3));
  EXPECT_TRUE(WaitUntil([&] { return occupancy() == 0; }));
  Drain(Fiber::GetCallbackExecutor());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(occupied.empty());
  }
  EXPECT_EQ(webrtc->Adm().PlayoutStarts(), 0);

  // A call during a talk stops the devices and hands the audio to framing.
  StartTalk(1);
  OnLogic([&] { audio->StartAudioPlay(1, "talk"); });
  ASSERT_TRUE(WaitUntil([&] { return Playing() && Count(*state, "UpdatePlayoutStatus") == 1; }));
  webrtc->onAppStatusChanged(static_cast<SystemCallStatus>(1));
  EXPECT_TRUE(WaitUntil([&] { return !Playing() && occupancy() == 1; }));
  // It ends while the application is in the background: the restart waits
  // for its return, then runs once after its 2 s.
  webrtc->onSystemEvent(static_cast<SystemEvent>(0));
  webrtc->onAppStatusChanged(static_cast<SystemCallStatus>(3));
  EXPECT_TRUE(WaitUntil([&] { return occupancy() == 0; }));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(clock.PendingWaits(), 0) << "no restart in the background";
  EXPECT_FALSE(Playing());
  const int plays = webrtc->Adm().PlayoutStarts();
  webrtc->onSystemEvent(static_cast<SystemEvent>(1));
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; }));
  clock.Advance(2s);
  EXPECT_TRUE(WaitUntil([&] { return Playing() && webrtc->Adm().PlayoutStarts() == plays + 1; }));
  // A second return restarts nothing: the mark was cleared.
  webrtc->onSystemEvent(static_cast<SystemEvent>(1));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(clock.PendingWaits(), 0);
  auto reports = [&] {
    std::lock_guard lock(mutex);
    return occupied;
  };
  EXPECT_TRUE(WaitUntil([&] { return reports().size() == 2; }));
  EXPECT_EQ(reports(), (std::vector<int>{1, 0})) << "reported during the talk only";
  // An interruption takes the device; its end in the foreground restarts at once.
  webrtc->onSystemEvent(static_cast<SystemEvent>(2));
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
  webrtc->onSystemEvent(static_cast<SystemEvent>(3));
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; }));
  clock.Advance(2s);
  EXPECT_TRUE(WaitUntil([&] { return Playing() && Count(*state, "UpdatePlayoutStatus") >= 2; }));
  OnLogic([&] { audio->StopAudioPlay(1, "talk"); });
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
  EXPECT_TRUE(OnLogic([&] { return audio->HasMicPermission(); }));
}

}  // namespace
