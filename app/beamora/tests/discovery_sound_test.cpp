// The pairing page's discovery panel hears a room: the real audio and
// ultrasound modules listen on a private PulseAudio daemon whose default
// microphone "room_mic" hears the null sink "room_air", paplay plays the
// room's tones (rendered by sox) into the air, and the panel lists the room;
// a click reaches the room simulator on 127.0.0.1 with the heard key.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ultrasound_room.h"
#include "marlui/desktop_permissions.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_list_widget.h"
#include "marlui/zx_style.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/device_item.h"
#include "main_window/setting_dialog.h"
#include "main_window/user_agreement_dialog.h"
#include "pairing/pairing_window.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "uibusiness/env/public_env.h"

namespace {

namespace room = beamora::testing::ultrasound_room;
using namespace std::chrono_literals;
using beamora::testing::SaveScreenshot;
using beamora::testing::TestPulseServer;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

class DiscoverySoundTest : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (IsSkipped()) return;
    BEAMORA_REQUIRE_SOX();
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    // The room's air and the computer's default microphone listening to it.
    Load(TestPulseServer().LoadModule("module-null-sink",
                                      "sink_name=room_air rate=48000 channels=1 sink_properties=device.description=room_air"));
    if (WithMicrophone()) {
      Load(TestPulseServer().LoadRemapSource("room_mic", "room_air.monitor", "device.description=room_mic"));
      ASSERT_TRUE(TestPulseServer().SetDefaultSource("room_mic"));
      SetPermissionAnswerForTest(PermissionKind::kMicrophone, true);
    }
    BeforeFrameworkStart();

    beamora::testing::RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    simulator = std::make_unique<beamora::testing::RoomSimulator>(options);
    simulator->PlayShare(beamora::testing::ShareReport{});
    std::string detail;
    ASSERT_TRUE(simulator->Start(&detail)) << detail;
    ASSERT_TRUE(framework.SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate()));
    ASSERT_TRUE(framework.SetProfile("audio.ultrasonic.enable", true));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    ASSERT_TRUE(framework.Start());
    ASSERT_TRUE(framework.SetProfile("ucp.server.port", static_cast<int>(simulator->Port())));
    auto* env = PublicEnv::Instance();
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);
    env->SetProfile(QStringLiteral("cast.device_discovery.time"), 8);
    // What the main window does at its start.
    ASSERT_EQ(marl::ultrasound::InitDetector().code, 900200);
  }
  void TearDown() override {
    m_pairing.reset();
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
    if (simulator) simulator->Stop();
    PulseTest::TearDown();
  }

  // The computer's microphone "room_mic" exists, allowed.
  virtual bool WithMicrophone() const { return true; }
  virtual void BeforeFrameworkStart() {}

  // The pairing page with the application's style, shown: its discovery
  // panel, or null without an active network interface.
  DeviceDiscoveryWidget* ShowPairing() {
    m_pairing = std::make_unique<CPairingWindow>(nullptr);
    modHighDpi_RegFunc("DiscoverySoundTest", {"framebase", "combinewidgets", "projection"});
    zxSetStyleSheet(m_pairing.get(), "DiscoverySoundTest", false);
    m_pairing->resize(800, 520);
    m_pairing->show();
    m_pairing->OnPageShow();
    DeviceDiscoveryWidget* panel = m_pairing->GetDeviceDiscoveryWidget();
    if (!panel || !WaitUntilUi([&] { return panel->isVisible(); })) {
      ADD_FAILURE() << "the pairing page shows no discovery panel";
      return nullptr;
    }
    return panel->IsOnline() ? panel : nullptr;
  }

  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  std::unique_ptr<beamora::testing::RoomSimulator> simulator;
  beamora::testing::UiFramework framework;
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
  std::unique_ptr<CPairingWindow> m_pairing;
};

