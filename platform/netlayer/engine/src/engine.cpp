/*
 * Runs one end of a framed link over a Unix-domain stream socket and gives its callers BSD-style
 * stream and datagram sockets on top of it. Caller threads change State under its mutex, append
 * frames to one output queue and wake the link thread; that thread polls, sends the queue, cuts
 * the input into frames and applies them to the sockets. Blocked callers sleep on one shared
 * condition variable and test their own condition again after each notify. Stream flow is limited
 * by credit that the receiver returns as data is consumed. Socket needs Start first.
 */
#include "netlayer/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "marl/base/algorithm/byte_order.h"

namespace netlayer {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends must agree on this value: a sender starts with this much credit without being told,
// and a receiver aborts a stream whose buffer would grow past it.
constexpr size_t kWindow = 262144;        // unconsumed bytes a stream receiver accepts
// An eighth of the window, so a sender gets credit back well before it has used up all 262144
// bytes, without one CREDIT frame for each small read.
constexpr uint32_t kCreditBatch = 32768;  // consumed bytes before a CREDIT goes out
constexpr size_t kMaxData = 16384;        // payload of one DATA frame
// With 12 bytes of addresses and ports and the type byte, the largest datagram frame has length
// 65520, which fits under kMaxFrame.
constexpr size_t kMaxDatagram = 65507;  // the largest UDP payload over IPv4
// As a UDP socket's receive buffer: datagrams past it are dropped, not queued
// without bound behind a reader that does not read.
constexpr size_t kDatagramQueue = 512;
constexpr size_t kDatagramBytes = 4u << 20;
constexpr int kConnectTimeoutMs = 10000;  // when the socket has no send time-out
constexpr uint16_t kEphemeralFirst = 49152;
// Set in the connection ids the pod picks and clear in the computer's, so both ends can open
// connections at the same moment without choosing the same id.
constexpr uint32_t kPodCidBit = 0x80000000u;
constexpr size_t kOutLimit = 4u << 20;  // queued link bytes before datagram senders wait

struct Addr {
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
  bool operator==(const Addr&) const = default;
};

struct Datagram {
  Addr src;
  std::vector<uint8_t> bytes;
};

// Stream sockets only. A failed attempt passes through Failed until the waiting Connect has
// collected the error and put the socket back to Idle.
enum class St { Idle, Listening, Connecting, Connected, Failed };

// One socket, stream or datagram. It is held by shared_ptr because a blocked caller, the
// descriptor table, the connection table and a listener's queue can each refer to it; closing sets
// a flag, and the object lives until the last of them lets go.
struct Sock {
  int type = VNET_SOCK_STREAM;
  bool closed = false;
  int closedErr = EBADF;  // what a caller blocked in it learns
  bool reuse = false;
  bool bound = false;
  bool accepted = false;  // made by a listener: shares its port
  Addr local;
  Addr peer;
  // For a datagram socket this also filters input: once set, datagrams from other sources are
  // passed over.
  bool hasPeer = false;
  St st = St::Idle;
  uint32_t cid = 0;
  // Received stream bytes not yet read; kept at or below kWindow by OnStreamFrame.
  std::deque<uint8_t> rx;
  // The peer sends no more. Bytes already in rx are still handed out before the reader sees end of
  // stream.
  bool peerFin = false;
  bool reset = false;
  bool shutRd = false;
  bool shutWr = false;
  // Keeps Shutdown followed by Close from sending FIN twice.
  bool finSent = false;
  // Pending error for SO_ERROR, which clears it. The reset flag is separate and stays, so later
  // calls still fail after the error was fetched.
  int err = 0;
  // Bytes this end may still send before the peer returns more.
  size_t credit = 0;
  // Bytes taken out of rx but not yet returned to the peer as credit.
  uint32_t consumed = 0;
  int backlog = 0;
  // Connections already accepted on the link and waiting for an Accept call. They can receive
  // data, or be reset, while they wait here.
  std::deque<std::shared_ptr<Sock>> pending;
  std::deque<Datagram> dq;
  // Sum of the payload sizes in dq; it must change together with dq, since the byte limit is
  // tested against it.
  size_t dqBytes = 0;
  std::vector<uint32_t> groups;
  int rcvMs = -1;  // -1: no limit
  int sndMs = -1;
};

// Host <-> network byte order (the socket addresses' fields).
uint32_t Swap32(uint32_t v) { return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v; }
uint16_t Swap16(uint16_t v) { return std::endian::native == std::endian::little ? __builtin_bswap16(v) : v; }

bool IsMulticast(uint32_t ip) { return (ip >> 28) == 0xE; }

int Fail(int e) {
  errno = e;
  return -1;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Gives a fixed end time, so repeated wake-ups do not extend a wait. No value means wait without
// limit.
std::optional<Clock::time_point> Deadline(int ms) {
  if (ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Rounds a nonzero time below one millisecond up to 1, because 0 has a meaning of its own for the
// callers: 500 microseconds gives 1, and 1 s with 500000 microseconds gives 1500. A negative field
// gives -2, which each caller turns into its own errno; -1 is kept for no limit.
int TimevalMs(const vnet_timeval& tv) {
  if (tv.tv_sec < 0 || tv.tv_usec < 0) return -2;
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  if (ms == 0 && tv.tv_usec > 0) ms = 1;
  return static_cast<int>(std::min<long long>(ms, 0x7fffffff));
}

// Copies the address out before reading it, so the caller's pointer needs no particular alignment.
// The result is in host byte order, as are all addresses stored in Sock.
bool ReadAddr(const vnet_sockaddr* addr, vnet_socklen_t len, Addr& out, int& err) {
  if (addr == nullptr || len < sizeof(vnet_sockaddr_in)) {
    err = EINVAL;
    return false;
  }
  vnet_sockaddr_in in;
  std::memcpy(&in, addr, sizeof in);
  if (in.sin_family != VNET_AF_INET) {
    err = EAFNOSUPPORT;
    return false;
  }
  out.ip = Swap32(in.sin_addr.s_addr);
  out.port = Swap16(in.sin_port);
  return true;
}

// Copies no more than the caller's buffer holds but reports the full size, so a caller can notice
// that the address was cut. A null pointer means the caller does not want the address.
void WriteAddr(const Addr& a, vnet_sockaddr* addr, vnet_socklen_t* len) {
  if (addr == nullptr || len == nullptr) return;
  vnet_sockaddr_in in{};
  in.sin_len = sizeof in;
  in.sin_family = VNET_AF_INET;
  in.sin_port = Swap16(a.port);
  in.sin_addr.s_addr = Swap32(a.ip);
  std::memcpy(addr, &in, std::min<size_t>(*len, sizeof in));
  *len = sizeof in;
}

}  // namespace

// Shared by the caller threads and the link thread. The mutex covers the socket tables and the
// link's state; hooks are called without it because they may call back into the engine.
struct Engine::State {
  Role role;
  mutable std::mutex mu;
  // One variable serves every kind of wait, so changes are announced with notify_all: waking a
  // single thread could pick one whose condition has not changed.
  std::condition_variable cv;
  Hooks hooks;
  bool running = false;
  bool stopping = false;
  std::thread thread;
  // An eventfd that ends the link thread's poll when another thread has queued bytes or changed
  // the link's state.
  int wakeFd = -1;
  int listenFd = -1;
  std::string listenPath;
  int linkFd = -1;
  // Set when a link socket is installed; the link thread takes it as the order to call linkUp.
  bool linkNew = false;
  // From this moment the link counts as gone for QueueFrame and HasLink, although the link thread
  // has yet to close the descriptor.
  bool dropRequested = false;
  // Counts finished link closures, linkDown hook included. DropLink waits for a higher number,
  // which still works if a new link comes up before the waiter runs.
  uint64_t downCount = 0;
  std::vector<uint8_t> out;
  // Bytes of out already sent. Moving this index is cheaper than erasing the front of the vector
  // after each partial send.
  size_t outPos = 0;
  uint32_t localIp = 0;
  // Indexed by descriptor minus VNET_FD_FIRST; an empty slot is a free descriptor.
  std::array<std::shared_ptr<Sock>, VNET_FD_SETSIZE> fds;
  // Live stream connections by id, including those not yet accepted by a caller. Frames for an id
  // that is absent here find no socket.
  std::unordered_map<uint32_t, std::shared_ptr<Sock>> conns;
  uint32_t nextCid = 1;
  uint16_t nextEphemeral = kEphemeralFirst;

  explicit State(Role r) : role(r) {}

  void Wake() const {
    uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }

  // Lock held from here on.
  bool QueueFrame(uint8_t type, const std::vector<uint8_t>& payload) {
    // Builds one frame at the end of out. The length counts the type byte but not itself: a FIN
    // with its 4-byte id has length 5 and takes 9 bytes on the link. It does not wait for room, so
    // callers that need a bound check the queue first.
    if (linkFd < 0 || dropRequested) return false;
    uint32_t len = static_cast<uint32_t>(payload.size() + 1);
    marl::base::algorithm::AppendBigEndian32(out, len);
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    Wake();
    return true;
  }

  bool HasLink() const { return linkFd >= 0 && !dropRequested; }

  std::shared_ptr<Sock> Lookup(int s) const {
    if (!VNET_FD_IN_RANGE(s)) return nullptr;
    return fds[static_cast<size_t>(s - VNET_FD_FIRST)];
  }

  // Takes the lowest free slot, so a closed descriptor number is soon used again.
  int Allocate(const std::shared_ptr<Sock>& sock) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i]) {
        fds[i] = sock;
        return static_cast<int>(i) + VNET_FD_FIRST;
      }
    }
    return -1;
  }

  // Skips ids still in use and the value whose lower 31 bits are zero, which matters once the
  // counter wraps. With the counter at 5 the computer gets 5 and the pod 0x80000005.
  uint32_t NewCid() {
    uint32_t cid;
    do {
      cid = (nextCid++ & ~kPodCidBit) | (role == Role::Pod ? kPodCidBit : 0);
    } while (conns.count(cid) != 0 || (cid & ~kPodCidBit) == 0);
    return cid;
  }

  // Tells whether binding would clash with another socket of the same type. Two different nonzero
  // addresses may share a port, while address 0 overlaps with all of them. Accepted connections
  // are left out because they live on their listener's port.
  bool PortTaken(int type, uint16_t port, uint32_t ip, bool reuse, const Sock* self) const {
    for (const auto& o : fds) {
      if (!o || o.get() == self || o->type != type || !o->bound || o->accepted) continue;
      if (o->local.port != port) continue;
      if (o->local.ip != 0 && ip != 0 && o->local.ip != ip) continue;
      // Sharing needs the reuse flag on both sockets, and even then a stream port with a listener
      // on it stays taken.
      if (reuse && o->reuse && !(type == VNET_SOCK_STREAM && o->st == St::Listening)) continue;
      return true;
    }
    return false;
  }

  // Tries each of the 16384 ports from 49152 to 65535 at most once, going on from the last one
  // handed out so that a freed port is not reused at once. It asks with address 0 and no reuse, so
  // a port bound on any address is skipped. 0 means none is free.
  uint16_t Ephemeral(int type) {
    for (int tries = 0; tries < 65536 - kEphemeralFirst; ++tries) {
      uint16_t port = nextEphemeral;
      nextEphemeral = nextEphemeral == 65535 ? kEphemeralFirst : static_cast<uint16_t>(nextEphemeral + 1);
      if (!PortTaken(type, port, 0, false, nullptr)) return port;
    }
    return 0;
  }

  // 0 when this end has no address to send from.
  uint32_t SourceIp(const Sock& s) const { return s.local.ip != 0 && !IsMulticast(s.local.ip) ? s.local.ip : localIp; }

  // Returns consumed bytes to the sender, in batches unless forced. With 20000 bytes consumed
  // nothing goes out unforced; at 32768 one CREDIT carries the whole sum and the count starts
  // again from zero, so no byte is returned twice.
  void SendCredit(Sock& s, bool force) {
    if (s.consumed == 0 || s.reset || s.st != St::Connected) return;
    if (!force && s.consumed < kCreditBatch) return;
    QueueFrame(frame::kCredit, FrameWriter().U32(s.cid).U32(s.consumed).Take());
    s.consumed = 0;
  }

  // Runs when the link is lost. A pending Connect learns ENETUNREACH; established streams are
  // marked reset but keep their received bytes for the reader. Listeners and datagram sockets are
  // not in conns and outlive the link.
  void ResetStreams() {
    for (auto& [cid, s] : conns) {
      if (s->st == St::Connecting) {
        s->st = St::Failed;
        s->err = ENETUNREACH;
      } else {
        s->reset = true;
        s->err = ECONNRESET;
      }
    }
    conns.clear();
    cv.notify_all();
  }

  // Marks the socket closed and tells the peer what its state requires: RESET for an unfinished
  // connect, FIN for a live connection, RESET for each connection nobody accepted. Removing the id
  // from conns means that DATA arriving afterwards is answered with RESET. The caller empties the
  // descriptor slot itself.
  void CloseSock(Sock& s, int why) {
    s.closed = true;
    s.closedErr = why;
    if (s.type == VNET_SOCK_STREAM) {
      if (s.st == St::Connecting) {
        QueueFrame(frame::kReset, FrameWriter().U32(s.cid).Take());
        conns.erase(s.cid);
      } else if (s.st == St::Connected && !s.reset) {
        if (!s.finSent) QueueFrame(frame::kFin, FrameWriter().U32(s.cid).Take());
        s.finSent = true;
        conns.erase(s.cid);
      } else if (s.st == St::Listening) {
        for (auto& p : s.pending) {
          if (!p->reset) QueueFrame(frame::kReset, FrameWriter().U32(p->cid).Take());
          conns.erase(p->cid);
        }
        s.pending.clear();
      }
    }
    cv.notify_all();
  }

  // Handles a peer's request to open a stream. The connection is established here, before any
  // Accept call, so the peer can send at once and its bytes collect in rx. A duplicate id, a
  // foreign destination, no listener or a full backlog is answered with REFUSE.
  void OnConnect(FrameReader r) {
    uint32_t cid, srcIp, dstIp;
    uint16_t srcPort, dstPort;
    if (!r.U32(cid) || !r.U32(srcIp) || !r.U16(srcPort) || !r.U32(dstIp) || !r.U16(dstPort)) return;
    auto refuse = [&] { QueueFrame(frame::kRefuse, FrameWriter().U32(cid).Take()); };
    if (conns.count(cid) != 0) return refuse();
    if (role == Role::Computer && (localIp == 0 || dstIp != localIp)) return refuse();
    std::shared_ptr<Sock> listener;
    for (const auto& s : fds) {
      if (s && s->type == VNET_SOCK_STREAM && s->st == St::Listening && !s->shutRd && s->local.port == dstPort &&
          (s->local.ip == 0 || s->local.ip == dstIp)) {
        // A listener bound to the exact address wins over one bound to 0, whichever comes first in
        // the table.
        if (!listener || s->local.ip == dstIp) listener = s;
      }
    }
    if (!listener || listener->pending.size() >= static_cast<size_t>(listener->backlog)) return refuse();
    auto c = std::make_shared<Sock>();
    c->type = VNET_SOCK_STREAM;
    c->accepted = true;
    c->bound = true;
    c->local = {dstIp, dstPort};
    c->peer = {srcIp, srcPort};
    c->hasPeer = true;
    c->st = St::Connected;
    c->cid = cid;
    c->credit = kWindow;
    // The listener's time-outs pass to the new socket as they stand now; later changes on the
    // listener do not reach it.
    c->rcvMs = listener->rcvMs;
    c->sndMs = listener->sndMs;
    conns[cid] = c;
    listener->pending.push_back(c);
    QueueFrame(frame::kAccept, FrameWriter().U32(cid).Take());
    cv.notify_all();
  }

  void OnStreamFrame(uint8_t type, FrameReader r) {
    uint32_t cid;
    if (!r.U32(cid)) return;
    auto it = conns.find(cid);
    if (it == conns.end()) {
      // Only DATA gets an answer for an unknown id. Answering RESET with RESET could keep two ends
      // replying to each other, and a late CREDIT or FIN for a closed stream is normal.
      if (type == frame::kData) QueueFrame(frame::kReset, FrameWriter().U32(cid).Take());
      return;
    }
    Sock& s = *it->second;
    switch (type) {
      case frame::kAccept:
        if (s.st == St::Connecting) {
          s.st = St::Connected;
          s.credit = kWindow;
        }
        break;
      case frame::kRefuse:
        if (s.st == St::Connecting) {
          s.st = St::Failed;
          s.err = ECONNREFUSED;
          conns.erase(it);
        }
        break;
      case frame::kData: {
        auto bytes = r.Rest();
        // The test comes before the insert, so rx cannot pass the window: with 260000 bytes
        // buffered, a frame of 4096 bytes would make 264096 and ends the stream.
        if (s.rx.size() + bytes.size() > kWindow) {
          // More than the credit given: a broken peer. Abort rather than grow.
          QueueFrame(frame::kReset, FrameWriter().U32(cid).Take());
          s.reset = true;
          s.err = ECONNRESET;
          conns.erase(it);
        } else if (s.shutRd) {
          // Nobody will read these bytes, but they count as consumed so that the sender keeps
          // getting credit and does not stall.
          s.consumed += static_cast<uint32_t>(bytes.size());
          SendCredit(s, false);
        } else {
          s.rx.insert(s.rx.end(), bytes.begin(), bytes.end());
        }
        break;
      }
      case frame::kFin:
        // The id stays in conns, since this end may still send on a half-closed stream.
        s.peerFin = true;
        break;
      case frame::kReset:
        s.reset = true;
        s.err = ECONNRESET;
        if (s.st == St::Connecting) {
          // A RESET before ACCEPT is an answer to the connect attempt, so it is reported as a
          // refusal and not as a lost connection.
          s.st = St::Failed;
          s.err = ECONNREFUSED;
        }
        conns.erase(it);
        break;
      case frame::kCredit: {
        uint32_t n;
        if (r.U32(n)) s.credit += n;
        break;
      }
      default:
        break;
    }
    cv.notify_all();
  }

  // Gives an incoming datagram to the matching sockets: every member of the group for multicast,
  // every socket bound to address 0 for broadcast, and one socket for unicast. The computer first
  // drops unicast that is not for its own address; the pod takes any destination.
  void OnDatagram(FrameReader r) {
    uint32_t srcIp, dstIp;
    uint16_t srcPort, dstPort;
    if (!r.U32(srcIp) || !r.U16(srcPort) || !r.U32(dstIp) || !r.U16(dstPort)) return;
    auto bytes = r.Rest();
    Addr src{srcIp, srcPort};
    bool multicast = IsMulticast(dstIp);
    bool broadcast = dstIp == 0xffffffffu;
    if (role == Role::Computer && !multicast && !broadcast && (localIp == 0 || dstIp != localIp)) return;
    auto deliver = [&](Sock& s) {
      // Datagrams over either limit are dropped without telling the sender, as UDP allows. The
      // byte limit is needed as well, since 512 datagrams of full size would take about 32 MB.
      if (s.dq.size() >= kDatagramQueue || s.dqBytes + bytes.size() > kDatagramBytes) return;
      s.dq.push_back({src, std::vector<uint8_t>(bytes.begin(), bytes.end())});
      s.dqBytes += bytes.size();
    };
    std::shared_ptr<Sock> unicast;
    for (const auto& s : fds) {
      if (!s || s->type != VNET_SOCK_DGRAM || !s->bound || s->shutRd || s->local.port != dstPort) continue;
      if (s->hasPeer && !(s->peer == src)) continue;
      if (multicast) {
        if ((s->local.ip == 0 || s->local.ip == dstIp) &&
            std::find(s->groups.begin(), s->groups.end(), dstIp) != s->groups.end())
          deliver(*s);
      } else if (broadcast) {
        if (s->local.ip == 0) deliver(*s);
      } else if (s->local.ip == dstIp || (s->local.ip == 0 && !unicast)) {
        unicast = s;
      }
    }
    if (unicast) deliver(*unicast);
    cv.notify_all();
  }
};

