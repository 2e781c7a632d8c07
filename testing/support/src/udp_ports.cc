/*
 * Finds free ports, opens loopback sockets, and sends and collects UDP datagrams for tests. The
 * kernel's tables under /proc/net tell whether a port is bound, how much waits in its queue and
 * whether a local socket listens. SendPaced watches the receiver's queue to avoid overrunning it,
 * while UdpCollector empties its own queue on a thread of its own. Functions that return a
 * descriptor hand it to the caller to close, and give -1 on failure.
 */
#include "beamora/testing/udp_ports.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "beamora/testing/wait.h"

namespace beamora::testing {

// A port p with p and p + 1 free (the receiver takes p + 1 for RTCP), on
// every address: receivers such as ffmpeg bind the wildcard address, which a
// socket of another test on any loopback address (127.0.0.2, ...) refuses.
// Nothing is sent from these sockets.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose, and getsockname then tells which port it was.
    bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
    uint16_t port = ntohs(addr.sin_port);
    int b = socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_port = htons(static_cast<uint16_t>(port + 1));
    // RTP takes an even port and RTCP the odd one after it, so 40001 is refused and 40002 passes
    // if 40003 can be bound. The range test comes before the bind, so a port + 1 that wrapped from
    // 65535 to 0 is not tried.
    bool ok = port % 2 == 0 && port < 65534 && bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    // Both sockets are held until the pair is judged, then closed so that the caller can bind the
    // ports. The result says that they were free at that moment; it does not reserve them.
    close(a);
    close(b);
    if (ok) return port;
  }
  return 0;
}

