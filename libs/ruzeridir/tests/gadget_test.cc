// The library against the simulator's pod through the device seam: arrival
// and events, tunnels to real sockets on 127.0.0.1, loops and commands. One
// library state serves the whole program, as in a real process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/gadget_device.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "echo_server.h"
#include "ruzeridir/ruzeridir.h"

namespace {

using beamora::testing::ReadFile;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::GadgetDevice;
using beamora::testing::devsim::Simulator;
using namespace std::chrono_literals;
using ruzeridir_test::Echo;

struct Events {
  std::mutex mutex;
  std::vector<gg_event_t> list;
  static void Callback(void* user, const gg_event_t* e) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->list.push_back(*e);
  }
  std::vector<uint32_t> Ids(uint32_t devid) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> ids;
    for (const auto& e : list) {
      if (e.devid == devid) ids.push_back(e.id);
    }
    return ids;
  }
  bool Has(uint32_t id, uint32_t devid) {
    for (uint32_t i : Ids(devid)) {
      if (i == id) return true;
    }
    return false;
  }
  int Count(uint32_t id, uint32_t devid) {
    int n = 0;
    for (uint32_t i : Ids(devid)) n += i == id;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    list.clear();
  }
};

// The process's one library, started against an in-process simulator.
struct Library {
  Simulator sim;
  beamora::testing::TempDir dir{"ruzeridir_gadget"};
  Events events;
  std::string log;
  Library() {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    log = (dir.path / "ruzeridir.log").string();
    gbase_log_set(0, 7);
    gbase_log_open(3, log.c_str());
    if (gbase_init() != 0) std::abort();
    gbase_evt_register(&Events::Callback, &events);
  }
  std::string LogText() { return ReadFile(dir.path / "ruzeridir-0.log"); }
};

Library* g_library = nullptr;
Library& Lib() {
  if (!g_library) g_library = new Library;  // threads of the library use it until the process ends
  return *g_library;
}

// The library's folder goes with the program's last test.
class LibraryFolder : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!g_library) return;
    gbase_exit();  // no new pods, no detection thread while the program exits
    std::filesystem::remove_all(g_library->dir.path);
  }
};
const auto* const g_folder = ::testing::AddGlobalTestEnvironment(new LibraryFolder);

// What a tunnel's callback received.
struct Sink {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  std::vector<int> messages;  // sizes
  std::vector<int> signals;   // 0 closed, -1 broken
  static void Callback(void* user, const uint8_t* data, int length) {
    auto* self = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (!data) {
      self->signals.push_back(length);
      return;
    }
    self->bytes.insert(self->bytes.end(), data, data + length);
    self->messages.push_back(length);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  std::vector<int> Signals() {
    std::lock_guard<std::mutex> lock(mutex);
    return signals;
  }
};

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 gen(seed);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// A pod plugged in for one test and reported ready.
class GadgetPodTest : public ::testing::Test {
 protected:
  void SetUp() override { Plug(); }
  void TearDown() override { Unplug(); }

  void Plug(const std::string& name = "pod", std::function<void(GadgetDevice&)> script = {}, uint32_t devid = 0) {
    m_name = name + std::to_string(++s_count);
    pod = std::make_unique<GadgetDevice>(Lib().sim, GadgetDevice::PathOf(m_name));
    if (script) script(*pod);
    Lib().sim.SetHandler(GadgetDevice::PathOf(m_name), pod->Handler());
    Lib().events.Clear();
    Lib().sim.Plug(GadgetDevice::Model(m_name));
    ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_SYS_CONNECT, devid); }, 10s)) << "pod not reported";
  }
  void Unplug() {
    if (!pod) return;
    Lib().sim.Unplug(m_name);
    EXPECT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_SYS_DISCONNECT, 0); }, 10s));
    Lib().sim.SetHandler(GadgetDevice::PathOf(m_name), nullptr);
    pod.reset();
  }
  void* Open(uint32_t type, uint16_t port, Sink* sink, uint32_t option = 1) {
    const uint32_t params[4] = {type, port, 0, option};
    void* handle = nullptr;
    EXPECT_EQ(ghigh_create2(&handle, params, sink, sink ? &Sink::Callback : nullptr), 0);
    return handle;
  }

  std::unique_ptr<GadgetDevice> pod;
  std::string m_name;
  static inline int s_count = 0;
};

