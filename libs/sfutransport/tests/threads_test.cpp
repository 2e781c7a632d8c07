// Threads, the thread manager and the whole layer as a channel will use it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <barrier>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "CmMessageBlock.h"
#include "CmSocket.h"
#include "CmThreadTask.h"
#include "CmTimerQueue.h"
#include "beamora/testing/wait.h"
#include "child_run.h"
#include "net_support.h"

namespace {

using beamora::testing::WaitUntil;
using sfutest::FnEvent;
using sfutest::OnNetwork;

std::vector<std::string> TaskNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

size_t CountNamed(const std::string& aName) {
  size_t n = 0;
  for (const auto& name : TaskNames()) n += name == aName;
  return n;
}

// The kernel wakes a joiner before it takes the ended thread out of
// /proc/self/task: counts after a join settle a moment later.
bool Settles(const std::function<bool()>& aCount) { return WaitUntil(aCount, std::chrono::seconds(5)); }

// The calling thread's name and blocked-signal mask, as the kernel sees them.
std::pair<std::string, unsigned long long> ThisThreadNameAndBlocked() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  unsigned long long blocked = 0;
  while (std::getline(status, line))
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
  return {name, blocked};
}

TEST(ThreadManager, StartUpRunsInChildren) {
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("ThreadChild", "FirstInstanceAdoptsMain", {}, &output)) << output;
  EXPECT_EQ(0, sfutest::RunChildTest("ThreadChild", "RacedInstanceMakesOneManager", {}, &output)) << output;
}

// A sanitizer may start a helper thread of its own at the first thread
// creation of the process: let that happen before threads are counted.
void StartSanitizerHelpers() { std::thread([] {}).join(); }

TEST(ThreadChild, DISABLED_FirstInstanceAdoptsMain) {
  StartSanitizerHelpers();
  const size_t before = TaskNames().size();
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ASSERT_NE(nullptr, manager);
  EXPECT_EQ(before + 1, TaskNames().size());  // the network thread, nothing for the main thread
  ACmThread* main = manager->GetThread(CCmThreadManager::TT_MAIN);
  ASSERT_NE(nullptr, main);
  EXPECT_TRUE(pthread_equal(pthread_self(), main->GetThreadId()));
  pthread_t allBits;
  memset(&allBits, 0xFF, sizeof(allBits));
  const pthread_t handle = main->GetThreadHandle();
  EXPECT_EQ(0, memcmp(&allBits, &handle, sizeof(allBits)));
  EXPECT_EQ(main, manager->GetThread(CCmThreadManager::TT_CURRENT));
  ACmThread* t1 = nullptr;
  ACmThread* t2 = nullptr;
  ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(t1));
  ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(t2, CCmThreadManager::TF_JOINABLE, 0));
  EXPECT_EQ(1001, t1->GetThreadType());
  EXPECT_EQ(1002, t2->GetThreadType());
  // A second thread of a registered type is refused, stopped and joined.
  ACmThread* dup = nullptr;
  EXPECT_EQ(CM_ERROR_FOUND, manager->CreateUserTaskThread(dup, CCmThreadManager::TF_JOINABLE, 1, 1001));
  EXPECT_EQ(nullptr, dup);
  EXPECT_TRUE(Settles([&] { return TaskNames().size() == before + 3; })) << TaskNames().size();
  for (auto* t : {t1, t2}) {
    t->Stop(nullptr);
    t->Join();
    t->Destory(0);
  }
  struct Row {
    unsigned in, out;
  };
  for (Row r : {Row{0, 0}, Row{1, 0}, Row{10, 6}, Row{4, 3}}) {
    CCmThreadManager::SetMaxNetworkThreadNum(r.in);
    EXPECT_EQ(r.out, CCmThreadManager::GetMaxNetworkThreadNum()) << r.in;
  }
  EXPECT_TRUE(Settles([] { return CountNamed("sfu") == 1; })) << CountNamed("sfu");
}

