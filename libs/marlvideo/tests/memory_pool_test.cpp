#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/video/frame/video_frame_memory_pool.h"

namespace {

using marl::business::talk::media::video::MemLevelConfig;
using marl::business::talk::media::video::NextMemoryHandle;
using marl::business::talk::media::video::VideoFrameMemoryPool;
using beamora::testing::LogCapture;

TEST(VideoFrameMemoryPool, LengthPicksTheFirstLevelThatHoldsIt) {
  const struct {
    uint32_t length;
    int32_t code;
    int64_t level;
    int32_t bufferSize;
  } cases[] = {
      {0, 1, -1, 0},
      {1, 0, 0, 8192},
      {8192, 0, 0, 8192},
      {8193, 0, 1, 34560},
      {345600, 0, 3, 345600},
      {6220800, 0, 6, 6220800},
      {6220801, 0, 7, 6220801},
  };
  for (const auto& c : cases) {
    VideoFrameMemoryPool pool;
    uint8_t* data = nullptr;
    int64_t handle = 0;
    EXPECT_EQ(pool.Alloc(c.length, &data, &handle), c.code) << c.length;
    EXPECT_EQ(pool.AllocCalls(), c.length == 0 ? 0u : 1u) << c.length;
    if (c.code != 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(handle, 0);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(handle & 0xF, c.level) << c.length;
    EXPECT_EQ(pool.Levels()[c.level]->Memory(), c.bufferSize) << c.length;
    EXPECT_EQ(pool.GetTotalMemory(), c.bufferSize);
    data[c.length - 1] = 1;  // the whole length is usable
    EXPECT_TRUE(pool.Free(handle));
    EXPECT_FALSE(pool.Free(handle)) << "double free";
  }
}

TEST(VideoFrameMemoryPool, AFullLevelRefusesWithoutFallingThrough) {
  VideoFrameMemoryPool pool;
  std::vector<int64_t> handles;
  for (int i = 0; i < 128; ++i) {
    uint8_t* data = nullptr;
    int64_t handle = 0;
    ASSERT_EQ(pool.Alloc(100, &data, &handle), 0);
    handles.push_back(handle);
  }
  uint8_t* data = nullptr;
  int64_t handle = 0;
  EXPECT_EQ(pool.Alloc(100, &data, &handle), 2);
  EXPECT_EQ(pool.Levels()[1]->InUseCount(), 0);
  EXPECT_EQ(pool.Levels()[0]->InUseCount(), 128);
  // Released buffers beyond the idle limit go back to the system.
  for (auto h : handles) ASSERT_TRUE(pool.Free(h));
  const auto& level = *pool.Levels()[0];
  EXPECT_EQ(level.IdleCount(), 32);
  EXPECT_EQ(level.Memory(), 32 * 8192);
  EXPECT_EQ(level.FreeCount(), 96);
  EXPECT_EQ(level.AllocCount(), 128);
  // Reuse takes an idle buffer, no new allocation.
  ASSERT_EQ(pool.Alloc(5, &data, &handle), 0);
  EXPECT_EQ(level.AllocCount(), 128);
  EXPECT_EQ(level.IdleCount(), 31);
  EXPECT_TRUE(pool.Free(handle));
}

TEST(VideoFrameMemoryPool, HandlesStepBySixteenAndNameTheirLevel) {
  VideoFrameMemoryPool pool;
  uint8_t* data = nullptr;
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(pool.Alloc(40000, &data, &first), 0);
  ASSERT_EQ(pool.Alloc(40000, &data, &second), 0);
  EXPECT_EQ(second - first, 16);
  EXPECT_EQ(first & 0xF, 2);
  int64_t open = 0;
  ASSERT_EQ(pool.Alloc(7000000, &data, &open), 0);
  EXPECT_EQ(open & 0xF, 0b0111);
  for (int64_t tag : {14, 15}) {
    const int64_t id = NextMemoryHandle(tag);
    EXPECT_GT(id, 0);
    EXPECT_EQ(id & 0xF, tag);
    EXPECT_FALSE(pool.Free(id));
  }
  EXPECT_FALSE(pool.Free(0));
  EXPECT_FALSE(pool.Free(first + 16 * 1000));
  for (int64_t handle : {first, second, open}) EXPECT_TRUE(pool.Free(handle));
}

TEST(VideoFrameMemoryPool, IdleBuffersGoBackAfterAWholeQuietInterval) {
  for (bool allocateBetween : {false, true}) {
    VideoFrameMemoryPool pool;
    LogCapture log;
    uint8_t* data = nullptr;
    int64_t a = 0;
    int64_t b = 0;
    ASSERT_EQ(pool.Alloc(300000, &data, &a), 0);
    ASSERT_EQ(pool.Alloc(300000, &data, &b), 0);
    pool.Free(a);
    pool.Free(b);
    pool.Clean();  // the first pass only marks the levels
    EXPECT_EQ(pool.Levels()[3]->IdleCount(), 2);
    if (allocateBetween) {
      ASSERT_EQ(pool.Alloc(300000, &data, &a), 0);
      pool.Free(a);
    }
    pool.Clean();
    EXPECT_EQ(pool.Levels()[3]->IdleCount(), allocateBetween ? 2 : 0);
    EXPECT_EQ(log.Count({"Pool: clean memory level 3, free size=691200"}), allocateBetween ? 0 : 1);
    if (allocateBetween) {
      pool.Clean();
      EXPECT_EQ(pool.Levels()[3]->Memory(), 0);
    }
  }
}

TEST(VideoFrameMemoryPool, OpenLevelRecyclesEqualSizesAndReplacesSmallerOnes) {
  VideoFrameMemoryPool pool(std::vector<MemLevelConfig>{});
  ASSERT_EQ(pool.Levels().size(), 1u);
  const auto& open = *pool.Levels()[0];
  uint8_t* data = nullptr;
  int64_t handle = 0;
  ASSERT_EQ(pool.Alloc(100, &data, &handle), 0);
  ASSERT_TRUE(pool.Free(handle));
  uint8_t* again = nullptr;
  ASSERT_EQ(pool.Alloc(100, &again, &handle), 0);
  EXPECT_EQ(again, data);
  EXPECT_EQ(open.AllocCount(), 1);
  ASSERT_TRUE(pool.Free(handle));
  ASSERT_EQ(pool.Alloc(200, &data, &handle), 0);
  EXPECT_EQ(open.Memory(), 200);
  EXPECT_EQ(open.FreeCount(), 1);
  EXPECT_EQ(open.AllocCount(), 2);
  data[199] = 1;
  EXPECT_TRUE(pool.Free(handle));
}

TEST(VideoFrameMemoryPool, DumpNamesEveryLevel) {
  VideoFrameMemoryPool pool;
  uint8_t* data = nullptr;
  int64_t handle = 0;
  ASSERT_EQ(pool.Alloc(1048576, &data, &handle), 0);
  const std::string text = pool.DumpText();
  EXPECT_EQ(text.rfind("Pool: dump memory status:\n", 0), 0u);
  EXPECT_NE(text.find("level=4 nodeSize=1382400 using=1 free=0 memory=1382400 allocTimes=1 freeTimes=0\n"),
            std::string::npos);
  EXPECT_NE(text.find("level=7 nodeSize=0 using=0"), std::string::npos);
  EXPECT_NE(text.find("totalMemory=1.3183594MB allocTimes=1 freeTimes=0"), std::string::npos) << text;
  EXPECT_TRUE(pool.Free(handle));
}

}  // namespace
