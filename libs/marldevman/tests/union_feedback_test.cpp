// Union feedback between a controller's feedback module and a paired
// application's over two app-communication endpoints in a folder of the
// test's own. The sessions of both upload through the one recording
// device-management module of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman_feedback.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/feedback/feedback_files.h"
#include "marl/feedback/feedback_impl.h"
#include "marl/feedback/feedback_zmk_impl.h"
#include "marl/feedback/union_feedback_ipc.h"

namespace marl::common::feedback::test {
namespace {

namespace fs = std::filesystem;
using beamora::testing::FeedbackUploads;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using base::threading::Fiber;
using marl::app_communication::AppHelper;
using marl::app_communication::detail::MakeAppHelper;
using marl::feedback::kUnionCommitPath;
using marl::feedback::kUnionSignalsPath;

// Sorted, because the uploads of two modules come in no fixed order. Duplicates are kept, so a
// comparison also checks how often each id was uploaded.
std::vector<std::string> PairIds(const FeedbackUploads& uploads) {
  std::vector<std::string> ids;
  for (const auto& upload : uploads.Uploads()) ids.push_back(upload.record.pairId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Holds both ends in one process: two app helpers share the folder m_ipc, and both modules use the
// same fake device management. The module manager is one for the process, so each Start method
// clears it and fills it anew for the module it is about to make. With both ends in a test, the
// controller is started first, since StartPaired waits for the subscription to it.
class UnionFeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app communication serves only from a private folder.
    fs::permissions(m_ipc.path, fs::perms::owner_all);
    base::filesystem::SetAppWorkPath((m_dir.path / "work").string());
    base::profile::ProfileSet("general.feedback_picture_max_size", 20971520);
    base::profile::ProfileSet("general.controller_rpc_app_name", std::string("main"));
    fs::create_directories(FeedbackTempFolder());
    // Counts subscriptions to the signals path only and never counts down, so the tests wait for
    // exactly 1. The callback holds a pointer to the fixture.
    m_controllerHelper = MakeAppHelper("", m_ipc.path.string(), [this](const std::string& path, bool subscribed) {
      if (subscribed && path == kUnionSignalsPath) ++m_subscribers;
    });
    m_pairedHelper = MakeAppHelper("zmk", m_ipc.path.string());
  }
  void TearDown() override {
    m_uploads->ReleaseAll();
    // The slots refer to locals of the test body, which are gone by the time TearDown runs, so
    // they are dropped before the modules stop and before the drain below.
    m_connections.clear();
    // The paired module stops before the controller it follows. The cast gives both the same base
    // type for one list; a module the test never started is null and is skipped.
    for (const auto& module : {std::static_pointer_cast<FeedbackImpl>(m_paired), m_controller}) {
      if (module) OnLogic([&] { module->OnStop(); });
    }
    m_paired.reset();
    m_controller.reset();
    m_client.reset();
    // Work already queued on the logic executor runs out here, while the members it may use still
    // exist.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    base::module::ModuleManager::GetInstance()->Clear();
    base::filesystem::SetAppWorkPath("");
  }

  // The controller's full module, started as the desktop application.
  void StartController() {
    auto* manager = base::module::ModuleManager::GetInstance();
    manager->Clear();
    manager->Add(std::type_index(typeid(devman::Devman)), m_devman);
    manager->Add(std::type_index(typeid(AppHelper)), m_controllerHelper);
    // The constructor takes no arguments, so what the module works with must be registered before
    // it is made. It is made and started on the logic executor.
    m_controller = OnLogic([] { return std::make_shared<FeedbackImpl>(); });
    OnLogic([this] { m_controller->OnStart(); });
  }
  // The paired module as the framework makes it for "zmk"; it follows the
  // controller (when one runs) from its construction.
  void StartPaired(bool controllerRuns = true) {
    auto* manager = base::module::ModuleManager::GetInstance();
    // Empties the registry only. A controller started before stays alive, because the fixture
    // holds it itself.
    manager->Clear();
    manager->Add(std::type_index(typeid(AppHelper)), m_pairedHelper);
    manager->CreateModules("zmk");
    // Added after CreateModules, so the recording fake is the last one registered for this type
    // when the paired module is made.
    manager->Add(std::type_index(typeid(devman::Devman)), m_devman);
    m_paired = OnLogic([] { return std::make_shared<FeedbackZmkImpl>(); });
    if (controllerRuns) {
      // A signal published before the subscription exists would be missed, so a test may let the
      // controller commit only after this wait.
      ASSERT_TRUE(WaitUntil([this] { return m_subscribers == 1; }));
    }
    OnLogic([this] { m_paired->OnStart(); });
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  beamora::testing::TempDir m_dir{"union_feedback"};
  beamora::testing::TempDir m_ipc{"union_feedback_ipc"};
  base::threading::FakeClock m_clock;
  beamora::testing::LogCapture m_log;
  // Atomic because the helper's callback counts it while the test polls it.
  std::atomic<int> m_subscribers{0};
  std::shared_ptr<AppHelper> m_controllerHelper;
  std::shared_ptr<AppHelper> m_pairedHelper;
  std::shared_ptr<beamora::testing::FakeDevman> m_devman = std::make_shared<beamora::testing::FakeDevman>();
  // Members are initialised in the order they are declared, so m_devman must stay above this line,
  // which uses the object.
  std::shared_ptr<FeedbackUploads> m_uploads = FeedbackUploads::Install(*m_devman);
  std::shared_ptr<FeedbackImpl> m_controller;
  std::shared_ptr<FeedbackZmkImpl> m_paired;
  // Used only by the test that talks to the controller without a paired module.
  std::shared_ptr<marl::feedback::UnionFeedbackIpcClient> m_client;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

TEST_F(UnionFeedbackTest, PairedCommitIsJoinedByTheControllerUnderItsPairId) {
  StartController();
  StartPaired();
  const fs::path shot = m_dir.path / "shot.png";
  std::ofstream(shot, std::ios::binary) << "png";
  marl::feedback::Info2 info;
  info.type = marl::feedback::FeedbackTypeVideo;
  info.desc = "frozen picture";
  info.pictures = {shot.string()};
  const int id = OnLogic([&] { return m_paired->Commit2(info); });
  EXPECT_EQ(id, 1);
  // One commit makes two uploads: the paired module's own and the one the controller joins to it.
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 2; }));
  auto uploads = m_uploads->Uploads();
  // The controller's joined commit is the one not active.
  if (uploads[0].record.activeFeedback == uploads[1].record.activeFeedback) FAIL() << "two alike uploads";
  // Either module may upload first, so the two are told apart by the active flag and put in order,
  // local before joined.
  if (!uploads[0].record.activeFeedback) std::swap(uploads[0], uploads[1]);
  const auto local = uploads[0].record;
  const auto joined = uploads[1].record;
  // Locally a union report under a fresh pair id, with the picture.
  EXPECT_EQ(local.feedbackMode, 2);
  EXPECT_EQ(local.pairId.size(), 36u);
  EXPECT_TRUE(local.activeFeedback);
  EXPECT_EQ(local.imageFiles, std::vector<std::string>{shot.string()});
  // At the controller: the same pair id, marked not active, no files of the peer.
  EXPECT_EQ(joined.pairId, local.pairId);
  // The kind of the peer's report survives only as the title; the type of the joined record is
  // Other.
  EXPECT_EQ(joined.feedbackTitle, "Video");
  EXPECT_EQ(joined.feedbackMode, 2);
  EXPECT_EQ(joined.feedbackType, devman::FeedbackTypeOther);
  EXPECT_FALSE(joined.activeFeedback);
  EXPECT_TRUE(joined.imageFiles.empty());
  EXPECT_TRUE(m_log.WaitFor("RpcCommit end"));
  // The controller relays the joined request to its peers; the paired module
  // knows it as its own.
  EXPECT_TRUE(m_log.WaitFor("union feedback by self or already committed, ignore"));
  // The relayed request was ignored according to the log; after the drain the count shows that it
  // led to no third upload either.
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(m_uploads->Uploads().size(), 2u);
}

TEST_F(UnionFeedbackTest, PairedModuleJoinsEachForeignPairIdOnceInARow) {
  StartController();
  StartPaired();
  // Carries this process's client id as its sender, by which the paired module recognises its own
  // request and must not join it.
  const marl::feedback::UnionInfo own{marl::entry2::Entry2::GetClientId(), "C", 1, false};
  // Only the last pair id is remembered. Of A, A, B, A the paired module joins the first A,
  // ignores the second, joins B, and joins A again because B came in between.
  for (const char* pairId : {"A", "A", "B", "A"}) {
    OnLogic([&] { m_controller->UnionCommit({}, {"peer-app", pairId, 1, false}); });
  }
  OnLogic([&] { m_controller->UnionCommit({}, own); });
  // The controller's five commits and the paired module's joins of A, B, A.
  ASSERT_TRUE(WaitUntil([this] { return m_log.Count("union feedback by self or already committed, ignore") == 2; }));
  // The controller uploads A, A, B, A, C and the paired module A, B, A. That makes 8 in all: five
  // of A, two of B and one of C.
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 8; }));
  EXPECT_EQ(PairIds(*m_uploads), (std::vector<std::string>{"A", "A", "A", "A", "A", "B", "B", "C"}));
  EXPECT_EQ(m_log.Count("union feedback, pairId:A"), 2);
  EXPECT_EQ(m_log.Count("union feedback, pairId:B"), 1);
  // The bare prefix matches the line of any pair id. Its 3 hits are the two of A and the one of B,
  // so C was not joined.
  EXPECT_EQ(m_log.Count("union feedback, pairId:"), 3);
  // Here every upload belongs to a union commit started elsewhere, so none may be marked active,
  // on either side.
  for (const auto& upload : m_uploads->Uploads()) {
    EXPECT_FALSE(upload.record.activeFeedback);
    EXPECT_EQ(upload.record.feedbackType, devman::FeedbackTypeOther);
  }
}

