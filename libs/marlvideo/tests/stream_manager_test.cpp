// The stream graph's manager against scripted capture-module sources: the
// chains it builds, what reaches its delivery signals, its share-frame cache
// and its lifecycle.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "capture_harness.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_stream_capture.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video_profile/video_profile_impl.h"

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::FakeDeliveryFrame;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using Kind = video::CaptureSourceKind;
using Edges = std::multiset<std::string>;

// The id of the first synthetic camera that SetUp installs; the second one ends in 1.
const char* const kCamera = "beamora-fake-camera-0";

// Planes carry their address as an integer, so it goes through intptr_t to become a pointer again.
uint8_t* Bytes(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

// Joins the bytes of the planes in order. It reads through the stored addresses, so the frame must
// still be held by someone while this runs.
std::vector<uint8_t> Content(const marl::video::VideoFrame& frame) {
  std::vector<uint8_t> bytes;
  for (const auto& plane : frame.planes) bytes.insert(bytes.end(), Bytes(plane.data), Bytes(plane.data) + plane.len);
  return bytes;
}

// Runs a real manager on fake capture sources. Each test starts with an initialized manager and an
// empty graph, drives it through the harness, and compares the graph, the stream ids and the
// deliveries recorded by the connected handler. TearDown then checks that nothing is still held.
class StreamManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(UseDefaultSyntheticCameras(2));
    manager = std::make_shared<video::VideoStreamManager>(harness.frames, harness.captureExecutor);
    harness.OnLogic([&] { manager->Init(); });
    // The bytes are copied inside the handler because the frame may be released as soon as
    // delivery ends. The mutex covers both containers, since the handler runs on whichever thread
    // delivers.
    connection = manager->onVideoFrameDelivery->Connect(
        [this](const std::string& id, const marl::video::VideoFrame& frame) {
          std::lock_guard<std::mutex> lock(mutex);
          delivered.push_back(id);
          lastContent[id] = Content(frame);
        });
  }
  void TearDown() override {
    // Uninit comes first, to stop sources and release the cached frame, and the drain lets queued
    // work finish before the handler and the manager go away. Checking NothingHeld any earlier
    // would count frames that were still in use. Tests that already called Uninit repeat it here.
    harness.OnLogic([&] { manager->Uninit(); });
    harness.DrainExecutors();
    connection = marl::base::threading::ScopedSignalConnection();
    manager.reset();
    EXPECT_TRUE(harness.NothingHeld());
    sources->Uninstall();
    ClearSyntheticCameras();
  }

  // The graph as "FromType->ToType" edges, read from the manager's dump.
  Edges Topology() {
    // Captures only what is logged from here on; if several dump lines appear, the last one wins.
    LogCapture log;
    manager->DumpVideoStreamInfo();
    std::string line;
    for (const auto& l : log.Lines()) {
      if (l.find("VideoStreamManager::DumpVideoStreamInfo, current streamInfo=") != std::string::npos) line = l;
    }
    // A multiset, because two chains of the same node types give equal strings and each must
    // count.
    Edges edges;
    // Matches "[Type:id]" or "[Type:id, Types:ids]" with comma-separated successors.
    // "[ShareSource:1, RotateFilter,RotateFilter:2,3]" yields "ShareSource->RotateFilter" twice.
    // The ids are left out of the edges, so expectations do not depend on how nodes were numbered.
    static const std::regex node(R"(\[(\w+):(\d+)(?:, ([\w,]+):([\d,]+))?\])");
    for (std::sregex_iterator it(line.begin(), line.end(), node), end; it != end; ++it) {
      const std::string from = (*it)[1];
      std::string to = (*it)[3];
      // A node without successors is entered by its bare name, so each sink adds one "Sink", and a
      // camera with no consumer shows as "CameraSource".
      if (to.empty()) {
        edges.insert(from);
        continue;
      }
      std::size_t start = 0;
      while (start <= to.size()) {
        const auto comma = to.find(',', start);
        // For the last name comma is npos; the length is then far larger than the string, and
        // substr cuts it at the end.
        edges.insert(from + "->" + to.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return edges;
  }
  std::set<std::string> StreamIds() {
    std::set<std::string> ids;
    for (const auto& [id, node] : manager->GetStreamIdMap()) ids.insert(id);
    return ids;
  }
  // Returns -1 when the camera has no source node, as distinct from 0, a running source that no
  // stream uses.
  int UseCount() {
    auto camera = manager->GetCameraSourceStream(manager->GetCameraSourceNodeId(kCamera));
    return camera ? camera->RefCount() : -1;
  }
  std::vector<std::string> Delivered() {
    std::lock_guard<std::mutex> lock(mutex);
    return delivered;
  }

  // Declared first, so the fake factory is installed before the harness and the manager exist and
  // is destroyed after them.
  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
  std::shared_ptr<video::VideoStreamManager> manager;
  // Members are destroyed in reverse order, so the mutex and the containers below would go before
  // this connection does. TearDown therefore disconnects explicitly while the handler's data still
  // exists.
  marl::base::threading::ScopedSignalConnection connection;
  std::mutex mutex;
  std::vector<std::string> delivered;
  std::map<std::string, std::vector<uint8_t>> lastContent;
};

marl::video::ShareInfo Screen() {
  marl::video::ShareInfo info;
  info.handle = 1;
  info.screenWidth = 1280;
  info.screenHeight = 720;
  info.maxSampleRate = 30;
  return info;
}

TEST_F(StreamManagerTest, ShareStreamsOfTwoTalksReceiveTheCapturedFramesAndTheLastIsCached) {
  // Without a running share capture the stream is refused with an empty id. The same call succeeds
  // below once the capture has started.
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartShareStream(7, false); }), "");
  harness.OnLogic([&] { manager->StartShareCapture(Screen(), false); });
  auto source = sources->Last(Kind::Data);
  ASSERT_TRUE(source && source->Running());
  // The handle 1 from Screen() arrives at the capture source as its target.
  EXPECT_EQ(source->Starts().at(0).screen.target, 1);
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartShareStream(7, false); }), video::ShareStreamId(7));
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartShareStream(8, true); }), video::ShareStreamId(8));
  // One source feeds a separate rotate filter and sink for each talk: two edges out of the source,
  // two into sinks, and two bare sinks.
  EXPECT_EQ(Topology(), (Edges{"ShareSource->RotateFilter", "ShareSource->RotateFilter", "RotateFilter->Sink",
                               "RotateFilter->Sink", "Sink", "Sink"}));

  const auto first = FakeDeliveryFrame::Bgra(64, 48, 0xff102030);
  source->DeliverFrame(first);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"Share,TalkId=7", "Share,TalkId=8"}));
  EXPECT_EQ(lastContent["Share,TalkId=7"], lastContent["Share,TalkId=8"]);
  // Another colour than the first frame, so comparing bytes can tell which of the two the cache
  // holds.
  const auto second = FakeDeliveryFrame::Bgra(64, 48, 0xff405060);
  source->DeliverFrame(second);

  // One share-cache reference, on the second frame; the copy handed out is
  // the caller's own.
  const auto copy = manager->GetLastShareFrame();
  ASSERT_GT(copy.frameId, 0);
  // Saved before more frames arrive, as the reference for the comparison after the cache has moved
  // on and been emptied.
  const auto copyBytes = Content(copy);
  EXPECT_EQ(copyBytes, lastContent["Share,TalkId=8"]);
  EXPECT_FALSE(manager->GetLastShareStreamId().empty());
  // Ten more deliveries replace the cached frame again and again; a copy that shared memory with
  // the cache would change.
  for (int i = 0; i < 10; ++i) source->DeliverFrame(FakeDeliveryFrame::Bgra(64, 48, 0xff000000u + i));
  harness.OnLogic([&] { manager->StopShareStream(8); });
  EXPECT_EQ(Topology(), (Edges{"ShareSource->RotateFilter", "RotateFilter->Sink", "Sink"}));
  EXPECT_EQ(StreamIds(), (std::set<std::string>{"Share,TalkId=7"}));
  // Stopping the capture also removes talk 7's stream, which was not stopped itself, and empties
  // the cache: the id becomes empty and the frame id 0.
  harness.OnLogic([&] { manager->StopShareCapture(); });
  EXPECT_TRUE(manager->GetLastShareStreamId().empty());
  EXPECT_EQ(manager->GetLastShareFrame().frameId, 0);
  EXPECT_EQ(Content(copy), copyBytes) << "the handed-out copy changed after the cache moved on";
  harness.frames->AcquireFrame(copy.frameId, 3);
  harness.frames->ReleaseFrame(copy.frameId, 3);
  EXPECT_EQ(Topology(), Edges{});
  EXPECT_FALSE(source->Running());
}

