// The TCP server module's client API over the real module and a loopback
// peer, and without a module.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/tcp_server/tcp_server_api.h"
#include "marl/tcp_server/tcp_server_sync_api.h"

namespace marl::tcp_server {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::cast_transfer::NetInfo;

// Collects the module's callbacks for the test body. They arrive on another thread while the test
// polls, so one mutex covers all the recorded fields.
class RecordingObserver : public TcpServerObserver {
 public:
  void onOpen(int channelId, long long clientHandle) override {
    std::lock_guard lock(mutex);
    opens.emplace_back(channelId, clientHandle);
  }
  void onClose(long long clientHandle) override {
    std::lock_guard lock(mutex);
    closes.push_back(clientHandle);
  }
  // Appends bytes in arrival order and drops the handle, so `data` is only meaningful in a test
  // with a single sending client.
  void onRecvData(long long clientHandle, const std::string& bytes) override {
    std::lock_guard lock(mutex);
    (void)clientHandle;
    data += bytes;
  }
  std::mutex mutex;
  std::vector<std::pair<int, long long>> opens;
  std::vector<long long> closes;
  std::string data;
};

// Collects bytes from the peer's socket until `n` are there, the stream ends, or WaitUntil gives
// up. The result can be shorter than `n`, or longer, since one read takes up to 4096 bytes;
// callers compare the whole string.
std::string ReadExactly(int fd, std::size_t n) {
  std::string got;
  WaitUntil([&] {
    // The zero timeout leaves the waiting to WaitUntil, which calls this lambda again when nothing
    // is readable yet.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      char buffer[4096];
      const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // Returning true on end of stream or error stops the wait early; the short string then fails
      // the caller's comparison.
      if (r <= 0) return true;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got.size() >= n;
  });
  return got;
}

class TcpServerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = marl::cast_transfer::test::MakeLibraryModule<TcpServer>();
    ASSERT_TRUE(module);
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // The module manager is one instance for the whole process, so anything an earlier test
    // registered has to go before this module is added under the interface's type.
    modules->Clear();
    modules->Add(typeid(TcpServer), module);
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }
  std::shared_ptr<TcpServer> module;
};

TEST_F(TcpServerApiTest, SynchronousCallsAndTheObserverOverTheModule) {
  auto observer = std::make_shared<RecordingObserver>();
  AddTcpServerObserver(observer);

  const int port = beamora::testing::FreeTcpPort();
  NetInfo info;
  info.enableSsl = false;
  info.ip = "127.0.0.1";
  info.port = port;
  // Two results are kept apart here: `code` says whether the call got through to the module,
  // `value` is the module's own answer. A failed start therefore still has kSuccess as its code.
  const Response<int> started = StartServer(info);
  ASSERT_EQ(started.code, marl::base::result::kSuccess);
  EXPECT_EQ(started.message, "");
  ASSERT_GT(started.value, 0);
  // A start the module cannot fulfil is still an answer: -1.
  const Response<int> again = StartServer(info);
  EXPECT_EQ(again.code, marl::base::result::kSuccess);
  EXPECT_EQ(again.value, -1);

  const int peer = beamora::testing::LoopbackTcpConnect(static_cast<uint16_t>(port));
  ASSERT_GE(peer, 0);
  // The connect can return before the server has reported the client, so the open has to be waited
  // for.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(observer->mutex);
    return observer->opens.size() == 1;
  }));
  const long long handle = observer->opens[0].second;
  // The observer must name the channel that StartServer returned, as that id is what StopServer
  // takes later.
  EXPECT_EQ(observer->opens[0].first, started.value);

  // The explicit length 6 keeps the embedded zero bytes (a, 0, b, 0, 0, c); without it the string
  // would end after "a". The same value is sent in both directions.
  const std::string withNul("a\0b\0\0c", 6);
  ASSERT_EQ(::send(peer, withNul.data(), withNul.size(), MSG_NOSIGNAL), 6);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(observer->mutex);
    return observer->data == withNul;
  }));
  const Response<bool> sent = SendData(handle, withNul);
  EXPECT_EQ(sent.code, marl::base::result::kSuccess);
  EXPECT_TRUE(sent.value);
  EXPECT_EQ(ReadExactly(peer, 6), withNul);
  EXPECT_TRUE(SendData(handle, "").value);  // empty reaches the module unchanged

  const Response<NetInfo> net = GetClientNetInfo(handle);
  EXPECT_EQ(net.code, marl::base::result::kSuccess);
  EXPECT_EQ(net.value.ip, "127.0.0.1");
  // No client has this handle. The call itself succeeds, and only the value reports that nothing
  // was sent.
  const Response<bool> unknown = SendData(424242, "x");
  EXPECT_EQ(unknown.code, marl::base::result::kSuccess);
  EXPECT_FALSE(unknown.value);

  EXPECT_EQ(CloseClient(handle).code, marl::base::result::kSuccess);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(observer->mutex);
    // Comparing the whole vector demands exactly one close, for this handle and no other.
    return observer->closes == std::vector<long long>{handle};
  }));
  EXPECT_EQ(StopServer(started.value).code, marl::base::result::kSuccess);
  RemoveTcpServerObserver(observer);
  ::close(peer);
}

