// The computer's stack: the C functions of netlayer/netlayer.h over one
// process-wide engine, the device table, the DHCP client and the event thread.
#include "netlayer/netlayer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netlayer/engine.h"
#include "marl/base/net/ipv4.h"

namespace {

using netlayer::Engine;
using netlayer::FrameReader;
using netlayer::FrameWriter;
namespace frame = netlayer::frame;
using Clock = std::chrono::steady_clock;

constexpr auto kDhcpRetry = std::chrono::seconds(2);
constexpr const char* kLinkEnv = "BEAMORA_VNET_LINK";

uint32_t ToNet(uint32_t v) { return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v; }

int Fail(int e) {
  errno = e;
  return -1;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// 0 and the link path ("" for none), or an errno value.
int ReadConfig(const char* file, std::string& link) {
  link.clear();
  if (file != nullptr && *file != '\0') {
    std::ifstream in(file);
    if (!in) return errno != 0 ? errno : ENOENT;
    std::string line;
    while (std::getline(in, line)) {
      line = Trim(line.substr(0, line.find('#')));
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (Trim(line.substr(0, eq)) == "link") link = Trim(line.substr(eq + 1));
    }
  }
  if (link.empty()) {
    const char* env = std::getenv(kLinkEnv);
    if (env != nullptr) link = env;
  }
  return 0;
}

struct Device {
  std::string name;
  uint32_t id;
  uint16_t usagePage;
};

class Stack {
 public:
  static Stack& Get() {
    static Stack* stack = new Stack;  // never destroyed: threads may still call in at exit
    return *stack;
  }

  Engine& Net() { return m_engine; }

  int Init(const char* cfg, const vnet_device* devices, int count, vnet_event_handler handler, void* user) {
    if (count < 0 || (count > 0 && devices == nullptr)) return Fail(EINVAL);
    std::vector<Device> list;
    for (int i = 0; i < count; ++i) {
      list.push_back({devices[i].name != nullptr ? devices[i].name : "", devices[i].id, devices[i].usage_page});
    }
    std::string link;
    std::lock_guard exitLock(m_initMu);
    {
      std::lock_guard lock(m_mu);
      if (m_running) return Fail(EALREADY);
    }
    if (int e = ReadConfig(cfg, link); e != 0) return Fail(e);
    {
      std::lock_guard lock(m_mu);
      m_devices = std::move(list);
      m_handler = handler;
      m_user = user;
      m_attached = false;
      m_dhcpOn = m_dhcpBound = false;
      m_events.clear();
      m_stopEvents = false;
    }
    Engine::Hooks hooks;
    hooks.control = [this](uint8_t type, std::span<const uint8_t> payload) { OnControl(type, payload); };
    hooks.linkDown = [this] { OnLinkDown(); };
    if (m_engine.Start(std::move(hooks), link) != 0) return -1;
    std::lock_guard lock(m_mu);
    m_running = true;
    m_eventThread = std::thread([this] { EventLoop(); });
    m_eventThreadId = m_eventThread.get_id();
    return 0;
  }

  int Exit() {
    if (std::this_thread::get_id() == m_eventThreadId.load()) return Fail(EDEADLK);
    std::unique_lock initLock(m_initMu);
    {
      std::lock_guard lock(m_mu);
      if (!m_running) return 0;
      m_running = false;
      m_stopEvents = true;
      m_cv.notify_all();
    }
    m_engine.Stop();
    m_eventThread.join();
    m_eventThreadId = std::thread::id();
    std::lock_guard lock(m_mu);
    m_events.clear();
    m_attached = false;
    m_dhcpOn = m_dhcpBound = false;
    m_handler = nullptr;
    return 0;
  }

  int DhcpStart(int dev, const uint8_t* mac) {
    std::lock_guard lock(m_mu);
    if (!m_running) return Fail(ENETDOWN);
    if (!m_attached || static_cast<uint32_t>(dev) != m_devId) return Fail(ENODEV);
    m_dhcpOn = true;
    m_dhcpBound = false;
    m_optionMac = mac != nullptr;
    if (mac != nullptr) std::memcpy(m_mac.data(), mac, 6);
    SendDhcpRequest();
    return 0;
  }

  int DhcpStop(int dev) {
    std::lock_guard lock(m_mu);
    if (!m_running) return Fail(ENETDOWN);
    if (m_attached && static_cast<uint32_t>(dev) == m_devId && m_dhcpOn) StopDhcp();
    return 0;
  }

  int SetStatic(int dev, uint32_t local, uint32_t router, uint32_t mask, uint32_t pod) {
    if (local == 0 || router == 0 || mask == 0) return Fail(EINVAL);
    std::lock_guard lock(m_mu);
    if (!m_running) return Fail(ENETDOWN);
    if (!m_attached || static_cast<uint32_t>(dev) != m_devId) return Fail(ENODEV);
    if (m_dhcpOn) StopDhcp();
    m_engine.SetLocalIp(ToNet(local));
    m_engine.SendControl(frame::kStaticAddr, FrameWriter()
                                                 .U32(m_devId)
                                                 .U32(ToNet(local))
                                                 .U32(ToNet(router))
                                                 .U32(ToNet(mask))
                                                 .U32(ToNet(pod))
                                                 .Take());
    PushAddress(local, pod, router, mask);
    return 0;
  }

 private:
  // Lock held.
  void SendDhcpRequest() {
    FrameWriter w;
    w.U32(m_devId).U8(m_optionMac ? 1 : 0).Bytes(m_mac.data(), 6);
    m_engine.SendControl(frame::kDhcpRequest, w.Take());
    m_lastRequest = Clock::now();
  }

  void StopDhcp() {
    if (m_dhcpBound) {
      m_engine.SendControl(frame::kDhcpRelease, FrameWriter().U32(m_devId).Take());
      m_engine.SetLocalIp(0);
    }
    m_dhcpOn = m_dhcpBound = false;
  }

  vnet_event NewEvent(int type) const {
    vnet_event ev{};
    ev.type = type;
    ev.dev_id = static_cast<int>(m_devId);
    return ev;
  }

  void Push(const vnet_event& ev) {
    m_events.push_back(ev);
    m_cv.notify_all();
  }

  void PushAddress(uint32_t local, uint32_t server, uint32_t gateway, uint32_t mask) {
    vnet_event ev = NewEvent(VNET_EVENT_ADDRESS_CHANGED);
    ev.link = m_link;
    std::memcpy(ev.name, m_name.data(), sizeof ev.name);
    ev.local_addr = local;
    ev.server_addr = server;
    ev.gateway_addr = gateway;
    ev.netmask = mask;
    std::memcpy(ev.mac, m_mac.data(), 6);
    Push(ev);
  }

  // Link thread.
  void OnControl(uint8_t type, std::span<const uint8_t> payload) {
    FrameReader r(payload);
    std::unique_lock lock(m_mu);
    if (type == frame::kAttach) {
      uint32_t dev, link, id;
      uint16_t page;
      if (!r.U32(dev) || !r.U32(link) || !r.U32(id) || !r.U16(page) || m_attached) return;
      auto it = std::find_if(m_devices.begin(), m_devices.end(),
                             [&](const Device& d) { return d.id == id && d.usagePage == page; });
      if (it == m_devices.end() || link == 0) {
        lock.unlock();
        m_engine.DropLink(false);  // not a device of ours
        return;
      }
      m_attached = true;
      m_devId = dev;
      m_link = link;
      m_name.fill(0);
      std::memcpy(m_name.data(), it->name.data(), std::min(it->name.size(), m_name.size()));
      // Locally administered address of the link's interface until a MAC option replaces it.
      m_mac = {0x02, 0x76, 0x6e, static_cast<uint8_t>(dev >> 16), static_cast<uint8_t>(dev >> 8),
               static_cast<uint8_t>(dev)};
      m_optionMac = false;
      vnet_event ev = NewEvent(VNET_EVENT_DEVICE_CONNECTED);
      ev.link = link;
      Push(ev);
    } else if (type == frame::kDetach) {
      lock.unlock();
      m_engine.DropLink(false);
    } else if (type == frame::kDhcpAck) {
      uint32_t dev, local, server, gateway, mask;
      if (!r.U32(dev) || !r.U32(local) || !r.U32(server) || !r.U32(gateway) || !r.U32(mask)) return;
      if (!m_attached || dev != m_devId || !m_dhcpOn || local == 0) return;
      m_dhcpBound = true;
      m_engine.SetLocalIp(local);
      PushAddress(ToNet(local), ToNet(server), ToNet(gateway), ToNet(mask));
    }
  }

  void OnLinkDown() {
    std::lock_guard lock(m_mu);
    m_engine.SetLocalIp(0);
    if (!m_attached) return;
    m_attached = false;
    m_dhcpOn = m_dhcpBound = false;
    Push(NewEvent(VNET_EVENT_DEVICE_DISCONNECTED));
  }

  void EventLoop() {
    std::unique_lock lock(m_mu);
    while (!m_stopEvents) {
      if (m_events.empty()) {
        m_cv.wait_for(lock, std::chrono::milliseconds(250));
        if (m_dhcpOn && !m_dhcpBound && m_attached && Clock::now() - m_lastRequest >= kDhcpRetry)
          SendDhcpRequest();
        continue;
      }
      vnet_event ev = m_events.front();
      m_events.pop_front();
      vnet_event_handler handler = m_handler;
      void* user = m_user;
      lock.unlock();
      if (handler != nullptr) handler(&ev, user);
      lock.lock();
    }
  }

  Engine m_engine{Engine::Role::Computer};
  std::mutex m_initMu;  // orders vnet_init and vnet_exit
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_running = false;
  std::vector<Device> m_devices;
  vnet_event_handler m_handler = nullptr;
  void* m_user = nullptr;
  std::thread m_eventThread;
  std::atomic<std::thread::id> m_eventThreadId;
  std::deque<vnet_event> m_events;
  bool m_stopEvents = false;
  bool m_attached = false;
  uint32_t m_devId = 0;
  uint32_t m_link = 0;
  std::array<char, 8> m_name{};
  std::array<uint8_t, 6> m_mac{};
  bool m_optionMac = false;
  bool m_dhcpOn = false;
  bool m_dhcpBound = false;
  Clock::time_point m_lastRequest;
};

Engine& Net() { return Stack::Get().Net(); }

}  // namespace

extern "C" {

int vnet_init(const char* cfg_file, const vnet_device* devices, int count, vnet_event_handler handler, void* user) {
  return Stack::Get().Init(cfg_file, devices, count, handler, user);
}

int vnet_exit(void) { return Stack::Get().Exit(); }

int vnet_dhcp_start(int dev_id, const uint8_t* mac) { return Stack::Get().DhcpStart(dev_id, mac); }

int vnet_dhcp_stop(int dev_id) { return Stack::Get().DhcpStop(dev_id); }

int vnet_set_static_ip(int dev_id, uint32_t local, uint32_t router, uint32_t mask, uint32_t pod) {
  return Stack::Get().SetStatic(dev_id, local, router, mask, pod);
}

int vnet_socket(int family, int type, int protocol) { return Net().Socket(family, type, protocol); }

int vnet_setsockopt(int s, int level, int optname, const void* optval, vnet_socklen_t optlen) {
  return Net().SetSockOpt(s, level, optname, optval, optlen);
}

int vnet_getsockopt(int s, int level, int optname, void* optval, vnet_socklen_t* optlen) {
  return Net().GetSockOpt(s, level, optname, optval, optlen);
}

int vnet_bind(int s, const struct vnet_sockaddr* addr, vnet_socklen_t addrlen) { return Net().Bind(s, addr, addrlen); }

int vnet_listen(int s, int backlog) { return Net().Listen(s, backlog); }

int vnet_accept(int s, struct vnet_sockaddr* addr, vnet_socklen_t* addrlen) { return Net().Accept(s, addr, addrlen); }

int vnet_connect(int s, const struct vnet_sockaddr* addr, vnet_socklen_t addrlen) {
  return Net().Connect(s, addr, addrlen);
}

int vnet_recv(int s, void* buf, size_t len, int flags) { return Net().RecvFrom(s, buf, len, flags, nullptr, nullptr); }

int vnet_recvfrom(int s, void* buf, size_t len, int flags, struct vnet_sockaddr* from, vnet_socklen_t* fromlen) {
  return Net().RecvFrom(s, buf, len, flags, from, fromlen);
}

int vnet_send(int s, const void* buf, size_t len, int flags) { return Net().SendTo(s, buf, len, flags, nullptr, 0); }

int vnet_sendto(int s, const void* buf, size_t len, int flags, const struct vnet_sockaddr* to, vnet_socklen_t tolen) {
  return Net().SendTo(s, buf, len, flags, to, tolen);
}

int vnet_read(int s, void* buf, size_t len) { return Net().RecvFrom(s, buf, len, 0, nullptr, nullptr); }

int vnet_write(int s, const void* buf, size_t len) { return Net().SendTo(s, buf, len, 0, nullptr, 0); }

int vnet_select(int nfds, vnet_fd_set* readfds, vnet_fd_set* writefds, vnet_fd_set* exceptfds,
                struct vnet_timeval* timeout) {
  return Net().Select(nfds, readfds, writefds, exceptfds, timeout);
}

int vnet_getpeername(int s, struct vnet_sockaddr* name, vnet_socklen_t* namelen) {
  return Net().GetPeerName(s, name, namelen);
}

int vnet_getsockname(int s, struct vnet_sockaddr* name, vnet_socklen_t* namelen) {
  return Net().GetSockName(s, name, namelen);
}

int vnet_shutdown(int s, int how) { return Net().Shutdown(s, how); }

int vnet_closesocket(int s) { return Net().Close(s); }

uint16_t vnet_htons(uint16_t v) { return std::endian::native == std::endian::little ? __builtin_bswap16(v) : v; }

uint16_t vnet_ntohs(uint16_t v) { return vnet_htons(v); }

uint32_t vnet_htonl(uint32_t v) { return ToNet(v); }

uint32_t vnet_ntohl(uint32_t v) { return ToNet(v); }

uint32_t vnet_inet_addr(const char* cp) {
  if (cp == nullptr) return VNET_INADDR_NONE;
  const auto ip = marl::base::net::ParseIpv4(cp);
  return ip ? ToNet(*ip) : VNET_INADDR_NONE;
}

char* vnet_inet_ntoa(struct vnet_in_addr in) {
  thread_local char text[16];
  std::string s = marl::base::net::Ipv4Text(ToNet(in.s_addr));
  std::memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

}  // extern "C"
