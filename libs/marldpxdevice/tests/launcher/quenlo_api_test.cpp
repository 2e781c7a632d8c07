// The launcher's client API against a scripted launcher module filed with the
// module manager: every method as a table row (slot, arguments, answering
// executor, failures), the waiting and forwarding functions, the bounds, the
// observer and the exported surface.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/quenlo/quenlo_api.h"
#include "marl/quenlo/api/quenlo_api_frame.h"

namespace marl::quenlo::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;

class FakeQuenlo : public client_api::test::ScriptedModule<Quenlo> {
 public:
  // Returns the public member by reference, so a signal raised on fake->signals reaches the
  // observers that were connected through the client API.
  QuenloSignals& GetSignals() override { return signals; }
  void InstallLauncher() override { Handle<void>("InstallLauncher"); }
  void StartLauncher(LauncherStartMode a) override { Handle<void>("StartLauncher", a); }
  void StartDpxDeviceDetectTask() override { Handle<void>("StartDpxDeviceDetectTask"); }
  void StopDpxDeviceDetectTask() override { Handle<void>("StopDpxDeviceDetectTask"); }
  bool IsLauncherUpgradeNeeded() override { return Handle<bool>("IsLauncherUpgradeNeeded"); }
  void UpgradeLauncher() override { Handle<void>("UpgradeLauncher"); }
  void DetectDpxDevice() override { Handle<void>("DetectDpxDevice"); }
  std::string GetDpxDeviceName() override { return Handle<std::string>("GetDpxDeviceName"); }
  std::string GetDpxDeviceSn() override { return Handle<std::string>("GetDpxDeviceSn"); }
  std::string GetDpxDeviceSwVer() override { return Handle<std::string>("GetDpxDeviceSwVer"); }
  void ConnectToDpxDevice() override { Handle<void>("ConnectToDpxDevice"); }
  void DisconnectFromDpxDevice() override { Handle<void>("DisconnectFromDpxDevice"); }
  bool IsDpxDeviceRomUpgradeNeeded() override { return Handle<bool>("IsDpxDeviceRomUpgradeNeeded"); }
  void UpgradeDpxDeviceRom(bool a) override { Handle<void>("UpgradeDpxDeviceRom", a); }
  bool IsPcClientUpgradeNeeded() override { return Handle<bool>("IsPcClientUpgradeNeeded"); }
  void UpgradePcClient() override { Handle<void>("UpgradePcClient"); }
  void StartPcClient() override { Handle<void>("StartPcClient"); }
  TransferProgress GetUpgradeProgress() override { return Handle<TransferProgress>("GetUpgradeProgress"); }
  void SetDpxFactory() override { Handle<void>("SetDpxFactory"); }
  void SetLocalAppDataPath(const std::string& a) override { Handle<void>("SetLocalAppDataPath", a); }
  void SetAppDataPath(const std::string& a) override { Handle<void>("SetAppDataPath", a); }
  void SetApplicationSupportPath(const std::string& a) override { Handle<void>("SetApplicationSupportPath", a); }
  bool CheckDpState() override { return Handle<bool>("CheckDpState"); }
  void SetCheckDpStateEnable(bool a) override { Handle<void>("SetCheckDpStateEnable", a); }
  void StartPcClient2(const std::vector<std::string>& a) override { Handle<void>("StartPcClient2", a); }

  QuenloSignals signals;
};

// Presents the result structs as tuples, which compare field by field without an operator== on the
// structs. std::tie holds references into r, so a tuple is good only while the struct passed in
// lives. A field missing from its tie is not seen through this functor.
struct Fields {
  auto operator()(const TransferProgress& r) const { return std::tie(r.transferredSize, r.totalSize); }
  auto operator()(const UpgradeInfo& r) const { return std::tie(r.upgradeType, r.upgradeState, r.code); }
  auto operator()(const ConnectionInfo& r) const { return std::tie(r.connectionState, r.bizCode); }
};

// Handed to the rows and to ExpectForwarded as a function pointer, so the shared table code can
// provoke a failure inside the method frame without knowing this library's detail namespace.
void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

// The executor on which a method's answer arrives, spelled as the bool that a row takes in its
// last column.
constexpr bool kLogic = false;
constexpr bool kCallback = true;

