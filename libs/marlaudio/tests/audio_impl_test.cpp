// The audio module's talks, users, sound share and failure handlers.
#include "marl/audio/audio_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio_impl_fixture.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/audio_fakes.h"
#include "beamora/testing/module_fakes/fake_webrtc_device.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/abnormal_event/abnormal_event.h"
#include "marl/audio/audio_impl_rpc.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/power/power_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/sm_audit/sm_audit.h"

namespace {

using namespace audio_impl_test;

using beamora::testing::FakeAudioEngineManager;
using beamora::testing::FakeAudioState;
using beamora::testing::FakeDevice;
using beamora::testing::FakeWebRtcDevice;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::business::talk::media::audio::AudioImplRpc;
using marl::business::talk::media::audio::DeviceVolumeToPercent;
using marl::business::talk::media::audio::PercentToDeviceVolume;
using namespace std::chrono_literals;

// Percent to device volume scales by 2.55 and cuts the fraction, so 50 gives 127.5 and then 127,
// and 99 gives 252.45 and then 252. The value 100 ends at 254 rather than 255 because the single
// precision product falls just short. The two directions are therefore not inverse: 100 percent
// becomes 254, which reads back as 99, while 40 becomes 102 and reads back as 40.
TEST(AudioVolumeScale, PercentAndDeviceVolumeConvertInSingleThenDoublePrecision) {
  struct Row {
    int percent;
    int device;
  };
  for (const Row& row : {Row{0, 0}, Row{1, 2}, Row{40, 102}, Row{50, 127}, Row{99, 252}, Row{100, 254}}) {
    EXPECT_EQ(PercentToDeviceVolume(row.percent), row.device) << row.percent;
  }
  // The members keep their order here, percent first, although the device value is now the input:
  // Row{49, 127} feeds 127, which is 49.8 percent, and expects 49. The full 255 is needed to read
  // 100.
  for (const Row& row : {Row{0, 0}, Row{49, 127}, Row{99, 254}, Row{100, 255}, Row{40, 102}}) {
    EXPECT_EQ(DeviceVolumeToPercent(row.device), row.percent) << row.device;
  }
}

TEST(AudioImplRpcTest, EveryOperationButTheSignalBlockIsRefused) {
  auto stub = std::make_shared<AudioImplRpc>();
  // The calls go through the base interface, so it is the virtual overrides of the stub that
  // answer them.
  marl::audio::Audio& audio = *stub;
  struct Row {
    const char* name;
    std::function<void()> call;
  } rows[] = {
      {"GetDataSignals", [&] { audio.GetDataSignals(); }},
      {"SendData", [&] { audio.SendData(1, {1}); }},
      {"CreateSession", [&] { audio.CreateSession(1, marl::audio::Dpx, MediaDirection::SendRecv); }},
      {"IsMicAvailable", [&] { audio.IsMicAvailable(); }},
      {"SetShareAudioDevice", [&] { audio.SetShareAudioDevice(""); }},
      {"RecvAudioNetData", [&] { audio.RecvAudioNetData(1, {}, marl::audio::NetStreamType::Rtp, {}); }},
      {"GetSpkData", [&] { audio.GetSpkData(1, 48000); }},
      {"GetCurrentShareEnergy", [&] { audio.GetCurrentShareEnergy(); }},
  };
  // A call that returns normally runs into ADD_FAILURE under its own name. An exception of another
  // type is not caught here, so it leaves the test body and fails the test as a whole.
  for (const auto& row : rows) {
    try {
      row.call();
      ADD_FAILURE() << row.name << " answered";
    } catch (const MarlException& e) {
      EXPECT_EQ(e.Code(), 902006) << row.name;
      EXPECT_STREQ(e.what(), "function not support") << row.name;
    }
  }
  // The block the IPC client raises the remote events on reaches observers.
  std::atomic<int> seen{-1};
  // The observer runs on the callback executor, so the value is atomic and is polled after the
  // emit. It starts at -1, which cannot be mistaken for the talk id 4 that is sent.
  auto connection = audio.GetSignals().onEvent.Connect(
      [&](int talkId, marl::audio::Event) { seen = talkId; }, Fiber::GetCallbackExecutor(), "test.onEvent");
  audio.GetSignals().onEvent(4, marl::audio::Event::SessionStarted);
  EXPECT_TRUE(WaitUntil([&] { return seen == 4; }));
}

// The body calls no start of its own, so the recorded calls and the settings checked first come
// from the fixture's set-up.
TEST_F(AudioImplTest, StartReadsItsProfileAndStopWithNothingRunningLeavesTheDevicesClosed) {
  EXPECT_EQ(Count(*engines, "UpdateEngineType"), 1);
  EXPECT_EQ(Count(*state, "SetAudioEngineType"), 1);
  EXPECT_EQ(audio->GetSpkVolume(), 100);
  EXPECT_EQ(audio->IsAecEnabled(), marl::audio::EchoCancellation::Level1);
  EXPECT_TRUE(audio->IsAgcEnabled());
  EXPECT_FALSE(audio->IsAudioDnsEnabled());
  EXPECT_FALSE(audio->IsShareSoundSharing());
  // Framing may already have been switched before this point, so the counts are taken now and the
  // stop is measured as exactly one more call of each kind.
  const int spkFraming = Count(*state, "EnableMarlSpkFraming");
  const int micFraming = Count(*state, "EnableMarlMicFraming");
  OnLogic([&] { audio->OnStop(); });
  // The stop's two device tasks end with their framing switches.
  ASSERT_TRUE(WaitUntil([&] {
    return Count(*state, "EnableMarlSpkFraming") == spkFraming + 1 &&
           Count(*state, "EnableMarlMicFraming") == micFraming + 1;
  }));
  // The framing switches show that the device tasks have got that far. The drain lets the rest of
  // the logic work finish before the device state and the user counts are read.
  Drain(Fiber::GetLogicExecutor());
  EXPECT_FALSE(Playing());
  EXPECT_FALSE(Recording());
  EXPECT_EQ(audio->PlayCount(), 0);
  EXPECT_EQ(audio->RecordCount(), 0);
  // After stop no source reaches the module.
  const auto before = state->Calls().size();
  device->signals.onCurrentActualUsedMicrophoneChanged(std::string("9"));
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(state->Calls().size(), before);
  audio.reset();
}

TEST_F(AudioImplTest, AModuleDroppedWithoutItsStopLeavesNoHandlerBehind) {
  // The weak pointer shows when the module is destroyed without keeping it alive. A handler that
  // held a strong reference for good would make the wait below time out.
  auto weak = std::weak_ptr<AudioImpl>(audio);
  audio.reset();
  // A handler task still running (the start's own profile writes) lets go of it.
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
  // The log is measured once the module is gone, so calls from its own last tasks are already in
  // it and cannot be taken for calls of a leftover handler.
  const auto before = state->Calls().size();
  // The buffer holds 960 samples of two bytes, which are the 1920 bytes passed to onShareFrame:
  // 480 samples for each of two channels, or 10 ms at 48000 Hz.
  std::vector<int16_t> frame(960);
  device->signals.onRestartDevice();
  device->signals.onCurrentActualUsedMicrophoneChanged(std::string("9"));
  state->onShareFrame(2, 48000, frame.data(), 1920);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(state->Calls().size(), before);
  EXPECT_FALSE(Playing());
}

TEST_F(AudioImplTest, PowerEventsAreHeardUntilTheStopAndChangeNothing) {
  auto& power = marl::power::PowerManager::GetSignals();
  ASSERT_GE(power.onEnterForeground.Size(), 1u);
  ASSERT_GE(power.onEnterBackground.Size(), 1u);
  // The power signals are reached through a static accessor and may have other listeners, so the
  // sizes are remembered and later compared as a difference of one instead of with zero.
  const auto foreground = power.onEnterForeground.Size();
  const auto background = power.onEnterBackground.Size();
  EXPECT_EQ(power.onSuspend.Size(), 0u);
  EXPECT_EQ(power.onResume.Size(), 0u);
  beamora::testing::LogCapture log;
  power.onEnterForeground();
  power.onEnterBackground();
  Drain(Fiber::GetLogicExecutor());
  // Stopped and dropped: nothing is connected and nothing is logged.
  auto weak = std::weak_ptr<AudioImpl>(audio);
  // The exchange empties the fixture's member while kept still owns the module. That allows OnStop
  // to run first and the last strong reference of the test to be dropped as a separate step.
  auto kept = std::exchange(audio, nullptr);
  OnLogic([&] { kept->OnStop(); });
  // The handlers must be gone after OnStop itself, while the module still exists, and not merely
  // as a result of its destruction.
  EXPECT_EQ(power.onEnterForeground.Size(), foreground - 1);
  EXPECT_EQ(power.onEnterBackground.Size(), background - 1);
  kept.reset();
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
  power.onEnterForeground();
  Drain(Fiber::GetLogicExecutor());
  // The capture began before the first power events, so this covers the events sent while the
  // module was running as well as the one sent after it was destroyed.
  EXPECT_EQ(log.Count("audio release"), 0);
}

// One talk is taken through refusal, creation, start, stop and release. The order matters, because
// the later event and release checks depend on what the earlier refused calls left behind.
TEST_F(AudioImplTest, TalkLifecycleCodesAndEvents) {
  std::mutex mutex;
  // The callback executor appends to the list while the test reads it in a polling loop, so both
  // sides take the mutex.
  std::vector<std::pair<int, marl::audio::Event>> events;
  auto onEvent = audio->GetSignals().onEvent.Connect(
      [&](int talkId, marl::audio::Event event) {
        std::lock_guard lock(mutex);
        events.emplace_back(talkId, event);
      },
      Fiber::GetCallbackExecutor(), "test.onEvent");
  // CodeOf gives 0 when nothing was thrown. Starting a talk without a session therefore passes,
  // while stopping it in the same state is refused with 900400.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->StartSession(7); }); }), 0) << "no session: a warning only";
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->StopSession(7); }); }), 900400);
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->CreateSession(7, marl::audio::ChannelSessionType(3),
                                                                       MediaDirection::SendRecv); }); }),
            902804);
  // The refused creation must not leave a half-made session behind, or the valid CreateSession for
  // the same talk further down would be refused as a duplicate.
  EXPECT_FALSE(audio->IsExistSession(7));
  for (int kind : {-1, 5}) {
    EXPECT_EQ(OnLogic([&] {
                return CodeOf([&] {
                  audio->CreateSession(7, marl::audio::ChannelSessionType(kind), MediaDirection::SendRecv);
                });
              }),
              902804);
  }
  // Meeting ids reach later sessions only; created twice is refused.
  OnLogic([&] {
    audio->SetMeetingIdInfos(7, {"meeting", 55});
    audio->CreateSession(7, marl::audio::Dpx, MediaDirection::SendRecv);
  });
  // The second creation asks for another session type and is refused all the same, so the talk id
  // alone decides. The first session survives the refusal, as the next check shows.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->CreateSession(7, marl::audio::Tvs, MediaDirection::SendRecv); }); }),
            902804);
  EXPECT_TRUE(audio->IsExistSession(7));
  // A stop before the start answers the session's own error and raises no event.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->StopSession(7); }); }), 9028016);
  // Started: the engine's packets leave on the module's data signal until the stop.
  std::atomic<int> sent{0};
  auto onSend = audio->GetDataSignals().onSendAudioNetData.Connect(
      [&](int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
        if (talkId == 7 && !data.empty()) ++sent;
      });
  OnLogic([&] {
    // The stream direction is handed over before the start, so the session has its stream
    // information when the engine begins to send.
    marl::audio::AudioStreamInfo info;
    info.stream.mediaDirection = MediaDirection::SendRecv;
    audio->UpdateSessionAudioStreamInfo(7, info);
    audio->StartSession(7);
  });
  auto engine = engines->Scripted(7);
  ASSERT_NE(engine, nullptr);
  ASSERT_FALSE(engine->Senders().empty());
  // The two listed bytes are followed by ten zeros, which fills the 12 bytes given to
  // onDataToSend, the size of an RTP header without extras.
  const uint8_t packet[12] = {0x80, 111};
  engine->onDataToSend(engine->Senders().front(), packet, 12, marl::business::talk::media::audio_engine::kRtp);
  EXPECT_TRUE(WaitUntil([&] { return sent.load() >= 1; }));
  OnLogic([&] { audio->StopSession(7); });
  // The count is read after the stop, so the first packet is already included. The same engine
  // then sends again, and only a path left open by StopSession could raise the number.
  const int after = sent.load();
  engine->onDataToSend(engine->Senders().front(), packet, 12, marl::business::talk::media::audio_engine::kRtp);
  EXPECT_EQ(sent.load(), after) << "nothing after StopSession";
  // The whole list is compared, so order and number both count: one start, then one stop. The
  // StartSession without a session and the refused StopSession before the start must have added
  // nothing.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return events == std::vector<std::pair<int, marl::audio::Event>>{{7, marl::audio::Event::SessionStarted},
                                                                      {7, marl::audio::Event::SessionStopped}};
  }));
  // The reset on the last release only.
  StartTalk(8);
  const int resets = Count(*engines, "UpdateEngineType");
  OnLogic([&] { audio->ReleaseSession(7); });
  EXPECT_EQ(Count(*engines, "UpdateEngineType"), resets) << "one of two released";
  OnLogic([&] { audio->ReleaseSession(8); });
  EXPECT_EQ(Count(*engines, "UpdateEngineType"), resets + 1) << "the last released";
  EXPECT_FALSE(audio->IsExistSession(8));
  // Releasing a talk that is already gone is accepted silently, unlike StopSession, which refuses
  // an unknown talk.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->ReleaseSession(8); }); }), 0);
}

