// The module's per-talk controls over real sessions: receive channels, the
// incentive user, SFU channel states, the engine choice and the answers of a
// talk without a session.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio_impl_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"

namespace audio_impl_test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

TEST_F(AudioImplTest, ReceiveChannelsOutsideTheValidListFallBackToTheMainChannels) {
  StartTalk(7, marl::audio::Sfu);
  std::mutex mutex;
  std::vector<std::vector<int>> changes;  // sub then unSub, per change
  int failures = 0;
  auto onChanged = audio->GetSignals().onAudioRecvChannelChanged.Connect(
      [&](int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(talkId, 7);
        changes.push_back(sub);
        changes.push_back(unSub);
      });
  auto onFailed = audio->GetSignals().onSetRecvChannelFailed.Connect(
      [&](int talkId) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(talkId, 7);
        ++failures;
      },
      Fiber::GetCallbackExecutor(), "test.recvChannelFailed");
  struct Row {
    std::vector<int> validList;  // {-1}: left as it is
    std::vector<int> sub, unSub;
    bool valid;
  };
  const std::vector<Row> rows = {
      {{-1}, {0}, {}, false},  // nothing valid before a list is set
      {{-1}, {}, {5}, true},
      {{7}, {0, 7}, {}, true},  // the stored list is 7, 0, 1, 2, 3
      {{-1}, {7, 0}, {}, false},
      {{-1}, {4}, {}, false},
      {{-1}, {3}, {0}, true},
  };
  int expectedFailures = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.sub));
    if (row.validList != std::vector<int>{-1}) OnLogic([&] { audio->SetValidSubList(row.validList); });
    const auto current = OnLogic([&] { return audio->GetAudioRecvChannel(7); });
    {
      std::lock_guard lock(mutex);
      changes.clear();
    }
    OnLogic([&] { audio->SetAudioRecvChannel(7, row.sub, row.unSub); });
    std::vector<std::vector<int>> expected{row.sub, row.unSub};
    if (!row.valid) {
      expected = {{0, 1, 2}, current};
      ++expectedFailures;
    }
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(changes, expected);
    }
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mutex);
      return failures == expectedFailures;
    }));
  }
}

TEST_F(AudioImplTest, SwitchingTheIncentiveUserRenamesItInTheSpeakerList) {
  StartTalk(7, marl::audio::Sfu);
  auto session = audio->CopySessions().at(7);
  std::mutex mutex;
  std::vector<std::pair<int, std::vector<int>>> speakers;
  std::vector<int> incentives;
  auto onSpeakers = audio->GetSignals().onSpeakerIds.Connect(
      [&](int talkId, const std::vector<int>& ids) {
        std::lock_guard lock(mutex);
        speakers.emplace_back(talkId, ids);
      },
      Fiber::GetCallbackExecutor(), "test.speakers");
  auto onIncentive = audio->GetSignals().onIncentiveId.Connect(
      [&](int, int id) {
        std::lock_guard lock(mutex);
        incentives.push_back(id);
      },
      Fiber::GetCallbackExecutor(), "test.incentive");
  struct Row {
    int current, target;
    std::vector<int> list, listAfter;
    int incentiveAfter;
    bool reported;
  };
  const std::vector<Row> rows = {
      {5, 5, {5, 3, 5}, {5, 3, 5}, 5, false},  // already the incentive user
      {-1, 9, {5, 3, 5}, {5, 3, 5}, -1, false},  // no incentive user yet
      {5, 9, {5, 3, 5}, {9, 3, 9}, 9, true},
  };
  std::size_t reports = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.current) + " -> " + std::to_string(row.target));
    session->SetIncentiveId(row.current);
    session->SetSpeakerIds(row.list);
    OnLogic([&] { audio->SwitchIncentiveUser(7, row.target); });
    EXPECT_EQ(session->GetIncentiveId(), row.incentiveAfter);
    EXPECT_EQ(session->GetSpeakerIds(), row.listAfter);
    if (row.reported) ++reports;
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mutex);
      return speakers.size() == reports && incentives.size() == reports;
    }));
  }
  Drain(Fiber::GetCallbackExecutor());
  std::lock_guard lock(mutex);
  EXPECT_EQ(speakers, (std::vector<std::pair<int, std::vector<int>>>{{7, {9, 3, 9}}}));
  EXPECT_EQ(incentives, std::vector<int>{9});
}

