#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/pod_simulator.h"
#include "beamora/testing/wait.h"
#include "netlayer/netlayer.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::PodSimulator;

const vnet_device kDevices[] = {
    {"DPX7", 0x6993u | (0xB06Du << 16), 0xFF02},
    {"DPX7", 0x6993u | (0xB090u << 16), 0xFF02},
};

vnet_sockaddr_in Addr(const char* ip, uint16_t port) {
  vnet_sockaddr_in a{};
  a.sin_family = VNET_AF_INET;
  a.sin_port = vnet_htons(port);
  a.sin_addr.s_addr = vnet_inet_addr(ip);
  return a;
}

vnet_sockaddr* Sa(vnet_sockaddr_in& a) { return reinterpret_cast<vnet_sockaddr*>(&a); }

uint32_t NetIp(const char* ip) { return vnet_inet_addr(ip); }

std::string Ntoa(uint32_t netIp) { return vnet_inet_ntoa(vnet_in_addr{netIp}); }

class Vnet : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/netlayer-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_link = m_dir + "/link";
    m_cfg = m_dir + "/vnet.cfg";
    std::ofstream(m_cfg) << "# test stack\nlink = " << m_link << "\n";
    unsetenv("BEAMORA_VNET_LINK");
  }

  void TearDown() override {
    vnet_exit();
    m_pod.reset();
    std::filesystem::remove_all(m_dir);
  }

  void Init() { ASSERT_EQ(vnet_init(m_cfg.c_str(), kDevices, 2, &Vnet::Handler, this), 0) << errno; }

  PodSimulator& Pod(PodSimulator::Options o = {}) {
    o.linkPath = m_link;
    m_pod = std::make_unique<PodSimulator>(o);
    return *m_pod;
  }

  // Plugs the pod in and waits for the device event.
  vnet_event PlugIn(PodSimulator::Options o = {}) {
    auto& pod = Pod(o);
    EXPECT_TRUE(pod.Plug());
    auto ev = NextEvent(2s);
    EXPECT_TRUE(ev.has_value());
    EXPECT_EQ(ev.value_or(vnet_event{}).type, VNET_EVENT_DEVICE_CONNECTED);
    return ev.value_or(vnet_event{});
  }

  // Plugged in with the DHCP lease 192.168.100.2 in place.
  void Online() {
    auto dev = PlugIn();
    ASSERT_EQ(vnet_dhcp_start(dev.dev_id, nullptr), 0);
    auto ev = NextEvent(2s);
    ASSERT_TRUE(ev.has_value());
    ASSERT_EQ(ev->type, VNET_EVENT_ADDRESS_CHANGED);
  }

  std::optional<vnet_event> NextEvent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mu);
    if (!m_cv.wait_for(lock, timeout, [&] { return !m_events.empty(); })) return std::nullopt;
    vnet_event ev = m_events.front();
    m_events.erase(m_events.begin());
    return ev;
  }

  static void Handler(const vnet_event* ev, void* user) {
    auto* self = static_cast<Vnet*>(user);
    std::lock_guard lock(self->m_mu);
    self->m_threads.push_back(std::this_thread::get_id());
    self->m_events.push_back(*ev);
    if (self->m_onEvent) self->m_onEvent(*ev);
    self->m_cv.notify_all();
  }

  std::string m_dir, m_link, m_cfg;
  std::unique_ptr<PodSimulator> m_pod;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<vnet_event> m_events;
  std::vector<std::thread::id> m_threads;
  std::function<void(const vnet_event&)> m_onEvent;
};

