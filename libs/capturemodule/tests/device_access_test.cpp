/*
 * Exercises camera enumeration, capability lookup and format matching on fake cameras, so the
 * results do not depend on the machine's hardware. The fixture fills a process-wide registry
 * before each of its tests and empties it afterwards; a test then asks through static access
 * calls, which report their result as a code and write into the caller's variables. The Ex calls
 * also take a time-out in milliseconds and, when it is not zero, run the query on a bounded pool
 * of workers. The last two tests cover how long such a call waits and what happens when queries
 * hang.
 */
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/wait.h"
#include "capture_test_support.h"
#include "zxcapture/camera_device_access.h"
#include "zxcapture/video/device/camera_device_help.h"
#include "zxcapture/video/device/video_camera_device_manager.h"

namespace zrtc::zxcapture {
namespace {

namespace os = beamora::os;

VideoCaptureString Id(const std::string& id) { return VideoCaptureString(id.data(), static_cast<int32_t>(id.size())); }

class DeviceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = os::FakeCameraRegistry::Instance();
    registry.Clear();
    registry.SetEnabled(true);
    // Cameras attached to the machine would otherwise change the counts and indexes the tests
    // expect.
    registry.SetHideRealDevices(true);
    for (int i = 0; i < 3; ++i) {
      os::FakeCameraConfig spec;
      spec.unique_id = "cam-" + std::to_string(i);
      spec.name = "Camera " + std::to_string(i);
      registry.AddCamera(spec);
    }
  }
  void TearDown() override {
    os::FakeCameraRegistry::Instance().Clear();
    os::FakeCameraRegistry::Instance().SetEnabled(false);
  }
};