TEST_F(StreamManagerTest, ShareCacheHoldsOneReferenceAndUninitReleasesIt) {
  harness.OnLogic([&] {
    manager->StartShareCapture(Screen(), false);
    manager->StartShareStream(7, false);
  });
  auto source = sources->Last(Kind::Data);
  source->DeliverFrame(FakeDeliveryFrame::I420(32, 32));
  // The second frame must push the first out of the cache. If the old reference were kept, the
  // count below would be 2.
  source->DeliverFrame(FakeDeliveryFrame::I420(32, 32));
  ASSERT_EQ(harness.frames->FrameCount(), 1u) << "only the cached frame stays";
  // Opened before the first Uninit, so it covers both calls.
  LogCapture log;
  harness.OnLogic([&] { manager->Uninit(); });
  EXPECT_EQ(harness.frames->FrameCount(), 0u);
  EXPECT_FALSE(source->Running());
  // The repeated call is logged too but must not release the cached frame again; that would show
  // as a "can not find frame" line.
  harness.OnLogic([&] { manager->Uninit(); });
  EXPECT_EQ(log.Count("VideoStreamManager::Uninit"), 2);
  EXPECT_EQ(log.Count("can not find frame"), 0);

  // Node ids keep counting across Init.
  harness.OnLogic([&] { manager->Init(); });
  const int a = harness.OnLogic([&] { return manager->CreateSinkStream("a", false)->GetStreamNodeId(); });
  harness.OnLogic([&] {
    manager->Uninit();
    manager->Init();
  });
  const int b = harness.OnLogic([&] { return manager->CreateSinkStream("b", false)->GetStreamNodeId(); });
  // Exactly one more than a: going through Uninit and Init neither restarts the numbering nor uses
  // up an id, so an old id cannot come to mean a new node.
  EXPECT_EQ(b, a + 1);
}

