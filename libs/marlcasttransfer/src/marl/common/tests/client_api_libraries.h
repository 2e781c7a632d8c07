#pragma once

// The cast-transfer and RPC client modules as the client-API tests see them:
// per module its scripted module, API type and a few operations to exercise,
// and the fixture that files the scripted module.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/api/tests/fake_cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_api.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/rpc_client/api/tests/rpc_client_api_support.h"
#include "marl/rpc_client/rpc_client_api.h"
#include "marl/rpc_client/rpc_client_sync_api.h"

namespace marl::client_api::test {

// What one call answered: its code and message, and whether its value is
// the value type's default.
struct Outcome {
  int code = 0;
  std::string message;
  bool isDefault = false;
};

// One operation to exercise, by name.
struct Probe {
  std::string name;
  std::function<Outcome()> run;
};

template <typename Compare, typename Call>
Probe MakeProbe(const char* name, Compare same, Call call) {
  return Probe{name, [same, call] {
                 auto response = call();
                 return Outcome{response.code, response.message, same(response.value, decltype(response.value){})};
               }};
}

// A call with no callback, answered or failed by the module's script.
struct Unanswered {
  std::string name;
  std::function<void()> call;
};

struct CastTransferLibrary {
  using Interface = cast_transfer::CastTransfer;
  using Module = cast_transfer::api_test::FakeCastTransfer;
  using Api = cast_transfer::CastTransferApi;
  static constexpr auto same = [](const auto& a, const auto& b) { return cast_transfer::api_test::Same(a, b); };
  static constexpr const char* kLogTag = "[marl.cast_transfer]";

  static void Reset() { cast_transfer::detail::SetSyncCallLimit(std::chrono::nanoseconds(0)); }
  static Response<std::string> Text(const std::string& text) { return cast_transfer::ParseCode(text); }
  static Probe Plain() {
    return MakeProbe("GetClientNetInfo", same, [] {
      auto response = cast_transfer::GetClientNetInfo(5);
      EXPECT_TRUE(response.value.enableSsl);  // the record's default, not zero
      return response;
    });
  }
  static std::vector<Probe> Refused() {
    return {MakeProbe("ParseCode", same, [] { return cast_transfer::ParseCode("X"); }),
            MakeProbe("GadgetInit", same, [] { return cast_transfer::GadgetInit(); })};
  }
  static std::vector<Probe> WithoutModule() {
    return {MakeProbe("ParseCode", same, [] { return cast_transfer::ParseCode("ABC"); }),
            MakeProbe("GetUcpClientConnectStatus", same,
                      [] {
                        auto status = cast_transfer::GetUcpClientConnectStatus(1);
                        EXPECT_EQ(status.value, cast_transfer::UcpConnectStatus::Idle);
                        return status;
                      }),
            MakeProbe("GadgetExit", same, [] { return cast_transfer::GadgetExit(); })};
  }
  // The first holds the logic thread while the second queues behind it.
  static Probe Running() {
    return MakeProbe("ParseCode", same, [] { return cast_transfer::ParseCode("A"); });
  }
  static std::any RunningAnswer() { return std::string("answered"); }
  static Probe Queued() {
    return MakeProbe("VnetInit", same, [] { return cast_transfer::VnetInit(cast_transfer::VnetConfig{}); });
  }
  static std::vector<Unanswered> Answered() { return {{"GadgetInit", [] { Api::GadgetInit({}); }}}; }
  static std::vector<Unanswered> Failed() { return {{"VnetExit", [] { Api::VnetExit({}); }}}; }
};

struct RpcClientLibrary {
  using Interface = rpc_client::RpcClient;
  using Module = rpc_client::api_test::FakeRpcClient;
  using Api = rpc_client::RpcClientApi;
  static constexpr auto same = [](const auto& a, const auto& b) { return rpc_client::api_test::Same(a, b); };
  static constexpr const char* kLogTag = "[marl.rpc_client]";

  static void Reset() {
    rpc_client::detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    rpc_client::detail::SetMethodFrameFault(false);
  }
  static Response<std::string> Text(const std::string& text) { return rpc_client::Encrypt(text); }
  static Probe Plain() {
    return MakeProbe("Encrypt", same, [] { return rpc_client::Encrypt("x"); });
  }
  static std::vector<Probe> Refused() {
    return {MakeProbe("Connect", same, [] { return rpc_client::Connect("10.0.0.1"); }),
            MakeProbe("GetLoginState", same, [] { return rpc_client::GetLoginState(); })};
  }
  static std::vector<Probe> WithoutModule() {
    return {MakeProbe("Connect", same, [] { return rpc_client::Connect("10.0.0.1"); }),
            MakeProbe("GetCastTransportState", same, [] { return rpc_client::GetCastTransportState(); }),
            MakeProbe("CastStop", same, [] { return rpc_client::CastStop(1); })};
  }
  static Probe Running() {
    return MakeProbe("Connect", same, [] { return rpc_client::Connect("10.0.0.1"); });
  }
  static std::any RunningAnswer() { return true; }
  static Probe Queued() {
    return MakeProbe("GetBootInfo", same, [] {
      auto boot = rpc_client::GetBootInfo(rpc_client::ClientLoadingInfo{});
      EXPECT_EQ(boot.value.id, -1);
      return boot;
    });
  }
  static std::vector<Unanswered> Answered() {
    return {{"CastConnect", [] { Api::CastConnect({}); }}, {"PodGetStatus", [] { Api::PodGetStatus({}); }}};
  }
  static std::vector<Unanswered> Failed() { return {{"StopTransfer", [] { Api::StopTransfer({}); }}}; }
};

// A test with `Library::Module` filed as the module; the API's settings are
// put back and the executors drained after it.
template <typename Library>
class ClientApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Library::Reset();
    Drain(base::threading::Fiber::GetLogicExecutor());
    Drain(base::threading::Fiber::GetCallbackExecutor());
  }

  // Every operation and callback has ended before a test's clock goes.
  void DrainWhileTheClockLives() {
    EXPECT_TRUE(m_fake->WaitFinished(m_fake->Calls().size()));
    Drain(base::threading::Fiber::GetLogicExecutor());
    Drain(base::threading::Fiber::GetCallbackExecutor());
  }

  // Runs every row's answers against the module; answers how many rows are
  // of `kind`.
  template <typename Rows, typename Kind>
  int AnswerEach(const Rows& rows, Kind kind) {
    int count = 0;
    for (const auto& row : rows) {
      count += row.wait == kind ? 1 : 0;
      row.answers(*m_fake);
    }
    return count;
  }

  std::shared_ptr<typename Library::Module> m_fake = std::make_shared<typename Library::Module>();
  RegisteredModule<typename Library::Interface> m_registered{m_fake};
};
}  // namespace marl::client_api::test
