// The RPC client module driven through the exported synchronous functions
// and observed through RpcClientObserver, against the room-host simulator.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/room_host.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/rpc_client/rpc_client_observer.h"
#include "marl/rpc_client/rpc_client_sync_api.h"
#include "marl/rpc_client/tests/module_release.h"
#include "rpc_client_impl.h"

namespace marl::rpc_client::api_test {
namespace {

using beamora::testing::RoomHost;
using base::threading::Fiber;
using namespace std::chrono_literals;

// The observed events as text lines, in arrival order.
class EventLines final : public RpcClientObserver {
 public:
  void onLoginStateChanged(ConnectState state, int code) override {
    Add(std::string("login ") + ConnectStateText(state) + " " + std::to_string(code));
  }
  void onCastTransportStateChanged(ConnectState state) override {
    Add(std::string("cast ") + ConnectStateText(state));
  }
  void castStart(int sessionId) override { Add("castStart " + std::to_string(sessionId)); }

  bool WaitFor(const std::string& line, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] {
      for (const auto& l : m_lines) {
        if (l == line) return true;
      }
      return false;
    });
  }
  std::string Dump() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& l : m_lines) text += l + "\n";
    return text;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_cv.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

class RpcClientApiRoomHost : public ::testing::Test {
 protected:
  beamora::testing::RoomTrustScope m_trust;
  void SetUp() override {
    m_module = std::make_shared<RpcClientImpl>();
    Fiber::Sync([module = m_module] { module->OnStart(); }, Fiber::GetLogicExecutor(), "test.start");
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(RpcClient)), m_module);
    AddRpcClientObserver(m_events);
  }
  void TearDown() override {
    RemoveRpcClientObserver(m_events);
    Fiber::Sync([module = m_module] { module->OnStop(); }, Fiber::GetLogicExecutor(), "test.stop");
    base::module::ModuleManager::GetInstance()->Clear();
    rpc_client::test::ReleaseModule(m_module);
  }

  std::shared_ptr<RpcClientImpl> m_module;
  std::shared_ptr<EventLines> m_events = std::make_shared<EventLines>();
};

TEST_F(RpcClientApiRoomHost, ConnectProjectObserveAndDisconnect) {
  RoomHost host({});
  const auto connected = rpc_client::Connect(host.Address());
  ASSERT_EQ(connected.code, base::result::kSuccess);
  ASSERT_TRUE(connected.value);
  ASSERT_TRUE(m_events->WaitFor("login ConnectState::Connected 900200", 10s)) << m_events->Dump();
  const auto login = rpc_client::GetLoginState();
  EXPECT_EQ(login.code, base::result::kSuccess);
  EXPECT_EQ(login.value, ConnectState::Connected);
  const auto info = rpc_client::GetHostInfo();
  EXPECT_EQ(info.code, base::result::kSuccess);
  EXPECT_EQ(info.value.ip, host.Address());
  EXPECT_EQ(info.value.token, "tok-1");

  const auto cast = rpc_client::CastConnect();
  ASSERT_TRUE(cast.value);
  ASSERT_TRUE(m_events->WaitFor("cast ConnectState::Connected", 10s)) << m_events->Dump();
  EXPECT_EQ(rpc_client::GetCastTransportState().value, ConnectState::Connected);

  MediaInfo media;
  media.video.codes.width = 1280;
  const auto requested = rpc_client::CastRequest(7, media);
  EXPECT_EQ(requested.code, base::result::kSuccess);
  const std::string request = host.WaitFor("CALL projectionRequest", 5s);
  EXPECT_NE(request.find("\"width\": 1280"), std::string::npos) << request;
  host.Command("notify projectionStart [7]");
  EXPECT_TRUE(m_events->WaitFor("castStart 7", 5s)) << m_events->Dump();

  const auto disconnected = rpc_client::Disconnect();
  EXPECT_EQ(disconnected.code, base::result::kSuccess);
  EXPECT_TRUE(disconnected.value);
  EXPECT_TRUE(m_events->WaitFor("cast ConnectState::Disconnected", 5s)) << m_events->Dump();
  EXPECT_TRUE(m_events->WaitFor("login ConnectState::Disconnected 900200", 5s)) << m_events->Dump();
  EXPECT_EQ(rpc_client::GetLoginState().value, ConnectState::Disconnected);
}

}  // namespace
}  // namespace marl::rpc_client::api_test