TEST_F(StreamManagerTest, CameraChainsFollowTheirConsumers) {
  struct Step {
    std::function<void(video::VideoStreamManager&)> call;
  };
  // The calls run in order on an empty graph, then the edges, the stream ids and the camera's use
  // count are compared.
  struct Case {
    const char* name;
    std::vector<std::function<void(video::VideoStreamManager&)>> calls;
    Edges edges;
    std::set<std::string> ids;
    int useCount;
  };
  const auto start = [](video::VideoStreamManager& m) { m.StartCameraCapture(kCamera, {640, 480, 30}); };
  const auto preview = [](video::VideoStreamManager& m) { m.StartCameraPreview(kCamera); };
  const auto stopPreview = [](video::VideoStreamManager& m) { m.StopCameraPreview(kCamera); };
  // With 0 as its second argument the stream takes the plain chain; the 5 used for the focus
  // stream brings in face detection and face focus.
  const auto plain = [](video::VideoStreamManager& m) { m.StartCameraStream(1, 0, kCamera); };
  const auto stopPlain = [](video::VideoStreamManager& m) { m.StopCameraStream(1, kCamera); };
  const auto focus = [](video::VideoStreamManager& m) { m.StartCameraStream(2, 5, kCamera); };
  const auto stopFocus = [](video::VideoStreamManager& m) { m.StopCameraStream(2, kCamera); };
  const auto share = [](video::VideoStreamManager& m) { m.StartCameraShare(3, kCamera); };
  const std::string previewId = video::CameraPreviewStreamId(kCamera);
  const std::string plainId = video::CameraStreamId(1, kCamera);
  const std::string focusId = video::CameraStreamId(2, kCamera);
  const std::string shareId = video::CameraShareStreamId(3, kCamera);
  // The part shared by the plain chains. Sinks are left out because their number depends on the
  // case.
  const Edges base{"CameraSource->RotateFilter", "RotateFilter->EfxFilter"};
  // Takes the edges by value, so adding to them leaves base unchanged for the next case.
  const auto with = [](Edges e, std::initializer_list<const char*> more) {
    for (const char* m : more) e.insert(m);
    return e;
  };
  // Face detection is inserted between rotation and effects, so it affects the path of the other
  // streams too, and it leaves with the last focus stream. A camera share branches off at the
  // rotate filter and bypasses the effects. The use count follows the consumers: a repeated
  // preview counts once, and stopping every stream leaves the source at 0. StopCameraCapture
  // removes the whole chain, hence -1.
  const std::vector<Case> cases = {
      {"preview twice", {start, preview, preview}, with(base, {"EfxFilter->Sink", "Sink"}), {previewId}, 1},
      {"preview, plain and face-focus streams",
       {start, preview, plain, focus},
       {"CameraSource->RotateFilter", "RotateFilter->FaceDetectFilter", "FaceDetectFilter->EfxFilter",
        "EfxFilter->Sink", "EfxFilter->Sink", "EfxFilter->FaceFocusFilter", "FaceFocusFilter->MaskToGrayFilter",
        "MaskToGrayFilter->Sink", "Sink", "Sink", "Sink"},
       {previewId, plainId, focusId},
       3},
      {"the last face-focus stream stops: face detection leaves beside two sinks",
       {start, preview, plain, focus, stopFocus},
       with(base, {"EfxFilter->Sink", "EfxFilter->Sink", "Sink", "Sink"}),
       {previewId, plainId},
       2},
      {"preview and plain stop first, then the face-focus stream",
       {start, preview, plain, focus, stopPreview, stopPlain},
       {"CameraSource->RotateFilter", "RotateFilter->FaceDetectFilter", "FaceDetectFilter->EfxFilter",
        "EfxFilter->FaceFocusFilter", "FaceFocusFilter->MaskToGrayFilter", "MaskToGrayFilter->Sink", "Sink"},
       {focusId},
       1},
      {"everything stopped", {start, preview, plain, focus, stopPreview, stopPlain, stopFocus}, {"CameraSource"}, {}, 0},
      {"camera share beside a preview", {start, preview, share},
       with(base, {"EfxFilter->Sink", "RotateFilter->Sink", "Sink", "Sink"}), {previewId, shareId}, 2},
      {"camera share stays when the preview stops", {start, preview, share, stopPreview},
       {"CameraSource->RotateFilter", "RotateFilter->Sink", "Sink"}, {shareId}, 1},
      {"StopCameraCapture under a full chain",
       {start, preview, plain, focus, share, [](video::VideoStreamManager& m) { m.StopCameraCapture(kCamera); }},
       {},
       {},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& call : c.calls) harness.OnLogic([&] { call(*manager); });
    EXPECT_EQ(Topology(), c.edges);
    EXPECT_EQ(StreamIds(), c.ids);
    EXPECT_EQ(UseCount(), c.useCount);
    // Empties the graph so that the next case starts from nothing. In the last case the camera is
    // already stopped, which makes this a repeated stop.
    harness.OnLogic([&] { manager->StopCameraCapture(kCamera); });
    EXPECT_EQ(Topology(), Edges{});
    EXPECT_TRUE(StreamIds().empty());
  }
}