TEST_F(AudioImplTest, PacketsForAnUnknownTalkWarnForTheFirstFiveAndEvery500th) {
  LogCapture log;
  for (int i = 0; i < 1000; ++i) audio->RecvAudioNetData(42, {0x80, 0}, marl::audio::NetStreamType::Rtp, {});
  // Of 1000 packets, numbers 1 to 5 give five lines and numbers 500 and 1000 give two more, which
  // makes seven. A warning for each packet would flood the log as long as a peer keeps sending.
  EXPECT_EQ(log.Count({"talkId[42] recv audio net data failed, no session"}), 7);
  for (const char* packet : {"packets = [1]", "packets = [5]", "packets = [500]", "packets = [1000]"}) {
    EXPECT_TRUE(log.Contains(packet)) << packet;
  }
  EXPECT_FALSE(log.Contains("packets = [6]"));
}

TEST_F(AudioImplTest, CountedUsersOpenAndCloseTheDevices) {
  // The play count goes to 2 and back to 1 within this task, so the speaker still has a user and
  // must open. The stop of talk 1 then takes the count to zero and closes it.
  OnLogic([&] {
    audio->StartAudioPlay(1, "talk");
    audio->StartAudioPlay(2, "talk");
    audio->StopAudioPlay(2, "talk");
  });
  ASSERT_TRUE(WaitUntil([&] { return Playing(); }));
  OnLogic([&] { audio->StopAudioPlay(1, "talk"); });
  EXPECT_TRUE(WaitUntil([&] { return !Playing(); }));
  // A third stop repairs the count without another stop.
  OnLogic([&] { audio->StopAudioPlay(1, "talk"); });
  // The extra stop has no start to pair with, so the count must end at 0 and not at -1. With a
  // negative count the next start would not bring it above zero.
  EXPECT_EQ(audio->PlayCount(), 0);
  // A start posted and its user gone before it runs starts nothing.
  OnLogic([&] {
    // Both calls share one logic task, so the user count is back at zero when the posted start
    // gets its turn.
    audio->StartAudioRecord(1, "acceptance");
    audio->StopAudioRecord(1, "acceptance");
  });
  Drain(Fiber::GetLogicExecutor());
  EXPECT_FALSE(Recording());
  // A restart while the device's start waits 200 ms: the stop and the start
  // never interleave, and the device ends up recording.
  OnLogic([&] { audio->StartAudioRecord(1, "acceptance"); });
  ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
  // The delay widens the time in which the restart's stop and start could overlap. It is set only
  // after the first start has finished, so that start is not slowed, and is taken back below.
  webrtc->SetStartDelay(200ms);
  OnLogic([&] { audio->RestartAudioCapture(); });
  Drain(Fiber::GetLogicExecutor());
  EXPECT_TRUE(WaitUntil([&] { return Recording(); }));
  webrtc->SetStartDelay(0ms);
  // A microphone device volume of 100 % is set as 254 when the gain control is off.
  OnLogic([&] {
    // The value 254 is the device form of 100 percent, as in the conversion table at the top. The
    // recording is stopped and started again so that the device start applies the stored volume.
    audio->EnableAgc(false);
    audio->SetMicDeviceVolume(100);
    audio->StopAudioRecord(1, "acceptance");
    audio->StartAudioRecord(1, "acceptance");
  });
  // The size is checked before back() is called, because back() on an empty vector is undefined.
  EXPECT_TRUE(WaitUntil([&] {
    const auto volumes = webrtc->Adm().VolumesSet();
    return volumes.size() >= 2 && volumes.back() == 254;
  }));
  OnLogic([&] { audio->StopAudioRecord(1, "acceptance"); });
  EXPECT_TRUE(WaitUntil([&] { return !Recording(); }));
  // A failed play-out start raises no onSpeakerNormal and switches speaker framing on.
  std::atomic<int> normal{0};
  auto onNormal = audio->GetSignals().onSpeakerNormal.Connect([&] { ++normal; }, Fiber::GetCallbackExecutor(),
                                                               "test.onSpeakerNormal");
  webrtc->SetStartResult(admwrap::kFailed);
  // Work left from the recording part is finished before the mark is taken, so the calls behind
  // the mark belong to the failing play-out start.
  Drain(Fiber::GetLogicExecutor());
  const auto mark = state->Calls().size();
  OnLogic([&] { audio->StartAudioPlay(1, "talk"); });
  // The speaker framing switched off for the start and on after its failure
  // (the device layer's retry of a failed open may follow and end in a stop).
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<bool> framing;
    const auto calls = state->Calls();
    for (auto i = mark; i < calls.size(); ++i) {
      if (calls[i].name == "EnableMarlSpkFraming") {
        framing.push_back(std::get<0>(std::any_cast<std::tuple<bool>>(calls[i].arguments)));
      }
    }
    return framing.size() >= 2 && !framing[0] && framing[1];
  }));
  // The logic executor is drained first because its tasks may still raise signals for the callback
  // executor. In the reverse order a late onSpeakerNormal could arrive after the check.
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(normal.load(), 0);
  EXPECT_FALSE(audio->IsSpkAvailable());
}

