// VideoApi, its observer registrations and the synchronous video functions
// against a recording video module filed with the module manager.

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/client_api/client_api_call.h"
#include "marl/video/video_api.h"
#include "marl/video/video_sync_api.h"

namespace marl::video::test {
namespace {

using client_api::test::ApiShape;
using client_api::test::ThreadOf;

using client_api::test::CallbackValue;
using client_api::test::Front;
using client_api::test::Generated;
using client_api::test::GeneratedTuple;
using client_api::test::NoFields;
using client_api::test::ResponseValue;

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;

// Thrown by the fake and compared with the code the caller gets back. It has to differ from the
// codes the API answers by itself, such as the 902007 of a time-out, or a forwarded failure could
// not be told from one made on the way.
constexpr int kFailureCode = 4242;

enum class Thread { kLogic, kCallback, kCaller };


// Builds equal values on each call, so a test can destroy the window it passed and still compare
// the fake's recorded copy with a fresh one.
ShareWindow SomeWindow() {
  ShareWindow window;
  window.handle = 0x1234567;
  window.screenWidth = 1920;
  window.screenHeight = 1080;
  window.maxSampleRate = 15;
  window.coverImgFile = "/tmp/cover.png";
  // Four different numbers, so swapped edges fail the comparison.
  window.clipRect = {1, 2, 3, 4};
  window.excludeAppWindow = true;
  window.cursorSplit = true;
  return window;
}

// One synchronous function: its name as the module sees it, the thread the
// module runs it on, and a check of its answers against the fake.
struct Row {
  std::string name;
  client_api::Wait wait;
  // Takes a fake that is already registered and has recorded nothing: the check demands exactly
  // one call after its first answer.
  std::function<void(FakeVideo&)> check;
};

// Turns one function and its expected arguments into a row that calls it twice, first with an
// answer and then with a failure. A is deduced by value and must spell the exact types the fake
// records: 7 gives int, and a const vector passed in gives std::vector<long long>.
template <typename Value, typename Sync, typename... A>
Row Case(const char* name, client_api::Wait wait, Sync sync, Value value, A... args) {
  // A std::string instead of the pointer, because the failure text below is built with "failed " +
  // op, which two character pointers cannot do.
  const std::string op = name;
  // Captures by copy, since the row is run long after Case and its parameters are gone.
  return {op, wait, [=](FakeVideo& fake) {
            SCOPED_TRACE(op);
            const auto caller = std::this_thread::get_id();
            fake.Answer(value);
            Response<Value> ok = sync(args...);
            EXPECT_EQ(ok.code, base::result::kSuccess);
            EXPECT_EQ(ok.message, "");
            // EmptyData carries nothing to compare, so functions without a result are checked by
            // code and message only.
            if constexpr (!std::is_same_v<Value, EmptyData>) {
              EXPECT_EQ(ok.value, value);
            }
            // Taken before the failing call below, so that one entry is the exact count.
            auto calls = fake.Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, op);
            // any_cast matches the tuple type exactly. An int recorded where a long long is
            // expected throws std::bad_any_cast instead of converting.
            EXPECT_TRUE(std::any_cast<std::tuple<A...>>(calls[0].arguments) == std::make_tuple(args...));
            EXPECT_NE(calls[0].thread, caller);
            // The caller only waits; the module operation itself must have run on the logic
            // executor's thread.
            EXPECT_EQ(calls[0].thread, ThreadOf(Fiber::GetLogicExecutor()));

            // Replaces the answer set above. The function's name is part of the text, so each row
            // expects its own message.
            fake.Throw(kFailureCode, "failed " + op);
            Response<Value> failed = sync(args...);
            EXPECT_EQ(failed.code, kFailureCode);
            EXPECT_EQ(failed.message, "failed " + op);
            if constexpr (!std::is_same_v<Value, EmptyData>) {
              // A failed response must not keep an earlier value: IsShareCaptureStart answered
              // true above and has to answer false here.
              EXPECT_EQ(failed.value, Value{});
            }
          }};
}

// Takes the expected name and the called function from the same token, so the two cannot drift
// apart. __VA_OPT__ drops the comma when there are no arguments, as for GetStreamIdEnable.
#define MARL_ROW(WaitKind, Name, Value, ...) \
  Case(#Name, client_api::Wait::WaitKind, &video::Name, Value __VA_OPT__(, ) __VA_ARGS__)

// One row per call with concrete arguments and results. SetStreamIdEnable appears with false and
// with true, so an implementation that forwards a constant fails one of them.
std::vector<Row> ProductRows() {
  const std::vector<long long> windows{0x10, 0x20, 0x30};
  return {
      MARL_ROW(kUnlimited, StartShareCapture, EmptyData{}, 7, SomeWindow()),
      MARL_ROW(kUnlimited, SetIncludeWindows, EmptyData{}, 8, windows),
      MARL_ROW(kUnlimited, StopShareCapture, EmptyData{}, 9),
      MARL_ROW(kLimited, IsShareCaptureStart, true, 10),
      MARL_ROW(kLimited, SetNotNecessaryWindows, EmptyData{}, 11, std::vector<long long>{0x40, 0x50}),
      MARL_ROW(kLimited, SetStreamIdEnable, EmptyData{}, false),
      MARL_ROW(kLimited, SetStreamIdEnable, EmptyData{}, true),
      MARL_ROW(kLimited, GetStreamIdEnable, true),
  };
}


// The synchronous functions after the observer functions, in their declared
// order, each with its form: waiting bounded or unbounded, forwarding the
// caller's callback, or forwarding a fast path's record.
enum class Form { kLimited, kUnlimited, kForward, kForwardFast };


// One synchronous function and the check that proves its form. The test owns the gate; the check
// decides when it opens, because each form needs the module held for a different stretch.
struct FunctionRow {
  std::string name;
  Form form;
  // Gets the fake, the gate its scripts wait on, and the function that opens the gate. A check may
  // return with the gate still closed, so the caller has to open it afterwards.
  std::function<void(FakeVideo&, const std::shared_future<void>&, const std::function<void()>&)> check;
};

// Builds a row from a function pointer alone. The argument tuple comes from the signature and
// starts with default values, and the branch is chosen by the result type first: void must be
// kForward, while a function that returns a record is told apart by its form.
template <typename F>
FunctionRow Function(const char* name, Form form, F function) {
  const std::string op = name;
  return {op, form, [op, form, function](FakeVideo& fake, const std::shared_future<void>& released,
                                       const std::function<void()>& release) {
            using Shape = ApiShape<F>;
            // Value-initialised, so numbers are zero and a trailing callback is empty until the
            // forwarding branch sets it. Only timing and threads are tested here, not the values.
            typename Shape::Arguments arguments{};
            using Result = decltype(std::apply(function, arguments));
            // A forwarding function returns nothing and reports through the callback in its last
            // parameter, so this branch has to be chosen at compile time: the others read a record
            // that does not exist for void.
            if constexpr (std::is_void_v<Result>) {
              ASSERT_EQ(form, Form::kForward);
              using Last = std::tuple_element_t<Shape::kCount - 1, typename Shape::Arguments>;
              // Holds the module operation until the gate opens. The shared_future is copied into
              // the script, so every run waits on the same state without borrowing the check's
              // locals.
              fake.SetScript([released](const FakeVideo::Call&) -> std::any {
                released.wait();
                return {};
              });
              // Shared between this check and the callback. std::function needs a copyable target,
              // which a promise is not, and the callback may still run after a failed ASSERT has
              // left this scope.
              auto answered = std::make_shared<std::promise<int>>();
              // Callbacks come in two shapes: code and message, or code, message and a value. The
              // generic lambda in the other branch accepts a value of any type and ignores it.
              if constexpr (std::is_invocable_v<Last, int, const std::string&>) {
                std::get<Shape::kCount - 1>(arguments) = [answered](int code, const std::string&) {
                  answered->set_value(code);
                };
              } else {
                std::get<Shape::kCount - 1>(arguments) = [answered](int code, const std::string&, auto) {
                  answered->set_value(code);
                };
              }
              std::apply(function, arguments);  // returns while the module operation is held
              // A zero wait only looks: the function has returned although the module has not
              // finished, which is what separates forwarding from waiting.
              EXPECT_FALSE(fake.WaitFinished(1, 0ms));
              release();
              auto answer = answered->get_future();
              // The bound turns a lost callback into a failure instead of a hanging test.
              ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
              EXPECT_EQ(answer.get(), base::result::kSuccess);
            } else if (form == Form::kForwardFast) {
              // No gated script here. The operation runs on this very thread, which would then
              // wait for a gate that only it can open.
              auto record = std::apply(function, arguments);
              EXPECT_EQ(record.code, base::result::kSuccess);
              EXPECT_EQ(fake.LastCall().thread, std::this_thread::get_id());
            } else {
              fake.SetScript([released](const FakeVideo::Call&) -> std::any {
                released.wait();
                return {};
              });
              // The gate stays closed for this whole branch, so the time-out is the only way back.
              // The test must have set a short limit before, and must open the gate afterwards.
              if (form == Form::kLimited) {
                auto record = std::apply(function, arguments);
                EXPECT_EQ(record.code, 902007);
                EXPECT_EQ(record.message, "Sync call timeout");
              } else {
                // Also catches a row marked kForward whose function returns a record, since such a
                // row ends up here.
                ASSERT_EQ(form, Form::kUnlimited);
                // The call blocks, so it gets its own thread and this one watches it. Without
                // std::launch::async the call could be deferred, and wait_for would then never
                // report ready.
                auto waiting = std::async(std::launch::async, [&] { return std::apply(function, arguments); });
                // Watches for 60 ms, twice the 30 ms limit the test sets, so a wait that obeyed
                // the limit would have come back by now.
                EXPECT_TRUE(beamora::testing::StaysFalse(
                    [&] { return waiting.wait_for(0s) == std::future_status::ready; }, 60ms));
                release();
                // Only opening the gate ends an unbounded wait, and then with the module's success
                // rather than a time-out.
                ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
                EXPECT_EQ(waiting.get().code, base::result::kSuccess);
              }
            }
          }};
}

// Deduces the signature from &video::Name, which works only while the name is not overloaded.
#define MARL_SYNC(Kind, Name) Function(#Name, Form::Kind, &video::Name)

// The table behind the form test. A new function needs a row here with its form, and the totals in
// that test have to move with it.
std::vector<FunctionRow> AllFunctions() {
  return {
      MARL_SYNC(kUnlimited, GetVideoStatsOfUser),
      MARL_SYNC(kLimited, AllocVideoFrame),
      MARL_SYNC(kLimited, GetSendingResolution),
      MARL_SYNC(kLimited, SetSvcMaxResolution),
      MARL_SYNC(kLimited, GetSubscribeList),
      MARL_SYNC(kUnlimited, SetSubscribeEnable),
      MARL_SYNC(kLimited, IsSubscribeEnable),
      MARL_SYNC(kUnlimited, StartVideoCaptureWithCamera),
      MARL_SYNC(kUnlimited, StartVideoCaptureWithImage),
      MARL_SYNC(kUnlimited, StopVideoCapture),
      MARL_SYNC(kLimited, IsVideoCaptureStart),
      MARL_SYNC(kUnlimited, StartCameraPreview),
      MARL_SYNC(kUnlimited, StopCameraPreview),
      MARL_SYNC(kLimited, IsCameraPreviewStart),
      MARL_SYNC(kUnlimited, StartShareCapture),
      MARL_SYNC(kUnlimited, StartShareCaptureWithImage),
      MARL_SYNC(kUnlimited, SetIncludeWindows),
      MARL_SYNC(kUnlimited, StopShareCapture),
      MARL_SYNC(kLimited, IsShareCaptureStart),
      MARL_SYNC(kUnlimited, CustomStartVideoCaptureWithCamera),
      MARL_SYNC(kLimited, SetCaptureMirrorType),
      MARL_SYNC(kLimited, StartDeliveryStream),
      MARL_SYNC(kLimited, UpdateLocalStreamParm),
      MARL_SYNC(kLimited, StopDeliveryStream),
      MARL_SYNC(kLimited, SetFaceDetectEnable),
      MARL_SYNC(kLimited, SetNotNecessaryWindows),
      MARL_SYNC(kLimited, SetNotFilterProcess),
      MARL_SYNC(kLimited, GetEncodeResolution),
      MARL_SYNC(kLimited, GetDumpConfig),
      MARL_SYNC(kLimited, IsEffectSupport),
      MARL_SYNC(kLimited, InstanceIsEffectStart),
      MARL_SYNC(kLimited, IsVideoSessionStart),
      MARL_SYNC(kLimited, IsShareSessionStart),
      MARL_SYNC(kForwardFast, PostVideoFrame),
      MARL_SYNC(kForwardFast, PostCursorFrame),
      MARL_SYNC(kForwardFast, AddFrameReference),
      MARL_SYNC(kForwardFast, ReleaseFrameReference),
      MARL_SYNC(kForward, Subscribe),
      MARL_SYNC(kForward, StartCaptureBlur),
      MARL_SYNC(kForward, StopCaptureBlur),
      MARL_SYNC(kForwardFast, GetFrameId),
      MARL_SYNC(kForward, SubscribeLocal),
      MARL_SYNC(kForward, NotifyCaptureBlurStart),
      MARL_SYNC(kForward, NotifyCaptureBlurStop),
      MARL_SYNC(kForward, StartDump),
      MARL_SYNC(kForward, StopDump),
      MARL_SYNC(kForward, SetDumpConfig),
      MARL_SYNC(kForward, InitEfxConfig),
      MARL_SYNC(kForward, LocalSetEffectConfig),
      MARL_SYNC(kForward, LocalSetEffectEnable),
      MARL_SYNC(kForward, LocalSetParam),
      MARL_SYNC(kForward, SetEffectConfig),
      MARL_SYNC(kForward, SetEffectEnable),
      MARL_SYNC(kForward, InstanceStartEffect),
      MARL_SYNC(kForward, InstanceStopEffect),
      MARL_SYNC(kForward, InstanceSetConfig),
      MARL_SYNC(kForward, InstanceSetParam),
      MARL_SYNC(kForward, CreateSvcSession),
      MARL_SYNC(kForward, ReleaseSession),
      MARL_SYNC(kForward, StartVideoSession),
      MARL_SYNC(kForward, StopVideoSession),
      MARL_SYNC(kForward, UpdateVideoSession),
      MARL_SYNC(kForward, StartShareSession),
      MARL_SYNC(kForward, StopShareSession),
      MARL_SYNC(kForward, UpdateShareSession),
      MARL_SYNC(kLimited, GetSvcMaxResolution),
      MARL_SYNC(kLimited, IsCaptureBlur),
      MARL_SYNC(kLimited, GetPrivateCapabilitySetting),
      MARL_SYNC(kLimited, GetMssAddr),
      MARL_SYNC(kLimited, GetVideoFramePoolSize),
      MARL_SYNC(kLimited, GetVideoCursorHideState),
      MARL_SYNC(kLimited, GetVideoCursorData),
      MARL_SYNC(kLimited, GetVideoCursorFrame),
      MARL_SYNC(kLimited, DecodePipMaskInfo),
      MARL_SYNC(kLimited, DestoryPipMaskInfo),
      MARL_SYNC(kLimited, SetCaptureQualityTimeInterval),
      MARL_SYNC(kLimited, GetCaptureQuality),
      MARL_SYNC(kLimited, AddMultiStreamTalkId),
      MARL_SYNC(kLimited, RemoveMultiStreamTalkId),
      MARL_SYNC(kLimited, GetResolutionLevelScore),
      MARL_SYNC(kLimited, GetRealSubscribeScore),
      MARL_SYNC(kLimited, GetDownBandwidthInfo),
      MARL_SYNC(kUnlimited, RecvVideoStpFrame),
      MARL_SYNC(kLimited, AddInputDeviceId),
      MARL_SYNC(kLimited, SetStreamIdEnable),
      MARL_SYNC(kLimited, GetStreamIdEnable),
      MARL_SYNC(kLimited, GetVideoCursorFrame2),
      MARL_SYNC(kLimited, GetVideoCursorHideState2),
      MARL_SYNC(kLimited, StartCameraCapture),
      MARL_SYNC(kLimited, StopCameraCapture),
      MARL_SYNC(kLimited, StartShareCapture2),
      MARL_SYNC(kLimited, StopShareCapture2),
      MARL_SYNC(kLimited, StartImageCapture),
      MARL_SYNC(kLimited, StopImageCapture),
      MARL_SYNC(kLimited, SetExcludeWindows),
      MARL_SYNC(kLimited, SetIncludeWindows2),
      MARL_SYNC(kLimited, StartCameraPreview2),
      MARL_SYNC(kLimited, StopCameraPreview2),
      MARL_SYNC(kLimited, IsCameraCaptureStarted),
      MARL_SYNC(kLimited, IsImageCaptureStarted),
      MARL_SYNC(kLimited, IsCameraUsed),
      MARL_SYNC(kLimited, StartCameraStream),
      MARL_SYNC(kLimited, StopCameraStream),
      MARL_SYNC(kLimited, StartCameraShare),
      MARL_SYNC(kLimited, StopCameraShare),
      MARL_SYNC(kLimited, StartShareStream),
      MARL_SYNC(kLimited, StopShareStream),
      MARL_SYNC(kLimited, IsShareCaptureStarted),
      MARL_SYNC(kLimited, StartFrameLayoutPreview),
      MARL_SYNC(kLimited, StopFrameLayoutPreview),
      MARL_SYNC(kLimited, StartFrameLayoutStream),
      MARL_SYNC(kLimited, StopFrameLayoutStream),
      MARL_SYNC(kLimited, UpdateFrameLayout2),
      MARL_SYNC(kLimited, StartImageStream),
      MARL_SYNC(kLimited, StopImageStream),
      MARL_SYNC(kLimited, PauseCameraShare),
      MARL_SYNC(kLimited, ResumeCameraShare),
      MARL_SYNC(kLimited, GetRemoteStreamId),
      MARL_SYNC(kLimited, GetPeerStreamId),
      MARL_SYNC(kLimited, GetShareStreamId),
      MARL_SYNC(kLimited, GetCameraPreviewStreamId),
      MARL_SYNC(kLimited, GetCameraStreamId),
      MARL_SYNC(kLimited, GetCameraShareStreamId),
      MARL_SYNC(kLimited, GetImageStreamId),
      MARL_SYNC(kLimited, GetFrameLayoutPreviewStreamId),
      MARL_SYNC(kLimited, GetFrameLayoutStreamId),
      MARL_SYNC(kForward, GetVideoStats),
      MARL_SYNC(kForward, GetVideoSendReport),
      MARL_SYNC(kForward, GetVideoRecvReport),
      MARL_SYNC(kForward, EnumCameraList),
      MARL_SYNC(kForward, GetSignalBarLevel),
      MARL_SYNC(kForwardFast, SendVideoFrame),
      MARL_SYNC(kForwardFast, PostVideoFrame2),
      MARL_SYNC(kForwardFast, PostShareFrame),
      MARL_SYNC(kForwardFast, PostImageFrame),
      MARL_SYNC(kForward, SetLocalFocusSubscribeItem),
      MARL_SYNC(kForwardFast, PostCursorFrame2),
      MARL_SYNC(kForwardFast, PostCustomSessionVideoFrame),
      MARL_SYNC(kForwardFast, PostRemoteCursorFrame),
  };
}

// Runs each row against its own fake and gate, after checking the size of the table and of its
// groups, so that a dropped row or a changed form is noticed even if the remaining rows pass.
TEST(VideoSyncFunctions, EachFunctionHasItsFormAndProfile) {
  beamora::testing::Framework framework;
  // Each bounded row really runs into the time-out, so the limit sets the test's length: 81 rows
  // at 30 ms take about 2.4 seconds.
  detail::SetSyncCallLimit(30ms);
  const auto rows = AllFunctions();
  // 13 unbounded, 81 bounded and 45 forwarding rows make 139, and the six observer functions make
  // 145.
  ASSERT_EQ(rows.size() + 6, 145u);  // and the six observer functions
  const auto count = [&](Form form) {
    return std::count_if(rows.begin(), rows.end(), [&](const FunctionRow& row) { return row.form == form; });
  };
  EXPECT_EQ(count(Form::kUnlimited), 13);
  EXPECT_EQ(count(Form::kLimited), 81);
  EXPECT_EQ(count(Form::kForward) + count(Form::kForwardFast), 45);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake for each row, so that WaitFinished(1) and LastCall below refer to this row's call
    // alone.
    auto fake = std::make_shared<FakeVideo>();
    RegisteredModule<Video> registered(fake);
    std::promise<void> gate;
    auto released = gate.get_future().share();
    std::once_flag once;
    // Both the check and this loop call release. A second set_value on the same promise would
    // throw std::future_error, so call_once lets only the first one through.
    const std::function<void()> release = [&] { std::call_once(once, [&] { gate.set_value(); }); };
    row.check(*fake, released, release);
    // Needed after a bounded row, whose check returns with the operation still held; without it
    // the logic executor would stay blocked. For the other rows it either does nothing or opens a
    // gate nobody waits on.
    release();
    // A timed-out call is recorded by an operation that may still be running, so wait for its end
    // before reading the name.
    ASSERT_TRUE(fake->WaitFinished(1));
    EXPECT_EQ(fake->LastCall().name, row.name);
    // Both executors are emptied while this row's fake and registration still exist, so no
    // leftover task runs into the next row.
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }
  // The limit does not belong to the framework object or to a row. Left at 30 ms it would also cut
  // short the waits of later tests.
  detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
}

// Gives each test a framework with a recording fake already registered. Tests that need no module,
// or a new one per row, use plain TEST and set up their own.
class VideoApiTest : public ::testing::Test {
 protected:
  // Runs while the members below are still alive. Resetting the limit here covers tests that end
  // early on an ASSERT, and draining lets late operations finish before the fake goes away.
  void TearDown() override {
    detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  // The order of these three members matters: they are built downwards and destroyed upwards, so
  // the module is unregistered before the fake is released and the framework ends last.
  beamora::testing::Framework m_framework;
  std::shared_ptr<FakeVideo> m_fake = std::make_shared<FakeVideo>();
  RegisteredModule<Video> m_registered{m_fake};
};

// Each row registers its own fake, because its check counts calls from zero. This is why the
// fixture, which registers one for the whole test, is not used.
TEST(VideoSyncFunctions, EveryFunctionAnswersTheModulesValueAndOnFailureItsCodeTextAndDefault) {
  beamora::testing::Framework framework;
  for (const auto& row : ProductRows()) {
    auto fake = std::make_shared<FakeVideo>();
    RegisteredModule<Video> registered(fake);
    row.check(*fake);
  }
}

// Takes one function from each waiting profile and expects the threshold in the log line to follow
// the profile: 50 ms for an unbounded wait, 10 ms for a bounded one.
TEST_F(VideoApiTest, WaitingFunctionsReportUnderTheirProfilesMonitorThreshold) {
  struct Case {
    std::function<void()> call;
    const char* name;
    const char* threshold;
  };
  const std::vector<Case> cases{
      {[] { StopShareCapture(3); }, "StopShareCapture", "threshold:[50.000]ms"},
      {[] { SetStreamIdEnable(false); }, "SetStreamIdEnable", "threshold:[10.000]ms"},
  };
  // The duration comes from this clock, so whether a threshold is passed does not depend on how
  // busy the machine is.
  base::threading::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_fake->AnswerAfter(clock, 60ms, EmptyData{});  // past both thresholds
    // Started inside the loop, so the count of one covers this call only.
    LogCapture log;
    c.call();
    EXPECT_EQ(log.Count({"[marl.video]", std::string("api:[") + c.name + "]", c.threshold}), 1);
  }
}

// Both calls return before the module has necessarily run, so what they pass on has to be owned by
// the queued operation and not borrowed from the caller.
TEST_F(VideoApiTest, AsynchronousOperationKeepsCopiesOfArgumentsTheCallerDestroys) {
  std::promise<int> answered;
  {
    // Held on the heap so that they can be destroyed at a chosen moment, right after the calls
    // return. An operation that kept a reference would then read freed memory and miss the values
    // expected below.
    auto windows = std::make_unique<std::vector<long long>>(std::vector<long long>{5, 6, 7});
    auto window = std::make_unique<ShareWindow>(SomeWindow());
    VideoApi::SetIncludeWindows(4, *windows, [&](int code, const std::string&) { answered.set_value(code); });
    VideoApi::StartShareCapture(4, *window, {});
    windows.reset();
    window.reset();
  }
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), base::result::kSuccess);
  // The second call has no callback to wait for, so its end is seen only through the fake.
  ASSERT_TRUE(m_fake->WaitFinished(2));
  auto calls = m_fake->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The calls are expected in the order they were issued, which holds because both go through the
  // one logic executor.
  EXPECT_EQ(calls[0].name, "SetIncludeWindows");
  // The extra parentheses keep the commas of the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((std::any_cast<std::tuple<int, std::vector<long long>>>(calls[0].arguments) ==
               std::make_tuple(4, std::vector<long long>{5, 6, 7})));
  EXPECT_EQ(calls[1].name, "StartShareCapture");  // a callback without a target is not called
  EXPECT_TRUE((std::any_cast<std::tuple<int, ShareWindow>>(calls[1].arguments) == std::make_tuple(4, SomeWindow())));
}