TEST_F(StreamManagerTest, AFailedCameraStartLeavesOneSourceAfterTheRestart) {
  // Makes the fake camera's start fail until the result is set back to 0 below.
  sources->SetStartResult(Kind::Camera, -1);
  harness.OnLogic([&] { manager->StartCameraCapture(kCamera, {640, 480, 30}); });
  EXPECT_FALSE(harness.OnLogic([&] { return manager->IsCameraCaptureStarted(kCamera); }));
  // A camera whose start failed counts as not started, so a preview on it is refused.
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartCameraPreview(kCamera); }), "");
  sources->SetStartResult(Kind::Camera, 0);
  harness.OnLogic([&] { manager->StartCameraCapture(kCamera, {640, 480, 30}); });
  EXPECT_TRUE(harness.OnLogic([&] { return manager->IsCameraCaptureStarted(kCamera); }));
  // A source left over from the failed attempt would add a second "CameraSource" here.
  EXPECT_EQ(Topology(), Edges{"CameraSource"});
  EXPECT_EQ(sources->Alive(), 1) << "the failed source's capture was destroyed";
  harness.OnLogic([&] { manager->StopCameraCapture(kCamera); });
  EXPECT_EQ(Topology(), Edges{});
  EXPECT_EQ(sources->Alive(), 0);
}

TEST_F(StreamManagerTest, CameraFramesReachEverySinkOfTheChain) {
  harness.OnLogic([&] {
    manager->StartCameraCapture(kCamera, {640, 480, 30});
    manager->StartCameraPreview(kCamera);
    manager->StartCameraStream(1, 0, kCamera);
  });
  auto source = sources->Last(Kind::Camera);
  source->DeliverFrame(FakeDeliveryFrame::I420(32, 24, 0x10, 0x20, 0x30));
  auto got = Delivered();
  // The order in which the sinks deliver is not part of the expectation, so the ids are sorted
  // first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{video::CameraPreviewStreamId(kCamera), video::CameraStreamId(1, kCamera)}));
  EXPECT_EQ(lastContent[video::CameraStreamId(1, kCamera)], lastContent[video::CameraPreviewStreamId(kCamera)]);
  // Unlike the share, which keeps its last frame cached, a camera chain holds nothing once
  // delivery is done.
  EXPECT_EQ(harness.frames->FrameCount(), 0u);
}

TEST_F(StreamManagerTest, ADeliveryHandlerThatThrowsNeverReachesTheCaptureThread) {
  harness.OnLogic([&] {
    manager->StartShareCapture(Screen(), false);
    manager->StartShareStream(7, false);
  });
  // Connected beside the fixture's own handler, so the signal now has one listener that works and
  // one that throws.
  auto throwing = manager->onVideoFrameDelivery->Connect(
      [](const std::string&, const marl::video::VideoFrame&) { throw std::runtime_error("broken listener"); });
  LogCapture log;
  auto source = sources->Last(Kind::Data);
  // These calls run on the test's thread, so an exception escaping the graph would fail the test
  // here. Three frames raise three times, yet the failure is logged once.
  for (int i = 0; i < 3; ++i) source->DeliverFrame(FakeDeliveryFrame::Bgra(16, 16));
  EXPECT_EQ(log.Count("stream handler Share,TalkId=7 raised: broken listener"), 1);
}