Engine::Engine(Role role) : m(std::make_unique<State>(role)) {}

Engine::~Engine() { Stop(); }

bool Engine::Running() const {
  std::lock_guard lock(m->mu);
  return m->running && !m->stopping;
}

// Gets the listener and the wake descriptor ready before touching State, so a failure leaves the
// engine stopped with nothing left open. Errno is saved before the clean-up calls, which could
// change it.
int Engine::Start(Hooks hooks, const std::string& listenPath) {
  std::unique_lock lock(m->mu);
  if (m->running) return Fail(EALREADY);
  int listenFd = -1;
  if (!listenPath.empty()) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as the field is refused too, because the terminating zero must also fit.
    if (listenPath.size() >= sizeof sa.sun_path) return Fail(ENAMETOOLONG);
    std::memcpy(sa.sun_path, listenPath.c_str(), listenPath.size() + 1);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return -1;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      int e = errno;
      struct stat st{};
      if (e == EADDRINUSE && ::stat(listenPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        // A stale path from an earlier run is taken over; a live listener is not.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file outlives its process, so the path's existence proves nothing. A connect
        // that succeeds shows a living listener, and then EADDRINUSE stands.
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (probe >= 0) ::close(probe);
        if (!live && ::unlink(listenPath.c_str()) == 0 &&
            ::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
          e = 0;
      }
      if (e != 0) {
        ::close(listenFd);
        return Fail(e);
      }
    }
    if (::listen(listenFd, 4) != 0) {
      int e = errno;
      ::close(listenFd);
      ::unlink(listenPath.c_str());
      return Fail(e);
    }
    SetNonBlocking(listenFd);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    if (listenFd >= 0) {
      ::close(listenFd);
      ::unlink(listenPath.c_str());
    }
    return Fail(e);
  }
  m->hooks = std::move(hooks);
  m->wakeFd = wake;
  m->listenFd = listenFd;
  m->listenPath = listenPath;
  m->running = true;
  m->stopping = false;
  // The new thread's first step takes the mutex, so it waits until this function returns and sees
  // State fully set.
  m->thread = std::thread([this] { Run(); });
  return 0;
}