// Covers a fast path's three properties: it runs on the calling thread, turns a thrown failure
// into code, message and default value, and gives concurrent callers separate records.
TEST_F(VideoApiTest, FastPathRunsOnTheCallersThreadAndTurnsAFailureIntoItsRecord) {
  // The suffix makes the answer a long long, the type of the value in GetFrameId's response.
  m_fake->Answer(77LL);
  auto id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, base::result::kSuccess);
  EXPECT_EQ(id.value, 77);
  EXPECT_EQ(m_fake->LastCall().thread, std::this_thread::get_id());

  m_fake->Throw(kFailureCode, "no frame");
  LogCapture log;
  id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, kFailureCode);
  EXPECT_EQ(id.message, "no frame");
  // Back to the default, although the same variable held 77 from the call before.
  EXPECT_EQ(id.value, 0);
  // The fake keeps throwing, so a second fast path, one that posts data, meets the same failure.
  // It too must return the failure instead of letting the exception out.
  auto posted = VideoApi::PostVideoFrame(1, 2, VideoFrameProperties{}, VideoFrame{});
  EXPECT_EQ(posted.code, kFailureCode);
  EXPECT_EQ(posted.message, "no frame");
  EXPECT_TRUE(log.Contains("VideoApi::PostVideoFrame"));

  // Two threads at once, each with its own record.
  std::atomic<long long> next{100};
  m_fake->SetScript([&](const FakeVideo::Call&) -> std::any { return next.fetch_add(1); });
  // Each is written by one thread and read only after both joins, so they need no lock.
  Response<long long> a, b;
  std::thread first([&] { a = VideoApi::GetFrameId(); });
  std::thread second([&] { b = VideoApi::GetFrameId(); });
  first.join();
  second.join();
  EXPECT_EQ(a.code, base::result::kSuccess);
  EXPECT_EQ(b.code, base::result::kSuccess);
  // One thread gets 100 and the other 101. Equal values would mean that the two calls shared a
  // record.
  EXPECT_NE(a.value, b.value);
}