TEST_F(AudioImplTest, SfuChannelStatesFiveHundredToFiveHundredTwoBecomeEvents) {
  std::mutex mutex;
  std::vector<std::pair<int, int>> events;
  auto onEvent = audio->GetSignals().onEvent.Connect(
      [&](int talkId, marl::audio::Event event) {
        std::lock_guard lock(mutex);
        events.emplace_back(talkId, static_cast<int>(event));
      },
      Fiber::GetCallbackExecutor(), "test.event");
  for (const int status : {499, 500, 501, 502, 503, 0}) {
    EXPECT_EQ(OnLogic([&] {
                return CodeOf([&] {
                  audio->UpdateSfuChannelStatus(3, static_cast<marl::audio::SfuChannelReconnectedStatus>(status),
                                                marl::audio::SfuErrorCode{});
                });
              }),
              0)
        << status << ": no session needed";
  }
  Drain(Fiber::GetCallbackExecutor());
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{3, 4}, {3, 5}, {3, 6}}));
}

TEST_F(AudioImplTest, TheEngineChoiceLivesInTheProfile) {
  EXPECT_FALSE(OnLogic([&] { return audio->GetMediaZrtcEnable(); })) << "missing: false";
  for (const bool enable : {true, false}) {
    OnLogic([&] { audio->SetMediaZrtcEnable(enable); });
    bool stored = !enable;
    EXPECT_TRUE(marl::base::profile::ProfileGet("media.zrtc_enable", stored));
    EXPECT_EQ(stored, enable);
    EXPECT_EQ(OnLogic([&] { return audio->GetMediaZrtcEnable(); }), enable);
  }
}

// Observers hear of detach and attach through the module's event block; its
// data block carries only what the remote module reports.
TEST_F(AudioImplTest, DetachAndAttachAreReportedOnTheEventBlock) {
  std::mutex mutex;
  std::vector<std::string> seen;
  auto note = [&](const char* block, const char* what) {
    return [&, block, what](int talkId, bool connect) {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(block) + " " + what + " " + std::to_string(talkId) + (connect ? " on" : " off"));
    };
  };
  auto cb = Fiber::GetCallbackExecutor();
  auto& events = audio->GetSignals();
  auto& data = audio->GetDataSignals();
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  connections.emplace_back(events.onAudioRecordConnectStatusChanged.Connect(note("events", "record"), cb, "t.r"));
  connections.emplace_back(events.onAudioPlayOutConnectStatusChanged.Connect(note("events", "playout"), cb, "t.p"));
  connections.emplace_back(data.onAudioRecordConnectStatusChanged.Connect(note("data", "record"), cb, "t.dr"));
  connections.emplace_back(data.onAudioPlayOutConnectStatusChanged.Connect(note("data", "playout"), cb, "t.dp"));
  OnLogic([&] {
    audio->DisconnectAudioRecord(9);
    audio->ReconnectAudioRecord(9);
    audio->DisconnectAudioPlayOut(2);
    audio->ReconnectAudioPlayOut(2);
  });
  Drain(cb);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"events record 9 off", "events record 9 on", "events playout 2 off",
                                            "events playout 2 on"}));
}

// Without a session that answers, play-out data is silence of 10 ms of the
// asked format: the product of channels and rate, divided once.
TEST_F(AudioImplTest, PlayoutDataWithoutSessionsIsTenMillisecondsOfSilence) {
  struct Row {
    int channels, sampleRate;
    std::size_t samples;
  };
  for (const auto& row : std::vector<Row>{{2, 48000, 960}, {1, 44100, 441}, {2, 22050, 441}, {3, 11025, 330}}) {
    SCOPED_TRACE(std::to_string(row.channels) + "x" + std::to_string(row.sampleRate));
    for (const auto& frame : {audio->GetSpkData(row.channels, row.sampleRate),
                              audio->GetSpkDataByTalkId(4, row.channels, row.sampleRate)}) {
      EXPECT_EQ(frame.channels, row.channels);
      EXPECT_EQ(frame.sampleRate, row.sampleRate);
      EXPECT_EQ(frame.data, std::vector<int16_t>(row.samples, 0));
    }
  }
}

