// The platform layer of libsfutransport against plain anchors measured in
// the same run: posting to the network thread, timers, block chains, the
// polling UDP socket and a channel's datagram framing.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "CmMessageBlock.h"
#include "CmReactor.h"
#include "CmSocket.h"
#include "CmThread.h"
#include "CmTimerQueue.h"
#include "ExternalSocket.h"
#include "P2PChanPdu.h"
#include "P2PExternalTrpt.h"
#include "beamora/testing/bench_ratio.h"

// Heap allocations through operator new, counted so the framing rows can
// report what each datagram allocates.
std::atomic<uint64_t> g_allocations{0};

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kBurst = 64;

// ---- reactor: posted events against a bare epoll loop over a deque ----

struct CountEvent : ICmEvent {
  explicit CountEvent(std::atomic<int>* aCount) : count(aCount) {}
  CmResultCode OnEventFire() override {
    count->fetch_add(1, std::memory_order_release);
    return CM_OK;
  }
  std::atomic<int>* count;
};

// The anchor: one thread in epoll_wait on a socket pair, woken on the
// empty-to-non-empty transition, draining a mutex-guarded deque of the same
// heap events (fired and destroyed as the reactor does).
class BareLoop {
 public:
  BareLoop() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_fds[0];
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fds[0], &ev);
    m_thread = std::thread([this] { Run(); });
  }
  ~BareLoop() {
    Post(nullptr);
    m_thread.join();
    close(m_epoll);
    close(m_fds[0]);
    close(m_fds[1]);
  }
  void Post(ICmEvent* aEvent) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      wake = m_queue.empty();
      m_queue.push_back(aEvent);
    }
    if (wake) {
      char c = 1;
      send(m_fds[1], &c, 1, MSG_NOSIGNAL);
    }
  }

 private:
  void Run() {
    epoll_event events[8];
    for (;;) {
      if (epoll_wait(m_epoll, events, 8, -1) <= 0) continue;
      char c;
      recv(m_fds[0], &c, 1, 0);
      std::deque<ICmEvent*> batch;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_queue);
      }
      for (ICmEvent* event : batch) {
        if (!event) return;
        event->OnEventFire();
        event->OnDestorySelf();
      }
    }
  }
  int m_fds[2];
  int m_epoll;
  std::mutex m_mutex;
  std::deque<ICmEvent*> m_queue;
  std::thread m_thread;
};

// A burst to the network thread's reactor, then one to the bare loop,
// alternately, so both meet the same load; each is timed on its own and kept
// as "reactor" and "bare epoll loop" (time per burst).
void BM_Reactor_PostBurst(benchmark::State& state) {
  ICmEventQueue* network = CCmThreadManager::Instance()->GetThreadEventQueue(CCmThreadManager::TT_NETWORK);
  BareLoop loop;
  std::atomic<int> fired{0};
  std::atomic<int> bareFired{0};
  int want = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration reactorTime{}, bareTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBurst; ++i) network->PostEvent(new CountEvent(&fired));
    want += kBurst;
    // The poster yields while it waits: a loaded machine may have put the
    // loop's thread on this very processor.
    while (fired.load(std::memory_order_acquire) < want) std::this_thread::yield();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBurst; ++i) loop.Post(new CountEvent(&bareFired));
    while (bareFired.load(std::memory_order_acquire) < want) std::this_thread::yield();
    const auto t2 = Clock::now();
    reactorTime += t1 - t0;
    bareTime += t2 - t1;
  }
  const auto perBurst = [&](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["reactor_ns"] = perBurst(reactorTime);
  state.counters["bare_ns"] = perBurst(bareTime);
  RatioReporter::Times()["reactor"] = perBurst(reactorTime);
  RatioReporter::Times()["bare epoll loop"] = perBurst(bareTime);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_Reactor_PostBurst)->MinTime(2.0);

// ---- timers: schedule, fire and cancel among N live timers ----

struct NullTimer : ICmTimerHandler {
  void OnTimeout(const CCmTimeValue&, void*) override { ++fired; }
  long fired = 0;
};

