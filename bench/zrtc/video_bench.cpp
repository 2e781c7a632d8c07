// The video engine against its anchors, side by side in one run: encode CPU
// per picture against ffmpeg's libx264 on the same raw file, and packetise +
// SRTP protect against libsrtp's srtp_protect alone on the same packets.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <srtp2/srtp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "h264_decoder.h"
#include "h264_encoder.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"
#include "rtp/srtp_context.h"

// Measures two costs of the sending path, each next to a reference doing like work. The encode
// benchmark writes a synthetic desktop sequence to a raw file, encodes it in process, then runs
// ffmpeg as a child on that file and compares CPU time, size and PSNR. The packet benchmark
// encodes a shorter sequence first, then times packetising with protection and libsrtp alone in
// turn within each iteration. Results are reported as counters, because the benchmark's own time
// covers both sides. main deletes the raw file after the run.
extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
// I420: a full luma plane and two quarter-size chroma planes, 3110400 bytes. All 300 pictures take
// about 933 MB, on disk and again in memory.
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

// Counts only the calling thread, so waiting and work done on other threads stay out of the
// difference between two calls.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Picture n of a synthetic desktop: a grey desktop, two windows with title
// bars and lines of text, one window moving, a region whose text scrolls.
void Desktop(int n, uint8_t* frame) {
  uint8_t* y = frame;
  uint8_t* u = frame + kWidth * kHeight;
  uint8_t* v = u + kWidth * kHeight / 4;
  std::fill(y, y + kWidth * kHeight, 90);
  std::fill(u, u + kWidth * kHeight / 4, 120);
  std::fill(v, v + kWidth * kHeight / 4, 135);
  // Clips at the right and bottom edges only, so x0 and y0 must not be negative. Windows drawn
  // later cover earlier ones.
  auto window = [&](int x0, int y0, int w, int h, int scroll) {
    for (int r = y0; r < y0 + h && r < kHeight; ++r) {
      for (int c = x0; c < x0 + w && c < kWidth; ++c) {
        uint8_t value = 240;
        const int inner = r - y0;
        if (inner < 28) {
          value = 60;
        } else {
          const int line = (inner + scroll) % 20, lineNo = (inner + scroll) / 20;
          // Cells where glyph divides by 6 stay blank and act as word gaps: columns 0, 6 and 12 in
          // row 0, columns 5 and 11 in row 1.
          const int glyph = ((c - x0) / 8) * 5 + lineNo * 11;
          // The stroke pattern uses the absolute column c, not c - x0, so the text of the moving
          // window changes shape as it moves instead of being a pure shift.
          if (line >= 4 && line < 14 && glyph % 6 != 0 && ((c - x0) % 8) < 6 &&
              ((c * 7 + line * 3 + glyph) % 5) < 3) {
            value = 20;
          }
        }
        y[r * kWidth + c] = value;
      }
    }
    // Chroma has half the resolution: a title bar at y0 = 80 tints U rows 40 to 53.
    for (int r = y0 / 2; r < (y0 + 28) / 2 && r < kHeight / 2; ++r) {
      for (int c = x0 / 2; c < (x0 + w) / 2 && c < kWidth / 2; ++c) u[r * (kWidth / 2) + c] = 160;
    }
  };
  window(100, 80, 900, 700, 0);
  window(1000, 120, 800, 820, n * 3);        // scrolling region
  // Moves 4 pixels a picture and jumps back to x = 200 at picture 200.
  window(200 + (n * 4) % 800, 500, 600, 400, 0);  // moving window
}

std::filesystem::path g_raw;  // made by the first RawFile

const std::filesystem::path& RawFile() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("zrtc_bench_" + std::to_string(getpid()) + ".yuv");
    // Set before the writing starts, so that main can remove even a partly written file.
    g_raw = p;
    std::ofstream out(p, std::ios::binary);
    std::vector<uint8_t> frame(kFrameBytes);
    for (int n = 0; n < kFrames; ++n) {
      Desktop(n, frame.data());
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    return p;
  }();
  return path;
}

// Picture a is tightly packed, while b has its own stride. An error of 1 in every pixel gives
// about 48.1 dB; identical pictures return 99, which avoids dividing by zero.
double YPsnr(const uint8_t* a, const uint8_t* b, int stride) {
  double sum = 0;
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const double d = double(a[r * kWidth + c]) - b[r * stride + c];
      sum += d * d;
    }
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

