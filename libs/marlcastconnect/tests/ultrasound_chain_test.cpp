// The ultrasound detector over the audio library's real ultrasonic module and
// codec, fed as 10 ms microphone frames the tones a room plays, rendered and
// impaired by sox; and the room's share-code form itself.

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ultrasound_room.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasound/detector.h"
#include "marl/ultrasound/generator.h"
#include "marl/ultrasound/share_code_format.h"

namespace marl::business::ultrasound {
namespace {

namespace room = beamora::testing::ultrasound_room;
using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeDevice;
using beamora::testing::RunCommand;
using client_api::test::Drain;
using marl::ultrasound::DetectInfo;

TEST(UltrasoundRoomForm, CodesOfAddressesDecodeBackAndFramesFollowTheRoomsFormat) {
  EXPECT_EQ(room::IPBase16Encode("192.168.1.20", 7), "06085044e");
  EXPECT_EQ(room::IPBase16Encode("10.0.0.255", 15), "55a555577");
  // Unusable input gives an empty string: an address with three parts, or a key of 16, one more
  // than the 15 accepted above.
  EXPECT_EQ(room::IPBase16Encode("10.0.0", 1), "");
  EXPECT_EQ(room::IPBase16Encode("10.0.0.1", 16), "");
  // A fixed seed keeps the thousand addresses the same in every run, so a failure can be repeated.
  // The remainders cover 0 to 255 for each part and 0 to 15 for the key; decoding gets the code
  // alone, without the key.
  std::mt19937 random(41);
  for (int i = 0; i < 1000; ++i) {
    const std::string ip = std::to_string(random() % 256) + "." + std::to_string(random() % 256) + "." +
                           std::to_string(random() % 256) + "." + std::to_string(random() % 256);
    const int key = static_cast<int>(random() % 16);
    const std::string code = room::IPBase16Encode(ip, key);
    ASSERT_EQ(code.size(), kCodeLength) << ip;
    ASSERT_EQ(IPBase16Decode(code), ip) << ip << " key " << key;
  }
  // The detector's own example frame of 192.168.1.20, key 7.
  const auto frame = room::RoomFrame("06085044e");
  // Thirteen symbols: 10, the version 0, the length 9, the nine code characters and a checksum.
  // The digits stand for themselves, while the final "e" becomes 17.
  EXPECT_EQ(frame, (std::vector<int>{10, 0, 9, 0, 6, 0, 8, 5, 0, 4, 4, 17, 9}));
  // On air an 11 separates the two equal 4s, making 14 symbols a round and 28 for two. The join
  // needs no separator because 9 and 10 differ.
  EXPECT_EQ(room::RoomAir(frame, 2), (std::vector<int>{10, 0, 9, 0, 6, 0, 8, 5, 0, 4, 11, 4, 17, 9,
                                                        10, 0, 9, 0, 6, 0, 8, 5, 0, 4, 11, 4, 17, 9}));
  // Each option disturbs one place of the frame: the last symbol goes from 9 to 13, or index 1, 2
  // or 3 takes the given version, length or data symbol. The chain test relies on this to break
  // one rule at a time.
  EXPECT_EQ(room::RoomFrame("06085044e", {.badChecksum = true}).back(), 13);
  EXPECT_EQ(room::RoomFrame("06085044e", {.version = 5})[1], 5);
  EXPECT_EQ(room::RoomFrame("06085044e", {.length = 8})[2], 8);
  EXPECT_EQ(room::RoomFrame("06085044e", {.dataSymbol12 = true})[3], 12);
  // Symbol 14 is a pair of tones, 19000 and 19800 Hz, mixed for 3200 samples, which is 1/15 s at
  // 48 kHz. The volume argument is a percentage, so 15 becomes 0.15, and 5 ms fades soften both
  // ends.
  const auto command = room::SoxSymbolCommand(14, "t.wav", 48000, 15);
  EXPECT_EQ(command, (std::vector<std::string>{"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "t.wav", "synth",
                                               "3200s", "sine", "19000", "synth", "3200s", "sine", "mix", "19800",
                                               "vol", "0.15", "fade", "h", "0.005", "3200s", "0.005"}));
}

// Reads the whole file as 16-bit samples in the machine's byte order. An odd last byte is dropped
// by the division, and a file that cannot be opened gives an empty vector, which callers have to
// check for themselves.
std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class UltrasoundChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything is registered, since the tests here need sox to make or measure
    // their sound.
    if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
    // Clears what earlier tests left in the manager. It has to run before the library is loaded
    // and the fakes are added, or it would remove them again.
    base::module::ModuleManager::GetInstance()->Clear();
    base::profile::ProfileSet("audio.ultrasonic.enable", true);
    std::string error;
    m_audioLibrary = std::make_unique<room::AudioLibraryEncoder>();
    ASSERT_TRUE(m_audioLibrary->Load(MARLAUDIO_LIBRARY, &error)) << error;
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Add(typeid(audio::Audio), m_audio);
    modules->Add(typeid(audio_device::Device), m_device);
    // A current microphone of 48000 Hz is accepted as it is, so the detector starts recording
    // without looking for another device.
    m_device->SetScript([](const FakeDevice::Call& call) -> std::any {
      if (call.name == "GetCurrentMicSampleRate") return 48000;
      return {};
    });
  }
  // The queue is emptied before the library object goes, so that no pending job meets a codec that
  // has been released. Clearing the manager comes last.
  void TearDown() override {
    Drain(Fiber::GetLogicExecutor());
    m_audioLibrary.reset();
    base::module::ModuleManager::GetInstance()->Clear();
  }

