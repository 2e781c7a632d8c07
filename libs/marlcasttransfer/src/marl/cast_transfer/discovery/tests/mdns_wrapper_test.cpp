// The multicast-DNS part against test peers on 127.0.0.1: the port and the
// group are moved to a test socket's port and to 127.0.0.1, so nothing needs
// privileges or leaves the host.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "beamora/pod_simulator.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/plugged_vnet.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/component_module.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/discovery/mdns_wrapper_impl.h"
#include "library_module.h"
#include "marl/cast_transfer/mdns/discovery_records.h"
#include "marl/cast_transfer/mdns/dns_message.h"
#include "netlayer/netlayer.h"


namespace marl::cast_transfer::discovery {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using marl::base::threading::Fiber;
using marl::base::threading::SignalConnection;

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
};

// A UDP socket of the test bound to 127.0.0.1 and an ephemeral port.
class TestSocket {
 public:
  TestSocket() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
  }
  ~TestSocket() { ::close(m_fd); }

  uint16_t Port() const { return m_port; }

  std::optional<Datagram> Recv(std::chrono::milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Datagram d;
    d.bytes.resize(9000);
    socklen_t length = sizeof d.from;
    ssize_t n = ::recvfrom(m_fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &length);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
  }

  // Everything waiting, then nothing for `quiet`: the number of datagrams taken.
  int Drain(std::chrono::milliseconds quiet) {
    int count = 0;
    while (Recv(quiet)) ++count;
    return count;
  }

  void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

MdnsSettings TestSettings(uint16_t port) {
  MdnsSettings s;
  s.port = port;
  s.group = "127.0.0.1";
  s.announceInterval = 100ms;
  s.queryInterval = 200ms;
  s.discoveryTime = 800ms;
  return s;
}

std::vector<std::string> TxtOf(const mdns::Message& m) {
  std::vector<std::string> txt;
  for (const auto& r : m.answers) {
    if (r.type == mdns::kTypeTxt) txt.insert(txt.end(), r.txt.begin(), r.txt.end());
  }
  return txt;
}

mdns::Message DecodeAnnouncement(const Datagram& d) {
  auto m = mdns::Decode(d.bytes.data(), d.bytes.size());
  EXPECT_TRUE(m.has_value());
  if (!m) return {};
  EXPECT_TRUE(m->IsResponse());
  EXPECT_TRUE(m->questions.empty());
  return *m;
}

MDNSInfo Info(const std::string& localIp = "127.0.0.1") {
  MDNSInfo info;
  info.localIp = localIp;
  info.localMacAddr = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, static_cast<int8_t>(0xF5)};
  info.podSn = "POD-0042";
  info.services = {{"share.ucp.port", 8000}, {"byod.ucp.port", 8002}, {"audio.relay.port", 8001},
                   {"share.ucp.port", 9000}};
  return info;
}

void ExpectSameInfo(const MDNSInfo& a, const MDNSInfo& b) {
  EXPECT_EQ(a.localIp, b.localIp);
  EXPECT_EQ(a.localMacAddr, b.localMacAddr);
  EXPECT_EQ(a.podSn, b.podSn);
  ASSERT_EQ(a.services.size(), b.services.size());
  for (size_t i = 0; i < a.services.size(); ++i) {
    EXPECT_EQ(a.services[i].serviceName, b.services[i].serviceName);
    EXPECT_EQ(a.services[i].servicePort, b.services[i].servicePort);
  }
}