TEST_F(Vnet, InitAnswersAsConfigured) {
  errno = 0;
  EXPECT_EQ(vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0), -1);
  EXPECT_EQ(errno, ENETDOWN);
  EXPECT_EQ(vnet_init(nullptr, nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(vnet_init((m_dir + "/missing.cfg").c_str(), kDevices, 2, nullptr, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);

  // No file, no environment: a stack without link, and never an event.
  ASSERT_EQ(vnet_init("", kDevices, 2, &Vnet::Handler, this), 0);
  EXPECT_EQ(vnet_init("", kDevices, 2, &Vnet::Handler, this), -1);
  EXPECT_EQ(errno, EALREADY);
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  EXPECT_EQ(s, 3);
  EXPECT_FALSE(NextEvent(200ms).has_value());
  EXPECT_EQ(vnet_exit(), 0);
  EXPECT_EQ(vnet_exit(), 0);

  // A path left behind by a stack that died is taken over.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, m_link.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(stale);

  // The link path from the environment, and a second stack on it refused.
  setenv("BEAMORA_VNET_LINK", m_link.c_str(), 1);
  ASSERT_EQ(vnet_init(nullptr, kDevices, 2, &Vnet::Handler, this), 0) << errno;
  netlayer::Engine other(netlayer::Engine::Role::Computer);
  EXPECT_EQ(other.Start({}, m_link), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  auto& pod = Pod();
  ASSERT_TRUE(pod.Plug());
  ASSERT_TRUE(NextEvent(2s).has_value());
}

TEST_F(Vnet, DeviceConnectCarriesLinkValueAndIdOnTheEventThread) {
  Init();
  PodSimulator::Options o;
  o.devId = 7;
  o.linkValue = 3;
  o.pid = 0xB090;
  auto ev = PlugIn(o);
  EXPECT_EQ(ev.dev_id, 7);
  EXPECT_EQ(ev.link, 3u);
  std::lock_guard lock(m_mu);
  ASSERT_EQ(m_threads.size(), 1u);
  EXPECT_NE(m_threads[0], std::this_thread::get_id());
}

TEST_F(Vnet, PodOutsideTheDeviceListOrASecondPodIsNotAttached) {
  Init();
  {
    PodSimulator::Options o;
    o.linkPath = m_link;
    o.usagePage = 0xFF01;
    PodSimulator stranger(o);
    ASSERT_TRUE(stranger.Plug());
    EXPECT_FALSE(NextEvent(300ms).has_value());
    EXPECT_FALSE(stranger.Plugged());
  }
  PlugIn();
  PodSimulator::Options o;
  o.linkPath = m_link;
  PodSimulator second(o);
  second.Plug();
  EXPECT_FALSE(NextEvent(300ms).has_value());
  EXPECT_FALSE(second.Plugged());
  EXPECT_TRUE(m_pod->Plugged());
}

TEST_F(Vnet, APeerSpeakingSomethingElseLosesTheLink) {
  Init();
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, m_link.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const char garbage[] = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_GT(::send(raw, garbage, sizeof garbage, MSG_NOSIGNAL), 0);
  timeval tv{2, 0};
  ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  EXPECT_EQ(::recv(raw, &b, 1, 0), 0) << "closed by the stack";
  ::close(raw);
  EXPECT_FALSE(NextEvent(100ms).has_value());
  PlugIn();
}

TEST_F(Vnet, DhcpGivesAddressEventWithNameAddressesAndMac) {
  struct Case {
    const char* label;
    bool option;
  };
  for (Case c : {Case{"no MAC option", false}, Case{"MAC option", true}}) {
    SCOPED_TRACE(c.label);
    Init();
    auto dev = PlugIn();
    const uint8_t mac[6] = {0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef};
    ASSERT_EQ(vnet_dhcp_start(dev.dev_id, c.option ? mac : nullptr), 0);
    auto req = m_pod->WaitDhcpRequest(1, 2s);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->hasMac, c.option);
    if (c.option) {
      EXPECT_EQ(std::memcmp(req->mac.data(), mac, 6), 0);
    }
    auto ev = NextEvent(2s);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->type, VNET_EVENT_ADDRESS_CHANGED);
    EXPECT_EQ(ev->dev_id, dev.dev_id);
    EXPECT_EQ(std::string(ev->name, 8), std::string("DPX7\0\0\0\0", 8));
    EXPECT_EQ(Ntoa(ev->local_addr), "192.168.100.2");
    EXPECT_EQ(Ntoa(ev->server_addr), "192.168.100.1");
    EXPECT_EQ(Ntoa(ev->gateway_addr), "192.168.100.1");
    EXPECT_EQ(Ntoa(ev->netmask), "255.255.255.0");
    if (c.option) {
      EXPECT_EQ(std::memcmp(ev->mac, mac, 6), 0);
    } else {
      EXPECT_EQ(ev->mac[0] & 0x03, 0x02) << "locally administered unicast";
    }
    ASSERT_EQ(vnet_exit(), 0);
    m_pod.reset();
  }
}

TEST_F(Vnet, DhcpStopReleasesTheAddressWithoutEvent) {
  Init();
  Online();
  int listener = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  auto any = Addr("0.0.0.0", 9000);
  ASSERT_EQ(vnet_bind(listener, Sa(any), 16), 0);
  ASSERT_EQ(vnet_listen(listener, 5), 0);
  int before = m_pod->TcpConnect("192.168.100.2", 9000);
  EXPECT_GE(before, 3) << errno;
  ASSERT_EQ(vnet_dhcp_stop(1), 0);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_pod->DhcpReleaseCount() != 0; }, 1s));
  EXPECT_EQ(m_pod->DhcpReleaseCount(), 1);
  EXPECT_FALSE(NextEvent(100ms).has_value());
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  auto peer = Addr("192.168.100.1", 8000);
  EXPECT_EQ(vnet_connect(s, Sa(peer), 16), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  EXPECT_EQ(m_pod->TcpConnect("192.168.100.2", 9000), -1);
  EXPECT_EQ(errno, ECONNREFUSED) << "nobody at the released address";
  EXPECT_EQ(vnet_dhcp_stop(1), 0) << "stopping twice is harmless";
}

