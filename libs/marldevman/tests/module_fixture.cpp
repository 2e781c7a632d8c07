#include "module_fixture.h"

#include "beamora/testing/drain.h"
#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::connection::test {

void ModuleTest::SetUp() {
  DispatcherTest::SetUp();
  if (HasFatalFailure() || IsSkipped()) return;
  Services({{"devman", {{{"name", "M"}}}}, {"zga", {{{"name", "A"}, {"verifyPort", true}}}}});
  base::profile::ProfileSet("general.devman_address", m_sim->Base("dispatcher"));
  if (!ModuleLater()) StartModule();
}

void ModuleTest::CaptureEvents(const std::string& folder) {
  if (const auto missing = beamora::testing::EventDecoderMissing(); !missing.empty()) {
    BEAMORA_FIXTURE_UNAVAILABLE(missing);
  }
  Services({{"devman", {{{"name", "M"}}}}, {"zga", {{{"name", "A"}, {"verifyPort", true}}}},
            {"zlap", {{{"name", "Z"}}}}});
  ASSERT_EQ(m_sim->Command({{"cmd", "event_capture"}, {"folder", folder}})["done"], "event_capture");
}

void ModuleTest::StartModule() {
  m_module = std::make_shared<common::devman::DevmanImpl>();
  OnLogic([&] { m_module->OnStart(); });
  auto& s = m_module->GetSignals();
  auto executor = base::threading::Fiber::GetCallbackExecutor();
  auto note = [this](auto change) {
    return [this, change](const auto&... args) {
      std::lock_guard lock(m_mutex);
      change(m_seen, args...);
    };
  };
  m_watch.emplace_back(s.onRegisterStateChanged.Connect(
      note([](Seen& seen, marl::devman::RegisterState state) { seen.states.push_back(state); }), executor, "t"));
  m_watch.emplace_back(
      s.onDevmanEnableChanged.Connect(note([](Seen& seen, bool on) { seen.enables.push_back(on); }), executor, "t"));
  m_watch.emplace_back(s.onDispatcherHostChanged.Connect(
      note([](Seen& seen, const std::string& host) { seen.hosts.push_back(host); }), executor, "t"));
  m_watch.emplace_back(s.onBehaviorBaseInfoUploaded.Connect(
      note([](Seen& seen, bool done) { seen.behaviours.push_back(done); }), executor, "t"));
  m_watch.emplace_back(s.onReLogin.Connect(note([](Seen& seen) { ++seen.reLogins; }), executor, "t"));
  m_watch.emplace_back(s.onMeetingDump.Connect(note([](Seen& seen) { ++seen.dumps; }), executor, "t"));
  m_watch.emplace_back(s.onCaptureUploaded.Connect(note([](Seen& seen) { ++seen.uploaded; }), executor, "t"));
  m_watch.emplace_back(
      s.onCaptureStateChanged.Connect(note([](Seen& seen, bool on) { seen.captures.push_back(on); }), executor, "t"));
  m_watch.emplace_back(s.onPushPackageInfo.Connect(
      note([](Seen& seen, const marl::devman::PushPackageInfo& info) { seen.packages.push_back(info); }), executor,
      "t"));
  m_watch.emplace_back(s.onZPushMessages.Connect(
      note([](Seen& seen, const std::map<int, std::vector<marl::devman::SyncItemResponse>>& items) {
        seen.items.push_back(items);
      }),
      executor, "t"));
}

void ModuleTest::TearDown() {
  // A signal delivered just before the disconnection may still be running on
  // the callback executor: it ends before the record it writes goes.
  m_watch.clear();
  beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
  if (m_module) {
    OnLogic([&] { m_module->OnStop(); });
    m_module.reset();
  }
  DispatcherTest::TearDown();
}

std::string ModuleTest::Road() const {
  m_sim->Sync();
  std::string road;
  for (const auto& r : m_sim->Requests()) {
    const std::string path = r.value("path", "");
    const bool client = path.rfind("/clients/", 0) == 0;
    const auto ends = [&](const std::string& tail) {
      return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (path == "/clients") road += 'R';
    if (client && ends("/heart")) road += 'H';
    if (path == "/zpush/api/v1/polling") road += 'P';
    if (client && ends("/pollConfig")) road += 'Q';
    if (client && ends("/progress")) road += 'S';
  }
  return road;
}

std::vector<nlohmann::json> ModuleTest::At(const std::string& path, bool prefix) const {
  m_sim->Sync();
  return m_sim->Requests([&](const nlohmann::json& r) {
    const std::string p = r.value("path", "");
    return prefix ? p.rfind(path, 0) == 0 : p == path;
  });
}

marl::devman::RegisterInfo ModuleTest::Info() const {
  marl::devman::RegisterInfo info;
  info.clientName = "desk-7";
  info.clientType = "desktop";
  info.clientPlatform = "Linux";
  info.clientVersion = "1.2.3";
  info.clientOs = "Test OS";
  return info;
}

ModuleTest::Seen ModuleTest::Signals() const {
  std::lock_guard lock(m_mutex);
  return m_seen;
}

}  // namespace marl::connection::test
