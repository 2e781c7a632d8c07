// What needs no sound server: the record layout, stable ids, the ring.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "../src/sample_ring.h"
#include "admwrap/adm_api.h"
#include "admwrap/stable_id.h"

namespace {

// The id has the bytes up to 128 and the name those up to 256, so a field that is moved or resized
// shifts an offset checked here.
TEST(AdmDeviceRecord, FieldsSitAtTheirOffsets) {
  EXPECT_EQ(offsetof(admwrap::AdmDeviceRecord, id), 0u);
  EXPECT_EQ(offsetof(admwrap::AdmDeviceRecord, name), 128u);
  EXPECT_EQ(offsetof(admwrap::AdmDeviceRecord, reserved), 256u);
}

// Works out the expected id separately from the library: 32-bit FNV-1a with the top bit cleared
// and 0 replaced by 1. Empty text gives 2166136261 & 0x7fffffff = 18652613.
uint32_t Fnv31(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  hash &= 0x7fffffffu;
  return hash == 0 ? 1 : hash;
}

TEST(StableDeviceId, SameNameSameIdAndCollidingNamesGetTheNextFreeValue) {
  EXPECT_EQ(admwrap::StableDeviceId("alsa_output.pci-0000_00_1f.3.analog-stereo"),
            admwrap::StableDeviceId("alsa_output.pci-0000_00_1f.3.analog-stereo"));
  EXPECT_EQ(admwrap::StableDeviceId("unit-sink"), Fnv31("unit-sink"));
  EXPECT_EQ(admwrap::StableDeviceName(admwrap::StableDeviceId("unit-sink")), "unit-sink");

  // Two names whose hashes collide (found by search).
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    std::string name = "collide-" + std::to_string(i);
    auto [it, inserted] = seen.emplace(Fnv31(name), name);
    if (!inserted) {
      first = it->second;
      second = name;
    }
  }
  // The order matters: the name registered first keeps its plain hash, the second moves one value
  // up.
  const uint32_t a = admwrap::StableDeviceId(first);
  const uint32_t b = admwrap::StableDeviceId(second);
  EXPECT_EQ(a, Fnv31(first));
  EXPECT_NE(a, b);
  EXPECT_EQ(b, (a + 1) & 0x7fffffffu);
  EXPECT_EQ(admwrap::StableDeviceId(second), b);
}

TEST(SampleRing, FullRingDropsTheOldestAndCountsOverflows) {
  admwrap::detail::SampleRing ring;
  ring.Reset(4);
  const int16_t first[] = {1, 2, 3};
  const int16_t second[] = {4, 5, 6};
  EXPECT_EQ(ring.Push(first, 3), 0u);
  // Six samples for four places push out 1 and 2, yet the result is 1: it counts the overflow, not
  // the samples lost.
  EXPECT_EQ(ring.Push(second, 3), 1u);
  int16_t out[4] = {};
  ASSERT_EQ(ring.Take(out, 4), 4u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(ring.Push(nullptr, 2), 0u);  // silence
  // out[0] still holds 3 from the Take above, so the 0 must come from the silent push. After that
  // the ring is empty.
  EXPECT_TRUE(ring.TakeBlock(out, 2, std::chrono::milliseconds(0)));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(ring.TakeBlock(out, 1, std::chrono::milliseconds(0)));
}

}  // namespace