TEST_F(GadgetPodTest, ArrivalReadsIdentityClearsBitsAndReportsState) {
  const GadgetDevice::Info info;
  // The network event follows the connect event on its own delivery.
  ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_NET_CONNECTED, 0); }, 10s));
  EXPECT_EQ(Lib().events.Ids(0), (std::vector<uint32_t>{GG_EVENTID_SYS_CONNECT, GG_EVENTID_NET_CONNECTED}));
  char mac[16], hw[32], sw[16];
  ASSERT_EQ(gmisc_mac(0, mac), 0);
  ASSERT_EQ(gmisc_hwver(0, hw), 0);
  ASSERT_EQ(gmisc_swver(0, sw), 0);
  EXPECT_EQ(std::string(mac), info.mac);
  EXPECT_EQ(std::string(hw), info.hwver);
  EXPECT_EQ(std::string(sw), info.swver);
  EXPECT_EQ(gmisc_mac(0, nullptr), 0);
  const auto sysinfo = pod->RequestsOf(GG_SYSINFO);
  ASSERT_FALSE(sysinfo.empty());
  EXPECT_EQ(sysinfo[0].total, 280u);
  EXPECT_EQ(sysinfo[0].Word(16) & 0xFFFF, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sysinfo[0].first.data()) + 20, 8), "1.3.1.61");
  const auto clr = pod->RequestsOf(GG_SYSCLR);
  ASSERT_EQ(clr.size(), 1u);
  EXPECT_EQ(clr[0].Word(16), 0xFFFFFFFFu);

  // A late registration gets the state at once.
  Events late;
  ASSERT_EQ(gbase_evt_register(&Events::Callback, &late), 0);
  EXPECT_EQ(late.Ids(0), (std::vector<uint32_t>{GG_EVENTID_SYS_CONNECT, GG_EVENTID_NET_CONNECTED}));
  gbase_evt_canceler(&Events::Callback);  // the first registration with it: the library's own
  gbase_evt_register(&Events::Callback, &Lib().events);
  gbase_evt_canceler(&Events::Callback);  // now `late`
  late.Clear();
  Lib().events.Clear();  // the re-registration's own replay

  // A repeated NET_CONNECTED is not passed on; the key pad and bandwidth are.
  pod->SendEvent(GG_EVENTID_NET_CONNECTED, {5});
  pod->SendEvent(GG_EVENTID_KEYPAD, {0x00020001, 77});
  ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_KEYPAD, 0); }));
  EXPECT_EQ(Lib().events.Count(GG_EVENTID_NET_CONNECTED, 0), 0) << "cleared above, and not repeated";
  {
    std::lock_guard<std::mutex> lock(Lib().events.mutex);
    const gg_event_t& k = Lib().events.list.back();
    EXPECT_EQ(k.value1, 0x00020001u);
    EXPECT_EQ(k.value2, 77u);
  }
  pod->SendEvent(GG_EVENTID_NET_DISCONNECT, {3});
  ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_NET_DISCONNECT, 0); }));
  EXPECT_TRUE(late.Ids(0).empty()) << "a cancelled registration hears nothing";
}

TEST_F(GadgetPodTest, UnplugReportsNetworkThenSystemAndCommandsFindNoPod) {
  // The arrival's network event comes on a delivery of its own: it is
  // awaited, or it may land after the clear below.
  ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_NET_CONNECTED, 0); }, 10s));
  Lib().events.Clear();
  Lib().sim.Unplug(m_name);
  ASSERT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_SYS_DISCONNECT, 0); }, 10s));
  EXPECT_EQ(Lib().events.Ids(0), (std::vector<uint32_t>{GG_EVENTID_NET_DISCONNECT, GG_EVENTID_SYS_DISCONNECT}));
  EXPECT_EQ(gmisc_led_set(0, 1, 1, 1, 0), GG_ENODEV);
  EXPECT_EQ(gmisc_mac(0, nullptr), GG_EFAULT);
  Lib().sim.SetHandler(GadgetDevice::PathOf(m_name), nullptr);
  pod.reset();
}

class GadgetArrivalTest : public GadgetPodTest {
 protected:
  void SetUp() override {}
};

TEST_F(GadgetArrivalTest, SysinfoIsRetriedUntilAnsweredAndPodTextsAreTerminated) {
  Plug("pod", [](GadgetDevice& d) {
    d.Drop(GG_SYSINFO, 3);
    GadgetDevice::Info info;
    info.mac = "0123456789abcdef";  // the whole field, no terminator
    d.SetInfo(info);
  });
  EXPECT_EQ(pod->RequestsOf(GG_SYSINFO).size(), 4u);
  char mac[16];
  ASSERT_EQ(gmisc_mac(0, mac), 0);
  EXPECT_EQ(std::string(mac, strnlen(mac, 16)), "0123456789abcde");
  EXPECT_NE(Lib().LogText().find("dev=0,device real new done"), std::string::npos);
}

TEST_F(GadgetArrivalTest, ASilentPodHoldsUpNoOther) {
  Simulator& sim = Lib().sim;
  GadgetDevice silent(sim, GadgetDevice::PathOf("silent"));
  silent.Delay(GG_SYSINFO, -1);
  sim.SetHandler(GadgetDevice::PathOf("silent"), silent.Handler());
  Lib().events.Clear();
  sim.Plug(GadgetDevice::Model("silent"));
  ASSERT_TRUE(WaitUntil([&] { return !silent.RequestsOf(GG_SYSINFO).empty(); }));
  const auto since = std::chrono::steady_clock::now();
  Plug("good", {}, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - since, 3s) << "the good pod took the second slot at once";
  EXPECT_FALSE(Lib().events.Has(GG_EVENTID_SYS_CONNECT, 0));
  sim.Unplug("silent");
  Lib().events.Clear();
  sim.Unplug(m_name);
  EXPECT_TRUE(WaitUntil([&] { return Lib().events.Has(GG_EVENTID_SYS_DISCONNECT, 1); }, 10s));
  sim.SetHandler(GadgetDevice::PathOf(m_name), nullptr);
  pod.reset();
  // The silent pod's arrival gives up once its slot is gone.
  EXPECT_TRUE(WaitUntil([&] { return Lib().LogText().find("dev=0,dev new2 failed") != std::string::npos; }, 10s));
  sim.SetHandler(GadgetDevice::PathOf("silent"), nullptr);
}