// Builds a row from one method name. For GetDpxDeviceName the text pieces become
// "quenloGetDpxDeviceName" and "QuenloApi::GetDpxDeviceName", while the two member pointers come
// from Quenlo and QuenloApi. The method must therefore have the same name in the module and in the
// API, or the row does not compile.
#define QUENLO_ROW(Name, Slot, Where)                                                              \
  client_api::test::MethodRow<FakeQuenlo, Quenlo, &Quenlo::Name, Fields>(                          \
      {#Name, "quenlo" #Name, "marl.quenlo", "QuenloApi::" #Name, Slot, Where}, &QuenloApi::Name, \
      SetFault)

// Gives each test a fresh Entry2 and leaves the module manager empty behind it, so that a fake
// filed by one test is not found by the next.
class QuenloApiTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override {
    // Entry2 goes down first, while the modules are still filed; the manager is cleared after
    // that.
    marl::entry2::Entry2::Destroy();
    base::module::ModuleManager::GetInstance()->Clear();
  }
};

// The slot numbers are literals, not positions in the list, so a row pins its method to one
// number. They run from 7 to 31 without a gap.
TEST_F(QuenloApiTest, EveryMethodReachesItsSlotAndAnswersOnItsExecutor) {
  const std::vector<TableRow> rows = {
      QUENLO_ROW(InstallLauncher, 7, kCallback),
      QUENLO_ROW(StartLauncher, 8, kCallback),
      QUENLO_ROW(StartDpxDeviceDetectTask, 9, kLogic),
      QUENLO_ROW(StopDpxDeviceDetectTask, 10, kLogic),
      QUENLO_ROW(IsLauncherUpgradeNeeded, 11, kCallback),
      QUENLO_ROW(UpgradeLauncher, 12, kCallback),
      QUENLO_ROW(DetectDpxDevice, 13, kCallback),
      QUENLO_ROW(GetDpxDeviceName, 14, kLogic),
      QUENLO_ROW(GetDpxDeviceSn, 15, kLogic),
      QUENLO_ROW(GetDpxDeviceSwVer, 16, kLogic),
      QUENLO_ROW(ConnectToDpxDevice, 17, kCallback),
      QUENLO_ROW(DisconnectFromDpxDevice, 18, kCallback),
      QUENLO_ROW(IsDpxDeviceRomUpgradeNeeded, 19, kCallback),
      QUENLO_ROW(UpgradeDpxDeviceRom, 20, kCallback),
      QUENLO_ROW(IsPcClientUpgradeNeeded, 21, kCallback),
      QUENLO_ROW(UpgradePcClient, 22, kCallback),
      QUENLO_ROW(StartPcClient, 23, kCallback),
      QUENLO_ROW(GetUpgradeProgress, 24, kLogic),
      QUENLO_ROW(SetDpxFactory, 25, kLogic),
      QUENLO_ROW(SetLocalAppDataPath, 26, kLogic),
      QUENLO_ROW(SetAppDataPath, 27, kLogic),
      QUENLO_ROW(SetApplicationSupportPath, 28, kLogic),
      QUENLO_ROW(CheckDpState, 29, kLogic),
      QUENLO_ROW(SetCheckDpStateEnable, 30, kLogic),
      QUENLO_ROW(StartPcClient2, 31, kCallback),
  };
  // Slots 7 to 31 make 25 rows. The loop checks just the rows that are present, so without this
  // count a dropped row would go unnoticed.
  EXPECT_EQ(rows.size(), 25u);
  for (const auto& row : rows) row.check();
}