TEST_F(Vnet, DhcpRequestIsRepeatedUntilThePodAnswers) {
  Init();
  PodSimulator::Options o;
  o.answerDhcp = false;
  auto dev = PlugIn(o);
  ASSERT_EQ(vnet_dhcp_start(dev.dev_id, nullptr), 0);
  ASSERT_TRUE(m_pod->WaitDhcpRequest(2, 4s).has_value());
  EXPECT_FALSE(NextEvent(0ms).has_value());
  m_pod->SetAnswerDhcp(true);
  auto ev = NextEvent(4s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_ADDRESS_CHANGED);
  EXPECT_EQ(vnet_dhcp_start(dev.dev_id + 1, nullptr), -1);
  EXPECT_EQ(errno, ENODEV);
}

TEST_F(Vnet, StaticAddressesNeedLocalRouterAndMask) {
  Init();
  auto dev = PlugIn();
  struct Case {
    const char *local, *router, *mask;
  };
  for (Case c : {Case{"10.1.1.2", "0.0.0.0", "0.0.0.0"}, Case{"10.1.1.2", "10.1.1.1", "0.0.0.0"},
                 Case{"0.0.0.0", "10.1.1.1", "255.255.255.0"}}) {
    EXPECT_EQ(vnet_set_static_ip(dev.dev_id, NetIp(c.local), NetIp(c.router), NetIp(c.mask), NetIp("10.1.1.1")), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_FALSE(m_pod->WaitStaticAddr(100ms).has_value());
  EXPECT_FALSE(NextEvent(0ms).has_value());

  ASSERT_EQ(vnet_set_static_ip(dev.dev_id, NetIp("10.1.1.2"), NetIp("10.1.1.254"), NetIp("255.255.255.0"),
                               NetIp("10.1.1.1")),
            0);
  auto ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_ADDRESS_CHANGED);
  EXPECT_EQ(Ntoa(ev->local_addr), "10.1.1.2");
  EXPECT_EQ(Ntoa(ev->server_addr), "10.1.1.1");
  EXPECT_EQ(Ntoa(ev->gateway_addr), "10.1.1.254");
  EXPECT_EQ(Ntoa(ev->netmask), "255.255.255.0");
  auto st = m_pod->WaitStaticAddr(2s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->local, "10.1.1.2");
  EXPECT_EQ(st->pod, "10.1.1.1");
  EXPECT_EQ(m_pod->DhcpRequestCount(), 0);

  // The static address is the computer's: the pod reaches a server on it.
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  auto a = Addr("10.1.1.2", 9100);
  ASSERT_EQ(vnet_bind(s, Sa(a), 16), 0);
  ASSERT_EQ(vnet_listen(s, 5), 0);
  int c = m_pod->TcpConnect("10.1.1.2", 9100);
  EXPECT_GE(c, 3) << errno;
}

TEST_F(Vnet, DisconnectRaisesEventResetsStreamsAndStopsDhcp) {
  Init();
  Online();
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  ASSERT_TRUE(m_pod->StartTcpEcho("0.0.0.0", 8000));
  auto a = Addr("192.168.100.1", 8000);
  ASSERT_EQ(vnet_connect(s, Sa(a), 16), 0);

  m_pod->Unplug();
  auto ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_DEVICE_DISCONNECTED);
  char b;
  EXPECT_EQ(vnet_recv(s, &b, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(vnet_dhcp_stop(ev->dev_id), 0);
  int u = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  EXPECT_EQ(vnet_sendto(u, "x", 1, 0, Sa(a), 16), -1);
  EXPECT_EQ(errno, ENETUNREACH);

  // Back again with DHCP unanswered, then gone: no request follows any more.
  m_pod->SetAnswerDhcp(false);
  ASSERT_TRUE(m_pod->Plug());
  ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_DEVICE_CONNECTED);
  EXPECT_FALSE(NextEvent(200ms).has_value()) << "DHCP does not restart by itself";
  ASSERT_EQ(vnet_dhcp_start(ev->dev_id, nullptr), 0);
  ASSERT_TRUE(m_pod->WaitDhcpRequest(2, 2s).has_value());
  m_pod->Unplug(true);  // this time the pod says so first
  ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_DEVICE_DISCONNECTED);
  int before = m_pod->DhcpRequestCount();
  ASSERT_TRUE(m_pod->Plug());
  ASSERT_TRUE(NextEvent(2s).has_value());
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return m_pod->DhcpRequestCount() != before; }, 2500ms));
}