// Works in an order that matters: mark as stopping, release all blocked callers, wake and join the
// link thread, and only then close the descriptors that thread was using. Afterwards the fields
// are put back so that Start can run again.
void Engine::Stop() {
  std::unique_lock lock(m->mu);
  if (!m->running || m->stopping) return;
  m->stopping = true;
  for (auto& s : m->fds) {
    if (s) m->CloseSock(*s, ENETDOWN);
    s.reset();
  }
  // After the loop above, this reaches connections that have no descriptor of their own.
  for (auto& [cid, s] : m->conns) {
    s->closed = true;
    s->closedErr = ENETDOWN;
  }
  m->conns.clear();
  m->cv.notify_all();
  m->Wake();
  // The link thread needs the mutex to see the stopping flag, so joining with it held would never
  // end.
  lock.unlock();
  if (m->thread.joinable()) m->thread.join();
  lock.lock();
  if (m->linkFd >= 0) ::close(m->linkFd);
  if (m->listenFd >= 0) {
    ::close(m->listenFd);
    ::unlink(m->listenPath.c_str());
  }
  ::close(m->wakeFd);
  m->linkFd = m->listenFd = m->wakeFd = -1;
  m->out.clear();
  m->outPos = 0;
  m->localIp = 0;
  m->linkNew = m->dropRequested = false;
  m->hooks = {};
  m->running = false;
  m->stopping = false;
  m->cv.notify_all();
}