// Pairs the module's method with the free function of the same name in marl::quenlo. The bool
// argument is fixed at true, so CheckDpState, which needs false, has its SyncRow written out in
// the table.
#define QUENLO_SYNC_ROW(Name) \
  client_api::test::SyncRow<FakeQuenlo, Quenlo, &Quenlo::Name, Fields>(#Name, "marl.quenlo", true, &marl::quenlo::Name)

// These twelve are the methods marked kLogic in the slot table; the thirteen marked kCallback are
// in the forwarding test, 25 together. A method that changes its executor has to move from one
// list to the other as well.
TEST_F(QuenloApiTest, WaitingFunctionsHandTheValueThrough) {
  const std::vector<TableRow> rows = {
      QUENLO_SYNC_ROW(StartDpxDeviceDetectTask), QUENLO_SYNC_ROW(StopDpxDeviceDetectTask),
      QUENLO_SYNC_ROW(GetDpxDeviceName),         QUENLO_SYNC_ROW(GetDpxDeviceSn),
      QUENLO_SYNC_ROW(GetDpxDeviceSwVer),        QUENLO_SYNC_ROW(GetUpgradeProgress),
      QUENLO_SYNC_ROW(SetDpxFactory),            QUENLO_SYNC_ROW(SetLocalAppDataPath),
      QUENLO_SYNC_ROW(SetAppDataPath),           QUENLO_SYNC_ROW(SetApplicationSupportPath),
      QUENLO_SYNC_ROW(SetCheckDpStateEnable),
      client_api::test::SyncRow<FakeQuenlo, Quenlo, &Quenlo::CheckDpState, Fields>("CheckDpState", "marl.quenlo",
                                                                                   false, &marl::quenlo::CheckDpState),
  };
  for (const auto& row : rows) row.check();
}

TEST_F(QuenloApiTest, ForwardingFunctionsAnswerOnTheCallbackExecutor) {
  using client_api::test::Forwarded;
  // Names the function and its pointer; the argument types follow from the pointer, so functions
  // with different parameters fit in one list. ExpectForwarded files the fake itself, which is why
  // this test creates none.
  const std::vector<client_api::test::ForwardRow> rows = {
      Forwarded("InstallLauncher", &marl::quenlo::InstallLauncher),
      Forwarded("StartLauncher", &marl::quenlo::StartLauncher),
      Forwarded("IsLauncherUpgradeNeeded", &marl::quenlo::IsLauncherUpgradeNeeded),
      Forwarded("UpgradeLauncher", &marl::quenlo::UpgradeLauncher),
      Forwarded("DetectDpxDevice", &marl::quenlo::DetectDpxDevice),
      Forwarded("ConnectToDpxDevice", &marl::quenlo::ConnectToDpxDevice),
      Forwarded("DisconnectFromDpxDevice", &marl::quenlo::DisconnectFromDpxDevice),
      Forwarded("IsDpxDeviceRomUpgradeNeeded", &marl::quenlo::IsDpxDeviceRomUpgradeNeeded),
      Forwarded("UpgradeDpxDeviceRom", &marl::quenlo::UpgradeDpxDeviceRom),
      Forwarded("IsPcClientUpgradeNeeded", &marl::quenlo::IsPcClientUpgradeNeeded),
      Forwarded("UpgradePcClient", &marl::quenlo::UpgradePcClient),
      Forwarded("StartPcClient", &marl::quenlo::StartPcClient),
      Forwarded("StartPcClient2", &marl::quenlo::StartPcClient2),
  };
  client_api::test::ExpectForwarded<FakeQuenlo, Quenlo>(rows, "marl.quenlo", "QuenloApi", SetFault);
}

// A silent module: the bounded functions give up after 5 s of the framework
// clock with the default value; CheckDpState waits twice that.
TEST_F(QuenloApiTest, SilentModuleEndsTheWaitsWithTheirDefaults) {
  auto fake = std::make_shared<FakeQuenlo>();
  RegisteredModule<Quenlo> registered(fake);
  // The clock is replaced before the call starts, so the limit is counted in Advance steps and the
  // test does not sleep for the full five seconds.
  base::threading::FakeClock clock;
  std::promise<void> release;
  // The script is a callable that may be copied, and a plain std::future cannot be. The shared
  // future also lets the script wait on it more than once.
  auto released = release.get_future().share();
  fake->SetScript([released](const auto&) -> std::any {
    released.wait();
    return {};
  });
  // The call blocks until its limit, so it runs on a thread of its own while the test thread moves
  // the clock.
  auto progress = std::async(std::launch::async, [] { return marl::quenlo::GetUpgradeProgress(); });
  // Time advanced before the function has begun to wait would not count towards its limit, so the
  // test first makes sure that a wait is pending.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
  clock.Advance(4999ms);
  // The 50 ms are real time, not fake time: at 4999 ms of the fake clock the call must still be
  // waiting. The next step of 1 ms brings it to 5000 ms and ends it.
  EXPECT_EQ(progress.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1ms);
  const auto late = progress.get();
  EXPECT_EQ(late.code, 902007);
  EXPECT_EQ(late.message, "Sync call timeout");
  // Both sizes are -1 in the default value, so a caller can tell a timeout from a transfer that
  // stands at 0 bytes.
  EXPECT_EQ(late.value.transferredSize, -1);
  EXPECT_EQ(late.value.totalSize, -1);
  // The caller has given up, but the module's method is still blocked in the script. It has to be
  // let go and finish before the second half, or the next call could be held up behind it.
  release.set_value();
  ASSERT_TRUE(fake->WaitFinished(1));

  fake->SetScript({});
  std::promise<void> hold;
  auto held = hold.get_future().share();
  fake->SetScript([held](const auto&) -> std::any {
    held.wait();
    // The script would answer true. The false checked below can therefore only be the default
    // value, not a late answer from the module.
    return std::any(true);
  });
  auto dp = std::async(std::launch::async, [] { return marl::quenlo::CheckDpState(); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
  // The same two steps around the doubled limit: 9999 ms still waits, and 1 ms more makes 10 s.
  clock.Advance(9999ms);
  EXPECT_EQ(dp.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1ms);
  const auto dpLate = dp.get();
  EXPECT_EQ(dpLate.code, 902007);
  EXPECT_FALSE(dpLate.value);
  hold.set_value();
  // The count runs over the life of the fake, so 2 stands for the progress call and this one.
  ASSERT_TRUE(fake->WaitFinished(2));
}

// A wait on the logic executor could block the very executor that has to deliver the answer, so
// the function refuses with 900599. The empty call list shows that it does so before the module is
// reached.
TEST_F(QuenloApiTest, CheckDpStateOnAnExecutorThreadFailsAtOnce) {
  auto fake = std::make_shared<FakeQuenlo>();
  RegisteredModule<Quenlo> registered(fake);
  const auto response = beamora::testing::OnLogic([] { return marl::quenlo::CheckDpState(); });
  EXPECT_EQ(response.code, 900599);
  EXPECT_FALSE(response.value);
  EXPECT_TRUE(fake->Calls().empty());
}

// Writes the events down as text in one list, so a single comparison covers their order and their
// values. The callbacks run on the callback executor while the test thread polls, hence the mutex.
class RecordingObserver : public QuenloEventObserver {
 public:
  void onUpgradeInfoChanged(const UpgradeInfo& i) override {
    Note("upgrade " + std::to_string(i.upgradeType) + " " + std::to_string(i.upgradeState) + " " +
         std::to_string(i.code));
  }
  void onDeviceAdd() override { Note("add"); }
  void onDeviceRemove() override { Note("remove"); }
  void onConnectionInfoChanged(const ConnectionInfo& i) override {
    Note("connection " + std::to_string(i.connectionState) + " " + std::to_string(i.bizCode));
  }
  // Returns a copy made under the lock; a reference would be read while Note appends to the list.
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  void Note(std::string text) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

TEST_F(QuenloApiTest, ObserverHearsTheFourSignalsInOrderUntilRemoved) {
  auto fake = std::make_shared<FakeQuenlo>();
  RegisteredModule<Quenlo> registered(fake);
  // AddQuenloEventObserver also accepts a weak_ptr, as the end of this test shows, so this local
  // is what keeps the observer alive.
  auto observer = std::make_shared<RecordingObserver>();
  marl::quenlo::AddQuenloEventObserver(observer);
  fake->signals.onUpgradeInfoChanged(UpgradeInfo{2, 1, 900200});
  fake->signals.onDeviceAdd();
  fake->signals.onDeviceRemove();
  fake->signals.onConnectionInfoChanged(ConnectionInfo{5, 902610});
  const std::vector<std::string> expected = {"upgrade 2 1 900200", "add", "remove", "connection 5 902610"};
  // The signals are delivered later on another thread. Waiting for the fourth entry first keeps
  // the comparison from seeing a list that is half full.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return observer->Seen().size() == 4; }));
  EXPECT_EQ(observer->Seen(), expected);

  marl::quenlo::RemoveQuenloEventObserver(observer);
  fake->signals.onDeviceAdd();
  // Lets the callback executor work off what is queued. An "add" still delivered after the removal
  // would be in the list by now and make it 5.
  client_api::test::Drain(base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Seen().size(), 4u);

  // An expired observer is logged with a null address and connects nothing.
  LogCapture log;
  std::weak_ptr<RecordingObserver> gone;
  {
    auto temporary = std::make_shared<RecordingObserver>();
    // The only owner ends with this block, so gone has expired by the time it is passed on.
    gone = temporary;
  }
  marl::quenlo::AddQuenloEventObserver(gone);
  EXPECT_EQ(log.Count({"addObserver, observer=[0x0]"}), 1);
}

}  // namespace
}  // namespace marl::quenlo::test

namespace marl::quenlo::test {
namespace {

// The launcher's exported surface: 25 methods and their 25 functions, the
// observer pair in both forms and the signal registration; nothing else of
// marl::quenlo leaves the library.
TEST(QuenloExports, TheLibraryExportsExactlyTheListedFunctions) {
  // Looks at the built library instead of calling it, so it needs neither the fixture nor a fake.
  // The prefix limits the comparison to names in marl::quenlo.
  client_api::test::ExpectExportsListed(MARLDPXDEVICE_LIBRARY, QUENLO_EXPORTED_API, {"marl::quenlo::"});
}

}  // namespace
}  // namespace marl::quenlo::test