TEST_F(Vnet, HandlerMayStartDhcpButNotExit) {
  m_onEvent = [](const vnet_event& ev) {
    if (ev.type == VNET_EVENT_DEVICE_CONNECTED) {
      EXPECT_EQ(vnet_dhcp_start(ev.dev_id, nullptr), 0);
      EXPECT_EQ(vnet_exit(), -1);
      EXPECT_EQ(errno, EDEADLK);
    }
  };
  Init();
  PlugIn();
  auto ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_ADDRESS_CHANGED);
  std::lock_guard lock(m_mu);
  EXPECT_EQ(m_threads[0], m_threads[1]);
}

// The calls and arguments of the virtual-network TCP server, against a client
// on the pod.
TEST_F(Vnet, TcpServerServesAPodClient) {
  Init();
  Online();
  int server = vnet_socket(2, 1, 0);
  ASSERT_GE(server, 3);
  int one = 1;
  ASSERT_GE(vnet_setsockopt(server, 0xfff, 4, &one, 4), 0);
  uint8_t addr[16] = {};
  addr[1] = 2;
  uint16_t port = vnet_htons(9000);
  uint32_t ip = vnet_inet_addr("192.168.100.2");
  std::memcpy(addr + 2, &port, 2);
  std::memcpy(addr + 4, &ip, 4);
  ASSERT_GE(vnet_bind(server, reinterpret_cast<vnet_sockaddr*>(addr), 16), 0);
  ASSERT_GE(vnet_listen(server, 5), 0);

  auto served = std::async(std::launch::async, [server] {
    std::string log;
    int client = -1;
    for (int round = 0; round < 5 && client < 0; ++round) {
      vnet_fd_set set;
      VNET_FD_ZERO(&set);
      VNET_FD_SET(server, &set);
      vnet_timeval tv{1, 0};
      int activity = vnet_select(server + 1, &set, nullptr, nullptr, &tv);
      if (activity > 0 && VNET_FD_ISSET(server, &set)) client = vnet_accept(server, nullptr, nullptr);
    }
    if (client < 0) return std::string("no client");
    uint8_t peer[16] = {};
    vnet_socklen_t peerLen = 16;
    if (vnet_getpeername(client, reinterpret_cast<vnet_sockaddr*>(peer), &peerLen) != 0)
      return std::string("getpeername");
    vnet_sockaddr_in in;
    std::memcpy(&in, peer, 16);
    log += vnet_inet_ntoa(in.sin_addr);
    log += ":" + std::to_string(vnet_ntohs(in.sin_port)) + " family " + std::to_string(peer[1]) + " ";
    for (;;) {
      vnet_fd_set set;
      VNET_FD_ZERO(&set);
      VNET_FD_SET(client, &set);
      vnet_timeval tv{1, 0};
      int activity = vnet_select(client + 1, &set, nullptr, nullptr, &tv);
      if (activity < 0) return log + "select error";
      if (activity == 0 || !VNET_FD_ISSET(client, &set)) continue;
      char buf[1024];
      int n = vnet_recv(client, buf, 1024, 0);
      if (n == 0) break;
      if (n < 0) return log + "recv error " + std::to_string(errno);
      log.append(buf, static_cast<size_t>(n));
      vnet_send(client, buf, static_cast<size_t>(n), 0);
    }
    log += " closed";
    vnet_shutdown(client, 2);
    vnet_closesocket(client);
    return log;
  });

  int c = m_pod->TcpConnect("192.168.100.2", 9000);
  ASSERT_GE(c, 3) << errno;
  vnet_sockaddr_in local{};
  vnet_socklen_t len = sizeof local;
  ASSERT_EQ(m_pod->Net().GetSockName(c, reinterpret_cast<vnet_sockaddr*>(&local), &len), 0);
  ASSERT_TRUE(m_pod->SendAll(c, "hello pod"));
  EXPECT_EQ(m_pod->RecvExactly(c, 9, 2s), "hello pod");
  m_pod->Net().Close(c);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), "192.168.100.1:" + std::to_string(vnet_ntohs(local.sin_port)) + " family 2 hello pod closed");
  vnet_shutdown(server, 2);
  EXPECT_EQ(vnet_closesocket(server), 0);
}