// The fixture would register a module, so this test creates only the framework. It tries a waiting
// function, a fast path and the observer functions, whose missing module shows in a record for the
// first two and in the log for the last.
TEST(VideoApiWithoutModule, EveryPathAnswersModuleNotInit) {
  beamora::testing::Framework framework;
  auto answer = SetStreamIdEnable(false);
  EXPECT_EQ(answer.code, base::result::kModuleNotInit);
  auto id = VideoApi::GetFrameId();
  EXPECT_EQ(id.code, base::result::kModuleNotInit);
  EXPECT_EQ(id.value, 0);
  LogCapture log;
  // Compiles without overriding anything because the interface gives every event a default body.
  struct Quiet : VideoObserver {};
  auto observer = std::make_shared<Quiet>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));  // connects nothing, throws nothing
  EXPECT_TRUE(log.Contains("VideoApi::AddObserver"));
  // Nothing was connected, so removing has nothing to find and must not throw either.
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
}

TEST_F(VideoApiTest, BoundedWaitEndsAtItsLimitAndTheLateAnswerIsDiscarded) {
  // Short enough to keep the test quick. The gate below stays closed until the time-out has been
  // seen, so the result does not depend on a race with the module.
  detail::SetSyncCallLimit(50ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  m_fake->SetScript([released](const FakeVideo::Call&) -> std::any {
    released.wait();
    // Differs from the default, so the false expected below shows that the late answer did not
    // slip into the record.
    return true;
  });
  auto answer = GetStreamIdEnable();
  EXPECT_EQ(answer.code, 902007);
  EXPECT_EQ(answer.message, "Sync call timeout");
  EXPECT_FALSE(answer.value);
  // Opens the gate only after the record has been checked. The operation still occupies the logic
  // executor, and TearDown could not drain it otherwise.
  release.set_value();
  ASSERT_TRUE(m_fake->WaitFinished(1));
}

TEST_F(VideoApiTest, UnboundedWaitOutlivesTheLimitAndReturnsTheAnswer) {
  // The call is watched for 150 ms below, more than seven times this limit, so a wait that applied
  // it would be caught.
  detail::SetSyncCallLimit(20ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  m_fake->SetScript([released](const FakeVideo::Call&) -> std::any {
    released.wait();
    return {};
  });
  // StartShareCapture blocks until the gate opens, so it runs on its own thread while this one
  // observes it.
  auto waiting = std::async(std::launch::async, [] { return StartShareCapture(1, SomeWindow()); });
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] { return waiting.wait_for(0s) == std::future_status::ready; }, 150ms));
  release.set_value();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().code, base::result::kSuccess);
}

