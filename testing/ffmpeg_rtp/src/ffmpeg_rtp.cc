/*
 * Runs ffmpeg and ffprobe as child processes and moves RTP packets between ffmpeg and the calling
 * test over loopback UDP. When ffmpeg receives, the SDP file is written first, ffmpeg starts on a
 * thread, and packets go out once its port is bound. When ffmpeg sends, this process binds its
 * socket before starting it, then collects datagrams until a stop condition holds. The probe
 * functions turn ffprobe's text into values. Failures are recorded as non-fatal gtest failures, so
 * the functions still return a result.
 */
#include "beamora/testing/ffmpeg_rtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"

namespace beamora::testing {

using namespace std::chrono_literals;

bool HaveFfmpeg() { return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0; }

// With port 5004 and no key, "audio 111\r\n..." becomes "m=audio 5004 RTP/AVP 111\r\n...". `media`
// needs a space after the kind and a closing line break, or the crypto line would run on from the
// last attribute.
void WriteRtpSdp(const std::filesystem::path& file, const std::string& media, uint16_t port,
                 const std::vector<uint8_t>& key, const std::string& suite) {
  // `media` is "<kind> <payload>\r\n<attributes>": the port and profile go between.
  const auto space = media.find(' ');
  std::ofstream sdp(file);
  sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=beamora\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      << "m=" << media.substr(0, space) << " " << port << (key.empty() ? " RTP/AVP " : " RTP/SAVP ")
      << media.substr(space + 1);
  if (!key.empty()) {
    sdp << "a=crypto:1 " << suite << " inline:"
        << marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end())) << "\r\n";
  }
}

std::string RtpAudioMedia(int payload, const std::string& encoding, int rate, int channels) {
  const std::string pt = std::to_string(payload);
  return "audio " + pt + "\r\na=rtpmap:" + pt + " " + encoding + "/" + std::to_string(rate) + "/" +
         std::to_string(channels) + "\r\n";
}

CommandResult FfmpegReceiveRtp(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                               const std::string& media, const std::vector<std::string>& output,
                               const std::filesystem::path& dir, std::chrono::milliseconds limit,
                               const std::string& suite) {
  const uint16_t port = FreePortPair();
  if (port == 0) {
    ADD_FAILURE() << "no free loopback port pair for ffmpeg";
    return {};
  }
  const auto sdpPath = dir / "stream.sdp";
  WriteRtpSdp(sdpPath, media, port, key, suite);
  // Input options must precede -i. The whitelist has to name udp and rtp beside file, since
  // reading the SDP file makes ffmpeg open those protocols; a reorder queue of 0 passes packets on
  // without waiting to sort them.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
                                   "-analyzeduration", "100000", "-reorder_queue_size", "0", "-i", sdpPath.string()};
  argv.insert(argv.end(), output.begin(), output.end());
  CommandResult ffmpeg;
  std::thread receiver([&] { ffmpeg = RunCommand(argv, {}, limit); });
  // UDP datagrams sent before ffmpeg has its port would be lost, so sending waits up to 10 s for
  // the bind.
  if (WaitUntil([&] { return UdpPortBound(port); }, 10s)) {
    EXPECT_TRUE(SendPaced(port, packets)) << "sending to ffmpeg failed";
  } else {
    ADD_FAILURE() << "ffmpeg did not bind port " << port;
  }
  // Joined on the failure path too: the thread writes `ffmpeg` and uses `argv` by reference, and a
  // std::thread destroyed while joinable ends the process.
  receiver.join();
  return ffmpeg;
}

CommandResult FfmpegReceiveH264(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                                int frames, const std::filesystem::path& dir, const std::string& out,
                                std::chrono::milliseconds limit) {
  return FfmpegReceiveRtp(packets, key, "video 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
                          {"-c", "copy", "-frames:v", std::to_string(frames), "-f", "h264", "-y", out}, dir, limit);
}

CommandResult FfmpegReceiveOpus(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                                int payload, double seconds, const std::filesystem::path& dir, const std::string& out,
                                std::chrono::milliseconds limit, const std::string& suite) {
  const std::string pt = std::to_string(payload);
  return FfmpegReceiveRtp(packets, key, "audio " + pt + "\r\na=rtpmap:" + pt + " opus/48000/2\r\n",
                          {"-t", std::to_string(seconds), "-ar", "48000", "-ac", "2", "-y", out}, dir, limit, suite);
}

