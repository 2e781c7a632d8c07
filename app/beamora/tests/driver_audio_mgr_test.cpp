// The room audio switch against a private sound server: which requests make
// the BYOD module switch the default output, and with what name.

#include <gtest/gtest.h>

// The framework's headers use "signals" and "slots" as names: before Qt's.
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "marl/base/module/module_manager.h"
#include "marl/byod/byod.h"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/pulse_server.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "projection/driver_audio_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

using marl::client_api::test::RegisteredModule;

constexpr char kRoom[] = "Corvane Room Audio";

class DriverAudioMgrPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_pulse.Start()) BEAMORA_FIXTURE_UNAVAILABLE("no private PulseAudio daemon: " + m_pulse.Error());
    ASSERT_GE(m_pulse.LoadNullSink("room", "device.description=\"Corvane Room Audio\""), 0);
    ASSERT_GE(m_pulse.LoadNullSink("speakers", "device.description=Speakers"), 0);
    m_framework = std::make_unique<beamora::testing::UiFramework>();
    ASSERT_TRUE(m_framework->Start());
    marl::base::module::ModuleManager::GetInstance()->Clear();
    m_window = std::make_unique<AppFrameWindow>();
    DriverAudioMgr::Instance()->ResetRequests();
  }
  void TearDown() override {
    DriverAudioMgr::Instance()->ResetRequests();
    m_window.reset();
    m_framework.reset();
  }
  void SetDefault(const std::string& sink) { ASSERT_EQ(m_pulse.Pactl({"set-default-sink", sink}).exitCode, 0); }
  void NeedsDriver(bool needs) {
    DpxInfo info;
    info.needAudioDriver = needs;
    m_window->SetDpxInfo(info);
  }
  static std::vector<std::string> Switched(const beamora::testing::FakeByod& fake) {
    std::vector<std::string> names;
    for (const auto& call : fake.Calls())
      if (call.name == "SetAudioDevice") names.push_back(std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments)));
    return names;
  }

  beamora::testing::PulseServer m_pulse;
  beamora::testing::TempProfile m_profile;
  std::unique_ptr<beamora::testing::UiFramework> m_framework;
  std::unique_ptr<AppFrameWindow> m_window;
};

TEST_F(DriverAudioMgrPulse, RaisedRequestsSwitchOnlyWhenThePodNeedsItAndTheRoomIsNotTheDefault) {
  struct Row {
    const char* what;
    bool needsDriver;
    const char* defaultSink;  // null: the server is gone
    int otherBits;            // set before the share request is raised
    bool switches;
  };
  const std::vector<Row> rows = {
      {"other default", true, "speakers", 0, true},
      {"room already default", true, "room", 0, false},
      {"no sound server", true, nullptr, 0, true},
      {"BYOD request already set", true, "speakers", DriverAudioMgr::kByodBit, true},
      {"pod without the driver", false, "speakers", 0, false},
      {"pod without the driver, BYOD set", false, "speakers", DriverAudioMgr::kByodBit, false},
  };
  auto* mgr = DriverAudioMgr::Instance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.defaultSink && m_pulse.Running()) m_pulse.Stop();
    if (row.defaultSink && !m_pulse.Running()) {
      ASSERT_TRUE(m_pulse.Start());
      ASSERT_GE(m_pulse.LoadNullSink("room", "device.description=\"Corvane Room Audio\""), 0);
      ASSERT_GE(m_pulse.LoadNullSink("speakers", "device.description=Speakers"), 0);
    }
    if (row.defaultSink) SetDefault(row.defaultSink);
    marl::base::module::ModuleManager::GetInstance()->Clear();
    auto fake = std::make_shared<beamora::testing::FakeByod>();
    RegisteredModule<marl::byod::Byod> registered(fake);
    fake->Answer(true);
    beamora::testing::UiLogCapture log;
    NeedsDriver(row.needsDriver);
    mgr->ResetRequests();
    if (row.otherBits) mgr->SetByodRequest(true);
    log.Clear();
    const size_t before = Switched(*fake).size();
    mgr->SetShareAudioRequest(true);
    EXPECT_EQ(mgr->Requests(), DriverAudioMgr::kShareAudioBit | row.otherBits);
    const auto names = Switched(*fake);
    ASSERT_EQ(names.size() - before, row.switches ? 1u : 0u);
    if (row.switches) {
      EXPECT_EQ(names.back(), kRoom);
    }
    EXPECT_EQ(log.Count("DriverAudioMgr", {"SwitchAudio, SetAudioDevice ret900200"}), row.switches ? 1 : 0);
    if (!row.switches) {
      EXPECT_EQ(log.Count("DriverAudioMgr", {}), 0);
    }
  }
}

