// One effect on its own worker thread with the real test plug-ins: frames
// in and out, borrowed output frames and extra buffers, the plug-ins that
// misbehave, and control calls.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/testing/wait.h"
#include "efx_test_support.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_wrapper.h"

namespace marlvideo_efx_test {
namespace {

using videoefx::VideoEffectWrapper;
using videoefx::VideoFrameFromBufManager;
using videoefx::VideoFramePtr;

struct Result {
  int index;
  VideoFramePtr frame;
  std::thread::id thread;
};

class ResultSink : public videoefx::VideoEffectResultCallbackBase {
 public:
  void OnWrapperResult(int index, VideoFramePtr frame) override {
    std::lock_guard lock(m_mutex);
    m_results.push_back({index, std::move(frame), std::this_thread::get_id()});
  }
  size_t Size() {
    std::lock_guard lock(m_mutex);
    return m_results.size();
  }
  std::vector<Result> Take() {
    std::lock_guard lock(m_mutex);
    return std::move(m_results);
  }

 private:
  std::mutex m_mutex;
  std::vector<Result> m_results;
};

class EfxWrapper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videoefx::VideoEffectLibManager::Instance().LoadLibs({{"wr_invert", "efx_invert", "", "inv-start"},
                                                          {"wr_mask", "efx_mask", "", ""},
                                                          {"wr_pass", "efx_pass", "", "pass-start"},
                                                          {"wr_no_result", "efx_no_result", "", ""},
                                                          {"wr_slow", "efx_slow", "", ""}});
  }
  void SetUp() override { videoefx::VideoFrameBufManagerImpl::Instance().SetManager(&m_buffers); }
  void TearDown() override {
    // Results posted to a group thread before its link stopped go back when
    // their task runs or is dropped.
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_buffers.Created() == m_buffers.Released(); },
                                            std::chrono::seconds(10)))
        << m_buffers.Created() << " frames made, " << m_buffers.Released() << " given back";
    videoefx::VideoFrameBufManagerImpl::Instance().SetManager(nullptr);
  }
  // A frame of the delegate, owned as the chain owns its frames.
  VideoFramePtr NewFrame(int width, int height) {
    auto* frame = static_cast<I420TestFrame*>(m_buffers.CreateFrameBuf(width, height));
    frame->FillPattern();
    return std::make_unique<VideoFrameFromBufManager>(frame);
  }

  CountingBufManager m_buffers;
  ResultSink m_sink;
};

TEST_F(EfxWrapper, NotStartedPassesFramesOnAtOnce) {
  VideoEffectWrapper wrapper(&m_sink, 3, "wr_invert");
  auto frame = NewFrame(8, 8);
  auto* raw = frame.get();
  EXPECT_EQ(wrapper.Process(std::move(frame)), 0);
  auto results = m_sink.Take();
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].index, 3);
  EXPECT_EQ(results[0].frame.get(), raw);
  EXPECT_EQ(results[0].thread, std::this_thread::get_id());
  EXPECT_EQ(wrapper.Process(nullptr), -1);
  VideoEffectWrapper orphan(nullptr, 0, "wr_invert");
  EXPECT_EQ(orphan.Process(NewFrame(8, 8)), -2);
  EXPECT_EQ(wrapper.IsStarted(), -1);
  EXPECT_EQ(wrapper.SetConfig("x"), -1);
}

// The invert plug-in writes into a borrowed frame, which travels on; the
// source goes back to the delegate.
TEST_F(EfxWrapper, BorrowedOutputTravelsOn) {
  VideoEffectWrapper wrapper(&m_sink, 0, "wr_invert");
  ASSERT_EQ(wrapper.Start(), 0);
  for (const auto& [w, h] : {std::pair{641, 361}, std::pair{64, 36}}) {
    auto frame = NewFrame(w, h);
    std::vector<uint8_t> y(frame->GetDataY(), frame->GetDataY() + w * h);
    std::vector<uint8_t> u(frame->GetDataU(), frame->GetDataU() + ((w + 1) / 2) * ((h + 1) / 2));
    auto* source = frame.get();
    ASSERT_EQ(wrapper.Process(std::move(frame)), 0);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_sink.Size() == 1; }, std::chrono::seconds(10)));
    auto results = m_sink.Take();
    auto& out = *results[0].frame;
    EXPECT_NE(results[0].frame.get(), source);
    EXPECT_NE(results[0].thread, std::this_thread::get_id());
    ASSERT_EQ(out.GetWidth(), w);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(out.GetDataY()[i], 255 - y[static_cast<size_t>(i)]) << i;
    for (size_t i = 0; i < u.size(); ++i) ASSERT_EQ(out.GetDataU()[i], u[i]) << i;
  }
  // Too wide to lend: the plug-in fails and the source goes on unchanged.
  auto wide = NewFrame(8000, 2);
  auto* source = wide.get();
  ASSERT_EQ(wrapper.Process(std::move(wide)), 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_sink.Size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(m_sink.Take()[0].frame.get(), source);
  wrapper.Stop();
  EXPECT_EQ(wrapper.GetCounters().dealFailed, 1);
  EXPECT_EQ(wrapper.IsStarted(), -1);
}