TEST_F(DiscoverySoundTest, TheHeardRoomIsListedAndAClickReachesItWithItsKey) {
  const std::string code = room::IPBase16Encode("127.0.0.1", 9);
  const std::string tone = profile.folder() + "/room.wav";
  std::string error;
  ASSERT_TRUE(room::RenderWithSox(room::RoomAir(room::RoomFrame(code), 6), tone, 48000, 15, &error)) << error;

  UiLogCapture log;
  beamora::testing::LogCapture frameworkLog;
  DeviceDiscoveryWidget* panel = ShowPairing();
  if (!panel) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  CPairingWindow& pairing = *m_pairing;
  QSignalSpy finished(panel, &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  // The page's own search may have ended on nothing heard: one more.
  if (panel->GetCurrentPage() != DeviceDiscoveryWidget::kFindDevicePage) {
    ASSERT_TRUE(panel->StartDiscover());
  }
  beamora::testing::PulseClient player({"paplay", "--device=room_air", tone});
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() > 0; }, 20s));
  ASSERT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage) << "nothing heard";
  zxListWidget* list = panel->GetListWidget();
  int row = -1;
  for (int i = 0; i < list->count(); ++i) {
    auto* item = qobject_cast<DeviceItem*>(list->itemWidget(list->item(i)));
    if (item && item->GetDeviceInfo().type == 1 && item->GetDeviceInfo().ip == "127.0.0.1") row = i;
  }
  ASSERT_GE(row, 0) << "no ultrasound entry for 127.0.0.1";
  auto* text = beamora::testing::FindWidget<QLabel>(list->itemWidget(list->item(row)), "DeviceItemTextlbl");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "127.0.0.1");
  ASSERT_TRUE(WaitUntilUi([&] { return text->isVisible(); }));
  EXPECT_TRUE(pairing.rect().contains(text->mapTo(&pairing, text->rect().center())));
  SaveScreenshot(&pairing, "ultrasound_discovery");

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  auto report = simulator->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report) << "the room saw no authentication";
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body["authType"], "ultrasound");
  EXPECT_EQ(body["authValue"], code);
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"ChooseDevice Ultrasound ip 127.0.0.1 SecretKey ***"}), 1);
  EXPECT_FALSE(log.Contains(code)) << "the heard key is never logged";
  EXPECT_EQ(frameworkLog.Count(code), 0);
  player.Stop();
}

// Before the user has agreed to anything the microphone stays closed: the
// panel's search asks for it and waits; the consent starts the search,
// which records the default microphone, and hears the room.
TEST_F(DiscoverySoundTest, NothingRecordsBeforeTheConsentAndTheConsentStartsTheSearch) {
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
  ForgetMicrophoneAnswerForTest();
  const std::string code = room::IPBase16Encode("127.0.0.1", 9);
  const std::string tone = profile.folder() + "/room.wav";
  std::string error;
  ASSERT_TRUE(room::RenderWithSox(room::RoomAir(room::RoomFrame(code), 6), tone, 48000, 15, &error)) << error;

  // This process's recordings (the remapped microphone's own stream aside).
  const auto recordings = [] {
    int n = 0;
    for (const std::string& stream : TestPulseServer().StreamsOf(::getpid())) n += stream.rfind("Source Output", 0) == 0;
    return n;
  };
  UiLogCapture log;
  beamora::testing::LogCapture frameworkLog;
  DeviceDiscoveryWidget* panel = ShowPairing();
  if (!panel) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  CPairingWindow& pairing = *m_pairing;
  SaveScreenshot(&pairing, "waiting_for_consent");
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DeviceDiscoveryWidget", {"SetMicPermission doTask"}) > 0; }));
  EXPECT_NE(panel->GetCurrentPage(), DeviceDiscoveryWidget::kFindDevicePage);
  EXPECT_EQ(recordings(), 0) << TestPulseServer().List("source-outputs");
  EXPECT_TRUE(marl::ultrasound::GetUltrasoundRecvEnable().value) << "waiting for the answer leaves reception on";
  // A refresh while the request waits asks nothing more and records nothing.
  panel->StartDiscover();
  EXPECT_EQ(recordings(), 0);

  QSignalSpy finished(panel, &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  AnswerMicrophoneAccess(true);
  ASSERT_TRUE(WaitUntilUi([&] { return panel->GetCurrentPage() == DeviceDiscoveryWidget::kFindDevicePage; }));
  ASSERT_TRUE(WaitUntilUi([&] { return recordings() == 1; })) << "the consented search records the microphone";
  beamora::testing::PulseClient player({"paplay", "--device=room_air", tone});
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() > 0; }, 20s));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage) << "nothing heard";
  SaveScreenshot(&pairing, "ultrasound_after_consent");
  player.Stop();
  EXPECT_TRUE(WaitUntilUi([&] { return recordings() == 0; }))
      << "the ended search keeps recording: " << TestPulseServer().List("source-outputs");
  EXPECT_EQ(frameworkLog.Count("detect state error"), 0) << "the consent starts one listening, stopped once";
}

// A new user without a microphone: no sound server at all, or one without an
// input. Agree on the agreement dialog starts the network search; the room
// answering on the network is listed, and ultrasound reception stays as the
// user left it (a missing device is no refusal).
enum class NoMicrophone { kNoSoundServer, kNoInput };