namespace {

// Runs ffmpeg with `media` (its arguments up to the output format) sending
// RTP (SRTP under `key`) to a loopback socket of this process and takes the
// packets until `enough` says so, 20 s of silence, or ffmpeg ended and 1 s
// passed without a packet.
RtpCapture FfmpegSend(std::vector<std::string> argv, const std::vector<uint8_t>& key,
                      const std::function<bool(const RtpCapture&)>& enough) {
  RtpCapture capture;
  const uint16_t port = FreePortPair();
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port == 0 || s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ADD_FAILURE() << "no loopback socket for ffmpeg to send to";
    if (s >= 0) close(s);
    return capture;
  }
  int buffer = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (key.empty()) {
    argv.push_back("rtp://127.0.0.1:" + std::to_string(port));
  } else {
    argv.insert(argv.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params",
                             marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end())),
                             "srtp://127.0.0.1:" + std::to_string(port)});
  }
  std::atomic<bool> ended{false};
  // The thread writes only capture.ffmpeg while the loop below uses packets and markers; `enough`
  // must therefore leave the ffmpeg member alone, which is settled only after the join.
  std::thread sender([&] {
    capture.ffmpeg = RunCommand(argv, {}, 60s);
    ended = true;
  });
  std::vector<uint8_t> packet(65536);
  int silentSeconds = 0;
  while (!enough(capture)) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      // Each timeout is 1 s. Once ffmpeg has ended a single one suffices, as nothing more will be
      // sent; otherwise 20 in a row are needed, and a packet sets the count back to 0.
      if (ended.load() || ++silentSeconds >= 20) break;
      continue;
    }
    silentSeconds = 0;
    const ssize_t n = recv(s, packet.data(), packet.size(), 0);
    // 12 bytes is the fixed RTP header; the signed comparison also drops a recv error of -1.
    if (n < 12) continue;
    capture.packets.emplace_back(packet.begin(), packet.begin() + n);
    // The marker is the top bit of the second header byte: payload 26 with it set reads 26 + 128 =
    // 154. SRTP leaves the header unencrypted, so this works under a key as well.
    if (packet[1] & 0x80) ++capture.markers;
  }
  sender.join();
  close(s);
  return capture;
}

}  // namespace

RtpCapture FfmpegSendMjpeg(const std::vector<uint8_t>& key, int pictures) {
  // RTP/JPEG carries no Huffman tables, so the encoder is held to the default ones that a receiver
  // assumes. Without -re the pictures come as fast as they are encoded.
  return FfmpegSend({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                     "-frames:v", std::to_string(pictures), "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "4",
                     "-huffman", "default", "-f", "rtp"},
                    key, [pictures](const RtpCapture& capture) { return capture.markers >= pictures; });
}

RtpCapture FfmpegSendOpusTone(const std::vector<uint8_t>& key, int frequency, double seconds, int payload) {
  // -re paces the tone in real time, and a predicate that never holds leaves the end to
  // FfmpegSend's silence rule. 2 s in 20 ms packets makes about 100 of them; `seconds` has to stay
  // below the 60 s that FfmpegSend gives the command.
  return FfmpegSend({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                     "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000", "-t",
                     std::to_string(seconds), "-ac", "2", "-c:a", "libopus", "-frame_duration", "20",
                     "-payload_type", std::to_string(payload), "-f", "rtp"},
                    key, [](const RtpCapture&) { return false; });
}

namespace {

// The value of `name` in a line "key_frame=1|width=1280|height=720".
int Field(const std::string& line, const std::string& name) {
  std::istringstream fields(line);
  for (std::string field; std::getline(fields, field, '|');) {
    // The name must sit at the start of a field, so "width" does not match "coded_width=8". A
    // missing name gives -1, and text that is no number gives 0.
    if (field.rfind(name + "=", 0) == 0) return std::atoi(field.c_str() + name.size() + 1);
  }
  return -1;
}

}  // namespace

H264Probe ProbeH264(const std::string& file) {
  H264Probe probe;
  auto stream = RunCommand({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file},
                           {}, 30s);
  EXPECT_EQ(stream.exitCode, 0) << stream.output;
  probe.stream = stream.output;
  auto frames = RunCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames",
                            "-show_entries", "frame=key_frame,width,height", "-of", "compact=p=0", file},
                           {}, 30s);
  EXPECT_EQ(frames.exitCode, 0) << frames.output;
  probe.framesOutput = frames.output;
  std::istringstream lines(probe.framesOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("key_frame=") == std::string::npos) continue;
    probe.frames.push_back({Field(line, "key_frame") == 1, Field(line, "width"), Field(line, "height")});
  }
  return probe;
}

// The frame size comes from the arguments alone: 320 x 240 in yuv420p takes 115200 bytes, so a
// 345600-byte file gives "rawvideo,320,240,3".
std::string ProbeRawVideo(const std::string& file, const std::string& pixelFormat, int width, int height) {
  auto probe = RunCommand({"/usr/bin/ffprobe", "-v", "error", "-f", "rawvideo", "-pixel_format", pixelFormat,
                           "-video_size", std::to_string(width) + "x" + std::to_string(height), "-count_frames",
                           "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                           "-of", "csv=p=0", file},
                          {}, 30s);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  while (!probe.output.empty() && (probe.output.back() == '\n' || probe.output.back() == '\r')) probe.output.pop_back();
  return probe.output;
}

double PsnrAverage(const std::string& ffmpegOutput) {
  const auto at = ffmpegOutput.rfind("average:");
  if (at == std::string::npos) return -1;
  // For "average:41.50 min:39.10" the rest starts at "41.50", and strtod stops at the space,
  // giving 41.5.
  const std::string value = ffmpegOutput.substr(at + std::strlen("average:"));
  if (value.rfind("inf", 0) == 0) return std::numeric_limits<double>::infinity();
  return std::strtod(value.c_str(), nullptr);
}

}  // namespace beamora::testing