  // The tones of `frame` three times over, through the sox impairment
  // `effects` (after the output file) and optionally mixed with pink noise,
  // as raw samples of `rate` Hz and `channels`. Rendered by sox unless a
  // rendered `tone` file is given.
  std::vector<int16_t> Air(const std::vector<int>& frame, const std::vector<std::string>& effects, bool noise,
                           int rate, int channels, std::string tone = {}) {
    const std::string folder = m_profile.folder();
    std::string error;
    if (tone.empty()) {
      tone = folder + "/tone.wav";
      // Three rounds give the detector more than one chance at a frame, and they also let the
      // tests see that repeats of one code still count as one room.
      EXPECT_TRUE(room::RenderWithSox(room::RoomAir(frame, 3), tone, 48000, 15, &error)) << error;
    }
    std::string source = tone;
    if (noise) {
      // Three seconds of noise at 48 kHz are 144000 samples, the length of 45 symbols. The mixed
      // file lasts as long as the longer of its two inputs.
      const std::string pink = folder + "/pink.wav";
      EXPECT_EQ(RunCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", pink, "synth", "3", "pinknoise", "vol",
                            "0.3"})
                    .exitCode,
                0);
      source = folder + "/mixed.wav";
      EXPECT_EQ(RunCommand({"sox", "-m", tone, pink, source}).exitCode, 0);
    }
    const std::string raw = folder + "/air.raw";
    std::vector<std::string> convert{"sox", source, "-t", "raw", "-e", "signed", "-b", "16", "-r",
                                     std::to_string(rate), "-c", std::to_string(channels), raw};
    // Sox expects effects after the output file, so they can only be appended here. Any change of
    // rate or channel count comes from the output options before the file name.
    convert.insert(convert.end(), effects.begin(), effects.end());
    const auto converted = RunCommand(convert);
    EXPECT_EQ(converted.exitCode, 0) << converted.output;
    return ReadRaw(raw);
  }

  // Plays `samples` as the capture tap delivers them, 10 ms a frame, and
  // answers the rooms heard once the decoder's results are handled.
  std::vector<DetectInfo> Listen(const std::vector<int16_t>& samples, int rate, int channels, int* updates) {
    auto detector = std::make_shared<Detector>();
    std::atomic<int> heard{0};
    auto connection = detector->signals.onDetectInfoUpdate.Connect([&] { ++heard; }, Fiber::GetLogicExecutor(),
                                                                   "test.update");
    // Detector methods are called on the logic executor. Init goes before the start so that the
    // microphone and decoder connections exist when the first frame arrives; Sync blocks, which
    // keeps the captured references valid.
    Fiber::Sync([&] { detector->Init(); detector->StartUltrasoundDetect(); return 0; }, Fiber::GetLogicExecutor(),
                "test.start");
    // Ten milliseconds with the channels interleaved: 480 values for 48 kHz mono, 441 * 2 = 882
    // for 44.1 kHz stereo. A remainder shorter than one block at the end is not sent.
    const std::size_t block = static_cast<std::size_t>(rate / 100 * channels);
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
      m_audio->dataSignals.onMicData(channels, rate,
                                     std::vector<int16_t>(samples.begin() + static_cast<long>(at),
                                                          samples.begin() + static_cast<long>(at + block)));
    }
    // The decoder answers synchronously; its results reach the detector as
    // jobs of the logic executor, posted by now.
    Drain(Fiber::GetLogicExecutor());
    std::vector<DetectInfo> rooms;
    // The rooms are read in the same job as the stop and ahead of it, so no other job can change
    // the list in between.
    Fiber::Sync([&] { rooms = detector->GetDetectInfo(); detector->StopUltrasoundDetect(); return 0; },
                Fiber::GetLogicExecutor(), "test.heard");
    Drain(Fiber::GetLogicExecutor());
    // The handler refers to the local counter, so it is disconnected only after the queue has been
    // drained and before the counter goes out of scope.
    connection.Disconnect();
    *updates = heard;
    return rooms;
  }

  // Declared first and so destroyed last, which keeps its folder available to the other members
  // for as long as they live.
  beamora::testing::TempProfile m_profile;
  std::unique_ptr<room::AudioLibraryEncoder> m_audioLibrary;
  std::shared_ptr<FakeAudio> m_audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeDevice> m_device = std::make_shared<FakeDevice>();
};