// Runs argv, its combined output into `output`; the child's user + system
// CPU seconds, or -1.
double RunChild(const std::vector<std::string>& argv, std::string& output) {
  const auto log = std::filesystem::temp_directory_path() / ("zrtc_bench_" + std::to_string(getpid()) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stderr is kept, where ffmpeg prints its statistics; stdout is discarded.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The pointers refer to the strings in argv, and the list must end in a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so earlier children do not add to the figure.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(log);
  output.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(log);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Reads the number after the last occurrence of key, so a final summary wins over earlier progress
// lines. "kb/s:3985.2" gives 3985.2; a missing key gives 0.
double After(const std::string& text, const std::string& key) {
  auto at = text.rfind(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

void BM_EncodeCpuVsX264(benchmark::State& state) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) {
    state.SkipWithError("ffmpeg is missing");
    return;
  }
  const auto& raw = RawFile();
  std::vector<uint8_t> frames(kFrameBytes * kFrames);
  {
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
  }
  for (auto _ : state) {
    auto encoder = zrtc::H264Encoder::Create({kWidth, kHeight, 4000000, 30.0f, true, 0, false});
    // Units are kept so that decoding and PSNR can run after the timed span.
    std::vector<std::vector<uint8_t>> units(kFrames);
    const double t0 = ThreadCpuSeconds();
    for (int n = 0; n < kFrames; ++n) {
      const uint8_t* y = frames.data() + kFrameBytes * n;
      encoder->Encode(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4, kWidth / 2, n * 33,
                      n == 0, units[n]);
    }
    const double ours = ThreadCpuSeconds() - t0;
    size_t bytes = 0;
    double psnr = 0;
    int decoded = 0;
    auto decoder = zrtc::H264Decoder::Create();
    for (int n = 0; n < kFrames; ++n) {
      bytes += units[n].size();
      zrtc::EngineFrame* picture = nullptr;
      // An empty unit has nothing to decode. PSNR is averaged over decoded pictures only, while
      // bytes are averaged over all 300.
      if (!units[n].empty() &&
          decoder->Decode(units[n].data(), units[n].size(), &picture) == zrtc::H264Decoder::Result::kPicture) {
        psnr += YPsnr(frames.data() + kFrameBytes * n, picture->GetPlaneData(0), picture->GetPlaneStride(0));
        ++decoded;
        // Release comes after the last read of the picture's planes.
        picture->Release();
      }
    }
    std::string log;
    const double x264 = RunChild({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-f", "rawvideo", "-pix_fmt",
                                  "yuv420p", "-s", "1920x1080", "-r", "30", "-i", raw.string(), "-c:v", "libx264",
                                  "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "1", "-b:v", "4M",
                                  "-psnr", "-f", "null", "-"},
                                 log);
    if (x264 <= 0) {
      state.SkipWithError("ffmpeg libx264 failed");
      return;
    }
    state.counters["ours_cpu_ms_per_frame"] = ours * 1000 / kFrames;
    state.counters["x264_cpu_ms_per_frame"] = x264 * 1000 / kFrames;
    // CPU time over CPU time: below 1 means this encoder used less than ffmpeg.
    state.counters["ratio"] = ours / x264;
    state.counters["ours_bytes_per_frame"] = static_cast<double>(bytes) / kFrames;
    // Turns kbit/s into bytes per picture at 30 pictures a second: 4000 becomes about 16667.
    state.counters["x264_bytes_per_frame"] = After(log, "kb/s:") * 1000 / 8 / 30;
    state.counters["ours_psnr_y"] = decoded ? psnr / decoded : 0;
    state.counters["x264_psnr_y"] = After(log, "PSNR Mean Y:");
  }
}
BENCHMARK(BM_EncodeCpuVsX264)->Iterations(1)->Unit(benchmark::kMillisecond);

// Access units of 60 desktop pictures encoded at `bitrate`.
std::vector<std::vector<uint8_t>> Recorded(int bitrate) {
  auto encoder = zrtc::H264Encoder::Create({kWidth, kHeight, bitrate, 30.0f, true, 0, false});
  std::vector<uint8_t> frame(kFrameBytes);
  std::vector<std::vector<uint8_t>> units(60);
  for (int n = 0; n < 60; ++n) {
    Desktop(n, frame.data());
    const uint8_t* y = frame.data();
    encoder->Encode(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4, kWidth / 2, n * 33,
                    n == 0, units[n]);
  }
  return units;
}

void BM_PacketiseProtectVsSrtp(benchmark::State& state) {
  const auto units = Recorded(static_cast<int>(state.range(0)));
  rtp::SrtpKey key;
  // 30 bytes are a 16-byte AES key followed by a 14-byte salt. Both sides use this same key.
  key.master.assign(30, 7);
  auto ours = rtp::SrtpContext::Create(key);
  srtp_init();
  srtp_policy_t policy{};
  // The policy was zeroed above, which also ends the linked list that srtp_create walks.
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.key = key.master.data();
  policy.ssrc.type = ssrc_any_outbound;
  policy.window_size = 1024;
  srtp_t anchor = nullptr;
  srtp_create(&anchor, &policy);
  // The anchor's packets: the same RTP packets, made once.
  const size_t budget = 1200 - rtp::kRtpHeaderSize - rtp::kSrtpMaxTrailer;
  std::vector<std::vector<uint8_t>> clear;
  uint16_t seq = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    auto payloads = rtp::PacketizeH264(units[n], budget, budget);
    for (size_t i = 0; i < payloads.size(); ++i) {
      std::vector<uint8_t> p;
      // The marker bit goes on the last packet of a picture. The timestamp uses the 90 kHz video
      // clock, 3000 ticks a picture at 30 a second.
      rtp::WriteRtpHeader({i + 1 == payloads.size(), 96, seq++, static_cast<uint32_t>(n * 3000), 0x1234}, {}, p);
      p.insert(p.end(), payloads[i].begin(), payloads[i].end());
      clear.push_back(std::move(p));
    }
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration library{}, anchorTime{};
  std::vector<uint8_t> packet(1200), work;
  size_t bytes = 0;
  // Declared outside the loop so that numbering carries on from one iteration to the next instead
  // of repeating.
  uint16_t oursSeq = 0, anchorSeq = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The sender's road: each packet built once in a buffer with room for
    // the tag, protected in place.
    for (size_t n = 0; n < units.size(); ++n) {
      rtp::H264Packetizer packetizer(units[n], budget, budget);
      bool last = false;
      // The payload is written behind a gap left for the header, and a size of 0 ends the picture.
      // The header has to follow, because Next is what sets last.
      while (const size_t size = packetizer.Next(packet.data() + rtp::kRtpHeaderSize, &last)) {
        rtp::WriteRtpHeader({last, 96, oursSeq++, static_cast<uint32_t>(n * 3000), 0x1234}, packet.data());
        size_t length = rtp::kRtpHeaderSize + size;
        if (!ours->ProtectRtp(packet.data(), &length)) {
          state.SkipWithError("ProtectRtp failed");
          return;
        }
        benchmark::DoNotOptimize(packet.data());
      }
    }
    const auto t1 = Clock::now();
    for (const auto& p : clear) {
      // srtp_protect encrypts in place, so each packet is copied to keep the clear one for the
      // next iteration. The extra bytes hold the tag it appends.
      work.assign(p.begin(), p.end());
      work.resize(p.size() + SRTP_MAX_TRAILER_LEN);
      // A new sequence number each time: libsrtp refuses a repeated one
      // before it encrypts.
      work[2] = static_cast<uint8_t>(anchorSeq >> 8);
      // Bytes 2 and 3 are the RTP sequence number, high byte first: 300 is stored as 1 and 44. The
      // counter advances only after both are written.
      work[3] = static_cast<uint8_t>(anchorSeq++);
      int length = static_cast<int>(p.size());
      if (srtp_protect(anchor, work.data(), &length) != srtp_err_status_ok) {
        state.SkipWithError("srtp_protect failed");
        return;
      }
      benchmark::DoNotOptimize(work.data());
    }
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchorTime += t2 - t1;
    for (const auto& p : clear) bytes += p.size();
  }
  srtp_dealloc(anchor);
  const double n = static_cast<double>(state.iterations());
  const double libraryNs = std::chrono::duration<double, std::nano>(library).count() / n;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchorTime).count() / n;
  state.counters["library_ns"] = libraryNs;
  state.counters["anchor_ns"] = anchorNs;
  // The reference time is on top here, so above 1 means this library is faster, the opposite sense
  // to the encode ratio.
  state.counters["ratio"] = anchorNs / libraryNs;  // throughput, ours / libsrtp's
  state.counters["packets"] = static_cast<double>(clear.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// The argument is the encoder bitrate, which sets how many packets there are and how full.
BENCHMARK(BM_PacketiseProtectVsSrtp)->Arg(2000000)->Arg(8000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code, remove reports failure without throwing. The path is empty when no
  // benchmark that needs the raw file ran.
  std::error_code ec;
  if (!g_raw.empty()) std::filesystem::remove(g_raw, ec);
  return 0;
}