TEST_F(AudioImplTest, TheEngineHearsOfEveryDeviceStartFailedOrNot) {
  auto global = engines->Scripted(0);
  ASSERT_NE(global, nullptr);
  struct Row {
    bool fails;
    bool playout;
  };
  // This is the index of the first entry that belongs to the coming row. Entries before it are
  // left out of the search, so an earlier start of the same kind cannot satisfy a later row.
  std::size_t told = global->DeviceStarts().size();
  for (const Row& row : {Row{false, true}, Row{true, true}, Row{false, false}, Row{true, false}}) {
    SCOPED_TRACE(std::string(row.playout ? "play-out" : "recording") + (row.fails ? " failing" : ""));
    webrtc->SetStartResult(row.fails ? admwrap::kFailed : 0);
    OnLogic([&] { row.playout ? audio->StartAudioPlay(1, "talk") : audio->StartAudioRecord(1, "talk"); });
    // The device layer's retry of a failed open may start (and tell) again,
    // also after the row's stop: a late play-out start of the row before
    // may come first.
    const auto expected = std::make_pair(!row.playout, row.playout);
    EXPECT_TRUE(WaitUntil([&] {
      const auto starts = global->DeviceStarts();
      return std::find(starts.begin() + static_cast<std::ptrdiff_t>(told), starts.end(), expected) != starts.end();
    }));
    OnLogic([&] { row.playout ? audio->StopAudioPlay(1, "talk") : audio->StopAudioRecord(1, "talk"); });
    Drain(Fiber::GetLogicExecutor());
    // The index moves on after the stop and the drain, which keeps starts already reported for
    // this row out of the next one.
    told = global->DeviceStarts().size();
  }
  webrtc->SetStartResult(0);
}