// Connects without the mutex, so other socket calls are not held up meanwhile. The state is
// therefore checked twice: first to fail early, then again because a link may have come up or the
// engine stopped in between.
int Engine::ConnectLink(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return Fail(ENAMETOOLONG);
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  {
    std::lock_guard lock(m->mu);
    if (!m->running || m->stopping) return Fail(ENETDOWN);
    if (m->linkFd >= 0) return Fail(EISCONN);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(e);
  }
  // Done after connect, which is thereby allowed to block; from here on the link thread uses the
  // descriptor and must not block on it.
  SetNonBlocking(fd);
  std::lock_guard lock(m->mu);
  if (!m->running || m->stopping || m->linkFd >= 0) {
    ::close(fd);
    return Fail(m->linkFd >= 0 ? EISCONN : ENETDOWN);
  }
  m->linkFd = fd;
  m->linkNew = true;
  m->Wake();
  return 0;
}

void Engine::DropLink(bool waitDown) {
  std::unique_lock lock(m->mu);
  if (m->linkFd < 0 || m->dropRequested) {
    if (waitDown) m->cv.wait(lock, [&] { return m->linkFd < 0 || !m->running; });
    return;
  }
  // The target is read before the lock is released. With downCount at 3 the waiter returns at 4,
  // which CloseLink reaches after its linkDown hook.
  uint64_t target = m->downCount + 1;
  m->dropRequested = true;
  m->Wake();
  // An engine that stops also ends the wait, because the link thread may leave without closing the
  // link.
  if (waitDown) m->cv.wait(lock, [&] { return m->downCount >= target || !m->running || m->stopping; });
}

bool Engine::LinkUp() const {
  std::lock_guard lock(m->mu);
  return m->HasLink();
}

bool Engine::SendControl(uint8_t type, std::vector<uint8_t> payload) {
  std::lock_guard lock(m->mu);
  return m->QueueFrame(type, payload);
}

void Engine::SetLocalIp(uint32_t ip) {
  std::lock_guard lock(m->mu);
  m->localIp = ip;
}

uint32_t Engine::LocalIp() const {
  std::lock_guard lock(m->mu);
  return m->localIp;
}

// The link thread's loop. Each round picks up requests left under the mutex, runs linkUp or the
// drop with the mutex free, then polls without a time-out; Wake is what brings other threads'
// changes in.
void Engine::Run() {
  std::vector<uint8_t> in;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    bool callUp = false;
    bool drop = false;
    pollfd pfd[3];
    nfds_t n = 0;
    int linkIdx = -1;
    int listenIdx = -1;
    {
      std::lock_guard lock(m->mu);
      if (m->stopping) return;
      if (m->linkNew) {
        m->linkNew = false;
        callUp = true;
      }
      drop = m->dropRequested && m->linkFd >= 0;
    }
    if (callUp) {
      // Half a frame left from an earlier link would otherwise be joined to the new link's first
      // bytes and put the framing out of step.
      in.clear();
      if (m->hooks.linkUp) m->hooks.linkUp();
    }
    if (drop) {
      // The loop starts over because the descriptor is gone and must not enter the poll set.
      CloseLink();
      continue;
    }
    {
      std::lock_guard lock(m->mu);
      pfd[n++] = {m->wakeFd, POLLIN, 0};
      if (m->listenFd >= 0) {
        listenIdx = static_cast<int>(n);
        pfd[n++] = {m->listenFd, POLLIN, 0};
      }
      if (m->linkFd >= 0) {
        linkIdx = static_cast<int>(n);
        short ev = POLLIN;
        // Asked for only with bytes waiting; a writable socket would otherwise end every poll at
        // once and keep the thread spinning.
        if (m->outPos < m->out.size()) ev |= POLLOUT;
        pfd[n++] = {m->linkFd, ev, 0};
      }
    }
    if (::poll(pfd, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfd[0].revents & POLLIN) {
      // Reading sets the eventfd back to zero, so many wakes since the last round cost one pass.
      uint64_t v;
      (void)!::read(m->wakeFd, &v, sizeof v);
    }
    if (linkIdx >= 0) ServeLink(pfd[linkIdx].revents, in, buf);
    // After the link: a pod that replugs has closed its old link before it
    // connects again, so the old one is gone by now.
    if (listenIdx >= 0 && (pfd[listenIdx].revents & POLLIN)) {
      int fd = ::accept4(m->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        std::lock_guard lock(m->mu);
        if (m->linkFd >= 0) {
          ::close(fd);  // one pod at a time
        } else {
          m->linkFd = fd;
          m->linkNew = true;
        }
      }
    }
  }
}

