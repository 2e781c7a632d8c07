// The slave application's upgrade module against the real master module over
// two app-communication endpoints ("" and "zmrSlave") in a folder of the
// test's own, with a fake pairing module and a fake transfer client that
// really copies the master's files.
#include <filesystem>
#include <fstream>
#include <future>

#include "beamora/testing/module_fakes/fake_pairing_guest.h"
#include "beamora/testing/module_fakes/fake_transfer_client.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/temp_dir.h"
#include "marl/app_communication/app_communication.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/upgrade/upgrade_ipc.h"
#include "marl/upgrade/upgrade_zmk_impl.h"
#include "upgrade_fixture.h"

namespace marl::compact::upgrade::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using marl::app_communication::detail::MakeAppHelper;
using marl::base::security::PackageVerifier;
using marl::pairing_guest::PairingStatusPaired;
using marl::pairing_guest::PairingStatusUnpaired;
using namespace std::chrono_literals;

// Joins the master module and its IPC server to a slave module in one process. An offer raised on
// the master's onNewVersionSlave crosses the endpoints; the slave fetches package and signature
// through the fake transfer client, checks them and answers whether it is ready, and the master
// then announces its version. SetUp puts the keys and fake modules in place before the slave
// starts, and waits for its subscription before a test can raise a signal. Announcements are
// gathered on the callback executor, and confirmations run on a second thread while the test moves
// the clock.
class UpgradeZmkTest : public UpgradeTest {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body: without both keys the signature cases would
    // prove nothing.
    ASSERT_TRUE(m_key.Ready());
    ASSERT_TRUE(m_otherKey.Ready());
    // Only m_key is registered. m_otherKey stays unknown, so that a well-made signature by it can
    // be refused. The verifier's settings are static and outlast the test, which is why TearDown
    // sets them again.
    ASSERT_TRUE(PackageVerifier::AddTrustedKeyForTesting(m_key.PublicPem()));
    PackageVerifier::IgnorePinnedKeysForTesting(true);
    fs::permissions(m_folder.path, fs::perms::owner_all);
    fs::create_directories(m_masterFiles);
    // The modules are found by type through the manager, so the test's own have to be added before
    // the slave is made and started.
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(std::type_index(typeid(marl::app_communication::AppHelper)),
                 MakeAppHelper("zmrSlave", m_folder.path.string()));
    modules->Add(std::type_index(typeid(marl::app_communication::AppCommunication)),
                 marl::app_communication::detail::MakeAppCommunication(m_folder.path.string()));
    modules->Add(std::type_index(typeid(marl::pairing_guest::PairingGuest)), m_pairing);
    modules->Add(std::type_index(typeid(marl::fusion_transfer::TransferClient)), m_transfer);
    marl::entry2::Entry2::SetAppWorkPath(m_work.path.string());
    marl::entry2::Entry2::SetProductVersion("1.0.0");
    m_masterHelper = MakeAppHelper("", m_folder.path.string(), [this](const std::string&, bool subscribed) {
      if (subscribed) ++m_subscribers;
    });
    Start("zmrSlave");
    OnLogic([&] {
      module->SetPairMode(marl::upgrade::PairModeMasterSlave);
      module->latestPackage.clientVersion = "2.0";
    });
    m_server = std::make_unique<marl::upgrade::UpgradeIpcServer>(module, m_masterHelper);
    m_slave = std::make_shared<UpgradeZmkImpl>();
    OnLogic([&] { m_slave->OnStart(); });
    // One slave, one subscription. An offer raised before the master knows of it could be missed.
    ASSERT_TRUE(WaitUntil([&] { return m_subscribers == 1; }));
    auto callback = marl::base::threading::Fiber::GetCallbackExecutor();
    // The handlers use members of the fixture, so the connections are kept for TearDown to cut.
    m_watch.push_back(module->GetSignals().onNewVersion.Connect([&](const PackageInfo&) { ++m_masterOffers; },
                                                                callback, "test"));
    m_watch.push_back(m_slave->GetSignals().onNewVersion.Connect(
        [&](const PackageInfo& info) {
          // The handler runs on the callback executor while the test thread reads the list, hence
          // the lock.
          std::lock_guard lock(m_mutex);
          m_slaveAnnounced.push_back(info);
        },
        callback, "test"));
  }
  void TearDown() override {
    // The handlers go first, as they refer to this fixture. The slave is then stopped on the logic
    // executor before it is released, and the server follows it.
    for (auto& connection : m_watch) connection.Disconnect();
    // SetUp may have ended at an assertion before the slave was made.
    if (m_slave) OnLogic([&] { m_slave->OnStop(); });
    m_slave.reset();
    m_server.reset();
    PackageVerifier::AddTrustedKeyForTesting("");
    PackageVerifier::IgnorePinnedKeysForTesting(false);
  }

  // A package on the master's side, signed by `key` (none: no signature).
  PackageInfo MasterPackage(const std::string& name, const std::string& content,
                            const beamora::testing::TestPackageKey* key) {
    const auto path = (m_masterFiles / name).string();
    // The temporary stream closes at the end of the statement, so the whole content is in the file
    // before it is signed and its digest taken. Binary mode keeps the size equal to
    // content.size().
    std::ofstream(path, std::ios::binary) << content;
    if (key) {
      EXPECT_TRUE(key->Sign(path));
    }
    PackageInfo info;
    info.clientVersion = "2.0";
    info.fileName = name;
    // Taken from the file itself, so the digest is right unless a test overwrites it.
    info.fileMd5 = PackageVerifier::GetFileMd5(path);
    info.fileSize = static_cast<int64_t>(content.size());
    info.downloadedFilePath = path;
    return info;
  }
  // ConfirmUpgrade on the callback executor as the client API runs it, the
  // clock moved over the wait: 1, 0 or the negated code it threw.
  // `slaveLine` empty: the wait ends once the master took the slave's confirmation.
  int Confirm(const std::string& version, const std::string& slaveLine) {
    // A separate thread, because the call sleeps on the clock that this one still has to move.
    auto result = std::async(std::launch::async, [this, version] {
      try {
        return marl::base::threading::Fiber::Sync([&] { return module->ConfirmUpgrade(version) ? 1 : 0; },
                                                  marl::base::threading::Fiber::GetCallbackExecutor(), "confirm");
      } catch (const marl::base::exception::MarlException& e) {
        return -e.Code();
      }
    });
    // The clock must not move before the wait has begun, or those five seconds would not end it.
    EXPECT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
    // The slave's answer (or refusal) is taken before the wait ends.
    if (slaveLine.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return module->SlaveConfirmed(); })) << m_log.All();
    } else {
      // The capture holds all lines since the last Clear(), so an equal line from an earlier step
      // would satisfy this too early.
      EXPECT_TRUE(m_log.WaitFor(slaveLine)) << m_log.All();
    }
    // Lets the work already queued on both executors finish first, so that moving the clock does
    // not overtake the slave's answer.
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
    clock.Advance(5s);
    return result.get();
  }
  // Draining first brings in the announcements already queued; the list is then copied under the
  // lock.
  std::vector<PackageInfo> SlaveAnnounced() {
    beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
    std::lock_guard lock(m_mutex);
    return m_slaveAnnounced;
  }
  std::vector<std::string> WorkFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(m_work.path / "upgrade", error)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns once the logic executor has worked off what the change queued there, so a following
  // offer meets a paired slave.
  void Pair() {
    m_pairing->Change(PairingStatusPaired);
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  }

  // Declared first, so it captures from before SetUp starts any module and is destroyed after the
  // other members here.
  LogCapture m_log;
  beamora::testing::TestPackageKey m_key;
  beamora::testing::TestPackageKey m_otherKey;
  beamora::testing::TempDir m_folder{"upgrade_zmk_ipc"};
  beamora::testing::TempDir m_work{"upgrade_zmk_work"};
  // Needs m_work, so it has to stay below it: members are initialised in the order of declaration.
  // The slave's copies go to "upgrade" beside this folder, so WorkFiles() does not see the
  // master's files.
  fs::path m_masterFiles = m_work.path / "master";
  std::atomic<int> m_subscribers{0};
  std::shared_ptr<marl::app_communication::AppHelper> m_masterHelper;
  std::shared_ptr<beamora::testing::FakePairingGuest> m_pairing = std::make_shared<beamora::testing::FakePairingGuest>();
  std::shared_ptr<beamora::testing::FakeTransferClient> m_transfer =
      std::make_shared<beamora::testing::FakeTransferClient>();
  std::unique_ptr<marl::upgrade::UpgradeIpcServer> m_server;
  std::shared_ptr<UpgradeZmkImpl> m_slave;
  std::vector<marl::base::threading::SignalConnection> m_watch;
  // Raised on the callback executor and polled by the test thread, hence atomic.
  std::atomic<int> m_masterOffers{0};
  std::mutex m_mutex;
  // Guarded by m_mutex; tests read it through SlaveAnnounced().
  std::vector<PackageInfo> m_slaveAnnounced;
};

