// The notification rule of the system-audio object, on the fake clock.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "marl/audio_device/system_audio.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"

namespace {

using marl::base::threading::FakeClock;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio_device;
using namespace std::chrono_literals;

// Times the rule that smooths device events, on a clock the tests move by hand. A bare system
// object gives empty answers to the virtual calls, so the base class's event handling is what gets
// tested. Handle passes an event in on the logic executor, the signals write texts from the
// callback executor, and After moves the clock, drains both and hands the texts back. The delay
// depends on how recent the last event was, so set-up ends with a quiet second and tests call
// Quiet where they need another.
class TestSystemAudio : public SystemAudio, public std::enable_shared_from_this<TestSystemAudio> {
 public:
  std::string GetSystemUsedMicId() override { return {}; }
  std::string GetSystemUsedSpkId() override { return {}; }
  void SetCurrentUsedSpk(const std::string&) override {}
  void SetCurrentUsedMic(const std::string&) override {}
  void RefreshAudioDeviceSystemProfile(std::vector<LocalDeviceInfo>&, std::vector<LocalDeviceInfo>&) override {}
  int GetMicSampleRate(const std::string&) override { return 0; }
  void OnStart() override {}
  void OnStop() override {}
  // shared_from_this needs an object already owned by a shared_ptr, which is why SetUp uses
  // make_shared.
  std::weak_ptr<SystemAudio> GetWeakPtr() override { return std::static_pointer_cast<SystemAudio>(shared_from_this()); }
};

class Smoothing : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_shared<TestSystemAudio>();
    m_connections.emplace_back(m_system->onAudioDeviceChanged.Connect(
        [this](DeviceEventDetail detail, const std::string&) { Add("changed(" + std::to_string(detail) + ")"); },
        Fiber::GetCallbackExecutor(), "test"));
    m_connections.emplace_back(m_system->onSystemUsedSpkChanged.Connect(
        [this](const std::string&) { Add("defaultSpeaker"); }, Fiber::GetCallbackExecutor(), "test"));
    Quiet();
  }
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  // Takes an int so that a test can also pass a number such as 9. Sync returns after the event was
  // handled, so the clock does not move before its timer is set.
  void Handle(int detail) {
    Fiber::Sync([&] { m_system->HandleAudioDeviceEvent(static_cast<DeviceEventDetail>(detail), ""); },
                Fiber::GetLogicExecutor(), "test.handle");
  }
  // Moves the clock and answers what arrived meanwhile.
  std::vector<std::string> After(std::chrono::milliseconds step) {
    m_clock.Advance(step);
    // Logic before callback: work on the logic executor can raise signals, and their callbacks are
    // queued on the other one. Drained the other way round, they could be missed.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard<std::mutex> lock(m_mutex);
    auto seen = std::move(m_seen);
    // A moved-from vector has an unspecified content; clearing it makes the next answer start
    // empty.
    m_seen.clear();
    return seen;
  }
  void Quiet() { After(1000ms); }

  // Members are destroyed in reverse order: the connections go before the list and mutex their
  // callbacks use, and the clock outlives the system object.
  FakeClock m_clock;
  std::shared_ptr<TestSystemAudio> m_system;
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  beamora::testing::LogCapture m_log;
};

using Seen = std::vector<std::string>;

TEST_F(Smoothing, AListChangeAfterAQuietSecondArrivesTwice600MsLater) {
  Handle(DeviceListChanged);
  EXPECT_EQ(After(599ms), Seen{});
  // 599 + 1 = 600 ms. The text comes twice because the speaker path and the microphone path each
  // tell the list change.
  EXPECT_EQ(After(1ms), (Seen{"changed(8)", "changed(8)"}));
  EXPECT_EQ(m_log.Count("MakeSpkDeviceNotify spk delay 600ms"), 1);
  EXPECT_EQ(m_log.Count("MakeMicDeviceNotify mic delay 600ms"), 1);
  EXPECT_EQ(m_log.Count("HandleAudioDeviceEvent [8] deviceId = []"), 1);
}

TEST_F(Smoothing, TwoDefaultChangesInABurstArriveOnceASecondAfterTheLast) {
  Handle(SystemUsedSpkChanged);
  EXPECT_EQ(After(300ms), Seen{"defaultSpeaker"});
  Handle(SystemUsedSpkChanged);
  // The default change itself is told at once; its "changed" is what waits. The second event at
  // 300 ms replaces the first one's timer, so nothing comes at 600 ms and the notice is due at 300
  // + 1000 = 1300 ms.
  EXPECT_EQ(After(999ms), Seen{"defaultSpeaker"});
  EXPECT_EQ(After(1ms), Seen{"changed(5)"});
  EXPECT_EQ(After(2000ms), Seen{});
}

TEST_F(Smoothing, ALossAfterQuietIsAtOnceButWithinABurstWaitsASecond) {
  Handle(SpkDeviceLost);
  EXPECT_EQ(After(400ms), Seen{"changed(3)"});
  // Only 400 ms after the first loss, so it counts as part of a burst and is told at 400 + 1000 =
  // 1400 ms.
  Handle(SpkDeviceLost);
  EXPECT_EQ(After(999ms), Seen{});
  EXPECT_EQ(After(1ms), Seen{"changed(3)"});
  Quiet();
  Handle(MicDeviceLost);
  // Advancing by 0 ms only drains the executors: after quiet, a loss needs no timer to run out.
  EXPECT_EQ(After(0ms), Seen{"changed(2)"});
}

TEST_F(Smoothing, AllDeviceAddedReachesBothPathsAndNineOnlyLogs) {
  Handle(AllDeviceAdded);
  EXPECT_EQ(After(600ms), (Seen{"changed(0)", "changed(1)"}));
  Quiet();
  Handle(9);
  EXPECT_EQ(After(2000ms), Seen{});
  EXPECT_EQ(m_log.Count("HandleAudioDeviceEvent [9] deviceId = []"), 1);
}

TEST_F(Smoothing, ATimerAfterDestructionRaisesNothing) {
  Handle(SystemUsedMicChanged);
  // Drops the fixture's reference while the notice is still pending. A timer that kept the object
  // alive would still deliver it.
  m_system.reset();
  EXPECT_EQ(After(2000ms), Seen{});
}

}  // namespace
