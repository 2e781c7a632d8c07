// The master/slave hand-shake over two in-process app-communication
// endpoints in a folder of the test's own: the real master module behind its
// IPC server, the slave's IPC client in front of a recording module.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/temp_dir.h"
#include "marl/upgrade/upgrade_ipc.h"
#include "upgrade_fixture.h"

namespace marl::compact::upgrade::test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using marl::app_communication::detail::MakeAppHelper;
using namespace std::chrono_literals;

// Runs the upgrade server and its clients over real endpoints in one process, so expectations
// cross threads and are mostly polled with WaitUntil. SetUp starts the module, puts it in
// master/slave mode with 2.0 as the latest version, and only then attaches the server. Slave()
// adds a client for an application mode and returns once the master has counted its subscription,
// since a signal raised earlier could miss it. What a client passes on lands in the recording
// m_slave, and a confirmation waits until the test moves the fake clock.
class UpgradeIpcTest : public UpgradeTest {
 protected:
  void SetUp() override {
    // The app communication serves only from a private folder.
    std::filesystem::permissions(m_folder.path, std::filesystem::perms::owner_all);
    // Only new subscriptions are counted, not their end, so the number can be compared with that
    // of the clients made so far.
    m_masterHelper = MakeAppHelper("", m_folder.path.string(), [this](const std::string&, bool subscribed) {
      if (subscribed) ++m_subscribers;
    });
    m_slaveHelper = MakeAppHelper("zmk", m_folder.path.string());
    Start();
    OnLogic([&] {
      module->SetPairMode(marl::upgrade::PairModeMasterSlave);
      module->latestPackage.clientVersion = "2.0";
    });
    m_server = std::make_unique<marl::upgrade::UpgradeIpcServer>(module, m_masterHelper);
  }
  // The clients go before the server, and both before the helpers they were built on. A test's own
  // client pointers are gone by now, because the locals of the test body end before TearDown runs.
  void TearDown() override {
    m_clients.clear();
    m_server.reset();
  }
  // Keeping the client in m_clients lets a test drop the result, as a bare Slave("zmk") does, and
  // still have a live subscriber. Each client has to be counted exactly once: with two made, the
  // wait is for 2.
  std::shared_ptr<marl::upgrade::UpgradeIpcClient> Slave(const std::string& appMode) {
    auto client = std::make_shared<marl::upgrade::UpgradeIpcClient>("main", m_slaveHelper, m_slave, appMode);
    client->Subscribe();
    m_clients.push_back(client);
    // The master learns of a subscription on its own thread.
    EXPECT_TRUE(WaitUntil([&] { return m_subscribers == static_cast<int>(m_clients.size()); }));
    return client;
  }
  std::vector<std::string> SlaveCalls() {
    std::vector<std::string> names;
    for (const auto& call : m_slave->Calls()) names.push_back(call.name);
    return names;
  }
  // ConfirmUpgrade on the callback executor, as the client API runs it:
  // true, false, or the exception's code as a negative number.
  std::future<int> Confirm(const std::string& version) {
    // ConfirmUpgrade blocks until the clock moves, and the test thread is the one that moves it,
    // so the call needs a thread of its own. The async policy starts it at once instead of at
    // get(), and version is copied because the caller's string may be gone by then.
    return std::async(std::launch::async, [this, version] {
      try {
        return marl::base::threading::Fiber::Sync([&] { return module->ConfirmUpgrade(version) ? 1 : 0; },
                                                  marl::base::threading::Fiber::GetCallbackExecutor(), "confirm");
      } catch (const marl::base::exception::MarlException& e) {
        // Code 900599 comes back as -900599, which cannot be taken for the 1 or 0 of a normal
        // return.
        return -e.Code();
      }
    });
  }
  // The clock may move only after the confirmation has begun to wait; time advanced before that
  // would not count towards its five seconds.
  void WaitForSleep() {
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  }

  beamora::testing::TempDir m_folder{"upgrade_ipc"};
  std::atomic<int> m_subscribers{0};
  std::shared_ptr<marl::app_communication::AppHelper> m_masterHelper;
  std::shared_ptr<marl::app_communication::AppHelper> m_slaveHelper;
  std::shared_ptr<beamora::testing::FakeUpgrade> m_slave = std::make_shared<beamora::testing::FakeUpgrade>();
  std::unique_ptr<marl::upgrade::UpgradeIpcServer> m_server;
  std::vector<std::shared_ptr<marl::upgrade::UpgradeIpcClient>> m_clients;
};

TEST_F(UpgradeIpcTest, BusyStatusIsAskedAndItsChangeReachesOnlyABusySubscriber) {
  auto zmk = Slave("zmk");
  auto zmr = Slave("zmrSlave");
  std::atomic<int> zmkChanges{0}, zmrChanges{0};
  auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  // True adds 100 and false adds 1, so a sum of exactly 100 means one change with the flag set and
  // none without.
  auto a = zmk->onBusyStatusChanged.Connect([&](bool flag) { zmkChanges += flag ? 100 : 1; }, logic, "test");
  auto b = zmr->onBusyStatusChanged.Connect([&](bool) { ++zmrChanges; }, logic, "test");
  EXPECT_FALSE(zmk->GetBusyStatus());
  module->GetSignals().onTalkStartEvent(4);
  ASSERT_TRUE(WaitUntil([&] { return zmk->GetBusyStatus(); }));
  module->GetSignals().onTalkStopEvent(4);
  ASSERT_TRUE(WaitUntil([&] { return zmkChanges == 100; }));  // the last call ended: flag set
  // Runs what is already queued for the handlers, so that a change queued for zmr would be counted
  // before the zero is checked.
  beamora::testing::Drain(logic);
  EXPECT_EQ(zmrChanges, 0);
  // The handlers refer to counters on this stack frame and must be disconnected before it ends.
  a.Disconnect();
  b.Disconnect();
}

