// The BYOD driver's camera path against what a caller would otherwise run,
// side by side in each iteration (counter "ratio" = ours / anchor):
// - the frame task, 1280x720 and 1920x1080 I420 to the camera's 1280x720
//   UYVY, against libyuv's I420Scale (when the size differs) and I420ToUYVY
//   alone; a memcpy of the output is reported as the floor; goal <= 1.2;
// - the fan-out of one picture to 1, 4 and 16 streaming readers: the calling
//   thread's time in the camera socket server's SendFrame against a raw
//   write of the picture to each reader's socket pair; goal <= 1.2, the
//   caller never blocked.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <libyuv/convert_from.h>
#include <libyuv/scale.h>
#include <memory>
#include <thread>
#include <vector>

#include "beamora/sockets/local_socket.h"
#include "beamora/testing/wait.h"
#include "camext/wire.h"
#include "marl/byod/driver/dal_socket_server.h"
#include "marl/byod/driver/frame_convert.h"

namespace {

using Clock = std::chrono::steady_clock;

// An I420 picture in one buffer: a full-size Y plane followed by U and V at a quarter each, so
// 1280x720 takes 1 382 400 bytes. The fill is a fixed pattern that wraps at 256, so every run
// converts the same picture.
struct Picture {
  Picture(int width, int height) : w(width), h(height), bytes(std::size_t(w) * h * 3 / 2) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  // Gives each plane as an address held in an integer, a length and a stride. Nothing is copied,
  // so the picture must outlive the frame.
  marl::video::VideoFrame Frame() const {
    marl::video::VideoFrame f;
    f.width = w;
    f.height = h;
    const auto base = static_cast<long long>(reinterpret_cast<std::uintptr_t>(bytes.data()));
    // V starts after Y and U, at w * h * 5 / 4: for 1280x720, U is at 921 600 and V at 1 152 000.
    f.planes = {{base, w * h, w}, {base + w * h, w * h / 4, w / 2}, {base + w * h * 5 / 4, w * h / 4, w / 2}};
    return f;
  }
  int w, h;
  std::vector<std::uint8_t> bytes;
};

void BM_FrameTaskVsLibyuv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  // Keeps 16:9, so 1280 gives 720 and 1920 gives 1080.
  const int h = w * 9 / 16;
  const Picture in(w, h);
  const auto frame = in.Frame();
  std::vector<std::uint8_t> ours, theirs(marl::byod::kCameraFrameBytes), floor(marl::byod::kCameraFrameBytes),
      scaled(std::size_t(1280) * 720 * 3 / 2);
  Clock::duration oursTime{}, anchorTime{}, floorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(marl::byod::ConvertForCamera(frame, 3, ours));
    const auto t1 = Clock::now();
    const std::uint8_t* y = in.bytes.data();
    const std::uint8_t* u = y + w * h;
    const std::uint8_t* v = u + w * h / 4;
    int ys = w, cs = w / 2;
    // At 1280 the picture already has the camera's size, so the anchor converts straight from the
    // input.
    if (w != 1280) {
      libyuv::I420Scale(y, ys, u, cs, v, cs, w, h, scaled.data(), 1280, scaled.data() + 1280 * 720, 640,
                        scaled.data() + 1280 * 720 * 5 / 4, 640, 1280, 720, libyuv::kFilterBilinear);
      // Points the planes and strides at the scaled picture, so the conversion below is the same
      // call for both sizes.
      y = scaled.data();
      u = y + 1280 * 720;
      v = u + 1280 * 720 / 4;
      ys = 1280;
      cs = 640;
    }
    // UYVY takes two bytes per pixel, hence the stride of 2560 for 1280 pixels.
    libyuv::I420ToUYVY(y, ys, u, cs, v, cs, theirs.data(), 2560, 1280, 720);
    const auto t2 = Clock::now();
    std::memcpy(floor.data(), theirs.data(), floor.size());
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(theirs.data());
    benchmark::DoNotOptimize(floor.data());
    oursTime += t1 - t0;
    anchorTime += t2 - t1;
    floorTime += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(oursTime).count() / n;
  state.counters["anchor_us"] = std::chrono::duration<double, std::micro>(anchorTime).count() / n;
  state.counters["memcpy_us"] = std::chrono::duration<double, std::micro>(floorTime).count() / n;
  // Dividing the summed times equals dividing the means, as both sides ran the same number of
  // iterations.
  state.counters["ratio"] = std::chrono::duration<double>(oursTime) / std::chrono::duration<double>(anchorTime);
}
BENCHMARK(BM_FrameTaskVsLibyuv)->Arg(1280)->Arg(1920)->Unit(benchmark::kMicrosecond);

