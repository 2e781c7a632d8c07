#pragma once
// The application against the room simulator on 127.0.0.1 with the test
// certificates: the room over TLS answering the cast's base-information
// query, the framework trusting the test authority and pointed at the room,
// the BYOD and pod device modules faked, the factory profile's pairing page
// with the list, and a share code for the room. UI thread only.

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
#include "beamora/testing/ui_framework.h"
#include "marl/base/module/module_manager.h"
#include "uibusiness/env/public_env.h"

namespace beamora::testing {

class RoomApp {
 public:
  // Starts the room, then the framework; the modules are filed and the code
  // generated once the framework runs.
  ::testing::AssertionResult StartRoomApp() {
    RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    room = std::make_unique<RoomSimulator>(options);
    room->PlayShare(ShareReport{});
    std::string detail;
    if (!room->Start(&detail)) return ::testing::AssertionFailure() << "the room did not start: " << detail;
    // The trust anchors are read as the transfer module starts.
    if (!framework.SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate()))
      return ::testing::AssertionFailure() << "the trust anchors were not set";
    // Filed before the framework creates the libraries' own modules, so the
    // fakes are the ones found.
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    if (auto started = framework.Start(); !started) return started;
    if (!framework.SetProfile("ucp.server.port", static_cast<int>(room->Port())))
      return ::testing::AssertionFailure() << "the room's port was not set";
    auto* env = PublicEnv::Instance();
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);  // no tray, no agreement check
    code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    if (code.empty()) return ::testing::AssertionFailure() << "no share code for 127.0.0.1";
    return ::testing::AssertionSuccess();
  }
  void StopRoom() {
    if (room) room->Stop();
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
