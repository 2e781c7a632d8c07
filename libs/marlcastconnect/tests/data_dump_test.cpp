// The ultrasound sample buffer: order, limits, storage kept by Clear, and
// blocks never split by a concurrent clear.

#include "marl/business/ultrasound/data_dump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"

namespace marl::business::ultrasound {
namespace {

TEST(DataDump, AppendsInOrderAndClearKeepsStorage) {
  auto dump = std::make_shared<DataDump>();
  const auto reserved = dump->Capacity();
  EXPECT_GE(reserved, DataDump::kReservedSamples);
  dump->AppendData({});
  EXPECT_TRUE(dump->Samples().empty());
  dump->AppendData({1, -32768, 32767});
  dump->AppendData({4, 5});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{1, -32768, 32767, 4, 5}));
  dump->Clear();
  EXPECT_TRUE(dump->Samples().empty());
  EXPECT_EQ(dump->Capacity(), reserved);
  dump->Clear();
  dump->AppendData({9});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{9}));
}

TEST(DataDump, StopsAtTenMinutesWithOneWarning) {
  beamora::testing::LogCapture log;
  auto dump = std::make_shared<DataDump>();
  const std::vector<short> minute(60 * DataDump::kSampleRate, 7);
  for (int i = 0; i < 10; ++i) dump->AppendData(minute);
  EXPECT_EQ(dump->Samples().size(), DataDump::kMaxSamples);
  dump->AppendData({1});
  dump->AppendData({2});
  EXPECT_EQ(dump->Samples().size(), DataDump::kMaxSamples);
  EXPECT_EQ(log.Count({"ultrasound dump full"}), 1);
  dump->Clear();
  dump->AppendData({3});
  EXPECT_EQ(dump->Samples(), (std::vector<short>{3}));
}

TEST(DataDump, ABlockIsWhollyInOrWhollyOut) {
  auto dump = std::make_shared<DataDump>();
  const std::vector<short> block(1000, 1);
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop) dump->Clear();
  });
  for (int i = 0; i < 2000; ++i) {
    dump->AppendData(block);
    EXPECT_EQ(dump->Samples().size() % block.size(), 0u);
  }
  stop = true;
  clearer.join();
}

}  // namespace
}  // namespace marl::business::ultrasound