TEST(ThreadChild, DISABLED_RacedInstanceMakesOneManager) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<CCmThreadManager*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = CCmThreadManager::Instance();
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(nullptr, seen[0]);
  for (auto* m : seen) EXPECT_EQ(seen[0], m);
  EXPECT_EQ(1u, CountNamed("sfu"));
  EXPECT_EQ(2u, seen[0]->GetThreadCountForTesting());  // main record and network thread
}

TEST(Threads, StartedThreadsAreNamedAndBlockAsynchronousSignals) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ACmThread* task = nullptr;
  ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(task));
  const unsigned long long want = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
  for (ICmEventQueue* queue : {manager->GetThreadEventQueue(CCmThreadManager::TT_NETWORK), task->GetEventQueue()}) {
    std::pair<std::string, unsigned long long> seen;
    queue->SendEvent(new FnEvent([&] {
      seen = ThisThreadNameAndBlocked();
      return CM_OK;
    }));
    EXPECT_EQ("sfu", seen.first);
    EXPECT_EQ(want, seen.second & want);
  }
  // The creating thread's own mask is left as it was.
  EXPECT_EQ(0ull, ThisThreadNameAndBlocked().second & (1ull << (SIGUSR2 - 1)));
  // Join on itself is refused without blocking.
  CmResultCode joinSelf = 0;
  task->GetEventQueue()->SendEvent(new FnEvent([&] {
    joinSelf = task->Join();
    return CM_OK;
  }));
  EXPECT_EQ(CM_ERROR_FAILURE, joinSelf);
  std::thread stranger([&] { EXPECT_EQ(nullptr, manager->GetThread(CCmThreadManager::TT_CURRENT)); });
  stranger.join();
  task->Stop(nullptr);
  EXPECT_EQ(CM_OK, task->Join());
  task->Destory(0);
}

// Detached threads are freed by whichever of their end and Destory comes
// second; ASan reports a double free or a leak otherwise.
TEST(Threads, DetachedAndJoinableDestructionOrders) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  {  // Destory first, the end of the thread frees it
    ACmThread* t = nullptr;
    ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(t, CCmThreadManager::TF_DETACHED));
    // Shared with the event: the thread may still read it after this scope.
    auto release = std::make_shared<std::atomic<bool>>(false);
    t->GetEventQueue()->PostEvent(new FnEvent([release] {
      while (!release->load()) std::this_thread::yield();
      return CM_OK;
    }));
    t->Stop(nullptr);
    t->Destory(0);
    release->store(true);
  }
  {  // the end first, Destory frees it
    ACmThread* t = nullptr;
    ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(t, CCmThreadManager::TF_DETACHED));
    t->Stop(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return t->HasExited(); }));
    // The procedure may still be between its end and its exit count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t->Destory(0);
  }
  {  // joinable: Destory alone frees it
    ACmThread* t = nullptr;
    ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(t));
    t->Stop(nullptr);
    t->Join();
    t->Destory(0);
  }
}