void BM_Timers_OrderedList(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  CCmTimerQueueOrderedList queue;
  std::vector<NullTimer> far(static_cast<size_t>(live));
  for (int i = 0; i < live; ++i) queue.ScheduleTimer(&far[i], nullptr, CCmTimeValue(3600 + i, 0), 1);
  NullTimer now;
  int which = 0;
  for (auto _ : state) {
    queue.ScheduleTimer(&now, nullptr, CCmTimeValue::s_tvZero, 1);
    queue.CheckExpire(nullptr);
    NullTimer& t = far[static_cast<size_t>(which)];
    queue.CancelTimer(&t);
    queue.ScheduleTimer(&t, nullptr, CCmTimeValue(3600 + which, 0), 1);
    which = (which + 1) % live;
  }
  benchmark::DoNotOptimize(now.fired);
}
BENCHMARK(BM_Timers_OrderedList)->Arg(4)->Arg(16)->Arg(256);

void BM_Timers_Multimap(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  std::multimap<int64_t, ICmTimerHandler*> queue;
  std::map<ICmTimerHandler*, std::multimap<int64_t, ICmTimerHandler*>::iterator> index;
  std::vector<NullTimer> far(static_cast<size_t>(live));
  const int64_t base = CCmTimeValue::GetBootTime().GetTotalInMsec();
  for (int i = 0; i < live; ++i) index[&far[i]] = queue.emplace(base + 3600000 + i, &far[i]);
  NullTimer now;
  int which = 0;
  const CCmTimeValue zero;
  for (auto _ : state) {
    const int64_t t0 = CCmTimeValue::GetBootTime().GetTotalInMsec();
    index[&now] = queue.emplace(t0, &now);
    const int64_t t1 = CCmTimeValue::GetBootTime().GetTotalInMsec();
    while (!queue.empty() && queue.begin()->first <= t1) {
      ICmTimerHandler* h = queue.begin()->second;
      index.erase(h);
      queue.erase(queue.begin());
      h->OnTimeout(zero, nullptr);
    }
    NullTimer* t = &far[static_cast<size_t>(which)];
    auto it = index.find(t);
    queue.erase(it->second);
    it->second = queue.emplace(base + 3600000 + which, t);
    which = (which + 1) % live;
  }
  benchmark::DoNotOptimize(now.fired);
}
BENCHMARK(BM_Timers_Multimap)->Arg(4)->Arg(16)->Arg(256);

// ---- blocks: a header in front of a shared payload, handed to a socket ----

void BM_Blocks_HeaderDuplicateIov(benchmark::State& state) {
  CCmMessageBlock payload(1200);
  payload.AdvanceChainedWritePtr(1200);
  for (auto _ : state) {
    CCmMessageBlock header(3);
    header.Write("hdr", 3);
    header.Append(payload.DuplicateChained());
    iovec iov[4];
    benchmark::DoNotOptimize(header.FillIov(iov, 4));
    benchmark::DoNotOptimize(iov);
    header.GetNext()->DestroyChained();
  }
}
BENCHMARK(BM_Blocks_HeaderDuplicateIov);

