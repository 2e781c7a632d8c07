/*
 * Runs the whole framework inside a test process, one start and stop per test. SetUp stores the
 * TLS material in the profile, installs a session factory and starts entry2, then BYOD; TearDown
 * undoes this in reverse. Sessions made by the factory are kept in a list that the test thread
 * polls, while calls into the modules go through OnLogic.
 */
#pragma once

// What the BYOD network tests share: the framework started with the real
// cast-transfer and BYOD modules of the built libraries, a driver fake, the
// BYOD server's TLS identity and the client channels' trust from a test PKI,
// and an observer recording the reports an application would see.

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/module_fakes/recording_byod_session.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/byod/byod_observer.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/byod/core/byod_impl.h"
#include "marl/byod/session/session_factory.h"
#include "marl/byod/session_manage/session_manage.h"
#include "marl/entry2/entry2.h"

namespace marl::byod::test {

using base::threading::Fiber;
using beamora::testing::FakeDriver;
using beamora::testing::RecordingByodSession;
using beamora::testing::WaitUntil;

// Hands back the task's result, so a test can assert directly on state read on the logic executor.
template <typename F>
auto OnLogic(F&& task) {
  return Fiber::Sync(std::forward<F>(task), Fiber::GetLogicExecutor(), "test");
}

// Records the events the application would see, as "name value..." lines.
class RecordingObserver : public ByodObserver {
 public:
  void onByodAvailableState(ByodAvailableState state) override { Add("availableState " + std::to_string(state)); }
  void onByodState(ByodState state) override { Add("state " + std::to_string(state)); }
  void onByodStateEx(ByodState state, ByodErrorState error) override {
    Add("stateEx " + std::to_string(state) + " " + std::to_string(error));
  }
  // Returns a copy, so a test can poll it while reports still arrive on the callback executor.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class ByodOverUcp : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto server = pki.Server();
    base::profile::ProfileSet("global.room_device_management_tool_cert", server.certificate);
    base::profile::ProfileSet("global.room_device_management_tool_privatekey", server.privateKey);
    base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate());
    if (driver) driver->Answer(true);
    // Installed before the start so that the first session is recorded too. Sessions are appended
    // in creation order, which gives Made its index.
    SetSessionFactory([this](long long handle, const std::string& ip, ByodChannelType type) {
      auto session = std::make_shared<RecordingByodSession>(handle, ip, type);
      std::lock_guard lock(mutex);
      made.push_back(session);
      return session;
    });
    entry2::Entry2::Create();
    // Without the fake the library's own driver module serves.
    if (driver) base::module::ModuleManager::GetInstance()->Add(typeid(Driver), driver);
    // 0 means no answer yet; atomic because the callback may run on another thread than the
    // polling one.
    std::atomic<int> started{0};
    entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
    ASSERT_TRUE(WaitUntil([&] { return started != 0; }));
    ASSERT_EQ(started, 900200);
    byod = base::module::ModuleManager::GetInstance()->Get<Byod>();
    ASSERT_EQ(marl::byod::Start().code, 900200);
  }
  void TearDown() override {
    // byod is still null when an assertion in SetUp failed before the lookup, since gtest runs
    // TearDown even then.
    if (byod) OnLogic([&] { byod->Stop(); });
    byod.reset();
    entry2::Entry2::Stop();
    entry2::Entry2::Destroy();
    // The factory captures this fixture, so it must not outlive it.
    SetSessionFactory(nullptr);
  }
  // Null until session i exists, which lets tests wait for it. Ended sessions stay listed, so
  // their "UnInit" count can still be read.
  std::shared_ptr<RecordingByodSession> Made(std::size_t i) {
    std::lock_guard lock(mutex);
    return i < made.size() ? made[i] : nullptr;
  }
  // Counts what the manager holds now, unlike made, which only grows.
  std::size_t SessionCount() {
    return OnLogic([&] { return std::dynamic_pointer_cast<ByodImpl>(byod)->GetSessionManage()->SessionCount(); });
  }

  // Declared first, so it exists before SetUp writes to the profile and is destroyed after the
  // other members.
  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  std::shared_ptr<Byod> byod;
  std::mutex mutex;
  std::vector<std::shared_ptr<RecordingByodSession>> made;
};

}  // namespace marl::byod::test