TEST_F(UpgradeIpcTest, SlavePackagesComeOnlyAsPlainAbsoluteFiles) {
  auto zmr = Slave("zmrSlave");
  // Both clients share m_slave, so a package passed on by this one too would show up as a second
  // call.
  Slave("zmk");  // follows no package
  const auto file = m_folder.path / "p.pkg";
  std::ofstream(file) << "package";
  std::filesystem::create_symlink(file, m_folder.path / "link.pkg");
  LogCapture log;
  // The good path comes last: the two before it have to be refused without stopping the one that
  // follows.
  for (const std::string& path : {(m_folder.path / "link.pkg").string(), std::string("p.pkg"), file.string()}) {
    PackageInfo info;
    info.clientVersion = "2.0";
    info.downloadedFilePath = path;
    // The size of the text written above, "package": seven bytes.
    info.fileSize = 7;
    module->GetSignals().onNewVersionSlave(info);
  }
  ASSERT_TRUE(WaitUntil([&] { return SlaveCalls().size() == 1; })) << log.All();
  const auto calls = m_slave->Calls();
  const PackageInfo info = std::get<0>(std::any_cast<std::tuple<PackageInfo>>(calls[0].arguments));
  EXPECT_EQ(calls[0].name, "PrepareUpgrade");
  EXPECT_EQ(info.downloadedFilePath, file.string());
  EXPECT_EQ(info.fileSize, 7);
  EXPECT_EQ(log.Count("refused package path"), 2) << log.All();
}

TEST_F(UpgradeIpcTest, ReadinessAndSlaveVersionReachTheMaster) {
  auto zmr = Slave("zmrSlave");
  std::atomic<int> offered{0}, failures{0};
  auto callback = marl::base::threading::Fiber::GetCallbackExecutor();
  auto a = module->GetSignals().onNewVersion.Connect([&](const PackageInfo&) { ++offered; }, callback, "test");
  // Only the exact code and text count, so a failure reported in any other form leaves the counter
  // at 0.
  auto b = module->GetSignals().onUpgradeFailure.Connect(
      [&](int code, const std::string& text) {
        if (code == 902059 && text == "master slave version mismatch") ++failures;
      },
      callback, "test");
  LogCapture log;
  // A slave that is not ready does not hold the master back: the version is still offered, once.
  zmr->ReadyToUpgrade(false, "2.0");
  EXPECT_TRUE(log.WaitFor("slave app not ready to upgrade"));
  ASSERT_TRUE(WaitUntil([&] { return offered == 1; }));
  // Ready, but for 1.9 where the master has 2.0: this is logged and makes no offer, so the count
  // stays at 1.
  zmr->ReadyToUpgrade(true, "1.9");
  EXPECT_TRUE(log.WaitFor("upgrade version mismatch, slave has [1.9], master has [2.0]"));
  // The slave's version is compared with the product version, not with the latest package's 2.0.
  // Against 3.0, the report of 3.0 passes and that of 2.9 makes the single failure.
  marl::entry2::Entry2::SetProductVersion("3.0");
  zmr->ReportSlaveVersion("3.0");
  zmr->ReportSlaveVersion("2.9");
  ASSERT_TRUE(WaitUntil([&] { return failures == 1; }));
  beamora::testing::Drain(callback);
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(failures, 1);
  a.Disconnect();
  b.Disconnect();
}

TEST_F(UpgradeIpcTest, ConfirmationCountsOnlyATimelyAcknowledgementOfItsVersion) {
  auto zmk = Slave("zmk");  // acknowledges only when told here
  struct Row {
    const char* name;
    const char* ack;  // nullptr: none during the wait
    int result;
  };
  // The rows share one module and depend on their order: the acknowledgement sent after the "late"
  // row must not count in the row that follows it.
  const Row rows[] = {
      {"in time", "2.0", 1},
      {"another version", "1.9", -900599},
      {"late", nullptr, -900599},
      {"after a late one", nullptr, -900599},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = Confirm("2.0");
    WaitForSleep();
    if (row.ack) zmk->ConfirmReceived(row.ack);
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    // 4999 ms and then 1 ms make the full five seconds. Even the row acknowledged in time has to
    // be still waiting after the first step.
    clock.Advance(4999ms);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);  // the full wait, not earlier
    clock.Advance(1ms);
    EXPECT_EQ(result.get(), row.result);
    // The late acknowledgement arrives after the wait.
    if (std::string(row.name) == "late") zmk->ConfirmReceived("2.0");
  }
}

TEST_F(UpgradeIpcTest, AFollowingSlaveAcknowledgesTheConfirmationItself) {
  Slave("zmrSlave");
  auto result = Confirm("2.0");
  WaitForSleep();
  // Nothing here calls ConfirmReceived, unlike with the "zmk" client: this mode passes the
  // confirmation to its module and answers the master by itself.
  ASSERT_TRUE(WaitUntil([&] {
    const auto calls = SlaveCalls();
    return std::find(calls.begin(), calls.end(), "ConfirmReceived") != calls.end();
  }));
  // The local module took it first, then the master hears of it.
  ASSERT_TRUE(WaitUntil([&] { return module->SlaveConfirmed(); }));
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  clock.Advance(5s);
  EXPECT_EQ(result.get(), 1);
}

}  // namespace
}  // namespace marl::compact::upgrade::test