class NoMicrophoneTest : public DiscoverySoundTest, public ::testing::WithParamInterface<NoMicrophone> {
 protected:
  bool WithMicrophone() const override { return false; }
  void BeforeFrameworkStart() override {
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
    ForgetMicrophoneAnswerForTest();
    if (GetParam() == NoMicrophone::kNoSoundServer) {
      // Nothing listens there: the audio modules find no server.
      ::setenv("PULSE_SERVER", ("unix:" + profile.folder() + "/no-sound-server").c_str(), 1);
    }
    ASSERT_NE(responder.Port(), 0);
    responder.SetRooms({{"Room Simulator", "127.0.0.1", "0a1b2c3d4e5f", false}});
    ASSERT_TRUE(framework.SetProfile("cast_transfer.mdns.port", static_cast<int>(responder.Port())));
    ASSERT_TRUE(framework.SetProfile("cast_transfer.mdns.group", std::string("127.0.0.1")));
  }
  void TearDown() override {
    DiscoverySoundTest::TearDown();
    TestPulseServer().ExportEnvironment();
  }

  beamora::testing::RoomMdnsResponder responder;
};

TEST_P(NoMicrophoneTest, AgreeStartsTheNetworkSearchAndTheRoomsOnTheNetworkShow) {
  UiLogCapture log;
  beamora::testing::LogCapture frameworkLog;
  DeviceDiscoveryWidget* panel = ShowPairing();
  if (!panel) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DeviceDiscoveryWidget", {"SetMicPermission doTask"}) > 0; }));
  QSignalSpy finished(panel, &DeviceDiscoveryWidget::SignalDiscoveryFinished);

  ShowUserAgreementDialog(nullptr);
  QPointer<UserAgreementDialog> agreement = OpenUserAgreementDialog();
  ASSERT_TRUE(agreement);
  auto* agree = beamora::testing::FindWidget<QPushButton>(agreement, "ConfirmBtn");
  ASSERT_NE(agree, nullptr);
  agree->click();
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() > 0; }, 20s)) << "no search after the agreement";
  ASSERT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  zxListWidget* list = panel->GetListWidget();
  ASSERT_EQ(list->count(), 1);
  auto* text = beamora::testing::FindWidget<QLabel>(list->itemWidget(list->item(0)), "DeviceItemTextlbl");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Room Simulator");
  ASSERT_TRUE(WaitUntilUi([&] { return text->isVisible(); }));
  SaveScreenshot(m_pairing.get(), GetParam() == NoMicrophone::kNoSoundServer ? "no_sound_server" : "no_input");
  EXPECT_TRUE(marl::ultrasound::GetUltrasoundRecvEnable().value) << "a missing microphone is stored as no refusal";
  EXPECT_EQ(finished.count(), 1) << "one search";
  EXPECT_EQ(frameworkLog.Count("detect state error"), 0);
  // The user allowed it: not logged as a refusal.
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "Permission", "Audio access granted"), 1);
  EXPECT_EQ(log.Count("Audio access denied"), 0);

  // The settings show the ultrasound row as the user left it (on) and store
  // nothing for it.
  ShowSettingDialog();
  QPointer<SettingDialog> settings = SettingDialog::Instance();
  ASSERT_TRUE(settings);
  auto* row = beamora::testing::FindWidget<QCheckBox>(settings, "Setting_Ultrasound/ModuleCheckBox");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isChecked()) << "the stored choice is shown";
  EXPECT_TRUE(marl::ultrasound::GetUltrasoundRecvEnable().value) << "opening the settings stored reception off";

  // Turned off and on again, the row keeps the choice and a notice says why
  // nothing is heard yet; no way to a permission setting is offered.
  row->click();
  EXPECT_FALSE(row->isChecked());
  EXPECT_FALSE(marl::ultrasound::GetUltrasoundRecvEnable().value);
  row->click();
  EXPECT_TRUE(row->isChecked()) << "the row reverted";
  EXPECT_TRUE(marl::ultrasound::GetUltrasoundRecvEnable().value) << "the choice was stored off";
  auto* notice = settings->findChild<ProjectionMessageDialog*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(ProjectionDialogMgr::Instance()->IsDialogShown(DialogMicPermission));
  auto* title = beamora::testing::FindWidget<zxLabel>(notice, "TextTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(zxTranslateMgr::KeyOfSource(title->GetTextTran()).toStdString(), "talk.No microphone found");
  EXPECT_TRUE(beamora::testing::FindWidget<QPushButton>(notice, "CancelBtn")->isHidden()) << "a notice only";
  ASSERT_TRUE(WaitUntilUi([&] { return notice->isVisible(); }));
  SaveScreenshot(notice, GetParam() == NoMicrophone::kNoSoundServer ? "no_sound_server_notice" : "no_input_notice");
  ProjectionDialogMgr::Instance()->CloseAllDialogs();
  delete settings.data();
}

INSTANTIATE_TEST_SUITE_P(Rows, NoMicrophoneTest, ::testing::Values(NoMicrophone::kNoSoundServer, NoMicrophone::kNoInput),
                         [](const auto& info) {
                           return info.param == NoMicrophone::kNoSoundServer ? "NoSoundServer" : "NoInput";
                         });

}  // namespace