// Sends what the queue holds, then reads once and dispatches each complete frame. Errors only set
// a flag, and the link is closed at the end, after the mutex has been released, because CloseLink
// takes it again.
void Engine::ServeLink(short rev, std::vector<uint8_t>& in, std::vector<uint8_t>& buf) {
  bool broken = false;
  if (rev & POLLOUT) {
    std::lock_guard lock(m->mu);
    while (m->outPos < m->out.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, where the default is a SIGPIPE
      // that can end the process.
      ssize_t w = ::send(m->linkFd, m->out.data() + m->outPos, m->out.size() - m->outPos, MSG_NOSIGNAL);
      if (w > 0) {
        m->outPos += static_cast<size_t>(w);
      } else {
        if (w < 0 && errno != EAGAIN && errno != EINTR) broken = true;
        break;
      }
    }
    m->cv.notify_all();  // datagram senders wait for room
    if (m->outPos == m->out.size()) {
      m->out.clear();
      // Sent bytes are cut off only past 1 MiB, so the queue's memory stays bounded under steady
      // traffic without moving the rest after each send.
      m->outPos = 0;
    } else if (m->outPos > (1u << 20)) {
      m->out.erase(m->out.begin(), m->out.begin() + static_cast<std::ptrdiff_t>(m->outPos));
      m->outPos = 0;
    }
  }
  if (!broken && (rev & (POLLIN | POLLHUP | POLLERR))) {
    int fd;
    {
      std::lock_guard lock(m->mu);
      fd = m->linkFd;
    }
    // Read without the mutex. That works because the descriptor is closed only on this thread, or
    // by Stop after joining it.
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
      broken = true;
    } else if (r > 0) {
      in.insert(in.end(), buf.begin(), buf.begin() + r);
      size_t pos = 0;
      // Five bytes are the smallest frame: four for the length and one for the type. If the input
      // holds a 9-byte frame and 3 bytes more, the first is dispatched, pos becomes 9 and the 3
      // bytes wait for the next read.
      while (in.size() - pos >= 5) {
        uint32_t len = marl::base::algorithm::ReadBigEndian32(in.data() + pos);
        if (len == 0 || len > frame::kMaxFrame) {
          broken = true;  // not our peer, or out of step: the link is unusable
          break;
        }
        if (in.size() - pos < 4 + size_t{len}) break;
        // The payload points into the input buffer and is valid only during this call.
        Dispatch(in[pos + 4], std::span<const uint8_t>(in.data() + pos + 5, len - 1));
        pos += 4 + len;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  }
  if (broken) CloseLink();
}

// Closes the link in three steps: reset the streams under the mutex, call linkDown without it,
// then raise downCount. Waiters in DropLink thus return after the hook. Queued output is thrown
// away, since it belongs to connections that no longer exist.
void Engine::CloseLink() {
  {
    std::lock_guard lock(m->mu);
    if (m->linkFd < 0) return;
    ::close(m->linkFd);
    m->linkFd = -1;
    m->dropRequested = false;
    m->linkNew = false;
    m->out.clear();
    m->outPos = 0;
    m->ResetStreams();
  }
  if (m->hooks.linkDown) m->hooks.linkDown();
  std::lock_guard lock(m->mu);
  ++m->downCount;
  m->cv.notify_all();
}

void Engine::Dispatch(uint8_t type, std::span<const uint8_t> payload) {
  // Types below kConnect concern the link itself and go to the hook, called without the mutex. The
  // rest act on sockets and are handled with it held.
  if (type < frame::kConnect) {
    if (m->hooks.control) m->hooks.control(type, payload);
    return;
  }
  std::lock_guard lock(m->mu);
  FrameReader r(payload);
  if (type == frame::kConnect)
    m->OnConnect(r);
  else if (type == frame::kDatagram)
    m->OnDatagram(r);
  else
    m->OnStreamFrame(type, r);
}

int Engine::Socket(int family, int type, int protocol) {
  if (family != VNET_AF_INET) return Fail(EAFNOSUPPORT);
  if (type != VNET_SOCK_STREAM && type != VNET_SOCK_DGRAM) return Fail(ESOCKTNOSUPPORT);
  if (protocol != 0 && !(type == VNET_SOCK_STREAM && protocol == VNET_IPPROTO_TCP) &&
      !(type == VNET_SOCK_DGRAM && protocol == VNET_IPPROTO_UDP))
    return Fail(EPROTONOSUPPORT);
  std::lock_guard lock(m->mu);
  if (!m->running || m->stopping) return Fail(ENETDOWN);
  auto s = std::make_shared<Sock>();
  s->type = type;
  int fd = m->Allocate(s);
  return fd < 0 ? Fail(ENFILE) : fd;
}

// Options fall into two kinds: reuse, time-outs and group membership are stored and used, while
// buffer sizes, keep-alive, TTL and the like are checked for a valid size and accepted without
// effect. A longer value than needed is fine; only its first bytes are read.
int Engine::SetSockOpt(int fd, int level, int name, const void* val, vnet_socklen_t len) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (val == nullptr && len > 0) return Fail(EFAULT);
  auto intValue = [&](int& v, bool byteOk) {
    if (len >= sizeof(int)) {
      std::memcpy(&v, val, sizeof v);
      return true;
    }
    if (byteOk && len == 1) {
      v = *static_cast<const uint8_t*>(val);
      return true;
    }
    return false;
  };
  int v = 0;
  if (level == VNET_SOL_SOCKET) {
    switch (name) {
      case VNET_SO_REUSEADDR:
        if (!intValue(v, false)) return Fail(EINVAL);
        s->reuse = v != 0;
        return 0;
      case VNET_SO_KEEPALIVE:
      case VNET_SO_BROADCAST:
      case VNET_SO_SNDBUF:
      case VNET_SO_RCVBUF:
        return intValue(v, false) ? 0 : Fail(EINVAL);
      case VNET_SO_RCVTIMEO:
      case VNET_SO_SNDTIMEO: {
        if (len < sizeof(vnet_timeval)) return Fail(EINVAL);
        vnet_timeval tv;
        std::memcpy(&tv, val, sizeof tv);
        // A time of zero switches the limit off and is stored as -1; storing 0 would make each
        // blocking call expire at once.
        int ms = TimevalMs(tv);
        if (ms == -2) return Fail(EDOM);
        (name == VNET_SO_RCVTIMEO ? s->rcvMs : s->sndMs) = ms == 0 ? -1 : ms;
        return 0;
      }
      default:
        return Fail(ENOPROTOOPT);
    }
  }
  if (level == VNET_IPPROTO_IP) {
    switch (name) {
      case VNET_IP_ADD_MEMBERSHIP:
      case VNET_IP_DROP_MEMBERSHIP: {
        if (s->type != VNET_SOCK_DGRAM) return Fail(EOPNOTSUPP);
        if (len < sizeof(vnet_ip_mreq)) return Fail(EINVAL);
        vnet_ip_mreq mreq;
        std::memcpy(&mreq, val, sizeof mreq);
        uint32_t group = Swap32(mreq.imr_multiaddr.s_addr);
        if (!IsMulticast(group)) return Fail(EINVAL);
        // A group is listed once at most, so one DROP is enough to leave it.
        auto it = std::find(s->groups.begin(), s->groups.end(), group);
        if (name == VNET_IP_ADD_MEMBERSHIP) {
          if (it != s->groups.end()) return Fail(EADDRINUSE);
          s->groups.push_back(group);
        } else {
          if (it == s->groups.end()) return Fail(EADDRNOTAVAIL);
          s->groups.erase(it);
        }
        return 0;
      }
      case VNET_IP_TTL:
      case VNET_IP_MULTICAST_TTL:
      case VNET_IP_MULTICAST_LOOP:
        return intValue(v, name != VNET_IP_TTL) ? 0 : Fail(EINVAL);
      case VNET_IP_MULTICAST_IF:
        return len >= sizeof(vnet_in_addr) ? 0 : Fail(EINVAL);
      default:
        return Fail(ENOPROTOOPT);
    }
  }
  if (level == VNET_IPPROTO_TCP && name == VNET_TCP_NODELAY) {
    if (s->type != VNET_SOCK_STREAM) return Fail(EOPNOTSUPP);
    return intValue(v, false) ? 0 : Fail(EINVAL);
  }
  return Fail(ENOPROTOOPT);
}