TEST_F(UpgradeZmkTest, PairingStartsChecksAndReportsTheSlaveVersion) {
  // The version is the product version set in SetUp. The text is matched as the master logs it on
  // receipt.
  const char* reported = R"(ReportSlaveVersion received: {"data":"1.0.0"})";
  // Unpaired at start: no check, nothing reported.
  EXPECT_TRUE(m_log.WaitFor("OnPairingStatusChanged [Unpaired] biz:900200 msg:"));
  OnLogic([&] { m_slave->ReportSlaveVersion("1.0.0"); });
  EXPECT_TRUE(m_log.WaitFor("Unpaired, not report slave version"));
  // Both have to be false: no check is allowed and no timer is running.
  EXPECT_FALSE(OnLogic([&] { return m_slave->CanCheckUpdate(0) || m_slave->CheckTimerStarted(); }));
  // Paired without the main application: the version only.
  Pair();
  ASSERT_TRUE(m_log.WaitFor(reported)) << m_log.All();
  // Pairing alone is enough to report the version but does not arm the timer; that waits for the
  // main application.
  EXPECT_FALSE(OnLogic([&] { return m_slave->CheckTimerStarted(); }));
  EXPECT_EQ(answers.packageQueries, 0);
  // The main application starting: the check at once, the version again.
  auto mainApp = MakeAppHelper("mainApp", m_folder.path.string());
  mainApp->RegisterHandler("/", [](const std::string&, std::shared_ptr<marl::app_communication::Reply> r) { r->Send(""); });
  EXPECT_TRUE(m_log.WaitFor("mainApp started, calling OnPairingStatusChanged()"));
  // One report from pairing and one from the start of the main application.
  ASSERT_TRUE(WaitUntil([&] { return m_log.Count(reported) == 2; })) << m_log.All();
  // The timer was armed without a delay, so the smallest step sets it off.
  Advance(1ms);
  EXPECT_TRUE(WaitForChecks(1));
  // Unpaired: the timer stops and the calls are forgotten.
  OnLogic([&] { m_slave->OnTalkStartEvent(7); });
  m_pairing->Change(PairingStatusUnpaired, 900200, "gone");
  EXPECT_TRUE(m_log.WaitFor("OnPairingStatusChanged [Unpaired] biz:900200 msg:gone"));
  // The log line may come before the rest of the handler, so the queue is drained before the state
  // is read.
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  EXPECT_FALSE(OnLogic([&] { return m_slave->CheckTimerStarted() || !m_slave->PendingTalks().empty(); }));
}