TEST_F(GadgetArrivalTest, InterfacesOfAnotherShapeAreNotOpened) {
  Simulator& sim = Lib().sim;
  sim.Plug(GadgetDevice::Model("wrongpage", 0xB022, "S1", 1, 1024, 0xFF00));
  sim.Plug(GadgetDevice::Model("small", 0xB022, "S2", 2, 512));
  sim.Plug(GadgetDevice::Model("otherpid", 0xB023, "S3", 3));
  Lib().events.Clear();
  EXPECT_TRUE(StaysFalse([&] { return Lib().events.Has(GG_EVENTID_SYS_CONNECT, 0); }, 2500ms));
  for (const char* name : {"wrongpage", "small", "otherpid"}) {
    EXPECT_EQ(sim.OpenCount(GadgetDevice::PathOf(name)), 0) << name;
    sim.Unplug(name);
  }
}

TEST_F(GadgetPodTest, TunnelEchoesEverySizeWhole) {
  Echo echo(false);
  for (size_t size : {size_t{1}, size_t{1000}, size_t{1001}, size_t{4000}, size_t{1} << 20}) {
    Sink sink;
    void* tunnel = Open(2, echo.port(), &sink);
    ASSERT_NE(tunnel, nullptr);
    const auto data = Pattern(size, static_cast<unsigned>(size));
    for (size_t at = 0; at < size; at += 65536) {
      const int n = static_cast<int>(std::min<size_t>(65536, size - at));
      ASSERT_EQ(ghigh_send(tunnel, data.data() + at, n, nullptr), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= size; }, 20s)) << size << " got " << sink.Size();
    {
      std::lock_guard<std::mutex> lock(sink.mutex);
      EXPECT_TRUE(sink.bytes == data) << size;
    }
    ghigh_destry(tunnel);
    ghigh_destry(tunnel);  // a second destroy finds nothing
    EXPECT_EQ(ghigh_send(tunnel, data.data(), 1, nullptr), GG_EFAULT);
  }
  EXPECT_TRUE(pod->Tunnels().empty()) << "every tunnel was closed at the pod";
}

// A pod plugged in again numbers its tunnels from the start: a handle of the
// earlier pod reaches nothing of the new one, and the new one's tunnel works.
TEST_F(GadgetPodTest, TunnelsOfAnEarlierPodNeverReachTheNextOne) {
  Echo echo(false);
  Sink first;
  void* old = Open(2, echo.port(), &first);
  ASSERT_NE(old, nullptr);
  const auto oldHandles = pod->Tunnels();
  Unplug();
  EXPECT_FALSE(first.Signals().empty()) << "the tunnel was told it broke";
  Plug();
  Sink second;
  void* fresh = Open(2, echo.port(), &second);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(pod->Tunnels(), oldHandles) << "the same pod-side number again";
  const uint8_t byte = 7;
  EXPECT_EQ(ghigh_send(old, &byte, 1, nullptr), GG_ENODEV);
  ghigh_destry(old);
  EXPECT_EQ(pod->Tunnels(), oldHandles) << "the old handle closed nothing on the new pod";
  ASSERT_EQ(ghigh_send(fresh, &byte, 1, nullptr), 0);
  EXPECT_TRUE(WaitUntil([&] { return second.Size() == 1; }));
  ghigh_destry(fresh);
}

// A tunnel whose pod was unplugged under it still ends its delivery when its
// handle is destroyed: the destroy waits for a callback that is running, and
// none runs after it returned.
TEST_F(GadgetPodTest, ATunnelDestroyedAfterItsPodWentEndsItsDelivery) {
  Echo echo(false);
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::atomic<bool> destroyed{false}, lateCall{false};
    static void Callback(void* user, const uint8_t* data, int) {
      auto* self = static_cast<Held*>(user);
      if (self->destroyed) self->lateCall = true;
      if (!data) return;  // the broken signal, told on the unplugging thread
      std::unique_lock<std::mutex> lock(self->mutex);
      self->entered = true;
      self->changed.notify_all();
      self->changed.wait(lock, [self] { return self->released; });
    }
    bool Entered() {
      std::lock_guard<std::mutex> lock(mutex);
      return entered;
    }
    void Release() {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      changed.notify_all();
    }
  } held;
  const uint32_t params[4] = {2, echo.port(), 0, 1};
  void* tunnel = nullptr;
  ASSERT_EQ(ghigh_create2(&tunnel, params, &held, &Held::Callback), 0);
  const auto handles = pod->Tunnels();
  ASSERT_EQ(handles.size(), 1u);
  pod->SendSocketData(handles[0], {1, 2, 3});
  ASSERT_TRUE(WaitUntil([&] { return held.Entered(); })) << "the callback holds the delivery thread";
  Unplug();
  std::thread destroyer([&] {
    ghigh_destry(tunnel);
    held.destroyed = true;
  });
  EXPECT_TRUE(StaysFalse([&] { return held.destroyed.load(); }, 300ms)) << "the destroy waits for the callback";
  held.Release();
  destroyer.join();
  EXPECT_TRUE(held.destroyed);
  EXPECT_FALSE(held.lateCall) << "no callback ran after the destroy";
}

