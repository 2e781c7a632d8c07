// The video client API's operation table: every VideoApi operation against a
// recording video module filed with the module manager.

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

// The code the fake module throws with; each row expects it back unchanged, along with a message
// naming the operation.
constexpr int kFailureCode = 4242;

// The kind fixes both the thread a row expects and its builder: kCaller rows come from
// FastOperation, the other two kinds from Operation.
enum class Thread { kLogic, kCallback, kCaller };


// Every operation, in the interface's order, with the thread its module
// operation runs on: the logic executor, the callback executor, or the
// caller's own (the fast paths). Each row calls its operation with distinct
// arguments per position (a swap is caught) that the caller destroys right
// after the call, and checks the module's copies, the answer, the monitor and
// the failure.

struct OperationRow {
  // Serves as the name the fake records, as part of the monitor's log line and as the trace on a
  // failure. It need not be unique: the two PushVideoNetData overloads share theirs and differ in
  // their argument types.
  std::string name;
  Thread thread;
  // Runs the row's checks against `fake`, expecting the module on `thread`.
  std::function<void(FakeVideo& fake, std::thread::id thread)> check;
};

// Checks the one call the fake has recorded: its name, thread and arguments. Since exactly one is
// expected, a row must run this after its successful call and before its failing one. `Module` is
// the exact tuple of argument types: std::any_cast gives null for any other, so a type mismatch is
// reported before values are compared. A failed ASSERT leaves only this helper, and the row goes
// on with its remaining checks.
template <typename Module, typename Value>
void ExpectModuleCall(FakeVideo& fake, const std::string& name, std::thread::id thread) {
  ASSERT_TRUE(fake.WaitFinished(1));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, name);
  EXPECT_EQ(calls[0].thread, thread);
  const auto* arguments = std::any_cast<Module>(&calls[0].arguments);
  ASSERT_NE(arguments, nullptr) << "argument types";
  // The caller's arguments are gone by now, so the expected ones are generated again. This relies
  // on the generator giving equal values for equal positions, counted from 0 here as in the call.
  const auto expected = GeneratedTuple<Module>(std::make_index_sequence<std::tuple_size_v<Module>>());
  EXPECT_TRUE(client_api::test::Same(*arguments, expected, NoFields{})) << "arguments";
}

