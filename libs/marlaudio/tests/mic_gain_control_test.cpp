// The microphone gain control over the scripted device wrapper: one table of
// scripts (device microphone, then reset, gain feedback and device reports)
// and what the device was asked for, the status and the reports.
#include "marl/business/talk/media/audio_state/src/mic_gain_control.h"
#include "marl/business/talk/media/audio_state/src/mic_volume_stepper.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_webrtc_device.h"

namespace {

using beamora::testing::FakeWebRtcDevice;
using beamora::testing::LogCapture;
using beamora::testing::ScriptedAdm;
using marl::business::talk::media::audio_state::MicGainControl;

// Drives the gain control and the volume stepper against a scripted microphone and compares what
// the device was asked to do with tables of expected calls. A gain row sets up the microphone and
// the switches, replays its steps in order, then checks volumes, mutes, status, reports and range.
// A stepper row makes a single step and also counts warnings. Separate tests cover the log lines,
// a change of device and a missing device wrapper. The fake device records a volume request even
// when it is scripted to refuse it.
struct Reset {};
struct Agc {
  int db;
};
// Figures as the device gives them, here on a scale from 0 to 1; the report sent on carries them
// times 100, so 0.25 becomes 25.
struct DeviceReport {
  float minimum, maximum, volume;
  bool mute;
};
using Step = std::variant<Reset, Agc, DeviceReport>;

// What the status signal delivered. Status is 0 inside the range, 1 at the bottom and 2 at the
// top.
struct Report {
  int volume, minimum, maximum, status;
  bool operator==(const Report&) const = default;
};

// The expected lists are complete: a missing, extra or reordered call fails the row. An empty list
// therefore means that the device was not touched or nothing was reported.
struct Row {
  const char* name;
  ScriptedAdm::Microphone mic;
  int initPercent;
  bool agc, recording;
  std::vector<Step> steps;
  std::vector<uint32_t> volumesSet;
  std::vector<bool> mutesSet;
  int status;
  std::vector<Report> reports;
  bool rangeValid = true;
};

// Levels: current 5 dB of a 0…30 dB range, so a reset reads status 0.
ScriptedAdm::Microphone Mic(int32_t minimum, int32_t maximum, int32_t volume, bool mute = false,
                            int32_t setResult = 0) {
  return {minimum, maximum, volume, mute, 5.0f, 0.0f, 30.0f, setResult};
}
// The scripted levels times 100: 5 dB gives 500 and the 30 dB maximum gives 3000.
constexpr Report kResetReport{500, 0, 3000, 0};

// One dB is a hundredth of the range, 2.55 here, and a step is at least 26. So 3 dB moves 100 to
// 126, while 12 dB adds 30.6 and gives 130. From 240, 10 dB would pass the top and is held at 255;
// 5 dB down then takes 26 and gives 229. From 40 a step down would leave 14, so the volume stays
// and the status turns to 1. An initial share of 50 % is 127.5, set as 127, and applies only when
// the volume is lower.
const Row kRows[] = {
    {"PlusThreeDbStepsTheMinimum26", Mic(0, 255, 100), 0, true, true, {Reset{}, Agc{3}}, {126}, {}, 0, {kResetReport}},
    {"PlusTwelveDbStepsDelta", Mic(0, 255, 100), 0, true, true, {Reset{}, Agc{12}}, {130}, {}, 0, {kResetReport}},
    {"TopIsTheMaximumUnreportedThenAStepDownReports",
     Mic(0, 255, 240), 0, true, true, {Reset{}, Agc{10}, Agc{-5}}, {255, 229}, {}, 0,
     {kResetReport, {500, 0, 3000, 0}}},
    {"BottomReportsOnEveryCallAndLeavesTheVolume",
     Mic(0, 255, 40), 0, true, true, {Reset{}, Agc{-3}, Agc{-3}}, {}, {}, 1,
     {kResetReport, {500, 0, 3000, 1}, {500, 0, 3000, 1}}},
    {"UpFromTheBottomReports", Mic(0, 255, 40), 0, true, true, {Reset{}, Agc{-3}, Agc{3}}, {66}, {}, 0,
     {kResetReport, {500, 0, 3000, 1}, {500, 0, 3000, 0}}},
    {"ResetLiftsTheMuteBeforeTheStepUp", Mic(0, 255, 0, true), 0, true, true, {Reset{}, Agc{1}}, {26}, {false}, 0,
     {kResetReport}},
    {"ZeroDbDoesNothing", Mic(0, 255, 100), 0, true, true, {Reset{}, Agc{0}}, {}, {}, 0, {kResetReport}},
    {"AgcOffDoesNothing", Mic(0, 255, 100), 0, false, true, {Reset{}, Agc{6}}, {}, {}, 0, {kResetReport}},
    {"NotRecordingDoesNothing", Mic(0, 255, 100), 0, true, false, {Reset{}, Agc{6}}, {}, {}, 0, {kResetReport}},
    {"ResetLiftsALowVolumeToTheInitialShare", Mic(0, 255, 60), 50, true, true, {Reset{}}, {127}, {}, 0,
     {kResetReport}},
    {"ResetKeepsAHigherVolume", Mic(0, 255, 200), 50, true, true, {Reset{}}, {}, {}, 0, {kResetReport}},
    {"ResetUnmutes", Mic(0, 255, 200, true), 50, true, true, {Reset{}}, {}, {false}, 0, {kResetReport}},
    {"NoRangeIgnoresFeedback", Mic(100, 100, 100), 0, true, true, {Reset{}, Agc{6}}, {}, {}, 0, {}, false},
    {"RefusedVolumeKeepsTheNewStatus", Mic(0, 255, 240, false, -1), 0, true, true, {Reset{}, Agc{10}}, {255}, {}, 2,
     {kResetReport}},
    {"DeviceInsideTheRangeWithStatus0EmitsNothing", Mic(0, 255, 100), 0, true, true,
     {DeviceReport{0.0f, 1.0f, 0.5f, false}}, {}, {}, 0, {}},
    {"DeviceAtItsMinimumIsStatus1AndLiftedToTheWorkingBottom", Mic(0, 255, 0, true), 0, true, true,
     {Reset{}, DeviceReport{0.0f, 1.0f, 0.0f, true}}, {26}, {false, false}, 1, {kResetReport, {0, 0, 100, 1}}},
    {"DeviceAtItsMaximumIsStatus2ThenInsideIs0", Mic(0, 255, 100), 0, true, true,
     {DeviceReport{0.0f, 1.0f, 1.0f, false}, DeviceReport{0.0f, 1.0f, 0.25f, false}}, {}, {}, 0,
     {{100, 0, 100, 2}, {25, 0, 100, 0}}},
    {"DeviceWithoutARangeClearsTheRange", Mic(0, 255, 100), 0, true, true, {DeviceReport{1.0f, 1.0f, 1.0f, true}}, {},
     {}, 0, {}, false},
};

class GainControlTable : public ::testing::TestWithParam<Row> {};

TEST_P(GainControlTable, DeviceCallsStatusAndReports) {
  const Row& row = GetParam();
  auto device = std::make_shared<FakeWebRtcDevice>();
  // Scripted before the control exists, so that it cannot read another microphone's figures.
  device->Adm().SetMicrophone(row.mic);
  MicGainControl control(device);
  std::vector<Report> reports;
  // Connected before the first step, because a reset already reports.
  auto connection = control.onMicGainStatus.Connect(
      [&](int volume, int minimum, int maximum, int reserved, const marl::audio::MicGainStatus& status) {
        EXPECT_EQ(reserved, 0);
        reports.push_back({volume, minimum, maximum, status.gain});
      });
  // The steps depend on these three settings: the share matters to a reset, the two switches to
  // gain feedback.
  control.SetMicInitVolume(row.initPercent);
  control.EnableAgc(row.agc);
  control.SetRecording(row.recording);
  for (const Step& step : row.steps) {
    if (std::holds_alternative<Reset>(step)) control.ResetMicGain();
    if (const auto* agc = std::get_if<Agc>(&step)) control.OnAgcDb(agc->db);
    if (const auto* report = std::get_if<DeviceReport>(&step)) {
      control.OnMicVolumeStatusChanged(report->minimum, report->maximum, report->volume, report->mute);
    }
  }
  EXPECT_EQ(device->Adm().VolumesSet(), row.volumesSet);
  EXPECT_EQ(device->Adm().MutesSet(), row.mutesSet);
  EXPECT_EQ(control.Status(), row.status);
  EXPECT_EQ(reports, row.reports);
  EXPECT_EQ(control.RangeValid(), row.rangeValid);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, GainControlTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GainControl, LogsFeedbackOnlyWhenItActsAndWarnsARefusedVolume) {
  LogCapture log;
  auto device = std::make_shared<FakeWebRtcDevice>();
  // This device refuses each volume it is asked for.
  device->Adm().SetMicrophone(Mic(0, 255, 100, false, -1));
  MicGainControl control(device);
  control.SetMicInitVolume(30);  // target 76.5: below the volume
  EXPECT_EQ(log.Count("set mic initialize volume = [30%]"), 1);
  control.ResetMicGain();
  EXPECT_EQ(log.Count("reset mic gain, volume = [100], min volume = [0], max volume = [255], volume step = [2.55], "
                      "mute = [false]"),
            1);
  // Neither recording nor gain control is on yet, so the feedback must leave no log line.
  control.OnAgcDb(3);  // not recording
  EXPECT_EQ(log.Count("agc feedback"), 0);
  control.EnableAgc(true);
  control.SetRecording(true);
  control.OnAgcDb(3);
  EXPECT_EQ(log.Count("agc feedback: mic volume = [100], db = [3], min volume = [0], max volume = [255], volume "
                      "step = [2.55], gain status = [0]"),
            1);
  EXPECT_EQ(log.Count("set mic volume failed"), 1);
  EXPECT_EQ(device->Adm().MutesSet(), std::vector<bool>{});

  // Muted at 0 outside the program: lifted before the step up.
  device->Adm().SetMicrophone(Mic(0, 255, 0, true));
  // No reset comes between, so volume and mute must be read from the device again: 0 plus the
  // minimum step of 26 gives 26, where the earlier 100 would give 126.
  control.OnAgcDb(1);
  EXPECT_EQ(device->Adm().MutesSet(), std::vector<bool>{false});
  EXPECT_EQ(device->Adm().VolumesSet().back(), 26u);

  // 20 dB is 51 steps of volume, more than is left above the minimum.
  control.OnAgcDb(-20);  // to the bottom
  ASSERT_EQ(control.Status(), 1);
  // The bottom status belongs to the old device and must not carry over to the new one.
  control.SetMicDeviceId("2");
  EXPECT_EQ(control.Status(), 0);
}

TEST(GainControl, WithoutADeviceWrapperNothingHappens) {
  MicGainControl control(nullptr);
  control.EnableAgc(true);
  control.SetRecording(true);
  control.ResetMicGain();
  control.OnAgcDb(6);
  int reports = 0;
  // Connected after the reset and the feedback, so the count covers the device's report alone.
  auto connection = control.onMicGainStatus.Connect([&](int, int, int, int, const auto&) { ++reports; });
  control.OnMicVolumeStatusChanged(0.0f, 1.0f, 0.0f, true);
  EXPECT_EQ(reports, 1);  // the device's own figures still go out
  EXPECT_EQ(control.Status(), 1);
}

struct StepRow {
  const char* name;
  ScriptedAdm::Microphone mic;
  bool enabled, available;
  int direction;
  std::vector<uint32_t> volumesSet;
  std::vector<bool> mutesSet;
  int warnings;
};

// A step is 25 whatever the size of the direction: 2 and -3 move as far as 1 and -1. Up is held at
// 255, as 240 shows. Down never goes under 51 in these rows: 76 reaches it exactly, and 75 stops
// there instead of at 50. A volume read as -1 ends the step before any call to the device.
const StepRow kStepRows[] = {
    {"UpAddsTwentyFive", Mic(0, 255, 100), true, true, 1, {125}, {}, 0},
    {"UpStopsAt255", Mic(0, 255, 240), true, true, 2, {255}, {}, 0},
    {"UpFromMutedZeroUnmutes", Mic(0, 255, 0, true), true, true, 1, {25}, {false}, 0},
    {"DownTakesTwentyFive", Mic(0, 255, 100), true, true, -1, {75}, {}, 0},
    {"DownBelow76Is51", Mic(0, 255, 75), true, true, -1, {51}, {}, 0},
    {"DownFrom76Is51", Mic(0, 255, 76), true, true, -3, {51}, {}, 0},
    {"DirectionZeroDoesNothing", Mic(0, 255, 100), true, true, 0, {}, {}, 0},
    {"DisabledDoesNothing", Mic(0, 255, 100), false, true, 1, {}, {}, 0},
    {"UnavailableDoesNothing", Mic(0, 255, 100), true, false, 1, {}, {}, 0},
    {"UnreadableVolumeEndsTheStep", Mic(0, 255, -1), true, true, 1, {}, {}, 0},
    {"RefusedVolumeWarns", Mic(0, 255, 100, false, -1), true, true, 1, {125}, {}, 1},
};

class StepperTable : public ::testing::TestWithParam<StepRow> {};

TEST_P(StepperTable, OneStep) {
  const StepRow& row = GetParam();
  LogCapture log;
  auto device = std::make_shared<FakeWebRtcDevice>();
  device->Adm().SetMicrophone(row.mic);
  marl::business::talk::media::audio_state::MicVolumeStepper stepper(device);
  stepper.SetEnabled(row.enabled);
  stepper.SetAvailable(row.available);
  // The stepper needs the device's id as well as both switches before it is asked to step.
  stepper.SetDeviceId(ScriptedAdm::kDeviceId);
  stepper.StepVolume(row.direction);
  EXPECT_EQ(device->Adm().VolumesSet(), row.volumesSet);
  EXPECT_EQ(device->Adm().MutesSet(), row.mutesSet);
  // A refused volume gives one warning; a step that does nothing gives none.
  EXPECT_EQ(log.Count("failed to set device volume"), row.warnings);
}

INSTANTIATE_TEST_SUITE_P(Rows, StepperTable, ::testing::ValuesIn(kStepRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