TEST_F(UpgradeZmkTest, BusyStatusComesFromTheMaster) {
  EXPECT_FALSE(OnLogic([&] { return m_slave->GetBusyStatus(); }));
  // Raised on the master's module only; the slave can know of the call just by asking over IPC.
  module->GetSignals().onTalkStartEvent(3);
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return m_slave->GetBusyStatus(); }); }));
}

TEST_F(UpgradeZmkTest, AVerifiedPackageIsFetchedAnnouncedOnConfirmAndReusedFromTheCache) {
  Pair();
  // Has to be set before the offer, as the test does not report the end of any transfer itself.
  m_transfer->finishAtOnce = true;
  const PackageInfo info = MasterPackage("p.pkg", "the package bytes", &m_key);
  module->GetSignals().onNewVersionSlave(info);
  // The package, then its signature, from the master's paths.
  ASSERT_TRUE(WaitUntil([&] { return m_masterOffers == 1; })) << m_log.All();
  // The master offers only after the slave has answered, so both transfers are in the list by now
  // and need no further wait.
  const auto fetches = m_transfer->Fetches();
  ASSERT_EQ(fetches.size(), 2u);
  // The slave keeps the master's file name but puts the copy in its own work folder.
  const auto local = (m_work.path / "upgrade" / "p.pkg").string();
  EXPECT_EQ(fetches[0].remotePath, info.downloadedFilePath);
  EXPECT_EQ(fetches[0].localPath, local);
  EXPECT_EQ(fetches[1].remotePath, info.downloadedFilePath + ".sig");
  EXPECT_EQ(fetches[1].localPath, local + ".sig");
  // No transfer is under way any more once the signature has arrived.
  EXPECT_EQ(OnLogic([&] { return m_slave->TransferId(); }), -1);
  EXPECT_EQ(m_log.Count("check signature failed"), 0) << m_log.All();
  // The user confirms on the master: the slave acknowledges and announces.
  EXPECT_EQ(Confirm("2.0", ""), 1);
  auto announced = SlaveAnnounced();
  ASSERT_EQ(announced.size(), 1u);
  // The announced path is that of the slave's own copy, not the master's path from the offer.
  EXPECT_EQ(announced[0].downloadedFilePath, local);
  // The same version again: the verified copy here, no transfer.
  module->GetSignals().onNewVersionSlave(info);
  ASSERT_TRUE(WaitUntil([&] { return m_masterOffers == 2; }));
  // Still the two transfers of the first offer: the second one was answered from the copy.
  EXPECT_EQ(m_transfer->Fetches().size(), 2u);
  EXPECT_TRUE(m_log.WaitFor("GetCachedPackage [" + local + "]"));
}