TEST_F(VideoApiTest, WaitingFunctionOnAnExecutorThreadAnswersAtOnce) {
  // Runs the waiting function on the callback executor's own thread. Blocking there would stop the
  // executor from running anything else, so the call is refused before it reaches the module.
  auto answer = Fiber::Sync([] { return StopShareCapture(2); }, Fiber::GetCallbackExecutor(), "test.sync");
  EXPECT_EQ(answer.code, base::result::kBadRequest);
  EXPECT_EQ(answer.message, "Sync call on framework executor thread");
  // An empty list shows that the refusal came before the operation was queued, not after it ran.
  EXPECT_TRUE(m_fake->Calls().empty());
}


// A MaskInfo carries its bytes as an address stored in a number, so copying the struct does not
// copy the bytes. The module reads them here after the caller has timed out and freed them, which
// works only if the call made its own copy.
TEST_F(VideoApiTest, MaskBytesOutliveATimedOutWait) {
  detail::SetSyncCallLimit(30ms);
  // A small mask, and one past 64 MiB that must arrive whole too.
  for (const std::size_t size : {std::size_t{8}, (std::size_t{64} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<unsigned char> seen;
    // seen is captured by reference, so this pass must not end before the script has finished; the
    // WaitFinished below sees to that.
    m_fake->SetScript([&seen, released](const FakeVideo::Call& call) -> std::any {
      // Delays the read until the caller's buffer is gone. Reading earlier would pass even with a
      // borrowed pointer.
      released.wait();
      // Casting to a const reference reads the recorded tuple in place. As in the other checks,
      // the tuple's type must match exactly.
      const auto& mask = std::get<0>(std::any_cast<const std::tuple<MaskInfo, int, int>&>(call.arguments));
      const auto* first = reinterpret_cast<const unsigned char*>(static_cast<std::intptr_t>(mask.data));
      seen.assign(first, first + mask.dataLen);
      return MaskInfo{};
    });
    std::vector<unsigned char> expected(size);
    // Gives neighbouring bytes different values, wrapping at 256: index 36 holds 253 and index 37
    // holds 260 - 256 = 4. The eight bytes of the small mask run from 1 to 50, so none of them
    // equals the zeros written over the caller's buffer later.
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<unsigned char>(i * 7 + 1);
    // A separate copy, because the caller's bytes are overwritten and freed while expected is
    // still needed for the comparison.
    auto caller = std::make_unique<std::vector<unsigned char>>(expected);
    MaskInfo mask;
    mask.hasValidInfo = true;
    mask.data = static_cast<long long>(reinterpret_cast<std::intptr_t>(caller->data()));
    mask.dataLen = static_cast<int>(caller->size());
    // The fake lives across both passes, so the wait below counts from here: from 0 in the first
    // pass and from 1 in the second.
    const std::size_t finishedBefore = m_fake->Calls().size();
    auto answer = DecodePipMaskInfo(mask, 64, 32);
    EXPECT_EQ(answer.code, 902007);
    // Overwritten before being freed, because freed memory often still holds its old content and
    // would hide a borrowed pointer.
    std::fill(caller->begin(), caller->end(), 0);
    caller.reset();  // the caller frees its bytes after the time-out
    release.set_value();
    ASSERT_TRUE(m_fake->WaitFinished(finishedBefore + 1));
    Drain(Fiber::GetLogicExecutor());
    // Compared on its own first, so a shortened copy shows up as two sizes.
    EXPECT_EQ(seen.size(), size);
    EXPECT_TRUE(seen == expected);
  }
}

// Sets three key fields whose values share one word, so a single search of the log covers them
// all. The session is created once with success and once with a failure, because each path writes
// its own lines.
TEST_F(VideoApiTest, KeyMaterialNeverReachesTheLog) {
  VideoStreamInfo info;
  info.stream.channelSend.rtpKey = "rtp-key-secret-0123";
  info.stream.channelReceive.rtcpKey = "rtcp-key-secret-4567";
  info.stream.channelSend.svcCryptoKey = "svc-key-secret-89ab";
  // Lets debug lines through as well, so that arguments printed only at that level are also
  // searched.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  for (bool fails : {false, true}) {
    if (fails) m_fake->Throw(kFailureCode, "no session");
    // A promise can be set only once, so each pass has its own.
    std::promise<int> answered;
    VideoApi::CreateAvcSession(5, VideoType::Share, info,
                               [&](int code, const std::string&) { answered.set_value(code); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), fails ? kFailureCode : base::result::kSuccess);
  }
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  // Shows that the capture really received the failing call's lines. Without this, an empty log
  // would satisfy the next check.
  EXPECT_TRUE(log.Contains("no session"));
  EXPECT_FALSE(log.Contains("secret"));
}


// The exported surface of the client API: the VideoApi members, the
// registration functions and the synchronous functions, as the checked-in
// list names them.
TEST(VideoApiExports, TheLibraryExportsExactlyTheListedFunctions) {
  // The path comes from the build. If the file cannot be opened, the test stops here and prints
  // the path, instead of reporting every function as unexpected.
  std::ifstream listed(MARLVIDEO_EXPORTED_API);
  ASSERT_TRUE(listed) << MARLVIDEO_EXPORTED_API;
  std::set<std::string> expected;
  for (std::string line; std::getline(listed, line);) {
    if (!line.empty()) expected.insert(line);
  }
  // Selects the public functions by their demangled names. The closing \( wants a parameter list
  // right after the name, so a function directly in the namespace matches, while one in a nested
  // namespace or another class does not. The optional [abi:cxx11] is the tag libstdc++ adds to
  // functions that return std::string.
  const std::regex api(
      R"(^marl::(video::(VideoApi::|detail::SetSyncCallLimit|[A-Za-z_0-9]+(\[abi:cxx11\])?\()|)"
      R"(camera_device::(DeviceApi::|[A-Za-z_0-9]+(\[abi:cxx11\])?\()|)"
      R"((capture|video_profile|video_setting|video_ai|video_tool)::([A-Za-z]+Api::|[A-Za-z_0-9]+(\[abi:cxx11\])?\()))");
  std::set<std::string> exported;
  for (const auto& symbol : beamora::testing::ExportedSymbols(MARLVIDEO_LIBRARY)) {
    // T is the symbol tables' letter for a global function. The set also merges symbols that
    // demangle to the same name.
    if (symbol.kind == 'T' && std::regex_search(symbol.name, api)) exported.insert(symbol.name);
  }
  // Guards the list itself: a truncated file would be reported here as a wrong size. Adding a
  // function means changing both the list and this number.
  EXPECT_EQ(expected.size(), 561u);
  // Compares in both directions, so a function that is no longer exported and one that is exported
  // but not listed both fail.
  EXPECT_EQ(exported, expected);
}

// Observers.

struct RecordingObserver : VideoObserver, RenderObserver, DataObserver {
  // Guards the two vectors below, which are appended to from the raising thread and from the
  // callback executor.
  std::mutex mutex;
  // Runs parallel to threads: entry i of both describes the same event.
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  // What the events with a boolean result return. True differs from the false that stands in for a
  // gone observer, so the two cases cannot be mixed up.
  bool answer = true;
  // Optional hook inside the stats event; a test uses it to throw from within an observer.
  std::function<void()> onStats;

  // Appends to both vectors under one lock, so their indexes stay in step when two threads deliver
  // at once.
  void Note(const char* event) {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
    threads.push_back(std::this_thread::get_id());
  }
  // Locks as well, because tests poll it while the callback executor may be adding an event.
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  void onLocalVideoFrame(int, VideoType, const VideoFrame&) override { Note("onLocalVideoFrame"); }
  void onVideoHandleInfo(int talkId, long long handle, bool isDesktop) override {
    Note("onVideoHandleInfo");
    EXPECT_EQ(talkId, 3);
    EXPECT_EQ(handle, 0x77);
    EXPECT_TRUE(isDesktop);
  }
  void onVideoEvent(int, VideoType, MediaDirection, VideoEvent) override { Note("onVideoEvent"); }
  bool onGetVideoFrameData2(const std::string& streamId, PixelFormat, long long, int, int) override {
    Note("onGetVideoFrameData2");
    EXPECT_EQ(streamId, "s1");
    return answer;
  }
  // VideoObserver and RenderObserver both declare this function with the same parameters, so this
  // one override serves both. The tests using this struct raise it through the render signals
  // only, which is what the prefix in the recorded name refers to.
  bool onGetVideoFrameData(int, VideoType, int, PixelFormat, long long, int, int) override {
    Note("render.onGetVideoFrameData");
    return answer;
  }
  VideoStreamStats getVideoStatsFromOb(int, VideoType type) override {
    Note("getVideoStatsFromOb");
    // Called after the event is noted, so a hook that throws still leaves its trace.
    if (onStats) onStats();
    VideoStreamStats stats;
    // Echoes the argument, which lets the raiser see that its value went to the observer and came
    // back.
    stats.type = type;
    stats.signalStrength = 9;
    return stats;
  }
};

// Follows the thread of each delivery: a direct event runs on the raiser's thread, an asynchronous
// one later on the callback executor, and a synchronous one on the callback executor while the
// raiser waits. The indexes into threads rely on the events being raised strictly one after
// another.
TEST_F(VideoApiTest, EachEventArrivesInItsKindAndRemoveStopsThem) {
  auto observer = std::make_shared<RecordingObserver>();
  const auto callbackThread = ThreadOf(Fiber::GetCallbackExecutor());
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddRenderObserver(std::weak_ptr<RenderObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));

  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});  // direct
  ASSERT_EQ(observer->Count(), 1u);
  EXPECT_EQ(observer->threads[0], std::this_thread::get_id());

  m_fake->signals.onVideoHandleInfo(3, 0x77, true);  // asynchronous
  // The raise returns before the delivery, so the count has to be awaited before threads[1] may be
  // read.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Count() == 2; }));
  EXPECT_EQ(observer->threads[1], callbackThread);

  // A raise with a result returns one answer for each connected observer, hence the vector. No
  // waiting is needed, since the answer exists only once the observer has run.
  auto answers = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);  // synchronous
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(observer->threads[2], callbackThread);

  auto rendered = m_fake->renderSignals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat{}, 3, 4, 5);
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_TRUE(rendered[0]);
  // The render event is direct, although it also returns a result.
  EXPECT_EQ(observer->threads[3], std::this_thread::get_id());

  auto stats = m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].type, VideoType::Share);
  EXPECT_EQ(stats[0].signalStrength, 9);

  // The registries are separate: removing the video observer keeps the others.
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  // Five events so far. Of the three raises below only the render one still has a listener, so the
  // count must end at six.
  const auto before = observer->Count();
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  // An empty vector means that nobody is connected. That differs from an observer that is gone but
  // was never removed, which still contributes one default answer.
  EXPECT_TRUE(m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3).empty());
  EXPECT_EQ(m_fake->renderSignals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat{}, 3, 4, 5).size(), 1u);
  EXPECT_EQ(observer->Count(), before + 1);
  RemoveRenderObserver(std::weak_ptr<RenderObserver>(observer));
  RemoveDataObserver(std::weak_ptr<DataObserver>(observer));
  EXPECT_TRUE(m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share).empty());
}

