// The room's sound receiver writes a WAV file that sox and ffprobe read whole
// once the stream stops: sizes filled in, every sample received kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;

namespace beamora::testing {
namespace {

// Builds the value from the highest byte down, so the bytes 00 77 01 00 give 0x00017700, 96000.
// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the others.
// Nothing is bounds-checked here: the caller ensures that four bytes exist from `at`.
uint32_t Le32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

TEST(ShareSoundFile, TheStoppedStreamLeavesAClosedWavWithEverySample) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/sox", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or sox is missing (scripts/setup installs them)");
  }
  TempDir dir("share_sound_file");
  ShareReceiverFormat format;
  // Payload type 107 has to match the second byte of the packets built below.
  format.media = "audio 107\r\na=rtpmap:107 L16/32000/1\r\n";
  format.outputs = {"-c:a", "pcm_s16le", "-y", "-f", "wav", "{folder}/sound.wav"};
  format.feedback = false;
  ShareVideoReceiver receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(kPlainRtp, dir.path.string(), format, &detail)) << detail;

  // 1.5 s of a 440 Hz tone in 10 ms L16 packets.
  constexpr int kPackets = 150;
  // 320 samples at 32000 Hz are 10 ms; 150 such blocks make the 48000 samples checked at the end.
  constexpr int kBlock = 320;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(receiver.Port()));
  for (int k = 0; k < kPackets; ++k) {
    // RTP header: version 2 without padding, extension or CSRCs, the marker clear, then the
    // sequence number in network order.
    std::vector<uint8_t> packet{0x80, 107, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
    // The RTP clock counts samples, so packet 2 starts at 640.
    const uint32_t timestamp = static_cast<uint32_t>(k * kBlock);
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(timestamp >> shift));
    packet.insert(packet.end(), {0x12, 0x34, 0x56, 0x78});
    for (int i = 0; i < kBlock; ++i) {
      // The phase runs on k * kBlock + i, so the tone continues across packet borders.
      const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * (k * kBlock + i) / 32000.0)));
      // L16 is big endian on the wire, while the WAV holds pcm_s16le.
      packet.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      packet.push_back(static_cast<uint8_t>(v));
    }
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // One packet at a time: each is forwarded to ffmpeg before the next.
    ASSERT_TRUE(WaitUntil([&] { return receiver.Forwarded() == k + 1; }, 5s)) << k;
  }
  close(fd);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Forwarded() == kPackets; }, 5s)) << receiver.Forwarded();
  const auto stopping = std::chrono::steady_clock::now();
  receiver.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s) << "ffmpeg ended by the stop, not killed";

  const auto wav = dir.path / "sound.wav";
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  // The RIFF size leaves out the first 8 bytes, the tag and the size itself.
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8) << "RIFF size";
  // Searched for, because other chunks may stand before the samples.
  const auto data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  // Holds only if the data chunk is the file's last: its 8-byte header and samples reach the end.
  EXPECT_EQ(Le32(bytes, data + 4), bytes.size() - data - 8) << "data size";
  const auto sox = RunCommand({"/usr/bin/sox", "-V3", wav.string(), "-n", "stat"});
  EXPECT_EQ(sox.exitCode, 0) << sox.output;
  EXPECT_EQ(sox.output.find("Premature EOF"), std::string::npos) << sox.output;
  EXPECT_NE(sox.output.find("Samples read:             48000"), std::string::npos) << sox.output;
  const auto probe = RunCommand({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of",
                                 "csv=p=0", wav.string()});
  EXPECT_EQ(probe.output, "48000\n") << probe.output;
}

}  // namespace
}  // namespace beamora::testing
