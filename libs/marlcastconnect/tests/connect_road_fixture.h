#pragma once

// What the connect-road tests share: a temporary profile, the real
// cast-transfer module of the built library as the computer's UCP client,
// recording cast, BYOD and audio-relay modules, a room simulator speaking
// TLS with a test certificate the client trusts, and a session manager
// whose signals are recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_connect/core/session_manager.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast_connect::test {

using base::threading::Fiber;

// The manager's six events as texts ("finish 1", "auth 902612" ...), in the
// order they were delivered on the callback executor.
class EventLog {
 public:
  // A delivery already running on the callback executor ends before the log goes.
  ~EventLog() {
    m_connections.clear();
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
  }
  void Connect(CastConnectSignals& s) {
    auto executor = Fiber::GetCallbackExecutor();
    m_connections.emplace_back(s.onRequestLedModeChanged.Connect(
        [this](LedWorkMode mode) { Add("led " + std::to_string(mode)); }, executor, "test.led"));
    m_connections.emplace_back(s.onNotifyConnectTaskFinish.Connect(
        [this](bool result) { Add(std::string("finish ") + (result ? "1" : "0")); }, executor, "test.finish"));
    m_connections.emplace_back(
        s.onConnecting.Connect([this](ConnectingState state) { Add("connecting " + std::to_string(state)); },
                               executor, "test.connecting"));
    m_connections.emplace_back(s.onConnected.Connect([this] { Add("connected"); }, executor, "test.connected"));
    m_connections.emplace_back(
        s.onAuthError.Connect([this](int code) { Add("auth " + std::to_string(code)); }, executor, "test.auth"));
  }
  void Add(const std::string& event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
    m_cv.notify_all();
  }
  bool WaitFor(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return CountLocked(event) > 0; });
  }
  int Count(const std::string& event) {
    std::lock_guard lock(m_mutex);
    return CountLocked(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  int CountLocked(const std::string& event) const {
    int n = 0;
    for (const auto& e : m_events) n += e == event;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_events;
  std::list<base::threading::ScopedSignalConnection> m_connections;
};

// The calls a fake received under `name`.
template <typename Fake>
std::vector<typename Fake::Call> CallsOf(Fake& fake, const std::string& name) {
  std::vector<typename Fake::Call> out;
  for (auto& call : fake.Calls()) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

template <typename F>
auto OnLogic(F f) {
  return Fiber::Sync(std::move(f), Fiber::GetLogicExecutor(), "test.logic");
}

class ConnectRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));
    beamora::testing::RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    room = std::make_unique<beamora::testing::RoomSimulator>(options);
    ASSERT_TRUE(room->Start());
    transfer = beamora::testing::ModuleFromLibrary<cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    byod->SetScript([this](const auto& call) -> std::any {
      if (call.name == "IsSupportByod") return byodSupported;
      return {};
    });
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(cast::Cast), CastModule());
    modules->Add(typeid(byod::Byod), byod);
    modules->Add(typeid(audio_relay::AudioRelay), relay);
    if (!WithManager()) return;
    manager = std::make_shared<SessionManager>();
    events.Connect(manager->GetSignals());
    OnLogic([this] { manager->Init(); });
  }
  // The cast module the road hands channels to, and whether the fixture
  // runs a session manager of its own.
  virtual std::shared_ptr<cast::Cast> CastModule() { return cast; }
  virtual bool WithManager() const { return true; }
  void TearDown() override {
    if (manager) {
      OnLogic([this] {
        manager->DisconnectTarget();
        manager->UnInit();
      });
    }
    manager.reset();
    if (transfer) transfer->OnStop();
    base::module::ModuleManager::GetInstance()->Clear();
    if (room) room->Stop();
  }

  ConnectInfo ShareCodeRequest(const std::string& code = "ABCD2345") const {
    ConnectInfo info;
    info.remoteIp = "127.0.0.1";
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = code;
    info.remotePort = room->Port();
    return info;
  }

  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  std::shared_ptr<cast_transfer::CastTransfer> transfer;
  std::shared_ptr<cast::test::FakeCast> cast = std::make_shared<cast::test::FakeCast>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeAudioRelay> relay = std::make_shared<beamora::testing::FakeAudioRelay>();
  bool byodSupported = true;
  std::shared_ptr<SessionManager> manager;
  EventLog events;
};

}  // namespace marl::cast_connect::test