// Queries answer their defaults and updates are dropped after a warning;
// the operations that change a talk's media pass the failure on.
TEST_F(AudioImplTest, PerTalkControlsOfATalkWithoutSession) {
  LogCapture log;
  struct Row {
    const char* name;
    std::function<bool()> call;  // true: the default answer came
    int code;
    const char* warning;
  };
  const auto type = marl::audio::CodecStreamType{};
  const auto stream = marl::audio::AudioStreamType{};
  const std::vector<Row> rows = {
      {"GetAudioRecvChannel", [&] { return audio->GetAudioRecvChannel(9).empty(); }, 0,
       "get audio recv channel failed, marl error = [audio session not create]"},
      {"GetAudioSendChannel", [&] { return audio->GetAudioSendChannel(9, type) == 0; }, 0,
       "get audio send channel failed, marl error = [audio session not create]"},
      {"SetAudioStreamVolume", [&] { audio->SetAudioStreamVolume(9, stream, 30); return true; }, 0,
       "set audio stream volume failed, marl error = [audio session not create]"},
      {"GetAudioStreamVolume", [&] { return audio->GetAudioStreamVolume(9, stream) == 100; }, 0,
       "get audio stream volume failed, marl error = [audio session not create]"},
      {"GetAudioRemoteSignalLevel", [&] { return audio->GetAudioRemoteSignalLevel(9).empty(); }, 0,
       "talkId [9] get audio remote signal level failed [audio session not create]"},
      {"GetMediaTimeStamps",
       [&] {
         const auto stamps = audio->GetMediaTimeStamps(9, 1, 2);
         return stamps.localTimeStamp == 0 && stamps.remoteTimeStamp == 0 && stamps.timeStamps.empty();
       },
       0, "talkId [9] get media time stamps failed [audio session not create]"},
      {"UpdateMediaTimeStamps", [&] { audio->UpdateMediaTimeStamps(9, {}); return true; }, 0,
       "talkId [9] update media time stamps failed [audio session not create]"},
      {"UpdateSubscribeRequest", [&] { audio->UpdateSubscribeRequest(9, 1, true); return true; }, 0,
       "talkId [9] update subscribe request failed [audio session not create]"},
      {"UpdateSfuNetStatistic", [&] { audio->UpdateSfuNetStatistic(9, {}); return true; }, 0,
       "talkId [9] update sfu net statics failed [audio session not create]"},
      {"UpdateSfuMediaCacheMs", [&] { audio->UpdateSfuMediaCacheMs(9, 200); return true; }, 0,
       "talkId [9] update sfu media cache failed [audio session not create]"},
      {"GetAudioStatisticResult",
       [&] {
         const auto result = audio->GetAudioStatisticResult(9, {});
         return !result.valid && result.mos == 0 && result.statisticsValue == 0;
       },
       0, "talkId [9] get audio statistic result failed [audio session not create]"},
      {"EnableEngineSpkFraming", [&] { audio->EnableEngineSpkFraming(9, true); return true; }, 0,
       "talkId [9] EnableEngineSpkFraming failed [audio session not create]"},
      {"CreateEncoder", [&] { audio->CreateEncoder(9, type, 2); return true; }, 0,
       "CreateEncoder failed [audio session not create] [900400]"},
      {"EnableP2pMultiEncoding", [&] { audio->EnableP2pMultiEncoding(9, true); return true; }, 0,
       "Cannot enable :[true] P2P multi-encoding for talkId: 9"},
      {"IsExistSession", [&] { return !audio->IsExistSession(9); }, 0,
       "GetSession catch exception[900400,audio session not create]"},
      {"SetAudioRecvChannel", [&] { audio->SetAudioRecvChannel(9, {}, {}); return true; }, 900400, nullptr},
      {"SetAudioSendChannel", [&] { audio->SetAudioSendChannel(9, type, 1); return true; }, 900400, nullptr},
      {"ResetAudioStreamVolume", [&] { audio->ResetAudioStreamVolume(9, stream); return true; }, 900400, nullptr},
      {"SwitchIncentiveUser", [&] { audio->SwitchIncentiveUser(9, 1); return true; }, 900400, nullptr},
      {"AddFilterUser", [&] { audio->AddFilterUser(9, 1); return true; }, 900400, nullptr},
      {"UpdateUserInfos", [&] { audio->UpdateUserInfos(9, {1}); return true; }, 900400, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool answeredDefault = false;
    EXPECT_EQ(OnLogic([&] { return CodeOf([&] { answeredDefault = row.call(); }); }), row.code);
    if (row.code == 0) {
      EXPECT_TRUE(answeredDefault);
    }
    if (row.warning) {
      EXPECT_TRUE(log.Contains(row.warning)) << log.All();
    }
  }
}

}  // namespace
}  // namespace audio_impl_test