// A gone observer of a synchronous event answers the result's default without
// a log line; one of an event without a result is logged.
TEST_F(VideoApiTest, GoneSyncObserversAnswerTheDefaultAndOnlyResultlessOnesLog) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddRenderObserver(std::weak_ptr<RenderObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  // Drops the only owner. The registries hold weak pointers, so their connections stay but can no
  // longer reach an object.
  observer.reset();
  LogCapture log;
  // Opens the log to debug lines, so the zero counts below cannot come from the level hiding a
  // line.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  const auto stats = m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share);
  const auto frameData = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);
  const auto renderData = m_fake->renderSignals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat{}, 3, 4, 5);
  m_fake->dataSignals.onRecvSignal(1, VideoType::Share, std::vector<unsigned char>{1, 2});
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  // The connection still answers once, with a default-constructed result.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0], VideoStreamStats{});
  EXPECT_EQ(frameData, std::vector<bool>{false});
  EXPECT_EQ(renderData, std::vector<bool>{false});
  EXPECT_EQ(log.Count({"Sync observer nullptr:[DataObserver.getVideoStatsFromOb]"}), 0);
  EXPECT_EQ(log.Count({"Sync observer nullptr:[VideoObserver.onGetVideoFrameData2]"}), 0);
  EXPECT_EQ(log.Count({"Sync observer nullptr:[RenderObserver.onGetVideoFrameData]"}), 0);
  EXPECT_EQ(log.Count({"Sync observer nullptr:[DataObserver.onRecvSignal]"}), 1);
}

