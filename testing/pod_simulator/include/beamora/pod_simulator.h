// The pod's end of the USB link for tests: announces a network device to the
// computer's libnetlayer, answers its DHCP client, and runs sockets on the
// pod's side of the virtual network (the pod is the router: it may bind and
// send from any address, e.g. a room host behind the gateway).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "netlayer/engine.h"

namespace beamora::testing {

class PodSimulator {
 public:
  struct Options {
    std::string linkPath;  // the computer's link path (BEAMORA_VNET_LINK)
    uint32_t devId = 1;
    uint32_t linkValue = 1;
    uint16_t vid = 0x6993;
    uint16_t pid = 0xB06D;
    uint16_t usagePage = 0xFF02;
    std::string podIp = "192.168.100.1";       // DHCP server, the pod's own address
    std::string computerIp = "192.168.100.2";  // the lease handed out
    std::string gatewayIp = "192.168.100.1";
    std::string netmask = "255.255.255.0";
    bool answerDhcp = true;
  };

  struct DhcpRequest {
    uint32_t devId = 0;
    bool hasMac = false;
    std::array<uint8_t, 6> mac{};
  };

  struct StaticAddr {
    uint32_t devId = 0;
    std::string local, router, mask, pod;
  };

  // The virtual-network face of a pod scenario file ("vnet": {"devId",
  // "linkValue", "vid", "pid", "usagePage", "podIp", "computerIp",
  // "gatewayIp", "netmask", "answerDhcp", "tcpEcho": [ports], "udpEcho":
  // [ports]}) over `*options` and `*tcpEcho`/`*udpEcho` (either may be null;
  // the echo lists are then not read). "podIp" also sets the gateway unless
  // "gatewayIp" is given. The link path is never in the face: it is the
  // computer's. False when a value has the wrong type or range, or an
  // address is no IPv4 text; nothing is changed then.
  static bool OptionsFromScenario(const nlohmann::json& vnet, Options* options,
                                  std::vector<uint16_t>* tcpEcho = nullptr, std::vector<uint16_t>* udpEcho = nullptr);

  explicit PodSimulator(Options options);
  // Stops every server, closes every pod socket and the link.
  ~PodSimulator();
  PodSimulator(const PodSimulator&) = delete;
  PodSimulator& operator=(const PodSimulator&) = delete;

  // Connects to the link (retrying until the time-out while nobody listens)
  // and announces the device. False when no link came up.
  bool Plug(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // announce: send DETACH and wait for the computer to close the link (at
  // most 2 s); otherwise pull the cable at once. Returns with the link down.
  void Unplug(bool announce = false);
  bool Plugged() const;

  void SetAnswerDhcp(bool answer);
  // The n-th DHCP request (1-based) since construction, waited for.
  std::optional<DhcpRequest> WaitDhcpRequest(int n, std::chrono::milliseconds timeout);
  int DhcpRequestCount() const;
  int DhcpReleaseCount() const;
  std::optional<StaticAddr> WaitStaticAddr(std::chrono::milliseconds timeout);

  // The pod's socket layer: BSD-like calls on descriptors of its own.
  netlayer::Engine& Net();

  static vnet_sockaddr_in Address(const std::string& ip, uint16_t port);
  // -1 on failure (errno set).
  int TcpListen(const std::string& ip, uint16_t port);
  int TcpConnect(const std::string& ip, uint16_t port);
  int UdpOpen(const std::string& ip, uint16_t port);
  // Receive/send with a bound: the socket's time-outs are set to it.
  bool SendAll(int fd, std::string_view bytes);
  // Up to n bytes, fewer when the peer closed or the time-out passed.
  std::string RecvExactly(int fd, size_t n, std::chrono::milliseconds timeout);
  void SetTimeouts(int fd, std::chrono::milliseconds timeout);

  // Echo servers on the pod side, served until the simulator is destroyed.
  bool StartTcpEcho(const std::string& ip, uint16_t port);
  bool StartUdpEcho(const std::string& ip, uint16_t port);
  // A host behind the pod served by a program of this computer: datagrams
  // to `ip`:`port` on the pod side go to 127.0.0.1:`loopbackPort`, and what
  // comes back from there goes to the last pod-side sender. Until the
  // simulator is destroyed or unplugged.
  bool StartUdpForward(const std::string& ip, uint16_t port, uint16_t loopbackPort);

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace beamora::testing