TEST_F(UltrasoundChain, RoomsAreHeardThroughImpairmentsAndBrokenFramesAreNot) {
  struct Row {
    const char* name;
    std::string ip;
    int key;
    room::FrameOptions options;
    std::vector<std::string> effects;
    bool noise;
    int rate, channels;
    bool heard;
  };
  // 137 samples are less than one 480-sample block, so every tone starts off the block grid.
  // "-20dB" is a factor of 0.1, taking the 0.15 level to 0.015. The last four rows reuse the
  // address and key of the clean row and differ from it in one broken symbol field.
  const std::vector<Row> rows{
      {"clean", "192.168.1.20", 7, {}, {}, false, 48000, 1, true},
      {"pink noise mixed", "10.0.0.255", 15, {}, {}, true, 48000, 1, true},
      {"137-sample offset", "192.168.1.20", 7, {}, {"pad", "137s"}, false, 48000, 1, true},
      {"44.1 kHz stereo", "172.16.4.2", 3, {}, {}, false, 44100, 2, true},
      {"-20 dB", "192.168.1.20", 7, {}, {"vol", "-20dB"}, false, 48000, 1, true},
      {"wrong checksum", "192.168.1.20", 7, {.badChecksum = true}, {}, false, 48000, 1, false},
      {"version 5", "192.168.1.20", 7, {.version = 5}, {}, false, 48000, 1, false},
      {"length 8", "192.168.1.20", 7, {.length = 8}, {}, false, 48000, 1, false},
      {"a data symbol 12", "192.168.1.20", 7, {.dataSymbol12 = true}, {}, false, 48000, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string code = room::IPBase16Encode(row.ip, row.key);
    const auto air = Air(room::RoomFrame(code, row.options), row.effects, row.noise, row.rate, row.channels);
    // Without this check a failed rendering would let the rows that expect no room pass on
    // silence.
    ASSERT_FALSE(air.empty());
    int updates = 0;
    const auto rooms = Listen(air, row.rate, row.channels, &updates);
    if (row.heard) {
      // The frame was played three times, yet there is one entry and one update.
      EXPECT_EQ(rooms, (std::vector<DetectInfo>{{row.ip, code}}));
      EXPECT_EQ(updates, 1);
    } else {
      EXPECT_TRUE(rooms.empty());
      EXPECT_EQ(updates, 0);
    }
  }
}

// 144000 samples of noise pass through the decoder as 300 blocks, and no run of symbols found in
// them may form a valid frame.
TEST_F(UltrasoundChain, PinkNoiseAloneIsNoRoom) {
  const std::string noise = m_profile.folder() + "/noise.raw";
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", noise,
                        "synth", "3", "pinknoise", "vol", "0.3"})
                .exitCode,
            0);
  int updates = 0;
  EXPECT_TRUE(Listen(ReadRaw(noise), 48000, 1, &updates).empty());
  EXPECT_EQ(updates, 0);
}