TEST_F(StreamManagerTest, SubscriptionsShareOneSinkPerUserAndReleaseItWithTheLastSource) {
  std::vector<std::string> signals;
  auto requests = manager->onSubscribeStreamRequest->Connect(
      [&](int talk, marl::video::VideoType type, const std::vector<int>& adds, const std::vector<int>& removes) {
        // Writes each signal as "talk type +[added users] -[removed users]", which lets one list
        // comparison check order and content.
        signals.push_back(fmt::format("{} {} +[{}] -[{}]", talk, static_cast<int>(type), fmt::join(adds, ","),
                                      fmt::join(removes, ",")));
      });
  const auto subscribe = [&](int type, std::vector<video::SubscribeRequestItem> add,
                             std::vector<video::SubscribeRequestItem> remove) {
    harness.OnLogic([&] { manager->OnSubscribeRequest(1, type, add, remove); });
  };
  const std::string video3 = "Remote,TalkId=1,UserId=3,VideoType=Video";
  // The chain of a single subscribed video source. A share source, further down, goes straight to
  // its sink without the filters.
  const Edges oneVideo{"RemoteSource->FaceFocusFilter", "FaceFocusFilter->MaskToGrayFilter", "MaskToGrayFilter->Sink",
                       "Sink"};
  // The first number names the source and the second the user. The signal reports user 3, not
  // source 7.
  subscribe(0, {{7, 3, 7}}, {});
  EXPECT_EQ(Topology(), oneVideo);
  EXPECT_EQ(StreamIds(), (std::set<std::string>{video3}));
  subscribe(0, {{9, 3, 9}, {7, 3, 7}}, {});  // a second source of user 3, and id 7 again
  Edges twoVideo = oneVideo;
  for (const char* e : {"RemoteSource->FaceFocusFilter", "FaceFocusFilter->MaskToGrayFilter", "MaskToGrayFilter->Sink"})
    twoVideo.insert(e);
  // The second source brings its own filters, so three edges appear twice, but there is still one
  // bare "Sink": both sources feed the same one. The repeated id 7 adds nothing.
  EXPECT_EQ(Topology(), twoVideo);
  // Dropping one of the two sources keeps the sink for the other.
  subscribe(0, {}, {{7, 3, 7}});
  EXPECT_EQ(Topology(), oneVideo);
  EXPECT_EQ(StreamIds(), (std::set<std::string>{video3}));
  subscribe(0, {}, {{9, 3, 9}});
  EXPECT_EQ(Topology(), Edges{});
  subscribe(1, {{5, 3, 5}}, {});
  EXPECT_EQ(Topology(), (Edges{"RemoteSource->Sink", "Sink"}));
  EXPECT_EQ(StreamIds(), (std::set<std::string>{"Remote,TalkId=1,UserId=3,VideoType=Share"}));
  // The switch case: user 3 moved from share source 5 to 6; the sink stays.
  subscribe(1, {{6, 3, 6}}, {});
  subscribe(1, {}, {{5, 3, 6}});
  EXPECT_EQ(Topology(), (Edges{"RemoteSource->Sink", "Sink"}));
  subscribe(1, {}, {{6, 3, 6}});
  subscribe(0, {}, {});
  // Nine requests give nine signals. User 3 is listed as added with its first source and as
  // removed with its last; the steps between, and the empty request, signal with empty lists.
  EXPECT_EQ(signals, (std::vector<std::string>{"1 0 +[3] -[]", "1 0 +[] -[]", "1 0 +[] -[]", "1 0 +[] -[3]",
                                                "1 1 +[3] -[]", "1 1 +[] -[]", "1 1 +[] -[]", "1 1 +[] -[3]",
                                                "1 0 +[] -[]"}));
  EXPECT_EQ(Topology(), Edges{});

  // Bypass streams: type 2 makes a share sink whose id reads "Video".
  EXPECT_EQ(harness.OnLogic([&] { return manager->CreateBypassStream(1, 2, 1234); }),
            "Remote,TalkId=1,UserId=1234,VideoType=Video");
  std::vector<std::string> cursors;
  auto cursorConnection = manager->onCursorFrameDelivery->Connect(
      [&](const std::string& id, const marl::video::CursorFrame&) { cursors.push_back(id); });
  marl::video::CursorFrame cursor;
  // The same talk, user and type as the bypass stream, so the cursor frame must come out under
  // that stream's id.
  manager->PostRemoteCursorFrame(1, 1234, 2, cursor);
  EXPECT_EQ(cursors, std::vector<std::string>{"Remote,TalkId=1,UserId=1234,VideoType=Video"});
  harness.OnLogic([&] { manager->ReleaseBypassStream(1, 2, 1234); });
  EXPECT_EQ(Topology(), Edges{});
}

TEST_F(StreamManagerTest, PostingIntoAMissingSourceLogsTheFirstAndEvery300th) {
  LogCapture log;
  auto frame = harness.frames->AllocVideoFrame(16, 16, marl::video::PixelFormat::I420);
  // With no share capture there is no source to post to. 301 posts are enough to produce the first
  // line and one repeat, so two lines are expected and not 301.
  for (int i = 0; i < 301; ++i) manager->PostShareFrame(*frame);
  EXPECT_EQ(log.Count("VideoStreamManager::GetVideoStream video stream is null, streamNodeId = 0"), 2);
  // The remaining reference is the one from the allocation. A post that kept its own would leave
  // the count above 1.
  EXPECT_EQ(harness.frames->ReferenceCount(frame->frameId), 1) << "each post gave its reference back";
}