TEST_F(UpgradeZmkTest, RefusedPackagesAreNeitherReadyNorAnnounced) {
  Pair();
  m_transfer->finishAtOnce = true;
  // offer is a function so that the files are made when the row runs, not all together with the
  // table. fetches tells how far the slave got: 0 when the path is refused, 1 when the digest
  // fails before the signature is asked for, 2 when the signature itself is at fault.
  struct Row {
    const char* name;
    std::function<PackageInfo()> offer;
    const char* log;  // the refusal's line
    size_t fetches;   // transfers asked for
  };
  const Row rows[] = {
      {"symbolic link",
       [&] {
         // The target is signed by the right key, so the link is the only reason to refuse it.
         PackageInfo info = MasterPackage("s.pkg", "bytes", &m_key);
         fs::create_symlink(info.downloadedFilePath, m_masterFiles / "link.pkg");
         info.downloadedFilePath = (m_masterFiles / "link.pkg").string();
         return info;
       },
       "refused package path", 0},
      {"relative path",
       [&] {
         PackageInfo info = MasterPackage("r.pkg", "bytes", &m_key);
         // The file exists and is signed; only the form of the path is wrong.
         info.downloadedFilePath = "master/r.pkg";
         return info;
       },
       "refused package path", 0},
      {"good digest, signature by another key", [&] { return MasterPackage("k.pkg", "bytes", &m_otherKey); },
       "check signature failed: bad signature", 2},
      {"good digest, no signature", [&] { return MasterPackage("n.pkg", "bytes", nullptr); },
       "check signature failed: signature missing", 2},
      {"wrong digest",
       [&] {
         PackageInfo info = MasterPackage("m.pkg", "bytes", &m_key);
         // As long as a real MD5 text of 32 digits, but not the digest of this file.
         info.fileMd5 = std::string(32, '0');
         return info;
       },
       "package md5 doesn't match, prepare upgrade not success", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake keeps its transfers across rows, so a row counts only what it adds.
    const size_t before = m_transfer->Fetches().size();
    // Two rows expect the same "refused package path" line; without clearing, the second would be
    // satisfied by the first one's.
    m_log.Clear();
    module->GetSignals().onNewVersionSlave(row.offer());
    ASSERT_TRUE(m_log.WaitFor(row.log)) << m_log.All();
    // A refused path never gets as far as preparing, so there is no readiness answer to wait for.
    // In the other rows the confirmation finds no verified package, gets no acknowledgement and
    // ends with the code 900599.
    if (row.fetches > 0) {
      // The slave says it is not ready; the master offers its own version all the same.
      EXPECT_TRUE(m_log.WaitFor("slave app not ready to upgrade")) << m_log.All();
      // No acknowledgement of a refused package.
      EXPECT_EQ(Confirm("2.0", "confirmed version 2.0 has no verified package"), -900599);
    }
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    EXPECT_EQ(m_transfer->Fetches().size() - before, row.fetches);
    EXPECT_TRUE(SlaveAnnounced().empty());
    // Neither package nor signature may stay behind, or a later offer could meet a rejected file
    // among the cached ones.
    EXPECT_TRUE(WorkFiles().empty()) << ::testing::PrintToString(WorkFiles());
  }
}

TEST_F(UpgradeZmkTest, PrepareWithoutAVersionOnlyAnswersNotReady) {
  Pair();
  // The default record has an empty version, which the slave sends back as it is; the master
  // therefore logs "slave has []" against its own 2.0.
  OnLogic([&] { m_slave->PrepareUpgrade(PackageInfo{}); });
  EXPECT_TRUE(m_log.WaitFor("PrepareUpgrade version not found"));
  EXPECT_TRUE(m_log.WaitFor("upgrade version mismatch, slave has [], master has [2.0]"));
  EXPECT_TRUE(m_transfer->Fetches().empty());
  // A transfer that ends otherwise is only logged.
  m_transfer->finishAtOnce = false;
  const PackageInfo info = MasterPackage("f.pkg", "bytes", &m_key);
  OnLogic([&] { m_slave->PrepareUpgrade(info); });
  // OnLogic returns after PrepareUpgrade has run, so the transfer is already recorded and no wait
  // is needed.
  ASSERT_EQ(m_transfer->Fetches().size(), 1u);
  // Reported by hand, as finishAtOnce is off, for the id of the package's own transfer.
  m_transfer->Report(m_transfer->Fetches()[0].id, 4);
  EXPECT_TRUE(m_log.WaitFor("status [4]"));
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  // No signature is asked for after the failed package, and no second readiness answer is sent.
  EXPECT_EQ(m_transfer->Fetches().size(), 1u);
  EXPECT_EQ(m_log.Count("ReadyToUpgrade received"), 1);  // the empty version's only
}

}  // namespace
}  // namespace marl::compact::upgrade::test

