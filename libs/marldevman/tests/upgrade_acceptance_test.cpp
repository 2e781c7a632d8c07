// The product's path: the real device-management module registered with the
// simulator over HTTPS offers a newer signed package, the upgrade module
// fetches it through the REST client and announces it only once its
// signature by the trusted key holds; a pushed package signed by another key
// is refused and reported corrupt to the server's session.
#include <filesystem>
#include <fstream>

#include "beamora/testing/command.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/security/package_verifier.h"
#include "marl/entry2/entry2.h"
#include "marl/file_transfer/file_transfer_impl.h"
#include "marl/upgrade/upgrade_impl.h"
#include "module_fixture.h"
#include "test_data.h"

namespace marl::connection::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using marl::base::security::PackageVerifier;
using nlohmann::json;

// Joins the real modules to the simulator: device management learns of a package, file transfer
// loads it and the upgrade module judges it. The verifier's trusted keys are static state, so
// SetUp changes them for the test and TearDown has to put them back.
class UpgradeAcceptance : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A fatal assertion or a skip in the base SetUp leaves only that function, so it has to be
    // asked for here before going on with a half-made fixture.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(m_key.Ready() && m_otherKey.Ready());
    // Only m_key becomes trusted. m_otherKey is never added, which is what makes its signatures
    // foreign.
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    // With the pinned keys out of play, the test's own key alone decides whether a signature
    // holds.
    PackageVerifier::IgnorePinnedKeysForTesting(true);
    marl::entry2::Entry2::SetAppWorkPath(m_work.path.string());
    auto* modules = base::module::ModuleManager::GetInstance();
    // The transfer and upgrade modules below are made without arguments, so what they depend on is
    // registered first, the transfer module before the upgrade module.
    modules->Add(typeid(HttpConnectionManager), m_manager);
    modules->Add(typeid(marl::devman::Devman), m_module);
    m_transfer = std::make_shared<marl::file_transfer::FileTransferImpl>();
    modules->Add(typeid(marl::file_transfer::FileTransfer), m_transfer);
    OnLogic([&] {
      // The register data is set before device management is enabled, so that it is there when
      // registering begins.
      m_module->SetRegisterInfos(Info());
      m_module->SetDevmanEnable(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return Road().find('P') != std::string::npos; })) << Road();
    m_upgrade = std::make_shared<marl::compact::upgrade::UpgradeImpl>();
    OnLogic([&] { m_upgrade->OnStart(); });
    // Offers arrive on the callback executor, while the test reads them from its own thread;
    // m_mutex guards the list on both sides.
    m_connection = m_upgrade->GetSignals().onNewVersion.Connect(
        [this](const marl::upgrade::PackageInfo& info) {
          std::lock_guard lock(m_mutex);
          m_offered.push_back(info);
        },
        base::threading::Fiber::GetCallbackExecutor(), "test");
  }
  void TearDown() override {
    // Disconnected first, so that no offer reaches the list while the modules are being taken
    // down.
    m_connection.Disconnect();
    // Null when SetUp returned early, as TearDown runs in that case too.
    if (m_upgrade) OnLogic([&] { m_upgrade->OnStop(); });
    m_upgrade.reset();
    m_transfer.reset();
    // Both settings belong to the process and would otherwise carry over into the tests that
    // follow.
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
    ModuleTest::TearDown();
  }

  // Serves `bytes` as /files/<name> with "<name>.sig" signed by `key`;
  // answers the file's address.
  std::string Serve(const std::string& name, const std::string& bytes, const beamora::testing::TestPackageKey& key) {
    const auto path = m_served.path / name;
    std::ofstream(path, std::ios::binary) << bytes;
    // Signing leaves the signature beside the file as "<path>.sig", which is served below under
    // the matching name. The check cannot be a fatal assertion, since those need a function that
    // returns void.
    EXPECT_TRUE(key.Sign(path.string()));
    m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path.string()}});
    m_sim->Command({{"cmd", "file"}, {"name", name + ".sig"}, {"path", path.string() + ".sig"}});
    // The query carries a marker, by which the tests check at their end that the log never shows
    // an address with its token.
    return m_sim->Base("upload") + "/files/" + name + "?token=SECRET";
  }
  size_t Offered() {
    // Locks m_mutex itself, so it must not be called by code that already holds it.
    std::lock_guard lock(m_mutex);
    return m_offered.size();
  }

  // The first key is trusted in SetUp; the second signs the package that has to be refused.
  beamora::testing::TestPackageKey m_key, m_otherKey;
  beamora::testing::TempDir m_work{"upgrade_acceptance_work"};
  beamora::testing::TempDir m_served{"upgrade_acceptance_served"};
  std::shared_ptr<marl::file_transfer::FileTransferImpl> m_transfer;
  std::shared_ptr<marl::compact::upgrade::UpgradeImpl> m_upgrade;
  base::threading::SignalConnection m_connection;
  std::mutex m_mutex;
  std::vector<marl::upgrade::PackageInfo> m_offered;
};

