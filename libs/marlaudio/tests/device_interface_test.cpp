// The device module's interface slots and signal block positions, which
// other libraries use by position.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "marl/audio_device/device.h"
#include "marl/audio_device/usb_sdk_manager.h"
#include "marl/audio_device/usb_sdk_manager_impl.h"

namespace {

using marl::audio_device::Device;
using marl::audio_device::DeviceSignals;
using marl::client_api::test::Slot;

TEST(DeviceInterface, OperationsSitInTheirSlots) {
  const std::vector<std::ptrdiff_t> slots = {
      Slot(&Device::OnStart),  Slot(&Device::OnResume), Slot(&Device::OnPause),
      Slot(&Device::OnStop),   Slot(&Device::GetSignals), Slot(&Device::GetMicrophones),
      Slot(&Device::GetSpeakers), Slot(&Device::SetMicrophones), Slot(&Device::SetSpeakers),
      Slot(&Device::GetCurrentUsedMicrophone), Slot(&Device::GetCurrentUsedSpeaker),
      Slot(&Device::GetSystemUsedMic), Slot(&Device::GetSystemUsedSpk), Slot(&Device::SetCurrentUsedMicrophone),
      Slot(&Device::SetCurrentUsedMicrophoneDevice), Slot(&Device::SetCurrentUsedSpeaker),
      Slot(&Device::GetMatchedMicrophone), Slot(&Device::GetMatchedSpeaker), Slot(&Device::IsBuiltInAecAvailable),
      Slot(&Device::IsBuiltInAgcAvailable), Slot(&Device::IsBuiltInAnsAvailable), Slot(&Device::EnableBuiltInAec),
      Slot(&Device::EnableBuiltInAgc), Slot(&Device::EnableBuiltInAns), Slot(&Device::GetEnableAec),
      Slot(&Device::GetEnableBypass), Slot(&Device::GetCurrentActualUsedMicrophone),
      Slot(&Device::GetCurrentActualUsedSpeaker), Slot(&Device::IsActualSpeakerDefault),
      Slot(&Device::IsAecAvailable), Slot(&Device::SetSystemStreamVolume), Slot(&Device::GetSystemStreamVolume),
      Slot(&Device::GetSystemStreamMaxVolume), Slot(&Device::GetSystemStreamMinVolume),
      Slot(&Device::UpdateBluetoothPermissionStatus), Slot(&Device::UpdateMicrophonePermissionStatus),
      Slot(&Device::UpdateSystemCallPermissionStatus), Slot(&Device::GetOutputDeviceConnectStatus),
      Slot(&Device::RefreshAudioDevice), Slot(&Device::HandleAudioDeviceEvent),
      Slot(&Device::HandleAudioFocusChanged), Slot(&Device::PickOutputDeviceByPriority),
      Slot(&Device::SetOutputDeviceByTalkType), Slot(&Device::ResetAudioOutputDevice),
      Slot(&Device::CheckPermissionStatus), Slot(&Device::SetRing), Slot(&Device::SetOutGoingCall),
      Slot(&Device::UpdateContact), Slot(&Device::SetEnterDial), Slot(&Device::SetRingBack),
      Slot(&Device::SetTalking), Slot(&Device::SetMuteLight), Slot(&Device::SetHold), Slot(&Device::IsMute),
      Slot(&Device::ExportHidLog), Slot(&Device::GetAllCorvaneUsb), Slot(&Device::CleanHidLog),
      Slot(&Device::CleanDevicesOnTalkFinished), Slot(&Device::IsSupportMultiCall),
      Slot(&Device::GetCurrentMicSampleRate), Slot(&Device::GetMicSampleRate),
  };
  ASSERT_EQ(slots.size(), 61u);
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << i;
}

TEST(DeviceSignalsBlock, MembersKeepTheirPositions) {
  DeviceSignals s;
  const std::vector<const void*> members = {
      &s.onMicrophonesChanged, &s.onSpeakersChanged, &s.onCurrentUsedMicrophoneChanged, &s.onMicrophoneSet,
      &s.onCurrentUsedSpeakerChanged, &s.onSpeakerSet, &s.onSelectSpeakerChanged, &s.onSelectMicrophoneChanged,
      &s.onOutputDeviceListChanged, &s.onOutputDeviceChanged, &s.onOutputDeviceStatusChanged,
      &s.onBluetoothDeviceConnectFailed, &s.onCurrentActualUsedSpeakerChanged,
      &s.onCurrentActualUsedMicrophoneChanged, &s.onRestartDevice, &s.onSystemDefaultSpeakerChanged,
      &s.onDeviceAecEnable, &s.onDeviceSupportBypass, &s.onHidAccept, &s.onHidReject, &s.onHidMute,
      &s.onHidUnMute, &s.onHidTerminate, &s.onHidHold, &s.onHidResume, &s.onHidRedial, &s.onHidCallOut,
      &s.onHidLogExportResult, &s.onReserved, &s.onCorvaneUsbRefresh, &s.onCorvaneUsbConnect,
      &s.onCorvaneUsbDisconnect, &s.onSystemSpkVolumeChange, &s.onSystemMicVolumeChange,
  };
  ASSERT_EQ(members.size(), 34u);
  const auto* base = reinterpret_cast<const char*>(&s);
  const std::size_t step = sizeof(marl::base::threading::AsyncSignal<>);
  EXPECT_EQ(sizeof(DeviceSignals), 34 * step);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<const char*>(members[i]) - base, static_cast<std::ptrdiff_t>(i * step)) << i;
  }
}

}  // namespace

namespace {

using marl::business::talk::media::audio_device::CreateUsbSdkManager;
using marl::business::talk::media::audio_device::UsbSdkManager;

TEST(UsbSdkManagerInterface, OperationsSitInTheirSlotsAndTheFactoryMakesTheManager) {
  const std::vector<std::ptrdiff_t> slots = {
      Slot(&UsbSdkManager::GetAllDevices), Slot(&UsbSdkManager::GetFirmwareVersion),
      Slot(&UsbSdkManager::SetTalking), Slot(&UsbSdkManager::SetHold), Slot(&UsbSdkManager::SetMute),
      Slot(&UsbSdkManager::IsMute), Slot(&UsbSdkManager::SetRing), Slot(&UsbSdkManager::SetEnterDial),
      Slot(&UsbSdkManager::SetRingBack), Slot(&UsbSdkManager::SetOutgoingCall),
      Slot(&UsbSdkManager::UpdateContact), Slot(&UsbSdkManager::IsSupportMultiCall),
      Slot(&UsbSdkManager::IsSupportAec), Slot(&UsbSdkManager::IsSupportAns), Slot(&UsbSdkManager::ExportDevLog),
      Slot(&UsbSdkManager::StartAudioDataExport), Slot(&UsbSdkManager::StopAudioDataExport),
      Slot(&UsbSdkManager::SetSerialNumber), Slot(&UsbSdkManager::OnStart), Slot(&UsbSdkManager::OnStop),
      Slot(&UsbSdkManager::GetDialNumber), Slot(&UsbSdkManager::ClearDialNumber), Slot(&UsbSdkManager::Reconnect),
  };
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i)) << i;
  beamora::testing::LogCapture log;
  const auto first = CreateUsbSdkManager();
  const auto second = CreateUsbSdkManager();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);  // one manager per call
  EXPECT_NE(dynamic_cast<marl::business::talk::media::audio_device::UsbSdkManagerImpl*>(first.get()), nullptr);
  EXPECT_TRUE(log.WaitFor("UsbSdkManager Create"));
}

}  // namespace