TEST(MdnsWrapperAnnounce, PeriodicAnnouncementCarriesTheTxtKeysFromLocalIp) {
  TestSocket host;
  MdnsWrapperImpl mdns(TestSettings(host.Port()));
  mdns.SendMDNS2("127.0.0.1", SocketType::Bsd, Info());

  auto first = host.Recv(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  mdns::Message m = DecodeAnnouncement(*first);
  EXPECT_EQ(TxtOf(m), (std::vector<std::string>{"devmac=0a1b2c3d4ef5", "pod_sn=POD-0042", "audio.relay.port=8001",
                                                "byod.ucp.port=8002", "share.ucp.port=9000"}));
  bool hasAddress = false;
  for (const auto& r : m.answers) {
    if (r.type == mdns::kTypeA) hasAddress = r.a == std::array<uint8_t, 4>{127, 0, 0, 1};
  }
  EXPECT_TRUE(hasAddress);
  EXPECT_TRUE(host.Recv(2s)) << "the announcement repeats";

  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Bsd), Info());
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Vnet), MDNSInfo{});

  // A new record for the slot replaces the announcement.
  MDNSInfo next = Info();
  next.podSn = "POD-0043";
  mdns.SendMDNS2("127.0.0.1", SocketType::Bsd, next);
  host.Drain(50ms);
  auto replaced = host.Recv(2s);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(TxtOf(DecodeAnnouncement(*replaced)).at(1), "pod_sn=POD-0043");

  mdns.StopSendMDNS(SocketType::Bsd);
  host.Drain(50ms);
  EXPECT_FALSE(host.Recv(400ms)) << "nothing after the stop";
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Bsd), next);
}

TEST(MdnsWrapperAnnounce, SixteenServicesAnnounceTheFifteenLowestNames) {
  LogCapture log;
  TestSocket host;
  MdnsWrapperImpl mdns(TestSettings(host.Port()));
  MDNSInfo info = Info();
  info.services.clear();
  for (int i = 15; i >= 0; --i) info.services.push_back({"svc" + std::to_string(100 + i), 5000 + i});
  mdns.SendMDNS2("127.0.0.1", SocketType::Bsd, info);

  auto d = host.Recv(2s);
  ASSERT_TRUE(d);
  auto txt = TxtOf(DecodeAnnouncement(*d));
  ASSERT_EQ(txt.size(), 2u + 15u);
  EXPECT_EQ(txt[2], "svc100=5000");
  EXPECT_EQ(txt.back(), "svc114=5014");
  EXPECT_TRUE(log.Contains("Too many parameters to fit in answers array"));
}

struct Refused {
  const char* name;
  std::string hostIp;
  SocketType type;
  std::string localIp;
  const char* log;
  bool kept;  // the record is kept all the same
  std::string podSn = "POD-0042";
};

TEST(MdnsWrapperAnnounce, RefusedAnnouncementsSendNothing) {
  const Refused cases[] = {
      {"empty host", "", SocketType::Bsd, "127.0.0.1", "SendMDNS2 failed because hostIp is empty", false},
      {"gadget tunnel", "127.0.0.1", SocketType::Gadget, "127.0.0.1", "SendMDNS2 socketType:2 not supported", false},
      {"local text no address", "127.0.0.1", SocketType::Bsd, "pc.local", "localIp is no IPv4 address", true},
      {"local address out of range", "127.0.0.1", SocketType::Bsd, "10.0.0.300", "localIp is no IPv4 address", true},
      {"empty local address", "127.0.0.1", SocketType::Bsd, "", "localIp is no IPv4 address", true},
      {"serial beyond a TXT string", "127.0.0.1", SocketType::Bsd, "127.0.0.1", "does not encode", true,
       std::string(300, 'S')},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestSocket host;
    MdnsWrapperImpl mdns(TestSettings(host.Port()));
    MDNSInfo info = Info(c.localIp);
    info.podSn = c.podSn;
    mdns.SendMDNS2(c.hostIp, c.type, info);
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_FALSE(host.Recv(300ms));
    ExpectSameInfo(mdns.GetCurrentMDNSInfo(c.type), c.kept ? info : MDNSInfo{});
  }
}

