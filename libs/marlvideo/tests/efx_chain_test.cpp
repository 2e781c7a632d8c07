// Effect groups end to end on real threads: the module sends to the group's
// thread, the link paces and chains the test plug-ins, the suffix hands the
// newest finished frame to the consumer. Pacing rules on the fake clock.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "beamora/testing/wait.h"
#include "efx_test_support.h"
#include "marl/base/threading/fake_clock.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_link.h"
#include "videoefx/video_effect_module.h"
#include "videoefx/work_thread.h"

namespace marlvideo_efx_test {
namespace {

using videoefx::VideoEffectPrefixHandler;
using videoefx::VideoFramePtr;

// These tests exercise the effects path at two levels. The pacing tests call the prefix handler
// directly and step its clock and its processing by hand. The chain tests register a group, open a
// module on it and push frames in, and a consumer records each result before giving the frame
// back. The fixture's buffer manager counts frames made and given back, and teardown waits for the
// two to agree, so a frame lost on any path fails the test.
TEST(EfxPacing, MinimumSpanByRate) {
  struct Case {
    int rate;
    int span;
  };
  // The rows up to 33 fit the whole quotient less 3 ms, as 1000 / 30 = 33 gives 30; from 34 on the
  // quotient stands alone, as 1000 / 34 = 29. Rates of 0 and below mean no pacing.
  for (const auto& c : {Case{-1, 0}, Case{0, 0}, Case{1, 997}, Case{15, 63}, Case{30, 30}, Case{33, 27}, Case{34, 29},
                        Case{60, 16}}) {
    EXPECT_EQ(VideoEffectPrefixHandler::MinTimeSpan(c.rate), c.span) << c.rate;
  }
}

class PrefixSink : public videoefx::VideoEffectPrefixCallbackBase {
 public:
  void OnPrefixFrame(VideoFramePtr frame) override { frames.push_back(std::move(frame)); }
  std::vector<VideoFramePtr> frames;
};

// The handler's own steps, run by hand: its thread has no loop, so nothing
// runs behind the test's back.
TEST(EfxPacing, QueueKeepsTheNewestAndIdleStopsPolling) {
  // Declared before the handler so that it is still there when the handler is released at the end
  // of the test.
  marl::base::threading::FakeClock clock;
  EfxLogLines log;
  PrefixSink sink;
  auto handler = std::make_shared<VideoEffectPrefixHandler>(&sink);
  handler->SetMaxFrameRate(30);
  handler->Start(std::make_shared<videoefx::WorkThread>(), "pace");
  EXPECT_TRUE(handler->TaskPosted());
  handler->DealAsyncProcess();  // the first timer: nothing queued yet
  EXPECT_TRUE(handler->TaskPosted());
  // Ownership moves into the handler, so these pointers serve only for comparing addresses; the
  // first four frames may already be gone.
  std::vector<videoefx::IVideoFrameBase*> raw;
  for (int i = 0; i < 5; ++i) {
    auto frame = std::make_unique<I420TestFrame>(4, 4);
    raw.push_back(frame.get());
    handler->OnProcess(std::move(frame));
  }
  EXPECT_EQ(handler->Queued(), 1U) << "the fifth found four queued and they went";
  handler->DealAsyncProcess();
  ASSERT_EQ(sink.frames.size(), 1U);
  EXPECT_EQ(sink.frames[0].get(), raw[4]);

  // The two steps bracket the limit: 2990 ms after the last frame polling goes on, and 2990 + 20 =
  // 3010 ms ends it. In whole seconds 3010 ms is the 3 that the log line shows.
  clock.Advance(std::chrono::milliseconds(2990));
  handler->DealAsyncProcess();
  EXPECT_TRUE(handler->TaskPosted()) << "still polling before 3 s";
  clock.Advance(std::chrono::milliseconds(20));
  handler->DealAsyncProcess();
  EXPECT_FALSE(handler->TaskPosted()) << "polling ends 3 s after the last frame";
  EXPECT_TRUE(log.Contains("Deal Async Process end. No Frame, post event Time Span(3) And Time Out(3)"))
      << "the span in whole seconds";
  EXPECT_EQ(log.Count("Post Timer Event, No Delay"), 0) << "frames came while a task was pending";
  // With polling ended no timer would pick this frame up, so its arrival has to post the task
  // itself.
  handler->OnProcess(std::make_unique<I420TestFrame>(4, 4));
  EXPECT_TRUE(handler->TaskPosted()) << "the next frame starts pacing at once";
  EXPECT_EQ(log.Count("Post Timer Event, No Delay"), 1);
  // The frame just queued was never dealt with, so Stop has to drop it for the count to reach
  // zero.
  handler->Stop();
  EXPECT_EQ(handler->Queued(), 0U);
}

TEST(EfxPacing, UnpacedHandsOnInsideTheCall) {
  PrefixSink sink;
  auto handler = std::make_shared<VideoEffectPrefixHandler>(&sink);
  handler->SetMaxFrameRate(0);
  handler->Start(std::make_shared<videoefx::WorkThread>(), "unpaced");
  handler->OnProcess(std::make_unique<I420TestFrame>(4, 4));
  EXPECT_EQ(sink.frames.size(), 1U);
  EXPECT_FALSE(handler->TaskPosted());
  EXPECT_EQ(handler->Queued(), 0U);
}

// The consumer of a group: owns each finished frame and gives it back.
class FrameConsumer : public videoefx::IVideoEffectProcessCallback {
 public:
  struct Seen {
    int width = 0;
    bool inverted = false;
    bool masked = false;
  };
  void OnProcessResult(videoefx::IVideoFrameBase* frame) override {
    // Everything needed is read out first, because the frame belongs to the buffer manager again
    // after ReleaseFrameBuf.
    Seen seen;
    seen.width = frame->GetWidth();
    seen.inverted = frame->GetDataY()[0] == 255 - expectedFirstY;
    const uint8_t* mask = frame->GetExBufData(0);
    seen.masked = mask != nullptr && frame->GetExBufStride(0) > 0 && mask[0] == 0xA5;
    {
      // The lock covers only the shared list and is let go before the buffer manager is called.
      std::lock_guard lock(m_mutex);
      m_seen.push_back(seen);
    }
    videoefx::VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(frame);
  }
  // Returns a copy, so a test can walk the results while the group's thread adds more.
  std::vector<Seen> Snapshot() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  // Read without the lock in OnProcessResult, so it must be set before the first frame is sent.
  uint8_t expectedFirstY = 0;