// Every event of the three observer interfaces: raised with distinct
// arguments, it reaches the same-named observer operation with equal copies,
// in its kind.
enum class Kind { kDirect, kAsync, kSync };

using client_api::test::EventRecorder;
using client_api::test::SignalArguments;

// Defines one override that records its own name and arguments. Params and Args come in
// parentheses so that their commas stay inside one macro argument. With onReleaseVideoFrame the
// body becomes Record("onReleaseVideoFrame", a); return void();, and returning void() is valid in
// a void function, so events with and without a result share this macro.
#define MARL_RECORD(Result, name, Params, Args, Answer) \
  Result name Params override {                      \
    Record(#name MARL_UNPACK Args);                  \
    return Answer;                                   \
  }
// Placed before the parenthesised Args, it strips the parentheses and adds a leading comma. For an
// event without arguments it yields nothing, so Record gets the name alone.
#define MARL_UNPACK(...) __VA_OPT__(, ) __VA_ARGS__

// Covers the 39 video events. Each entry is an override, so a changed signature in the interface
// stops the build here instead of leaving an event silently unrecorded.
struct VideoRecorder : VideoObserver, EventRecorder {
  MARL_RECORD(void, onLocalVideoFrame, (int a, VideoType b, const VideoFrame& c), (a, b, c), void())
  MARL_RECORD(void, onLocalVideoFrame2, (int a, int b, VideoType c, const VideoFrame& d), (a, b, c, d), void())
  MARL_RECORD(void, onLocalPreviewFrame, (const VideoFrame& a), (a), void())
  MARL_RECORD(void, onLocalPreviewFrame2, (int a, const VideoFrame& b), (a, b), void())
  MARL_RECORD(void, onVideoFrame, (int a, int b, const VideoFrameProperties& c, const VideoFrame& d), (a, b, c, d), void())
  MARL_RECORD(void, onReleaseVideoFrame, (long long a), (a), void())
  MARL_RECORD(void, onVideoCursorFrame, (int a, VideoType b, const CursorFrame& c, int d), (a, b, c, d), void())
  MARL_RECORD(void, onVideoFrameLayout, (int a, const VideoFrame& b), (a, b), void())
  MARL_RECORD(void, onVideoEvent, (int a, VideoType b, MediaDirection c, VideoEvent d), (a, b, c, d), void())
  MARL_RECORD(void, onSessionStarted, (int a, VideoType b, MediaDirection c), (a, b, c), void())
  MARL_RECORD(void, onSessionStopped, (int a, VideoType b, MediaDirection c), (a, b, c), void())
  MARL_RECORD(void, onSessionJoined, (int a, VideoType b, MediaDirection c), (a, b, c), void())
  MARL_RECORD(void, onSessionLeaved, (int a, VideoType b), (a, b), void())
  MARL_RECORD(void, onSessionRecovering, (int a, VideoType b, MediaDirection c), (a, b, c), void())
  MARL_RECORD(void, onSessionBroken, (int a, VideoType b, MediaDirection c), (a, b, c), void())
  MARL_RECORD(void, onSubscribeEnable, (int a, bool b), (a, b), void())
  MARL_RECORD(void, onVideoScreenInfo, (int a, const VideoScreenInfo& b), (a, b), void())
  MARL_RECORD(void, onVideoEnhanceCacheInitFinish, (int a, SfuCpuStatus b), (a, b), void())
  MARL_RECORD(void, onSfuCpuStatus, (int a, SfuCpuStatus b), (a, b), void())
  MARL_RECORD(void, onShareSmoothConfigChanged, (bool a), (a), void())
  MARL_RECORD(void, onVideoCursorChanged, (int a, VideoType b, const CursorFrame& c, int d), (a, b, c, d), void())
  MARL_RECORD(void, onVideoCursorHideState, (int a, int b, bool c), (a, b, c), void())
  MARL_RECORD(void, onShareCursorHideState, (int a, int b, bool c), (a, b, c), void())
  MARL_RECORD(void, onUpdateCaptureFrameRate, (int a, VideoType b, int c), (a, b, c), void())
  MARL_RECORD(void, onShareModeConfigChanged, (ShareMode a), (a), void())
  MARL_RECORD(void, onSubscribeRequest, (int a, VideoType b, const std::vector<int>& c, const std::vector<int>& d),
              (a, b, c, d), void())
  MARL_RECORD(bool, onGetVideoFrameData,
              (int a, VideoType b, int c, PixelFormat d, long long e, int f, int g), (a, b, c, d, e, f, g), true)
  MARL_RECORD(void, onCameraCaptureFailed, (const std::string& a), (a), void())
  MARL_RECORD(void, onShareCaptureFailed, (), (), void())
  MARL_RECORD(void, onShareCapturePause, (), (), void())
  MARL_RECORD(void, onShareCaptureResume, (), (), void())
  MARL_RECORD(void, onImageCaptureFailed, (const std::string& a), (a), void())
  MARL_RECORD(void, onVideoScreenInfo2, (const VideoScreenInfo& a), (a), void())
  MARL_RECORD(void, onFrameIncoming, (const std::string& a, const VideoFrame& b), (a, b), void())
  MARL_RECORD(bool, onGetVideoFrameData2, (const std::string& a, PixelFormat b, long long c, int d, int e),
              (a, b, c, d, e), true)
  MARL_RECORD(void, onCursorInfoIncoming, (const std::string& a, const CursorFrame& b), (a, b), void())
  MARL_RECORD(void, onVideoCursorChanged2, (const std::string& a, const CursorFrame& b), (a, b), void())
  MARL_RECORD(void, onCursorHideStateChanged, (const std::string& a, bool b), (a, b), void())
  MARL_RECORD(void, onVideoHandleInfo, (int a, long long b, bool c), (a, b, c), void())
};

// Kept apart from VideoRecorder because both interfaces have an onGetVideoFrameData with the same
// parameters; in one class a single override would answer for both, and the source of the event
// would be lost.
struct RenderRecorder : RenderObserver, EventRecorder {
  MARL_RECORD(bool, onGetVideoFrameData,
              (int a, VideoType b, int c, PixelFormat d, long long e, int f, int g), (a, b, c, d, e, f, g), true)
};

struct DataRecorder : DataObserver, EventRecorder {
  MARL_RECORD(void, onRecvData, (int a, VideoType b, int c, long long d, const std::vector<unsigned char>& e),
              (a, b, c, d, e), void())
  MARL_RECORD(void, onRecvSignal, (int a, VideoType b, const std::vector<unsigned char>& c), (a, b, c), void())
  MARL_RECORD(VideoStreamStats, getVideoStatsFromOb, (int a, VideoType b), (a, b), VideoStreamStats{})
};

#undef MARL_RECORD
#undef MARL_UNPACK

// Each member keeps its own list of records, so a test can tell which interface was reached and
// that the other two stayed silent.
struct Recorders {
  VideoRecorder video;
  RenderRecorder render;
  DataRecorder data;
};

// One event with its expected kind. The name has the form Interface.member; check raises the event
// on the fake and examines what the matching recorder noted.
struct EventRow {
  std::string name;
  Kind kind;
  std::function<void(FakeVideo&, Recorders&, std::thread::id callbackThread)> check;
};

// Uses member pointers to pick the signal block in the fake, the signal in that block and the
// recorder that must hear it, so one template serves all three interfaces. The argument types are
// taken from the signal, and generated values are raised through it.
template <typename Block, typename SignalT, typename Recorder>
EventRow Event(const char* name, Kind kind, Block FakeVideo::*block, SignalT Block::*signal,
               Recorder Recorders::*recorder) {
  return {name, kind, [name, kind, block, signal, recorder](FakeVideo& fake, Recorders& all, std::thread::id callback) {
            using Arguments = typename SignalArguments<SignalT>::type;
            // Produces the same values on each call. The received copies can therefore be compared
            // with a second set, and the raised one need not be kept.
            const auto make = [] {
              return GeneratedTuple<Arguments>(std::make_index_sequence<std::tuple_size_v<Arguments>>());
            };
            {
              // Confined to this block so that the raised arguments are destroyed before the
              // records are checked. An asynchronous delivery has to bring its own copies.
              auto arguments = make();
              std::apply([&](const auto&... a) { ((fake.*block).*signal)(a...); }, arguments);
            }
            auto& target = all.*recorder;
            // Only an asynchronous event can still be on its way after the raise; a direct one ran
            // inside the raise.
            if (kind == Kind::kAsync) {
              ASSERT_TRUE(beamora::testing::WaitUntil([&] { return target.Records().size() == 1; }));
            }
            auto records = target.Records();  // a synchronous raiser waited for the observer
            ASSERT_EQ(records.size(), 1u);
            // Cuts off the interface part. In "VideoObserver.onVideoEvent" the dot is at index 13,
            // so the text from index 14 on is compared.
            EXPECT_EQ(records[0].name, std::string(name).substr(std::string(name).find('.') + 1));
            EXPECT_EQ(records[0].thread, kind == Kind::kDirect ? std::this_thread::get_id() : callback);
            // The pointer form returns null on a type mismatch, which the next line reports, where
            // the value form would throw.
            const auto* copies = std::any_cast<Arguments>(&records[0].arguments);
            ASSERT_NE(copies, nullptr) << "argument types";
            EXPECT_TRUE(client_api::test::Same(*copies, make(), NoFields{})) << "arguments";
          }};
}

// Builds the name from the interface and the member. Both the name and the member pointer come
// from the same tokens, so a row cannot announce one event and raise another.
#define MARL_EVENT(How, Block, Recorder, Interface, member) \
  Event(#Interface "." #member, Kind::How, &FakeVideo::Block, &decltype(FakeVideo::Block)::member, &Recorders::Recorder)
#define MARL_VIDEO_EVENT(How, member) MARL_EVENT(How, signals, video, VideoObserver, member)

// Lists the expected kind of every event. The same member name may differ between interfaces:
// onGetVideoFrameData is synchronous for the video observer and direct for the render observer.
std::vector<EventRow> AllEvents() {
  return {
      MARL_VIDEO_EVENT(kDirect, onLocalVideoFrame),
      MARL_VIDEO_EVENT(kDirect, onLocalVideoFrame2),
      MARL_VIDEO_EVENT(kDirect, onLocalPreviewFrame),
      MARL_VIDEO_EVENT(kDirect, onLocalPreviewFrame2),
      MARL_VIDEO_EVENT(kDirect, onVideoFrame),
      MARL_VIDEO_EVENT(kDirect, onReleaseVideoFrame),
      MARL_VIDEO_EVENT(kDirect, onVideoCursorFrame),
      MARL_VIDEO_EVENT(kDirect, onVideoFrameLayout),
      MARL_VIDEO_EVENT(kAsync, onVideoEvent),
      MARL_VIDEO_EVENT(kAsync, onSessionStarted),
      MARL_VIDEO_EVENT(kAsync, onSessionStopped),
      MARL_VIDEO_EVENT(kAsync, onSessionJoined),
      MARL_VIDEO_EVENT(kAsync, onSessionLeaved),
      MARL_VIDEO_EVENT(kAsync, onSessionRecovering),
      MARL_VIDEO_EVENT(kAsync, onSessionBroken),
      MARL_VIDEO_EVENT(kAsync, onSubscribeEnable),
      MARL_VIDEO_EVENT(kAsync, onVideoScreenInfo),
      MARL_VIDEO_EVENT(kAsync, onVideoEnhanceCacheInitFinish),
      MARL_VIDEO_EVENT(kAsync, onSfuCpuStatus),
      MARL_VIDEO_EVENT(kAsync, onShareSmoothConfigChanged),
      MARL_VIDEO_EVENT(kDirect, onVideoCursorChanged),
      MARL_VIDEO_EVENT(kAsync, onVideoCursorHideState),
      MARL_VIDEO_EVENT(kAsync, onShareCursorHideState),
      MARL_VIDEO_EVENT(kAsync, onUpdateCaptureFrameRate),
      MARL_VIDEO_EVENT(kAsync, onShareModeConfigChanged),
      MARL_VIDEO_EVENT(kAsync, onSubscribeRequest),
      MARL_VIDEO_EVENT(kSync, onGetVideoFrameData),
      MARL_VIDEO_EVENT(kAsync, onCameraCaptureFailed),
      MARL_VIDEO_EVENT(kAsync, onShareCaptureFailed),
      MARL_VIDEO_EVENT(kAsync, onShareCapturePause),
      MARL_VIDEO_EVENT(kAsync, onShareCaptureResume),
      MARL_VIDEO_EVENT(kAsync, onImageCaptureFailed),
      MARL_VIDEO_EVENT(kAsync, onVideoScreenInfo2),
      MARL_VIDEO_EVENT(kDirect, onFrameIncoming),
      MARL_VIDEO_EVENT(kSync, onGetVideoFrameData2),
      MARL_VIDEO_EVENT(kDirect, onCursorInfoIncoming),
      MARL_VIDEO_EVENT(kDirect, onVideoCursorChanged2),
      MARL_VIDEO_EVENT(kAsync, onCursorHideStateChanged),
      MARL_VIDEO_EVENT(kAsync, onVideoHandleInfo),
      MARL_EVENT(kDirect, renderSignals, render, RenderObserver, onGetVideoFrameData),
      MARL_EVENT(kSync, dataSignals, data, DataObserver, onRecvData),
      MARL_EVENT(kSync, dataSignals, data, DataObserver, onRecvSignal),
      MARL_EVENT(kSync, dataSignals, data, DataObserver, getVideoStatsFromOb),
  };
}

#undef MARL_VIDEO_EVENT
#undef MARL_EVENT

// Raises each event with all three recorders registered, so the test shows both that the right one
// hears it and that the others do not.
TEST(VideoObservers, EveryEventReachesItsObserverWithItsArgumentsInItsKind) {
  beamora::testing::Framework framework;
  const auto rows = AllEvents();
  // 39 video events, one render event and three data events. A new event needs a recorder entry, a
  // row, and new totals here and below.
  ASSERT_EQ(rows.size(), 43u);
  const auto count = [&](Kind kind) {
    return std::count_if(rows.begin(), rows.end(), [&](const EventRow& row) { return row.kind == kind; });
  };
  EXPECT_EQ(count(Kind::kDirect), 13);  // 12 video events and the render event
  EXPECT_EQ(count(Kind::kSync), 5);     // 2 video events and the 3 data events
  EXPECT_EQ(count(Kind::kAsync), 25);
  const auto callback = ThreadOf(Fiber::GetCallbackExecutor());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto fake = std::make_shared<FakeVideo>();
    RegisteredModule<Video> registered(fake);
    auto recorders = std::make_shared<Recorders>();
    // These pointers share ownership with recorders but point at its members. The weak pointers
    // made from them thus stay valid as long as recorders lives, without separate allocations.
    const std::shared_ptr<VideoRecorder> video(recorders, &recorders->video);
    const std::shared_ptr<RenderRecorder> render(recorders, &recorders->render);
    const std::shared_ptr<DataRecorder> data(recorders, &recorders->data);
    AddObserver(std::weak_ptr<VideoObserver>(video));
    AddRenderObserver(std::weak_ptr<RenderObserver>(render));
    AddDataObserver(std::weak_ptr<DataObserver>(data));
    row.check(*fake, *recorders, callback);
    // Lets a surplus asynchronous delivery arrive before the records are added up; counted too
    // early, it would go unnoticed.
    Drain(Fiber::GetCallbackExecutor());
    // Only the observer of the raised block heard it.
    const auto heard = recorders->video.Records().size() + recorders->render.Records().size() +
                       recorders->data.Records().size();
    EXPECT_EQ(heard, 1u);
    RemoveObserver(std::weak_ptr<VideoObserver>(video));
    RemoveRenderObserver(std::weak_ptr<RenderObserver>(render));
    RemoveDataObserver(std::weak_ptr<DataObserver>(data));
  }
}

// Adding does not look for duplicates: each call makes another connection. Removing goes by the
// observer and takes all its connections, so the second raise leaves the count at 2.
TEST_F(VideoApiTest, AddedTwiceDeliversTwiceAndOneRemoveClearsBoth) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  EXPECT_EQ(observer->Count(), 2u);
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  EXPECT_EQ(observer->Count(), 2u);
}

