// The video module's side of the effects frame interface over real pool
// frames: extra buffers, user-data copies bounded by the frame's own areas,
// one frame-manager reference per wrapper; and the log bridge.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "beamora/testing/log_capture.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {
namespace {

template <typename T>
T* At(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

class EfxPublicFrameTest : public ::testing::Test {
 protected:
  std::shared_ptr<VideoFrameMemoryPool> m_pool = std::make_shared<VideoFrameMemoryPool>();
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
  EfxVideoFrameManager m_buffers{m_frames};
};

TEST_F(EfxPublicFrameTest, ExtraBufferWithinTheMaskAreaOnly) {
  auto* frame = static_cast<EfxPublicFrame*>(m_buffers.CreateFrameBuf(1280, 720));
  ASSERT_NE(frame, nullptr);
  const int capacity = frame->Frame().mask.dataLen;
  struct Case {
    int width;
    int height;
    int result;
  };
  const auto mask = [&] {
    const auto& m = frame->Frame().mask;
    return std::make_tuple(m.dataLen, m.width, m.height, m.stride, m.hasValidInfo);
  };
  const auto laidOut = mask();
  // Only a mask smaller than the frame is recorded; the answer is 0 unless
  // the plug-in's rows would not fit the mask area.
  EXPECT_EQ(frame->RequestExBuf(0, 0, 1280, 720), 0) << "as large as the frame";
  EXPECT_EQ(mask(), laidOut);
  for (const auto& c : {Case{0, 10, 0}, Case{10, -1, 0}, Case{2560, 360, 0}, Case{65536, 65536, -1},
                        Case{capacity + 1, 1, -1}, Case{1, 1280 * 720, -1}}) {
    EXPECT_EQ(frame->RequestExBuf(0, 0, c.width, c.height), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(mask(), laidOut) << c.width << "x" << c.height;
  }
  EXPECT_EQ(frame->RequestExBuf(0, 0, 1281, 700), 0);
  EXPECT_EQ(mask(), std::make_tuple(1281 * 700, 1281, 700, 1281, true));
  EXPECT_EQ(frame->RequestExBuf(0, 0, 1280, 720), -1) << "its rows at the recorded stride pass the area";
  EXPECT_EQ(frame->RequestExBuf(0, 0, 320, 180), 0);
  EXPECT_EQ(frame->GetExBufWidth(0), 320);
  EXPECT_EQ(frame->GetExBufStride(0), 320);
  EXPECT_TRUE(frame->Frame().mask.hasValidInfo);
  EXPECT_EQ(m_frames->ReferenceCount(frame->Frame().frameId), 1);
  m_buffers.ReleaseFrameBuf(frame);
  EXPECT_EQ(m_frames->FrameCount(), 0U);
}

TEST_F(EfxPublicFrameTest, UserDataResultsAreBoundedByTheDestination) {
  auto* source = static_cast<EfxPublicFrame*>(m_buffers.CreateFrameBuf(64, 32));
  auto* target = static_cast<EfxPublicFrame*>(m_buffers.CreateFrameBuf(64, 32));
  ASSERT_TRUE(source && target);
  auto* data = static_cast<EfxUserData*>(source->GetUserData());
  ASSERT_NE(data, nullptr);
  // A plug-in claims more regions than any frame holds, and a mask larger
  // than the target's area.
  data->roi->result->count = 1000;
  for (int i = 0; i < kRoiCapacity; ++i) data->roi->result->entries[i].faceId = 100 + i;
  data->userMask->dataLen = 1 << 30;
  data->userMask->valid = 1;
  target->CopyUserDataResult(*source);
  auto* holder = At<RoiHolder>(target->Frame().userDatas.roiDatas);
  EXPECT_EQ(holder->result->count, kRoiCapacity);
  EXPECT_EQ(holder->result->entries[kRoiCapacity - 1].faceId, 100 + kRoiCapacity - 1);
  EXPECT_FALSE(target->Frame().mask.hasValidInfo) << "an oversized mask is not copied";

  std::memset(data->userMask->data, 0x5A, 64 * 32);
  data->userMask->dataLen = 64 * 32;
  data->userMask->width = 64;
  data->userMask->height = 32;
  data->userMask->stride = 64;
  target->CopyUserDataResult(*source);
  EXPECT_TRUE(target->Frame().mask.hasValidInfo);
  EXPECT_EQ(At<uint8_t>(target->Frame().mask.data)[64 * 32 - 1], 0x5A);
  m_buffers.ReleaseFrameBuf(source);
  m_buffers.ReleaseFrameBuf(target);
  EXPECT_EQ(m_frames->FrameCount(), 0U);
}

TEST_F(EfxPublicFrameTest, WrappingTakesOneReferenceEach) {
  auto frame = m_frames->AllocVideoFrame(32, 16, marl::video::PixelFormat::I420);
  ASSERT_TRUE(frame);
  const int held = m_frames->ReferenceCount(frame->frameId);
  auto* first = m_buffers.WrapFrame(*frame);
  auto* second = m_buffers.WrapFrame(*frame);
  EXPECT_EQ(m_frames->ReferenceCount(frame->frameId), held + 2);
  EXPECT_EQ(first->GetDataY(), At<uint8_t>(frame->planes[0].data)) << "the wrapper shares the frame's memory";
  m_buffers.ReleaseFrameBuf(first);
  m_buffers.ReleaseFrameBuf(second);
  EXPECT_EQ(m_frames->ReferenceCount(frame->frameId), held);
  EfxPublicFrame empty(marl::video::VideoFrame{});
  EXPECT_EQ(empty.GetStrideY(), 0);
  EXPECT_EQ(empty.GetDataY(), nullptr);
  EXPECT_EQ(empty.GetDataSize(), 0);
}

TEST(EfxLogBridge, ExactlyTheGivenBytesAsPlainTextAtItsLevel) {
  beamora::testing::LogCapture log;
  efx::OnEfxLog(2, "plain %s %n line", 16);
  efx::OnEfxLog(9, "odd level", 9);
  efx::OnEfxLog(3, "warn line", 9);
  efx::OnEfxLog(2, "dropped", 0);
  efx::OnEfxLog(2, nullptr, 5);
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  efx::OnEfxLog(2, unterminated, 2);
  efx::OnEfxLog(2, "with nul\0tail", 13);
  const std::string longLine = std::string(5000, 'x') + "end";
  efx::OnEfxLog(2, longLine.data(), static_cast<int>(longLine.size()));
  EXPECT_TRUE(log.Contains("plain %s %n line")) << "never a format";
  EXPECT_FALSE(log.Contains("[info] [marl.video.efx] odd level")) << "an unknown level is trace";
  EXPECT_TRUE(log.Contains("[warning] [marl.video.efx] warn line"));
  EXPECT_FALSE(log.Contains("dropped"));
  EXPECT_TRUE(log.Contains("[marl.video.efx] ab"));
  EXPECT_FALSE(log.Contains("abc"));
  EXPECT_TRUE(log.Contains(std::string("with nul\0tail", 13))) << "the length, not a zero, ends the text";
  EXPECT_TRUE(log.Contains(longLine)) << "a long line is written whole";
}

}  // namespace
}  // namespace marl::business::talk::media::video