TEST(MdnsWrapperAnnounce, OneSlotForTheComputerAndOneForEveryOtherType) {
  LogCapture log;
  TestSocket host;
  MdnsWrapperImpl mdns(TestSettings(host.Port()));
  MDNSInfo vnet = Info("192.168.100.2");
  vnet.podSn = "VNET";
  // Without a running virtual network the socket does not open: the
  // announcement fails, the record is kept.
  mdns.SendMDNS2("192.168.100.1", SocketType::Vnet, vnet);
  EXPECT_TRUE(log.WaitFor("SendMDNS2 failed socketType:1"));
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Vnet), vnet);
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Gadget), vnet);
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Bsd), MDNSInfo{});
  mdns.StopSendMDNS(SocketType::Vnet);
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Vnet), vnet);
}

// The virtual network of this test: the stack over a pod simulator that
// leases 192.168.100.2 and is 192.168.100.1 itself.
class MdnsWrapperVnet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_vnet.Start(&error, 3s)) << error;
    m_pod = &m_vnet.Pod();
  }

  beamora::testing::PluggedVnet m_vnet;
  beamora::testing::PodSimulator* m_pod = nullptr;
};

TEST_F(MdnsWrapperVnet, AnnouncementReachesThePodFromTheLeasedAddress) {
  constexpr uint16_t kPort = 5353;
  int fd = m_pod->UdpOpen("192.168.100.1", kPort);
  ASSERT_GE(fd, 0);
  m_pod->SetTimeouts(fd, 3s);
  MdnsSettings settings = TestSettings(kPort);
  settings.group = "224.0.0.251";
  MdnsWrapperImpl mdns(settings);
  MDNSInfo info = Info("192.168.100.2");
  mdns.SendMDNS2("192.168.100.1", SocketType::Vnet, info);

  std::vector<uint8_t> buffer(9000);
  vnet_sockaddr_in from{};
  vnet_socklen_t length = sizeof from;
  int n = m_pod->Net().RecvFrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<vnet_sockaddr*>(&from), &length);
  ASSERT_GT(n, 0);
  EXPECT_EQ(from.sin_addr.s_addr, vnet_inet_addr("192.168.100.2"));
  auto m = mdns::Decode(buffer.data(), static_cast<size_t>(n));
  ASSERT_TRUE(m);
  EXPECT_EQ(TxtOf(*m).at(1), "pod_sn=POD-0042");
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Vnet), info);
  ExpectSameInfo(mdns.GetCurrentMDNSInfo(SocketType::Bsd), MDNSInfo{});
  mdns.StopSendMDNS(SocketType::Vnet);
  m_pod->Net().Close(fd);
}

TEST(MdnsWrapperSettings, ProfileMovesPortGroupAndRunTime) {
  namespace profile = marl::base::profile;
  MdnsSettings defaults = MdnsSettings::FromProfile();
  EXPECT_EQ(defaults.port, 5353);
  EXPECT_EQ(defaults.group, "224.0.0.251");
  EXPECT_EQ(defaults.discoveryTime, 5000ms);

  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kPortKey, 40123));
  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kGroupKey, "127.0.0.1"));
  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kDiscoveryTimeKey, 7));
  MdnsSettings moved = MdnsSettings::FromProfile();
  EXPECT_EQ(moved.port, 40123);
  EXPECT_EQ(moved.group, "127.0.0.1");
  EXPECT_EQ(moved.discoveryTime, 9000ms);

  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kPortKey, 70000));
  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kGroupKey, "not a group"));
  ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kDiscoveryTimeKey, -4));
  MdnsSettings bad = MdnsSettings::FromProfile();
  EXPECT_EQ(bad.port, 5353);
  EXPECT_EQ(bad.group, "224.0.0.251");
  EXPECT_EQ(bad.discoveryTime, 2000ms);
  for (const char* key : {MdnsSettings::kPortKey, MdnsSettings::kGroupKey, MdnsSettings::kDiscoveryTimeKey}) {
    profile::ProfileDelete(key);
  }
}

// Two rooms with addresses, one as a JSON value, and one record without an
// address, as the room devices of the test answer.
const std::vector<beamora::testing::MdnsRoom> kTestRooms = {
    {"Room A", "10.1.2.3", "001122334455", false},
    {"Room B", "10.1.2.4", "66778899aabb", true},
    {"Room C", "", "ccddeeff0011", false},
};