// Raises an event of each kind after the observer has died. None may crash, the synchronous one
// with a result answers false, and those without a result leave their line in the log.
TEST_F(VideoApiTest, DeadObserverIsSkippedInEveryKind) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  observer.reset();
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  m_fake->signals.onLocalVideoFrame(1, VideoType::Video, VideoFrame{});
  auto answers = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
  m_fake->signals.onVideoEvent(1, VideoType::Video, MediaDirection{}, VideoEvent{});
  // This line is written later on the callback executor, so it has to be awaited. The synchronous
  // event's line further down is already there when its raise returns, and a plain look is enough.
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[VideoObserver.onVideoEvent]"));
  m_fake->dataSignals.onRecvSignal(1, VideoType::Video, std::vector<unsigned char>{1, 2});
  EXPECT_TRUE(log.Contains("Sync observer nullptr:[DataObserver.onRecvSignal]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);

  LogCapture added;
  // An empty weak pointer is accepted without an exception and shows up in the log as address 0x0.
  AddObserver(std::weak_ptr<VideoObserver>());
  EXPECT_TRUE(added.Contains("addObserver, observer=[0x0]"));
}

// A synchronous event normally hands its delivery to the callback executor and waits. Raised on
// that executor, it would wait for the thread it occupies, so it must run the observer directly;
// the recorded order proves that it does.
TEST_F(VideoApiTest, SynchronousEventRaisedOnTheCallbackExecutorRunsInline) {
  auto observer = std::make_shared<RecordingObserver>();
  AddObserver(std::weak_ptr<VideoObserver>(observer));
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  const auto callbackThread = ThreadOf(Fiber::GetCallbackExecutor());
  // Carries both results out of the executor's task, so the expectations run on the test's thread.
  // Waiting for it also keeps the captured locals alive while the task uses them.
  std::promise<std::pair<std::vector<bool>, std::size_t>> raised;
  auto answered = raised.get_future();
  Fiber::Async(
      [&] {
        // Queued before the events: an inline delivery runs ahead of it.
        Fiber::Async([observer] { observer->Note("queued"); }, Fiber::GetCallbackExecutor(), "test.queued");
        auto frames = m_fake->signals.onGetVideoFrameData2("s1", PixelFormat{}, 1, 2, 3);
        auto stats = m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Share);
        raised.set_value({frames, stats.size()});
      },
      Fiber::GetCallbackExecutor(), "test.raise");
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  const auto [frames, stats] = answered.get();
  EXPECT_EQ(frames, std::vector<bool>{true});
  EXPECT_EQ(stats, 1u);
  // The queued note runs only after the raising task has ended, so the third entry may arrive
  // after the promise was answered.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Count() == 3; }));
  EXPECT_EQ(observer->events,
            (std::vector<std::string>{"onGetVideoFrameData2", "getVideoStatsFromOb", "queued"}));
  EXPECT_EQ(observer->threads[0], callbackThread);
  EXPECT_EQ(observer->threads[1], callbackThread);
  RemoveObserver(std::weak_ptr<VideoObserver>(observer));
  RemoveDataObserver(std::weak_ptr<DataObserver>(observer));
}

// The observer throws on the callback executor, but the raiser waits on another thread. The
// exception has to be carried across and thrown again there with its code.
TEST_F(VideoApiTest, ObserversExceptionReachesTheRaiser) {
  auto observer = std::make_shared<RecordingObserver>();
  observer->onStats = [] { throw base::exception::MarlException("stats failed", kFailureCode); };
  AddDataObserver(std::weak_ptr<DataObserver>(observer));
  LogCapture log;
  try {
    m_fake->dataSignals.getVideoStatsFromOb(1, VideoType::Video);
    // Reached only if the raise returned normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "no exception";
  } catch (const base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), kFailureCode);
  }
  EXPECT_TRUE(log.Contains("Fiber::Await task raise"));
  // The observer is still connected after its exception, so it is removed like any other.
  RemoveDataObserver(std::weak_ptr<DataObserver>(observer));
}

}  // namespace
}  // namespace marl::video::test