TEST_F(GadgetPodTest, ASendIsFramedInThousandsUnderOneSid) {
  Echo echo(false);
  Sink sink;
  void* tunnel = Open(2, echo.port(), &sink);
  ASSERT_NE(tunnel, nullptr);
  const auto open = pod->RequestsOf(GG_SOCKOPEN);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].total, 288u);
  EXPECT_EQ(open[0].flags, GG_F_LONG);
  EXPECT_EQ(open[0].Word(32), echo.port());
  EXPECT_EQ(open[0].Word(36), 2u);
  EXPECT_EQ(open[0].Word(44), 1u);
  const auto data = Pattern(2500, 1);
  ASSERT_EQ(ghigh_send(tunnel, data.data(), 2500, nullptr), 0);
  EXPECT_EQ(ghigh_send(tunnel, data.data(), 0, nullptr), GG_EFAULT);
  int foreign[8] = {};
  EXPECT_EQ(ghigh_send(foreign, "x", 1, nullptr), GG_EFAULT) << "a pointer the library did not give out";
  EXPECT_EQ(ghigh_send(reinterpret_cast<void*>(0x1234), "x", 1, nullptr), GG_EFAULT) << "never read through";
  ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 2500; }));
  const auto sent = pod->RequestsOf(GG_SOCKDATA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].frameLengths, (std::vector<uint16_t>{1000, 1000, 500}));
  EXPECT_EQ(sent[0].total, 2500u);
  ghigh_destry(tunnel);
}

TEST_F(GadgetPodTest, TwoTunnelsToOnePortKeepTheirDataApart) {
  Echo echo(false);
  Sink a, b;
  void* ta = Open(2, echo.port(), &a);
  void* tb = Open(2, echo.port(), &b);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  const auto da = Pattern(1 << 20, 11), db = Pattern(1 << 20, 12);
  std::thread sa([&] {
    for (size_t at = 0; at < da.size(); at += 32768) ghigh_send(ta, da.data() + at, 32768, nullptr);
  });
  for (size_t at = 0; at < db.size(); at += 32768) ghigh_send(tb, db.data() + at, 32768, nullptr);
  sa.join();
  ASSERT_TRUE(WaitUntil([&] { return a.Size() >= da.size() && b.Size() >= db.size(); }, 30s));
  EXPECT_TRUE(a.bytes == da);
  EXPECT_TRUE(b.bytes == db);
  EXPECT_EQ(echo.Accepted(), 2);
  ghigh_destry(ta);
  ghigh_destry(tb);
}

TEST_F(GadgetPodTest, UdpTunnelCarriesDatagramsWhole) {
  Echo echo(true);
  Sink sink;
  void* tunnel = Open(1, echo.port(), &sink, 1);
  ASSERT_NE(tunnel, nullptr);
  const auto d = Pattern(3000, 5);
  ASSERT_EQ(ghigh_send(tunnel, d.data(), 3000, nullptr), 0);
  ASSERT_EQ(ghigh_send(tunnel, d.data(), 10, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 3010; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.messages, (std::vector<int>{3000, 10}));
  ghigh_destry(tunnel);
}

TEST_F(GadgetPodTest, ReadsWithoutCallbackComeInPiecesAndTimeOut) {
  Echo echo(false);
  void* tunnel = Open(2, echo.port(), nullptr);
  ASSERT_NE(tunnel, nullptr);
  char buffer[8];
  EXPECT_EQ(ghigh_recv(tunnel, buffer, sizeof buffer, 100), 0) << "nothing came in 100 ms";
  ASSERT_EQ(ghigh_send(tunnel, "0123456789", 10, nullptr), 0);
  std::string got;
  ASSERT_TRUE(WaitUntil([&] {
    const int n = ghigh_recv(tunnel, buffer, 4, 50);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    return got.size() >= 10;
  }));
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(ghigh_recv(tunnel, nullptr, 4, 0), GG_EFAULT);
  ghigh_destry(tunnel);
}

TEST_F(GadgetPodTest, BrokenTunnelsTellTheirCallbackOnce) {
  Echo echo(false);
  struct Case {
    const char* what;
    std::function<void(GadgetDevice&, uint32_t)> act;
    int signal;
  };
  const Case cases[] = {
      {"pod closes the tunnel", [](GadgetDevice& d, uint32_t h) { d.CloseTunnel(h); }, 0},
      {"sequence gap", [](GadgetDevice& d, uint32_t h) {
         d.InjectFault(GadgetDevice::kSkipSequence);
         d.SendSocketData(h, {1, 2, 3});
       }, -1},
      {"bad data CRC", [](GadgetDevice& d, uint32_t h) {
         d.InjectFault(GadgetDevice::kBadCrc);
         d.SendSocketData(h, {1, 2, 3});
       }, -1},
      {"message over 1 MiB", [](GadgetDevice& d, uint32_t h) { d.SendSocketData(h, Pattern(2 << 20, 3)); }, -1},
  };
  for (const Case& c : cases) {
    Sink sink;
    void* tunnel = Open(2, echo.port(), &sink);
    ASSERT_NE(tunnel, nullptr) << c.what;
    const auto handles = pod->Tunnels();
    ASSERT_EQ(handles.size(), 1u);
    c.act(*pod, handles[0]);
    ASSERT_TRUE(WaitUntil([&] { return !sink.Signals().empty(); })) << c.what;
    EXPECT_EQ(sink.Signals(), std::vector<int>{c.signal}) << c.what;
    EXPECT_EQ(sink.Size(), 0u) << c.what << ": nothing of a bad message is delivered";
    EXPECT_EQ(ghigh_send(tunnel, "x", 1, nullptr), GG_EIO) << c.what;
    ghigh_destry(tunnel);
  }
}

TEST_F(GadgetPodTest, LenientChecksDeliverABadCrcAndSoundHeadersStillCount) {
  Echo echo(false);
  Sink sink;
  void* tunnel = Open(2, echo.port(), &sink);
  ASSERT_NE(tunnel, nullptr);
  __atomic_store_n(&config_strict_checks, 0u, __ATOMIC_RELAXED);  // read by the library's threads
  pod->InjectFault(GadgetDevice::kBadCrc);
  pod->SendSocketData(pod->Tunnels()[0], {9, 9});
  pod->InjectFault(GadgetDevice::kBadHeaderSum);
  pod->SendSocketData(pod->Tunnels()[0], {8});
  const bool arrived = WaitUntil([&] { return sink.Size() >= 3; });
  __atomic_store_n(&config_strict_checks, 1u, __ATOMIC_RELAXED);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(sink.Signals().empty());
  const std::string log = Lib().LogText();
  EXPECT_NE(log.find("datchk mismatch"), std::string::npos);
  EXPECT_NE(log.find("hdrchk mismatch"), std::string::npos);
  ghigh_destry(tunnel);
}

TEST_F(GadgetPodTest, RefusedOpenFailsAndRaisesTheEvent) {
  pod->RefuseSockets(111);
  Lib().events.Clear();
  uint32_t params[4] = {2, 4444, 0, 1};
  void* handle = nullptr;
  EXPECT_EQ(ghigh_create(&handle, params, nullptr, nullptr), GG_EFAULT);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(Lib().events.Has(GG_EVENTID_SOK_CREATE_ERR, 0));
  pod->RefuseSockets(0);
  params[2] = 9;
  EXPECT_EQ(ghigh_create(&handle, params, nullptr, nullptr), GG_EFAULT) << "no pod with device id 9";
}

TEST_F(GadgetPodTest, LoopsEchoAndRejectEmptySends) {
  Sink sink;
  ASSERT_EQ(gmisc_loop_open(0, 7, &sink, &Sink::Callback), 0);
  EXPECT_EQ(gmisc_loop_open(0, 0, &sink, &Sink::Callback), GG_EFAULT);
  const auto d = Pattern(2100, 7);
  ASSERT_EQ(gmisc_loop_send(0, 7, d.data(), 2100, nullptr), 0);
  EXPECT_EQ(gmisc_loop_send(0, 7, d.data(), 0, nullptr), GG_EINVAL);
  EXPECT_EQ(gmisc_loop_send(0, 8, d.data(), 1, nullptr), GG_ENODEV);
  ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 2100; }));
  EXPECT_TRUE(sink.bytes == d);
  const auto raw = pod->RequestsOf(GG_RAWDATA);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].flags, GG_F_LONG | GG_F_LOOP);
  EXPECT_EQ(raw[0].handle, 7u);

  // A pod that keeps no requests still echoes.
  pod->KeepRequests(false);
  EXPECT_TRUE(pod->Requests().empty());
  ASSERT_EQ(gmisc_loop_send(0, 7, d.data(), 10, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 2110; }));
  EXPECT_TRUE(pod->Requests().empty());
  pod->KeepRequests(true);
  ASSERT_EQ(gmisc_loop_send(0, 7, d.data(), 10, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 2120; }));
  EXPECT_EQ(pod->RequestsOf(GG_RAWDATA).size(), 1u);
  EXPECT_EQ(gmisc_loop_close(0, 7), 0);
  EXPECT_EQ(gmisc_loop_close(0, 7), GG_ENODEV);
}