TEST_F(UnionFeedbackTest, MessagesReadWithDefaultsAndOddOnesIgnored) {
  StartController();
  // A bare client on the paired helper stands in for the paired module, so that the messages
  // themselves can be tested.
  m_client = std::make_shared<marl::feedback::UnionFeedbackIpcClient>("main", m_pairedHelper);
  m_client->Subscribe();
  ASSERT_TRUE(WaitUntil([this] { return m_subscribers == 1; }));
  std::mutex mutex;
  std::vector<marl::feedback::UnionInfo> heard;
  m_connections.emplace_back(m_client->onCommitRequest.Connect(
      [&](const marl::feedback::Info&, const marl::feedback::UnionInfo& unionInfo) {
        // The slot runs on the logic executor while the test thread reads the list, hence the lock
        // at each access.
        std::lock_guard lock(mutex);
        heard.push_back(unionInfo);
      },
      Fiber::GetLogicExecutor(), "t"));

  // A body without its members commits with both records at their defaults.
  EXPECT_EQ(m_pairedHelper->Request("main", kUnionCommitPath, "{}"), "1");
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 1; }));
  EXPECT_EQ(m_uploads->Uploads()[0].record.pairId, "");
  EXPECT_EQ(m_uploads->Uploads()[0].record.feedbackType, devman::FeedbackTypeNormal);
  marl::feedback::Info info;
  info.desc = "joined";
  info.contact = "reporter@example.org";
  EXPECT_EQ(m_client->Commit(info, {"peer-app", "P", 1, false}), 2);

  // The controller relays both commits to its subscribers.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return heard.size() == 2;
  }));
  // Signals: another name, no data, no JSON, a member of the wrong kind.
  for (const char* text : {R"({"signal":"onOther","data":{}})", R"({"signal":"onCommitRequest"})", "not json",
                           R"({"signal":"onCommitRequest","data":{"unionInfo":{"pairId":"Q","feedbackStrategy":"x"}}})"}) {
    // Published straight through the controller's helper, past its module, so that texts the
    // module would not send reach the subscriber. Only the last one can be read as a commit
    // request, and it doubles as the end mark.
    m_controllerHelper->Publish(kUnionSignalsPath, text);
  }
  // Once Q has been heard, the three odd messages sent before it have had their turn, and the
  // count below can tell that they were dropped.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !heard.empty() && heard.back().pairId == "Q";
  }));
  {
    std::lock_guard lock(mutex);
    // The odd messages are not heard.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].pairId, "");
    EXPECT_EQ(heard[1].pairId, "P");
    // The strategy "x" is not a number. That member alone falls back to 0; the message is still
    // heard and keeps its pair id.
    EXPECT_EQ(heard[2].feedbackStrategy, 0);
  }
  // The log names the signal but must not hold the contact given in the report.
  EXPECT_TRUE(m_log.Contains("onCommitRequest: "));
  EXPECT_FALSE(m_log.Contains("reporter@example.org"));

  // A reply that is not a number answers 0.
  for (const auto& [reply, id] : std::vector<std::pair<std::string, int>>{{"\"seven\"", 0}, {"{}", 0}, {"12", 12}}) {
    // Takes over the commit path from the controller, so each request gets the prepared reply. The
    // text is captured by value, because the handler stays registered after the loop's variable is
    // gone.
    m_controllerHelper->RegisterHandler(kUnionCommitPath, [reply](const std::string&, auto answer) { answer->Send(reply); });
    EXPECT_EQ(m_client->Commit(info, {}), id) << reply;
  }
}

TEST_F(UnionFeedbackTest, LocalCommitSucceedsWithoutAController) {
  // No controller will subscribe, so the wait for one has to be switched off.
  StartPaired(false);
  // The id comes back as usual although nobody answers at the controller's end: the hand-over is
  // logged, and the local upload does not depend on it.
  const int id = OnLogic([&] { return m_paired->Commit2({}); });
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([this] { return m_uploads->Uploads().size() == 1; }));
  EXPECT_TRUE(m_log.WaitFor("union feedback hand-over of pairId:"));
}

}  // namespace
}  // namespace marl::common::feedback::test