TEST_F(Vnet, ComputerClientMovesAMegabyteThroughThePod) {
  Init();
  Online();
  ASSERT_TRUE(m_pod->StartTcpEcho("192.168.100.1", 8000));
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  vnet_timeval tv{5, 0};
  ASSERT_EQ(vnet_setsockopt(s, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv), 0);
  auto a = Addr("192.168.100.1", 8000);
  ASSERT_EQ(vnet_connect(s, Sa(a), 16), 0);
  vnet_sockaddr_in me{};
  vnet_socklen_t len = sizeof me;
  ASSERT_EQ(vnet_getsockname(s, reinterpret_cast<vnet_sockaddr*>(&me), &len), 0);
  EXPECT_EQ(Ntoa(me.sin_addr.s_addr), "192.168.100.2");

  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  auto writer = std::async(std::launch::async, [&] {
    size_t off = 0;
    while (off < data.size()) {
      int n = vnet_write(s, data.data() + off, data.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return vnet_shutdown(s, VNET_SHUT_WR) == 0;
  });
  std::string got;
  std::vector<char> buf(70000);
  for (;;) {
    int n = vnet_read(s, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(Vnet, SelectSetLayoutAndDescriptorNumbers) {
  vnet_fd_set set;
  VNET_FD_ZERO(&set);
  VNET_FD_SET(3, &set);
  EXPECT_EQ(set.fd_bits[0], 0x01);
  VNET_FD_SET(12, &set);
  EXPECT_EQ(set.fd_bits[1], 0x02);
  VNET_FD_SET(66, &set);
  EXPECT_EQ(set.fd_bits[7], 0x80);
  vnet_fd_set before = set;
  VNET_FD_SET(67, &set);
  VNET_FD_SET(2, &set);
  EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);
  EXPECT_FALSE(VNET_FD_ISSET(67, &set));
  EXPECT_EQ(sizeof(vnet_fd_set), 8u);
  EXPECT_EQ(sizeof(vnet_sockaddr_in), 16u);

  Init();
  Online();
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) fds.push_back(vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0));
  EXPECT_EQ(fds.front(), 3);
  EXPECT_EQ(fds.back(), 66);
  EXPECT_EQ(vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0), -1);
  EXPECT_EQ(errno, ENFILE);
  ASSERT_EQ(vnet_closesocket(10), 0);
  EXPECT_EQ(vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0), 10) << "lowest free number again";

  auto a = Addr("192.168.100.2", 5000);
  ASSERT_EQ(vnet_bind(66, Sa(a), 16), 0);
  int pod = m_pod->UdpOpen("192.168.100.1", 0);
  auto to = PodSimulator::Address("192.168.100.2", 5000);
  ASSERT_EQ(m_pod->Net().SendTo(pod, "x", 1, 0, reinterpret_cast<vnet_sockaddr*>(&to), 16), 1);
  VNET_FD_ZERO(&set);
  VNET_FD_SET(3, &set);
  VNET_FD_SET(66, &set);
  vnet_timeval tv{1, 0};
  ASSERT_EQ(vnet_select(67, &set, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(set.fd_bits[0], 0);
  EXPECT_EQ(set.fd_bits[7], 0x80);

  // nfds leaves out what lies above it; an empty wait times out.
  VNET_FD_ZERO(&set);
  VNET_FD_SET(66, &set);
  tv = {0, 100000};
  EXPECT_EQ(vnet_select(66, &set, nullptr, nullptr, &tv), 0);
  EXPECT_EQ(set.fd_bits[7], 0) << "a wait that timed out leaves an empty set";
  vnet_fd_set wr;
  VNET_FD_ZERO(&wr);
  VNET_FD_SET(3, &wr);
  VNET_FD_SET(66, &wr);
  tv = {0, 0};
  EXPECT_EQ(vnet_select(67, nullptr, &wr, nullptr, &tv), 2) << "datagram sockets are writable";

  ASSERT_EQ(vnet_closesocket(3), 0);
  VNET_FD_ZERO(&set);
  VNET_FD_SET(3, &set);
  EXPECT_EQ(vnet_select(4, &set, nullptr, nullptr, &tv), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Vnet, UdpBothWaysAndMulticast) {
  Init();
  Online();
  ASSERT_TRUE(m_pod->StartUdpEcho("192.168.100.1", 7000));
  int u = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  vnet_timeval tv{2, 0};
  ASSERT_EQ(vnet_setsockopt(u, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv), 0);
  auto me = Addr("192.168.100.2", 5000);
  ASSERT_EQ(vnet_bind(u, Sa(me), 16), 0);
  auto echo = Addr("192.168.100.1", 7000);
  ASSERT_EQ(vnet_sendto(u, "ping", 4, 0, Sa(echo), 16), 4);
  char buf[100];
  vnet_sockaddr_in from{};
  vnet_socklen_t len = sizeof from;
  ASSERT_EQ(vnet_recvfrom(u, buf, sizeof buf, 0, Sa(from), &len), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(Ntoa(from.sin_addr.s_addr), "192.168.100.1");
  EXPECT_EQ(vnet_ntohs(from.sin_port), 7000);
  EXPECT_EQ(len, 16u);

  // Pod first; a short buffer truncates the datagram.
  int p = m_pod->UdpOpen("192.168.100.1", 6001);
  auto to = PodSimulator::Address("192.168.100.2", 5000);
  ASSERT_EQ(m_pod->Net().SendTo(p, "0123456789", 10, 0, reinterpret_cast<vnet_sockaddr*>(&to), 16), 10);
  ASSERT_EQ(vnet_recvfrom(u, buf, 4, 0, Sa(from), &len), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(vnet_ntohs(from.sin_port), 6001);
  // Not addressed to the computer: never delivered.
  auto other = PodSimulator::Address("192.168.100.9", 5000);
  m_pod->Net().SendTo(p, "lost", 4, 0, reinterpret_cast<vnet_sockaddr*>(&other), 16);
  EXPECT_EQ(vnet_recv(u, buf, sizeof buf, VNET_MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);

  // Multicast only to members, both directions.
  int joined = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  int outside = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  int reuse = 1;
  for (int s : {joined, outside}) {
    ASSERT_EQ(vnet_setsockopt(s, VNET_SOL_SOCKET, VNET_SO_REUSEADDR, &reuse, 4), 0);
    ASSERT_EQ(vnet_setsockopt(s, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv), 0);
    auto any = Addr("0.0.0.0", 5353);
    ASSERT_EQ(vnet_bind(s, Sa(any), 16), 0);
  }
  vnet_ip_mreq mreq{{vnet_inet_addr("224.0.0.251")}, {vnet_inet_addr("192.168.100.2")}};
  ASSERT_EQ(vnet_setsockopt(joined, VNET_IPPROTO_IP, VNET_IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
  auto group = PodSimulator::Address("224.0.0.251", 5353);
  ASSERT_EQ(m_pod->Net().SendTo(p, "mdns", 4, 0, reinterpret_cast<vnet_sockaddr*>(&group), 16), 4);
  ASSERT_EQ(vnet_recv(joined, buf, sizeof buf, 0), 4);
  EXPECT_EQ(vnet_recv(outside, buf, sizeof buf, VNET_MSG_DONTWAIT), -1);

  int podGroup = m_pod->UdpOpen("0.0.0.0", 5353);
  ASSERT_EQ(m_pod->Net().SetSockOpt(podGroup, VNET_IPPROTO_IP, VNET_IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
  auto g = Addr("224.0.0.251", 5353);
  ASSERT_EQ(vnet_sendto(joined, "announce", 8, 0, Sa(g), 16), 8);
  EXPECT_EQ(m_pod->RecvExactly(podGroup, 8, 2s), "announce");
}

TEST_F(Vnet, ErrorsAnswerNegativeWithErrno) {
  Init();
  struct Case {
    const char* label;
    std::function<int()> call;
    int err;
  };
  char b[4];
  auto peer = Addr("192.168.100.1", 8000);
  auto mine = Addr("192.168.100.2", 8000);
  std::vector<Case> beforeAddress = {
      {"recv on 40", [&] { return vnet_recv(40, b, 4, 0); }, EBADF},
      {"send on 2", [&] { return vnet_send(2, b, 4, 0); }, EBADF},
      {"close 67", [] { return vnet_closesocket(67); }, EBADF},
      {"accept on -1", [] { return vnet_accept(-1, nullptr, nullptr); }, EBADF},
      {"family 10", [] { return vnet_socket(10, VNET_SOCK_STREAM, 0); }, EAFNOSUPPORT},
      {"type 3", [] { return vnet_socket(VNET_AF_INET, 3, 0); }, ESOCKTNOSUPPORT},
      {"connect without address",
       [&] { return vnet_connect(vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0), Sa(peer), 16); }, ENETUNREACH},
      {"bind to an address not ours",
       [&] { return vnet_bind(vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0), Sa(mine), 16); }, EADDRNOTAVAIL},
      {"unknown option",
       [&] {
         int one = 1;
         return vnet_setsockopt(vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0), 0xfff, 0x77, &one, 4);
       },
       ENOPROTOOPT},
  };
  for (auto& c : beforeAddress) {
    SCOPED_TRACE(c.label);
    errno = 0;
    EXPECT_LT(c.call(), 0);
    EXPECT_EQ(errno, c.err);
  }

  Online();
  int refused = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  EXPECT_EQ(vnet_connect(refused, Sa(peer), 16), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  int first = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  int second = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  ASSERT_EQ(vnet_bind(first, Sa(mine), 16), 0);
  ASSERT_EQ(vnet_listen(first, 5), 0);
  EXPECT_EQ(vnet_bind(second, Sa(mine), 16), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(vnet_recv(first, b, 4, 0), -1);
  EXPECT_EQ(errno, ENOTCONN);
  EXPECT_EQ(vnet_inet_addr("192.168.1"), VNET_INADDR_NONE);
  EXPECT_EQ(vnet_inet_addr("1.2.3.256"), VNET_INADDR_NONE);

  // Closed peer: recv answers 0; sending on finds the connection reset.
  int c = m_pod->TcpConnect("192.168.100.2", 8000);
  ASSERT_GE(c, 3);
  int s = vnet_accept(first, nullptr, nullptr);
  ASSERT_GE(s, 3);
  m_pod->Net().Close(c);
  EXPECT_EQ(vnet_recv(s, b, 4, 0), 0);
  int result = 0;
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return (result = vnet_send(s, "data", 4, 0)) < 0; }, 500ms));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(vnet_closesocket(s), 0);
  EXPECT_EQ(vnet_recv(s, b, 4, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Vnet, ExitWithOpenSocketsAndAConnectedDeviceEndsCleanly) {
  Init();
  Online();
  ASSERT_TRUE(m_pod->StartTcpEcho("0.0.0.0", 8000));
  int listener = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  auto mine = Addr("192.168.100.2", 9000);
  ASSERT_EQ(vnet_bind(listener, Sa(mine), 16), 0);
  ASSERT_EQ(vnet_listen(listener, 5), 0);
  int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  auto peer = Addr("192.168.100.1", 8000);
  ASSERT_EQ(vnet_connect(s, Sa(peer), 16), 0);
  auto blockedRecv = std::async(std::launch::async, [s] {
    char b[16];
    int n = vnet_recv(s, b, sizeof b, 0);
    return std::make_pair(n, errno);
  });
  auto blockedAccept = std::async(std::launch::async, [listener] {
    int n = vnet_accept(listener, nullptr, nullptr);
    return std::make_pair(n, errno);
  });
  // Both calls are blocked in the stack (neither has answered).
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        return blockedRecv.wait_for(0s) == std::future_status::ready ||
               blockedAccept.wait_for(0s) == std::future_status::ready;
      },
      100ms));

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(vnet_exit(), 0);
  // The stack's threads run on real time: these bounds only catch a hang.
  EXPECT_LT(beamora::testing::Measured("exit with blocked calls", start), 10s);
  ASSERT_EQ(blockedRecv.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(blockedAccept.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blockedRecv.get(), std::make_pair(-1, ENETDOWN));
  EXPECT_EQ(blockedAccept.get(), std::make_pair(-1, ENETDOWN));
  EXPECT_FALSE(NextEvent(200ms).has_value()) << "no event after exit";
  EXPECT_EQ(vnet_recv(s, nullptr, 0, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return !m_pod->Plugged(); }, 1s));

  // The stack starts again on the same path and takes the pod back.
  Init();
  ASSERT_TRUE(m_pod->Plug());
  auto ev = NextEvent(2s);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, VNET_EVENT_DEVICE_CONNECTED);
}

// The program's pod, by its arguments or by a scenario file's "vnet" face:
// its device id, the lease it hands out and an echo server behind it.
TEST_F(Vnet, PodSimulatorProgramPlaysThePod) {
  struct Case {
    std::vector<std::string> args;
    int devId;
  };
  const Case cases[] = {
      {{"--dev-id", "9", "--tcp-echo", "8000"}, 9},
      {{"--scenario", POD_SCENARIO_FILE, "--tcp-echo", "8000"}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Init();
    std::vector<std::string> args = {POD_SIMULATOR_PROGRAM, "--link", m_link};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    auto ev = NextEvent(5s);
    bool connected = ev && ev->type == VNET_EVENT_DEVICE_CONNECTED && ev->dev_id == c.devId;
    if (connected && vnet_dhcp_start(c.devId, nullptr) == 0) {
      ev = NextEvent(2s);
      EXPECT_TRUE(ev && ev->type == VNET_EVENT_ADDRESS_CHANGED);
      if (ev) {
        EXPECT_EQ(Ntoa(ev->local_addr), "192.168.100.2");
      }
      int s = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
      vnet_timeval tv{2, 0};
      vnet_setsockopt(s, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv);
      auto echo = Addr("192.168.100.1", 8000);
      EXPECT_EQ(vnet_connect(s, Sa(echo), 16), 0) << errno;
      EXPECT_EQ(vnet_send(s, "abc", 3, 0), 3);
      char b[8] = {};
      EXPECT_EQ(vnet_recv(s, b, sizeof b, 0), 3);
      EXPECT_STREQ(b, "abc");
      vnet_closesocket(s);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ev = NextEvent(2s);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->type, VNET_EVENT_DEVICE_DISCONNECTED);
    ASSERT_EQ(vnet_exit(), 0);
    std::lock_guard lock(m_mu);
    m_events.clear();
  }
}

// A scenario's "vnet" face over the options: what it names changes, a bad
// value changes nothing.
TEST(PodScenarioVnetFace, ReadsOverTheOptionsOrRefusesWhole) {
  struct Case {
    const char* face;
    bool ok;
  };
  const Case cases[] = {
      {R"({"devId": 7, "pid": 45200, "podIp": "10.1.0.1", "computerIp": "10.1.0.2", "answerDhcp": false,
           "tcpEcho": [8000], "udpEcho": [9000, 9001]})", true},
      {R"({"podIp": "10.1.0.1", "gatewayIp": "10.1.0.254"})", true},
      {R"({"devId": -1})", false},
      {R"({"pid": 70000})", false},
      {R"({"podIp": "10.1.0"})", false},
      {R"({"computerIp": 5})", false},
      {R"({"answerDhcp": "yes"})", false},
      {R"({"tcpEcho": [0]})", false},
      {R"({"udpEcho": 9000})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    PodSimulator::Options options;
    options.linkPath = "/link";
    std::vector<uint16_t> tcp{1}, udp;
    const bool ok = PodSimulator::OptionsFromScenario(nlohmann::json::parse(c.face), &options, &tcp, &udp);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(options.linkPath, "/link") << "the link is the computer's";
    if (!ok) {
      EXPECT_EQ(options.devId, 1u);
      EXPECT_EQ(options.podIp, "192.168.100.1");
      EXPECT_EQ(tcp, std::vector<uint16_t>{1});
      EXPECT_TRUE(udp.empty());
    }
  }
  PodSimulator::Options options;
  std::vector<uint16_t> tcp, udp;
  ASSERT_TRUE(PodSimulator::OptionsFromScenario(nlohmann::json::parse(cases[0].face), &options, &tcp, &udp));
  EXPECT_EQ(options.devId, 7u);
  EXPECT_EQ(options.pid, 45200);
  EXPECT_EQ(options.vid, 0x6993) << "unnamed values stay";
  EXPECT_EQ(options.gatewayIp, "10.1.0.1") << "the pod is the router";
  EXPECT_EQ(options.computerIp, "10.1.0.2");
  EXPECT_FALSE(options.answerDhcp);
  EXPECT_EQ(tcp, std::vector<uint16_t>{8000});
  EXPECT_EQ(udp, (std::vector<uint16_t>{9000, 9001}));
  options = {};
  ASSERT_TRUE(PodSimulator::OptionsFromScenario(nlohmann::json::parse(cases[1].face), &options));
  EXPECT_EQ(options.gatewayIp, "10.1.0.254");
}

}  // namespace
