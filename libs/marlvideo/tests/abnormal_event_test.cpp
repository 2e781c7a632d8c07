// The abnormal-picture detector on an injected clock, its reports read from
// the framework's report recorder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/base/module/module_manager.h"
#include "marl/video/session/abnormal_event.h"

namespace marl::business::talk::media::video {
namespace {

// Fixture that registers a recorder under the type of the abnormal_event module, so a detector's
// reports can be read back in order. Detectors read the time from now through a lambda that
// captures this, so a test passes time by changing now, and a detector must not be used after its
// fixture is gone. The destructor clears the module manager so the recorder does not stay
// registered for the next test.
class AbnormalEventTest : public ::testing::Test {
 protected:
  AbnormalEventTest() {
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::abnormal_event::AbnormalEvent), recorder);
  }
  ~AbnormalEventTest() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }

  std::shared_ptr<AbnormalEvent> Detector(int type, const std::string& meeting = "m-1") {
    return std::make_shared<AbnormalEvent>(3, type, meeting, 11, "987", [this] { return now; });
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& r : recorder->Reports()) out.push_back(r.name);
    return out;
  }
  // Calls `check` each second from now for `seconds`.
  template <typename F>
  void Every(int seconds, F&& check) {
    // The check runs before the clock moves, so 11 rounds check at 0 to 10 s, just enough for a 10
    // s run, and leave now 11 s further on.
    for (int i = 0; i < seconds; ++i, now += 1000) check();
  }

  std::shared_ptr<marl::abnormal_event::AbnormalEventRecorder> recorder =
      std::make_shared<marl::abnormal_event::AbnormalEventRecorder>();
  int64_t now = 1000;
};

TEST_F(AbnormalEventTest, BlackRunsLastTenSecondsAndVideoReportsOnce) {
  auto video = Detector(0);
  video->CheckSendBlackScreen(0);
  now += 9900;
  // A value of 5 ends the run begun at 1000 after 9900 ms, and the next call starts another at
  // 10900. That one is 9999 ms old at 20899, still silent, and reports at 20900.
  video->CheckSendBlackScreen(5);  // the run ends short of 10 s
  video->CheckSendBlackScreen(0);
  now += 9999;
  video->CheckSendBlackScreen(0);
  EXPECT_TRUE(Names().empty());
  now += 1;
  video->CheckSendBlackScreen(0);
  EXPECT_EQ(Names(), std::vector<std::string>{"VideoUpBlackAbnormal"});
  Every(30, [&] { video->CheckSendBlackScreen(0); });
  EXPECT_EQ(Names().size(), 1u) << "a video session reports a sent black picture once";

  auto share = Detector(1);
  // A third run starts at 22 s and is only 2 s old at the last check, so 25 rounds give two
  // reports.
  Every(25, [&] { share->CheckSendBlackScreen(0); });  // runs of 0..10 s and 11..21 s
  EXPECT_EQ(Names(), (std::vector<std::string>{"VideoUpBlackAbnormal", "ShareUpBlackAbnormal", "ShareUpBlackAbnormal"}));
  const auto fields = recorder->Reports().back().fields;
  EXPECT_EQ(fields.at("meeting_id"), "m-1");
  EXPECT_EQ(fields.at("meeting_num"), "987");
  EXPECT_EQ(fields.at("user_id"), "11");
}