TEST_F(AudioImplTest, StoppingTheRecordingEndsTheMicrophoneFramingAlsoWhileSoundIsShared) {
  StartTalk(1);
  OnLogic([&] {
    audio->StartSoundShare(1);
    audio->StartAudioRecord(1, "talk");
  });
  ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
  // The start may still be switching the microphone framing when the device already reports
  // recording. Draining before the mark keeps that switch out of the list that is compared below.
  Drain(Fiber::GetLogicExecutor());
  const auto mark = state->Calls().size();
  OnLogic([&] { audio->StopAudioRecord(1, "talk"); });
  ASSERT_TRUE(WaitUntil([&] { return !Recording(); }));
  // The stop task switches the framing after the device has stopped.
  const auto framing = [&] {
    std::vector<bool> seen;
    const auto calls = state->Calls();
    for (auto i = mark; i < calls.size(); ++i) {
      if (calls[i].name == "EnableMarlMicFraming") {
        seen.push_back(std::get<0>(std::any_cast<std::tuple<bool>>(calls[i].arguments)));
      }
    }
    return seen;
  };
  ASSERT_TRUE(WaitUntil([&] { return !framing().empty(); }));
  Drain(Fiber::GetLogicExecutor());
  // Exactly one switch to false is allowed. A following true would mean that the running sound
  // share had turned the microphone framing on again.
  EXPECT_EQ(framing(), std::vector<bool>{false});
  EXPECT_TRUE(audio->IsShareSoundSharing());
}

