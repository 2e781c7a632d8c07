/*
 * Runs the module's pod-facing services against a fake pod and a fake gadget tunnel. The fixture
 * starts the pod, maps the ports the module asks for to the ports the pod listens on, starts the
 * module and turns its signals into text lines. Tests then call the module and compare three
 * things: its return values, those lines, and the pod's transcript of the calls it received. A few
 * tests skip the module and talk to the pod over a plain socket, and the last ones need no pod.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TSocket.h>

#include "beamora/testing/gadget_fake.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"
#include "dpx_controller.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "net_file_client.h"
#include "marl/schema/FileServer.h"
#include "marl/rpc_client/tests/module_release.h"
#include "rpc_client_impl.h"

namespace marl::rpc_client {
namespace {

using beamora::testing::GadgetFake;
using beamora::testing::RoomHost;
using namespace std::chrono_literals;

constexpr int kFileSize = 300000;
// This and the next are port numbers as the module requests them; StartPod maps them to the ports
// the pod really uses.
constexpr int kFilePodPort = 7100;
constexpr int kStreamPodPort = 7200;

// The bytes pod_host.py serves.
std::string PodFileContent(int size) {
  std::string content(static_cast<size_t>(size), '\0');
  // Byte 1 is 7 and byte 256 is (1792 + 1) & 0xFF = 1. Without the i >> 8 term the pattern would
  // repeat every 256 bytes, and a slice misplaced by a multiple of 256 would go unnoticed; with it
  // the pattern repeats after 65536.
  for (int i = 0; i < size; ++i) content[static_cast<size_t>(i)] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
  return content;
}

// A log shared between the executor thread that appends signal lines and the test thread that
// waits for them. Lines are never removed, so a wait is also satisfied by a line that arrived
// before it began.
class Lines {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_cond.notify_all();
  }
  // Looks for an exact match over the whole list, again after each wake-up, and gives false once
  // the timeout passes without one.
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] {
      for (const auto& l : m_lines) {
        if (l == line) return true;
      }
      return false;
    });
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& l : m_lines) n += l == line ? 1 : 0;
    return n;
  }
  // Returns a copy of the text made under the lock, for failure messages while signals may still
  // arrive.
  std::string Dump() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& l : m_lines) text += l + "\n";
    return text;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<std::string> m_lines;
};

class PodServices : public ::testing::Test {
 protected:
  // The first member of the fixture, so it is in place before the pod or module exists and
  // outlasts them both.
  beamora::testing::RoomTrustScope m_trust;
  // The order matters: the pod must run before its ports can be mapped, and the mappings must
  // stand before the module is started and asked to connect. `args` go to the pod as extra options
  // that script its behaviour.
  void StartPod(std::vector<std::string> args = {}) {
    RoomHost::Options options;
    options.pod = true;
    options.extraArgs = std::move(args);
    pod = std::make_unique<RoomHost>(options);
    fake = std::make_unique<GadgetFake>();
    // The first number is the port requested through the tunnel, the second the one the pod
    // listens on for that service.
    fake->MapPort(65000, pod->Port("ctrl"));
    fake->MapPort(65001, pod->Port("notify"));
    fake->MapPort(64304, pod->Port("hostinfo"));
    fake->MapPort(64305, pod->Port("login"));
    fake->MapPort(kFilePodPort, pod->Port("file"));
    fake->MapPort(kStreamPodPort, pod->Port("stream"));
    module = std::make_shared<RpcClientImpl>();
    module->OnStart();
    auto& s = module->GetRpcClientSignals();
    // The callbacks share a one-thread executor, so they run one at a time. They capture `this`,
    // which is why TearDown drops the connections before anything else.
    connections.emplace_back(s.onPodTransportStateChanged.Connect(
        [this](ConnectState state) { events.Add(std::string("pod ") + ConnectStateText(state)); }, executor, "t"));
    connections.emplace_back(s.podCastStart.Connect(
        [this](int id, const PodShareInfo& info) {
          events.Add("podCastStart " + std::to_string(id) + " " + info.codec + " " + std::to_string(info.touchport));
        },
        executor, "t"));
    connections.emplace_back(s.podCastStop.Connect(
        [this](int id) { events.Add("podCastStop " + std::to_string(id)); }, executor, "t"));
    connections.emplace_back(s.podKeypadClick.Connect(
        [this](bool down) { events.Add(std::string("podKeypadClick ") + (down ? "down" : "up")); }, executor, "t"));
    connections.emplace_back(s.onPodDpSupportChanged.Connect(
        [this](bool support) { events.Add(std::string("dpSupport ") + (support ? "yes" : "no")); }, executor, "t"));
    connections.emplace_back(s.onUpgradeStateChanged.Connect(
        [this](int state) { events.Add("upgrade " + std::to_string(state)); }, executor, "t"));
  }

  // Undoes StartPod from the module outwards: signals first, then the module, then the tunnel and
  // the pod it may still be talking to. The module is null if StartPod did not get as far as
  // making it.
  void TearDown() override {
    connections.clear();
    if (module) {
      module->OnStop();
      // Resetting the pointer alone would not do, since a queued task may still hold the module;
      // this waits until the last reference is gone.
      test::ReleaseModule(module);
    }
    fake.reset();
    pod.reset();
  }

  std::string TempPath(const char* name) {
    // The process id keeps parallel runs of this binary from sharing a file; within one run each
    // test passes its own name.
    return "/tmp/beamora-rpc-" + std::to_string(::getpid()) + "-" + name;
  }

  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.events", 1);
  std::unique_ptr<RoomHost> pod;
  std::unique_ptr<GadgetFake> fake;
  std::shared_ptr<RpcClientImpl> module;
  Lines events;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
};

TEST_F(PodServices, ControllerConnectsServesNotificationsAndQueuesCalls) {
  StartPod();
  EXPECT_FALSE(module->PodStartShare());  // not connected yet
  ASSERT_TRUE(module->PodControllerConnect());
  ASSERT_TRUE(events.WaitFor("pod ConnectState::Connected", 10s)) << events.Dump() << pod->Transcript();
  EXPECT_TRUE(events.WaitFor("dpSupport yes", 5s));
  EXPECT_TRUE(module->PodIsSupportDisplay());
  EXPECT_TRUE(module->PodIsSharingNow());
  // The pod's first ping asks for the status; its answer is a share start.
  EXPECT_FALSE(pod->WaitFor("CALL AsyncGetStatus", 5s).empty()) << pod->Transcript();
  EXPECT_TRUE(events.WaitFor("podCastStart 7 h264 9", 5s)) << events.Dump();

  // The return values tell only that the calls were taken on; the transcript checks below show
  // that they reached the pod, and with which arguments.
  EXPECT_TRUE(module->PodStartShare());
  EXPECT_TRUE(module->PodStopShare(42));
  EXPECT_TRUE(module->PodStartAudio("10.0.0.1", 5000, 5001, "k1"));
  EXPECT_TRUE(module->PodMuteAudio(true));
  EXPECT_EQ(pod->WaitFor("CALL StartShare", 5s), "CALL StartShare []");
  EXPECT_EQ(pod->WaitFor("CALL StopShare", 5s), "CALL StopShare [0]");  // the session id is not passed on
  EXPECT_EQ(pod->WaitFor("CALL StartAudio", 5s), "CALL StartAudio [\"10.0.0.1\", 5000, 5001, \"k1\"]");
  EXPECT_EQ(pod->WaitFor("CALL MuteAudio", 5s), "CALL MuteAudio [true]");

  pod->Command("notify KeypadClick [true]");
  // A status with SharingId 0 comes out as podCastStop 0, whereas the earlier status with a share
  // was announced as podCastStart 7.
  pod->Command("notify UpdateStatus [{\"SharingId\": 0, \"stShareInfo\": {\"codec\": \"\"}}]");
  EXPECT_TRUE(events.WaitFor("podKeypadClick down", 5s)) << events.Dump();
  EXPECT_TRUE(events.WaitFor("podCastStop 0", 5s)) << events.Dump();

  EXPECT_TRUE(module->PodControllerDisconnect());
  EXPECT_TRUE(events.WaitFor("pod ConnectState::Disconnected", 5s)) << events.Dump();
  // Counted after the Disconnected line was awaited, when the tunnel must already have been given
  // back.
  EXPECT_EQ(fake->OpenTunnels(), 0);
}

TEST_F(PodServices, ControllerReconnectsAfterThePodDropsIt) {
  StartPod();
  ASSERT_TRUE(module->PodControllerConnect());
  ASSERT_TRUE(events.WaitFor("pod ConnectState::Connected", 10s)) << events.Dump();
  pod->Command("drop");
  EXPECT_TRUE(events.WaitFor("pod ConnectState::Reconnecting", 10s)) << events.Dump();
  // An explicit disconnect has to win over the automatic reconnect, whatever stage that has
  // reached.
  EXPECT_TRUE(module->PodControllerDisconnect());
  EXPECT_TRUE(events.WaitFor("pod ConnectState::Disconnected", 10s)) << events.Dump();
}

// The pod reads at most one Close per controller client: a second Close and
// the destruction of a closed client write nothing more, a client never
// closed writes its Close when destroyed, and a Close whose write fails does
// not throw. Close reads no reply: the client still answers a call after it.
struct CloseCase {
  const char* name;
  int closes;
  bool connectionGone;  // the connection is closed before the first Close
  int seen;             // Close messages the pod reads
};

class PodControllerClose : public PodServices, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(PodControllerClose, AtMostOneCloseReachesThePod) {
  const CloseCase& c = GetParam();
  StartPod();
  // Connects straight to the pod's control port, without module or tunnel, so the messages counted
  // come from this one client.
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", pod->Port("ctrl"));
  auto protocol = CreateBoundedProtocol(socket);
  socket->open();
  {
    auto client = std::make_shared<CDpxControllerClient>(protocol);
    // A round trip before the first Close proves that the connection is up and served.
    client->ping();
    if (c.connectionGone) socket->close();
    // With the socket already closed the write fails here, and Close must swallow that failure.
    for (int i = 0; i < c.closes; ++i) EXPECT_NO_THROW(client->Close());
    if (!c.connectionGone) {
      // A Close that waited for a reply, or left the stream out of step, would break this call.
      EXPECT_NO_THROW(client->ping());
    }
  }
  // The inner block has ended by now, so the client was destroyed while the socket could still
  // carry the Close its destructor may write. In the NeverClosed case that is the one Close the
  // pod sees.
  socket->close();
  // Once the pod has logged the end of the connection no further Close can arrive, so the count
  // below is final.
  ASSERT_FALSE(pod->WaitFor("CLOSED ctrl", 5s).empty()) << pod->Transcript();
  EXPECT_EQ(pod->Count("CALL Close"), c.seen) << pod->Transcript();
}

INSTANTIATE_TEST_SUITE_P(Pod, PodControllerClose,
                         ::testing::Values(CloseCase{"NeverClosed", 0, false, 1}, CloseCase{"ClosedOnce", 1, false, 1},
                                           CloseCase{"ClosedTwice", 2, false, 1},
                                           CloseCase{"WriteFails", 2, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PodServices, UpgradeCheckAnnouncesTheFirstBusyStateOnce) {
  // The pod answers successive state queries with 1, 1, 2, 0. The first 1 is announced; neither
  // the repeated 1 nor the change to 2 may be.
  StartPod({"--upgrade-states", "1,1,2,0"});
  EXPECT_TRUE(module->PodCheckUpgrade());
  EXPECT_TRUE(events.WaitFor("upgrade 1", 5s)) << events.Dump();
  // Waits for something that must not happen: running into the 200 ms limit is the success case.
  EXPECT_FALSE(beamora::testing::WaitUntil(
      [&] { return events.Count("upgrade 1") > 1 || events.Count("upgrade 2") > 0; }, 200ms))
      << events.Dump();
  EXPECT_EQ(events.Count("upgrade 1"), 1);
  EXPECT_EQ(events.Count("upgrade 2"), 0);
}

TEST_F(PodServices, HostQueriesThroughTheTunnel) {
  // No PodControllerConnect is made here: these queries work without the controller connection.
  StartPod();
  EXPECT_EQ(module->GetHostWanIpByHostInfoService(), "203.0.113.7");
  const ShareRouteInfo route = module->GetHostShareRouteInfo("hw1");
  EXPECT_TRUE(route.success);
  EXPECT_EQ(route.shareRoute, "route-hw1");
  EXPECT_EQ(route.lang, "en");
}

TEST_F(PodServices, SlowHostQueriesAreInterruptedByTheWatchdog) {
  StartPod({"--slow-ms", "3000"});
  const auto start = std::chrono::steady_clock::now();
  const ShareRouteInfo route = module->GetHostShareRouteInfo("hw1");
  // The two queries report an interruption differently: the route query returns success = false,
  // the address query throws.
  EXPECT_FALSE(route.success);
  EXPECT_THROW(module->GetHostWanIpByHostInfoService(), std::exception);
  // Each answer is delayed by 3 s, so waiting out both would take at least 6 s; staying below that
  // shows the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST_F(PodServices, ThriftDownloadChecksTheWholeFile) {
  StartPod();
  const std::string path = TempPath("download.bin");
  // The last argument picks the transfer: false reads from the Thrift file server, true from the
  // TLS stream. The result is the number of bytes received.
  EXPECT_EQ(module->DownloadFile("127.0.0.1", kFilePodPort, path, kFileSize, false), kFileSize);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), PodFileContent(kFileSize));
  // The progress figures remain readable after the download has finished.
  const TransferProgress progress = module->GetTransferProgress();
  EXPECT_EQ(progress.transferredSize, kFileSize);
  EXPECT_EQ(progress.totalSize, kFileSize);
  ::unlink(path.c_str());

  // The first 100 bytes carry the upgrade identifiers, big-endian at 92 and 96.
  const std::string head = PodFileContent(100);
  // Bytes pass through uint8_t to prevent sign extension and are widened before shifting. At 92
  // the content is 84 8B 92 99 in hex, giving 0x848B9299, which is negative as an int, so the
  // identifiers are compared over their full 32 bits.
  auto be = [&head](int at) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint8_t>(head[at])) << 24) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(head[at + 1])) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(head[at + 2])) << 8) |
                            static_cast<uint32_t>(static_cast<uint8_t>(head[at + 3])));
  };
  const UpgradeIdInfo ids = module->GetUpgradeIdInfoByFile("127.0.0.1", kFilePodPort, 100, false);
  EXPECT_EQ(ids.ret, 1);
  EXPECT_EQ(ids.hwUpgradeId, be(92));
  EXPECT_EQ(ids.swUpgradeId, be(96));
  // The same file asked for with a size of 200 instead of 100 is refused with ret = -1.
  EXPECT_EQ(module->GetUpgradeIdInfoByFile("127.0.0.1", kFilePodPort, 200, false).ret, -1);
}

TEST_F(PodServices, ThriftDownloadWithAWrongChecksumFails) {
  StartPod({"--bad-crc"});
  const std::string path = TempPath("badcrc.bin");
  // The served bytes are the usual ones, so the failure comes from the checksum alone and is
  // reported as -1, not as a byte count.
  EXPECT_EQ(module->DownloadFile("127.0.0.1", kFilePodPort, path, kFileSize, false), -1);
  ::unlink(path.c_str());
}

// A server whose every slice runs past the asked range: only the asked bytes
// are kept, and the download ends at the file's size.
TEST_F(PodServices, ThriftDownloadKeepsOnlyTheAskedBytesOfEachSlice) {
  // Each slice carries 1000 bytes too many; writing them would make the file too long or overwrite
  // its neighbours.
  StartPod({"--overlong-slices", "1000"});
  const std::string path = TempPath("overlong.bin");
  EXPECT_EQ(module->DownloadFile("127.0.0.1", kFilePodPort, path, kFileSize, false), kFileSize);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().size(), static_cast<size_t>(kFileSize));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 300000-byte strings.
  EXPECT_TRUE(bytes.str() == PodFileContent(kFileSize)) << "the file holds the served bytes";
  ::unlink(path.c_str());
}

// Slices as the file server writes them: each range's own bytes and CRC-32,
// also when a range is asked again, overlaps another or runs past the end;
// large slices leave the server in a scatter send, small ones from its buffer.
TEST_F(PodServices, FileServerSlicesCarryTheirOwnBytesAndChecksum) {
  StartPod();
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", pod->Port("file"));
  Download::FileServerClient client(CreateBoundedProtocol(socket));
  socket->open();
  const std::string content = PodFileContent(kFileSize);
  struct Range {
    int offset;
    int size;
  };
  // Includes an exact repeat, the same start with a shorter length, a start shifted by one byte, a
  // range that overruns the end, one that begins exactly at the end, and one of zero length.
  const Range ranges[] = {{0, kFileSize}, {0, 1000},     {1000, 100000}, {1000, 100000}, {1000, 50000},
                          {1001, 100000}, {0, kFileSize}, {299000, 5000}, {kFileSize, 10}, {5, 0}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    Download::dataslice slice;
    client.getdata(slice, r.offset, r.size);
    // substr cuts the length at the end of the content: offset 299000 with size 5000 gives 1000
    // bytes, and offset 300000 gives none. An offset beyond 300000 would throw, so the table must
    // not hold one.
    const std::string want = content.substr(static_cast<size_t>(r.offset), static_cast<size_t>(r.size));
    EXPECT_EQ(slice.offset, r.offset);
    EXPECT_EQ(slice.size, static_cast<int32_t>(want.size()));
    EXPECT_TRUE(slice.data == want);
    // Thrift has no unsigned integers, so the checksum travels as a signed value and is cast back
    // before comparing.
    EXPECT_EQ(static_cast<uint32_t>(slice.crc32),
              calc_crc32(0, reinterpret_cast<const uint8_t*>(want.data()), want.size()));
  }
  Download::fileinfo info;
  client.getfileinfo(info);
  EXPECT_EQ(info.size, kFileSize);
  EXPECT_EQ(static_cast<uint32_t>(info.crc32),
            calc_crc32(0, reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  socket->close();
}

TEST_F(PodServices, TlsStreamDownloadReportsProgressAndStops) {
  StartPod();
  const std::string path = TempPath("stream.bin");
  EXPECT_EQ(module->DownloadFile("127.0.0.1", kStreamPodPort, path, kFileSize, true), kFileSize);
  // The final report is written just before the client closes; the tunnel
  // transport's close does not wait for queued bytes, so it may be cut off.
  const std::string report = pod->WaitFor("REPORT", 2s);
  if (!report.empty()) {
    // rfind with position 0 is a prefix test; whatever follows the size in the report is left
    // unchecked.
    EXPECT_EQ(report.rfind("REPORT 4 300000 ", 0), 0u) << pod->Transcript();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), PodFileContent(kFileSize));
  ::unlink(path.c_str());
}

TEST_F(PodServices, StopDuringAStreamDownloadEndsItEarly) {
  // The delay stretches the transfer so that there is time to stop it midway.
  StartPod({"--slow-ms", "20"});
  const std::string path = TempPath("stopped.bin");
  using marl::base::threading::Fiber;
  auto done = std::make_shared<std::promise<long long>>();
  auto result = done->get_future();
  // DownloadFile blocks its caller until the transfer ends, so it runs as a fiber while the test
  // thread watches. The lambda holds its own reference to the module.
  Fiber::Async(
      [module = module, path, done] {
        done->set_value(module->DownloadFile("127.0.0.1", kStreamPodPort, path, kFileSize, true));
      },
      Fiber::GetLogicExecutor(), "test.download");
  // Stopping before any byte has arrived would not test an interrupted transfer, so the first
  // progress is awaited.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return module->GetTransferProgress().transferredSize > 0; }));
  // The download waits as a fiber: the logic executor serves other tasks.
  auto other = std::make_shared<std::promise<void>>();
  auto served = other->get_future();
  Fiber::Async([other] { other->set_value(); }, Fiber::GetLogicExecutor(), "test.other");
  EXPECT_EQ(served.wait_for(1s), std::future_status::ready);
  // A zero wait just polls: the download must still be running, or the stop below would prove
  // nothing.
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
  EXPECT_GT(module->GetTransferProgress().transferredSize, 0);
  module->StopTransfer();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  const long long received = result.get();
  // A stopped download returns a count short of the full size.
  EXPECT_LT(received, kFileSize);
  ::unlink(path.c_str());
}

TEST(PodServicesWithoutPod, QueriesAnswerEmpty) {
  auto module = std::make_shared<RpcClientImpl>();
  module->OnStart();
  EXPECT_EQ(module->GetHostWanIpByHostInfoService(), "");
  EXPECT_FALSE(module->GetHostShareRouteInfo("hw").success);
  // With no pod to reach, the download answers 0, unlike the -1 given for a wrong checksum.
  EXPECT_EQ(module->DownloadFile("127.0.0.1", kFilePodPort, "/tmp/beamora-never", 10, false), 0);
  module->OnStop();
}

TEST(NetFileParts, CrcAndMemorySink) {
  // The published CRC-32 (IEEE 802.3, reflected) check values, whole and in
  // two pieces at every split.
  const std::pair<std::string, uint32_t> known[] = {
      {"", 0u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"message digest", 0x20159D7Fu},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu}};
  for (const auto& [text, crc] : known) {
    SCOPED_TRACE(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(calc_crc32(0, bytes, text.size()), crc);
    for (size_t split = 0; split <= text.size(); ++split) {
      // The first argument is the checksum so far, so feeding in the result of the first piece
      // must continue it as if the data had come whole. Splits at 0 and at the full length cover
      // empty pieces.
      EXPECT_EQ(calc_crc32(calc_crc32(0, bytes, split), bytes + split, text.size() - split), crc) << split;
    }
  }
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // No bytes leave the running checksum unchanged, even when it is not zero.
  EXPECT_EQ(calc_crc32(5, bytes, 0), 5u);

  SimpleDataCache cache(100);
  std::vector<uint8_t> first(60, 1);
  std::vector<uint8_t> second(60, 2);
  EXPECT_EQ(cache.write(first.data(), 60), 60);
  // Of 100 bytes 60 are taken, so only 40 of the next 60 fit; write reports what it stored, and 0
  // once the cache is full.
  EXPECT_EQ(cache.write(second.data(), 60), 40);
  EXPECT_EQ(cache.getSize(), 100);
  // Indexes 59 and 60 are the two sides of the seam between the writes.
  EXPECT_EQ(cache.getData()[59], 1);
  EXPECT_EQ(cache.getData()[60], 2);
  EXPECT_EQ(cache.write(second.data(), 1), 0);
  EXPECT_TRUE(cache.seek(-5, 1));
  EXPECT_TRUE(cache.seek(500, 0));  // clamped to the length

  // The directory does not exist, so nothing can be stored: write reports 0 bytes and close
  // reports the failure, neither by throwing.
  SimpleDataOuput sink("/nonexistent-dir/x", 0);
  EXPECT_EQ(sink.write(first.data(), 1), 0);
  EXPECT_FALSE(sink.close());
}

}  // namespace
}  // namespace marl::rpc_client