TEST_F(GadgetPodTest, LedRequestsCarryTheirFields) {
  ASSERT_EQ(gmisc_led_set(0, 2, 3, 4, 5), 0);
  ASSERT_TRUE(WaitUntil([&] { return !pod->RequestsOf(GG_LEDSET).empty(); }));
  const auto set = pod->RequestsOf(GG_LEDSET)[0];
  EXPECT_EQ(set.total, 280u);
  EXPECT_EQ(set.flags, 0u);
  EXPECT_EQ((std::vector<uint32_t>{set.Word(20), set.Word(24), set.Word(28), set.Word(32)}),
            (std::vector<uint32_t>{2, 3, 4, 5}));
  uint32_t mode = 0, value = 0, value2 = 0;
  ASSERT_EQ(gmisc_led_get(0, 2, &mode, &value, &value2), 0);
  EXPECT_EQ((std::vector<uint32_t>{mode, value, value2}), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(pod->RequestsOf(GG_LEDGET)[0].Word(20), 2u);
}

TEST_F(GadgetPodTest, ShellOutputIsCollectedUpToTheBuffer) {
  struct Case {
    std::string output;  // what the pod sends, NUL included where it ends
    int size;
    std::string expect;
  };
  const std::string long1500(1500, 'x');
  const Case cases[] = {
      {std::string("hi\0", 3), 64, "hi"},
      {std::string("a\0", 2), 2, "a"},
      {"abcdefgh", 5, "abcd"},  // fills the buffer exactly: no NUL needed
      {long1500 + std::string(1, '\0'), 2000, long1500},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string command = "cmd" + std::to_string(++n);
    pod->ScriptCommand(command, std::vector<uint8_t>(c.output.begin(), c.output.end()));
    std::vector<char> out(static_cast<size_t>(c.size), '?');
    ASSERT_EQ(gmisc_runcmd(0, out.data(), c.size, command.c_str()), 0) << command;
    EXPECT_EQ(std::string(out.data()), c.expect) << command;
    EXPECT_EQ(out[static_cast<size_t>(c.size) - 1], '\0');
  }
  const auto sent = pod->RequestsOf(GG_SYSCMD);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[0].handle, sent[1].handle);
  // The command handle is the C library's next random number over 0x12345678.
  std::srand(7);
  const uint32_t expected = static_cast<uint32_t>(std::rand()) + 0x12345678u;
  std::srand(7);
  pod->ScriptCommand("seeded", {'o', 'k', 0});
  std::vector<char> seeded(8, '?');
  ASSERT_EQ(gmisc_runcmd(0, seeded.data(), 8, "seeded"), 0);
  const auto all = pod->RequestsOf(GG_SYSCMD);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4].handle, expected);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].first.data()) + 20), "cmd1");
  EXPECT_EQ(gmisc_runcmd(0, nullptr, 0, "quiet"), 0) << "no buffer: sent, nothing awaited";
  EXPECT_EQ(gmisc_runcmd(0, nullptr, 0, ""), GG_EINVAL);
  EXPECT_EQ(gmisc_runcmd(5, nullptr, 0, "x"), GG_ENODEV);
}