// The computer's own key as the generator hands it to the audio module,
// decoded by the real codec and judged per symbol by sox's spectrum.
TEST_F(UltrasoundChain, APlayedKeyDecodesToItsSymbolsAndEachWindowPeaksAtItsTone) {
  auto generator = std::make_shared<Generator>();
  Fiber::Sync(
      [&] {
        EXPECT_EQ(generator->SetUsndEncoderConfig(0.15f, 15, 480, 48000), 0);
        // With sending still off the key is only stored, and switching it on starts the play. The
        // explicit start that follows finds the track already playing.
        generator->SetShareKey("1123");
        generator->SetUltrasoundSendEnable(true);
        generator->StartPlayUltrasound();
        return 0;
      },
      Fiber::GetLogicExecutor(), "test.play");
  std::vector<int8_t> bytes;
  for (const auto& call : m_audio->Calls()) {
    // The fake keeps arguments as a tuple inside std::any, so the cast has to name exactly that
    // type or it throws. If the call occurs more than once, the last one wins.
    if (call.name == "SetUltrasoundData") bytes = std::get<0>(std::any_cast<std::tuple<std::vector<int8_t>>>(call.arguments));
  }
  const std::vector<int> expected{10, 11, 4, 11, 1, 1, 2, 3, 12, 7};
  // Ten symbols of 3200 samples at two bytes each make 64000 bytes. The copy below relies on this
  // size.
  ASSERT_EQ(bytes.size(), expected.size() * 3200 * 2);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());

  // The test adds only the audio and device fakes, so this is the codec that came with the loaded
  // library. It gets the same four values as the generator, as both ends must agree on the tones.
  auto algorithm = base::module::ModuleManager::GetInstance()->Get<ultrasonic_algorithm::UltrasonicAlgorithm>();
  ASSERT_EQ(algorithm->SetDecoderConfig(ToneConfig(0.15f, 15, 480, 48000)), 0);
  std::mutex mutex;
  std::vector<int> decoded;
  auto connection = algorithm->GetSignals()->onFrequencyData.Connect(
      [&](const std::vector<int>& values) {
        // The handler runs on the logic executor and the comparison on the test thread, so both
        // take the lock.
        std::lock_guard lock(mutex);
        decoded.insert(decoded.end(), values.begin(), values.end());
      },
      Fiber::GetLogicExecutor(), "test.decoded");
  std::vector<int16_t> padded = samples;
  // The 32000 samples are 66 blocks with 320 left over, which the loop would not send. With 4800
  // zeros added there are 76 full blocks, so the last tone goes in whole and is followed by
  // silence.
  padded.resize(padded.size() + 4800, 0);
  for (std::size_t at = 0; at + 480 <= padded.size(); at += 480) {
    algorithm->Decoder(std::vector<short>(padded.begin() + static_cast<long>(at),
                                          padded.begin() + static_cast<long>(at + 480)));
  }
  Drain(Fiber::GetLogicExecutor());
  connection.Disconnect();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(decoded, expected);
  }

  const std::string raw = m_profile.folder() + "/played.raw";
  ASSERT_TRUE(beamora::testing::WriteRawSamples(raw, samples));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Symbol i starts at sample i * 3200; symbol 4, for instance, covers samples 12800 to 15999.
    const auto stat = beamora::testing::SoxRawStat(
        raw, 48000, 1, {"trim", std::to_string(i * 3200) + "s", "3200s"}, /*spectrum=*/true);
    // A window of 1/15 s separates frequencies about 15 Hz apart, so the tolerance is one such
    // step. Only the first tone of the symbol's pair is compared.
    EXPECT_NEAR(stat.peakFrequency, room::SymbolTones(expected[i]).first, 15.0);
  }
}

// The other renderer: the rooms' tones made by the real encoder from the
// table's pairs ({f, 0} for single tones), written by the room command
// through the audio library's WAV writer, read by sox and heard as the sox
// ones are.
TEST_F(UltrasoundChain, TonesOfTheRealEncoderAreHeardToo) {
  struct Row {
    const char* name;
    std::string ip;
    int key;
    std::vector<std::string> effects;
    bool noise;
  };
  const Row rows[] = {
      {"clean", "10.0.0.255", 15, {}, false},
      {"pink noise mixed", "10.0.0.255", 15, {}, true},
      {"-20 dB", "127.0.0.1", 9, {"vol", "-20dB"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tone = m_profile.folder() + "/encoder.wav";
    // The tone comes from the room program in place of sox. Passing the file on makes Air skip its
    // own rendering, so the impairments and the listening stay the same as for the other renderer.
    const auto rendered = RunCommand(
        {USND_ROOM_TONE_PROGRAM, "--ip", row.ip, "--key", std::to_string(row.key), "--encoder", "--out", tone});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    const std::string code = room::IPBase16Encode(row.ip, row.key);
    const auto air = Air(room::RoomFrame(code), row.effects, row.noise, 48000, 1, tone);
    // Shows that the program wrote the same symbol count and tone length as the sox path: three
    // rounds of 3200 samples a symbol. The noise row can hold only if its three rounds last at
    // least the 45 symbols that the noise covers.
    ASSERT_EQ(air.size(), room::RoomAir(room::RoomFrame(code), 3).size() * 3200);
    int updates = 0;
    EXPECT_EQ(Listen(air, 48000, 1, &updates), (std::vector<DetectInfo>{{row.ip, code}}));
    EXPECT_EQ(updates, 1);
  }
}

}  // namespace
}  // namespace marl::business::ultrasound
