// Acceptance of the device certificate over the library's real cast-transfer
// module: a UCP client authenticating as a device (TLS, USB-key answers from
// a stand-in for the pod device module) gets its certificate from a room
// playing the pod, authenticates, and presents the certificate to a TLS
// server of the openssl command line that requires one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"

namespace marl::cast_transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using beamora::testing::ReadFile;
using beamora::testing::WaitUntil;

TEST(DeviceCertificateAcceptance, TheCertificateIsMadeSignedAndUsable) {
  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  beamora::testing::TempDir dir("device_certificate_acceptance");
  ASSERT_TRUE(marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()));
  auto module = test::MakeLibraryModule<CastTransfer>();
  ASSERT_TRUE(module);
  module->OnStart();
  auto& signals = module->GetUcpEventSignals();
  auto executor = marl::base::threading::Fiber::GetCallbackExecutor();
  std::atomic<int> opened{0}, waiting{0}, usbKeys{0};
  auto onOpen = signals.onOpen.Connect([&](int, long long) { ++opened; }, executor, "test.onOpen");
  auto onWaiting = signals.onWaitingHostCheck.Connect([&](int) { ++waiting; }, executor, "test.onWaiting");
  // The pod device module's part: it signs the room's USB-key challenge.
  auto usbKey = signals.onUsbKeyAuth.Connect([&](const UcpMessageInfo& info) {
    ++usbKeys;
    return "signed:" + info.data;
  });

  beamora::testing::RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = pki.Server().certificate;
  options.tls.privateKeyFile = pki.Server().privateKey;
  options.usbKeyAuth = true;
  beamora::testing::RoomSimulator room(options);
  ASSERT_TRUE(room.Start());
  std::string issued;
  beamora::testing::DeviceCertificatePlay play;
  play.sign = [&](const std::string& csr) { return issued = pki.SignCsr(csr, 3); };
  room.PlayDeviceCertificate(play);

  NetInfo info;
  info.ip = "127.0.0.1";
  info.port = room.Port();
  info.enableSsl = true;
  info.enableUsbKeyAuth = true;
  info.authType = 2;
  info.sn = "POD-ACCEPTANCE";
  const int id = module->StartUcpClient(info);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return opened.load() == 1; }, 10s));
  EXPECT_EQ(waiting.load(), 1);
  const auto request = room.WaitForMessage("/devctl/certificate/tls-csr/report", 1s);
  ASSERT_TRUE(request);
  const std::string cn = nlohmann::json::parse(request->message.body).at("cn").get<std::string>();
  const auto report = room.WaitForMessage(beamora::testing::kAuthReportPath, 1s);
  ASSERT_TRUE(report);
  EXPECT_EQ(nlohmann::json::parse(report->message.body).at("type"), "device");
  // The business connection answers the pod's USB-key challenge.
  const auto handle = room.WaitForClient(1s);
  ASSERT_TRUE(handle);
  EXPECT_EQ(room.RequestUsbKey(*handle, "challenge").body, "signed:challenge");
  EXPECT_EQ(usbKeys.load(), 1);
  module->StopUcpClient(id);
  room.Stop();

  // The independent judge: a TLS server of the openssl command line on the
  // room's port that requires a client certificate of the test CA (it
  // answers in its echo mode, so it needs no standard input).
  const fs::path log = dir.path / "s_server.out";
  const pid_t server = beamora::testing::SpawnLogged(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(info.port), "-naccept", "1", "-rev", "-Verify", "1",
       "-verify_return_error", "-CAfile", pki.CaCertificate(), "-cert", pki.Server().certificate, "-key",
       pki.Server().privateKey},
      log.string());
  ASSERT_GT(server, 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("ACCEPT") != std::string::npos; }, 10s)) << ReadFile(log);
  // It speaks no UCP: the link fails after TLS, at the hello.
  EXPECT_EQ(module->StartUcpClient(info), -1);
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(log).find("verify return:1") != std::string::npos; }, 10s))
      << ReadFile(log);
  const std::string seen = ReadFile(log);
  EXPECT_TRUE(std::regex_search(seen, std::regex("depth=0 O = Beamora, OU = Beamora Client, CN = " + cn + "\n"))) << seen;
  EXPECT_NE(seen.find("Verification: OK"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("verify error"), std::string::npos) << seen;
  beamora::testing::StopChild(server, 2s);
  // The certificate the server saw is the one the room issued.
  const auto verify = beamora::testing::RunCommand({"openssl", "verify", "-CAfile", pki.CaCertificate()}, issued);
  EXPECT_EQ(verify.exitCode, 0) << verify.output;

  onOpen.Disconnect();
  onWaiting.Disconnect();
  usbKey.Disconnect();
  module->OnStop();
  module.reset();
  marl::base::profile::ProfileDelete("global.ucp_client_trust_anchors");
  marl::entry2::Entry2::Destroy();
}

}  // namespace
}  // namespace marl::cast_transfer
