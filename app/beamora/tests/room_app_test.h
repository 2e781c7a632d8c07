#pragma once
// The application's tests against the room simulator on 127.0.0.1 with the
// test certificates: the real cast-transfer, cast-connect and cast modules
// reach it through the share code the fixture generated.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <memory>
#include <string>

#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "main_window/app_frame_window.h"
#include "marl/base/module/module_manager.h"
#include "marlui/theme_helper.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"

namespace beamora::testing {

class RoomAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    room = std::make_unique<RoomSimulator>(options);
    // The room answers the cast's base-information query.
    room->PlayShare(ShareReport{});
    std::string detail;
    ASSERT_TRUE(room->Start(&detail)) << detail;
    // The trust anchors are read as the transfer module starts.
    ASSERT_TRUE(framework.SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate()));
    ASSERT_TRUE(framework.Start());
    ASSERT_TRUE(framework.SetProfile("ucp.server.port", static_cast<int>(room->Port())));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    auto* env = PublicEnv::Instance();
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);  // no tray, no agreement check
    code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    ASSERT_FALSE(code.empty());
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    if (room) room->Stop();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  TempProfile profile;
  TestPki pki;
  std::unique_ptr<RoomSimulator> room;
  UiFramework framework;
  std::shared_ptr<FakeByod> byod = std::make_shared<FakeByod>();
  std::shared_ptr<FakeDpxDevice> dpx = std::make_shared<FakeDpxDevice>();
  std::string code;
};

}  // namespace beamora::testing
