/*
 * Feeds synthetic PCM into the audio sources, the playout mixer and the device callback, and
 * checks what comes out through signals, sinks and buffers. Sample values are mostly constant, so
 * one sample is often enough to tell which input reached the output and whether it was muted,
 * summed or dropped. Capture runs from a device block through the callback to a fan-out sink,
 * while playout runs from the mixer's element request and its added sources into the device
 * buffer. The microphone source delivers on its own poller thread, so its tests wait on conditions
 * or log lines before changing state; the other tests check results directly after the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/business/talk/media/audio_state/src/audio_callback.h"
#include "marl/business/talk/media/audio_state/src/audio_playout_mixer.h"
#include "marl/business/talk/media/audio_state/src/audio_source.h"
#include "recording_sink.h"

namespace {

using beamora::testing::WaitUntil;
using marl::AudioFrame;
using marl::audio::test::RecordingSink;
using namespace marl::business::talk::media::audio_state;

// A perChannel of 0 selects 10 ms of audio: 16000 Hz gives 16000 / 100 = 160 samples per channel.
// Pass a count to build an odd-sized frame. Every sample in the frame has the same value.
std::unique_ptr<AudioFrame> Frame(int rate, size_t channels, int16_t value, size_t perChannel = 0) {
  if (perChannel == 0) perChannel = static_cast<size_t>(rate / 100);
  std::vector<int16_t> samples(perChannel * channels, value);
  auto frame = std::make_unique<AudioFrame>();
  frame->UpdateFrame(0, samples.data(), perChannel, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, channels);
  return frame;
}

// Collects what a FrameSignal emits. The handler can run on a poller thread while the test reads,
// hence the mutex. It captures this, so the object must stay in place and outlive the last
// emission.
struct Emitted {
  std::mutex mutex;
  std::vector<std::tuple<int, int, int, std::vector<int16_t>>> frames;  // channels, rate, bytes, samples
  void Connect(FrameSignal& signal, std::vector<marl::base::threading::SignalConnection>& keep) {
    keep.push_back(signal.Connect([this](int channels, int rate, const int16_t* data, int bytes) {
      std::lock_guard<std::mutex> lock(mutex);
      // bytes counts both channels at two bytes a sample, so bytes / 2 is the end of the
      // interleaved data. The samples are copied so they can be compared after the emission is
      // over.
      frames.emplace_back(channels, rate, bytes, std::vector<int16_t>(data, data + bytes / 2));
    }));
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

TEST(AudioMicSource, MuteBypassAndTheBoundedQueue) {
  beamora::testing::LogCapture log;
  std::vector<marl::base::threading::SignalConnection> keep;
  Emitted emitted;
  {
    auto source = std::make_shared<AudioMicSource>();
    emitted.Connect(source->onFrame, keep);
    // The poller has not been started, so nothing drains the queue: 150 pushes leave the queue at
    // its capacity and 50 frames counted as dropped. OnFrame still returns 0 for the dropped ones.
    for (int i = 0; i < 150; ++i) {
      auto frame = Frame(48000, 2, static_cast<int16_t>(i));
      EXPECT_EQ(source->OnFrame(frame), 0) << "the capture thread never waits";
    }
    EXPECT_EQ(source->GetQueueSize(), AudioMicSource::kQueueCapacity);
    EXPECT_EQ(source->DroppedFrames(), 50u);
    EXPECT_TRUE(log.Contains("audio mic source queue full, 1 frames dropped"));

    // Bypass drops the backlog and clears itself when the queue is seen empty.
    source->SetBypass(true);
    // Bypass has to be set before the poller starts, or the backlog could be emitted. The wait
    // below matters as well: a frame pushed before bypass clears itself could be discarded with
    // the backlog.
    source->Start();
    ASSERT_TRUE(log.WaitFor("bypass frame remain nums = [0]"));
    EXPECT_EQ(emitted.Count(), 0u);

    source->mute = true;
    auto muted = Frame(16000, 1, 1234);
    source->OnFrame(muted);
    // Waiting for delivery before clearing mute keeps the result independent of when the poller
    // reads the flag.
    ASSERT_TRUE(WaitUntil([&] { return emitted.Count() == 1; }));
    source->mute = false;
    auto loud = Frame(16000, 1, 99);
    source->OnFrame(loud);
    ASSERT_TRUE(WaitUntil([&] { return emitted.Count() == 2; }));
  }  // the destructor closes the queue and joins the poller
  // The lock is held to the end of the test. Calling Count() from here on would deadlock, since
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(emitted.mutex);
  auto& [channels, rate, bytes, samples] = emitted.frames[0];
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16000);
  // 10 ms at 16000 Hz mono is 160 samples of two bytes each.
  EXPECT_EQ(bytes, 320);
  EXPECT_EQ(samples, std::vector<int16_t>(160, 0)) << "muted: silence of its own format";
  EXPECT_EQ(std::get<3>(emitted.frames[1]), std::vector<int16_t>(160, 99));
  // Real-time scheduling depends on the privileges of the process, so either outcome is accepted
  // as long as it is logged.
  EXPECT_TRUE(log.Contains("audio mic source poller thread is set to SCHED_RR") ||
              log.Contains("audio mic source poller thread could not be set to SCHED_RR: "));
}

// The owner's last reference can go inside a handler, on the poller thread
// itself (a state module released while its microphone frame is delivered):
// the source ends there and its thread touches nothing of it afterwards.
TEST(AudioMicSource, AHandlerDroppingTheLastReferenceEndsTheSourceOnItsThread) {
  // Two levels of ownership: the handler copies the outer pointer, so resetting the inner one
  // destroys the source while the holder itself stays valid. The plain reference below dangles
  // after that reset and must not be used once the source has started.
  auto holder = std::make_shared<std::shared_ptr<AudioMicSource>>(std::make_shared<AudioMicSource>());
  auto& source = **holder;
  std::atomic<int> delivered{0};
  auto connection = source.onFrame.Connect([holder, &delivered](int, int, const int16_t*, int) {
    if (delivered++ == 0) holder->reset();
  });
  for (int i = 0; i < 5; ++i) {
    auto frame = Frame(16000, 1, static_cast<int16_t>(i));
    source.OnFrame(frame);
  }
  // Taken before Start, because afterwards the handler may reset the holder on the poller thread
  // at any moment and reading it here would race.
  std::weak_ptr<AudioMicSource> weak = *holder;
  source.Start();
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  // Five frames were queued and the first delivery ends the source. A poller that kept going would
  // push the count above 1 with one of the other four.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return delivered.load() > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(delivered.load(), 1);
}

TEST(AudioRecorder, KeepsTheNewestFramesUpToItsMaximum) {
  AudioRecorder recorder;
  EXPECT_EQ(recorder.GetFrame(), nullptr);
  // One more than the maximum of 600: frame 0 is pushed out, so GetFrame, which returns the
  // oldest, yields the frame with value 1.
  for (int i = 0; i < 601; ++i) {
    auto frame = Frame(16000, 1, static_cast<int16_t>(i));
    recorder.OnFrame(frame);
    EXPECT_EQ(frame, nullptr) << "taken";
  }
  EXPECT_EQ(recorder.Size(), 600u);
  EXPECT_EQ(recorder.GetFrame()->data()[0], 1) << "the first one dropped";
  recorder.Clear();
  EXPECT_EQ(recorder.GetFrame(), nullptr);
}

TEST(AudioRefSource, ForwardsPlayoutOnlyWithAec) {
  std::vector<marl::base::threading::SignalConnection> keep;
  Emitted emitted;
  AudioRefSource source;
  emitted.Connect(source.onFrame, keep);
  auto frame = Frame(32000, 1, 5);
  // AEC has not been switched on yet, so the playout path emits nothing. The same call after
  // SetAec(true) does emit.
  source.OnPlayoutFrame(*frame);
  EXPECT_EQ(emitted.Count(), 0u);
  source.OnFrame(frame);
  EXPECT_EQ(emitted.Count(), 1u) << "OnFrame forwards regardless";
  EXPECT_NE(frame, nullptr) << "the frame stays with the caller";
  source.SetAec(true);
  source.OnPlayoutFrame(*frame);
  EXPECT_EQ(emitted.Count(), 2u);
}

TEST(AudioShareSource, SingleChannelPendingAecAndEnergy) {
  beamora::testing::LogCapture log;
  std::vector<marl::base::threading::SignalConnection> keep;
  Emitted emitted;
  AudioShareSource source;
  std::vector<bool> requests;
  keep.push_back(source.onAecRequest.Connect([&](bool on) { requests.push_back(on); }));
  emitted.Connect(source.onFrame, keep);
  EXPECT_EQ(source.GetShareEnergy(), 0);

  source.SetSingleChannelMode(true);
  EXPECT_EQ(requests, (std::vector<bool>{false})) << "even without a pending request";
  source.SetAec(true);
  // Interleaved left and right pairs, (100, 200) and (300, 400). Single channel mode copies the
  // right sample over the left, giving 200, 200, 400, 400.
  std::vector<int16_t> lr = {100, 200, 300, 400};
  auto stereo = std::make_unique<AudioFrame>();
  stereo->UpdateFrame(0, lr.data(), 2, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  source.OnFrame(stereo);
  EXPECT_EQ(std::get<3>(emitted.frames.back()), (std::vector<int16_t>{200, 200, 400, 400}));
  EXPECT_EQ(requests.size(), 1u) << "true stays pending while stereo in single channel mode";
  // The first frame that is not stereo releases the pending request, so true is reported now and
  // not at the SetAec call.
  auto mono = Frame(48000, 1, 0);
  source.OnFrame(mono);
  EXPECT_EQ(requests, (std::vector<bool>{false, true}));
  EXPECT_EQ(log.Count("audio share source config params"), 2) << "one line per format change";

  auto silent = Frame(48000, 1, 0);
  source.OnFrame(silent);
  EXPECT_EQ(source.GetShareEnergy(), 0);
  auto level = Frame(48000, 1, 1000);
  source.OnFrame(level);
  EXPECT_EQ(source.GetShareEnergy(), 40);
  // A tiny frame: the mean of its own samples, not of what lies beyond.
  auto tiny = Frame(48000, 1, 1000, 3);
  source.OnFrame(tiny);
  EXPECT_EQ(source.GetShareEnergy(), 40);
  EXPECT_EQ(LevelOf(nullptr, 0), 0);
}

TEST(AudioPlayoutMixer, RequestElementsSourcesAndMiniTelepresence) {
  AudioPlayoutMixer mixer(48000, 2);
  AudioFrame out;
  // With no elements and no sources the mixer still fills a full 10 ms of zeros, 48000 / 100 = 480
  // per channel, and leaves the frame unmuted.
  mixer.GetFrame(&out);
  EXPECT_FALSE(out.muted());
  EXPECT_EQ(out.samples_per_channel_, 480u);
  EXPECT_EQ(out.num_channels_, 2u);
  for (size_t i = 0; i < 960; ++i) ASSERT_EQ(out.data()[i], 0);

  std::vector<marl::audio::AudioFrameData> elements;
  // elements is captured by reference, so changing the vector alters what the next GetFrame mixes
  // without reconnecting.
  auto connection = mixer.frameRequest.Connect(
      [&](int, int, std::vector<marl::audio::AudioFrameData>& frames) { frames = elements; });
  // Two elements of 20000 sum to 40000, beyond the int16_t range, so the output must clamp at
  // 32767 instead of wrapping to a negative value.
  elements.push_back({2, 48000, std::vector<int16_t>(960, 20000)});
  elements.push_back({2, 48000, std::vector<int16_t>(960, 20000)});
  elements.push_back({2, 48000, std::vector<int16_t>(10, 1)});  // shorter than 10 ms: only what it holds
  mixer.GetFrame(&out);
  EXPECT_EQ(out.data()[0], 32767) << "saturated";
  EXPECT_EQ(out.data()[959], 32767);

  // A 16 kHz mono provider into 48 kHz stereo is converted first.
  struct Tone : AudioFrameProviderLike {
    // Carries the phase from call to call. 500 Hz at 16000 Hz is 32 samples a period, so a block
    // of 160 holds five whole periods and joins the next without a jump.
    size_t block = 0;
    std::unique_ptr<AudioFrame> GetFrame() override {
      std::vector<int16_t> samples(160);
      for (size_t i = 0; i < 160; ++i) {
        samples[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 500 * double(block * 160 + i) / 16000));
      }
      ++block;
      auto frame = std::make_unique<AudioFrame>();
      frame->UpdateFrame(0, samples.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
      return frame;
    }
  } tone;
  elements.clear();
  AudioMixerSource source(&tone);
  mixer.AddMixerSource(&source);
  double squares = 0;
  for (int block = 0; block < 20; ++block) {
    mixer.GetFrame(&out);
    ASSERT_EQ(out.samples_per_channel_, 480u);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(out.data()[2 * i], out.data()[2 * i + 1]);
    // The first five blocks are left out so that the start of the rate conversion does not weigh
    // on the measured level.
    if (block >= 5) {
      for (size_t i = 0; i < 960; ++i) squares += double(out.data()[i]) * out.data()[i];
    }
  }
  // The RMS of a sine is its amplitude over the square root of 2: 10000 / 1.414 is about 7071. The
  // sum covers 15 blocks of 960 samples.
  EXPECT_NEAR(std::sqrt(squares / (15 * 960)), 7071, 500);
  mixer.RemoveMixerSource(&source);

  // Mini-telepresence: the first element goes to passThrough, not into the frame.
  mixer.EnableMiniTelepresence(true);
  mixer.SetMiniTelepresenceFormat(16000, 1);
  elements = {{1, 16000, std::vector<int16_t>(160, 42)}, {1, 16000, std::vector<int16_t>(160, 9)}};
  std::vector<int16_t> passed;
  // The signal carries no length, so the receiver derives it from the format: 16000 / 100 samples
  // for one channel is 160.
  auto pass = mixer.passThrough.Connect([&](int channels, unsigned rate, const int16_t* data) {
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 16000u);
    passed.assign(data, data + 160);
  });
  mixer.GetFrame(&out);
  EXPECT_EQ(passed, std::vector<int16_t>(160, 42));
  EXPECT_EQ(out.data()[0], 0);
}

std::vector<int16_t> DeviceBlock(uint32_t /*rate*/, size_t channels, size_t perChannel, int16_t value) {
  return std::vector<int16_t>(perChannel * channels, value);
}