TEST_F(GadgetPodTest, FilesGoBothWaysWhole) {
  beamora::testing::TempDir dir("ruzeridir_files");
  for (size_t size : {size_t{1}, size_t{1008}, size_t{1009}, size_t{4032}, size_t{4033}, size_t{3} << 20}) {
    const auto data = Pattern(size, static_cast<unsigned>(size) + 1);
    const std::string local = (dir.path / "out.bin").string();
    {
      std::ofstream f(local, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    }
    ASSERT_EQ(gmisc_file_push(0, "/tmp/pushed", local.c_str()), 0) << size;
    EXPECT_TRUE(pod->File("/tmp/pushed") == data) << size;
    pod->PutFile("/tmp/pulled", data);
    const std::string back = (dir.path / "back.bin").string();
    ASSERT_EQ(gmisc_file_pull(0, back.c_str(), "/tmp/pulled"), 0) << size;
    const std::string got = ReadFile(back);
    EXPECT_TRUE(std::vector<uint8_t>(got.begin(), got.end()) == data) << size;
    Sink sink;
    ASSERT_EQ(gmisc_file_pull2(0, "/tmp/pulled", &sink, &Sink::Callback), 0) << size;
    EXPECT_TRUE(sink.bytes == data) << size;
  }
  // Pushes from a file go in messages of 4032 bytes.
  const auto last = pod->RequestsOf(GG_FILEDATA);
  size_t messages = 0;
  for (const auto& r : last) messages += (r.flags & GG_F_FILE) && r.total == 4032;
  EXPECT_GE(messages, 780u);
  EXPECT_EQ(gmisc_file_pull(0, (dir.path / "x").c_str(), "/no/such"), GG_EFAULT);
  EXPECT_EQ(gmisc_file_push(0, "/tmp/p", (dir.path / "missing").c_str()), GG_EINVAL);
}

TEST_F(GadgetPodTest, MemoryPushesGoInOneFrameMessagesThenTheEndCheck) {
  const auto data = Pattern(2500, 9);
  ASSERT_EQ(gmisc_file_push2(0, "/tmp/mem", data.data(), 2500), 0);
  EXPECT_TRUE(pod->File("/tmp/mem") == data);
  const auto open = pod->RequestsOf(GG_FILEOPEN);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Word(20), 2500u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open[0].first.data()) + 24), "/tmp/mem");
  std::vector<uint32_t> totals;
  for (const auto& r : pod->RequestsOf(GG_FILEDATA)) totals.push_back(r.flags & GG_F_FILE ? r.total : 0);
  EXPECT_EQ(totals, (std::vector<uint32_t>{1008, 1008, 484, 0})) << "three data messages, then the end check";
  EXPECT_EQ(pod->RequestsOf(GG_FILECLOSE).size(), 1u);
  EXPECT_EQ(gmisc_file_push2(0, "/tmp/mem", data.data(), 0), GG_EINVAL);
}

TEST_F(GadgetPodTest, CommandsWithoutRepliesAndGuards) {
  EXPECT_EQ(gmisc_wificonn_set(0, 0), 0);
  EXPECT_EQ(pod->RequestsOf(GG_WIFIOFF).size(), 1u);
  GadgetDevice::Info info;
  uint8_t devd[128];
  // The pod reported device discovery: the request goes out.
  EXPECT_EQ(gmisc_devdinfo(0, "key", 1, 2, devd), 0);
  ASSERT_EQ(pod->RequestsOf(GG_DEVDINFO).size(), 1u);
  EXPECT_EQ(gmisc_env_set(0, 1, "wifi.psk", "secret-value"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !pod->RequestsOf(GG_ENVSET).empty(); }));
  EXPECT_EQ(Lib().LogText().find("secret-value"), std::string::npos) << "values are never logged";
  EXPECT_EQ(gmisc_upgrade(0, ""), GG_EINVAL);
  ASSERT_EQ(gmisc_upgrade(0, "/tmp/fw.img"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !pod->RequestsOf(GG_UPGRADE).empty(); }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pod->RequestsOf(GG_UPGRADE)[0].first.data()) + 16), "/tmp/fw.img");
}