void BM_Blocks_Memcpy(benchmark::State& state) {
  std::vector<char> payload(1200, 7);
  for (auto _ : state) {
    char buffer[1203];
    memcpy(buffer, "hdr", 3);
    memcpy(buffer + 3, payload.data(), 1200);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Blocks_Memcpy);

// ---- UDP: the polling socket against raw calls ----

uint16_t PortOf(int aFd) {
  sockaddr_in a{};
  socklen_t l = sizeof(a);
  getsockname(aFd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

void BM_Udp_MyUdpSocketWrap(benchmark::State& state) {
  CCmComAutoPtr<com::IMyUdpSocket> rx, tx;
  com::IMyUdpSocket::CreateInstance(rx);
  com::IMyUdpSocket::CreateInstance(tx);
  rx->Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", 9));
  const uint16_t port = PortOf(static_cast<com::MyUdpSocketWrap*>(rx.Get())->GetHandle());
  tx->Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", port));
  char head[42] = {};
  char body[1200] = {};
  char buf[2048];
  iovec iov[2] = {{head, sizeof(head)}, {body, sizeof(body)}};
  for (auto _ : state) {
    tx->SendVector(iov, 2);
    benchmark::DoNotOptimize(rx->Recv(buf, sizeof(buf), 100));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Udp_MyUdpSocketWrap);

void BM_Udp_RawSendmsgPollRecv(benchmark::State& state) {
  const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  addr.sin_port = htons(PortOf(rx));
  char head[42] = {};
  char body[1200] = {};
  char buf[2048];
  iovec iov[2] = {{head, sizeof(head)}, {body, sizeof(body)}};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = sizeof(addr);
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  for (auto _ : state) {
    sendmsg(tx, &msg, 0);
    pollfd pfd{rx, POLLIN, 0};
    poll(&pfd, 1, 100);
    benchmark::DoNotOptimize(recv(rx, buf, sizeof(buf), 0));
  }
  state.SetItemsProcessed(state.iterations());
  close(rx);
  close(tx);
}
BENCHMARK(BM_Udp_RawSendmsgPollRecv);

// ---- framing: a channel's datagram (header block, shared duplicate of the
// PDU, gathered send through the lent socket) against one raw sendmsg of
// the same 1227 bytes to the same address (the library's socket names its
// remote in every send, so both pay the same route lookup; a connected
// send without an address is reported beside) ----

struct SinkPort {
  SinkPort() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    port = PortOf(fd);
  }
  ~SinkPort() { close(fd); }
  int fd;
  uint16_t port;
};

class NullSink : public p2p::IP2PExtTransportSink {
 public:
  void OnExtNetRecvData(CCmMessageBlock&) override {}
};

// The external transport started over `socket`; null (and the benchmark
// skipped) when it does not start.
CCmComAutoPtr<p2p::IP2PExtTransport> StartTransport(benchmark::State& state, p2p::IExternalSocket& socket) {
  static NullSink nullSink;
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt;
  p2p::IP2PExtTransport::CreateInstance(trpt);
  p2p::P2PExtTrptInitParam param;
  param.extptr = &socket;
  param.sink = &nullSink;
  if (trpt->Init(param) != CM_OK) {
    state.SkipWithError("the external transport did not start");
    return nullptr;
  }
  return trpt;
}

// One 1227-byte datagram per iteration: the P2P header block in front of a
// shared 1224-byte PDU, gathered into the transport's send.
void FrameLoop(benchmark::State& state, p2p::IP2PExtTransport& trpt) {
  CCmMessageBlock pdu(1224);
  pdu.AdvanceChainedWritePtr(1224);
  const p2p::P2PPduData header(2, 0x1234);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    CCmMessageBlock* datagram = header.EncodeWithBlock(pdu);
    benchmark::DoNotOptimize(trpt.SendData(*datagram));
    datagram->DestroyChained();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/dgram"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_Framing_SendToNetwork(benchmark::State& state) {
  SinkPort sink;
  p2p::ExternalSocket socket;
  socket.Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", sink.port));
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt = StartTransport(state, socket);
  if (!trpt.Get()) return;
  FrameLoop(state, *trpt);
  trpt->DeInit();
}
BENCHMARK(BM_Framing_SendToNetwork);

// Our part of the framing alone: the same path into a socket that sends
// nothing (reported, with the allocations per datagram).
class NullSocket : public p2p::IExternalSocket {
 public:
  int Recv(char*, int, int timeout) override { return poll(nullptr, 0, timeout) > 0 ? -1 : 0; }
  int Send(const char*, int len) override { return len; }
  int SendVector(const p2p::SocketBufferArr& arr) override {
    int total = 0;
    for (int i = 0; i < arr.count; ++i) total += arr.lengths[i];
    return total;
  }
};

void BM_Framing_OwnPartOnly(benchmark::State& state) {
  NullSocket socket;
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt = StartTransport(state, socket);
  if (!trpt.Get()) return;
  FrameLoop(state, *trpt);
  trpt->DeInit();
}
BENCHMARK(BM_Framing_OwnPartOnly);

// A UDP socket connected to the loopback `port` (its address in `to`); set
// up as the library's socket is (512000-byte buffers, non-blocking) on ask.
int RawSender(uint16_t port, sockaddr_in& to, bool likeTheLibrary) {
  const int tx = ::socket(AF_INET, SOCK_DGRAM | (likeTheLibrary ? SOCK_NONBLOCK : 0), 0);
  if (likeTheLibrary) {
    const int size = 512000;
    setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(tx, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  to = sockaddr_in{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  connect(tx, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return tx;
}

void RawSendmsg(benchmark::State& state, bool connected) {
  SinkPort sink;
  sockaddr_in to;
  const int tx = RawSender(sink.port, to, false);
  char bytes[1227] = {0x23, 0x12, 0x34};
  iovec iov{bytes, sizeof(bytes)};
  msghdr msg{};
  if (!connected) {
    msg.msg_name = &to;
    msg.msg_namelen = sizeof(to);
  }
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  for (auto _ : state) benchmark::DoNotOptimize(sendmsg(tx, &msg, MSG_NOSIGNAL));
  state.SetItemsProcessed(state.iterations());
  close(tx);
}

void BM_Framing_RawSendmsg(benchmark::State& state) { RawSendmsg(state, false); }
BENCHMARK(BM_Framing_RawSendmsg);

void BM_Framing_RawSendmsgConnected(benchmark::State& state) { RawSendmsg(state, true); }
BENCHMARK(BM_Framing_RawSendmsgConnected);

// Both sides interleaved in batches of 32 datagrams, so the machine's load
// drifts over both alike: the framed send through the lent socket and the
// raw sendmsg of the same 1227 bytes from a socket set up the same way
// (512000-byte buffers, non-blocking, connected, named remote). The median
// batch time of each side is kept.
void BM_Framing_Interleaved(benchmark::State& state) {
  constexpr int kBatch = 32;
  SinkPort sink;
  p2p::ExternalSocket socket;
  socket.Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", sink.port));
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt = StartTransport(state, socket);
  if (!trpt.Get()) return;
  sockaddr_in to;
  const int tx = RawSender(sink.port, to, true);
  char bytes[1227] = {0x23, 0x12, 0x34};
  iovec iov{bytes, sizeof(bytes)};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof(to);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  CCmMessageBlock pdu(1224);
  pdu.AdvanceChainedWritePtr(1224);
  const p2p::P2PPduData header(2, 0x1234);
  std::vector<double> ours;
  std::vector<double> raw;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(sendmsg(tx, &msg, MSG_NOSIGNAL));
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kBatch; ++i) {
      CCmMessageBlock* datagram = header.EncodeWithBlock(pdu);
      benchmark::DoNotOptimize(trpt->SendData(*datagram));
      datagram->DestroyChained();
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    const auto t2 = std::chrono::steady_clock::now();
    raw.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
    ours.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
  }
  close(tx);
  trpt->DeInit();
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double oursMedian = median(ours);
  const double rawMedian = median(raw);
  state.counters["ours_ns"] = oursMedian;
  state.counters["raw_ns"] = rawMedian;
  state.counters["allocs/dgram"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kBatch);
  beamora::testing::RatioReporter::Times()["framing, interleaved, ours"] = oursMedian;
  beamora::testing::RatioReporter::Times()["framing, interleaved, raw"] = rawMedian;
}
BENCHMARK(BM_Framing_Interleaved)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  CCmThreadManager::Instance();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("reactor post (per burst of 64)", "reactor", "bare epoll loop", 1.2);
  PrintRatio("timers, 4 live", "BM_Timers_OrderedList/4", "BM_Timers_Multimap/4", 1.2);
  PrintRatio("timers, 16 live", "BM_Timers_OrderedList/16", "BM_Timers_Multimap/16", 1.2);
  PrintRatio("timers, 256 live (reported)", "BM_Timers_OrderedList/256", "BM_Timers_Multimap/256", "none");
  PrintRatio("blocks", "BM_Blocks_HeaderDuplicateIov", "BM_Blocks_Memcpy", 1.2);
  // Packets per second: the inverse ratio of the time per packet.
  PrintRatio("udp (time per packet; goal is >= 0.9x the packets per second)", "BM_Udp_MyUdpSocketWrap",
             "BM_Udp_RawSendmsgPollRecv", "<= 1.11x");
  PrintRatio("datagram framing (time per packet; goal is >= 0.9x the packets per second)",
             "BM_Framing_SendToNetwork", "BM_Framing_RawSendmsg", "<= 1.11x");
  PrintRatio("datagram framing, interleaved batches (median time per packet; goal is >= 0.9x the packets per second)",
             "framing, interleaved, ours", "framing, interleaved, raw", "<= 1.11x");
  PrintRatio("datagram framing against a connected send (reported)", "BM_Framing_SendToNetwork",
             "BM_Framing_RawSendmsgConnected", "none");
  return 0;
}