TEST(AudioCallBack, CapturedBlocksBecomeBoundedFrames) {
  beamora::testing::LogCapture log;
  auto mixer = std::make_shared<AudioPlayoutMixer>();
  auto callback = std::make_shared<AudioCallBack>(mixer, nullptr);
  RecordingSink sink;
  // The fan-out gets a raw pointer, and sink is destroyed before callback because it is declared
  // later. It therefore has to be removed at the end of the test.
  callback->MicFanout().AddSink(&sink);
  struct Row {
    uint32_t rate;
    size_t channels;
    size_t perChannel;
    int expectedRate;
    size_t expectedChannels;
    size_t expectedPerChannel;  // 0: dropped
  };
  // 44100 Hz stereo passes unchanged, 96000 Hz is halved to 48000, 24000 Hz is raised to 48000,
  // and six channels become mono. Rate 0 is dropped, as is the last block with 3841 * 2 = 7682
  // samples. Converted blocks still last 10 ms.
  const std::vector<Row> rows = {
      {44100, 2, 441, 44100, 2, 441}, {96000, 2, 960, 48000, 2, 480}, {24000, 1, 240, 48000, 1, 480},
      {48000, 6, 480, 48000, 1, 480}, {0, 2, 480, 0, 0, 0},            {48000, 2, 3841, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz " << row.channels << " ch");
    auto block = DeviceBlock(row.rate, row.channels, row.perChannel, 1000);
    admwrap::AdmFrame frame{block.data(), row.perChannel, row.channels, row.rate};
    // The return value is 0 for dropped blocks too, so a drop shows only in the sink and the log.
    EXPECT_EQ(callback->OnRecordedFrame(frame), 0);
    auto frames = sink.Take();
    if (row.expectedPerChannel == 0) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->sample_rate_hz_, row.expectedRate);
    EXPECT_EQ(frames[0]->num_channels_, row.expectedChannels);
    EXPECT_EQ(frames[0]->samples_per_channel_, row.expectedPerChannel);
  }
  EXPECT_TRUE(log.Contains("audio block of 7682 samples dropped"));

  auto block = DeviceBlock(48000, 2, 480, 1000);
  admwrap::AdmFrame frame{block.data(), 480, 2, 48000};
  // Muting does not stop delivery: the sink still gets one frame per block at full length, flagged
  // as muted.
  callback->MuteMic(true);
  callback->OnRecordedFrame(frame);
  auto frames = sink.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0]->muted());
  EXPECT_EQ(frames[0]->samples_per_channel_, 480u);
  EXPECT_EQ(callback->GetMicLevel(), 0) << "a muted last frame is silence";
  callback->MuteMic(false);
  callback->OnRecordedFrame(frame);
  EXPECT_EQ(callback->GetMicLevel(), 40);
  sink.Take();

  // The capture tap: 160 mono samples per 10 ms at 16000 Hz.
  std::vector<std::pair<int, int>> taps;
  auto tap = callback->captureTap.Connect([&](int channels, int rate, const int16_t*) {
    taps.emplace_back(channels, rate);
  });
  callback->EnableCaptureTap(true);
  callback->SetCaptureTapRate(16000);
  callback->OnRecordedFrame(frame);
  // At 50 Hz, 10 ms would not hold even one whole sample. The list of taps therefore keeps just
  // the entry from 16000 Hz.
  callback->SetCaptureTapRate(50);  // refused rate: no emission
  callback->OnRecordedFrame(frame);
  EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{1, 16000}}));

  // A throwing sink: one warning per block, capture goes on.
  sink.hook = [](const AudioFrame&) { throw std::runtime_error("sink broke"); };
  // The exception must not leave OnRecordedFrame. Two calls with two warnings show that the first
  // failure does not end delivery to the sink.
  callback->OnRecordedFrame(frame);
  callback->OnRecordedFrame(frame);
  EXPECT_EQ(log.Count("record error: [sink broke]"), 2);
  callback->MicFanout().RemoveSink(&sink);
}