// Builds a row for an operation that answers through a callback in its last parameter. The types
// come from the signature: for parameters (A, B, callback), kCount is 3, the module must receive
// the tuple (A, B), and Value is what the callback takes after code and message. The check calls
// the operation twice, first with a successful answer under a fake clock, then with a throwing
// module. The lambda copies `op` and `api` because it runs after this function has returned.
template <typename F>
OperationRow Operation(const char* name, Thread thread, F api) {
  const std::string op = name;
  return {op, thread, [op, api](FakeVideo& fake, std::thread::id expected) {
            using Shape = ApiShape<F>;
            using All = typename Shape::Arguments;
            using Module = typename Front<All, std::make_index_sequence<Shape::kCount - 1>>::type;
            using Last = std::tuple_element_t<Shape::kCount - 1, All>;
            using Value = typename CallbackValue<Last>::type;
            struct Answer {
              int code;
              std::string message;
              Value value;
            };
            // `slow`: the callback takes 20 ms of it, past its 10 ms monitor.
            const auto call = [&api](base::threading::FakeClock* slow) -> std::optional<Answer> {
              // Shared with the callback because the wait below gives up after 5 s; a late answer
              // then still has a promise to fulfil.
              auto answered = std::make_shared<std::promise<Answer>>();
              {
                // The whole tuple is generated, callback slot included, and that slot is then
                // overwritten with the real sink. std::apply passes the elements as lvalues, so
                // reference parameters point into this block, and an operation that kept such a
                // reference instead of a copy would read destroyed objects.
                auto all = GeneratedTuple<All>(std::make_index_sequence<Shape::kCount>());
                // The clock moves before the promise is fulfilled; the other way round, the test
                // thread could go on before the time had passed.
                auto sink = [answered, slow](int code, const std::string& message, Value value) {
                  if (slow) slow->Advance(20ms);
                  answered->set_value({code, message, std::move(value)});
                };
                std::get<Shape::kCount - 1>(all) = client_api::test::MakeCallback<Value>(sink);
                std::apply(api, all);
              }  // the caller's arguments are gone before the module runs
              auto future = answered->get_future();
              // A missing answer is kept apart from a failure code: nullopt makes the row stop at
              // an ASSERT, as there is nothing to compare.
              if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
              return future.get();
            };

            const Value value = Generated<Value>(3);
            {
              base::threading::FakeClock clock;
              fake.Answer(value);
              // Capturing starts before the call so that no line is missed. The monitor line is
              // waited for, not counted at once: the sink fulfils the promise while the callback
              // is still running, and its full duration is known only once it returns, so the test
              // can get there before the line is written.
              LogCapture log;
              auto answer = call(&clock);
              ASSERT_TRUE(answer.has_value()) << "no answer";
              EXPECT_EQ(answer->code, base::result::kSuccess);
              EXPECT_EQ(answer->message, "");
              EXPECT_TRUE(client_api::test::Same(answer->value, value, NoFields{})) << "value";
              // The task and its answer carry the operation's monitor name.
              EXPECT_TRUE(log.WaitFor({"[marl.api.callback]", "api:[video" + op + "]"})) << "monitor";
            }
            ExpectModuleCall<Module, Value>(fake, op, expected);

            // The same fake now throws, and the exception must still arrive as an answer through
            // the callback. For GetShareMode that is code 4242, the message "failed GetShareMode"
            // and a default value. This call passes no clock, so its sink advances nothing.
            fake.Throw(kFailureCode, "failed " + op);
            auto failed = call(nullptr);
            ASSERT_TRUE(failed.has_value()) << "no answer";
            EXPECT_EQ(failed->code, kFailureCode);
            EXPECT_EQ(failed->message, "failed " + op);
            EXPECT_TRUE(client_api::test::Same(failed->value, Value{}, NoFields{})) << "default";
          }};
}

// Builds a row for an operation that returns its response directly. With no callback to strip, all
// parameters are module arguments, and Value is read from the type std::apply would return,
// without calling anything. The answer is there when the call returns, so this needs neither a
// future nor a timeout, and the expected thread is the caller's own.
template <typename F>
OperationRow FastOperation(const char* name, F api) {
  const std::string op = name;
  return {op, Thread::kCaller, [op, api](FakeVideo& fake, std::thread::id expected) {
            using All = typename ApiShape<F>::Arguments;
            using Value = typename ResponseValue<std::decay_t<decltype(std::apply(api, std::declval<All>()))>>::type;
            const auto call = [&api] {
              auto all = GeneratedTuple<All>(std::make_index_sequence<std::tuple_size_v<All>>());
              return std::apply(api, all);
            };
            const Value value = Generated<Value>(3);
            {
              base::threading::FakeClock clock;
              // With no callback to slow down, the 20 ms must pass in the module operation itself,
              // so the fake gets the clock along with the value.
              fake.AnswerAfter(clock, 20ms, value);
              LogCapture log;
              auto response = call();
              EXPECT_EQ(response.code, base::result::kSuccess);
              EXPECT_EQ(response.message, "");
              EXPECT_TRUE(client_api::test::Same(response.value, value, NoFields{})) << "value";
              // Counted at once and exactly, as the line must be there when the call returns. The
              // name has a dot that callback operations lack: PostVideoFrame gives
              // api:[video.PostVideoFrame], while GetShareMode gives api:[videoGetShareMode].
              EXPECT_EQ(log.Count({"api:[video." + op + "]"}), 1) << "monitor";
            }
            ExpectModuleCall<All, Value>(fake, op, expected);

            // The module's exception has to come back as a response; one that escaped the call
            // would end the test here.
            fake.Throw(kFailureCode, "failed " + op);
            auto failed = call();
            EXPECT_EQ(failed.code, kFailureCode);
            EXPECT_EQ(failed.message, "failed " + op);
            EXPECT_TRUE(client_api::test::Same(failed.value, Value{}, NoFields{})) << "default";
          }};
}