TEST_F(DriverAudioMgrPulse, OnlyARaiseFromTheClearedBitSwitchesAgain) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  auto fake = std::make_shared<beamora::testing::FakeByod>();
  RegisteredModule<marl::byod::Byod> registered(fake);
  fake->Answer(true);
  auto* mgr = DriverAudioMgr::Instance();
  NeedsDriver(true);
  SetDefault("speakers");  // the fake switches nothing: the default stays
  mgr->SetShareAudioRequest(true);
  mgr->SetShareAudioRequest(true);
  EXPECT_EQ(Switched(*fake).size(), 1u);
  mgr->SetShareAudioRequest(false);
  EXPECT_EQ(mgr->Requests(), 0);
  mgr->SetShareAudioRequest(true);
  EXPECT_EQ(Switched(*fake).size(), 2u);

  // BYOD: its own bit, the same rule.
  mgr->SetByodRequest(true);
  EXPECT_EQ(Switched(*fake).size(), 3u);
  mgr->SetByodRequest(true);
  EXPECT_EQ(mgr->Requests(), 3);
  EXPECT_EQ(Switched(*fake).size(), 3u);

  // Ensuring looks again while the share request stands.
  mgr->EnsureRoomAudio();
  EXPECT_EQ(Switched(*fake).size(), 4u);
  SetDefault("room");
  mgr->EnsureRoomAudio();
  EXPECT_EQ(Switched(*fake).size(), 4u);
  SetDefault("speakers");
  mgr->SetShareAudioRequest(false);
  mgr->EnsureRoomAudio();  // only BYOD left: nothing
  EXPECT_EQ(Switched(*fake).size(), 4u);

  // Reset clears both without switching; a later raise switches again.
  mgr->ResetRequests();
  EXPECT_EQ(mgr->Requests(), 0);
  EXPECT_EQ(Switched(*fake).size(), 4u);
  mgr->SetByodRequest(true);
  EXPECT_EQ(Switched(*fake).size(), 5u);

  // The configured room name is the one compared and asked for.
  PublicEnv::Instance()->SetProfile(QStringLiteral("byod.audio.device.name"), QStringLiteral("Speakers"));
  mgr->ResetRequests();
  mgr->SetShareAudioRequest(true);
  EXPECT_EQ(Switched(*fake).size(), 5u);
  SetDefault("room");
  mgr->SetShareAudioRequest(false);
  mgr->SetShareAudioRequest(true);
  ASSERT_EQ(Switched(*fake).size(), 6u);
  EXPECT_EQ(Switched(*fake).back(), "Speakers");
}

TEST_F(DriverAudioMgrPulse, WithoutTheModuleTheFailedSwitchIsLogged) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  beamora::testing::UiLogCapture log;
  NeedsDriver(true);
  SetDefault("speakers");
  DriverAudioMgr::Instance()->SetShareAudioRequest(true);
  EXPECT_EQ(log.Count("DriverAudioMgr", {"SwitchAudio, SetAudioDevice ret902001"}), 1);
  // Not retried until the next raise.
  DriverAudioMgr::Instance()->SetShareAudioRequest(true);
  EXPECT_EQ(log.Count("DriverAudioMgr", {"SetAudioDevice"}), 1);
}

TEST(DriverAudioMgr, WithoutTheMainWindowNothingSwitches) {
  beamora::testing::TempProfile profile;
  beamora::testing::UiLogCapture log;
  ASSERT_EQ(AppFrameWindow::Instance(), nullptr);
  auto* mgr = DriverAudioMgr::Instance();
  EXPECT_EQ(mgr, DriverAudioMgr::Instance());
  mgr->ResetRequests();
  mgr->SetShareAudioRequest(true);
  mgr->SetByodRequest(true);
  EXPECT_EQ(mgr->Requests(), 3);
  EXPECT_EQ(log.Count("DriverAudioMgr", {}), 0);
  mgr->ResetRequests();
}

}  // namespace