// The two kinds nothing in the library creates: a dummy under a second type
// and a heart beat driven from outside.
TEST(Threads, DummyAndHeartBeatKinds) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  CCmThreadDummy unbound;
  EXPECT_EQ(CM_ERROR_NOT_IMPLEMENTED, unbound.Create(manager->GetAndIncreamUserType()));
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, unbound.Stop(nullptr));
  EXPECT_EQ(nullptr, unbound.GetEventQueue());

  ACmThread* task = nullptr;
  ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(task));
  auto* dummy = new CCmThreadDummy;
  const int alias = manager->GetAndIncreamUserType();
  ASSERT_EQ(CM_OK, dummy->Init(task, alias));
  EXPECT_EQ(CM_ERROR_ALREADY_INITIALIZED, dummy->Init(task, alias));
  EXPECT_EQ(task->GetEventQueue(), manager->GetThreadEventQueue(alias));
  EXPECT_TRUE(pthread_equal(task->GetThreadId(), manager->GetThread(alias)->GetThreadId()));
  dummy->Destory(0);
  EXPECT_EQ(nullptr, manager->GetThread(alias));

  CCmThreadHeartBeat beat;
  EXPECT_EQ(nullptr, beat.GetTimerQueue());
  beat.OnThreadInit();
  std::atomic<int> fired{0};
  struct Once : ICmTimerHandler {
    explicit Once(std::atomic<int>& a) : f(a) {}
    void OnTimeout(const CCmTimeValue&, void*) override { ++f; }
    std::atomic<int>& f;
  } once(fired);
  beat.GetTimerQueue()->ScheduleTimer(&once, nullptr, CCmTimeValue::s_tvZero, 1);
  beat.GetEventQueue()->PostEvent(new FnEvent([&] {
    ++fired;
    return CM_OK;
  }));
  EXPECT_EQ(0, fired.load());
  EXPECT_EQ(CM_OK, beat.DoHeartBeat());
  EXPECT_EQ(2, fired.load());
  EXPECT_EQ(CM_OK, beat.Stop(nullptr));
  task->Stop(nullptr);
  task->Join();
  task->Destory(0);
}

// ---- acceptance: the layer as the channel drives it ----

TEST(Acceptance, PostTimerSendReceiveAndCleanExitInAChild) {
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("AcceptanceChild", "TenThousandChains", {}, &output)) << output;
}

std::atomic<long> g_traceLines{0};
std::atomic<long> g_traceOutOfOrder{0};
std::atomic<long> g_nextTrace{0};

void CountTrace(int, const char* aText, int) {
  static const char kPrefix[] = "acceptance event=";
  if (strncmp(aText, kPrefix, sizeof(kPrefix) - 1) != 0) return;
  const long n = atol(aText + sizeof(kPrefix) - 1);
  if (n != g_nextTrace.load()) ++g_traceOutOfOrder;
  g_nextTrace = n + 1;
  ++g_traceLines;
}

size_t g_tasksAtStart = 1;

void ExitCheck() {
  // Runs after the library's own exit handler (registered later, run first).
  if (!Settles([] { return TaskNames().size() == g_tasksAtStart && CountNamed("sfu") == 0; })) {
    const size_t sfu = CountNamed("sfu");
    fprintf(stderr, "threads left at exit: %zu (%zu named sfu)\n", TaskNames().size(), sfu);
    _exit(3);
  }
}

struct ChainEvent : ICmEvent, CCmTimerWrapperIDSink {
  ChainEvent(long aIndex, CCmMessageBlock* aChain, com::IMyUdpSocket* aSocket, std::atomic<long>* aTimers)
      : index(aIndex), chain(aChain), socket(aSocket), timers(aTimers) {}
  CmResultCode OnEventFire() override {
    CM_INFO_TRACE("acceptance event=" << index);
    iovec iov[4];
    const uint32_t n = chain->FillIov(iov, 4);
    socket->SendVector(iov, static_cast<int>(n));
    timer = new CCmTimerWrapperID;
    timer->Schedule(this, CCmTimeValue::FromMs(20), 1);
    return CM_OK;
  }
  void OnDestorySelf() override {
    chain->DestroyChained();
    chain = nullptr;
    if (!timer) delete this;  // discarded unfired
  }
  void OnTimer(CCmTimerWrapperID*) override {
    ++*timers;
    delete timer;
    delete this;
  }
  long index;
  CCmMessageBlock* chain;
  com::IMyUdpSocket* socket;
  std::atomic<long>* timers;
  CCmTimerWrapperID* timer = nullptr;
};