// Kind is pasted onto MARL_OP_ to choose the builder, so a row's thread and its builder cannot
// disagree. MARL_OP(kCaller, PostVideoFrame) becomes MARL_OP_kCaller(PostVideoFrame,
// &VideoApi::PostVideoFrame), then FastOperation("PostVideoFrame", &VideoApi::PostVideoFrame).
#define MARL_OP(Kind, Name) MARL_OP_##Kind(Name, &VideoApi::Name)
// For overloaded names, whose address alone is ambiguous: the cast to `Type` selects one overload.
// The commas of a function type sit inside its parentheses, so the preprocessor still sees one
// argument.
#define MARL_OP_OF(Kind, Name, Type) MARL_OP_##Kind(Name, static_cast<Type>(&VideoApi::Name))
#define MARL_OP_kLogic(Name, Api) Operation(#Name, Thread::kLogic, Api)
#define MARL_OP_kCallback(Name, Api) Operation(#Name, Thread::kCallback, Api)
#define MARL_OP_kCaller(Name, Api) FastOperation(#Name, Api)

// Building the table calls no operation; that happens only when a row's check is invoked. The kind
// given here is an expectation: an entry marked kLogic whose module call ran on the callback
// executor would fail the thread comparison in ExpectModuleCall.
std::vector<OperationRow> AllOperations() {
  return {
      MARL_OP(kLogic, GetVideoStatsOfUser),
      MARL_OP(kCaller, PostVideoFrame),
      MARL_OP(kCaller, PostCursorFrame),
      MARL_OP(kCaller, AddFrameReference),
      MARL_OP(kCaller, ReleaseFrameReference),
      MARL_OP(kLogic, AllocVideoFrame),
      MARL_OP(kLogic, GetSendingResolution),
      MARL_OP(kLogic, SetSvcMaxResolution),
      MARL_OP(kCallback, Subscribe),
      MARL_OP(kLogic, GetSubscribeList),
      MARL_OP(kLogic, SetSubscribeEnable),
      MARL_OP(kLogic, IsSubscribeEnable),
      MARL_OP(kLogic, StartVideoCaptureWithCamera),
      MARL_OP(kLogic, StartVideoCaptureWithImage),
      MARL_OP(kLogic, StopVideoCapture),
      MARL_OP(kLogic, IsVideoCaptureStart),
      MARL_OP(kLogic, StartCameraPreview),
      MARL_OP(kLogic, StopCameraPreview),
      MARL_OP(kLogic, IsCameraPreviewStart),
      MARL_OP(kLogic, StartShareCapture),
      MARL_OP(kLogic, StartShareCaptureWithImage),
      MARL_OP(kLogic, SetIncludeWindows),
      MARL_OP(kLogic, StopShareCapture),
      MARL_OP(kLogic, IsShareCaptureStart),
      MARL_OP(kLogic, CustomStartVideoCaptureWithCamera),
      MARL_OP(kCallback, StartCaptureBlur),
      MARL_OP(kCallback, StopCaptureBlur),
      MARL_OP(kCaller, GetFrameId),
      MARL_OP(kCallback, SubscribeLocal),
      MARL_OP(kLogic, SetCaptureMirrorType),
      MARL_OP(kLogic, StartDeliveryStream),
      MARL_OP(kLogic, UpdateLocalStreamParm),
      MARL_OP(kLogic, StopDeliveryStream),
      MARL_OP(kLogic, SetFaceDetectEnable),
      MARL_OP(kCallback, NotifyCaptureBlurStart),
      MARL_OP(kCallback, NotifyCaptureBlurStop),
      MARL_OP(kLogic, SetNotNecessaryWindows),
      MARL_OP(kLogic, SetNotFilterProcess),
      MARL_OP(kLogic, GetEncodeResolution),
      MARL_OP(kCallback, StartDump),
      MARL_OP(kCallback, StopDump),
      MARL_OP(kCallback, SetDumpConfig),
      MARL_OP(kLogic, GetDumpConfig),
      MARL_OP(kCallback, InitEfxConfig),
      MARL_OP(kCallback, LocalSetEffectConfig),
      MARL_OP(kCallback, LocalSetEffectEnable),
      MARL_OP(kCallback, LocalSetParam),
      MARL_OP(kCallback, SetEffectConfig),
      MARL_OP(kCallback, SetEffectEnable),
      MARL_OP(kLogic, IsEffectSupport),
      MARL_OP(kCallback, InstanceStartEffect),
      MARL_OP(kCallback, InstanceStopEffect),
      MARL_OP(kCallback, InstanceSetConfig),
      MARL_OP(kCallback, InstanceSetParam),
      MARL_OP(kLogic, InstanceIsEffectStart),
      MARL_OP(kCallback, CreateAvcSession),
      MARL_OP(kCallback, CreateSvcSession),
      MARL_OP(kCallback, ReleaseSession),
      MARL_OP(kCallback, StartVideoSession),
      MARL_OP(kCallback, StopVideoSession),
      MARL_OP(kCallback, UpdateVideoSession),
      MARL_OP(kLogic, IsVideoSessionStart),
      MARL_OP(kCallback, StartShareSession),
      MARL_OP(kCallback, StopShareSession),
      MARL_OP(kCallback, UpdateShareSession),
      MARL_OP(kLogic, IsShareSessionStart),
      MARL_OP(kCallback, GetVideoStats),
      MARL_OP(kCallback, GetVideoSendReport),
      MARL_OP(kCallback, GetVideoRecvReport),
      MARL_OP(kLogic, GetSvcMaxResolution),
      MARL_OP(kCallback, EnumCameraList),
      MARL_OP(kLogic, IsCaptureBlur),
      MARL_OP(kCallback, GetSignalBarLevel),
      MARL_OP(kLogic, GetPrivateCapabilitySetting),
      MARL_OP(kLogic, GetMssAddr),
      MARL_OP(kLogic, GetVideoFramePoolSize),
      MARL_OP(kLogic, GetVideoCursorHideState),
      MARL_OP(kLogic, GetVideoCursorData),
      MARL_OP(kLogic, GetVideoCursorFrame),
      MARL_OP(kLogic, DecodePipMaskInfo),
      MARL_OP(kLogic, DestoryPipMaskInfo),
      MARL_OP(kLogic, SetCaptureQualityTimeInterval),
      MARL_OP(kLogic, GetCaptureQuality),
      MARL_OP(kLogic, SetRemoteInputState),
      MARL_OP(kLogic, SetUserInfos),
      MARL_OP(kLogic, UpdateUserInfos),
      MARL_OP(kLogic, SetShareMode),
      MARL_OP(kLogic, GetShareMode),
      MARL_OP(kLogic, CreateSession),
      MARL_OP(kLogic, DestroySession),
      MARL_OP(kCaller, SendVideoFrame),
      MARL_OP(kLogic, AddSessionUser),
      MARL_OP(kLogic, RemoveSessionUser),
      MARL_OP(kLogic, DeliverySessionUserData),
      MARL_OP(kLogic, GetVideoRemoteSignalLevel),
      MARL_OP(kLogic, SetFaceFocusEnable),
      MARL_OP(kLogic, SetCurrentLayout),
      MARL_OP(kLogic, SetAiFaceSetting),
      MARL_OP(kLogic, GetAiFaceSetting),
      MARL_OP(kLogic, SetLocalPlayVideoInfo),
      MARL_OP(kLogic, SetCurrentUserInfo),
      MARL_OP(kLogic, GetVideoFrame),
      MARL_OP(kLogic, SetInteractCooperationMode),
      MARL_OP(kLogic, AddMultiStreamTalkId),
      MARL_OP(kLogic, RemoveMultiStreamTalkId),
      MARL_OP(kLogic, GetFirstFrameTimeInfo),
      MARL_OP(kLogic, GetResolutionLevelScore),
      MARL_OP(kLogic, GetRealSubscribeScore),
      MARL_OP(kLogic, GetDownBandwidthInfo),
      MARL_OP(kCallback, SwitchSubscribe),
      MARL_OP(kLogic, SwitchVideoFrameArrive),
      MARL_OP(kCallback, SwitchCmdSubscribe),
      MARL_OP(kLogic, SwitchVideoCmdArrive),
      MARL_OP(kLogic, GetVideoInfo),
      MARL_OP(kLogic, UpdateSfuReconnectStatus),
      MARL_OP(kLogic, NotifyChannelJoin),
      MARL_OP(kLogic, NotifyChannelStatus),
      MARL_OP(kLogic, NotifyChannelLeft),
      MARL_OP(kLogic, NotifySubscribeResponse),
      MARL_OP(kLogic, NotifySelfSubscribe),
      MARL_OP(kLogic, NotifyBitrateSuggest),
      MARL_OP(kLogic, NotifyRecvNetStatistics),
      MARL_OP(kLogic, NotifySendNetStatistics),
      MARL_OP(kLogic, NotifySendReport),
      MARL_OP(kLogic, NotifyMediaCache),
      MARL_OP_OF(kLogic, PushVideoNetData, void (*)(int, VideoType, const MediaData&, int, long long, const VideoApi::Callback&) noexcept),
      MARL_OP_OF(kLogic, PushVideoNetData, void (*)(int, VideoType, const std::vector<unsigned char>&, NetStreamType, const VideoApi::Callback&) noexcept),
      MARL_OP(kLogic, PushVideoNetSignal),
      MARL_OP(kLogic, NotifyMssAddrReport),
      MARL_OP(kLogic, NotifyMediaSync),
      MARL_OP(kLogic, GetMediaSync),
      MARL_OP(kLogic, RequestKeyFrameToPeer),
      MARL_OP(kLogic, RequestKeyFrame),
      MARL_OP(kLogic, RecvVideoStpFrame),
      MARL_OP(kLogic, AddInputDeviceId),
      MARL_OP(kLogic, SetStreamIdEnable),
      MARL_OP(kLogic, GetStreamIdEnable),
      MARL_OP(kLogic, StartCameraCapture),
      MARL_OP(kLogic, StopCameraCapture),
      MARL_OP(kLogic, StartShareCapture2),
      MARL_OP(kLogic, StopShareCapture2),
      MARL_OP(kLogic, StartImageCapture),
      MARL_OP(kLogic, StopImageCapture),
      MARL_OP(kLogic, SetExcludeWindows),
      MARL_OP(kLogic, SetIncludeWindows2),
      MARL_OP(kLogic, StartCameraPreview2),
      MARL_OP(kLogic, StopCameraPreview2),
      MARL_OP(kLogic, IsCameraCaptureStarted),
      MARL_OP(kLogic, IsImageCaptureStarted),
      MARL_OP(kLogic, IsCameraUsed),
      MARL_OP(kCaller, PostVideoFrame2),
      MARL_OP(kLogic, StartCameraStream),
      MARL_OP(kLogic, StopCameraStream),
      MARL_OP(kLogic, StartCameraShare),
      MARL_OP(kLogic, StopCameraShare),
      MARL_OP(kLogic, StartShareStream),
      MARL_OP(kLogic, StopShareStream),
      MARL_OP(kLogic, IsShareCaptureStarted),
      MARL_OP(kCaller, PostShareFrame),
      MARL_OP(kLogic, StartFrameLayoutPreview),
      MARL_OP(kLogic, StopFrameLayoutPreview),
      MARL_OP(kLogic, StartFrameLayoutStream),
      MARL_OP(kLogic, StopFrameLayoutStream),
      MARL_OP(kLogic, UpdateFrameLayout2),
      MARL_OP(kLogic, GetRemoteStreamId),
      MARL_OP(kLogic, GetPeerStreamId),
      MARL_OP(kLogic, GetShareStreamId),
      MARL_OP(kLogic, GetCameraPreviewStreamId),
      MARL_OP(kLogic, GetCameraStreamId),
      MARL_OP(kLogic, GetCameraShareStreamId),
      MARL_OP(kLogic, GetImageStreamId),
      MARL_OP(kLogic, GetFrameLayoutPreviewStreamId),
      MARL_OP(kLogic, GetFrameLayoutStreamId),
      MARL_OP(kLogic, StartImageStream),
      MARL_OP(kLogic, StopImageStream),
      MARL_OP(kCaller, PostImageFrame),
      MARL_OP(kCallback, SetLocalFocusSubscribeItem),
      MARL_OP(kLogic, GetVideoFrame2),
      MARL_OP(kCaller, PostCursorFrame2),
      MARL_OP(kLogic, GetVideoCursorFrame2),
      MARL_OP(kLogic, GetVideoCursorHideState2),
      MARL_OP(kLogic, GetLastShareFrame),
      MARL_OP(kLogic, PauseCameraShare),
      MARL_OP(kLogic, ResumeCameraShare),
      MARL_OP(kLogic, GetLastShareStreamId),
      MARL_OP(kLogic, CreateCustomSession),
      MARL_OP(kLogic, ReleaseCustomSession),
      MARL_OP(kLogic, CreateRecvStream),
      MARL_OP(kLogic, CreateSendStream),
      MARL_OP(kLogic, CreateBypassStream),
      MARL_OP(kLogic, ReleaseRecvStream),
      MARL_OP(kLogic, ReleaseSendStream),
      MARL_OP(kLogic, ReleaseBypassStream),
      MARL_OP(kCaller, PostCustomSessionVideoFrame),
      MARL_OP(kLogic, PushCustomSessionVideoNetData),
      MARL_OP(kLogic, PushCursorNetData),
      MARL_OP(kLogic, PushCustomSessionCursorNetData),
      MARL_OP(kLogic, SetCaptureFrameRate),
      MARL_OP(kLogic, SetSwitchSubscribe),
      MARL_OP(kLogic, GetAvcEncodeList),
      MARL_OP(kLogic, GetAvcDecodeList),
      MARL_OP(kLogic, SetAvcNetworkInfo),
      MARL_OP(kCaller, PostRemoteCursorFrame),
  };
}