// Answers only socket-level options, and needs room for the full value: a short buffer is refused,
// not filled in part.
int Engine::GetSockOpt(int fd, int level, int name, void* val, vnet_socklen_t* len) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (val == nullptr || len == nullptr) return Fail(EFAULT);
  auto putInt = [&](int v) {
    if (*len < sizeof(int)) return Fail(EINVAL);
    std::memcpy(val, &v, sizeof v);
    *len = sizeof(int);
    return 0;
  };
  auto putTime = [&](int ms) {
    if (*len < sizeof(vnet_timeval)) return Fail(EINVAL);
    // The reverse of SetSockOpt: no limit reads as 0 and 0, and 1500 ms as 1 s and 500000
    // microseconds.
    vnet_timeval tv{ms < 0 ? 0 : ms / 1000, ms < 0 ? 0 : (ms % 1000) * 1000L};
    std::memcpy(val, &tv, sizeof tv);
    *len = sizeof tv;
    return 0;
  };
  if (level != VNET_SOL_SOCKET) return Fail(ENOPROTOOPT);
  switch (name) {
    case VNET_SO_REUSEADDR:
      return putInt(s->reuse ? 1 : 0);
    case VNET_SO_TYPE:
      return putInt(s->type);
    case VNET_SO_ERROR: {
      // Reading takes the error away, so a second call gets 0.
      int e = s->err;
      s->err = 0;
      return putInt(e);
    }
    case VNET_SO_RCVTIMEO:
      return putTime(s->rcvMs);
    case VNET_SO_SNDTIMEO:
      return putTime(s->sndMs);
    default:
      return Fail(ENOPROTOOPT);
  }
}

int Engine::Bind(int fd, const vnet_sockaddr* addr, vnet_socklen_t len) {
  Addr a;
  int e = 0;
  if (!ReadAddr(addr, len, a, e)) return Fail(e);
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (s->bound) return Fail(EINVAL);
  // The computer may bind to 0 or its own address, and a datagram socket also to a group address.
  // The pod, acting as router, may bind to any.
  if (m->role == Role::Computer && a.ip != 0 && a.ip != m->localIp &&
      !(s->type == VNET_SOCK_DGRAM && IsMulticast(a.ip)))
    return Fail(EADDRNOTAVAIL);
  if (a.port == 0) {
    a.port = m->Ephemeral(s->type);
    if (a.port == 0) return Fail(EADDRINUSE);
  } else if (m->PortTaken(s->type, a.port, a.ip, s->reuse, s.get())) {
    return Fail(EADDRINUSE);
  }
  s->local = a;
  s->bound = true;
  return 0;
}

// Calling it again on a listening socket only changes the backlog. An unbound socket first gets an
// ephemeral port.
int Engine::Listen(int fd, int backlog) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (s->type != VNET_SOCK_STREAM) return Fail(EOPNOTSUPP);
  if (s->st != St::Idle && s->st != St::Listening) return Fail(EINVAL);
  if (!s->bound) {
    s->local = {0, m->Ephemeral(VNET_SOCK_STREAM)};
    if (s->local.port == 0) return Fail(EADDRINUSE);
    s->bound = true;
  } else if (s->st == St::Idle && m->PortTaken(VNET_SOCK_STREAM, s->local.port, s->local.ip, false, s.get())) {
    return Fail(EADDRINUSE);
  }
  s->st = St::Listening;
  // Zero or a negative backlog becomes 1, since with 0 OnConnect would refuse everything.
  s->backlog = std::clamp(backlog, 1, VNET_FD_SETSIZE);
  return 0;
}

// Takes the oldest connection from the listener's queue, waiting up to the receive time-out. The
// local shared_ptr keeps the listener alive if another thread closes it during the wait.
int Engine::Accept(int fd, vnet_sockaddr* addr, vnet_socklen_t* len) {
  std::unique_lock lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (s->type != VNET_SOCK_STREAM || s->st != St::Listening) return Fail(EINVAL);
  auto ready = [&] { return s->closed || !s->pending.empty() || s->shutRd; };
  auto deadline = Deadline(s->rcvMs);
  if (deadline) {
    if (!m->cv.wait_until(lock, *deadline, ready)) return Fail(EAGAIN);
  } else {
    m->cv.wait(lock, ready);
  }
  if (s->closed) return Fail(s->closedErr);
  if (s->pending.empty()) return Fail(EINVAL);
  auto c = s->pending.front();
  // The descriptor is found before the entry leaves the queue, so with a full table the connection
  // stays there for a later call.
  int nfd = m->Allocate(c);
  if (nfd < 0) return Fail(ENFILE);
  s->pending.pop_front();
  WriteAddr(c->peer, addr, len);
  return nfd;
}

// On a datagram socket this only stores the peer and sends nothing. On a stream it sends CONNECT
// and blocks until ACCEPT, a refusal, the loss of the link or the time-out. A failed attempt
// returns the socket to Idle, so it can be tried again; its port stays bound.
int Engine::Connect(int fd, const vnet_sockaddr* addr, vnet_socklen_t len) {
  std::unique_lock lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (s->type == VNET_SOCK_DGRAM) {
    // The second byte is the family, because a length byte comes first in this address layout. Two
    // bytes are therefore enough for this test.
    if (addr != nullptr && len >= 2 && reinterpret_cast<const uint8_t*>(addr)[1] == 0) {
      s->hasPeer = false;  // family 0 dissolves the association
      return 0;
    }
    Addr a;
    int e = 0;
    if (!ReadAddr(addr, len, a, e)) return Fail(e);
    if (!s->bound) {
      s->local = {0, m->Ephemeral(VNET_SOCK_DGRAM)};
      if (s->local.port == 0) return Fail(EADDRINUSE);
      s->bound = true;
    }
    s->peer = a;
    s->hasPeer = true;
    return 0;
  }
  switch (s->st) {
    case St::Connected:
      return Fail(EISCONN);
    case St::Connecting:
      return Fail(EALREADY);
    case St::Listening:
      return Fail(EISCONN);
    default:
      break;
  }
  Addr a;
  int e = 0;
  if (!ReadAddr(addr, len, a, e)) return Fail(e);
  if (!m->HasLink()) return Fail(ENETUNREACH);
  uint32_t srcIp = m->SourceIp(*s);
  // The pod may send from address 0; the computer must have been given an address first.
  if (srcIp == 0 && m->role == Role::Computer) return Fail(ENETUNREACH);
  if (!s->bound) {
    s->local = {0, m->Ephemeral(VNET_SOCK_STREAM)};
    if (s->local.port == 0) return Fail(EADDRNOTAVAIL);
    s->bound = true;
  }
  s->local.ip = srcIp;
  s->peer = a;
  s->hasPeer = true;
  s->st = St::Connecting;
  s->err = 0;
  s->cid = m->NewCid();
  // Must be in place before the wait below releases the mutex, or the link thread would not find
  // the socket when the answer comes.
  m->conns[s->cid] = s;
  m->QueueFrame(frame::kConnect,
                FrameWriter().U32(s->cid).U32(srcIp).U16(s->local.port).U32(a.ip).U16(a.port).Take());
  auto done = [&] { return s->closed || s->st != St::Connecting; };
  auto deadline = Clock::now() + std::chrono::milliseconds(s->sndMs >= 0 ? s->sndMs : kConnectTimeoutMs);
  bool answered = m->cv.wait_until(lock, deadline, done);
  if (s->closed) return Fail(s->closedErr);
  if (!answered) {
    // The id is forgotten first, so a late ACCEPT finds nothing; the RESET makes the peer drop a
    // connection it may have set up already.
    m->conns.erase(s->cid);
    m->QueueFrame(frame::kReset, FrameWriter().U32(s->cid).Take());
    s->st = St::Idle;
    s->hasPeer = false;
    return Fail(ETIMEDOUT);
  }
  if (s->st == St::Failed) {
    int why = s->err;
    s->st = St::Idle;
    s->err = 0;
    s->hasPeer = false;
    return Fail(why);
  }
  return 0;
}