// The finish events of one part, as they reach a worker job.
class FinishEvents {
 public:
  explicit FinishEvents(MdnsWrapper& mdns) : FinishEvents(mdns.Signals()) {}
  explicit FinishEvents(DiscoverySignals& signals)
      : m_connection(signals.onDeviceDiscoveryFinish.Connect(
            [this](int code, const std::string& message) {
              std::lock_guard lock(m_mutex);
              m_events.emplace_back(code, message);
              m_cv.notify_all();
            },
            Fiber::GetWorkerExecutor(), "test.onDeviceDiscoveryFinish")) {}
  ~FinishEvents() { m_connection.Disconnect(); }

  std::optional<std::pair<int, std::string>> Wait(std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return !m_events.empty(); })) return std::nullopt;
    return m_events.front();
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_events.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::pair<int, std::string>> m_events;
  SignalConnection m_connection;
};

std::vector<std::string> Addresses(const std::vector<CastDeviceInfo>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name + "/" + d.ipAddr + "/" + d.mac);
  return out;
}

const std::vector<std::string> kRooms = {"Room A/10.1.2.3/001122334455", "Room B/10.1.2.4/66778899aabb"};

TEST(MdnsWrapperDiscovery, RoomsFoundEndTheRunWithFinishAndStayAfterStop) {
  beamora::testing::RoomMdnsResponder room(kTestRooms);
  MdnsWrapperImpl mdns(TestSettings(room.Port()));
  FinishEvents events(mdns);
  EXPECT_TRUE(mdns.StartDeviceDiscovery());
  auto finish = events.Wait();
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->first, 900200);
  EXPECT_EQ(finish->second, "Discovery finish");
  EXPECT_GE(room.Queries(), 2) << "queries repeat during the run";
  EXPECT_EQ(Addresses(mdns.GetCastDeviceInfo()), kRooms);

  // The UI's stop comes after the timer here: the rooms are still there.
  mdns.StopDeviceDiscovery();
  EXPECT_EQ(Addresses(mdns.GetCastDeviceInfo()), kRooms);
  const int queries = room.Queries();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return room.Queries() != queries; }, 400ms)) << "the run has ended";
  EXPECT_EQ(events.Count(), 1u);

  // A new run starts from an empty list.
  EXPECT_TRUE(mdns.StartDeviceDiscovery());
  EXPECT_TRUE(mdns.GetCastDeviceInfo().empty());
  ASSERT_TRUE(room.WaitForAnswer());
  mdns.StopDeviceDiscovery();
  mdns.ClearCastDeviceInfo();
  EXPECT_TRUE(mdns.GetCastDeviceInfo().empty());
}

TEST(MdnsWrapperDiscovery, NoRoomEndsTheRunWithTimeout) {
  beamora::testing::RoomMdnsResponder silent;
  MdnsWrapperImpl mdns(TestSettings(silent.Port()));
  FinishEvents events(mdns);
  EXPECT_TRUE(mdns.StartDeviceDiscovery());
  auto finish = events.Wait();
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->first, 900408);
  EXPECT_EQ(finish->second, "Discovery timeout");
  EXPECT_GE(silent.Queries(), 1);
  mdns.StopDeviceDiscovery();
  EXPECT_TRUE(mdns.GetCastDeviceInfo().empty());
}

TEST(MdnsWrapperDiscovery, StopBeforeTheTimerCollectsAndRaisesNothing) {
  beamora::testing::RoomMdnsResponder room(kTestRooms);
  MdnsSettings settings = TestSettings(room.Port());
  settings.discoveryTime = 1500ms;
  MdnsWrapperImpl mdns(settings);
  FinishEvents events(mdns);
  EXPECT_TRUE(mdns.StartDeviceDiscovery());
  // A second start while running keeps the one run.
  EXPECT_TRUE(mdns.StartDeviceDiscovery());
  ASSERT_TRUE(room.WaitForAnswer());
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return !mdns.GetCastDeviceInfo().empty(); }, 100ms))
      << "the list is filled by the stop";
  mdns.StopDeviceDiscovery();
  EXPECT_EQ(Addresses(mdns.GetCastDeviceInfo()), kRooms);
  EXPECT_FALSE(events.Wait(1800ms));
}