TEST_F(StreamManagerTest, EffectsTestFileReplacesTheConfigurationOnlyWhenUsable) {
  beamora::testing::TempProfile profile;
  beamora::testing::TempDir dir("stream_efx");
  const auto write = [&](const std::string& name, const std::string& text) {
    const auto path = (dir.path / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  struct Case {
    const char* name;
    std::string key;
    bool used;
    std::string config;
  };
  // The accepted text comes back in compact form with sorted keys, so "modules" moves ahead of
  // "name". The 2 MiB case is a pair of brackets around spaces and must reduce to "[]", which it
  // can do only if the file is read to its end. Refused files leave the output empty.
  const std::vector<Case> cases = {
      {"unset", "", false, ""},
      {"missing", (dir.path / "none.json").string(), false, ""},
      {"valid", write("valid.json", "[ {\"name\" : \"direct_out\", \"modules\" : [] } ]"), true,
       "[{\"modules\":[],\"name\":\"direct_out\"}]"},
      {"2 MiB", write("big.json", "[" + std::string(2 * 1024 * 1024, ' ') + "]"), true, "[]"},
      {"not JSON", write("bad.json", "{not json"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    marl::base::profile::ProfileSet("video.efx.config_file", c.key);
    std::string config;
    EXPECT_EQ(manager->ReadEfxTestConfig(config), c.used);
    EXPECT_EQ(config, c.config);
  }
  // Clears the path left by the last case, so that InitEfx does not run with that file configured.
  marl::base::profile::ProfileSet("video.efx.config_file", std::string());
  harness.OnLogic([&] { manager->InitEfx("[]"); });
  EXPECT_EQ(manager->GetMaskToGrayProcessor(), nullptr) << "no plug-in offers the factory yet";
  EXPECT_FALSE(manager->IsEffectSupport("beauty", "beauty"));

  // Local operations reach the graph's "direct_out" effects filters.
  LogCapture log;
  manager->LocalSetEffectEnable("beauty", true);
  // No camera chain exists yet, so there is no effects filter for the call to reach.
  EXPECT_EQ(log.Count("Video Effect Module Proxy Start Effect"), 0);
  // The preview chain contains an effects filter, which gives the two calls below a target.
  harness.OnLogic([&] {
    manager->StartCameraCapture(kCamera, {640, 480, 30});
    manager->StartCameraPreview(kCamera);
  });
  manager->LocalSetEffectEnable("beauty", false);
  manager->LocalSetParam("beauty", "{\"level\":3}");
  // One line per call, because the graph has a single effects filter. The spelling must match the
  // logged text exactly.
  EXPECT_EQ(log.Count("Video Effect Module Proxy Sop Effect Group Name[direct_out], Effect Name[beauty], Module Is Null"), 1);
  EXPECT_EQ(log.Count("Video Effect Module Proxy Set Param Group Name[direct_out], Effect Name[beauty], Module Is Null"), 1);
}

// A stop posted while a start-side operation awaits its window task on the
// video executor runs after that operation, not in between.
TEST_F(StreamManagerTest, AStopWaitsForTheOperationThatAwaitsItsWindowTask) {
  harness.OnLogic([&] { manager->StartShareCapture(Screen(), false); });
  auto source = sources->Last(Kind::Data);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Occupies the video executor until the gate opens, so a window task posted after it has to
  // wait. The future is captured by value, so the task does not depend on the local variable.
  harness.captureExecutor->Post([open] { open.wait(); }, "test.hold");
  std::promise<void> excluded, stopped, queued;
  Fiber::Async(
      [&] {
        // Has to wait for its window task, which is queued behind the held one, so it is still
        // unfinished when the stop is started.
        manager->SetExcludeWindows({11, 12});
        excluded.set_value();
      },
      Fiber::GetLogicExecutor(), "test.exclude");
  Fiber::Async(
      [&] {
        manager->StopShareCapture();
        stopped.set_value();
      },
      Fiber::GetLogicExecutor(), "test.stop");
  // Runs once the stop has either finished or suspended on the graph lock.
  Fiber::Async([&] { queued.set_value(); }, Fiber::GetLogicExecutor(), "test.queued");
  queued.get_future().wait();
  EXPECT_TRUE(source->Running()) << "the stop ran while the window task was pending";
  gate.set_value();
  // Both operations must finish before the call list is read and before this function returns,
  // because their lambdas hold references to its local promises.
  excluded.get_future().wait();
  stopped.get_future().wait();
  std::vector<std::string> order;
  for (const auto& call : source->Calls()) {
    if (call.name == "SetNotNecessaryHandles" || call.name == "Stop") order.push_back(call.name);
  }
  ASSERT_FALSE(order.empty());
  // The handles must reach the source ahead of Stop; the reverse order would mean the stop had cut
  // into the suspended operation.
  EXPECT_EQ(order.front(), "SetNotNecessaryHandles");
  EXPECT_FALSE(source->Running());
}

TEST_F(StreamManagerTest, EqualFrameLayoutsShareOneFilterThatOutlivesOneOfItsCameras) {
  const char* const second = "beamora-fake-camera-1";
  harness.OnLogic([&] {
    manager->StartCameraCapture(kCamera, {640, 480, 30});
    manager->StartCameraCapture(second, {640, 480, 30});
  });
  marl::video::FrameLayoutInfo layout;
  layout.width = 1280;
  layout.height = 480;
  layout.frameRate = 15;
  // Two 640x480 pictures side by side on the 1280x480 canvas: the first camera starts at x = 0,
  // the second at x = 640.
  layout.positionInfoList = {{999, kCamera, 0, 0, 640, 480}, {999, second, 640, 0, 640, 480}};
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartFrameLayoutPreview(layout); }), "Camera,Use=FrameLayoutPreview");
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartFrameLayoutStream(4, layout); }),
            "Camera,Use=FrameLayoutStream,TalkId=4");
  const Edges both{"CameraSource->FrameLayoutFilter", "CameraSource->FrameLayoutFilter", "FrameLayoutFilter->Sink",
                   "FrameLayoutFilter->Sink", "Sink", "Sink"};
  // Two edges into the layout filter and two out of it mean one shared filter. A filter for each
  // stream would have given four incoming edges.
  EXPECT_EQ(Topology(), both);
  // The first camera is used twice, by the preview and by the stream, although both go through one
  // filter.
  EXPECT_EQ(UseCount(), 2);
  // Stopping one camera keeps the composition for the other one.
  harness.OnLogic([&] { manager->StopCameraCapture(second); });
  EXPECT_EQ(Topology(), (Edges{"CameraSource->FrameLayoutFilter", "FrameLayoutFilter->Sink", "FrameLayoutFilter->Sink",
                               "Sink", "Sink"}));
  harness.OnLogic([&] {
    // Both stops pass the original layout, which still names the stopped second camera; they must
    // find their streams all the same.
    manager->StopFrameLayoutPreview(layout);
    manager->StopFrameLayoutStream(4, layout);
  });
  EXPECT_EQ(StreamIds(), std::set<std::string>{});
  // An unknown camera is refused before anything changes.
  EXPECT_EQ(harness.OnLogic([&] { return manager->StartFrameLayoutPreview(layout); }), "");
}

