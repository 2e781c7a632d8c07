// The scripted device wrapper other modules' tests stand on: its starts
// take the scripted time and answer the scripted result through the real
// wrapper's strand.
#include "beamora/testing/module_fakes/fake_webrtc_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "beamora/testing/wait.h"

namespace {

using beamora::testing::FakeWebRtcDevice;
using beamora::testing::ScriptedAdm;
using beamora::testing::WaitUntil;

TEST(FakeWebRtcDevice, StartsAnswerTheScriptedResultAfterTheHold) {
  auto device = std::make_shared<FakeWebRtcDevice>();
  ASSERT_TRUE(device->SetRecordDevice(ScriptedAdm::kDeviceId, false));
  ASSERT_TRUE(device->SetPlayOutDevice(ScriptedAdm::kDeviceId, false));
  EXPECT_TRUE(device->StartRecord());
  EXPECT_TRUE(device->Recording());

  device->Adm().HoldStarts();
  device->SetStartDelay(std::chrono::hours(1));  // ended by the release only
  auto playout = std::async(std::launch::async, [&] { return device->StartPlayOut(); });
  ASSERT_TRUE(WaitUntil([&] { return device->Adm().StartsWaiting() == 1; }));
  EXPECT_EQ(playout.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  device->Adm().ReleaseStarts();
  EXPECT_TRUE(playout.get());
  EXPECT_TRUE(device->Playing());

  device->StopRecord();
  device->SetStartDelay(std::chrono::milliseconds(0));
  device->SetStartResult(admwrap::kFailed);
  EXPECT_FALSE(device->StartRecord());
  EXPECT_FALSE(device->Recording());
  EXPECT_EQ(device->Adm().RecordStarts(), 2);
}

TEST(FakeWebRtcDevice, MicrophoneScriptIsWhatTheWrapperReadsAndSets) {
  auto device = std::make_shared<FakeWebRtcDevice>();
  device->Adm().SetMicrophone({.minVolume = 10, .maxVolume = 200, .volume = 50, .mute = true, .gain = 3.7f});
  EXPECT_EQ(device->GetMinMicrophoneVolume(), 10);
  EXPECT_EQ(device->GetMaxMicrophoneVolume(), 200);
  EXPECT_EQ(device->GetMicrophoneVolume(), 50);
  EXPECT_TRUE(device->GetMicrophoneMuteState());
  EXPECT_EQ(device->GetCurrentMicrophoneGain(), 3);
  EXPECT_EQ(device->SetMicrophoneVolume(120), 0);
  EXPECT_EQ(device->GetMicrophoneVolume(), 120);
  device->SetMicrophoneMuteState(false);
  auto refused = device->Adm().GetMicrophone();
  refused.setVolumeResult = admwrap::kFailed;
  device->Adm().SetMicrophone(refused);
  EXPECT_EQ(device->SetMicrophoneVolume(130), -1);
  EXPECT_EQ(device->GetMicrophoneVolume(), 120);
  EXPECT_EQ(device->Adm().VolumesSet(), (std::vector<uint32_t>{120, 130}));
  EXPECT_EQ(device->Adm().MutesSet(), (std::vector<bool>{false}));
}

}  // namespace
