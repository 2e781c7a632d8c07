/*
 * Carries packets between the two sides of a test link, one thread per direction, and drops,
 * delays or reorders them on the way. Both factories fill an Impl with descriptors, a relay port
 * or namespace per side and an eventfd, and only then start the threads, which read those fields
 * without a lock. Each thread reads its sender's descriptor, decides a packet's fate on entry,
 * holds it in a delay line and writes it out when due. Set, GetStats and WaitForPackets meet the
 * threads under the direction's mutex. SetRate leaves the forwarder alone and runs tc on the
 * sending device.
 */
#include "beamora/testing/net_loss.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "beamora/testing/command.h"

namespace beamora::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "bnl0";
// Create builds namespace names from this prefix and DeleteStaleNamespaces finds them by it,
// reading the process id that follows, so the two must keep the same layout.
constexpr const char* kPrefix = "beamora-nl-";
// Packets waiting in one direction's delay line at most; more are dropped.
constexpr size_t kMaxQueued = 20000;
// Holds the largest IPv4 packet (65535 bytes), so no read cuts one short.
constexpr size_t kMaxPacket = 65536;

bool Run(const std::vector<std::string>& argv, std::string* error) {
  CommandResult r = RunCommand(argv, {}, std::chrono::seconds(10));
  if (r.exitCode == 0) return true;
  if (error) {
    error->clear();
    for (const auto& a : argv) *error += a + " ";
    *error += "failed: " + r.output;
  }
  return false;
}

void DeleteNamespace(const std::string& name) { RunCommand({"ip", "netns", "del", name}, {}, std::chrono::seconds(10)); }

// Namespaces of earlier test programs that ended without their destructor.
void DeleteStaleNamespaces() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    // atol stops at the first character that is no digit: "beamora-nl-4242-0-a" gives 4242.
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
    // Signal 0 only asks whether the process exists. ESRCH alone counts as gone; EPERM means it is
    // alive under another user, and its namespace is left in place.
    if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) DeleteNamespace(name);
  }
}

