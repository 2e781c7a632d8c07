#pragma once
// A lossy network between two network namespaces made for one test.
//
//   namespace A  10.77.0.1  tun "bnl0"  <-- forwarder threads -->  tun "bnl0"  10.77.0.2  namespace B
//
// Each namespace holds one point-to-point TUN device and its loopback; the
// forwarder (two threads of this process, one per direction) carries every
// IP packet from one device to the other and applies, per direction, seeded
// random loss, a delay with jitter (in order, or letting packets overtake
// each other) and link cuts, all changeable while traffic flows. Rate limits
// are the kernel's `tbf` queueing discipline on the sending device. Traffic
// can only flow between the two addresses above: the namespaces have no
// other route.
//
// Needs root, /dev/net/tun, `ip` and `tc`. The destructor stops the
// forwarder and deletes both namespaces; namespaces left by a test program
// that died are deleted by the next Create.
//
// The loopback form (CreateLoopback) needs none of that: the same forwarder
// carries UDP datagrams on 127.0.0.1. Each side sends to its relay port
// (RelayPort); what arrives there goes, impaired, to the port the other side
// listens on. Rates, namespaces and the 10.77.0.x addresses do not exist in
// that form; UdpSocket binds 127.0.0.1 and RunIn runs the task on a thread.
//
// Not thread-safe except where said: Set, SetRate and GetStats may be called
// from any thread while traffic flows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace beamora::testing {

// What one direction of the link does to the packets that cross it.
struct LinkImpairment {
  double loss = 0;                          // probability that a packet is dropped, 0..1
  std::chrono::microseconds delay{0};       // one-way delay added by the forwarder
  std::chrono::microseconds jitter{0};      // delay varies uniformly by +-jitter
  bool reorder = false;                     // with jitter: packets may overtake each other
  bool cut = false;                         // every packet is dropped
  int burst = 1;                            // lost packets come in runs of this many; `loss` stays
                                            // the long-run fraction
};

class NetLoss {
 public:
  enum class Side { kA, kB };

  struct Stats {
    uint64_t packets = 0;    // IP packets that entered the direction
    uint64_t dropped = 0;    // lost, cut, or over the forwarder's queue bound
    uint64_t forwarded = 0;  // written to the other side
    // The least and most time the forwarder scheduled a packet to be held
    // (its delay, jitter and in-order wait): what it meant, whatever a busy
    // machine adds in waking it.
    std::chrono::microseconds heldLeast = std::chrono::microseconds::max();
    std::chrono::microseconds heldMost{0};
  };

  // Empty with *why when the fixture cannot be made here (not root, no TUN
  // device, no `ip`/`tc`, namespaces refused). `seed` fixes the loss and
  // jitter draws of both directions.
  static std::unique_ptr<NetLoss> Create(uint64_t seed, std::string* why);
  // The loopback form: side A listens on 127.0.0.1:`portA`, side B on
  // 127.0.0.1:`portB`. Empty with *why when the relay sockets cannot be made.
  static std::unique_ptr<NetLoss> CreateLoopback(uint64_t seed, uint16_t portA, uint16_t portB, std::string* why);
  ~NetLoss();
  NetLoss(const NetLoss&) = delete;
  NetLoss& operator=(const NetLoss&) = delete;

  // IPv4 address of a side's device, e.g. "10.77.0.1" (namespace form).
  static std::string Address(Side side);
  // Loopback form: the port on 127.0.0.1 that `from` sends to; 0 otherwise.
  uint16_t RelayPort(Side from) const;
  // Name of a side's namespace (unique to this object), for `ip -n`.
  const std::string& Namespace(Side side) const;

  // Impairment of the packets that `from` sends; applies to packets that
  // enter the forwarder from now on.
  void Set(Side from, const LinkImpairment& impairment);
  void SetBoth(const LinkImpairment& impairment);

  // Rate limit of what `from` sends (tbf with a queue of `queue` worth of
  // bytes at that rate, and its bucket besides: `bucketBytes`, or 10 ms at
  // the rate when 0); 0 bits/s removes it. False with *error when tc
  // refused it.
  bool SetRate(Side from, int64_t bitsPerSecond, std::chrono::milliseconds queue, std::string* error = nullptr,
               int64_t bucketBytes = 0);

  Stats GetStats(Side from) const;
  // Waits until `count` packets in all have entered the direction; false at
  // the limit. A sender paces itself with it so that the device queue in
  // front of the forwarder never overflows.
  bool WaitForPackets(Side from, uint64_t count, std::chrono::milliseconds limit) const;

  // Runs `task` on a new thread inside the side's namespace and waits for it.
  // Sockets made there stay in that namespace and can be used from any
  // thread afterwards; threads started there start inside it. False (task
  // not run) when the namespace cannot be entered.
  bool RunIn(Side side, const std::function<void()>& task) const;

  // A UDP socket bound to the side's address and `port` (0: any), made
  // inside its namespace, with 8 MB buffers; -1 on failure. The caller owns
  // it. (Sockets made by RunIn tasks may ask for up to 16 MB.)
  int UdpSocket(Side side, uint16_t port = 0) const;

 private:
  struct Impl;
  explicit NetLoss(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace beamora::testing