namespace marl::compact::upgrade::test {
namespace {

TEST_F(UpgradeZmkTest, TheMasterCopiesANewPackageWhereTheSharedProfileSays) {
  const PackageInfo package = MasterPackage("n.pkg", "new package bytes", &m_key);
  std::mutex mutex;
  std::vector<std::string> offered;
  // Listens to the same signal that feeds the slave, so the test sees the path exactly as the
  // master offers it.
  auto watch = module->GetSignals().onNewVersionSlave.Connect(
      [&](const PackageInfo& info) {
        std::lock_guard lock(mutex);
        offered.push_back(info.downloadedFilePath);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.offer");
  // Drains the executor the handler runs on and then copies the list under the lock, so each poll
  // sees the offers queued so far.
  const auto offers = [&] {
    beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
    std::lock_guard lock(mutex);
    return offered;
  };
  const std::string key = "general.fusion_transfer.external_storage_path";
  // Two different folders, so that the place of the copy shows which profile was read.
  const fs::path own = m_work.path / "own_storage";
  const fs::path shared = m_work.path / "shared_storage";

  // The process's own profile is not where the path is read.
  ASSERT_TRUE(marl::base::profile::ProfileSet(key, own.string()));
  OnLogic([&] {
    module->latestPackage = package;
    module->NotifyNewVersion();
  });
  ASSERT_TRUE(WaitUntil([&] { return offers().size() == 1; }));
  // With a value in the process's own profile only, the package is offered from where it lies and
  // nothing is copied.
  EXPECT_EQ(offers()[0], package.downloadedFilePath);
  EXPECT_FALSE(fs::exists(own / "n.pkg"));

  // Another application's value in the shared profile is.
  auto other = marl::app_communication::detail::MakeAppCommunication(m_folder.path.string());
  // Written through a second endpoint in the same folder, as another application would do it.
  ASSERT_TRUE(other->SetAppProfile(key, shared.string()));
  OnLogic([&] { module->NotifyNewVersion(); });
  ASSERT_TRUE(WaitUntil([&] { return offers().size() == 2; }));
  // The offer names the copy, so the slave fetches from the shared folder and not from the
  // original place.
  EXPECT_EQ(offers()[1], (shared / "n.pkg").string());
  std::ifstream copy(shared / "n.pkg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "new package bytes");
  // The signature has to move with the package, since the slave looks for it under the offered
  // path with ".sig" added.
  EXPECT_TRUE(fs::exists(shared / "n.pkg.sig"));
  // The handler refers to the mutex and list on this stack frame, so it is cut off before they go.
  watch.Disconnect();
  // The profile belongs to the process, and a value left in it would reach the tests that follow.
  marl::base::profile::ProfileDelete(key);
}

}  // namespace
}  // namespace marl::compact::upgrade::test
