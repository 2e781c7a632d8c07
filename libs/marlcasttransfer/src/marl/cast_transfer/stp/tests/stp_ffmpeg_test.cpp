/*
 * Checks the stream transport against an independent receiver: ffmpeg, run as a child process,
 * reads the SRTP stream over loopback and decodes it. EncodeFrames makes the H.264 input with
 * OpenH264, an SDP file gives ffmpeg the port, suite and key, and StpUdpTransport sends the
 * frames. ffmpeg must have its port open before the first frame leaves, and must be interrupted
 * only after the stream has drained. The verdict comes from the two files its output went to: one
 * line per decoded picture, and the log with its decoding summary.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/cast_transfer/stp/stp_udp_transport.h"

extern char** environ;

namespace marl::cast_transfer::stp {
namespace {

using beamora::testing::FreePortPair;
using beamora::testing::UdpPortBound;
using beamora::testing::UdpReceiveQueue;

using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 45;
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// Base64 of the SRTP master key and salt together; the AES_CM_128 suites take 16 and 14 bytes,
// hence 40 characters.
constexpr const char* kKey30 = "WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";

// Encoded H.264 frames (Annex B) of a moving synthetic picture.
std::vector<std::vector<uint8_t>> EncodeFrames() {
  ISVCEncoder* encoder = nullptr;
  std::vector<std::vector<uint8_t>> frames;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return frames;
  SEncParamBase param{};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.fMaxFrameRate = 30;
  param.iPicWidth = kWidth;
  param.iPicHeight = kHeight;
  param.iTargetBitrate = 1000000;
  if (encoder->Initialize(&param) != 0) {
    WelsDestroySVCEncoder(encoder);
    return frames;
  }
  // One I420 picture: 76800 bytes of luma, then two chroma planes of 19200, 115200 in all. The
  // luma is a diagonal gradient that wraps at 256 and shifts by 8 each frame, so successive
  // pictures differ.
  std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2);
  for (int n = 0; n < kFrames; ++n) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) yuv[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(x + y + n * 8);
    }
    std::fill(yuv.begin() + kWidth * kHeight, yuv.end(), static_cast<uint8_t>(128 + n));
    SSourcePicture pic{};
    pic.iPicWidth = kWidth;
    pic.iPicHeight = kHeight;
    pic.iColorFormat = videoFormatI420;
    pic.iStride[0] = kWidth;
    pic.iStride[1] = pic.iStride[2] = kWidth / 2;
    pic.pData[0] = yuv.data();
    pic.pData[1] = yuv.data() + kWidth * kHeight;
    pic.pData[2] = pic.pData[1] + kWidth * kHeight / 4;
    pic.uiTimeStamp = n * 33;
    SFrameBSInfo info{};
    // A failed or skipped picture is left out, so the caller's check for exactly kFrames entries
    // catches it.
    if (encoder->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) continue;
    std::vector<uint8_t> frame;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      // A layer's NAL units lie back to back in pBsBuf, so their summed lengths give its size; the
      // layers joined make one frame.
      for (int i = 0; i < layer.iNalCount; ++i) size += static_cast<size_t>(layer.pNalLengthInByte[i]);
      frame.insert(frame.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    frames.push_back(std::move(frame));
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return frames;
}

// A child process started and stopped by its pid.
class Child {
 public:
  // args must not be empty: posix_spawn takes argv[0] as the path and does not search PATH. The
  // strings are only borrowed for the call.
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Covers a test that returns early on a failed assertion: the child is killed and reaped without
  // a grace period.
  ~Child() { Stop(SIGKILL, 0ms); }
  // Tells that the spawn succeeded and Stop has not run; a child that exited by itself still
  // counts as running.
  bool Running() const { return m_pid > 0; }

  // Sends `signal` (again every 200 ms) and waits up to `grace` for the
  // exit; kills it after that.
  void Stop(int signal, std::chrono::milliseconds grace) {
    // The guard matters beyond a repeated Stop: kill with pid -1 would signal every process this
    // user may signal.
    if (m_pid <= 0) return;
    kill(m_pid, signal);
    auto resend = std::chrono::steady_clock::now() + 200ms;
    const bool exited = beamora::testing::WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= resend) {
            kill(m_pid, signal);
            resend += 200ms;
          }
          int status = 0;
          return waitpid(m_pid, &status, WNOHANG) == m_pid;
        },
        grace);
    if (!exited) {
      int status = 0;
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
    // Once reaped, the pid may be given to another process, so it is forgotten here and the
    // destructor does nothing more.
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// The parameter is the SRTP suite name, used both in the sender's key line and in the SDP file.
class StpFfmpegTest : public ::testing::TestWithParam<const char*> {};

// Frames sent by the stream transport play in a standard RTP/SRTP receiver
// described by an SDP file.
TEST_P(StpFfmpegTest, StandardReceiverDecodesEveryFrame) {
  if (access(kFfmpeg, X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  auto frames = EncodeFrames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

  char pattern[] = "/tmp/stp-ffmpeg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir(pattern);
  uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  std::string keyLine = std::string("1 ") + GetParam() + " inline:" + kKey30;
  const std::string key = base::algorithm::Base64Decode(kKey30);
  beamora::testing::WriteRtpSdp(dir / "stream.sdp", "video 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
                                port, std::vector<uint8_t>(key.begin(), key.end()), GetParam());
  // The verbose log level prints the summary parsed below, and the whitelist lets the SDP file
  // open its network protocols. Passthrough neither repeats nor drops pictures, so framecrc writes
  // one line for each decoded one; one thread and no reorder queue keep few frames held back.
  Child ffmpeg({kFfmpeg, "-hide_banner", "-nostdin", "-loglevel", "verbose", "-protocol_whitelist", "file,udp,rtp", "-analyzeduration", "100000", "-threads", "1", "-reorder_queue_size", "0",
                "-i", (dir / "stream.sdp").string(), "-fps_mode", "passthrough", "-flush_packets", "1", "-f", "framecrc", "-"},
               (dir / "frames.txt").string(), (dir / "ffmpeg.log").string());
  ASSERT_TRUE(ffmpeg.Running());
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return UdpPortBound(port); }, 10s)) << "ffmpeg did not open its port";

  StpConfig config;
  config.key = keyLine;
  UdpEndpoint endpoint;
  endpoint.localIp = "127.0.0.1";
  endpoint.remoteIp = "127.0.0.1";
  endpoint.remotePort = port;
  std::string error;
  auto sender = StpUdpTransport::Create(endpoint, config, {}, &error);
  ASSERT_TRUE(sender) << error;
  // All 45 frames are queued at once, below the default limit of 64 waiting frames. Timestamps
  // step by 3000, which is 1/30 s on the 90 kHz clock.
  for (int i = 0; i < kFrames; ++i) {
    FrameInfo info;
    info.width = kWidth;
    info.height = kHeight;
    info.rtpTimestamp = 3000u * static_cast<uint32_t>(i);
    ASSERT_TRUE(sender->SendFrame(info, frames[static_cast<size_t>(i)].data(), frames[static_cast<size_t>(i)].size()));
  }
  // The transport paces the frames out. ffmpeg holds the last frames back
  // (its reader thread, reorder queue and decoder) and lets them go after a
  // quiet while: wait until it has written all but those, at most 1.5 s.
  auto linesWritten = [&] {
    std::ifstream in(dir / "frames.txt");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) lines += !line.empty() && line[0] != '#';
    return lines;
  };
  StpSession& session = sender->Session();
  // The stages are checked along the stream's path: session queue, pacer, sender thread, ffmpeg's
  // socket, its output file. The result is ignored, since running into the time limit is settled
  // by the counts below.
  beamora::testing::WaitUntil(
      [&] {
        return session.QueuedFrames() == 0 && session.PacedPackets() == 0 && sender->PendingDatagrams() == 0 &&
               UdpReceiveQueue(port) == 0ul && linesWritten() >= kFrames - 2;
      },
      1500ms);
  // ffmpeg ends a blocking read on the second interrupt and then flushes its
  // decoder; the interrupt may cut the last output lines short, so the count
  // comes from its own decoding summary and the lines give the picture size.
  ffmpeg.Stop(SIGINT, 5000ms);
  sender.reset();

  std::ifstream in(dir / "frames.txt");
  std::string line;
  int written = 0;
  // A framecrc line carries the picture's byte size as a field, so a 320x240 picture must show
  // 115200.
  const std::string size = std::to_string(kWidth * kHeight * 3 / 2);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++written;
    EXPECT_NE(line.find(" " + size + ","), std::string::npos) << line;
  }
  std::ifstream log(dir / "ffmpeg.log");
  std::stringstream logText;
  logText << log.rdbuf();
  std::string text = logText.str();
  // "Input stream #0:0 (video): <packets> packets read (<bytes> bytes); <frames> frames decoded;"
  size_t at = text.find("(video): ");
  ASSERT_NE(at, std::string::npos) << text;
  int packets = -1;
  long long bytes = -1;
  int decodedFrames = -1;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "(video): %d packets read (%lld bytes); %d frames decoded", &packets, &bytes,
                        &decodedFrames),
            3)
      << text;
  EXPECT_EQ(packets, kFrames) << text;
  EXPECT_EQ(decodedFrames, kFrames) << text;
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(text.find("rror while decoding"), std::string::npos) << text;
  // Loose on purpose, 22 of 45, because the interrupt may cut off output lines; the exact count is
  // the one from the log.
  EXPECT_GE(written, kFrames / 2);
  // A failed ASSERT returns before this, so the SDP file and both outputs stay for inspection.
  std::filesystem::remove_all(dir);
}

// The suites differ in the length of the authentication tag, 10 bytes against 4.
INSTANTIATE_TEST_SUITE_P(Suites, StpFfmpegTest,
                         ::testing::Values("AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"));

}  // namespace
}  // namespace marl::cast_transfer::stp