TEST_F(GadgetPodTest, GadgetTimeoutsSilentPodFailsWithinItsBounds) {
  Lib().events.Clear();
  pod->Delay(GG_LEDGET, 1300);
  uint32_t mode = 99;
  EXPECT_EQ(gmisc_led_get(0, 1, &mode, nullptr, nullptr), GG_EFAULT);
  EXPECT_EQ(mode, 99u) << "nothing of a late answer is written";
  EXPECT_TRUE(Lib().events.Has(GG_EVENTID_USB_RES_TIMEOUT, 0));
  EXPECT_TRUE(WaitUntil([&] { return Lib().LogText().find("result find failed(sid=") != std::string::npos; }))
      << "the late answer finds nothing waiting";
  hwork_event_distribute(16, GG_EVENTID_USB_SEND_ERR);
  EXPECT_FALSE(Lib().events.Has(GG_EVENTID_USB_SEND_ERR, 16));
  pod->Delay(GG_SOCKOPEN, -1);
  const auto since = std::chrono::steady_clock::now();
  uint32_t params[4] = {2, 80, 0, 1};
  void* handle = nullptr;
  EXPECT_EQ(ghigh_create(&handle, params, nullptr, nullptr), GG_EFAULT);
  EXPECT_GE(std::chrono::steady_clock::now() - since, 2900ms);
  EXPECT_NE(Lib().LogText().find("sock open failed(Device not responding)"), std::string::npos);
}

TEST(GadgetBaseTest, SettingsStoredBeforeStartTakeEffectOnceAndTheBannerIsWrittenOnce) {
  Library& lib = Lib();
  EXPECT_EQ(gagt_log_get(5), 7) << "gbase_log_set(0, 7) before the start covers every area";
  EXPECT_EQ(gbase_log_get(9), 7);
  EXPECT_EQ(gbase_init(), 0) << "a second start answers 0";
  EXPECT_EQ(gbase_log_open(3, (lib.dir.path / "other.log").c_str()), 0);
  gagt_log(2, 3, "after the second start");
  const std::string text = lib.LogText();
  const std::string banner = "1.3.1.61 for ruzeridir build:Jun 23 2025,15:57:01.";
  const size_t first = text.find(banner);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(banner, first + 1), std::string::npos) << "one banner";
  EXPECT_NE(text.find("GAG  log :type=3,time=0,E=3,W=4,N=5,I=6,D=7"), std::string::npos);
  EXPECT_NE(text.find("after the second start"), std::string::npos) << "same kind: the output stays on its file";
  EXPECT_FALSE(std::filesystem::exists(lib.dir.path / "other-0.log"));
}

TEST(GadgetBaseTest, ExportsAreTheCFunctionsOfTheInterfaceOnly) {
  std::set<std::string> exported;
  for (const auto& s : beamora::testing::ExportedSymbols(RUZERIDIR_LIBRARY)) {
    if (s.kind == 'T' || s.kind == 'D' || s.kind == 'B') exported.insert(s.name);
  }
  ASSERT_FALSE(exported.empty()) << "nm could not read " << RUZERIDIR_LIBRARY;
  const char* const expected[] = {
      // base
      "gbase_log_set", "gbase_log_get", "gbase_log_open", "gbase_init", "gbase_exit", "gbase_evt_register",
      "gbase_evt_canceler", "gbase_version", "gbase_build",
      // tunnels and loops
      "ghigh_create", "ghigh_create2", "ghigh_destry", "ghigh_destry2", "ghigh_send", "ghigh_send2", "_ghigh_send",
      "ghigh_recv", "ghigh_stat", "gmisc_loop_open", "gmisc_loop_close", "gmisc_loop_send",
      // pod commands
      "gmisc_led_set", "gmisc_led_get", "gmisc_upgrade", "gmisc_upgrade_check", "gmisc_mac", "gmisc_devip",
      "gmisc_hstip", "gmisc_swver", "gmisc_hwver", "gmisc_sn", "gmisc_errflag_get", "gmisc_devdinfo", "gmisc_env_set",
      "gmisc_env_get", "gmisc_reboot", "gmisc_runcmd", "gmisc_file_push", "gmisc_file_pull", "gmisc_file_push2",
      "gmisc_file_pull2", "gmisc_factory_reset", "gmisc_bootram", "gmisc_wifiinfo", "gmisc_wificonn_set",
      "gmisc_wifidiag_get", "gmisc_byodmode_set", "gmisc_byodmode_get",
      // USB
      "gmisc_get_location", "gmisc_hid_scan_dev", "husb_setup", "husb_close", "husb_send", "husb_hwalloc",
      "husb_hwfree", "husb_get_location", "husb_dev_alive", "hid_open", "hid_write", "hid_read_timeout", "hid_close",
      "hid_get_report_length", "hid_get_location", "config_use_setupcid", "config_use_transcid",
      // work layer
      "xcrc32", "xsum16", "global_seq_inc", "global_seq_inc2", "hwork_init", "hwork_exit", "hwork_dev_notify",
      "hwork_dev_ready", "hwork_dev_recvtask", "hwork_dev_sn_temp_save", "hwork_event_register",
      "hwork_event_canceler", "hwork_event_distribute", "hwork_req_ack", "hwork_sock_open", "hwork_sock_close",
      "hwork_sock_send", "hwork_sock_recv",
      // support
      "gagt_log_init", "gagt_log_exit", "gagt_log_open", "gagt_log_set", "gagt_log_set2", "gagt_log_get",
      "gagt_log_name", "gagt_log", "gagt_vlog", "heap_mallocx", "heap_callocx", "heap_strdupx", "heap_reallocx",
      "heap_freex", "heap_show", "vmem_init", "vmem_exit", "vmem_get", "vmem_put", "spin_create", "spin_destroy",
      "spin_lock", "spin_unlock", "mutx_create", "mutx_destroy", "mutx_lock", "mutx_unlock", "wait_create",
      "wait_destroy", "wait_post", "wait_wait", "wait_wait_timeout", "tsklet_create", "tsklet_destroy", "did_get",
      "did_put", "profile_read_str", "profile_read_int", "profile_write_str", "profile_write_int", "file_bytes",
      "file_exist", "file_block", "timeval_2ms", "timeval_2us", "console_run", "console_exe"};
  for (const char* name : expected) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
  for (const auto& name : exported) {
    EXPECT_EQ(name.find("::"), std::string::npos) << name << ": no C++ symbol leaves the library";
  }
}