// Enters a namespace for the calling thread only.
bool EnterNamespace(const std::string& name) {
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // setns changes the calling thread for good, as nothing here switches back. Callers therefore
  // enter from a short-lived thread and join it.
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

// Must run on a thread already inside the target namespace, because the device is created in the
// namespace of the thread that opens it. The descriptor then works from any thread, and closing it
// removes the device.
int OpenTun(std::string* error) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  ifreq request{};
  // Without the packet information header a read gives the bare IP packet, which Forward can write
  // unchanged to the other device.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    *error = std::string("TUNSETIFF refused: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Owns the descriptors, threads and namespaces. Its destructor copes with a half-built object, so
// a factory can return at any failure and what was made so far is still released.
struct NetLoss::Impl {
  // The mutex guards impairment, stats, burstLeft and rng. The descriptors are set before the
  // thread starts and closed after it is joined, so the thread reads them unlocked.
  struct Direction {
    int in = -1;   // tun of the sending side (loopback: its relay socket)
    int out = -1;  // tun of the receiving side (loopback: a socket connected to it)
    mutable std::mutex mutex;
    mutable std::condition_variable entered;  // stats.packets grew
    LinkImpairment impairment;
    Stats stats;
    int burstLeft = 0;  // packets still to lose in the running burst
    std::mt19937_64 rng;
    std::thread thread;
  };

  std::array<std::string, 2> names;
  std::array<int, 2> tun{-1, -1};
  bool loopback = false;
  std::array<uint16_t, 2> relayPorts{0, 0};
  std::array<Direction, 2> directions;  // index: the sending side
  int stopFd = -1;

  // The order matters: wake the threads, join them, then close what they were polling, and delete
  // the namespaces last. The eventfd is never read, so a single write stays visible to both
  // threads.
  ~Impl() {
    if (stopFd >= 0) {
      const uint64_t one = 1;
      (void)!::write(stopFd, &one, sizeof one);
    }
    for (Direction& d : directions) {
      if (d.thread.joinable()) d.thread.join();
    }
    for (int& fd : tun) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // In the namespace form in and out are the tun descriptors closed just above; only the
    // loopback form has sockets of its own here.
    if (loopback) {
      for (Direction& d : directions) {
        for (int fd : {d.in, d.out}) {
          if (fd >= 0) ::close(fd);
        }
      }
    }
    if (stopFd >= 0) ::close(stopFd);
    for (const std::string& name : names) {
      if (!name.empty()) DeleteNamespace(name);
    }
  }

  void Start(uint64_t seed) {
    for (int side = 0; side < 2; ++side) {
      Direction& d = directions[side];
      // Gives each direction its own stream: seed 7 becomes 14 for side A and 15 for side B, and
      // seed 8 goes on with 16 and 17.
      d.rng.seed(seed * 2 + static_cast<uint64_t>(side));
      d.thread = std::thread([this, &d] { Forward(d); });
    }
  }

  // Thread body of one direction: sleep until a packet arrives, the oldest held one is due or stop
  // is signalled, then take in what is waiting and send what is due. Packets still held at stop
  // are discarded and counted neither as forwarded nor as dropped.
  void Forward(Direction& d) {
    // Packets in the delay line by release time; the sequence keeps packets
    // with equal times in arrival order.
    std::multimap<Clock::time_point, std::vector<uint8_t>> line;
    Clock::time_point lastRelease{};
    std::vector<uint8_t> buffer(kMaxPacket);
    for (;;) {
      int timeoutMs = -1;
      if (!line.empty()) {
        const auto wait = line.begin()->first - Clock::now();
        // Rounds up to whole milliseconds, since rounding down would spin with a zero timeout
        // during the last one: 1500 us left gives 2499 / 1000 = 2 ms. A release time already past
        // gives 0.
        timeoutMs = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(wait).count() + 999) / 1000);
      }
      pollfd fds[2] = {{d.in, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      // Drains the descriptor until a read finds nothing, which relies on it being non-blocking.
      // Waiters are notified once per batch, after the lock has been released.
      for (bool any = false;; any = true) {
        const ssize_t n = ::read(d.in, buffer.data(), buffer.size());
        if (n <= 0) {
          if (any) d.entered.notify_all();
          break;
        }
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(d.mutex);
        ++d.stats.packets;
        const LinkImpairment& imp = d.impairment;
        // A running burst is finished before any new draw, even if the loss has been set to 0
        // meanwhile.
        bool lost = d.burstLeft > 0;
        if (lost) {
          --d.burstLeft;
        } else if (imp.loss > 0) {
          // A burst of n starts with q = f / (n (1 - f) + f), so that f of
          // all packets are lost.
          const double n = std::max(1, imp.burst);
          // With loss 0.1 and burst 5, start is 0.1 / (5 * 0.9 + 0.1), about 0.0217. That leaves
          // 45 kept packets on average between bursts of 5, so 5 in 50 are lost. With burst 1 the
          // formula gives the loss itself.
          const double start = imp.loss >= 1 ? 1 : imp.loss / (n * (1 - imp.loss) + imp.loss);
          lost = std::uniform_real_distribution<double>(0, 1)(d.rng) < start;
          if (lost) d.burstLeft = static_cast<int>(n) - 1;
        }
        if (imp.cut || lost || line.size() >= kMaxQueued) {
          ++d.stats.dropped;
          continue;
        }
        auto delay = imp.delay;
        if (imp.jitter.count() > 0) {
          delay += std::chrono::microseconds(std::uniform_int_distribution<int64_t>(
              -imp.jitter.count(), imp.jitter.count())(d.rng));
        }
        // Jitter larger than the delay can make the sum negative; such a packet is released at
        // once.
        Clock::time_point release = now + std::max(delay, std::chrono::microseconds(0));
        // In order, a packet never leaves before an earlier one: if one is due at 10 ms and the
        // next, arriving at 1 ms, draws a 4 ms delay, the second is moved from 5 to 10 ms and
        // counts as held for 9 ms.
        if (!imp.reorder) release = std::max(release, lastRelease);
        // Kept up to date while reordering too, so that packets entering after a switch back to
        // in-order stay behind those already in the line.
        lastRelease = std::max(lastRelease, release);
        const auto held = std::chrono::duration_cast<std::chrono::microseconds>(release - now);
        d.stats.heldLeast = std::min(d.stats.heldLeast, held);
        d.stats.heldMost = std::max(d.stats.heldMost, held);
        line.emplace_hint(line.end(), release, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
      }
      const Clock::time_point now = Clock::now();
      while (!line.empty() && line.begin()->first <= now) {
        const std::vector<uint8_t>& packet = line.begin()->second;
        // Written without the mutex, so Set and GetStats do not wait for the system call. A failed
        // or short write is not retried and counts as dropped.
        const bool written = ::write(d.out, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
        {
          std::lock_guard lock(d.mutex);
          ++(written ? d.stats.forwarded : d.stats.dropped);
        }
        line.erase(line.begin());
      }
    }
  }
};

NetLoss::NetLoss(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because the header only declares Impl, and unique_ptr needs the full type to delete
// it.
NetLoss::~NetLoss() = default;

std::unique_ptr<NetLoss> NetLoss::Create(uint64_t seed, std::string* why) {
  std::string error;
  auto fail = [&](std::string reason) {
    if (why) *why = "network namespaces: " + reason;
    return nullptr;
  };
  if (geteuid() != 0) return fail("needs root");
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return fail("no /dev/net/tun");
  for (const char* tool : {"ip", "tc"}) {
    CommandResult r = RunCommand({tool, "-V"}, {}, std::chrono::seconds(10));
    if (r.exitCode != 0) return fail(std::string("`") + tool + "` is not available (iproute2): " + r.output);
  }
  DeleteStaleNamespaces();

  static std::atomic<int> counter{0};
  auto impl = std::make_unique<Impl>();
  const std::string base = kPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
  for (int side = 0; side < 2; ++side) {
    const std::string name = base + (side == 0 ? "-a" : "-b");
    if (!Run({"ip", "netns", "add", name}, &error)) return fail(error);
    // Recorded only once the namespace exists, so that any later failure deletes exactly those
    // that were made.
    impl->names[side] = name;
    // A separate thread enters the namespace so that the caller stays in its own. /proc/sys/net
    // shows the settings of the namespace of the thread that opens it, so the knobs are written
    // here too; one that cannot be opened is passed over.
    std::thread([&] {
      if (!EnterNamespace(name)) {
        error = "cannot enter " + name + ": " + std::strerror(errno);
        return;
      }
      // No IPv6: its neighbour discovery would be the only other traffic.
      // Socket buffers as large as a test program may ask for.
      for (const auto& [knob, value] : {std::pair{"ipv6/conf/all/disable_ipv6", "1"},
                                        std::pair{"ipv6/conf/default/disable_ipv6", "1"},
                                        std::pair{"core/rmem_max", "16777216"},
                                        std::pair{"core/wmem_max", "16777216"}}) {
        const int fd = ::open((std::string("/proc/sys/net/") + knob).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::write(fd, value, std::strlen(value));
          ::close(fd);
        }
      }
      impl->tun[side] = OpenTun(&error);
    }).join();
    // Still -1 when the namespace could not be entered, so this one check covers both failures.
    if (impl->tun[side] < 0) return fail(error);
    const std::string self = Address(side == 0 ? Side::kA : Side::kB);
    const std::string peer = Address(side == 0 ? Side::kB : Side::kA);
    if (!Run({"ip", "-n", name, "link", "set", "lo", "up"}, &error) ||
        !Run({"ip", "-n", name, "addr", "add", self, "peer", peer, "dev", kDevice}, &error) ||
        !Run({"ip", "-n", name, "link", "set", kDevice, "up"}, &error)) {
      return fail(error);
    }
  }
  impl->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stopFd < 0) return fail("eventfd failed");
  // Crosses the devices: what side A's device sends is written to side B's, and the other way
  // round.
  for (int side = 0; side < 2; ++side) {
    impl->directions[side].in = impl->tun[side];
    impl->directions[side].out = impl->tun[1 - side];
  }
  impl->Start(seed);
  return std::unique_ptr<NetLoss>(new NetLoss(std::move(impl)));
}

std::unique_ptr<NetLoss> NetLoss::CreateLoopback(uint64_t seed, uint16_t portA, uint16_t portB, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = "loopback forwarder: " + reason + ": " + std::strerror(errno);
    return nullptr;
  };
  auto impl = std::make_unique<Impl>();
  // Set before any socket is made, because the destructor closes the sockets only in this form.
  impl->loopback = true;
  const std::array<uint16_t, 2> listening{portA, portB};
  for (int side = 0; side < 2; ++side) {
    Impl::Direction& d = impl->directions[side];
    d.in = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    d.out = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (d.in < 0 || d.out < 0) return fail("socket");
    const int buffer = 8 << 20;
    // The FORCE options need CAP_NET_ADMIN. A refusal is ignored, and the socket then keeps its
    // default buffer size.
    setsockopt(d.in, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(d.out, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0, so the kernel picks a free one and getsockname reads it back for
    // RelayPort.
    if (::bind(d.in, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(d.in, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail("relay socket");
    }
    impl->relayPorts[side] = ntohs(address.sin_port);
    // Direction 0 carries what A sends, so it ends at portB. The receiver sees this socket's own
    // port as the source, and nothing reads from it, so an answer must go to the receiver's relay
    // port instead of the source address.
    address.sin_port = htons(listening[1 - side]);
    if (::connect(d.out, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("connect");
  }
  impl->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stopFd < 0) return fail("eventfd");
  impl->Start(seed);
  return std::unique_ptr<NetLoss>(new NetLoss(std::move(impl)));
}

uint16_t NetLoss::RelayPort(Side from) const { return m_impl->relayPorts[from == Side::kA ? 0 : 1]; }

std::string NetLoss::Address(Side side) { return side == Side::kA ? "10.77.0.1" : "10.77.0.2"; }

const std::string& NetLoss::Namespace(Side side) const { return m_impl->names[side == Side::kA ? 0 : 1]; }

void NetLoss::Set(Side from, const LinkImpairment& impairment) {
  Impl::Direction& d = m_impl->directions[from == Side::kA ? 0 : 1];
  std::lock_guard lock(d.mutex);
  d.impairment = impairment;
  // Keeps the loss within 0..1, as the burst formula in Forward expects.
  d.impairment.loss = std::clamp(impairment.loss, 0.0, 1.0);
}

// The directions are locked one after the other, so a packet may cross while only the first has
// changed.
void NetLoss::SetBoth(const LinkImpairment& impairment) {
  Set(Side::kA, impairment);
  Set(Side::kB, impairment);
}

bool NetLoss::SetRate(Side from, int64_t bitsPerSecond, std::chrono::milliseconds queue, std::string* error,
                      int64_t bucketBytes) {
  if (m_impl->loopback) {
    if (error) *error = "no rate limits in the loopback form";
    // Asking for no limit succeeds, as there is none to remove.
    return bitsPerSecond <= 0;
  }
  const std::string& ns = Namespace(from);
  if (bitsPerSecond <= 0) {
    CommandResult r = RunCommand({"tc", "-n", ns, "qdisc", "del", "dev", kDevice, "root"}, {}, std::chrono::seconds(10));
    (void)r;  // no limit set is no error
    return true;
  }
  // A burst of 10 ms at the rate unless told, at least two full packets.
  const int64_t burst = std::max<int64_t>(3200, bucketBytes > 0 ? bucketBytes : bitsPerSecond / 8 / 100);
  const int64_t latency = std::max<int64_t>(1, queue.count());
  return Run({"tc", "-n", ns, "qdisc", "replace", "dev", kDevice, "root", "tbf", "rate",
              std::to_string(bitsPerSecond) + "bit", "burst", std::to_string(burst), "latency",
              std::to_string(latency) + "ms"},
             error);
}

NetLoss::Stats NetLoss::GetStats(Side from) const {
  const Impl::Direction& d = m_impl->directions[from == Side::kA ? 0 : 1];
  std::lock_guard lock(d.mutex);
  return d.stats;
}

// The count runs from the start of the link, not from this call, and includes packets that were
// then dropped. Returns at once if it has already been reached.
bool NetLoss::WaitForPackets(Side from, uint64_t count, std::chrono::milliseconds limit) const {
  const Impl::Direction& d = m_impl->directions[from == Side::kA ? 0 : 1];
  std::unique_lock lock(d.mutex);
  return d.entered.wait_for(lock, limit, [&] { return d.stats.packets >= count; });
}

bool NetLoss::RunIn(Side side, const std::function<void()>& task) const {
  const std::string& name = Namespace(side);
  bool entered = false;
  // The join makes it fine for the task to capture the caller's locals by reference. An exception
  // leaving the task ends the program, as it would escape a thread.
  std::thread([&] {
    entered = m_impl->loopback || EnterNamespace(name);
    if (entered) task();
  }).join();
  return entered;
}

int NetLoss::UdpSocket(Side side, uint16_t port) const {
  int fd = -1;
  // If the namespace cannot be entered the task does not run and fd stays -1, the same result as a
  // failed socket or bind.
  RunIn(side, [&] {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, m_impl->loopback ? "127.0.0.1" : Address(side).c_str(), &address.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  return fd;
}

}  // namespace beamora::testing