 private:
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

class EfxChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videoefx::VideoEffectLibManager::Instance().LoadLibs(
        {{"ch_invert", "efx_invert", "", "inv-start"}, {"ch_mask", "efx_mask", "", ""}});
  }
  // The singleton keeps a pointer to this fixture's member, which is why TearDown clears it before
  // the member is destroyed.
  void SetUp() override { videoefx::VideoFrameBufManagerImpl::Instance().SetManager(&m_buffers); }
  void TearDown() override {
    // Results posted to a group thread before its link stopped go back when
    // their task runs or is dropped.
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_buffers.Created() == m_buffers.Released(); },
                                            std::chrono::seconds(10)))
        << m_buffers.Created() << " frames made, " << m_buffers.Released() << " given back";
    videoefx::VideoFrameBufManagerImpl::Instance().SetManager(nullptr);
  }
  videoefx::IVideoFrameBase* NewFrame(int width, int height) {
    // Frames come from the counting manager so that they enter the balance checked in TearDown.
    // The cast relies on that manager making I420TestFrame objects.
    auto* frame = static_cast<I420TestFrame*>(m_buffers.CreateFrameBuf(width, height));
    frame->FillPattern();
    return frame;
  }
  CountingBufManager m_buffers;
};

// The mask plug-in fills the extra buffer of the frame it is given: here the
// invert plug-in's borrowed output, which the mask then travels on with.
TEST_F(EfxChain, InvertThenMaskAtThirtyFramesPerSecond) {
  // The group must be added before Init, which answers -2 for a name it does not know.
  videoefx::VideoEffectGroupManager::Instance().AddEffectGroupInfo("chain_out", 30,
                                                                   {{"ch_invert", true}, {"ch_mask", true}});
  FrameConsumer consumer;
  {
    // A 2x2 frame is enough to learn the first luma byte, provided FillPattern starts every size
    // with the same value.
    I420TestFrame probe(2, 2);
    probe.FillPattern();
    consumer.expectedFirstY = probe.GetDataY()[0];
  }
  // Declared after the consumer, so it is destroyed first and its callback pointer does not
  // outlive the target.
  videoefx::VideoEffectModuleImpl module;
  ASSERT_EQ(module.Init("chain_out"), 0);
  EXPECT_EQ(module.SetProcessCallBack(&consumer), 0);
  EXPECT_EQ(module.IsEffectStart("ch_invert"), 0);
  const int sizes[][2] = {{640, 360}, {641, 361}, {1280, 720}, {1920, 1080}};
  int sent = 0;
  // Ten frames go in back to back, faster than the group's rate. The wait that follows tolerates
  // four frames still out: with 20 made, 16 given back are enough.
  for (const auto& size : sizes) {
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(module.Process(NewFrame(size[0], size[1])), 0);
      ++sent;
    }
    // Let the chain drain before the next size.
    ASSERT_TRUE(beamora::testing::WaitUntil(
        [&] { return m_buffers.Released() + 4 >= m_buffers.Created() && !consumer.Snapshot().empty(); },
        std::chrono::seconds(10)));
  }
  // Waits for a result of the last size before Uninit, which could otherwise cut the chain off
  // before any 1920-wide frame came through.
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        const auto seen = consumer.Snapshot();
        return !seen.empty() && seen.back().width == 1920;
      },
      std::chrono::seconds(10)));
  module.Uninit();
  const auto seen = consumer.Snapshot();
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(static_cast<int>(seen.size()), sent) << "pacing and newest-wins dropped frames sent faster than 30 fps";
  for (const auto& s : seen) {
    EXPECT_TRUE(s.inverted) << s.width;
    EXPECT_TRUE(s.masked) << s.width;
  }
}