// The deadline is fixed once at entry. A datagram read takes one whole datagram, and what does not
// fit in the buffer is lost; a stream read returns what is there, up to len, without waiting to
// fill the buffer.
int Engine::RecvFrom(int fd, void* buf, size_t len, int flags, vnet_sockaddr* from, vnet_socklen_t* fromLen) {
  std::unique_lock lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (buf == nullptr && len > 0) return Fail(EFAULT);
  bool peek = (flags & VNET_MSG_PEEK) != 0;
  bool wait = (flags & VNET_MSG_DONTWAIT) == 0;
  auto deadline = Deadline(s->rcvMs);
  auto waitFor = [&](auto ready) {
    if (ready()) return true;
    if (!wait) return false;
    if (deadline) return m->cv.wait_until(lock, *deadline, ready);
    m->cv.wait(lock, ready);
    return true;
  };
  if (s->type == VNET_SOCK_DGRAM) {
    if (!waitFor([&] { return s->closed || !s->dq.empty() || s->shutRd; })) return Fail(EAGAIN);
    if (s->closed) return Fail(s->closedErr);
    // Woken by Shutdown with nothing queued, which reads as length 0.
    if (s->dq.empty()) return 0;
    Datagram& d = s->dq.front();
    size_t n = std::min(len, d.bytes.size());
    if (n > 0) std::memcpy(buf, d.bytes.data(), n);
    WriteAddr(d.src, from, fromLen);
    if (!peek) {
      s->dqBytes -= d.bytes.size();
      s->dq.pop_front();
    }
    return static_cast<int>(n);
  }
  if (s->st != St::Connected && s->st != St::Failed) return Fail(ENOTCONN);
  if (len == 0) return 0;
  if (!waitFor([&] { return s->closed || !s->rx.empty() || s->peerFin || s->reset || s->shutRd || s->st == St::Failed; }))
    return Fail(EAGAIN);
  if (s->closed) return Fail(s->closedErr);
  // Buffered bytes come before end of stream and before a reset, so data that arrived ahead of
  // either can still be read.
  if (!s->rx.empty()) {
    size_t n = std::min({len, s->rx.size(), size_t{0x7fffffff}});
    std::copy_n(s->rx.begin(), n, static_cast<uint8_t*>(buf));
    if (!peek) {
      s->rx.erase(s->rx.begin(), s->rx.begin() + static_cast<std::ptrdiff_t>(n));
      s->consumed += static_cast<uint32_t>(n);
      // Forced when the buffer is empty: a 100-byte message read whole returns its 100 bytes of
      // credit at once, without waiting for a batch.
      m->SendCredit(*s, s->rx.empty());
    }
    WriteAddr(s->peer, from, fromLen);
    return static_cast<int>(n);
  }
  if (s->shutRd || s->peerFin) return 0;
  if (s->reset) return Fail(ECONNRESET);
  return Fail(s->err != 0 ? s->err : ENOTCONN);
}

// A datagram goes out as one frame or fails. A stream write is cut into DATA frames as credit
// allows and blocks until all is queued, unless told not to wait. The returned count means queued
// on this end, not received by the peer.
int Engine::SendTo(int fd, const void* buf, size_t len, int flags, const vnet_sockaddr* to, vnet_socklen_t toLen) {
  std::unique_lock lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (buf == nullptr && len > 0) return Fail(EFAULT);
  const auto* bytes = static_cast<const uint8_t*>(buf);
  if (s->type == VNET_SOCK_DGRAM) {
    if (s->shutWr) return Fail(EPIPE);
    if (len > kMaxDatagram) return Fail(EMSGSIZE);
    Addr dst;
    if (to != nullptr) {
      int e = 0;
      if (!ReadAddr(to, toLen, dst, e)) return Fail(e);
    } else if (s->hasPeer) {
      dst = s->peer;
    } else {
      return Fail(EDESTADDRREQ);
    }
    // A full link queue holds the sender back, as a full send buffer would.
    auto room = [&] { return s->closed || !m->HasLink() || m->out.size() - m->outPos < kOutLimit; };
    if (!room()) {
      if ((flags & VNET_MSG_DONTWAIT) != 0) return Fail(EAGAIN);
      auto deadline = Deadline(s->sndMs);
      if (deadline) {
        if (!m->cv.wait_until(lock, *deadline, room)) return Fail(EAGAIN);
      } else {
        m->cv.wait(lock, room);
      }
      if (s->closed) return Fail(s->closedErr);
    }
    if (!m->HasLink()) return Fail(ENETUNREACH);
    uint32_t srcIp = m->SourceIp(*s);
    if (srcIp == 0 && m->role == Role::Computer) return Fail(ENETUNREACH);
    if (!s->bound) {
      s->local = {0, m->Ephemeral(VNET_SOCK_DGRAM)};
      if (s->local.port == 0) return Fail(EADDRINUSE);
      s->bound = true;
    }
    m->QueueFrame(frame::kDatagram,
                  FrameWriter().U32(srcIp).U16(s->local.port).U32(dst.ip).U16(dst.port).Bytes(bytes, len).Take());
    return static_cast<int>(len);
  }
  if (s->st == St::Failed) return Fail(s->err != 0 ? s->err : ENOTCONN);
  if (s->st != St::Connected) return Fail(ENOTCONN);
  bool wait = (flags & VNET_MSG_DONTWAIT) == 0;
  // One deadline covers the whole call, not each chunk.
  auto deadline = Deadline(s->sndMs);
  len = std::min(len, size_t{0x7fffffff});
  if (len == 0) return 0;
  size_t sent = 0;
  while (sent < len) {
    auto ready = [&] { return s->closed || s->reset || s->shutWr || s->credit > 0; };
    bool ok = ready();
    if (!ok && wait) {
      if (deadline) {
        ok = m->cv.wait_until(lock, *deadline, ready);
      } else {
        m->cv.wait(lock, ready);
        ok = true;
      }
    }
    // Once some bytes are queued the count is returned and the error left for the next call;
    // otherwise the caller could not know how much went out.
    if (s->closed) return sent > 0 ? static_cast<int>(sent) : Fail(s->closedErr);
    if (s->reset) return sent > 0 ? static_cast<int>(sent) : Fail(ECONNRESET);
    if (s->shutWr) return sent > 0 ? static_cast<int>(sent) : Fail(EPIPE);
    if (!ok) return sent > 0 ? static_cast<int>(sent) : Fail(EAGAIN);
    // Sending 40000 bytes with full credit makes frames of 16384, 16384 and 7232 bytes and leaves
    // 222144 bytes of credit.
    size_t chunk = std::min({len - sent, s->credit, kMaxData});
    m->QueueFrame(frame::kData, FrameWriter().U32(s->cid).Bytes(bytes + sent, chunk).Take());
    s->credit -= chunk;
    sent += chunk;
  }
  return static_cast<int>(sent);
}