TEST_F(AudioImplTest, SoundShareOfTwoTalksEndsWithTheLast) {
  StartTalk(1);
  StartTalk(2);
  OnLogic([&] {
    EXPECT_FALSE(audio->SetShareAudioDevice(""));
    // Talk 1 starts its share twice, yet a single stop ends its part. The users are thus kept by
    // talk and not by number of calls, and the state is told to start just once.
    audio->StartSoundShare(1);
    audio->StartSoundShare(1);
    audio->StartSoundShare(2);
  });
  EXPECT_EQ(Count(*state, "StartSoundShare"), 1);
  EXPECT_EQ(Count(*state, "SetShareAudioDeviceId"), 1);
  EXPECT_TRUE(audio->IsShareSoundSharing());
  OnLogic([&] { audio->StopSoundShare(1); });
  EXPECT_TRUE(audio->IsShareSoundSharing()) << "the other talk keeps its sound";
  EXPECT_EQ(Count(*state, "StopSoundShare"), 0);
  // Stopping a talk's session stops only that talk's share.
  OnLogic([&] { audio->StopSession(2); });
  EXPECT_FALSE(audio->IsShareSoundSharing());
  EXPECT_EQ(Count(*state, "StopSoundShare"), 1);
}

// The installer is refused while sound is shared; otherwise its own failure
// reaches the caller.
TEST_F(AudioImplTest, PrepareSoundShareRunsTheDriverInstallerUnlessSharing) {
  const std::string missing = std::filesystem::temp_directory_path() / "no-such-folder" / "Corvane.driver";
  StartTalk(1);
  OnLogic([&] {
    audio->StartSoundShare(1);
    // The path does not exist, but the answer is a plain false and no exception. The check for a
    // running share therefore comes before the checks of the path.
    EXPECT_FALSE(audio->PrepareSoundShare(missing, "", "right")) << "while sharing";
    audio->StopSoundShare(1);
  });
  struct Row {
    std::string plugin, installDir, failure;
  };
  // The three failures share the code 900400, so the text tells them apart. A relative name is
  // reported like a missing path, while the temporary folder does exist and is refused by a
  // different check.
  const std::vector<Row> rows = {
      {missing, "", "pluginPath not exist"},
      {"relative.driver", "", "pluginPath not exist"},
      {std::filesystem::temp_directory_path().string(), "", "invalid driver install argument"},
  };
  for (const auto& row : rows) {
    try {
      audio->PrepareSoundShare(row.plugin, row.installDir, "right");
      ADD_FAILURE() << "no failure for " << row.plugin;
    } catch (const MarlException& e) {
      EXPECT_EQ(e.Code(), 900400) << row.plugin;
      EXPECT_EQ(std::string(e.what()), row.failure) << row.plugin;
    }
  }
}