TEST_F(AbnormalEventTest, ReceiveSideMarksPerUserAndTheReconnectGate) {
  auto d = Detector(0, "");
  d->OnReconnectStatusChange(500);
  Every(11, [&] { d->CheckRecvBlackScreen(7, 0); });  // completes while reconnecting
  d->OnReconnectStatusChange(501);
  Every(30, [&] { d->CheckRecvBlackScreen(7, 0); });
  EXPECT_TRUE(Names().empty()) << "user 7 was marked while the channel was down";

  // A receiving user 0 has a mark of its own, apart from the send side.
  Every(11, [&] { d->CheckRecvBlackScreen(0, 0); });
  Every(11, [&] { d->CheckSendBlackScreen(0); });
  EXPECT_EQ(Names(), (std::vector<std::string>{"VideoDownBlackAbnormal", "VideoUpBlackAbnormal"}));
  EXPECT_TRUE(recorder->Reports().front().fields.empty()) << "no meeting: no base fields";

  // Frozen: above rate 40 at 1280x720 or more, reported for every run of
  // 10 s it lasts (runs of 0..10 s and 11..21 s in 30 s).
  Every(15, [&] { d->CheckRecvFrozen(8, 1280, 720, 40); });
  // One pixel too narrow, though the rate is high enough; the call before had the size but a rate
  // of exactly 40. Both last 14 s, long enough for a run, so the count staying at 2 shows that
  // each condition is needed.
  Every(15, [&] { d->CheckRecvFrozen(8, 1279, 720, 41); });
  EXPECT_EQ(Names().size(), 2u);
  Every(30, [&] { d->CheckRecvFrozen(8, 1280, 720, 41); });
  ASSERT_EQ(Names().size(), 4u);
  EXPECT_EQ(recorder->Reports()[2].name, "VideoDownLagAbnormal");
  const auto frozen = recorder->Reports().back();
  EXPECT_EQ(frozen.name, "VideoDownLagAbnormal");
  EXPECT_EQ(frozen.fields.at("value"), "41");
  EXPECT_EQ(frozen.fields.at("object"), "8");
  EXPECT_EQ(frozen.fields.at("width"), "1280");

  // The two strings differ by a trailing s, and the count going from 4 to 5 shows that just one of
  // them is reported.
  d->UploadRecvBlackScreen("forbid_hardware_codecs");
  d->UploadRecvBlackScreen("forbid_hardware_codec");
  EXPECT_EQ(recorder->Reports().back().fields.at("reason"), "Device don't support hardware codec.");
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(AbnormalEventTest, CaptureOnceAndResolutionReportsEveryFiveMinutesPerSide) {
  auto share = Detector(1);
  share->CheckCaptureFailed();
  share->CheckCaptureFailed();
  EXPECT_EQ(Names(), std::vector<std::string>{"ShareFailedAbnormal"});

  // Sent at 1000 and reported. The send check at 300000 is 299 s later and stays silent, while the
  // receive check at that same moment reports because its side is timed apart. At 301000 the full
  // 300 s have passed and the send side reports again, which with the capture failure makes four.
  share->CheckSendLowerResolution(1920, 1080, 1280, 720, zrtc::ResolutionLimitType::kBandwidth);
  now += 299000;
  share->CheckSendLowerResolution(1920, 1080, 640, 360, zrtc::ResolutionLimitType::kCpu);
  // The limit type cast from 3 still yields a report, but with an empty reason.
  share->CheckRecvLowerResolution(9, 1280, 720, 640, 360, static_cast<zrtc::ResolutionLimitType>(3));
  now += 1000;
  share->CheckSendLowerResolution(1920, 1080, 640, 360, zrtc::ResolutionLimitType::kCpu);
  const auto reports = recorder->Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].name, "ShareUpLowerResolutionAbnormal");
  EXPECT_EQ(reports[1].fields.at("advance_resolution"), "1920*1080");
  EXPECT_EQ(reports[1].fields.at("practical_resolution"), "1280*720");
  EXPECT_EQ(reports[1].fields.at("reason"), "bandwith limit");
  EXPECT_EQ(reports[2].name, "ShareDownLowerResolutionAbnormal");
  EXPECT_EQ(reports[2].fields.at("reason"), "");
  EXPECT_EQ(reports[2].fields.at("object"), "9");
  EXPECT_EQ(reports[3].fields.at("reason"), "CPU performance limit");
}

}  // namespace
}  // namespace marl::business::talk::media::video