// The module as its registration makes it, with the multicast-DNS traffic
// moved to a test port on 127.0.0.1 through the profile.
class MdnsWrapperModule : public ::testing::Test {
 protected:
  void Use(uint16_t port, int discoverySeconds = 0) {
    namespace profile = marl::base::profile;
    ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kPortKey, static_cast<int>(port)));
    ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kGroupKey, "127.0.0.1"));
    ASSERT_TRUE(profile::ProfileSet(MdnsSettings::kDiscoveryTimeKey, discoverySeconds));
    m_module = test::MakeLibraryModule<CastTransfer>();
    ASSERT_TRUE(m_module);
    m_module->OnStart();
  }
  void TearDown() override {
    if (m_module) m_module->OnStop();
    m_module.reset();
    for (const char* key : {MdnsSettings::kPortKey, MdnsSettings::kGroupKey, MdnsSettings::kDiscoveryTimeKey}) {
      marl::base::profile::ProfileDelete(key);
    }
  }

  std::shared_ptr<CastTransfer> m_module;
};

TEST_F(MdnsWrapperModule, AnnouncesWithTheLogLinesAndRefusesWithoutSending) {
  LogCapture log;
  TestSocket host;
  Use(host.Port());

  m_module->SendMDNS2("", SocketType::Bsd, Info());
  EXPECT_TRUE(log.Contains("SendMDNS2 failed because hostIp is empty"));
  m_module->SendMDNS2("127.0.0.1", SocketType::Gadget, Info());
  EXPECT_FALSE(host.Recv(300ms)) << "nothing sent for an empty host or the gadget tunnel";
  ExpectSameInfo(m_module->GetCurrentMDNSInfo(SocketType::Bsd), MDNSInfo{});

  m_module->SendMDNS2("127.0.0.1", SocketType::Bsd, Info());
  EXPECT_TRUE(log.Contains("SendMDNS2 hostIp:127.0.0.1 socketType:0 localIp:127.0.0.1 podSn:POD-0042"));
  auto d = host.Recv(2s);
  ASSERT_TRUE(d);
  EXPECT_EQ(TxtOf(DecodeAnnouncement(*d)).at(0), "devmac=0a1b2c3d4ef5");
  ExpectSameInfo(m_module->GetCurrentMDNSInfo(SocketType::Bsd), Info());

  m_module->StopSendMDNS(SocketType::Bsd);
  EXPECT_TRUE(log.Contains("StopSendMDNS socketType:0 "));
  host.Drain(1100ms);
  EXPECT_FALSE(host.Recv(1100ms)) << "nothing after the stop";
  ExpectSameInfo(m_module->GetCurrentMDNSInfo(SocketType::Bsd), Info());
}

TEST_F(MdnsWrapperModule, DiscoveryFinishReachesTheModuleSignals) {
  beamora::testing::RoomMdnsResponder room(kTestRooms);
  Use(room.Port());
  FinishEvents events(m_module->GetDiscoverySignals());
  EXPECT_TRUE(m_module->StartDeviceDiscovery());
  auto finish = events.Wait(4s);
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->first, 900200);
  EXPECT_EQ(finish->second, "Discovery finish");
  m_module->StopDeviceDiscovery();
  EXPECT_EQ(Addresses(m_module->GetCastDeviceInfo()), kRooms);
  EXPECT_TRUE(m_module->GetDeviceDiscoveryInfo().empty());
  m_module->ClearCastDeviceInfo();
  EXPECT_TRUE(m_module->GetCastDeviceInfo().empty());
}

}  // namespace
}  // namespace marl::cast_transfer::discovery