TEST_F(AudioImplTest, ShareFramesReachTheStartedTalksEnginesAndTheDataSignal) {
  auto first = StartTalk(1);
  auto second = StartTalk(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<int16_t> frame(960, 100);
  std::vector<std::size_t> shared;
  // This observer has no executor and its vector no lock. The results are read straight after the
  // emit, so the test depends on delivery within the emitting call.
  auto onShare = audio->GetDataSignals().onAudioShareData.Connect(
      [&](int, int, const std::vector<int16_t>& data) { shared.push_back(data.size()); });
  OnLogic([&] { audio->EnableNotifyAudioShareData(true); });
  state->onShareFrame(2, 48000, frame.data(), 1920);
  EXPECT_EQ(first->shareFrames.load(), 1);
  EXPECT_EQ(second->shareFrames.load(), 1) << "engine type 1: every session";
  EXPECT_EQ(shared, std::vector<std::size_t>{960});
  // Microphone copies are 10 ms of their format; formats out of range are dropped.
  std::vector<std::size_t> mic;
  auto onMic = audio->GetDataSignals().onMicData.Connect(
      [&](int, int, const std::vector<int16_t>& data) { mic.push_back(data.size()); });
  // At 48000 Hz, 10 ms are 480 samples, times two channels 960. At 44100 Hz with one channel they
  // are 441. The rate 96000 and the nine channels are out of range and add nothing.
  state->onCaptureData(2, 48000, frame.data());
  state->onCaptureData(1, 44100, frame.data());
  state->onCaptureData(2, 96000, frame.data());
  state->onCaptureData(9, 48000, frame.data());
  EXPECT_EQ(mic, (std::vector<std::size_t>{960, 441}));
  // A throwing observer on the audio thread is logged; the thread goes on.
  LogCapture log;
  auto throwing = audio->GetDataSignals().onMicData.Connect(
      [](int, int, const std::vector<int16_t>&) { throw std::runtime_error("observer broke"); });
  state->onCaptureData(2, 48000, frame.data());
  EXPECT_TRUE(log.Contains("audio handler onRecordData raised: observer broke"));
}

TEST_F(AudioImplTest, StopEndsEveryStartedSession) {
  StartTalk(1);
  StartTalk(2, marl::audio::Tvs);
  // The module empties its own collection during the stop, so the sessions are copied beforehand
  // to keep their started flags readable afterwards.
  auto sessions = audio->CopySessions();
  ASSERT_EQ(sessions.size(), 2u);
  OnLogic([&] { audio->OnStop(); });
  for (const auto& [talkId, session] : sessions) EXPECT_FALSE(session->started) << talkId;
  EXPECT_TRUE(audio->CopySessions().empty());
  // The copied sessions are let go before the module, so the test holds none of them when it drops
  // its reference.
  sessions.clear();
  audio.reset();
}

TEST_F(AudioImplTest, PlayFileOnlyForRegularFilesAndVtunerNotAvailable) {
  LogCapture log;
  // /dev/zero exists and can be opened but never reaches an end, so the refusal has to depend on
  // the kind of file and not on whether it is there.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->StartPlayFile("/dev/zero", false); }); }), 900400);
  EXPECT_TRUE(log.Contains("play file refused: /dev/zero"));
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->EnableVtuner(true); }); }), 902006);
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->EnableVtuner(false); }); }), 0);
  EXPECT_FALSE(audio->IsVtunerEnabled());
  // Nine channels are refused whatever the data. For two channels at 48000 Hz the limit is 10 ms,
  // that is 960 samples, so 961 is the smallest excess.
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->PostMicFraming(9, 48000, {}); }); }), 900400);
  EXPECT_EQ(OnLogic([&] { return CodeOf([&] { audio->PostMicFraming(2, 48000, std::vector<short>(961)); }); }), 900400);
  // A format out of range gives no samples at all, while a valid one without a session gives a
  // full 10 ms of 960 samples. A caller can tell the two cases apart by the size.
  EXPECT_TRUE(audio->GetSpkData(2, 96000).data.empty());
  EXPECT_EQ(audio->GetSpkData(2, 48000).data.size(), 960u) << "silence without a session";
}

}  // namespace