TEST_F(UpgradeAcceptance, AVerifiedNewerPackageIsOfferedAndAForeignSignedPushIsReportedCorrupt) {
  LogCapture log;
  const std::string package = Pattern(8 << 20);
  const std::string url = Serve("beamora-99.0.0.pkg", package, m_key);
  // The digest and size are worked out from the very bytes that are served, so the record
  // describes the package correctly.
  m_sim->Command({{"cmd", "package"},
                  {"record",
                   {{"clientVersion", "99.0.0"},
                    {"promptFrequency", "ONCE"},
                    {"file",
                     {{"name", "beamora-99.0.0.pkg"},
                      {"url", url},
                      {"md5", Md5Hex(package)},
                      {"size", package.size()}}}}}});
  OnLogic([&] { m_upgrade->DoCheckUpdate(); });
  // The offer comes only after the download and the check of the signature, so this one wait
  // covers the whole path.
  ASSERT_TRUE(WaitUntil([&] { return Offered() == 1; })) << log.All();
  marl::upgrade::PackageInfo offered;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so the checks below can read it without holding the mutex.
    offered = m_offered.front();
  }
  EXPECT_EQ(offered.clientVersion, "99.0.0");
  EXPECT_TRUE(offered.prompt);
  const fs::path folder = m_work.path / "upgrade";
  EXPECT_EQ(fs::path(offered.downloadedFilePath).parent_path(), folder);
  // Comparing digests keeps a failure readable; comparing the contents would print two texts of 8
  // MiB.
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(offered.downloadedFilePath)),
            Sha256Hex(package));
  // The independent check of what the module accepted.
  const auto pub = m_served.path / "trusted.pem";
  std::ofstream(pub) << m_key.PublicPem();
  // openssl checks the file and the signature the module left beside it against the public key
  // alone, without any code of the verifier under test.
  const auto verify = beamora::testing::RunCommand({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub.string(),
                                                    "-rawin", "-in", offered.downloadedFilePath, "-sigfile",
                                                    offered.downloadedFilePath + ".sig"});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;

  // A push of a package signed by another key.
  const std::string pushed(1 << 20, 'q');
  const std::string pushUrl = Serve("beamora-99.0.1.pkg", pushed, m_otherKey);
  const json body = {{"sessionId", "upgrade-s7"}, {"version", "99.0.1"},          {"name", "beamora-99.0.1.pkg"},
                     {"url", pushUrl},           {"md5", Md5Hex(pushed)}, {"size", pushed.size()},
                     {"releaseNotes", json::object()}, {"releaseDate", "2026-12-29"}};
  // The content is JSON dumped to a string inside the JSON command, so header and body travel as
  // text and are parsed a second time by the receiver.
  m_sim->Command({{"cmd", "push"},
                  {"sid", 1},
                  {"msgType", 65536},
                  {"items",
                   {{{"sender", "server"},
                     {"content", json{{"header", {{"action", "/client/updateSoftware"}}}, {"body", body}}.dump()},
                     {"stime", 1001}}}}});
  // Refusal shows only as a status posted to the session named in the push, so the test polls the
  // requests the simulator recorded, for up to 20 s.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& r : At("/clients/", true)) {
          if (r.value("path", "").find("/sessions/upgrade-s7/status") != std::string::npos) return true;
        }
        return false;
      },
      std::chrono::seconds(20)))
      << log.All();
  json reported;
  for (const auto& r : At("/clients/", true)) {
    // Each match overwrites the one before, so the last status reported for the session is the one
    // checked.
    if (r.value("path", "").find("/sessions/upgrade-s7/status") != std::string::npos) reported = r["body"];
  }
  // The JSON library writes an object's members in the order of their names, so "reason" stands
  // before "status" and a plain text search is enough.
  EXPECT_NE(reported.dump().find(R"({"reason":"package_corrupted","status":"fail"})"), std::string::npos)
      << reported.dump();
  EXPECT_TRUE(log.WaitFor("check signature failed: bad signature"));
  // An offer still queued would arrive during this drain, so the count after it is final: the
  // first package only.
  beamora::testing::Drain(base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(Offered(), 1u);
  // The refused package must not stay behind in the folder where accepted ones are kept.
  EXPECT_FALSE(fs::exists(folder / "beamora-99.0.1.pkg"));
  EXPECT_FALSE(log.Contains("SECRET")) << log.All();
}