TEST_F(DeviceAccessTest, EnumerationListsEachCameraOnce) {
  std::vector<VideoCameraDeviceDescriptor> devices(8);
  int32_t count = -1;
  EXPECT_EQ(IVideoCameraDeviceAccess::EnumCameraDevices(devices.data(), 8, count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::string(devices[0].deviceId.data, devices[0].deviceId.length), "cam-0");
  EXPECT_EQ(std::string(devices[2].deviceName.data, devices[2].deviceName.length), "Camera 2");

  // Room for two of the three cameras: the list is cut to the capacity and the result is still 0,
  // so the return value does not tell a caller that a camera was left out.
  EXPECT_EQ(IVideoCameraDeviceAccess::EnumCameraDevices(devices.data(), 2, count), 0);
  EXPECT_EQ(count, 2);
  testing::LogCollector log;
  EXPECT_EQ(IVideoCameraDeviceAccess::EnumCameraDevices(devices.data(), 0, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(log.Count("Begin Create Device Info"), 0);  // the camera stack is not asked

  // With the fakes off and real devices hidden there is no camera, which counts as success with an
  // empty list and not as an error.
  os::FakeCameraRegistry::Instance().SetEnabled(false);
  EXPECT_EQ(IVideoCameraDeviceAccess::EnumCameraDevices(devices.data(), 8, count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(DeviceAccessTest, CapabilitiesAndMatching) {
  std::vector<VideoCameraDeviceCapability> caps(64);
  int32_t count = 0;
  EXPECT_EQ(IVideoCameraDeviceAccess::GetCameraCapability(Id("cam-1"), caps.data(), 64, count), 0);
  EXPECT_EQ(count, static_cast<int32_t>(os::DefaultFakeCameraFormats().size()));
  EXPECT_EQ(IVideoCameraDeviceAccess::GetCameraCapability(Id("cam-1"), caps.data(), 2, count), 0);
  EXPECT_EQ(count, 2);
  // An unknown id gives success with no capabilities here, while the matching call below answers
  // -1 for the same id.
  EXPECT_EQ(IVideoCameraDeviceAccess::GetCameraCapability(Id("nope"), caps.data(), 2, count), 0);
  EXPECT_EQ(count, 0);

  VideoCameraDeviceCapability wanted;
  wanted.format.Set(1280, 720, 30, kVideoNV12);
  VideoCameraDeviceCapability matched;
  ASSERT_EQ(IVideoCameraDeviceAccess::GetMatchedCapability(Id("cam-1"), wanted, matched), 0);
  EXPECT_EQ(matched.format.width, 1280);
  EXPECT_EQ(matched.format.height, 720);
  EXPECT_EQ(matched.format.frameRate, 30);
  EXPECT_EQ(matched.format.rawType, kVideoNV12);

  VideoCameraDeviceCapability untouched;
  // Recognisable values show that a failed match leaves the caller's structure as it was.
  untouched.format.Set(1, 2, 3, kVideoARGB);
  EXPECT_EQ(IVideoCameraDeviceAccess::GetMatchedCapability(Id("nope"), wanted, untouched), -1);
  EXPECT_EQ(untouched.format.width, 1);
}

// NV21 becomes unknown in both directions, although both enumerations have a value for it; code
// that translates a format must be ready for unknown.
TEST(DeviceTypeTranslation, Nv21IsNotTranslated) {
  EXPECT_EQ(VideoTypeFromRawType(kVideoNV21), webrtc::VideoType::kUnknown);
  EXPECT_EQ(RawTypeFromVideoType(webrtc::VideoType::kNV21), kVideoUnknown);
  EXPECT_EQ(VideoTypeFromRawType(kVideoIYUV), webrtc::VideoType::kIYUV);
  EXPECT_EQ(RawTypeFromVideoType(webrtc::VideoType::kYV12), kVideoYV12);
  EXPECT_EQ(VideoTypeFromRawType(kVideoARGB4444), webrtc::VideoType::kUnknown);
}

TEST_F(DeviceAccessTest, ExVariantsMatchThePlainOnesAndCapAtSixteen) {
  // Ids 3 to 19 join the fixture's three, giving 20 cameras, four more than the cap under test.
  for (int i = 3; i < 20; ++i) {
    os::FakeCameraConfig spec;
    spec.unique_id = "cam-" + std::to_string(i);
    spec.name = "More " + std::to_string(i);
    os::FakeCameraRegistry::Instance().AddCamera(spec);
  }
  std::vector<VideoCameraDeviceDescriptor> devices(32);
  int32_t count = 0;
  // A time-out of 0 lists all 20 cameras; with 2000 ms the list stops at 16 even though the buffer
  // has room for 32.
  EXPECT_EQ(ICameraDeviceAccessEx::EnumCameraDevices(devices.data(), 32, count, 0), 0);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(ICameraDeviceAccessEx::EnumCameraDevices(devices.data(), 32, count, 2000), 0);
  EXPECT_EQ(count, 16);

  VideoCameraDeviceCapability wanted;
  wanted.format.Set(640, 480, 15, kVideoYUY2);
  VideoCameraDeviceCapability matched;
  EXPECT_EQ(ICameraDeviceAccessEx::GetMatchedCapability(Id("cam-0"), wanted, matched, 2000), 0);
  EXPECT_EQ(matched.format.frameRate, 30);  // one mode per size with its highest rate
  std::vector<VideoCameraDeviceCapability> caps(4);
  EXPECT_EQ(ICameraDeviceAccessEx::GetCameraCapability(Id("cam-0"), caps.data(), 4, count, 2000), 0);
  EXPECT_EQ(count, 4);
}

// The wait is the larger of 200 and the time-out minus the time already spent: 1000 - 799 leaves
// 201, 1000 - 900 leaves 100 and is raised to 200, and 300 - 400 is negative and is raised as
// well.
TEST(DeviceAnswerWait, TheAnswerIsAwaitedTheRestOfTheTimeOutButNeverUnder200Ms) {
  using camera_device::VideoCameraDeviceManager;
  struct Row {
    int32_t timeoutMs;
    int64_t elapsedMs;
    int32_t waitMs;
  };
  for (const Row& row : {Row{50, 0, 200}, Row{50, 10, 200}, Row{50, 80, 200}, Row{1000, 100, 900},
                         Row{1000, 799, 201}, Row{1000, 800, 200}, Row{1000, 900, 200}, Row{300, 400, 200}}) {
    EXPECT_EQ(VideoCameraDeviceManager::AnswerWaitMs(row.timeoutMs, row.elapsedMs), row.waitMs)
        << row.timeoutMs << " " << row.elapsedMs;
  }
}

TEST_F(DeviceAccessTest, StuckQueriesTimeOutAndDoNotKeepTheWorkers) {
  // The queries and their time-outs run on real time: a stuck query far
  // longer than the bounds below, which then hold however loaded the machine
  // (the wait for a given time-out is AnswerWaitMs, checked above).
  os::FakeCameraRegistry::Instance().SetQueryDelayMs(4000);
  std::vector<VideoCameraDeviceDescriptor> a(4), b(4), c(4), d(4);
  auto enumerate = [](std::vector<VideoCameraDeviceDescriptor>* out, int timeout) {
    int32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = ICameraDeviceAccessEx::EnumCameraDevices(out->data(), 4, count, timeout);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return std::pair<int32_t, int64_t>(result, ms);
  };
  // The async policy forces three real threads; a deferred task would not start before get(), and
  // the wait for three running queries would fail.
  auto q1 = std::async(std::launch::async, enumerate, &a, 250);
  auto q2 = std::async(std::launch::async, enumerate, &b, 250);
  auto q3 = std::async(std::launch::async, enumerate, &c, 250);
  ASSERT_TRUE(beamora::testing::WaitUntil([] { return os::FakeCameraRegistry::Instance().QueriesInProgress() == 3; }));
  // Every worker is busy: the fourth query finds none within its time-out.
  const auto r4 = enumerate(&d, 60);
  // -2 means that no worker came free in time; -3, expected below, means that a worker took the
  // query but gave no answer in time.
  EXPECT_EQ(r4.first, -2);
  for (auto* q : {&q1, &q2, &q3}) {
    const auto r = q->get();
    EXPECT_EQ(r.first, -3);
    std::printf("measured 250 ms query: %lld ms\n", static_cast<long long>(r.second));
    // The bound is below the 4000 ms delay, so the call must have returned while its query was
    // still stuck.
    EXPECT_LT(r.second, 3000);
  }
  // A short time-out still waits 200 ms for the answer; the pool's lines
  // carry one separator before the thread count.
  std::vector<VideoCameraDeviceDescriptor> e(4);
  testing::LogCollector log;
  // Reaching -3 and not -2 shows that a worker was available again after three had been lost to
  // stuck queries.
  const auto r5 = enumerate(&e, 50);
  EXPECT_EQ(r5.first, -3);
  EXPECT_EQ(log.Count(" , Wait Thread Time = 200 , Wait Result Time Out"), 1);
  EXPECT_EQ(log.Count("Get And Pop Thread With Time Out Begin,  Max Thread Count = 3 , Time Out = 50"), 1);
  EXPECT_EQ(log.Count("Get And Pop Thread With Time Out Succeeded 1,  Max Thread Count = 3"), 1);
  EXPECT_EQ(log.Count(", ,"), 0);
  std::printf("measured 50 ms query: %lld ms\n", static_cast<long long>(r5.second));
  EXPECT_LT(r5.second, 3000);

  // The hung workers were replaced: a healthy camera stack answers at once.
  os::FakeCameraRegistry::Instance().SetQueryDelayMs(0);
  const auto r6 = enumerate(&e, 1000);
  EXPECT_EQ(r6.first, 0);
  // The stuck queries come back before the registry is cleared.
  EXPECT_TRUE(beamora::testing::WaitUntil([] { return os::FakeCameraRegistry::Instance().QueriesInProgress() == 0; },
                                          std::chrono::seconds(10)));
}

}  // namespace
}  // namespace zrtc::zxcapture
