#pragma once

// The audio module's two signal blocks. Other libraries connect to single
// members by their place, so the order, kind and argument types of every
// member are fixed. AsyncSignal members post one job per connection to that
// connection's executor and return at once; Signal members run every
// connected slot on the raising thread, in connection order, before they
// return. onSendAudioNetData is synchronous: the cast and BYOD sessions carry
// each encoded packet to the room from the thread that raised it; onMicData
// is connected by name from the cast-connect library's ultrasound detector.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"

namespace marl::audio {

template <typename Signature>
using SyncSignal = marl::base::threading::Signal<Signature>;
using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) AudioSignals {
  AsyncSignal<int, Event> onEvent;
  AsyncSignal<int, int> onIncentiveId;
  AsyncSignal<int, std::vector<int>> onSpeakerIds;
  AsyncSignal<std::string> onMicDeviceOpenFailed;
  AsyncSignal<std::string> onSpkDeviceOpenFailed;
  AsyncSignal<std::string> onMicDeviceError;
  AsyncSignal<std::string> onSpkDeviceError;
  AsyncSignal<> onMicrophoneNormal;
  AsyncSignal<> onSpeakerNormal;
  AsyncSignal<> onMuteDetection;
  AsyncSignal<int, long long> onVexoSwitchToRns;
  AsyncSignal<AudioOccupancy> onAudioOccupied;
  AsyncSignal<int, int> onDecoderVolumeChange;
  AsyncSignal<int> onSetRecvChannelFailed;
  AsyncSignal<> onNoMicPermission;
  AsyncSignal<bool> onSpkMute;
  AsyncSignal<> onRenderDeviceSetDone;
  AsyncSignal<int, bool> onAudioRecordConnectStatusChanged;
  AsyncSignal<int, bool> onAudioPlayOutConnectStatusChanged;
  AsyncSignal<> onNotifyWhetherStartSoundShare;
  AsyncSignal<std::string, int> onOutputDeviceVolumeTooLow;
  AsyncSignal<int> onMicDeviceVolume;
  AsyncSignal<bool> onAudioFocusStatus;
  // Declared and constructed; nothing raises or connects them.
  AsyncSignal<> onReserved24;
  AsyncSignal<> onReserved25;
  SyncSignal<bool()> onReserved26;
  SyncSignal<bool()> onReserved27;
  // Raised; no observer receives them. onCurrentActualUsedMicrophoneChanged
  // (asynchronous) is connected by name from the cast-connect library's
  // ultrasound detector.
  SyncSignal<void(int, int, const JitterBufferInfo&)> onUpdateJitterBufferInfo;
  SyncSignal<void(int, const std::string&)> onUpdateAudioStreamInfo;
  SyncSignal<void(int, const std::vector<int>&, const std::vector<int>&)> onAudioRecvChannelChanged;
  AsyncSignal<std::string> onCurrentActualUsedMicrophoneChanged;
  AsyncSignal<int, MediaDirection> onDirectionUpdate;
  AsyncSignal<bool> onMute;
};

struct __attribute__((visibility("default"))) AudioDataSignals {
  SyncSignal<void(int, int, long long, const std::vector<uint8_t>&)> onRecvData;
  SyncSignal<void(int, const std::vector<uint8_t>&)> onRecvSignal;
  AsyncSignal<int, bool> onAudioRecordConnectStatusChanged;
  AsyncSignal<int, bool> onAudioPlayOutConnectStatusChanged;
  SyncSignal<void(int, const std::vector<uint8_t>&, NetStreamType, const AudioRtpExtendInfo&)> onSendAudioNetData;
  SyncSignal<void(int, int, const std::vector<int16_t>&)> onSpkData;
  SyncSignal<void(int, int, const std::vector<int16_t>&)> onMiniTelData;
  SyncSignal<void(int, int, const std::vector<int16_t>&)> onAudioShareData;
  SyncSignal<void(const RecordDataInfo&)> onRecordData;
  SyncSignal<void(int, int, const std::vector<int16_t>&)> onMicData;
  SyncSignal<void(const RtspAudioInfo&, NetStreamType)> onRtspAudioStream;
};

}  // namespace marl::audio