TEST(VideoApiOperations, EachRunsItsModuleOperationOnceOnItsThreadAndAnswersItsFailure) {
  beamora::testing::Framework framework;
  const auto rows = AllOperations();
  // The total and the three counts below must change with the table. They add up, 12 + 36 + 155 =
  // 203, so one more kLogic row means 204 here and 156 there.
  ASSERT_EQ(rows.size(), 203u);
  const auto count = [&](Thread thread) {
    return std::count_if(rows.begin(), rows.end(), [&](const OperationRow& row) { return row.thread == thread; });
  };
  EXPECT_EQ(count(Thread::kCaller), 12);
  EXPECT_EQ(count(Thread::kCallback), 36);
  EXPECT_EQ(count(Thread::kLogic), 155);
  // Each executor's thread is looked up once and compared in every row, which holds as long as an
  // executor keeps to one thread.
  const auto logic = ThreadOf(Fiber::GetLogicExecutor());
  const auto callback = ThreadOf(Fiber::GetCallbackExecutor());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake for each row starts with no recorded calls, as the exact count in
    // ExpectModuleCall needs. `registered` is declared after it and so is destroyed first.
    auto fake = std::make_shared<FakeVideo>();
    RegisteredModule<Video> registered(fake);
    const auto expected = row.thread == Thread::kLogic      ? logic
                          : row.thread == Thread::kCallback ? callback
                                                            : std::this_thread::get_id();
    row.check(*fake, expected);
    // Lets work left over from this row finish before its fake goes out of scope. The logic
    // executor goes first, so that whatever its tasks post to the callback executor is already
    // queued when that one is drained.
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }
}


}  // namespace
}  // namespace marl::video::test
