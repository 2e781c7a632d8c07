/*
 * Drives the audio state module by hand, with no sound server: tests push microphone blocks, call
 * the device callback as a device would, and watch the module's signals and energy values.
 * Microphone frames and framing requests arrive asynchronously, so they are waited for, while the
 * results of a device callback are read as soon as it returns. The fixture keeps the signal
 * connections and drops them before the module stops. The gain control and the score sink are
 * tested apart from it, with their profile switch set before the object is made, once on and once
 * off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "beamora/testing/module_fakes/fake_webrtc_device.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace marl::business::talk::media::audio_state;

// Collects the frames of onMicFrame, which arrive while the test body is polling. Count takes the
// mutex itself and the mutex is not recursive, so a test must not call Count while it holds the
// lock; the tests lock only after their last wait.
struct MicFrames {
  std::mutex mutex;
  std::vector<std::tuple<int, int, int, bool>> frames;  // channels, rate, bytes, silent
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

class AudioStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<AudioStateImpl>();
    state->OnStart();
    keep.push_back(state->onMicFrame.Connect([this](int channels, int rate, const int16_t* data, int bytes) {
      bool silent = true;
      // The byte count covers all channels of 16-bit samples, so bytes / 2 is the number of values
      // to look at.
      for (int i = 0; i < bytes / 2; ++i) silent = silent && data[i] == 0;
      std::lock_guard<std::mutex> lock(mic.mutex);
      mic.frames.emplace_back(channels, rate, bytes, silent);
    }));
  }
  void TearDown() override {
    keep.clear();
    state->OnStop();
    state.reset();
  }

  std::shared_ptr<AudioStateImpl> state;
  std::vector<marl::base::threading::SignalConnection> keep;
  MicFrames mic;
};

TEST_F(AudioStateTest, MicrophoneFramingGivesMutedFramesFromOnePoller) {
  state->EnableMarlMicFraming(true);
  // The second call must not add a poller. The single disable below would leave the extra one
  // running, and its frames would push the count past stopped + 1.
  state->EnableMarlMicFraming(true);
  ASSERT_TRUE(WaitUntil([&] { return mic.Count() >= 5; }));
  state->EnableMarlMicFraming(false);
  // An empty queue is awaited before the count is taken, so frames queued earlier do not pass for
  // new ones.
  ASSERT_TRUE(WaitUntil([&] { return state->GetMicQueueSize() == 0; }));
  const size_t stopped = mic.Count();
  EXPECT_TRUE(StaysFalse([&] { return mic.Count() > stopped + 1; }, 50ms)) << "at most the frame in hand";
  std::lock_guard<std::mutex> lock(mic.mutex);
  for (const auto& [channels, rate, bytes, silent] : mic.frames) {
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 32000);
    // 10 ms at 32 kHz is 320 mono samples of 2 bytes each.
    EXPECT_EQ(bytes, 640);
    EXPECT_TRUE(silent);
  }
}

TEST_F(AudioStateTest, PlayoutEndsSpeakerFraming) {
  std::atomic<int> requests{0};
  keep.push_back(state->onPlayoutFrameRequest.Connect(
      [&](int channels, int rate, std::vector<marl::audio::AudioFrameData>&) {
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(rate, 32000);
        ++requests;
      }));
  state->EnableMarlSpkFraming(true);
  ASSERT_TRUE(WaitUntil([&] { return requests.load() >= 3; }));
  state->UpdatePlayoutStatus(true);
  // Read straight after the status change with no allowance for a late request, unlike the
  // microphone test, so the poller must have made its last request by the time UpdatePlayoutStatus
  // returns.
  const int stopped = requests.load();
  EXPECT_TRUE(StaysFalse([&] { return requests.load() > stopped; }, 50ms));
  state->EnableMarlSpkFraming(true);  // a new poller
  ASSERT_TRUE(WaitUntil([&] { return requests.load() > stopped + 2; }));
  state->EnableMarlSpkFraming(false);
}

TEST_F(AudioStateTest, PushedMicrophoneDataAndMergeFraming) {
  beamora::testing::LogCapture log;
  // 10 ms of stereo at 48 kHz: 480 samples for each of two channels, 1920 bytes. The non-zero
  // value sets pushed blocks apart from muted frames.
  std::vector<int16_t> block(960, 300);
  const int16_t* samples = block.data();
  state->PushMicData(2, 48000, samples);
  ASSERT_TRUE(WaitUntil([&] { return mic.Count() == 1; }));
  {
    std::lock_guard<std::mutex> lock(mic.mutex);
    EXPECT_EQ(mic.frames[0], std::make_tuple(2, 48000, 1920, false));
  }
  const int16_t* none = nullptr;
  state->PushMicData(2, 48000, none);
  // 17 channels of 480 samples make the 8160 of the log line. The buffer holds 15400, so the call
  // stays within its memory whatever is done with the block.
  std::vector<int16_t> big(7700 * 2, 1);
  const int16_t* oversize = big.data();
  state->PushMicData(17, 48000, oversize);  // 8160 samples
  state->PushMicData(2, 0, samples);
  // Checked without a wait, so the drop has to be logged before PushMicData returns.
  EXPECT_TRUE(log.Contains("audio block of 8160 samples dropped"));

  state->StartAudioMicMergeFraming();
  state->PushMicData(2, 48000, samples);
  // More than 5 means at least six frames: the block delivered before merging, the block pushed
  // into the merge and four muted ones. The lower bound of 4 below comes from this.
  ASSERT_TRUE(WaitUntil([&] { return mic.Count() > 5; })) << "the merge poller frames on its own clock";
  state->StopAudioMicMergeFraming();
  std::lock_guard<std::mutex> lock(mic.mutex);
  // Skips the first frame, which was delivered before the merge poller started and has the same
  // shape as the one being counted.
  const std::vector<std::tuple<int, int, int, bool>> later(mic.frames.begin() + 1, mic.frames.end());
  EXPECT_EQ(std::count(later.begin(), later.end(), std::make_tuple(2, 48000, 1920, false)), 1)
      << "the pushed block once, through the merge poller";
  EXPECT_GE(std::count(later.begin(), later.end(), std::make_tuple(1, 32000, 640, true)), 4) << "muted frames";
}

TEST_F(AudioStateTest, DeviceCallbackFeedsTheSignalsAndMutesReachIt) {
  auto callback = state->GetAudioCallBack();
  std::vector<std::pair<int, int>> taps;
  keep.push_back(state->onCaptureData.Connect([&](int channels, int rate, const int16_t*) {
    taps.emplace_back(channels, rate);
  }));
  std::atomic<int> played{0};
  keep.push_back(state->onPlayoutData.Connect([&](int, int, const int16_t*) { ++played; }));
  keep.push_back(state->onPlayoutFrameRequest.Connect(
      [](int channels, int rate, std::vector<marl::audio::AudioFrameData>& frames) {
        // Answers in the channels and rate it was asked for, so every sample of the mixed block
        // comes from the value 1000.
        frames.push_back({channels, rate, std::vector<int16_t>(static_cast<size_t>(rate / 100 * channels), 1000)});
      }));
  state->UpdateRecordingStatus(true);
  state->EnableRecordCallback(true);
  state->SetRecordCallbackSampleRate(48000);
  std::vector<int16_t> block(960, 1000);
  admwrap::AdmFrame frame{block.data(), 480, 2, 48000};
  callback->OnRecordedFrame(frame);
  // The tap is mono although the device frame is stereo. It is read without a wait because the
  // slot runs inside the callback, whereas the talk's frame comes later and is waited for.
  EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{1, 48000}}));
  ASSERT_TRUE(WaitUntil([&] { return mic.Count() == 1; }));
  EXPECT_EQ(state->GetCurrentMicrophoneEnergy(), 40);
  state->MuteMic(true);
  callback->OnRecordedFrame(frame);
  EXPECT_EQ(state->GetCurrentMicrophoneEnergy(), 0);

  // Filled with -1, a value that neither the source nor silence produces, so a buffer left
  // unwritten would be noticed.
  std::vector<int16_t> out(960, -1);
  admwrap::AdmFrame request{out.data(), 480, 2, 48000};
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  EXPECT_EQ(played.load(), 1);
  EXPECT_EQ(out[1], 1000);
  EXPECT_EQ(state->GetCurrentSpeakerEnergy(), 40);

  // Sound share in single channel mode switches the share source (its AEC
  // request false) and the callback (right channel silent).
  std::vector<bool> aecRequests;
  keep.push_back(state->onShareAecRequest.Connect([&](bool on) { aecRequests.push_back(on); }));
  state->EnableSingleChannelMode(true);
  state->StartSoundShare();
  EXPECT_EQ(aecRequests, (std::vector<bool>{false}));
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  // Samples are interleaved: index 0 is the left channel, which keeps the sound, and index 1 the
  // right.
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 0);
  state->MuteSpk(true);
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  // Only the left sample can show the mute, since the right one was already 0 in single channel
  // mode.
  EXPECT_EQ(out[0], 0);
}

TEST_F(AudioStateTest, MicrophoneTestRecordsAndPlaysBack) {
  auto callback = state->GetAudioCallBack();
  state->UpdateRecordingStatus(true);
  state->EnableMicTestRecord(true);
  std::vector<int16_t> block(320, 2000);
  admwrap::AdmFrame frame{block.data(), 320, 1, 32000};
  // Five blocks of 10 ms, so 50 ms are recorded. One playout request uses up a single block, which
  // leaves sound over for the check after playback is switched off.
  for (int i = 0; i < 5; ++i) callback->OnRecordedFrame(frame);
  ASSERT_TRUE(WaitUntil([&] { return mic.Count() == 5; }));
  {
    std::lock_guard<std::mutex> lock(mic.mutex);
    EXPECT_TRUE(std::get<3>(mic.frames.back())) << "the talk hears silence while the test records";
  }
  state->EnableMicTestRecord(false);
  state->EnableMicTestPlayback(true);
  std::vector<int16_t> out(320, -1);
  admwrap::AdmFrame request{out.data(), 320, 1, 32000};
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  EXPECT_EQ(out[0], 2000) << "the recording plays back";
  state->EnableMicTestPlayback(false);
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  // The buffer still held 2000 from the request before, so 0 proves that silence was written and
  // that the rest of the recording is not played.
  EXPECT_EQ(out[0], 0);
}

TEST_F(AudioStateTest, ScoresReadZeroAndTheSmallOperations) {
  // The played audio's scorer is the observer's: played frames pass through
  // it, and with no scoring library it never starts.
  auto callback = state->GetAudioCallBack();
  ASSERT_NE(callback->Scorer(), nullptr);
  EXPECT_EQ(callback->Scorer(), state->PlayoutScorer());
  EXPECT_EQ(callback->Scorer()->Type(), 1);
  std::vector<int16_t> out(960, 7);
  admwrap::AdmFrame request{out.data(), 480, 2, 48000};
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  EXPECT_EQ(callback->OnPlayoutRequest(request, &written, &elapsed, &ntp), 0);
  EXPECT_FALSE(callback->Scorer()->Started());
  state->StartSessionMos(4);
  const auto scores = state->GetNisqaMosScores(4);
  // Starting a session without a scoring library is no error; its scores simply stay 0.
  EXPECT_EQ(scores.mos, 0);
  EXPECT_EQ(scores.playoutMos, 0);
  // Null samples must be accepted here, even with a sample count of 1.
  state->CalculateSessionMos(4, nullptr, 1, 16000);
  state->StopSessionMos(4);
  state->SetAudioEngineType(0);
  state->StartSessionMos(5);  // type 0: nothing
  EXPECT_EQ(state->GetNisqaMosScores(5).loudness, 0);
  EXPECT_FALSE(state->IsHardwareAudioCaptureStarted());
  state->StartHardwareProjectionAudioCapture(1, true);
  // The start request has no effect in this setup, and the query must go on saying so.
  EXPECT_FALSE(state->IsHardwareAudioCaptureStarted());
  EXPECT_FALSE(state->IsSystemAudioPlaying());
  EXPECT_EQ(state->GetMicQueueSize(), 0);
  EXPECT_EQ(state->GetCurrentShareEnergy(), 0);
  EXPECT_THROW(state->StartPlayFile("/nonexistent.wav", false), marl::base::exception::MarlException);
  // Must also cope with there being nothing to stop, as the start above threw.
  state->StopPlayFile();
}

// The gain control is made with volume control support only, finds the
// device wrapper through the module manager and reaches signal 9.
TEST(AudioStateGain, FeedbackStepsTheDeviceAndReportsThroughTheModule) {
  auto device = std::make_shared<beamora::testing::FakeWebRtcDevice>();
  device->Adm().SetMicrophone({.minVolume = 0, .maxVolume = 255, .volume = 40, .maxGain = 30.0f});
  auto* manager = marl::base::module::ModuleManager::GetInstance();
  manager->Add(std::type_index(typeid(marl::business::webrtcdevice::WebRtcDevice)), device);
  for (const bool support : {true, false}) {
    SCOPED_TRACE(support);
    beamora::testing::TempProfile profile;
    // Set before the module is made, because the gain control is created or left out according to
    // this value.
    marl::base::profile::ProfileSet("audio.volume_control.support", support);
    auto state = std::make_shared<AudioStateImpl>();
    state->OnStart();
    std::vector<int> statuses;
    auto connection = state->onMicGainStatus.Connect(
        [&](int, int, int, int, const marl::audio::MicGainStatus& status) { statuses.push_back(status.gain); });
    state->SetMicInitVolume(0);
    state->ResetMicGain();
    state->EnableAgc(true);
    state->UpdateRecordingStatus(true);
    state->OnAgcDb(-3);  // 40 - 26 is below the working range
    // A step up from the same 40 gives 40 + 26 = 66, the only volume the device is asked to set.
    state->OnAgcDb(3);
    state->OnMicVolumeStatusChanged(0.0f, 1.0f, 1.0f, false);
    state->UpdateRecordingStatus(false);
    state->OnStop();
    if (support) {
      EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 2}));
      EXPECT_EQ(device->Adm().VolumesSet(), std::vector<uint32_t>{66});
    } else {
      EXPECT_TRUE(statuses.empty());
      EXPECT_EQ(device->Adm().VolumesSet(), std::vector<uint32_t>{66});  // nothing more
    }
  }
  // The manager is shared by the whole process, so the fake is taken out before other tests run.
  manager->Clear();
}

// The score sink keeps event 1's valid scores, and only while
// "audio.nsiqa.enable" is on.
TEST(NisqaSink, StoresValidScoresOfEventOneWhenEnabled) {
  beamora::testing::LogCapture log;
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    beamora::testing::TempProfile profile;
    marl::base::profile::ProfileSet("audio.nsiqa.enable", enabled);
    NisqaEventSink sink(1);
    EXPECT_EQ(sink.Enabled(), enabled);
    // The last field decides validity: 0 here, 7 in the result below. The invalid one is sent
    // after the good one, so it would overwrite the stored scores if it were accepted.
    const nisqa::NisqaResult good{4.1f, 3.5f, 4.5f, 3.9f, 4.0f, 0};
    const nisqa::NisqaResult invalid{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 7};
    sink.audNisqaEventNotify(2, 0, &good);  // other events carry no scores
    sink.audNisqaEventNotify(1, 0, nullptr);
    // Must hold in both passes, as neither another event nor a null result may store anything.
    EXPECT_EQ(sink.Scores(), (std::array<float, 5>{}));
    sink.audNisqaEventNotify(1, 0, &good);
    sink.audNisqaEventNotify(1, 0, &invalid);
    const std::array<float, 5> stored{4.1f, 3.5f, 4.5f, 3.9f, 4.0f};
    const std::array<float, 5> none{};
    EXPECT_EQ(sink.Scores(), enabled ? stored : none);
  }
  EXPECT_EQ(log.Count("create Nisqa event sink type = [1]"), 2);
  EXPECT_EQ(log.Count("destroy Nisqa event sink type = [1]"), 2);
  // Both passes together send six notifications of event 1. Three lines fit the enabled pass
  // alone, where the null and the invalid result are logged on arrival too.
  EXPECT_EQ(log.Count("audNisqaEventNotify event id = [1], type = [1]"), 3);
  // The log puts loudness before coloration, while the result and the stored array have them the
  // other way round, 3.9 and then 4.0.
  EXPECT_EQ(log.Count("type [1] audNisqaEventNotify mos_score = [4.1], noi_score = [3.5], dis_score = [4.5], "
                      "loud_score = [4], col_score = [3.9]"),
            1);
}

}  // namespace