TEST(AcceptanceChild, DISABLED_TenThousandChains) {
  constexpr long kEvents = 10000;
  StartSanitizerHelpers();
  g_tasksAtStart = TaskNames().size();
  atexit(ExitCheck);
  CmTraceApi::SetExternalLogCallback(CountTrace);
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ASSERT_NE(nullptr, manager);
  CCmComAutoPtr<com::IMyUdpSocket> receiver, sender;
  com::IMyUdpSocket::CreateInstance(receiver);
  com::IMyUdpSocket::CreateInstance(sender);
  ASSERT_EQ(0, receiver->Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", 9)));
  CCmInetAddr receiverAddr;
  {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(static_cast<com::MyUdpSocketWrap*>(receiver.Get())->GetHandle(), reinterpret_cast<sockaddr*>(&addr), &len);
    receiverAddr.Set("127.0.0.1", ntohs(addr.sin_port));
  }
  ASSERT_EQ(0, sender->Open(CCmInetAddr("127.0.0.1", 0), receiverAddr));
  // The reader: a user task thread polling the socket as a channel's receive thread does.
  ACmThread* reader = nullptr;
  ASSERT_EQ(CM_OK, manager->CreateUserTaskThread(reader));
  std::atomic<long> received{0}, outOfOrder{0}, badPayload{0};
  reader->GetEventQueue()->PostEvent(new FnEvent([&] {
    char buf[2048];
    int idle = 0;
    while (received.load() < kEvents && idle < 500) {
      const int n = receiver->Recv(buf, sizeof(buf), 12);
      if (n <= 0) {
        ++idle;
        continue;
      }
      idle = 0;
      long index = 0;
      memcpy(&index, buf, sizeof(index));
      if (index != received.load()) ++outOfOrder;
      if (n != 1200 + 8 || buf[8] != static_cast<char>(index & 0x7F) || buf[n - 1] != static_cast<char>(index & 0x7F))
        ++badPayload;
      ++received;
    }
    return CM_OK;
  }));
  ICmEventQueue* network = manager->GetThreadEventQueue(CCmThreadManager::TT_NETWORK);
  std::atomic<long> timers{0};
  for (long i = 0; i < kEvents; ++i) {
    CCmMessageBlock header(8);
    header.Write(&i, sizeof(i));
    std::string payload(1200, static_cast<char>(i & 0x7F));
    CCmMessageBlock body(1200, payload.data(), CCmMessageBlock::CALLER_BUFFER, 1200);
    header.Append(&body);
    ASSERT_EQ(CM_OK, network->PostEvent(new ChainEvent(i, header.DuplicateChained(), sender.Get(), &timers)));
    // Paced like a real sender, so loopback buffers never overflow.
    if (i % 100 == 99) {
      ASSERT_TRUE(WaitUntil([&] { return received.load() >= i - 150; }, std::chrono::seconds(10)));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return received.load() == kEvents; }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return timers.load() == kEvents; }, std::chrono::seconds(20)));
  EXPECT_EQ(0, outOfOrder.load());
  EXPECT_EQ(0, badPayload.load());
  EXPECT_EQ(kEvents, g_traceLines.load());
  EXPECT_EQ(0, g_traceOutOfOrder.load());
  reader->Stop(nullptr);
  reader->Join();
  reader->Destory(0);
  // Left pending for the exit-time stop: discarded unfired, its chain freed.
  struct Pending : ICmEvent {
    explicit Pending(CCmMessageBlock* aChain) : chain(aChain) {}
    CmResultCode OnEventFire() override { return CM_OK; }
    void OnDestorySelf() override {
      chain->DestroyChained();
      delete this;
    }
    CCmMessageBlock* chain;
  };
  CCmMessageBlock last(8);
  last.Write("pending!", 8);
  static CCmEventThread entered(0, 0);
  network->PostEvent(new FnEvent([] {
    entered.Signal();
    CCmThreadManager::SleepMs(300);
    return CM_OK;
  }));
  entered.Wait(nullptr);
  network->PostEvent(new Pending(last.DuplicateChained()));
  receiver = nullptr;
  sender = nullptr;
}

}  // namespace