TEST_F(EfxWrapper, ExtraBufferIsFilledInTheSourceFrame) {
  VideoEffectWrapper wrapper(&m_sink, 1, "wr_mask");
  ASSERT_EQ(wrapper.Start(), 0);
  auto frame = NewFrame(32, 16);
  auto* source = frame.get();
  ASSERT_EQ(wrapper.Process(std::move(frame)), 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_sink.Size() == 1; }, std::chrono::seconds(10)));
  auto results = m_sink.Take();
  ASSERT_EQ(results[0].frame.get(), source);
  const uint8_t* mask = source->GetExBufData(0);
  ASSERT_NE(mask, nullptr);
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(mask[i], 0xA5) << i;
  wrapper.Stop();
}

TEST_F(EfxWrapper, ProcessedWithoutResultIsDroppedAndGivenBack) {
  VideoEffectWrapper wrapper(&m_sink, 0, "wr_no_result");
  ASSERT_EQ(wrapper.Start(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(wrapper.Process(NewFrame(16, 16)), 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_buffers.Released() == 3; }, std::chrono::seconds(10)));
  wrapper.Stop();
  EXPECT_EQ(m_sink.Size(), 0U);
  EXPECT_GE(wrapper.GetCounters().bufNull, 1);
}

// Frames arriving while the plug-in is busy replace each other: only the
// newest is processed next, and the slow call is reported.
TEST_F(EfxWrapper, SlowPluginKeepsTheNewestFrame) {
  EfxLogLines log;
  VideoEffectWrapper wrapper(&m_sink, 0, "wr_slow");
  ASSERT_EQ(wrapper.Start(), 0);
  auto first = NewFrame(8, 8);
  auto* firstRaw = first.get();
  ASSERT_EQ(wrapper.Process(std::move(first)), 0);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return log.Contains("process_log_ times(1)"); },
                                          std::chrono::seconds(10)));
  ASSERT_EQ(wrapper.Process(NewFrame(8, 8)), 0);
  auto last = NewFrame(8, 8);
  auto* lastRaw = last.get();
  ASSERT_EQ(wrapper.Process(std::move(last)), 0);
  EXPECT_EQ(wrapper.SetParam("during"), 0) << "waits for the running call";
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return m_sink.Size() == 2; }, std::chrono::seconds(15)));
  auto results = m_sink.Take();
  EXPECT_EQ(results[0].frame.get(), firstRaw);
  EXPECT_EQ(results[1].frame.get(), lastRaw);
  EXPECT_GE(log.Count("CheckProcessFinishAndPrint use process time("), 1);
  // Wall-clock seconds, whole: the span of a call of 2 s or more.
  bool wholeSeconds = false;
  for (const auto& line : log.Lines()) {
    const auto at = line.find(") timeout seconds (");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + std::strlen(") timeout seconds ("));
    wholeSeconds = !rest.empty() && rest.find_first_not_of("0123456789") == rest.find(')') && std::stoll(rest) >= 2;
  }
  EXPECT_TRUE(wholeSeconds) << "the slow call's span in whole seconds";
  EXPECT_TRUE(log.Contains("PrintProcessTimeWithApi use api (SetParam)"));
  wrapper.Stop();
}

TEST_F(EfxWrapper, ControlCallsLogThePluginsAnswerAndRestartFresh) {
  VideoEffectWrapper wrapper(&m_sink, 0, "wr_pass");
  ASSERT_EQ(wrapper.Start(), 0);
  EXPECT_EQ(wrapper.Start(), 0) << "already started";
  std::string config;
  ASSERT_EQ(wrapper.GetConfig(config), 0);
  EXPECT_EQ(config, "pass-start");
  {
    EfxLogLines log;
    // The plug-in's refusal is only logged: a started effect answers 0.
    EXPECT_EQ(wrapper.SetConfig("refuse"), 0);
    EXPECT_TRUE(log.Contains("Video Effect Raw(wr_pass),SetConfig,result err = -9 ."));
    EXPECT_TRUE(log.Contains("Video Effect Wrapper Name(wr_pass), Set Config Result(0)"));
    ASSERT_EQ(wrapper.GetConfig(config), 0);
    EXPECT_EQ(config, "refuse") << "the text is kept all the same";
    EXPECT_EQ(wrapper.SetConfig("fine"), 0);
    EXPECT_EQ(wrapper.SetParam("refuse"), 0);
    EXPECT_TRUE(log.Contains("Video Effect Raw(wr_pass),SetParam,result err = -9 ."));
    EXPECT_EQ(wrapper.SetParam("p"), 0);
  }
  wrapper.Stop();
  ASSERT_EQ(wrapper.Start(), 0);
  ASSERT_EQ(wrapper.GetConfig(config), 0);
  EXPECT_EQ(config, "pass-start") << "a fresh instance with the library's start configuration";
  wrapper.Stop();

  VideoEffectWrapper unknown(&m_sink, 0, "wr_not_registered");
  EXPECT_EQ(unknown.Start(), -3);
  EXPECT_EQ(unknown.Start(), -3) << "tries again from the beginning";
  VideoEffectWrapper unnamed(&m_sink, 0, "");
  EXPECT_EQ(unnamed.Start(), -1);
}

}  // namespace
}  // namespace marlvideo_efx_test