TEST_F(StreamManagerTest, CameraListIsBoundedByTheProfileAndQualityNeedsAnInterval) {
  beamora::testing::TempProfile profile;
  auto cameras = harness.OnLogic([&] { return manager->EnumCameraList(); });
  ASSERT_EQ(cameras.size(), 2u);  // the two synthetic cameras
  EXPECT_EQ(cameras[0].deviceId, kCamera);
  EXPECT_FALSE(cameras[0].friendlyName.empty());
  // A limit of 1 cuts the list from the two installed cameras to one.
  marl::base::profile::ProfileSet("device.camera.max_mun", 1);
  EXPECT_EQ(harness.OnLogic([&] { return manager->EnumCameraList(); }).size(), 1u);
  manager->SetCaptureQualityTimeInterval(0);
  EXPECT_EQ(manager->GetCaptureQuality(), "") << "no interval, no report";
}

// The capture sink of a graph source names the source's kind and description
// in its lines: a converted frame (debug), a slot that throws, a frame the
// pool cannot hold.
TEST_F(StreamManagerTest, CaptureSinkLinesNameTheSourceKindAndDescription) {
  // A small pool of its own, in place of the harness's, lets the test produce a frame that cannot
  // be stored. The first level's size is 1 << 21 = 2097152 bytes.
  auto pool = std::make_shared<video::VideoFrameMemoryPool>(
      std::vector<video::MemLevelConfig>{{1 << 21, 1, 1}, {1 << 23, 0, 0}});
  auto frames = std::make_shared<video::FrameManager>(pool);
  auto capture = std::make_shared<video::ImageSourceCapture>("/tmp/pic.jpg", marl::video::ImageInfo{16, 16});
  capture->SetFrameManager(frames);
  int calls = 0;
  // Counts before it throws, so the count shows whether a frame reached the slot at all.
  auto slot = capture->onVideoFrame->Connect([&](const marl::video::VideoFrame&) {
    ++calls;
    throw std::runtime_error("slot");
  });
  LogCapture log;
  capture->Init();
  ASSERT_TRUE(capture->StartSourceStreamCapture());
  auto source = sources->Last(Kind::Picture);
  auto small = FakeDeliveryFrame::I420(16, 16);
  // The line for a converted frame is written at debug level, so the level is raised for this one
  // delivery and then set back.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  source->DeliverFrame(small);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Contains("on frame capture, sourceType = 3 description=/tmp/pic.jpg frameCount=1 width=16 height=16 maskdata="));
  EXPECT_TRUE(log.Contains("on frame capture, exception with error, sourceType = 3 description=/tmp/pic.jpg"));
  EXPECT_EQ(frames->FrameCount(), 0u) << "the frame is released after the slot threw";
  // 1280x720 needs more than the first level's 2 MiB; the second is closed.
  auto big = FakeDeliveryFrame::I420(1280, 720);
  source->DeliverFrame(big);
  // Still 1 from the small frame: the conversion failed, so the slot was not called for the big
  // one.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Contains(
      "CaptureSink::OnFrameIncoming::ConvertZrtcVideoFrame:code=902814, sourceType = 3 description=/tmp/pic.jpg"));
  EXPECT_FALSE(log.Contains("ConvertZrtcVideoFrame:code=[")) << "the capture objects' own wording";
  EXPECT_FALSE(log.Contains("exception with error, talkId="));
  capture->StopSourceStreamCapture();
  capture->Uninit();
}

