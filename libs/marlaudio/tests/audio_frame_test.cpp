/*
 * Pins down the exact samples and metadata that AudioFrame, its mixing and channel functions,
 * RemixAndResample, AudioFrameConverter, AudioSource and CalculateMos give for small hand-worked
 * inputs. The cases share no state. Most build their input with FrameOf, run one operation and
 * compare the frame in place, because mixing, upmixing and converting change the frame they are
 * handed. The resampling cases feed Sine blocks that join without a phase jump through one
 * long-lived resampler or converter, and compare the level only after the first blocks. Muting
 * runs through nearly all of them: refused input ends as a muted frame or a silent buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <numeric>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "marl/business/talk/media/audio_state/src/audio_frame_converter.h"
#include "marl/business/talk/media/audio_state/src/remix_resample.h"
#include "recording_sink.h"

namespace {

using marl::AudioFrame;
using marl::audio::test::RecordingSink;
using marl::business::talk::media::audio_state::AudioFrameConverter;
using marl::business::talk::media::audio_state::AudioSource;
using marl::business::talk::media::audio_state::AudioSink;
using marl::business::talk::media::audio_state::RemixAndResample;

// Builds an unmuted frame from interleaved samples. The count per channel is an integer division,
// so the number of samples has to be a multiple of `channels`: four samples with two channels give
// 2 per channel. `samples` dies on return, so the cases that read the data later rely on the frame
// holding its own copy.
std::unique_ptr<AudioFrame> FrameOf(std::vector<int16_t> samples, size_t channels, int rate = 48000,
                                    AudioFrame::VADActivity vad = AudioFrame::kVadPassive,
                                    AudioFrame::SpeechType speech = AudioFrame::kNormalSpeech) {
  auto frame = std::make_unique<AudioFrame>();
  // UpdateFrame takes the speech type before the voice activity, the reverse of this helper's own
  // parameter order.
  frame->UpdateFrame(0, samples.data(), samples.size() / channels, rate, speech, vad, channels);
  return frame;
}

TEST(AudioFrame, NewFrameIsMutedTenMillisecondsOfMono32k) {
  AudioFrame frame;
  EXPECT_TRUE(frame.muted());
  // 320 samples at 32000 Hz last 10 ms.
  EXPECT_EQ(frame.samples_per_channel_, 320u);
  EXPECT_EQ(frame.sample_rate_hz_, 32000);
  EXPECT_EQ(frame.num_channels_, 1u);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_EQ(frame.elapsed_time_ms_, -1);
  EXPECT_EQ(frame.ntp_time_ms_, -1);
  // 320 samples × 1 channel × 2 bytes each.
  EXPECT_EQ(frame.bytes(), 640u);

  auto loud = FrameOf(std::vector<int16_t>(320, 1234), 1);
  loud->Mute();
  // A muted frame reads as silence whatever its buffer holds.
  for (size_t i = 0; i < 320; ++i) ASSERT_EQ(loud->data()[i], 0);
  // Asking for writable data ends the mute, so the buffer has to be cleared first, or the old 1234
  // samples would come back. The loop below checks the full capacity, not just the 320 samples in
  // use, since a caller may go on to write a larger frame.
  int16_t* writable = loud->mutable_data();
  EXPECT_FALSE(loud->muted());
  for (size_t i = 0; i < AudioFrame::kMaxDataSizeSamples; ++i) ASSERT_EQ(writable[i], 0);
}

TEST(AudioFrame, UpdateAndCopy) {
  auto src = FrameOf({1, 2, 3, 4}, 2, 16000);
  // A non-zero value here makes the 0 expected in the copy meaningful.
  src->profile_timestamp_ms_ = 77;
  src->elapsed_time_ms_ = 5;
  AudioFrame copy;
  copy.CopyFrom(*src);
  EXPECT_FALSE(copy.muted());
  EXPECT_EQ(copy.samples_per_channel_, 2u);
  EXPECT_EQ(copy.num_channels_, 2u);
  EXPECT_EQ(copy.sample_rate_hz_, 16000);
  EXPECT_EQ(copy.elapsed_time_ms_, 5);
  EXPECT_EQ(copy.profile_timestamp_ms_, 0) << "the profile timestamp is not copied";
  EXPECT_EQ(std::vector<int16_t>(copy.data(), copy.data() + 4), (std::vector<int16_t>{1, 2, 3, 4}));
  // Copying a frame onto itself has to leave its samples intact.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.data()[3], 4);

  src->Mute();
  // The target starts with audible samples, so it can end up muted only if the copy carries the
  // mute state over.
  auto stale = FrameOf({9, 9, 9, 9}, 2);
  stale->CopyFrom(*src);
  EXPECT_TRUE(stale->muted());

  // Without samples, or beyond the capacity: muted.
  AudioFrame frame;
  frame.UpdateFrame(1, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  EXPECT_TRUE(frame.muted());
  // 7681 mono samples are one more than the 7680 that a frame holds.
  std::vector<int16_t> big(7681, 5);
  frame.UpdateFrame(1, big.data(), 7681, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  EXPECT_TRUE(frame.muted());
  // 3840 samples × 2 channels = 7680, which exactly fills the frame and is accepted. It also shows
  // that a muted frame becomes audible again when it is updated with valid samples.
  frame.UpdateFrame(1, big.data(), 3840, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  EXPECT_FALSE(frame.muted());
}

// One mix: the state of both frames before it and the state of the result after it. An empty
// sample list stands for two zero samples.
struct AddRow {
  const char* name;
  std::vector<int16_t> result;
  // The mute is applied on top of the samples, which lets a row prove that the samples under a
  // mute do not leak into the sum.
  bool resultMuted;
  std::vector<int16_t> added;
  bool addedMuted;
  // Across the rows, active wins over everything, unknown wins over passive, and passive remains
  // only when both frames are passive.
  AudioFrame::VADActivity resultVad, addedVad, expectedVad;
  // Equal speech types are kept; differing ones become kUndefined, even when the added frame is
  // muted.
  AudioFrame::SpeechType resultSpeech, addedSpeech, expectedSpeech;
  std::vector<int16_t> expected;
  bool expectedMuted;
};

TEST(AudioFrame, AddIntoResultTable) {
  using F = AudioFrame;
  // The saturating row adds 20000 + 20000 = 40000, which clamps to 32767, and the negative pair
  // clamps to -32768 instead of wrapping round.
  const std::vector<AddRow> rows = {
      {"plain sum", {100, -100}, false, {20, 30}, false, F::kVadPassive, F::kVadPassive, F::kVadPassive,
       F::kNormalSpeech, F::kNormalSpeech, F::kNormalSpeech, {120, -70}, false},
      {"saturating", {20000, -20000}, false, {20000, -20000}, false, F::kVadPassive, F::kVadActive, F::kVadActive,
       F::kNormalSpeech, F::kCNG, F::kUndefined, {32767, -32768}, false},
      {"muted result takes the added", {7, 7}, true, {5, 6}, false, F::kVadActive, F::kVadUnknown, F::kVadActive,
       F::kCNG, F::kCNG, F::kCNG, {5, 6}, false},
      {"muted added changes only the fields", {7, 8}, false, {5, 6}, true, F::kVadPassive, F::kVadUnknown,
       F::kVadUnknown, F::kNormalSpeech, F::kPLC, F::kUndefined, {7, 8}, false},
      {"both muted", {}, true, {}, true, F::kVadPassive, F::kVadPassive, F::kVadPassive, F::kNormalSpeech,
       F::kNormalSpeech, F::kNormalSpeech, {0, 0}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Two samples are supplied even for an empty list, because the comparison at the end of the
    // loop reads two from the result.
    auto result = FrameOf(row.result.empty() ? std::vector<int16_t>{0, 0} : row.result, 1, 48000, row.resultVad,
                          row.resultSpeech);
    // The mute has to follow the construction, as updating a frame with samples unmutes it.
    if (row.resultMuted) result->Mute();
    auto added = FrameOf(row.added.empty() ? std::vector<int16_t>{0, 0} : row.added, 1, 48000, row.addedVad,
                         row.addedSpeech);
    if (row.addedMuted) added->Mute();
    // The first frame is only read; the second is changed in place.
    marl::AddFrameInto(*added, result.get());
    EXPECT_EQ(result->vad_activity_, row.expectedVad);
    EXPECT_EQ(result->speech_type_, row.expectedSpeech);
    EXPECT_EQ(result->muted(), row.expectedMuted);
    EXPECT_EQ(std::vector<int16_t>(result->data(), result->data() + 2), row.expected);
  }
  // Differing samples per channel: the result takes the added frame's count
  // and its samples, as with no previous data.
  auto result = FrameOf({1, 1, 1, 1}, 1);
  // The counts differ, 4 against 2 per channel, so the old ones are dropped: the result is 4, 5
  // and not 5, 6.
  auto added = FrameOf({4, 5}, 1);
  marl::AddFrameInto(*added, result.get());
  EXPECT_EQ(result->samples_per_channel_, 2u);
  EXPECT_EQ(std::vector<int16_t>(result->data(), result->data() + 2), (std::vector<int16_t>{4, 5}));
}

TEST(AudioFrame, UpmixAndDownmixTable) {
  auto mono = FrameOf({1, 2, 3}, 1);
  // Each mono sample is repeated for both channels within the same buffer, so 1, 2, 3 becomes 1,
  // 1, 2, 2, 3, 3.
  marl::UpmixMonoFrame(mono.get(), 2);
  EXPECT_EQ(mono->num_channels_, 2u);
  EXPECT_EQ(std::vector<int16_t>(mono->data(), mono->data() + 6), (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
  marl::UpmixMonoFrame(mono.get(), 3);  // not mono any more
  EXPECT_EQ(mono->num_channels_, 2u);

  auto wide = FrameOf(std::vector<int16_t>(3840, 1), 1);
  marl::UpmixMonoFrame(wide.get(), 3);  // 3 × 3840 > 7680
  EXPECT_EQ(wide->num_channels_, 1u);
  // This works only because the refused call left the frame mono; 2 × 3840 = 7680 just fits.
  marl::UpmixMonoFrame(wide.get(), 2);
  EXPECT_EQ(wide->num_channels_, 2u);

  struct Row {
    size_t from, to;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  // Neighbouring channels are averaged: 100 and 300 give 200, and -5 and 6 give 0 after rounding.
  // From four channels to two, the first pair makes the left sample and the second pair the right:
  // 10, 20, 30, 50 gives 15, 40. Six to one averages all six: 30 / 6 = 5.
  const std::vector<Row> rows = {
      {2, 1, {100, 300, -5, 6}, {200, 0}},
      {4, 2, {10, 20, 30, 50, -1, -3, 7, 9}, {15, 40, -2, 8}},
      {6, 2, {1, 2, 3, 4, 5, 6}, {-7, -7}},  // no rule: nothing written
      {6, 1, {6, 6, 6, 6, 6, 0}, {5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << "->" << row.to);
    // No row's average is -7, so a -7 that survives shows the output was not written.
    std::vector<int16_t> out(row.out.size(), -7);
    marl::DownmixChannels(row.in.data(), row.from, row.in.size() / row.from, row.to, out.data());
    EXPECT_EQ(out, row.out);
  }
}

// Makes `frames` samples per channel of an interleaved sine with the same value in every channel.
// `offset` is the index of the first sample in the whole signal: passing the block number times
// the block length continues the phase, where starting each block at 0 could cause jumps that
// disturb the level measurement.
std::vector<int16_t> Sine(int rate, size_t channels, double hz, double amplitude, size_t frames, size_t offset) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < frames; ++i) {
    // At 48000 Hz a 1000 Hz sine takes 48 samples per period, so index 12 is the positive peak.
    // The cast drops the fraction, and the amplitude has to stay within the 16-bit range.
    const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * double(offset + i) / rate));
    for (size_t c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

TEST(RemixAndResample, FrameAndBufferFormsTable) {
  struct Row {
    const char* name;
    int srcRate;
    size_t srcChannels;
    int dstRate;
    size_t dstChannels;
    size_t expectedPerChannel;
  };
  const std::vector<Row> rows = {
      {"48 kHz stereo to 16 kHz mono", 48000, 2, 16000, 1, 160},
      {"44.1 kHz mono to 48 kHz stereo", 44100, 1, 48000, 2, 480},
      {"same format", 32000, 1, 32000, 1, 320},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    webrtc::PushResampler<int16_t> frameResampler;
    // A resampler carries filter history from block to block. Each form gets its own, so both see
    // the same sequence of blocks and their outputs can be compared sample by sample.
    webrtc::PushResampler<int16_t> bufferResampler;
    double sumSquares = 0;
    size_t counted = 0;
    for (int block = 0; block < 20; ++block) {
      // Blocks are 10 ms long: 441 samples at 44100 Hz, which come out as 480 at 48000 Hz.
      const size_t per = static_cast<size_t>(row.srcRate / 100);
      auto src = Sine(row.srcRate, row.srcChannels, 1000, 10000, per, per * block);
      AudioFrame dst;
      // The frame form reads its target format from the destination frame, so both fields are set
      // before the call.
      dst.sample_rate_hz_ = row.dstRate;
      dst.num_channels_ = row.dstChannels;
      RemixAndResample(src.data(), per, row.srcChannels, row.srcRate, &frameResampler, &dst);
      ASSERT_EQ(dst.samples_per_channel_, row.expectedPerChannel);
      ASSERT_EQ(dst.num_channels_, row.dstChannels);

      std::vector<int16_t> buffer(row.expectedPerChannel * row.dstChannels, -1);
      size_t written = 0;
      RemixAndResample(src.data(), per, row.srcChannels, row.srcRate, &bufferResampler, buffer.data(), row.dstRate,
                       row.dstChannels, row.expectedPerChannel, &written);
      // The written count covers all channels: 480 per channel in stereo is 960.
      ASSERT_EQ(written, row.expectedPerChannel * row.dstChannels);
      ASSERT_EQ(std::vector<int16_t>(dst.data(), dst.data() + written), buffer) << "both forms agree";
      for (size_t i = 0; i < row.expectedPerChannel; ++i) {
        for (size_t c = 1; c < row.dstChannels; ++c) {
          ASSERT_EQ(dst.data()[i * row.dstChannels + c], dst.data()[i * row.dstChannels]) << "channels equal";
        }
      }
      // The first five blocks are left out so that the filter's start-up does not lower the
      // measured level. The other fifteen span 150 ms, which is 150 whole periods of the sine.
      if (block >= 5) {
        for (size_t i = 0; i < written; ++i) sumSquares += double(buffer[i]) * buffer[i];
        counted += written;
      }
    }
    // A 1 kHz sine of 10000 keeps its level (RMS 7071) through the conversion.
    EXPECT_NEAR(std::sqrt(sumSquares / counted), 7071, 400);
  }
}

TEST(RemixAndResample, RefusedFormatsMuteAndNoResamplerLeavesTheFrame) {
  beamora::testing::LogCapture log;
  std::vector<int16_t> src(960, 1000);
  webrtc::PushResampler<int16_t> resampler;

  AudioFrame frame;
  frame.UpdateFrame(0, src.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  // Unlike the refusals below, a missing resampler leaves the frame's samples and mute state
  // alone.
  RemixAndResample(src.data(), 480, 2, 48000, nullptr, &frame);
  EXPECT_FALSE(frame.muted()) << "no resampler: unchanged";
  EXPECT_TRUE(log.WaitFor({"marl.audio.audio_state", "resampler1 is nullptr"}));

  RemixAndResample(src.data(), 0, 2, 0, &resampler, &frame);
  EXPECT_TRUE(frame.muted()) << "rate 0";
  EXPECT_TRUE(log.WaitFor({"InitializeIfNeeded failed: sample_rate_hz = 0, dst_frame->sample_rate_hz_ = 48000"}));

  // The previous refusal muted the frame; without this refill the next check for a mute would pass
  // whatever the call did.
  frame.UpdateFrame(0, src.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  RemixAndResample(src.data(), 400, 2, 48000, &resampler, &frame);  // not 10 ms
  EXPECT_TRUE(frame.muted());
  EXPECT_TRUE(log.WaitFor({"Resample failed: audio_ptr = ", ", src_length = 400"}));

  // The block really holds 7681 samples for each of two channels, so the refusal is tested without
  // reading past the source.
  std::vector<int16_t> big(7681 * 2, 1);
  frame.UpdateFrame(0, src.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  RemixAndResample(big.data(), 7681, 2, 48000, &resampler, &frame);
  EXPECT_TRUE(frame.muted()) << "beyond the frame's capacity";

  std::vector<int16_t> buffer(160, 5);
  // Starts at 9 so that the 0 expected below has to come from the call.
  size_t written = 9;
  RemixAndResample(src.data(), 480, 2, 48000, nullptr, buffer.data(), 16000, 1, 160, &written);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(log.WaitFor("resampler2 is nullptr"));
  // A target rate of 0 is refused as well. The buffer began as all fives, so the zeros checked
  // below were written during these calls; its content is not examined between the two.
  RemixAndResample(src.data(), 480, 2, 48000, &resampler, buffer.data(), 0, 1, 160, &written);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(buffer, std::vector<int16_t>(160, 0)) << "refused: silence";
}

TEST(AudioFrameConverter, ConvertsOnlyAMismatchAndNeedsBothTargets) {
  // 48 kHz stereo to 16 kHz mono, ten blocks of a 1 kHz sine: the level holds.
  AudioFrameConverter converter(16000, 1);
  double sumSquares = 0;
  size_t counted = 0;
  for (int block = 0; block < 10; ++block) {
    auto frame = FrameOf(Sine(48000, 2, 1000, 10000, 480, 480 * block), 2, 48000, AudioFrame::kVadActive);
    // Timestamp and elapsed time differ from block to block, so a converter that kept values from
    // an earlier frame would be caught.
    frame->timestamp_ = 4800 * block;
    frame->elapsed_time_ms_ = 10 * block;
    converter.Convert(*frame);
    ASSERT_EQ(frame->sample_rate_hz_, 16000);
    ASSERT_EQ(frame->num_channels_, 1u);
    ASSERT_EQ(frame->samples_per_channel_, 160u);
    ASSERT_FALSE(frame->muted());
    EXPECT_EQ(frame->timestamp_, 4800u * block) << "timing survives the conversion";
    EXPECT_EQ(frame->elapsed_time_ms_, 10 * block);
    EXPECT_EQ(frame->vad_activity_, AudioFrame::kVadActive);
    // Skips the filter's start-up; the seven blocks left hold 70 whole periods.
    if (block >= 3) {
      for (size_t i = 0; i < 160; ++i) sumSquares += double(frame->data()[i]) * frame->data()[i];
      counted += 160;
    }
  }
  EXPECT_NEAR(std::sqrt(sumSquares / counted), 7071, 400);

  // Already in the target format: untouched, still muted.
  auto target = FrameOf(std::vector<int16_t>(160, 3), 1, 16000);
  target->Mute();
  converter.Convert(*target);
  EXPECT_TRUE(target->muted());

  // A muted frame that needs converting converts as silence.
  auto muted = FrameOf(std::vector<int16_t>(960, 3000), 2);
  muted->Mute();
  AudioFrameConverter fresh(16000, 1);  // no filter history of the sine
  fresh.Convert(*muted);
  EXPECT_EQ(muted->sample_rate_hz_, 16000);
  EXPECT_EQ(std::vector<int16_t>(muted->data(), muted->data() + 160), std::vector<int16_t>(160, 0));

  // No targets: nothing converts. One target: a mismatch of it needs the
  // other and throws, leaving the frame as it was.
  AudioFrameConverter none;
  auto frame = FrameOf(std::vector<int16_t>(960, 5), 2);
  none.Convert(*frame);
  EXPECT_EQ(frame->sample_rate_hz_, 48000);
  AudioFrameConverter rateOnly;
  rateOnly.SetTarget(16000, 2);
  // The frame is already stereo, so only the rate differs from the target here.
  rateOnly.Convert(*frame);
  EXPECT_EQ(frame->sample_rate_hz_, 16000) << "SetTarget sets both";
  EXPECT_EQ(frame->num_channels_, 2u);
  // The 48 kHz stereo frame differs from either single target, 16000 Hz or 1 channel, so both
  // halves reach the missing value.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "rate only" : "channels only");
    auto fresh = FrameOf(std::vector<int16_t>(960, 5), 2);
    AudioFrameConverter half = which == 0 ? AudioFrameConverter(16000, std::nullopt)
                                          : AudioFrameConverter(std::nullopt, 1);
    // Written out instead of using EXPECT_THROW because the message and the code are checked too.
    try {
      half.Convert(*fresh);
      ADD_FAILURE() << "no exception";
    } catch (const marl::base::exception::MarlException& e) {
      EXPECT_STREQ(e.what(), "bad optional access");
      EXPECT_EQ(e.Code(), 900599);
    }
    EXPECT_EQ(fresh->sample_rate_hz_, 48000);
    EXPECT_EQ(fresh->num_channels_, 2u);
    // Index 959 is the last of the 960 samples, so the data was not shortened before the
    // exception.
    EXPECT_EQ(fresh->data()[959], 5);
  }
}

TEST(AudioSource, CopiesToTheLaterSinksThenTheFrameToTheFirst) {
  // A frame with no sink stays with the caller, not converted.
  AudioSource fanout(std::make_unique<AudioFrameConverter>(16000, 1));
  auto kept = FrameOf(std::vector<int16_t>(960, 7), 2);
  // The frame is passed as a reference to its owner: a pointer that is still set afterwards means
  // that no sink took it.
  fanout.DeliverFrame(kept);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->sample_rate_hz_, 48000);
  EXPECT_EQ(kept->num_channels_, 2u);
  std::unique_ptr<AudioFrame> none;
  // An empty pointer has to be accepted quietly.
  fanout.DeliverFrame(none);

  RecordingSink sinks[3];
  std::vector<AudioSink*> order;
  for (auto& sink : sinks) {
    // The hook notes which sink was called, giving the delivery order that is compared further
    // down.
    sink.hook = [&order, &sink](const AudioFrame&) { order.push_back(&sink); };
    fanout.AddSink(&sink);
  }
  // Derives the expected order from the addresses and not from the order in which the sinks were
  // added.
  std::vector<AudioSink*> byAddress = {&sinks[0], &sinks[1], &sinks[2]};
  std::sort(byAddress.begin(), byAddress.end());

  auto frame = FrameOf(Sine(48000, 2, 1000, 10000, 480, 0), 2);
  // Kept for identity checks only, as the owning pointer is empty after the delivery.
  AudioFrame* original = frame.get();
  fanout.DeliverFrame(frame);
  EXPECT_EQ(frame, nullptr) << "the first sink took the caller's frame";
  EXPECT_EQ(order, (std::vector<AudioSink*>{byAddress[1], byAddress[2], byAddress[0]}))
      << "copies in address order, the delivered frame to the first sink last";
  std::vector<std::vector<int16_t>> received;
  for (auto& sink : sinks) {
    auto frames = sink.Take();
    ASSERT_EQ(frames.size(), 1u);
    // Compares two truths: the original object must be with the first sink by address, and the
    // other two must hold different objects.
    EXPECT_EQ(frames[0].get() == original, &sink == byAddress[0]);
    EXPECT_EQ(frames[0]->sample_rate_hz_, 16000) << "converted once, before the copies";
    EXPECT_EQ(frames[0]->num_channels_, 1u);
    received.emplace_back(frames[0]->data(), frames[0]->data() + frames[0]->samples());
  }
  EXPECT_EQ(received[0], received[1]);
  EXPECT_EQ(received[1], received[2]);

  // A sink's exception reaches the caller with the lock released.
  sinks[1].hook = [](const AudioFrame&) { throw std::runtime_error("sink failed"); };
  auto failing = FrameOf(std::vector<int16_t>(160, 8), 1, 16000);
  EXPECT_THROW(fanout.DeliverFrame(failing), std::runtime_error);
  // Removing the sinks after the exception shows that the source can still be used.
  for (auto& sink : sinks) fanout.RemoveSink(&sink);
  // Drops the entries of the earlier delivery, so that an empty list proves the removed sinks were
  // not called.
  order.clear();
  auto unheard = FrameOf(std::vector<int16_t>(160, 8), 1, 16000);
  fanout.DeliverFrame(unheard);
  EXPECT_TRUE(order.empty());
  EXPECT_NE(unheard, nullptr);
}

TEST(CalculateMos, LossAndDelayTable) {
  using marl::business::talk::media::audio_engine::CalculateMos;
  struct Row {
    int loss, rtt, mos;
  };
  // Loss decides the score in these rows: 20 gives 34 at round-trip values of 0, 150 and 5000
  // alike, and beyond the steep part it stays at 16 for both 100 and 200.
  const std::vector<Row> rows = {{0, 0, 44},   {10, 0, 39},  {50, 0, 23},   {100, 0, 16}, {200, 0, 16},
                                 {20, 0, 34},  {20, 150, 34}, {20, 5000, 34}, {-5, 0, 45},  {0, -1, 44}};
  for (const auto& row : rows) {
    EXPECT_EQ(CalculateMos(row.loss, row.rtt, true), row.mos) << row.loss << " " << row.rtt;
    // The last argument makes no difference to any row.
    EXPECT_EQ(CalculateMos(row.loss, row.rtt, false), row.mos);
  }
}

}  // namespace
