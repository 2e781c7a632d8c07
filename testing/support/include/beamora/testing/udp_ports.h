#pragma once
// Loopback ports for tests that talk to a peer process (ffmpeg, openssl).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace beamora::testing {

// An even port p with p and p + 1 free on 127.0.0.1 (RTP and RTCP); 0 when
// none was found.
uint16_t FreePortPair();

// A TCP connection to 127.0.0.1:`port` from the loopback address `from`
// (any free port); -1 when it could not be made. The caller owns it.
int LoopbackTcpConnect(uint16_t port, const char* from = "127.0.0.1");

// A TCP socket listening on 127.0.0.1 at a free port, the port in *bound;
// -1 on failure. The caller owns it.
int LoopbackTcpListener(uint16_t* bound);

// A TCP port that was free on 127.0.0.1 a moment ago; 0 when none was found.
uint16_t FreeTcpPort();

// Bytes waiting in the receive queue of the UDP socket bound to `port`;
// empty when none is bound.
std::optional<unsigned long> UdpReceiveQueue(uint16_t port);

inline bool UdpPortBound(uint16_t port) { return UdpReceiveQueue(port).has_value(); }

// Whether a UDP socket of this process is bound to `port`: tests running
// beside this one take ports of the same range, so a port released here may
// be bound again at once by another process.
bool UdpPortBoundHere(uint16_t port);

// Whether a local (Unix) stream socket listens at `path`, read from the
// kernel's socket table without connecting, so the listener sees no client.
// Its file appears at the bind, before it listens: a client that connects
// once the file is there may be refused.
bool LocalSocketListens(const std::string& path);

// A UDP socket bound to `address`:`port` (0: any free one), its port in
// *bound; -1 on failure (also where the machine refuses the address, as some
// refuse loopback addresses other than 127.0.0.1). The caller owns it.
int LoopbackUdpSocket(uint16_t port = 0, uint16_t* bound = nullptr, const char* address = "127.0.0.1");

// Senders other than a host on 127.0.0.1, for tests of a channel that must
// hear that host alone: one on 127.0.0.2 (left out where the machine refuses
// it) and one on 127.0.0.1 itself, another port. The sockets close with it.
class LoopbackStrangers {
 public:
  struct Stranger {
    const char* what;
    int fd;
    bool sameHost;  // on the host's own address, whose datagrams a channel may relay
  };
  LoopbackStrangers();
  ~LoopbackStrangers();
  LoopbackStrangers(const LoopbackStrangers&) = delete;
  LoopbackStrangers& operator=(const LoopbackStrangers&) = delete;

  const std::vector<Stranger>& All() const { return m_strangers; }
  // What a relay of the host's channel passes on when `stranger` sent one
  // datagram, "stranger", before the host's `host` datagrams.
  static std::vector<std::string> Relayed(const Stranger& stranger, const std::vector<std::string>& host);

 private:
  std::vector<Stranger> m_strangers;
};

// Sends each datagram to 127.0.0.1:`port` in order, waiting (at most 5 s per
// datagram) while the receiver's queue holds `maxQueued` bytes or more, since
// loopback drops what overflows it. False when a send failed.
bool SendPaced(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams, unsigned long maxQueued = 65536);

// A UDP socket on 127.0.0.1 (a free port) that keeps every datagram it gets,
// read on a thread of its own until it is destroyed.
class UdpCollector {
 public:
  UdpCollector();
  ~UdpCollector();
  UdpCollector(const UdpCollector&) = delete;
  UdpCollector& operator=(const UdpCollector&) = delete;

  // 0 when no socket could be bound.
  uint16_t Port() const { return m_port; }
  std::vector<std::vector<uint8_t>> Datagrams() const;
  // Waits (at most the default wait) until every datagram that reached the
  // socket is kept; false when some are left unread.
  bool Settle() const;

 private:
  void Run();

  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;  // held from a datagram's read until it is kept
  std::vector<std::vector<uint8_t>> m_datagrams;
  std::thread m_thread;
};

}  // namespace beamora::testing