// A stop and a start in one process, as a launcher that disconnects and
// connects again does: each run after a stop finds its pod anew and carries a
// tunnel, and a registration of the new run hears nothing of the earlier run.
TEST(GadgetRestartTest, AStartAfterAStopFindsThePodAnewAndReplaysNothingOfTheLastRun) {
  Library& lib = Lib();
  const auto programBackend = beamora::os::CurrentDeviceBackend();
  Echo echo(false);
  Simulator other;
  const std::string name = "restart", nextName = "restart-next";
  GadgetDevice pod(lib.sim, GadgetDevice::PathOf(name));
  GadgetDevice next(other, GadgetDevice::PathOf(nextName));
  lib.sim.SetHandler(GadgetDevice::PathOf(name), pod.Handler());
  other.SetHandler(GadgetDevice::PathOf(nextName), next.Handler());
  Events second, third;
  Sink before;
  // Stops the library as the transfer module does (its registration first),
  // changes the world while it is stopped, starts it and registers `events`.
  auto restart = [](Events* events, const std::function<void()>& whileStopped) {
    gbase_evt_canceler(&Events::Callback);
    gbase_exit();
    whileStopped();
    ASSERT_EQ(gbase_init(), 0);
    ASSERT_EQ(gbase_evt_register(&Events::Callback, events), 0);
  };
  // The program's library again, whatever became of this test.
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] {
    for (int i = 0; i < 3; ++i) gbase_evt_canceler(&Events::Callback);
    gbase_exit();
    other.Unplug(nextName);
    lib.sim.Unplug(name);
    beamora::os::SetDeviceBackendForTesting(programBackend);
    gbase_init();
    gbase_evt_register(&Events::Callback, &lib.events);
    lib.sim.SetHandler(GadgetDevice::PathOf(name), nullptr);
    other.SetHandler(GadgetDevice::PathOf(nextName), nullptr);
  }};
  const uint32_t params[4] = {2, echo.port(), 0, 1};
  auto tunnelEchoes = [&] {
    Sink sink;
    void* tunnel = nullptr;
    if (ghigh_create2(&tunnel, params, &sink, &Sink::Callback) != 0 || !tunnel) return false;
    const uint8_t byte = 42;
    const bool echoed = ghigh_send(tunnel, &byte, 1, nullptr) == 0 && WaitUntil([&] { return sink.Size() == 1; });
    ghigh_destry(tunnel);
    return echoed;
  };

  lib.events.Clear();
  lib.sim.Plug(GadgetDevice::Model(name));
  ASSERT_TRUE(WaitUntil([&] { return lib.events.Has(GG_EVENTID_NET_CONNECTED, 0); }, 10s));
  void* old = nullptr;
  ASSERT_EQ(ghigh_create2(&old, params, &before, &Sink::Callback), 0);

  // The pod stays plugged through the stop.
  const size_t asked = pod.RequestsOf(GG_SYSINFO).size();
  restart(&second, [] {});
  EXPECT_TRUE(second.Ids(0).empty()) << "the first run's pod is not replayed at registration";
  EXPECT_EQ(before.Signals(), std::vector<int>{0}) << "the first run's tunnel was told it ended";
  ASSERT_TRUE(WaitUntil([&] { return second.Has(GG_EVENTID_NET_CONNECTED, 0); }, 10s)) << "the pod was found again";
  EXPECT_EQ(second.Ids(0), (std::vector<uint32_t>{GG_EVENTID_SYS_CONNECT, GG_EVENTID_NET_CONNECTED}));
  EXPECT_GT(pod.RequestsOf(GG_SYSINFO).size(), asked) << "its identity was read anew";
  EXPECT_TRUE(tunnelEchoes());
  const uint8_t byte = 1;
  EXPECT_EQ(ghigh_send(old, &byte, 1, nullptr), GG_ENODEV) << "the first run's tunnel reaches nothing";
  ghigh_destry(old);

  // While stopped the pod goes; the next comes through the device backend
  // current at the next start.
  restart(&third, [&] {
    lib.sim.Unplug(name);
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([&other] { return other.Connect(); }));
  });
  EXPECT_TRUE(third.Ids(0).empty()) << "the second run's pod is not replayed at registration";
  other.Plug(GadgetDevice::Model(nextName));
  ASSERT_TRUE(WaitUntil([&] { return third.Has(GG_EVENTID_NET_CONNECTED, 0); }, 10s)) << "the next pod was found";
  EXPECT_EQ(third.Ids(0), (std::vector<uint32_t>{GG_EVENTID_SYS_CONNECT, GG_EVENTID_NET_CONNECTED}));
  EXPECT_TRUE(tunnelEchoes());
  EXPECT_TRUE(pod.RequestsOf(GG_SOCKOPEN).size() == 2u) << "no tunnel of the third run went to the departed pod";
}

}  // namespace