// A signed 40 MiB package in 8 parts through the framework's file-transfer
// module, two at a time, the first parts answering last: the file is whole,
// and the signature holds for openssl and for the package verifier.
TEST_F(UpgradeAcceptance, AnEightPartPackageArrivesWholeAndSigned) {
  LogCapture log;
  const std::string package = Pattern(40 << 20);
  // The returned address is not used, as the parts are fetched from /slices/; the call is needed
  // for the served file and its signature.
  Serve("beamora-99.0.2.pkg", package, m_key);
  // 40 MiB in 8 parts makes 5 MiB, or 5242880 bytes, for each.
  const int64_t part = static_cast<int64_t>(package.size()) / 8;
  std::vector<marl::file_transfer::DownloadPart> parts;
  for (int64_t i = 0; i < 8; ++i) {
    const int64_t from = i * part;
    // The last part ends at the package's size and not at from + part, so a remainder of the
    // division would not be lost. With this size the two are equal.
    const int64_t to = i == 7 ? static_cast<int64_t>(package.size()) : from + part;
    // The end in the address is exclusive: the first part is 0-5242880 and the second
    // 5242880-10485760, so the parts meet without gap or overlap.
    parts.push_back({0, from, to - from,
                     m_sim->Base("upload") + "/slices/beamora-99.0.2.pkg/" + std::to_string(from) + "-" +
                         std::to_string(to) + "?token=SECRET",
                     0});
  }
  // The route stops after "0-", which only the first part's path begins with, as the others start
  // at 5242880 or above.
  m_sim->Command({{"cmd", "fault"}, {"route", "/slices/beamora-99.0.2.pkg/0-"}, {"kind", "delay_ms"}, {"ms", 300}});
  m_sim->Command({{"cmd", "transfers"}});
  const fs::path folder = m_work.path / "upgrade";
  fs::create_directories(folder);
  const std::string file = (folder / "beamora-99.0.2.pkg").string();
  // -1 stands for not finished yet; the callback stores a value only for one of the three final
  // states.
  std::atomic<int> final{-1};
  OnLogic([&] {
    return m_transfer->MultiDownload({"upgrade", file, static_cast<int64_t>(package.size()), parts, {}},
                                     [&](int64_t, const marl::file_transfer::TransferStatus& status, int) {
                                       using marl::file_transfer::TransferStatus;
                                       // The callback also reports states along the way. Storing
                                       // those would end the wait below while parts were still
                                       // being loaded.
                                       if (status == TransferStatus::Success || status == TransferStatus::Failed ||
                                           status == TransferStatus::Canceled) {
                                         final = static_cast<int>(status);
                                       }
                                     });
  });
  ASSERT_TRUE(WaitUntil([&] { return final != -1; }, std::chrono::seconds(60))) << log.All();
  EXPECT_EQ(final, static_cast<int>(marl::file_transfer::TransferStatus::Success));
  // All eight parts were handed over at once, yet the simulator saw at most two transfers at the
  // same time.
  EXPECT_EQ(m_sim->Command({{"cmd", "transfers"}})["max"].get<int>(), 2);
  EXPECT_EQ(Sha256Hex(beamora::testing::ReadFile(file)), Sha256Hex(package));
  // The signature comes as the upgrade module fetches it, beside the file.
  fs::copy_file(m_served.path / "beamora-99.0.2.pkg.sig", file + ".sig");
  const auto pub = m_served.path / "trusted.pem";
  std::ofstream(pub) << m_key.PublicPem();
  const auto verify = beamora::testing::RunCommand(
      {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub.string(), "-rawin", "-in", file, "-sigfile", file + ".sig"});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  marl::base::security::PackageExpectation expectation;
  expectation.size = static_cast<int64_t>(package.size());
  expectation.md5 = Md5Hex(package);
  // Size, digest and signature all have to match here, after openssl has confirmed the signature
  // on its own.
  EXPECT_TRUE(PackageVerifier::Verify(file, expectation).ok);
  EXPECT_FALSE(log.Contains("SECRET")) << log.All();
}

}  // namespace
}  // namespace marl::connection::test