// Copies the wanted sets first and writes the caller's sets only on success or time-out, so an
// error leaves them as they were. A null timeout waits without limit, and a zero one looks once.
int Engine::Select(int nfds, vnet_fd_set* rd, vnet_fd_set* wr, vnet_fd_set* ex, const vnet_timeval* timeout) {
  if (nfds < 0) return Fail(EINVAL);
  int timeoutMs = -1;
  if (timeout != nullptr) {
    timeoutMs = TimevalMs(*timeout);
    if (timeoutMs == -2) return Fail(EINVAL);
  }
  // Descriptors start at VNET_FD_FIRST, so nfds is a bound on real descriptor numbers and not a
  // count of sockets.
  int last = std::min(nfds, VNET_FD_FIRST + VNET_FD_SETSIZE);
  vnet_fd_set want[3] = {};
  vnet_fd_set* sets[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k)
    if (sets[k] != nullptr) want[k] = *sets[k];
  std::unique_lock lock(m->mu);
  std::vector<std::pair<int, std::shared_ptr<Sock>>> watched;
  for (int d = VNET_FD_FIRST; d < last; ++d) {
    bool any = false;
    for (int k = 0; k < 3; ++k) any = any || (sets[k] != nullptr && VNET_FD_ISSET(d, &want[k]));
    if (!any) continue;
    auto s = m->Lookup(d);
    if (!s) return Fail(EBADF);
    watched.emplace_back(d, std::move(s));
  }
  vnet_fd_set got[3];
  int count = 0;
  bool closedOne = false;
  // Used both as the test and as the wait's predicate, so it rebuilds its results from nothing on
  // each run; leftovers from an earlier wake would be counted again.
  auto scan = [&] {
    for (auto& g : got) VNET_FD_ZERO(&g);
    count = 0;
    closedOne = false;
    for (auto& [d, s] : watched) {
      if (s->closed) {
        closedOne = true;
        continue;
      }
      bool readable;
      bool writable;
      if (s->type == VNET_SOCK_DGRAM) {
        readable = !s->dq.empty() || s->shutRd;
        writable = true;
      } else if (s->st == St::Listening) {
        readable = !s->pending.empty() || s->shutRd;
        writable = false;
      } else if (s->st == St::Connected || s->st == St::Failed) {
        // These mirror the conditions on which RecvFrom and SendTo stop waiting. End of stream and
        // errors count as ready, because the call would then return at once.
        readable = !s->rx.empty() || s->peerFin || s->reset || s->shutRd || s->st == St::Failed;
        writable = s->credit > 0 || s->reset || s->shutWr || s->st == St::Failed;
      } else {
        readable = writable = false;
      }
      bool flags[3] = {readable, writable, s->err != 0 || s->reset};
      for (int k = 0; k < 3; ++k) {
        if (sets[k] != nullptr && VNET_FD_ISSET(d, &want[k]) && flags[k]) {
          VNET_FD_SET(d, &got[k]);
          // Counts entries and not sockets: one that is both readable and writable adds 2.
          ++count;
        }
      }
    }
    return count > 0 || closedOne || m->stopping;
  };
  bool ready = scan();
  if (!ready && timeoutMs != 0) {
    if (timeoutMs > 0)
      ready = m->cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), scan);
    else
      m->cv.wait(lock, scan);
  }
  if (m->stopping) return Fail(ENETDOWN);
  // A watched socket closed by another thread ends the call, even if others are ready.
  if (closedOne) return Fail(EBADF);
  for (int k = 0; k < 3; ++k)
    if (sets[k] != nullptr) *sets[k] = got[k];
  return count;
}

int Engine::GetPeerName(int fd, vnet_sockaddr* addr, vnet_socklen_t* len) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (addr == nullptr || len == nullptr) return Fail(EFAULT);
  // A datagram socket counts as connected through its stored peer, a stream only through its
  // state.
  bool connected = s->type == VNET_SOCK_DGRAM ? s->hasPeer : s->st == St::Connected;
  if (!connected) return Fail(ENOTCONN);
  WriteAddr(s->peer, addr, len);
  return 0;
}

// An unbound socket answers address 0 and port 0.
int Engine::GetSockName(int fd, vnet_sockaddr* addr, vnet_socklen_t* len) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (addr == nullptr || len == nullptr) return Fail(EFAULT);
  WriteAddr(s->local, addr, len);
  return 0;
}

// Each direction is shut once; repeating the call changes nothing. Stopping reads on a stream
// discards what is buffered, and stopping writes sends FIN while data can still arrive.
int Engine::Shutdown(int fd, int how) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  if (how < VNET_SHUT_RD || how > VNET_SHUT_RDWR) return Fail(EINVAL);
  bool rd = how != VNET_SHUT_WR;
  bool wr = how != VNET_SHUT_RD;
  if (s->type == VNET_SOCK_STREAM && s->st != St::Connected && s->st != St::Listening) return Fail(ENOTCONN);
  if (rd && !s->shutRd) {
    s->shutRd = true;
    if (s->type == VNET_SOCK_STREAM && s->st == St::Connected) {
      // Discarded bytes are returned as credit at once, or a sender that had used up its window
      // would wait for a read that will not come.
      s->consumed += static_cast<uint32_t>(s->rx.size());
      s->rx.clear();
      m->SendCredit(*s, true);
    }
  }
  if (wr && !s->shutWr) {
    s->shutWr = true;
    if (s->type == VNET_SOCK_STREAM && s->st == St::Connected && !s->reset && !s->finSent) {
      m->QueueFrame(frame::kFin, FrameWriter().U32(s->cid).Take());
      s->finSent = true;
    }
  }
  // Readers, writers and Accept calls blocked on this socket must test the new flags.
  m->cv.notify_all();
  return 0;
}

// Frees the number first, so it can be handed out again as soon as the mutex is released. Callers
// blocked in the old socket hold their own reference, see its closed flag and fail with EBADF;
// they cannot end up on a new socket with the same number.
int Engine::Close(int fd) {
  std::lock_guard lock(m->mu);
  auto s = m->Lookup(fd);
  if (!s) return Fail(EBADF);
  m->fds[static_cast<size_t>(fd - VNET_FD_FIRST)].reset();
  m->CloseSock(*s, EBADF);
  return 0;
}

}  // namespace netlayer