// The share's cursor split is what the video module asks before it sends
// window lists elsewhere; the sinks' hide state is logged when set.
TEST_F(StreamManagerTest, ShareCursorSplitAndSinkCursorState) {
  LogCapture log;
  // Without a share source the answer is false, and the lookup of node 0 is logged.
  EXPECT_FALSE(harness.OnLogic([&] { return manager->IsShareCursorSplit(); }));
  EXPECT_TRUE(log.Contains("VideoStreamManager::GetVideoStream video stream is null, streamNodeId = 0"));
  for (const bool split : {true, false}) {
    SCOPED_TRACE(split);
    // Stops the capture of the previous round so that the next start uses the new split value. In
    // the first round nothing is running and the stop has no work.
    harness.OnLogic([&] { manager->StopShareCapture(); });
    harness.OnLogic([&] { manager->StartShareCapture(Screen(), split); });
    EXPECT_EQ(harness.OnLogic([&] { return manager->IsShareCursorSplit(); }), split);
  }
  // The capture started in the loop's last round is still running, so the stream is accepted.
  const std::string id = harness.OnLogic([&] { return manager->StartShareStream(7, false); });
  ASSERT_FALSE(id.empty());
  EXPECT_FALSE(manager->GetSinkCursorHideState(id));
  manager->SetVideoCursorHideState(id, true);
  EXPECT_TRUE(manager->GetSinkCursorHideState(id));
  EXPECT_TRUE(log.Contains(fmt::format("SetVideoCursorHideState, streamId = {}, state = true", id)));
  // Setting a state for an unknown stream must not create an entry: reading it back still gives
  // false, and its cursor frame is a default one.
  manager->SetVideoCursorHideState("Share,TalkId=99", true);
  EXPECT_FALSE(manager->GetSinkCursorHideState("Share,TalkId=99"));
  const auto empty = manager->GetSinkCursorFrame("Share,TalkId=99");
  EXPECT_EQ(empty.frameId, 0);
  EXPECT_EQ(empty.format, marl::video::PixelFormat::Unknown);
  harness.OnLogic([&] {
    manager->StopShareStream(7);
    manager->StopShareCapture();
  });
}

// With the video profile's frame log on, every push of received cursor data
// is logged with its size, also when no source takes it.
TEST_F(StreamManagerTest, ReceivedCursorDataIsLoggedWithTheFrameLogOn) {
  beamora::testing::TempProfile profile;
  auto videoProfile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
  // Registered under the interface's type, and before the second manager is built. The fixture's
  // own manager was created without this profile, so the test does not use it.
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::video_profile::VideoProfile), videoProfile);
  auto logged = std::make_shared<video::VideoStreamManager>(harness.frames, harness.captureExecutor);
  harness.OnLogic([&] {
    logged->Init();
    logged->StartShareCapture(Screen(), true);
  });
  const std::vector<uint8_t> bytes(12, 0);
  LogCapture log;
  // Both rounds share one log, so the off round must come first: it expects 0, and the total of 1
  // after the on round shows that the earlier pushes left no line.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    videoProfile->SetFrameLogEnable(on);
    logged->PushCursorNetData(1, bytes);
    // No custom session was set up for talk 4, yet the push must be logged with its talk, ssrc,
    // version and the 12 bytes.
    logged->PushCustomSessionCursorNetData(4, 77, 1, bytes);
    EXPECT_EQ(log.Count("VideoStreamManager::PushCursorNetData version = 1 dataSize = 12"), on ? 1 : 0);
    EXPECT_EQ(log.Count("VideoStreamManager::PushCustomSessionCursorNetData talkId = 4, ssrc = 77 version = 1 "
                        "type = 1 dataSize = 12"),
              on ? 1 : 0);
  }
  // Lets work queued by the pushes finish before the manager is shut down.
  harness.DrainExecutors();
  harness.OnLogic([&] { logged->Uninit(); });
  // The module manager is shared by the whole process, so the profile is removed to keep the frame
  // log setting out of later tests.
  marl::base::module::ModuleManager::GetInstance()->Clear();
}

}  // namespace
}  // namespace marlvideo_test