// Binds the near end to `from` before connecting, so the server sees that address as its peer, for
// instance 127.0.0.2. The local port stays 0 for the kernel to choose.
int LoopbackTcpConnect(uint16_t port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(port);
  if (fd < 0 || inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The connection queue exists once listen succeeds, so a client can connect before the caller
// accepts.
int LoopbackTcpListener(uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (bound) *bound = ntohs(addr.sin_port);
  return fd;
}

// Binds without listening, reads the chosen port and lets it go; 0 means that none was found.
uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

// With `port` 0 the kernel chooses, so `bound` is filled from getsockname and not from the
// argument.
int LoopbackUdpSocket(uint16_t port, uint16_t* bound, const char* address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  socklen_t len = sizeof(addr);
  if (fd < 0 || inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (bound != nullptr) *bound = ntohs(addr.sin_port);
  return fd;
}

// Opens two senders that are not the host: one differs in address, the other in port alone. A
// socket that could not be opened is left out, so the list may be shorter.
LoopbackStrangers::LoopbackStrangers() {
  if (const int other = LoopbackUdpSocket(0, nullptr, "127.0.0.2"); other >= 0) {
    m_strangers.push_back({"another address", other, false});
  }
  if (const int same = LoopbackUdpSocket(); same >= 0) {
    m_strangers.push_back({"the host's address, another port", same, true});
  }
}

LoopbackStrangers::~LoopbackStrangers() {
  for (const Stranger& stranger : m_strangers) close(stranger.fd);
}

// Builds the list expected at the far end. With host messages {"a", "b"}, a stranger on the host's
// address gives {"stranger", "a", "b"}; one on another address gives {"a", "b"}.
std::vector<std::string> LoopbackStrangers::Relayed(const Stranger& stranger, const std::vector<std::string>& host) {
  std::vector<std::string> got;
  if (stranger.sameHost) got.push_back("stranger");
  got.insert(got.end(), host.begin(), host.end());
  return got;
}

namespace {

// The rows of /proc/net/udp whose local port is `port`.
struct UdpRow {
  std::string queues;  // "tx:rx", hexadecimal
  std::string inode;
};
std::vector<UdpRow> UdpRows(uint16_t port) {
  std::vector<UdpRow> rows;
  std::ifstream in("/proc/net/udp");
  std::string line;
  char hex[8];
  // The table writes ports as four upper-case hex digits: 5004 becomes ":138C", which matches the
  // end of "0100007F:138C". The heading line cannot match, as its second word has no colon there.
  std::snprintf(hex, sizeof(hex), ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) rows.push_back({queues, inode});
  }
  return rows;
}

}  // namespace

// Bytes waiting in the receive queue of the UDP socket bound to `port`;
// empty when none is bound.
std::optional<unsigned long> UdpReceiveQueue(uint16_t port) {
  const auto rows = UdpRows(port);
  if (rows.empty()) return std::nullopt;
  const size_t colon = rows.front().queues.find(':');
  // The part after the colon is the receive side: "00000000:00000300" gives 768. If several
  // sockets share the port, the first row answers.
  return colon == std::string::npos ? 0 : std::stoul(rows.front().queues.substr(colon + 1), nullptr, 16);
}

bool UdpPortBoundHere(uint16_t port) {
  std::vector<std::string> sockets;
  // Links in /proc/self/fd to sockets read "socket:[inode]", so the inode ties a table row to a
  // descriptor of this process.
  for (const auto& row : UdpRows(port)) sockets.push_back("socket:[" + row.inode + "]");
  if (sockets.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // A descriptor closed since the listing has no link left to read, which is no reason to stop.
    if (error) continue;
    if (std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) return true;
  }
  return false;
}

bool LocalSocketListens(const std::string& path) {
  // Rows of /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path";
  // a listening socket carries __SO_ACCEPTCON (0x10000) in its flags.
  constexpr unsigned long kAcceptCon = 0x10000;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string num, refs, protocol, flags, type, state, inode, name;
    if (!(row >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    // The rest of the line is the path, so one with blanks is compared whole. An unnamed socket
    // leaves `name` empty.
    std::getline(row >> std::ws, name);
    if (name == path && (std::stoul(flags, nullptr, 16) & kAcceptCon) != 0) return true;
  }
  return false;
}

bool SendPaced(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams, unsigned long maxQueued) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = true;
  for (const auto& d : datagrams) {
    // A failed or short send spoils the result, but the remaining datagrams are still sent.
    if (sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(d.size())) {
      ok = false;
    }
    // The kernel drops datagrams that arrive at a full receive buffer, hence the wait for the
    // queue to fall below `maxQueued`. With no socket on the port the queue counts as 0 and the
    // wait ends at once. After 5 seconds the next datagram goes out regardless.
    WaitUntil([&] { return UdpReceiveQueue(port).value_or(0) < maxQueued; }, std::chrono::seconds(5));
  }
  close(s);
  return ok;
}

UdpCollector::UdpCollector() {
  m_fd = LoopbackUdpSocket(0, &m_port);
  if (m_fd < 0) {
    m_port = 0;
    return;
  }
  int buffer = 8 << 20;
  // Asks for 8 MiB (8 << 20 = 8388608 bytes). The system may grant less, and the result is not
  // checked.
  setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Started last, because Run uses the descriptor set above.
  m_thread = std::thread([this] { Run(); });
}

UdpCollector::~UdpCollector() {
  // Stop, join, close, in this order: the thread polls the descriptor until it has ended.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) close(m_fd);
}

std::vector<std::vector<uint8_t>> UdpCollector::Datagrams() const {
  std::lock_guard lock(m_mutex);
  return m_datagrams;
}

// An empty queue alone is not enough, since a datagram leaves it at recv, before it is stored. Run
// holds the mutex across both steps, so taking it here waits until the datagram is in the list.
bool UdpCollector::Settle() const {
  const bool empty = WaitUntil([&] { return UdpReceiveQueue(m_port).value_or(0) == 0; });
  std::lock_guard lock(m_mutex);  // a datagram read is kept by now
  return empty;
}

void UdpCollector::Run() {
  // Larger than the biggest UDP payload, so no datagram is cut.
  std::vector<uint8_t> buffer(65536);
  while (!m_stop) {
    pollfd ready{m_fd, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for the thread to see m_stop.
    if (poll(&ready, 1, 50) <= 0) continue;
    std::lock_guard lock(m_mutex);
    // poll may report a datagram that the kernel then discards, for instance for a bad checksum. A
    // blocking recv would then hang with the mutex held. Empty datagrams are not kept.
    const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) m_datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
  }
}

}  // namespace beamora::testing
