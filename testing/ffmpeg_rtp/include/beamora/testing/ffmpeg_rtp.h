#pragma once
// ffmpeg and ffprobe as the independent receiver and reader of an H.264 (or
// Opus) stream a test produced: RTP (or SRTP) packets received from a loopback
// port an SDP file names, and the frames ffprobe reads in the H.264 file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_dir.h"

namespace beamora::testing {

// True when /usr/bin/ffmpeg and /usr/bin/ffprobe can be run.
bool HaveFfmpeg();

#define BEAMORA_REQUIRE_FFMPEG()                                                                   \
  do {                                                                                             \
    if (!::beamora::testing::HaveFfmpeg()) {                                                       \
      BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or ffprobe is missing (scripts/setup installs ffmpeg)"); \
    }                                                                                              \
  } while (0)

// The SDP file of one RTP stream to 127.0.0.1:`port`: `media` is the media
// line's kind and payload followed by its attribute lines ("audio
// 111\r\na=rtpmap:111 opus/48000/2\r\n"); RTP/SAVP with a crypto line of
// `suite` under the master key and salt `key` when it is not empty.
void WriteRtpSdp(const std::filesystem::path& file, const std::string& media, uint16_t port,
                 const std::vector<uint8_t>& key = {}, const std::string& suite = "AES_CM_128_HMAC_SHA1_80");

// The `media` of WriteRtpSdp for one audio payload: "audio <payload>" and its
// rtpmap line "<encoding>/<rate>/<channels>".
std::string RtpAudioMedia(int payload, const std::string& encoding, int rate, int channels);

// ffmpeg reads `packets` (payload 96, H264/90000, packetization mode 1; SRTP
// AES_CM_128_HMAC_SHA1_80 under the 30-byte master key and salt `key` when it
// is not empty), sent paced to a free loopback port named by the SDP file
// "stream.sdp" it finds in `dir`, and copies `frames` pictures into the
// H.264 file `out`. A port that cannot be found or bound, or a failed send,
// is a test failure.
CommandResult FfmpegReceiveH264(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                                int frames, const std::filesystem::path& dir, const std::string& out,
                                std::chrono::milliseconds limit = std::chrono::seconds(90));

// The same for any stream: `media` as for WriteRtpSdp; `output` are ffmpeg's arguments after the input; `suite` is the crypto
// line's suite.
CommandResult FfmpegReceiveRtp(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                               const std::string& media, const std::vector<std::string>& output,
                               const std::filesystem::path& dir,
                               std::chrono::milliseconds limit = std::chrono::seconds(90),
                               const std::string& suite = "AES_CM_128_HMAC_SHA1_80");

// An Opus stream (opus/48000/2 under `payload`) decoded into the WAV file
// `out`, at most `seconds` of it.
CommandResult FfmpegReceiveOpus(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                                int payload, double seconds, const std::filesystem::path& dir, const std::string& out,
                                std::chrono::milliseconds limit = std::chrono::seconds(90),
                                const std::string& suite = "AES_CM_128_HMAC_SHA1_80");

// What ffmpeg sent and what arrived from it.
struct RtpCapture {
  CommandResult ffmpeg;
  std::vector<std::vector<uint8_t>> packets;  // in arrival order
  int markers = 0;                           // packets ending a picture
};

// ffmpeg sends `pictures` pictures of its MJPEG test pattern (320 x 240,
// 10 fps) as RTP/JPEG, SRTP AES_CM_128_HMAC_SHA1_80 under the 30-byte master
// key and salt `key` when it is not empty, to a loopback socket of this
// process; the packets are taken until the last picture's marker or 20 s of
// silence.
RtpCapture FfmpegSendMjpeg(const std::vector<uint8_t>& key, int pictures);

// ffmpeg sends `seconds` of a `frequency` Hz sine as Opus (48000 Hz stereo,
// 20 ms packets, payload `payload`), SRTP as above, in real time to a
// loopback socket of this process; the packets are taken until it ended.
RtpCapture FfmpegSendOpusTone(const std::vector<uint8_t>& key, int frequency, double seconds, int payload);

// What ffprobe reads in an H.264 file.
struct H264Probe {
  struct Frame {
    bool key = false;
    int width = 0;
    int height = 0;
  };
  // `-count_frames -select_streams v:0 -show_entries
  // stream=codec_name,width,height,nb_read_frames -of csv=p=0`, for example
  // "h264,1280,720,90\n".
  std::string stream;
  // `-show_frames`, in decoding order.
  std::vector<Frame> frames;
  std::string framesOutput;  // ffprobe's text of the frames, for messages

  bool FirstIsKey() const { return !frames.empty() && frames.front().key; }
};

// An ffprobe run that fails is a test failure.
H264Probe ProbeH264(const std::string& file);

// What ffprobe reads in a raw video file of `pixelFormat` ("yuv420p") and
// `width` x `height`: `-f rawvideo -pixel_format .. -video_size WxH
// -count_frames`, "rawvideo,W,H,N" with N the whole frames it holds; a
// failed run is a test failure (and answers its output).
std::string ProbeRawVideo(const std::string& file, const std::string& pixelFormat, int width, int height);

// The average of the last psnr line in ffmpeg's output of its psnr filter, in
// dB: infinity for equal pictures, -1 when there is none.
double PsnrAverage(const std::string& ffmpegOutput);

}  // namespace beamora::testing