TEST_F(TcpServerApiTest, AsynchronousAnswersArriveOnTheLogicExecutor) {
  // The callback captures this promise by reference, so the test waits on the future before
  // leaving the scope.
  std::promise<std::pair<int, bool>> answered;
  // No server was started here, so handle 77 is unknown and the expected answer is kSuccess with
  // false. The explicit length makes the payload one zero byte instead of an empty string.
  TcpServerApi::SendData(77, std::string("\0", 1), [&](int code, const std::string&, bool value) {
    EXPECT_TRUE(marl::base::threading::detail::OnExecutorThread());
    answered.set_value({code, value});
  });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<int, bool>{marl::base::result::kSuccess, false}));
  TcpServerApi::StopServer(99999, nullptr);  // an empty callback: the stop still runs
  LogCapture log;
  // With no callback to report back, the log line is the only evidence that the stop ran. The id
  // differs from the one above, so a late line from that call cannot be mistaken for this one.
  TcpServerApi::StopServer(99998, {});
  EXPECT_TRUE(log.WaitFor("StopTcpServer while can not find channel channelId:99998"));
}

TEST_F(TcpServerApiTest, AnObserverThatDiedIsSkipped) {
  // The level is set through a static call and outlives the test, so it is put back to kInfo once
  // the expected line has been seen.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  LogCapture log;
  auto observer = std::make_shared<RecordingObserver>();
  TcpServerApi::AddTcpServerObserver(observer);
  std::weak_ptr<RecordingObserver> weak = observer;
  // The test gives up its own reference. The emission below expects to find the observer gone, so
  // being registered must not keep it alive.
  observer.reset();
  // Emits straight on the module's signal, which needs neither a server nor a socket.
  module->GetTcpServerSignals().onRecvData(5, "late");
  EXPECT_TRUE(log.WaitFor({"[marl.base.threading]", "Async observer nullptr:[TcpServerObserver.onRecvData]"}));
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
  // Removing one never added only logs.
  auto stranger = std::make_shared<RecordingObserver>();
  TcpServerApi::RemoveTcpServerObserver(stranger);
  EXPECT_TRUE(log.Contains("removeObserver, observer=["));
}

// Runs without the fixture, so no module is registered. The five synchronous calls share one limit
// of two seconds, which shows that a failed lookup is answered directly instead of being waited
// out.
TEST(TcpServerApiNoModule, EveryCallAnswersTheLookupFailureWithoutWaiting) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(StartServer(NetInfo{}).code, marl::base::result::kModuleNotInit);
  EXPECT_EQ(StopServer(1).code, marl::base::result::kModuleNotInit);
  const Response<bool> sent = SendData(1, "x");
  EXPECT_EQ(sent.code, marl::base::result::kModuleNotInit);
  // On a failed lookup the value stays at its default: false here, port 0 for the network info
  // below, and id 0 in the asynchronous call.
  EXPECT_FALSE(sent.value);
  EXPECT_EQ(CloseClient(1).code, marl::base::result::kModuleNotInit);
  const Response<NetInfo> net = GetClientNetInfo(1);
  EXPECT_EQ(net.code, marl::base::result::kModuleNotInit);
  EXPECT_EQ(net.value.port, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

  LogCapture log;
  auto observer = std::make_shared<RecordingObserver>();
  TcpServerApi::AddTcpServerObserver(observer);
  EXPECT_TRUE(log.Contains("TcpServerApi::AddTcpServerObserver"));
  std::promise<int> code;
  // The asynchronous form must still run its callback when there is no module; otherwise a caller
  // waiting for the answer would hang.
  TcpServerApi::StartServer(NetInfo{}, [&](int c, const std::string&, int id) {
    EXPECT_EQ(id, 0);
    code.set_value(c);
  });
  auto future = code.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), marl::base::result::kModuleNotInit);
}

}  // namespace
}  // namespace marl::tcp_server