// The failure handlers over the framework's report recorders.
class AudioFailureTest : public AudioImplTest {
 protected:
  // The recorders are members with initializers of their own, so they exist before this body runs
  // although they are declared further down. GoogleTest runs the constructor before SetUp.
  AudioFailureTest() {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::abnormal_event::AbnormalEvent), abnormal);
    manager->Add(typeid(marl::sm_audit::SmAudit), audit);
  }
  void SetMeeting(const std::string& meetingId) {
    OnLogic([&] { audio->SetMeetingIdInfos(3, {meetingId, 77}); });
  }
  // The failure is raised on the fake device's own signals, the way a device would report it. The
  // codes 5, 6 and 7 tell the three kinds apart in a report, and an unknown kind raises nothing.
  void Fail(const std::string& kind, const std::string& id) {
    if (kind == "spkOpen") webrtc->onSpkDeviceOpenFailed(id, 5, std::string("busy"));
    if (kind == "micOpen") webrtc->onMicDeviceOpenFailed(id, 6, std::string("gone"));
    if (kind == "permission") webrtc->onNoMicPermission(id, 7, std::string("denied"));
  }
  // Each report becomes one text such as SpeakerAbnormal/a/m1. The fields are read with at(), so a
  // report without a device or a meeting id throws instead of matching by chance.
  std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (const auto& r : abnormal->Reports()) {
      out.push_back(r.name + "/" + r.fields.at("device") + "/" + r.fields.at("meeting_id"));
    }
    return out;
  }
  std::shared_ptr<marl::abnormal_event::AbnormalEventRecorder> abnormal =
      std::make_shared<marl::abnormal_event::AbnormalEventRecorder>();
  std::shared_ptr<marl::sm_audit::SmAuditRecorder> audit = std::make_shared<marl::sm_audit::SmAuditRecorder>();
};

