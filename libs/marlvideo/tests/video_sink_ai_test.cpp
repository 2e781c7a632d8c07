// The video sink's use of the video AI module: looked up once at
// construction, one converter user per sink, MaskToGray on decoded frames
// while the stream-id switch is off, ReleaseMaskToGray once at teardown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/fake_video_modules.h"
#include "beamora/testing/wait.h"
#include "fake_engine_frame.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/session/video_sink.h"

namespace marl::business::talk::media::video {
namespace {

using client_api::test::RegisteredModule;
using marl::video::test::FakeVideoAi;

int CallsNamed(const FakeVideoAi& fake, const std::string& name) {
  int n = 0;
  // The comparison yields a bool that is added as 0 or 1. The count covers the fake's whole life,
  // so later checks in a test build on earlier calls.
  for (const auto& call : fake.Calls()) n += call.name == name;
  return n;
}

class SinkAiTest : public ::testing::Test {
 protected:
  std::shared_ptr<VideoSink> MakeSink() {
    // The sink looks the AI module up while it is being constructed. A test therefore decides by
    // the order of registration and MakeSink() whether the sink has one.
    return std::make_shared<VideoSink>(7, marl::video::VideoType::Video, m_pool, m_frames, nullptr);
  }
  // Delivers one frame whose mask the engine marked; answers the frame the
  // session received.
  marl::video::VideoFrame Deliver(VideoSink& sink) {
    marl::video::VideoFrame received;
    // The handler writes to a local variable by reference. The scoped connection is declared after
    // that variable and so is cut before it goes away.
    marl::base::threading::ScopedSignalConnection connection =
        sink.onVideoFrame.Connect([&](int, int, const marl::video::VideoFrameProperties&,
                                      const marl::video::VideoFrame& frame, zrtc::IVideoFrame*) { received = frame; });
    marlvideo_test::EngineFrameCounts counts;
    auto description = std::make_shared<marlvideo_test::EngineFrameDescription>();
    // The engine frame points into the fixture's buffers and does not own them. The plane has 16
    // bytes, the size of m_plane.
    description->planes = {{m_plane.data(), 16, 4}};
    // The mask is marked valid and measures 4 by 4, which makes the 16 bytes of m_mask.
    description->mask = {true, 4, 4, 4, m_mask.data(), 16};
    marlvideo_test::FakeEngineFrame frame(counts, description);
    // The signal has to fire inside this call, because the received frame is returned right
    // afterwards and the connection ends with the function.
    sink.OnFrame(3, &frame);
    return received;
  }

