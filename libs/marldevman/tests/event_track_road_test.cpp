// Event tracking over the real device-management module and REST client:
// once the module has sent the base information, ten behaviour events reach
// the simulator over HTTPS as one body the platform's decoder accepts; a
// join goes out at once on its path.
#include <chrono>
#include <typeindex>

#include "beamora/testing/event_decoder.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/event_track/event_track_impl.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EventTrackRoad : public ModuleTest {
 protected:
  bool ModuleLater() const override { return true; }
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    CaptureEvents(m_capture.path.string());
    if (HasFatalFailure() || IsSkipped()) return;
    StartModule();
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), m_module);
    m_tracking = OnLogic([] { return std::make_shared<common::event_track::EventTrackImpl>(); });
    OnLogic([&] { m_tracking->OnStart(); });
  }
  void TearDown() override {
    if (m_tracking) OnLogic([&] { m_tracking->OnStop(); });
    m_tracking.reset();
    ModuleTest::TearDown();
  }
  nlohmann::json Captured() {
    m_sim->Sync();
    return m_sim->Command({{"cmd", "events"}})["events"];
  }

  beamora::testing::TempDir m_capture{"event_track_road"};
  std::shared_ptr<common::event_track::EventTrackImpl> m_tracking;
};

TEST_F(EventTrackRoad, TenEventsInOneBodyAfterTheBaseInformation) {
  // The module registers and sends the base information, which lets events go.
  OnLogic([&] {
    m_module->SetDevmanEnable(true);
    m_module->SetRegisterInfos(Info());
  });
  // (A host change first says false.)
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        const auto seen = Signals().behaviours;
        return !seen.empty() && seen.back();
      },
      std::chrono::seconds(10)));
  const int64_t since = NowMs();
  OnLogic([&] {
    for (int i = 0; i < 10; ++i) {
      m_tracking->UploadBuriedPointEvent(
          {"homepage", i % 2 ? "QuickMeetingClick" : "JoinMeetingClick", {{"is_success", std::to_string(i)}}});
    }
  });
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        for (const auto& event : Captured()) {
          if (event["path"] == "/buried_point/behaviors_event") return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
  const int64_t until = NowMs();

  const auto captured = Captured();
  std::vector<nlohmann::json> bodies;
  for (const auto& event : captured) {
    if (event["path"] == "/buried_point/behaviors_event") bodies.push_back(event);
  }
  ASSERT_EQ(bodies.size(), 1u) << captured.dump();
  EXPECT_EQ(bodies[0]["contentType"], "application/x-protobuf");
  EXPECT_EQ(bodies[0]["zlap"], "ok");
  const auto verdict = beamora::testing::DecodeEvents(
      "behaviors_event", beamora::testing::ReadFile(bodies[0]["file"].get<std::string>()),
      {"--content-type", bodies[0]["contentType"].get<std::string>(), "--since", std::to_string(since), "--until",
       std::to_string(until), "--vocabulary"});
  EXPECT_EQ(verdict["problems"], nlohmann::json::array()) << verdict.dump();
  ASSERT_EQ(verdict["events"].size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(verdict["events"][i]["event_attributes"]["is_success"], std::to_string(i));

  // A join is uploaded before the call returns.
  OnLogic([&] { m_tracking->UploadMediaTrackEvent({0, "join data", "m1"}); });
  bool joined = false;
  for (const auto& event : Captured()) joined = joined || event["path"] == "/media_quality/join";
  EXPECT_TRUE(joined) << Captured().dump();
}

}  // namespace
}  // namespace marl::connection::test