TEST_F(EfxChain, ModuleAnswersAndGivesFramesBackAfterUninit) {
  videoefx::VideoEffectGroupManager::Instance().AddEffectGroupInfo("chain_ops", -1,
                                                                   {{"ch_invert", true}, {"ch_mask", false}});
  videoefx::VideoEffectModuleImpl unknown;
  EXPECT_EQ(unknown.Init("chain_never_added"), -2);
  unknown.Uninit();

  videoefx::VideoEffectModuleImpl module;
  ASSERT_EQ(module.Init("chain_ops"), 0);
  EXPECT_EQ(module.StartEffect("absent"), -1);
  EXPECT_EQ(module.StartEffect(nullptr), -1);
  EXPECT_EQ(module.SetConfig("ch_invert", nullptr), -2);
  EXPECT_EQ(module.SetConfig("ch_invert", "0123456789"), 0);
  char buffer[16] = {};
  int length = 10;
  // The length is capacity on the way in and text size on the way out. Ten characters need 11
  // bytes with the terminator, so 10 fails and leaves the length alone, while 11 succeeds and
  // reports 10.
  EXPECT_EQ(module.GetConfig("ch_invert", buffer, &length), -102);
  EXPECT_EQ(length, 10);
  length = 11;
  EXPECT_EQ(module.GetConfig("ch_invert", buffer, &length), 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(module.GetConfig("ch_invert", nullptr, &length), -101);
  // Starts at a nonzero value so that the 0 afterwards shows the call wrote it.
  length = 5;
  EXPECT_EQ(module.GetConfig("ch_mask", buffer, &length), 0) << "in the group, not started";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(module.IsEffectStart("ch_mask"), -1);
  EXPECT_EQ(module.StartEffect("ch_mask"), 0);
  EXPECT_EQ(module.IsEffectStart("ch_mask"), 0);
  module.StopEffect("ch_mask");
  EXPECT_EQ(module.IsEffectStart("ch_mask"), -1);
  EXPECT_EQ(module.Process(nullptr), -1);

  module.Uninit();
  EXPECT_EQ(module.StartEffect("ch_invert"), videoefx::kMessageNotDelivered);
  EXPECT_EQ(module.IsEffectStart("ch_invert"), videoefx::kMessageNotDelivered);
  EXPECT_EQ(module.SetParam("ch_invert", "p"), videoefx::kMessageNotDelivered);
  EXPECT_EQ(module.SetProcessCallBack(nullptr), 0);
  // Process takes the frame over even when it cannot deliver it: it answers 0 and releases the
  // frame once, so the caller must not release it again.
  const int released = m_buffers.Released();
  EXPECT_EQ(module.Process(NewFrame(8, 8)), 0);
  EXPECT_EQ(m_buffers.Released(), released + 1) << "the undelivered frame went back to the pool";
}

}  // namespace
}  // namespace marlvideo_efx_test
