#pragma once

// ffmpeg and ffprobe as the independent receiver and reader of what the
// engine sends.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"

namespace zrtc::test {

inline bool HaveFfmpeg() {
  return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0;
}

#define ZRTC_REQUIRE_FFMPEG()                                                               \
  do {                                                                                      \
    if (!::zrtc::test::HaveFfmpeg()) {                                                      \
      BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or ffprobe is missing (scripts/setup installs ffmpeg)"); \
    }                                                                                       \
  } while (0)

// A folder of its own for one test's files, removed with it.
struct TempDir {
  explicit TempDir(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// ffmpeg reads `packets` (RTP, SRTP AES_CM_128_HMAC_SHA1_80 with `key` when
// it is not empty) from a loopback port described by an SDP file and copies
// `frames` pictures of H.264 into `out`.
inline beamora::testing::CommandResult FfmpegReceive(const std::vector<std::vector<uint8_t>>& packets,
                                                     const std::vector<uint8_t>& key, int frames,
                                                     const std::filesystem::path& dir, const std::string& out) {
  using namespace std::chrono_literals;
  const uint16_t port = beamora::testing::FreePortPair();
  if (port == 0) return {};
  {
    std::ofstream sdp(dir / "stream.sdp");
    sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=zrtc\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=video " << port << (key.empty() ? " RTP/AVP 96\r\n" : " RTP/SAVP 96\r\n")
        << "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    if (!key.empty()) {
      sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"
          << marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end())) << "\r\n";
    }
  }
  beamora::testing::CommandResult ffmpeg;
  std::thread receiver([&] {
    ffmpeg = beamora::testing::RunCommand({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                           "file,udp,rtp", "-analyzeduration", "100000", "-reorder_queue_size", "0",
                                           "-i", (dir / "stream.sdp").string(), "-c", "copy", "-frames:v",
                                           std::to_string(frames), "-f", "h264", "-y", out},
                                          {}, 90s);
  });
  if (beamora::testing::WaitUntil([&] { return beamora::testing::UdpPortBound(port); }, 10s)) {
    beamora::testing::SendPaced(port, packets);
  }
  receiver.join();
  return ffmpeg;
}

// ffprobe's codec, size and frame count of an H.264 file, and whether its
// first frame is a key frame.
struct Probe {
  std::string streams;
  bool firstKey = false;
};

inline Probe ProbeH264(const std::string& file) {
  using namespace std::chrono_literals;
  Probe probe;
  probe.streams = beamora::testing::RunCommand({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                "stream=codec_name,width,height,nb_read_frames", "-of",
                                                "default=nw=1", file},
                                               {}, 30s)
                      .output;
  auto keys = beamora::testing::RunCommand(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "frame=key_frame", "-of", "csv=p=0", file}, {}, 30s);
  probe.firstKey = keys.output.substr(0, 2) == "1\n";
  return probe;
}

}  // namespace zrtc::test