TEST_F(AudioFailureTest, OneAbnormalReportPerDeviceAndMeeting) {
  struct Step {
    std::string meeting;  // "-" keeps the meeting record as it is
    std::string kind;
    std::string device;
  };
  // The handlers run in the order of the failures, so the last failure's
  // report shows that every earlier one was handled.
  const std::vector<Step> steps = {
      // No meeting record: the empty meeting id counts as reported.
      {"-", "micOpen", "a"},
      {"-", "micOpen", "b"},
      // The same device twice in a meeting: once.
      {"m1", "spkOpen", "a"},
      {"m1", "spkOpen", "a"},
      // Speaker and microphone of one id are one device.
      {"m1", "micOpen", "a"},
      {"m1", "permission", "a"},
      // A new meeting reports again.
      {"m2", "spkOpen", "a"},
      {"m2", "spkOpen", "z"},
      // A permission failure is the microphone's report.
      {"m3", "micOpen", "b"},
      {"m3", "permission", "c"},
  };
  // Ten failures leave five reports: one in m1, two in m2 and two in m3. The names are compared
  // letter for letter, so MircophoneAbnormal has to stay spelled as it is reported.
  const std::vector<std::string> expected = {"SpeakerAbnormal/a/m1", "SpeakerAbnormal/a/m2", "SpeakerAbnormal/z/m2",
                                             "MircophoneAbnormal/b/m3", "MircophoneAbnormal/c/m3"};
  for (const auto& step : steps) {
    if (step.meeting != "-") SetMeeting(step.meeting);
    Fail(step.kind, step.device);
  }
  ASSERT_TRUE(WaitUntil([&] { return abnormal->Reports().size() >= expected.size(); })) << abnormal->Reports().size();
  // The wait ends as soon as five reports are there. The drain gives a surplus sixth the time to
  // appear before the lists are compared.
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Reported(), expected);
}

TEST_F(AudioFailureTest, FailuresMarkTheDeviceReEmitAndAuditTheMicrophone) {
  SetMeeting("m1");
  std::atomic<int> spkError{0}, micError{0}, spkOpen{0}, micOpen{0}, permission{0};
  auto& signals = audio->GetSignals();
  auto cb = Fiber::GetCallbackExecutor();
  // The comparison adds 1 for the expected id and 0 for any other, so an event with a wrong device
  // id leaves its counter at zero and the wait below fails.
  auto c1 = signals.onSpkDeviceError.Connect([&](const std::string& id) { spkError += id == "s"; }, cb, "t");
  auto c2 = signals.onMicDeviceError.Connect([&](const std::string& id) { micError += id == "m"; }, cb, "t");
  auto c3 = signals.onSpkDeviceOpenFailed.Connect([&](const std::string& id) { spkOpen += id == "s"; }, cb, "t");
  auto c4 = signals.onMicDeviceOpenFailed.Connect([&](const std::string& id) { micOpen += id == "m"; }, cb, "t");
  auto c5 = signals.onNoMicPermission.Connect([&] { ++permission; }, cb, "t");
  webrtc->onSpkDeviceError(std::string("s"));
  webrtc->onMicDeviceError(std::string("m"));
  webrtc->onSpkDeviceOpenFailed(std::string("s"), 5, std::string("busy"));
  webrtc->onMicDeviceOpenFailed(std::string("m"), 6, std::string("gone"));
  webrtc->onNoMicPermission(std::string("m"), 7, std::string("denied"));
  EXPECT_TRUE(WaitUntil([&] {
    return spkError == 1 && micError == 1 && spkOpen == 1 && micOpen == 1 && permission == 1;
  }));
  Drain(Fiber::GetLogicExecutor());  // the reports follow the events in the same handlers
  // The microphone error and open failure each file the audit record.
  const auto events = audit->Events();
  // The permission failure also concerns the microphone but files no audit record, otherwise there
  // would be three.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [code, attributes] : events) {
    EXPECT_EQ(code, 260);
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{
                              {"subjectIdentifier", marl::net::NetworkManager::GetMacAddress()}}));
  }
  const auto reports = abnormal->Reports();
  // Five events give two reports. The plain device errors file none, and the permission failure
  // names microphone m, which the open failure has already reported for meeting m1.
  ASSERT_EQ(reports.size(), 2u);
  // The user id 77 comes from the meeting record set at the beginning, and the error code and
  // reason from the failure itself. Numbers are reported as text.
  EXPECT_EQ(reports[0], (marl::abnormal_event::AbnormalReport{"Abnormal",
                                                              "SpeakerAbnormal",
                                                              {{"meeting_id", "m1"},
                                                               {"user_id", "77"},
                                                               {"device", "s"},
                                                               {"error_code", "5"},
                                                               {"reason", "busy"}}}));
  EXPECT_EQ(reports[1].name, "MircophoneAbnormal");
}