  // The pool is declared before the frame manager because members are initialised in this order
  // and the manager is built from the pool.
  std::shared_ptr<VideoFrameMemoryPool> m_pool = std::make_shared<VideoFrameMemoryPool>();
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
  std::vector<uint8_t> m_plane = std::vector<uint8_t>(16, 1);
  std::vector<uint8_t> m_mask = std::vector<uint8_t>(16, 200);
};

TEST_F(SinkAiTest, MaskToGrayRunsOnlyWhileTheSwitchIsOffAndTheTeardownReleasesOnce) {
  auto ai = std::make_shared<FakeVideoAi>();
  RegisteredModule<marl::video_ai::VideoAi> registered(ai);
  ai->SetScript([](const FakeVideoAi::Call& call) -> std::any {
    // An answer of 0 reports a successful conversion. The other calls get an empty result.
    if (call.name == "MaskToGray") return 0;
    return {};
  });
  {
    // The sink is used as constructed, which shows that the stream-id switch starts on. The inner
    // scope destroys it, so the release can be counted before the next sink is made.
    auto on = MakeSink();
    EXPECT_EQ(CallsNamed(*ai, "InitEfxPublic"), 1);
    EXPECT_FALSE(Deliver(*on).gray.hasValidInfo);
    EXPECT_EQ(CallsNamed(*ai, "MaskToGray"), 0) << "switch on";
  }
  EXPECT_EQ(CallsNamed(*ai, "ReleaseMaskToGray"), 1) << "also with the switch on";

  auto off = MakeSink();
  off->SetStreamIdEnable(false);
  const auto converted = Deliver(*off);
  ASSERT_EQ(CallsNamed(*ai, "MaskToGray"), 1);
  const auto arguments =
      std::any_cast<std::tuple<marl::video::MaskInfo, marl::video::MaskInfo>>(ai->LastCall().arguments);
  EXPECT_EQ(std::get<0>(arguments).width, 4);
  EXPECT_EQ(std::get<0>(arguments).dataLen, 16);
  // The gray picture is still invalid when it is handed over. It becomes valid in the delivered
  // frame after the call has answered 0.
  EXPECT_FALSE(std::get<1>(arguments).hasValidInfo);
  EXPECT_TRUE(converted.gray.hasValidInfo) << "0 marks the gray picture valid";

  ai->SetScript([](const FakeVideoAi::Call& call) -> std::any {
    if (call.name == "MaskToGray") return -1;
    return {};
  });
  // The same sink now gets -1 from the converter, and the frame is still delivered but without a
  // valid gray picture.
  EXPECT_FALSE(Deliver(*off).gray.hasValidInfo);
  off.reset();
  // The totals cover both sinks: one added and one released user for the first, and the same again
  // for the second, regardless of how many frames were converted.
  EXPECT_EQ(CallsNamed(*ai, "ReleaseMaskToGray"), 2);
  EXPECT_EQ(CallsNamed(*ai, "InitEfxPublic"), 2);
}

TEST_F(SinkAiTest, WithoutTheModuleAtConstructionTheSinkNeverCallsOne) {
  // The sink is made before the module is registered, and this order is what the test is about.
  // The switch is turned off so that a late lookup would lead to a conversion.
  auto sink = MakeSink();
  sink->SetStreamIdEnable(false);
  auto ai = std::make_shared<FakeVideoAi>();
  RegisteredModule<marl::video_ai::VideoAi> registered(ai);
  EXPECT_FALSE(Deliver(*sink).gray.hasValidInfo);
  // The sink is destroyed before the check so that its teardown is covered as well.
  sink.reset();
  EXPECT_TRUE(ai->Calls().empty());
}

// One sink's teardown while another converts on its own thread: the
// teardown does not wait for the other sink, each sink releases only the
// user it added.
TEST_F(SinkAiTest, OneSinkGoesWhileAnotherConverts) {
  auto ai = std::make_shared<FakeVideoAi>();
  RegisteredModule<marl::video_ai::VideoAi> registered(ai);
  std::promise<void> release;
  // A shared future can be copied into the script, which a plain future would not allow.
  auto released = release.get_future().share();
  std::atomic<bool> converting{false};
  ai->SetScript([&, released](const FakeVideoAi::Call& call) -> std::any {
    if (call.name != "MaskToGray") return {};
    // The flag is set inside the converter call, so the test knows that the second sink is in the
    // middle of a conversion before it goes on.
    converting = true;
    released.wait_for(std::chrono::seconds(5));
    return 0;
  });
  auto first = MakeSink();
  auto second = MakeSink();
  second->SetStreamIdEnable(false);
  std::thread delivery([&] { Deliver(*second); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return converting.load(); }));
  // The first sink is destroyed while the second is held in its conversion. The release is counted
  // before the promise is set, so it belongs to the first sink.
  first.reset();
  EXPECT_EQ(CallsNamed(*ai, "ReleaseMaskToGray"), 1);
  release.set_value();
  // The delivery thread uses the second sink by reference, so it has to finish before that sink is
  // reset.
  delivery.join();
  second.reset();
  EXPECT_EQ(CallsNamed(*ai, "ReleaseMaskToGray"), 2);
  EXPECT_EQ(CallsNamed(*ai, "InitEfxPublic"), 2);
}

}  // namespace
}  // namespace marl::business::talk::media::video
