// The audio device IPC client against its anchor, in the same run:
// - BM_IpcGetMicrophones: Device_IpcClient::GetMicrophones to testing/app_peer
//   answering two devices, per call, beside the same request and reply frames
//   over a bare Unix-socket echo in this process. Counter "ratio_median"
//   (goal <= 2).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <benchmark/benchmark.h>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/percentile.h"
#include "marl/app_communication/app_helper.h"
#include "marl/audio_device/device_ipc_client.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::Percentile;

// A stream socket may take fewer bytes than offered, so the loop goes on from where the last write
// ended: if 60 of 100 bytes are taken, the next call offers 40 from offset 60. An error or a zero
// result gives false, with part of the data possibly sent.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes however the stream splits them. End of stream or an error gives
// false, and `out` may then be partly filled. A size of 0 succeeds without touching the socket.
bool ReadAll(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One length-prefixed frame; empty on a closed socket.
std::string ReadFrame(int fd) {
  char head[4];
  if (!ReadAll(fd, head, 4)) return {};
  // The prefix counts the text alone: the bytes 0, 0, 0, 16 announce 16 more to read.
  std::string text(marl::base::algorithm::ReadBigEndian32(head), '\0');
  // A frame of length 0 also comes out as an empty string, so callers can't tell it from a closed
  // socket; the frames used here all carry text.
  if (!ReadAll(fd, text.data(), text.size())) return {};
  return text;
}

// Mirrors ReadFrame: four big-endian length bytes, then the JSON text, so 16 bytes of text make a
// frame of 20.
std::string Frame(const nlohmann::json& object) {
  const std::string text = marl::serialize::ToJsonString(object);
  std::string frame;
  marl::base::algorithm::AppendBigEndian32(frame, static_cast<std::uint32_t>(text.size()));
  return frame + text;
}

// A Unix stream socket in `folder` whose one client gets `reply` for every frame.
class UnixEcho {
 public:
  // Listens before it connects, so the connection can wait in the backlog until the thread accepts
  // it. On any failure m_client is left at -1, which Ready reports.
  UnixEcho(const std::string& folder, std::string reply) : m_reply(std::move(reply)) {
    const std::string path = folder + "/echo";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long and still ends it with a zero, so sun_path is never
    // overrun.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 1) != 0) {
      // No thread has been started and no client opened at this point, and the destructor copes
      // with both.
      return;
    }
    m_thread = std::thread([this] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      // The work is all in the condition: read a request, write the reply. The loop ends when the
      // client closes, since ReadFrame then returns an empty string, or when a write fails.
      while (!ReadFrame(fd).empty() && WriteAll(fd, m_reply)) {
      }
      ::close(fd);
    });
    m_client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(m_client);
      // Keeps the destructor from closing the same descriptor a second time.
      m_client = -1;
    }
  }
  ~UnixEcho() {
    // Closing the client comes first, because it ends the thread's pending read; the shutdown
    // after it wakes a thread still sitting in accept. Only then can the join return.
    if (m_client >= 0) ::close(m_client);
    ::shutdown(m_listen, SHUT_RDWR);
    // The thread doesn't exist if bind or listen failed.
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  bool Ready() const { return m_client >= 0; }
  // Sends `request` and reads the reply: its size, 0 on failure.
  std::size_t RoundTrip(const std::string& request) {
    if (!WriteAll(m_client, request)) return 0;
    // The size leaves out the four prefix bytes, and 0 stands for a failed read.
    return ReadFrame(m_client).size();
  }

 private:
  // Set before the thread starts and not changed afterwards, so the thread reads it without a
  // lock.
  std::string m_reply;
  int m_listen = -1;
  int m_client = -1;
  std::thread m_thread;
};

void BM_IpcGetMicrophones(benchmark::State& state) {
  const std::string path = "/marl/audio_device/Device/GetMicrophones";
  const std::string two =
      R"([{"friendlyName":"Mic","deviceId":"m1"},{"friendlyName":"Head","deviceId":"m2","sampleRate":16000}])";
  // Declared before the peer and the echo, so it is destroyed after both of them.
  beamora::testing::IpcFolder folder;
  auto helper = marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
  auto* manager = marl::base::module::ModuleManager::GetInstance();
  // The manager is shared by the whole process, so it is emptied before the helper is added and
  // again on each way out.
  manager->Clear();
  manager->Add(std::type_index(typeid(marl::app_communication::AppHelper)), helper);
  beamora::testing::AppPeer peer{{folder.Path(), "", {"/marl/audio_device/Device/"}, {{path, two}}}};
  // `two` goes in as a string, not as nested JSON, so the array's text is escaped inside the
  // frame.
  UnixEcho echo(folder.Path(), Frame({{"type", "reply"}, {"id", 1}, {"code", 900200}, {"body", two}}));
  if (!peer.Started() || !echo.Ready()) {
    state.SkipWithError("app_peer or the echo socket did not start");
    manager->Clear();
    return;
  }
  // Built once, outside the loop, so the anchor's time holds socket traffic and frame reading but
  // no JSON work.
  const std::string request = Frame({{"type", "request"}, {"id", 1}, {"path", path}, {"body", "null"}});
  constexpr int kCalls = 2000;
  std::vector<double> ours, anchor;
  ours.reserve(kCalls);
  anchor.reserve(kCalls);
  {
    // The client lives in its own scope, so it is gone before the manager is cleared.
    marl::audio_device::Device_IpcClient client("");
    for (int i = 0; i < 100; ++i) {
      benchmark::DoNotOptimize(client.GetMicrophones());
      benchmark::DoNotOptimize(echo.RoundTrip(request));
    }
    for (auto _ : state) {
      for (int i = 0; i < kCalls; ++i) {
        auto t0 = Clock::now();
        const auto devices = client.GetMicrophones();
        auto t1 = Clock::now();
        const std::size_t replied = echo.RoundTrip(request);
        auto t2 = Clock::now();
        // Checked after the last time stamp, so it costs neither side. Two devices must come back,
        // as many as the peer's prepared answer holds.
        if (devices.size() != 2 || replied == 0) {
          state.SkipWithError("GetMicrophones or the echo failed");
          break;
        }
        ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        anchor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
      }
    }
  }
  manager->Clear();
  // If the very first call fails there are no samples to take a percentile of.
  if (ours.empty()) return;
  const double om = Percentile(ours, 0.5), am = Percentile(anchor, 0.5);
  state.counters["ours_median_us"] = om;
  state.counters["anchor_median_us"] = am;
  state.counters["ratio_median"] = om / am;
  std::printf("Device_IpcClient::GetMicrophones: median %.2f us; Unix-socket echo: median %.2f us; ratio %.2f\n", om,
              am, om / am);
}
// One iteration of 2000 calls fills the reserved vectors exactly.
BENCHMARK(BM_IpcGetMicrophones)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