// Readers that drain what reaches them.
struct Drain {
  // The thread reads fd from its start, so fd has to be declared, and thereby initialized, before
  // the thread. The loop ends once recv returns 0 after a shutdown or a closed peer, or fails.
  explicit Drain(int descriptor) : fd(descriptor), thread([this] {
    std::vector<char> chunk(1 << 18);
    while (::recv(fd, chunk.data(), chunk.size(), 0) > 0) {
    }
  }) {}
  // The shutdown wakes a blocked recv so that the join can return. The descriptor is closed last;
  // otherwise its number could be reused while the thread still reads from it.
  ~Drain() {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  int fd;
  std::thread thread;
};

void BM_FanOutVsRawWrites(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a literal.
  char folder[] = "/tmp/byod_fanout_XXXXXX";
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string path = std::string(folder) + "/camera.sock";
  marl::byod::DalSocketServer server(path);
  if (!server.Init()) {
    state.SkipWithError("camera socket not made");
    return;
  }
  server.Start();
  std::vector<std::unique_ptr<Drain>> served, raw;
  std::vector<int> rawWriters;
  for (int i = 0; i < readers; ++i) {
    const int fd = beamora::sockets::ConnectLocal(path);
    // The start message has no payload; sending it makes this connection one of the streaming
    // readers awaited below.
    const auto start = camext::Encode(camext::kStartStreaming, nullptr, 0);
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    served.push_back(std::make_unique<Drain>(fd));
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    // The raw side keeps the writing end here, while the Drain owns and closes the other end.
    rawWriters.push_back(pair[0]);
    raw.push_back(std::make_unique<Drain>(pair[1]));
  }
  // Without this wait the first pictures could go to fewer readers than the anchor writes to.
  beamora::testing::WaitUntil([&] { return server.StreamingCount() == readers; });
  std::vector<std::uint8_t> picture(camext::kFrameBytes, 0x42);
  // The anchor sends the picture already encoded as a message, and the encoding stays outside its
  // time.
  std::vector<std::uint8_t> framed = camext::Encode(camext::kPicture, picture.data(), picture.size());
  Clock::duration oursTime{}, anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    server.SendFrame(picture.data(), 1280, 720);
    const auto t1 = Clock::now();
    for (int fd : rawWriters) {
      std::size_t done = 0;
      while (done < framed.size()) {
        // A send may take only part of the picture, so the rest is offered again until all of it
        // is handed over; this blocks whenever the reader falls behind.
        const ssize_t n = ::send(fd, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    anchorTime += t2 - t1;
    // The pause lies outside both timed spans but inside the iteration, so the benchmark's own
    // time column includes it; the counters are the figures to read.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace: 30 pictures a second
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(oursTime).count() / n;
  state.counters["anchor_us"] = std::chrono::duration<double, std::micro>(anchorTime).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(oursTime) / std::chrono::duration<double>(anchorTime);
  // The served readers are closed while the server still runs; the raw writers are closed before
  // their readers are joined. The folder goes last, with whatever is left in it.
  served.clear();
  server.Stop();
  for (int fd : rawWriters) ::close(fd);
  raw.clear();
  std::filesystem::remove_all(folder);
}
// Sixty iterations at 33 ms apiece keep each reader count running for about two seconds.
BENCHMARK(BM_FanOutVsRawWrites)->Arg(1)->Arg(4)->Arg(16)->Iterations(60)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