TEST(AudioCallBack, PlayoutFillsTheDeviceBufferFromTheMixer) {
  auto mixer = std::make_shared<AudioPlayoutMixer>();
  auto ref = std::make_shared<AudioRefSource>();
  auto callback = std::make_shared<AudioCallBack>(mixer, ref);
  auto connection = mixer->frameRequest.Connect(
      [](int channels, int rate, std::vector<marl::audio::AudioFrameData>& frames) {
        frames.push_back({channels, rate, std::vector<int16_t>(static_cast<size_t>(rate / 100 * channels), 1000)});
      });
  // Prefilled with -1, so a sample the callback failed to write could not pass for audio or
  // silence.
  std::vector<int16_t> buffer(960, -1);
  admwrap::AdmFrame frame{buffer.data(), 480, 2, 48000};
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  EXPECT_EQ(callback->OnPlayoutRequest(frame, &written, &elapsed, &ntp), 0);
  // The written count covers both channels: 480 * 2 = 960 samples, not 480.
  EXPECT_EQ(written, 960u);
  EXPECT_EQ(buffer[0], 1000);
  EXPECT_EQ(callback->GetSpeakerLevel(), 40);

  callback->SetSingleChannelMode(true);
  callback->OnPlayoutRequest(frame, &written, &elapsed, &ntp);
  EXPECT_EQ(buffer[0], 1000);
  EXPECT_EQ(buffer[1], 0) << "the right channel is silent";
  callback->SetSingleChannelMode(false);
  callback->MuteSpk(true);
  callback->OnPlayoutRequest(frame, &written, &elapsed, &ntp);
  EXPECT_EQ(buffer[0], 0);
  callback->MuteSpk(false);

  // Rate 0: silence and nothing written.
  admwrap::AdmFrame zero{buffer.data(), 480, 2, 0};
  // The nonzero fill shows that the buffer is really cleared for rate 0, even though the reported
  // count is 0.
  std::fill(buffer.begin(), buffer.end(), 5);
  callback->OnPlayoutRequest(zero, &written, &elapsed, &ntp);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(buffer[0], 0);

  // The state module's mixer and reference source may go first: the
  // callback holds them, a late request still works.
  connection.Disconnect();
  mixer.reset();
  ref.reset();
  // With the element handler disconnected the mixer has nothing to mix, so the request still
  // reports 960 samples, now silent.
  callback->OnPlayoutRequest(frame, &written, &elapsed, &ntp);
  EXPECT_EQ(written, 960u);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
