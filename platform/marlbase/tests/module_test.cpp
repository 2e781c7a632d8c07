/*
 * Checks how modules get from a loaded library into a running framework. Two test libraries report
 * their registrations through an exported function; Entry2 then starts the modules meant for the
 * chosen app type, and stops them in reverse. The module manager and the executors belong to the
 * whole program, so the fixture tears them down and builds them again around its tests. The
 * remaining tests cover folder setters, the report recorders and the microphone permission.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <future>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/app_communication/app_communication.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/response.h"
#include "marl/sm_audit/sm_audit.h"
#include "marl/entry2/entry2.h"
#include "modules/test_modules.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;
using marl::base::exception::MarlException;
using marl::base::module::ComponentModules;
using marl::base::module::GetComponentModulesFunction;
using marl::base::module::ModuleManager;
using beamora::testing::WaitUntil;
using marl::entry2::Entry2;
using beamora::testing::LogCapture;

namespace {

// Loads both test libraries once for the whole program: B globally, so that
// a lookup through the program's own handle could reach B's symbol.
struct TestLibraries {
  // Local binding keeps this library's symbols out of global lookup, the opposite of the next one.
  // Neither handle is closed, so type information and factories from the libraries stay valid
  // until the program ends.
  void* a = dlopen(MARL_TEST_MODULE_A, RTLD_NOW | RTLD_LOCAL);
  void* b = dlopen(MARL_TEST_MODULE_B, RTLD_NOW | RTLD_GLOBAL);
};

// The first caller loads the libraries, later callers share the result. A handle may be null after
// a failed load, so tests assert on it before use.
const TestLibraries& Libraries() {
  static TestLibraries libraries;
  return libraries;
}

// The list is filled with a stale version and entry before the call, which shows whether the
// exported function replaces its contents or merely appends. If the symbol is missing the stale
// data comes back, and the type check in the caller fails.
ComponentModules Registrations(void* handle) {
  auto get = reinterpret_cast<GetComponentModulesFunction>(dlsym(handle, "GetComponentModules"));
  ComponentModules modules;
  modules.version = "stale";
  modules.modules.push_back({std::type_index(typeid(int)), nullptr, {"x"}});
  if (get) get(modules);
  return modules;
}

// Turns the callback of Start into a return value. With no answer within five seconds it gives
// code -1, which no test expects, so a hang becomes an ordinary failure.
std::pair<int, std::string> StartAndWait(const std::string& appType) {
  std::promise<std::pair<int, std::string>> answered;
  int calls = 0;
  Entry2::Start(appType, [&](int code, const std::string& message) {
    // The first answer alone is stored; a second set_value on the same promise would throw inside
    // the callback.
    if (++calls == 1) answered.set_value({code, message});
  });
  auto future = answered.get_future();
  if (future.wait_for(5s) != std::future_status::ready) return {-1, "no answer"};
  return future.get();
}

class Entry2Test : public ::testing::Test {
 protected:
  // The libraries are loaded before Create, so their registrations exist by the time a test starts
  // the framework.
  void SetUp() override {
    ASSERT_TRUE(Libraries().a) << dlerror();
    ASSERT_TRUE(Libraries().b) << dlerror();
    Entry2::Create();
  }
  // Stop runs the modules' OnStop while the executors still exist; Destroy then ends the
  // executors.
  void TearDown() override {
    Entry2::Stop();
    Entry2::Destroy();
    // Later tests of this program use the shared executors.
    Entry2::Create();
  }
};

}  // namespace

TEST(ComponentModules, EachLibraryReportsOnlyItsOwnModules) {
  ASSERT_TRUE(Libraries().a && Libraries().b);
  auto a = Registrations(Libraries().a);
  ASSERT_EQ(a.modules.size(), 1u);  // the stale entry was replaced
  EXPECT_EQ(a.modules[0].type, std::type_index(typeid(marl_test::ModuleA)));
  // The empty string is an app type like the others here: a module that lists it is started when
  // Start gets an empty type.
  EXPECT_EQ(a.modules[0].appTypes, (std::set<std::string>{"", "alpha", "failing"}));
  EXPECT_EQ(a.version, "unknown(b=,c=00000000,asan=0)");

  auto b = Registrations(Libraries().b);
  // Library B is bound globally and A locally, yet A reported one module and B reports two. Had
  // the lookup reached the wrong symbol, one of these counts would be off.
  ASSERT_EQ(b.modules.size(), 2u);
  EXPECT_EQ(b.modules[0].type, std::type_index(typeid(marl_test::ModuleB)));
  EXPECT_EQ(b.modules[1].type, std::type_index(typeid(marl_test::FailingModule)));
  // The factory returns the base type, so the cast checks that the object really implements the
  // interface it was registered under.
  auto module = b.modules[0].factory();
  auto typed = std::dynamic_pointer_cast<marl_test::ModuleB>(module);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Name(), "B");
  // The test program registers nothing of its own.
  EXPECT_TRUE(marl::base::module::ComponentModuleList().empty());
}

TEST_F(Entry2Test, StartsRegisteredModulesInOrderAndStopsInReverse) {
  // Created before Start so that it also catches the lines written during OnStart.
  LogCapture log;
  Entry2::SetProductName("Beamora");
  Entry2::SetProductVersion("1.2.3");
  // A and B both list the empty app type, FailingModule does not; that is why this start succeeds.
  EXPECT_EQ(StartAndWait(""), (std::pair<int, std::string>{900200, "success"}));
  auto* manager = ModuleManager::GetInstance();
  EXPECT_EQ(manager->GetAppMode(), "");
  EXPECT_EQ(manager->Get<marl_test::ModuleA>()->Name(), "A");
  EXPECT_EQ(std::dynamic_pointer_cast<marl_test::ModuleB>(
                manager->Get(std::type_index(typeid(marl_test::ModuleB)), false))
                ->Name(),
            "B");
  // A module left out by the app type gives an expired weak pointer, not an exception.
  EXPECT_TRUE(manager->TryGet<marl_test::FailingModule>().expired());
  // The framework's app-communication module and report recorders come first.
  ASSERT_EQ(manager->Modules().size(), 6u);
  // Six modules are two for app communication, two recorders, and A and B.
  EXPECT_TRUE(std::dynamic_pointer_cast<marl::app_communication::AppHelper>(manager->Modules()[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<marl::app_communication::AppCommunication>(manager->Modules()[1]));
  EXPECT_TRUE(std::dynamic_pointer_cast<marl::abnormal_event::AbnormalEventRecorder>(
      manager->TryGet<marl::abnormal_event::AbnormalEvent>().lock()));
  EXPECT_TRUE(std::dynamic_pointer_cast<marl::sm_audit::SmAuditRecorder>(
      manager->TryGet<marl::sm_audit::SmAudit>().lock()));
  EXPECT_EQ(Entry2::GetProductName(), "Beamora");
  EXPECT_EQ(Entry2::GetProductVersion(), "1.2.3");
  // A second start is refused.
  EXPECT_EQ(StartAndWait("").first, marl::base::result::kBadRequest);

  Entry2::Stop();
  // The expected sequence has A before B on the way up and B before A on the way down, with the
  // framework's own line following each module's line.
  const char* ordered[] = {"module A OnStart",
                           "module started: marl_test::ModuleA",
                           "module B OnStart",
                           "module started: marl_test::ModuleB",
                           "module B OnStop",
                           "module stopped: marl_test::ModuleB",
                           "module A OnStop",
                           "module stopped: marl_test::ModuleA"};
  const auto all = log.All();
  std::size_t at = 0;
  for (const char* line : ordered) {
    // Exactly one occurrence makes the position found below unambiguous.
    ASSERT_EQ(log.Count(line), 1) << line << "\n" << all;
    const auto found = all.find(line);
    // Each line must lie at or after the one before it; `at` moves forward with every match, so a
    // swapped pair fails.
    EXPECT_GE(found, at) << line << "\n" << all;
    at = found;
  }
  EXPECT_EQ(all.find("registered twice"), std::string::npos) << all;
}

// ModuleB is registered for the empty type and "beta", so "alpha" starts A without it. TryGet then
// reports the absence by an expired pointer and Get by an exception.
TEST_F(Entry2Test, AppTypeSelectsModulesAndMissingOnesFailLookup) {
  EXPECT_EQ(StartAndWait("alpha").first, 900200);
  auto* manager = ModuleManager::GetInstance();
  EXPECT_EQ(manager->GetAppMode(), "alpha");
  EXPECT_FALSE(manager->TryGet(std::type_index(typeid(marl_test::ModuleA)), true).expired());
  EXPECT_TRUE(manager->TryGet(std::type_index(typeid(marl_test::ModuleB)), true).expired());
  // Written out as a try block because EXPECT_THROW could not check the code and the text.
  try {
    manager->Get<marl_test::ModuleB>();
    FAIL() << "Get returned";
  } catch (const MarlException& e) {
    EXPECT_EQ(e.Code(), 902001);
    EXPECT_STREQ(e.what(), "module not init");
  }
  EXPECT_THROW(manager->Get(std::type_index(typeid(marl_test::ModuleB))), MarlException);
}

TEST_F(Entry2Test, FailingOnStartAnswersItsCode) {
  // The code and the text of the exception thrown in OnStart reach the start callback unchanged,
  // in place of 900200.
  EXPECT_EQ(StartAndWait("failing"), (std::pair<int, std::string>{902003, "cannot start"}));
  // The module started before the failing one is stopped by Stop.
  LogCapture log;
  // A lists "failing" as well, so it was already running when the other module threw and still
  // needs its OnStop.
  Entry2::Stop();
  EXPECT_EQ(log.Count("module A OnStop"), 1) << log.All();
}

TEST_F(Entry2Test, DestroyEndsSuspendedFibersAndDropsQueuedJobs) {
  using marl::base::threading::Fiber;
  // Nobody fulfils this promise, so the worker job below blocks until the executors are torn down.
  auto never = std::make_shared<marl::base::threading::Promise<void>>();
  std::atomic<int> unwound{0};
  std::atomic<int> dropped{0};
  std::promise<void> suspended;
  Fiber::GetLogicExecutor()->Post(
      [&, never] {
        suspended.set_value();
        try {
          // Waits on the worker, whose job waits for ever.
          Fiber::Await([never] { never->Get(); }, Fiber::GetWorkerExecutor(), "test.forever");
        } catch (const MarlException& e) {
          // Destroy has to wake the waiting fiber with an exception so that its stack unwinds;
          // 900599 is the code it must carry.
          if (e.Code() == 900599) ++unwound;
        }
      },
      "test.suspended");
  ASSERT_EQ(suspended.get_future().wait_for(5s), std::future_status::ready);
  std::atomic<bool> sleeping{false};
  Fiber::GetCallbackExecutor()->Post(
      [&sleeping] {
        sleeping = true;
        // An hour is far beyond the three-second limit below, so a Destroy that waited for
        // sleepers would be noticed.
        Fiber::SleepFor(1h);
      },
      "test.sleeping");
  ASSERT_TRUE(WaitUntil([&] { return sleeping.load(); }));
  marl::ResponseInvoker<int> invoker;
  // Posted to the executor that holds the sleeping fiber, so this job may or may not run before
  // the stop.
  Fiber::Async<int>([] { return 1; }, invoker.GetCallback(), "test.late", Fiber::GetCallbackExecutor());
  // The third argument is called when the job is thrown away without having run.
  Fiber::GetWorkerExecutor()->Post([] {}, "test.queued", [&] { ++dropped; });
  const auto before = std::chrono::steady_clock::now();
  // The fixture calls Stop and Destroy once more after this test, so both have to accept a
  // repeated call.
  Entry2::Destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(unwound, 1);
  // After Destroy the executors refuse jobs instead of starting new threads.
  EXPECT_TRUE(Fiber::GetLogicExecutor()->Stopped());
  // A refused post returns false and still calls the drop handler, so whoever waits for the job
  // learns of it.
  EXPECT_FALSE(Fiber::GetLogicExecutor()->Post([] {}, "test.after", [&] { ++dropped; }));
  // One drop is certain, from the refused job. The queued one may have run before the stop, so two
  // is possible but not required.
  EXPECT_GE(dropped, 1);
  // The answer is either the value (it ran before the stop) or 900599; never lost.
  auto response = marl::WaitResponse(invoker, 0ns);
  // The waiting time is zero, so the answer must already be there when Destroy returns.
  EXPECT_TRUE(response.code == 900200 || response.code == 900599) << response.code;
}

TEST(Entry2Paths, SettersReachTheFrameworkFolders) {
  // The current folders are kept and set back at the end, since the paths are shared with the
  // other tests.
  const auto work = marl::base::filesystem::GetAppWorkPath().GetUtf8String();
  const auto assets = marl::base::filesystem::GetAppAssetsPath().GetUtf8String();
  Entry2::SetAppWorkPath("/tmp/marl-entry2-work");
  Entry2::SetAppAssetsPath("/tmp/marl-entry2-assets");
  EXPECT_EQ(marl::base::filesystem::GetAppWorkPath().GetUtf8String(), "/tmp/marl-entry2-work");
  EXPECT_EQ(marl::base::filesystem::GetAppAssetsPath().GetUtf8String(), "/tmp/marl-entry2-assets");
  Entry2::SetAppWorkPath(work);
  Entry2::SetAppAssetsPath(assets);
}

TEST(ReportRecorders, LogEveryReportAndKeepTheLastHundred) {
  LogCapture log;
  marl::abnormal_event::AbnormalEventRecorder abnormal;
  marl::sm_audit::SmAuditRecorder audit;
  // Reports go in through the interfaces, as from ordinary callers, and are read back through the
  // recorders.
  marl::abnormal_event::AbnormalEvent& reporter = abnormal;
  marl::sm_audit::SmAudit& auditor = audit;
  // 105 reports against a limit of 100 push out the oldest five, so the first one kept is i = 5,
  // with audit code 260 + 5 = 265, and the last is i = 104.
  for (int i = 0; i < 105; ++i) {
    reporter.ReportAbnormal({"Abnormal", "SpeakerAbnormal", {{"device", std::to_string(i)}}});
    auditor.ReportEvent(260 + i, {{"subjectIdentifier", std::to_string(i)}});
  }
  const auto reports = abnormal.Reports();
  ASSERT_EQ(reports.size(), 100u);
  EXPECT_EQ(reports.front().fields.at("device"), "5");
  EXPECT_EQ(reports.back(), (marl::abnormal_event::AbnormalReport{"Abnormal", "SpeakerAbnormal", {{"device", "104"}}}));
  const auto events = audit.Events();
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front().first, 265);
  EXPECT_EQ(events.back().second.at("subjectIdentifier"), "104");
  // The limit applies to what is kept in memory; the log still has all 105 lines.
  EXPECT_EQ(log.Count({"[marl.abnormal_event]", "name:[SpeakerAbnormal]"}), 105);
  EXPECT_EQ(log.Count({"[marl.sm_audit]", "audit event:[260]", "subjectIdentifier"}), 1);

  // The computer's event goes to the registered audit module, or nowhere.
  auto* manager = ModuleManager::GetInstance();
  // Emptied so that the first computer event finds no audit module and has to pass without effect.
  manager->Clear();
  marl::sm_audit::ReportComputerEvent(260);
  auto registered = std::make_shared<marl::sm_audit::SmAuditRecorder>();
  // Registered under the interface type, because the reporting function looks for the interface
  // and not for the recorder.
  manager->Add(typeid(marl::sm_audit::SmAudit), registered);
  marl::sm_audit::ReportComputerEvent(260);
  manager->Clear();
  // One event, not two: the report made before registration was not held back and delivered later.
  // The test's own pointer keeps the recorder readable after Clear.
  ASSERT_EQ(registered->Events().size(), 1u);
  EXPECT_EQ(registered->Events().front(),
            (marl::sm_audit::SmAuditRecorder::Event{
                260, {{"subjectIdentifier", marl::net::NetworkManager::GetMacAddress()}}}));
}

TEST(PlatformSystem, MicPermissionIsAlwaysGrantedAndSaidOnce) {
  LogCapture log;
  EXPECT_TRUE(marl::base::platform::HasMicPermission());
  EXPECT_TRUE(marl::base::platform::HasMicPermission());
  // Two questions give a single line, so asking repeatedly does not fill the log.
  EXPECT_EQ(log.Count("no microphone permission model on this platform"), 1);
}
