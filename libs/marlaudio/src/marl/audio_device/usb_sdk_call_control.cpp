/*
 * Keeps a USB headset in step with the application's calls, and turns its buttons into call
 * events. The Set methods first record the state of the call in m_talkStates, then pass it to the
 * current device through the SDK wrapper; the recorded state is kept even when the device cannot
 * be told. Devices with multi-call support get each call separately, while on others the calls are
 * merged into one line. In the other direction, OnHidEvent serves single-call devices and
 * OnCallAction multi-call ones, and both raise onHidEvent. What a button means depends on whether
 * m_hidDeviceManager is initialised, which SetTalking undoes through Reset when the last call
 * ends.
 */
#include "marl/audio_device/usb_sdk_manager_impl.h"

namespace marl::business::talk::media::audio_device {

namespace {

using marl::audio_device::ContactInfo;

UsbSdkWrapper& Wrapper() { return UsbSdkWrapper::GetInstance(); }

}  // namespace

bool UsbSdkManagerImpl::SetTalking(int talkId, bool isTalking) {
  const bool wasTalking = IsAnyTalking();
  m_logger->Info("Set hid talking [{}] => [{}]", wasTalking, isTalking);
  const bool multi = IsSupportMultiCall();
  // Must be worked out before the map changes below, since the new state would count as talking.
  // On a single-call device, a further talk that starts while one is talking and another is in
  // ring-back is recorded but not sent.
  const bool blocked = !multi && isTalking && IsAnyTalking() && IsAnyRingBack();
  bool newTalk = false;
  auto it = m_talkStates.find(talkId);
  if (it != m_talkStates.end()) {
    if (isTalking) {
      it->second.talking = true;
    } else {
      m_talkStates.erase(it);
    }
  } else if (isTalking) {
    HidTalkState state;
    state.talking = true;
    m_talkStates.emplace(talkId, state);
    // Set only for a talk not seen before. One that was ringing or dialling already has an entry,
    // so its answer goes off hook without applying the working state again.
    newTalk = !IsSupportMultiCall();
  }
  if (isTalking) {
    EnsureShareMemory();
    if (!multi && blocked) return false;
    const auto id = GetCurrentDeviceId();
    if (!id) return false;
    if (newTalk) ApplyHidWorkingState(*id, HID_STATE_2);
    return Wrapper().SetOffHook(*id, true, talkId);
  }
  bool r = false;
  if (multi) {
    const auto id = GetCurrentDeviceId();
    r = id && Wrapper().SetOffHook(*id, false, talkId);
  } else {
    // A single-call device has one line for all talks, so it goes on hook only with the last one.
    // With talks 3 and 4 active, ending 3 returns false here and ending 4 reaches the device.
    if (IsAnyTalking()) return false;
    const auto id = GetCurrentDeviceId();
    r = id && Wrapper().SetOffHook(*id, false, talkId);
  }
  // Comes after the on-hook command, because Reset gives up the shared memory and returns a
  // single-call device to its idle state.
  if (m_hidDeviceManager.IsInited() && !IsAnyCallActive()) Reset(talkId);
  return r;
}

void UsbSdkManagerImpl::Reset(int talkId) {
  m_logger->Info("UsbSdkManagerImpl ALL talking finish Reset");
  if (m_hidDeviceManager.IsInited() && !m_hidDeviceManager.Uninit()) {
    m_logger->Warn("Share memory is not uninit on Reset");
  }
  // Clears the mute flag of every recorded talk. After a successful Uninit, SetMute stops before
  // it reaches the device, which is why the device's own mute is cleared separately below.
  SetMute(-1, false);
  if (!IsSupportMultiCall()) {
    std::string serial;
    {
      // The lock covers only the copy of the serial, so the device calls below run without it.
      std::lock_guard<std::mutex> lock(m_mutex);
      serial = m_serialNumber;
    }
    if (const auto id = GetDeviceIdBySerial(serial)) {
      Wrapper().SetHold(*id, false, talkId, ContactInfo{});
      Wrapper().SetRing(*id, false, talkId, ContactInfo{});
      Wrapper().SetMute(*id, false, talkId);
      ApplyHidWorkingState(*id, HID_STATE_1);
    }
  }
}

bool UsbSdkManagerImpl::SetHold(int talkId, bool isHold, const ContactInfo& contact) {
  auto it = m_talkStates.find(talkId);
  if (it != m_talkStates.end()) {
    m_logger->Info("Set talkId hid hold [{}] => [{}]", it->second.hold, isHold);
    it->second.hold = isHold;
  }
  if (m_hidDeviceManager.IsInited()) {
    const auto id = GetCurrentDeviceId();
    return id && Wrapper().SetHold(*id, isHold, talkId, contact);
  }
  // The hold is not sent this time: initialisation is started and the call fails, though the flag
  // above is already recorded for a known talk.
  m_hidDeviceManager.Init();
  m_logger->Warn("Share memory not init");
  return false;
}

// A `talkId` of -1 addresses all recorded talks. The flags are updated even when the device cannot
// be reached.
bool UsbSdkManagerImpl::SetMute(int talkId, bool isMute) {
  m_logger->Info("Set hid mute [{}] => [{}]", IsAnyMuted(), isMute);
  for (auto& [id, state] : m_talkStates) {
    if (talkId == -1 || id == talkId) state.mute = isMute;
  }
  if (!m_hidDeviceManager.IsInited()) {
    m_logger->Warn("Share memory not init");
    return false;
  }
  const auto device = GetCurrentDeviceId();
  if (!device) return false;
  // The loop runs over a copy, so a change to m_talkStates during a wrapper call cannot invalidate
  // the iterator.
  const auto talks = m_talkStates;
  for (const auto& [id, state] : talks) {
    if (talkId == -1 || id == talkId) Wrapper().SetMute(*device, isMute, id);
  }
  // True means that a current device was found; the wrapper's answers for the individual talks are
  // not part of the result.
  return true;
}

// False can also mean that the shared memory is not initialised, so it does not prove that no talk
// is muted.
bool UsbSdkManagerImpl::IsMute() {
  if (m_hidDeviceManager.IsInited()) return IsAnyMuted();
  m_logger->Warn("Share memory not init");
  return false;
}

bool UsbSdkManagerImpl::SetRing(int talkId, bool isRing, const ContactInfo& contact) {
  m_logger->Info("Set hid Ring [{}] => [{}], name:[{}],number:[{}]", IsAnyRingingOrRingBack(), isRing, contact.name,
                 contact.number);
  auto it = m_talkStates.find(talkId);
  if (it != m_talkStates.end()) {
    it->second.ring = isRing;
    it->second.ringBack = false;
    // Cleared before the IsAnyTalking test below, so a talk that starts to ring does not itself
    // count as talking.
    if (isRing) it->second.talking = false;
  } else if (isRing) {
    HidTalkState state;
    state.ring = true;
    m_talkStates.emplace(talkId, state);
  }
  if (isRing) EnsureShareMemory();
  const bool multi = IsSupportMultiCall();
  const auto id = GetCurrentDeviceId();
  if (!multi) {
    if (!IsAnyTalking() && isRing && id) ApplyHidWorkingState(*id, HID_STATE_2);
    // The ring of a single-call device is shared: with talks 3 and 4 ringing, stopping 3 returns
    // false and leaves the device ringing; stopping 4 then silences it.
    if (!isRing && IsAnyRinging()) return false;
  }
  if (!id) return false;
  return Wrapper().SetRing(*id, isRing, talkId, contact);
}

bool UsbSdkManagerImpl::SetEnterDial(int talkId) {
  m_logger->Info("UsbSdkManagerImpl Set Enter Dial");
  // Creates a blank entry for a new talk and leaves an existing one untouched.
  m_talkStates.try_emplace(talkId);
  EnsureShareMemory();
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().SetEnterDial(*id, talkId);
}

bool UsbSdkManagerImpl::SetRingBack(int talkId) {
  m_logger->Info("UsbSdkManagerImpl Set SetRingBack");
  // Read before the state is set below; afterwards this talk itself would count as being in
  // ring-back.
  const bool hadRingBack = IsAnyRingBack();
  auto& state = m_talkStates[talkId];
  state.ringBack = true;
  state.ring = false;
  state.talking = false;
  EnsureShareMemory();
  const auto id = GetCurrentDeviceId();
  // On a single-call device, the first ring-back with no talk going on takes the line off hook
  // instead of sending a ring-back. Later ones, and those of multi-call devices, use the wrapper's
  // ring-back call.
  if (!IsSupportMultiCall() && !IsAnyTalking() && !hadRingBack && id) {
    ApplyHidWorkingState(*id, HID_STATE_2);
    return Wrapper().SetOffHook(*id, true, talkId);
  }
  return id && Wrapper().SetRingBack(*id, talkId);
}

bool UsbSdkManagerImpl::SetOutgoingCall(int talkId, const ContactInfo& contact) {
  m_logger->Info("UsbSdkManagerImpl SetOutgoingCall name:[{}],number:[{}]", contact.name, contact.number);
  auto& state = m_talkStates[talkId];
  state.ringBack = false;
  state.ring = false;
  // An outgoing call counts as talking from the start, so it replaces any ring or ring-back state
  // of the same talk.
  state.talking = true;
  state.contact = contact;
  EnsureShareMemory();
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().SetOutgoingCall(*id, talkId, contact);
}

bool UsbSdkManagerImpl::UpdateContact(int talkId, const ContactInfo& contact) {
  m_logger->Info("UsbSdkManagerImpl UpdateContact name:[{}],number:[{}]", contact.name, contact.number);
  auto it = m_talkStates.find(talkId);
  // An unknown talk gets no entry, but its contact is still passed to the device.
  if (it != m_talkStates.end()) it->second.contact = contact;
  EnsureShareMemory();
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().UpdateContact(*id, talkId, contact);
}

std::string UsbSdkManagerImpl::GetDialNumber() { return m_dialNumber; }

void UsbSdkManagerImpl::ClearDialNumber() { m_dialNumber.clear(); }

// Filters out reports from devices other than the selected one, found by its serial number. The
// separate `found` flag keeps a device with id 0 from matching when nothing is selected.
bool UsbSdkManagerImpl::FromCurrentDevice(unsigned short deviceId) {
  unsigned short current = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(m_serialNumber);
    if (it != m_devices.end()) {
      found = true;
      current = it->second.deviceID;
    }
  }
  if (found && current == deviceId) return true;
  m_logger->Warn("recv device [{}] notify, but not current used device [{}]", deviceId, current);
  return false;
}

void UsbSdkManagerImpl::OnHidEvent(unsigned short deviceId, Corvane_HidInput input, bool buttonInData) {
  const int key = static_cast<int>(input);
  m_logger->Info("HidEvent report, deviceId = [{}], translatedInData = [{}], buttonInData = [{}]", deviceId,
                 static_cast<uint32_t>(key), buttonInData);
  if (!FromCurrentDevice(deviceId)) return;
  // Keypad keys count on release, so one press adds one character: 14 to 23 are the digits, 24 is
  // '*' and 25 is '#'. Key 19 gives '0' + 5, that is '5'. This precedes the multi-call check, so
  // those devices fill the dial number too.
  if (key >= 14 && key <= 25 && !buttonInData) {
    m_dialNumber += key <= 23 ? static_cast<char>('0' + (key - 14)) : (key == 24 ? '*' : '#');
  }
  if (Wrapper().IsSupportMultiCall(deviceId)) {
    m_logger->Warn(" device [{}] is Support MultiCall ,ignore HidEven", deviceId);
    return;
  }
  // `ring` covers incoming ringing and ring-back alike; where only an incoming call will do,
  // IsAnyRinging is asked instead.
  const bool ring = IsAnyRingingOrRingBack();
  const bool talk = IsAnyTalking();
  // With no call set up, just two keys matter: off-hook drops the digits collected so far, and
  // redial is accepted on press if nothing rings or talks. The event carries -1 because no
  // particular talk is meant.
  if (!m_hidDeviceManager.IsInited()) {
    m_logger->Info("HidEvent report, memory is unusing");
    if (key == 1) {
      m_logger->Info("HidEvent [OffHook] ignore state:[{}], Device don't support mutlcall", 1);
      ClearDialNumber();
    } else if (key == 5) {
      if (buttonInData && !ring && !talk) {
        m_logger->Info("HidEvent [Redial] accept");
        onHidEvent(-1, Redial);
      } else {
        m_logger->Warn("HidEvent [Redial] ignore, ring state = [{}], talk state = [{}]", ring, talk);
      }
    }
    return;
  }
  m_logger->Info("HidEvent report, memory is using");
  switch (key) {
    case 1:
      if (buttonInData) {
        // Ring-back alone is not enough: there must be an incoming call to accept, and no talk in
        // progress.
        if (IsAnyRinging() && !talk) {
          m_logger->Info("HidEvent [OffHook] accept, Ring state [{} ], Talk state [{}]", ring, talk);
          onHidEvent(-1, Accept);
        } else {
          m_logger->Info("HidEvent [OffHook] ignore, ring state = [{}], take state = [{}]", ring, talk);
        }
      } else if (talk != ring) {
        m_logger->Info(
            "HidEvent [OffHook] hangup ignore device don't support muticall ring state = [{}] , talk state = [{}]", ring,
            talk);
      } else {
        m_logger->Info("HidEvent [OffHook] ignore, ring state = [{}], take state = [{}]", ring, talk);
      }
      break;
    case 2:
      // Press and release map to mute and unmute, without a check for a running talk, unlike hold
      // below.
      if (buttonInData) {
        m_logger->Info("HidEvent [Mute] accept, Mute state [{} => true]", IsAnyMuted());
        onHidEvent(-1, Mute);
      } else {
        m_logger->Info("HidEvent [UnMute] accept, Mute state [{} => false]", IsAnyMuted());
        onHidEvent(-1, Unmute);
      }
      break;
    case 3:
      if (!ring && talk) {
        if (buttonInData) {
          m_logger->Info("HidEvent [Hold] accept");
          onHidEvent(-1, Hold);
        } else {
          m_logger->Info("HidEvent [UnHold] accept");
          onHidEvent(-1, Resume);
        }
      } else {
        m_logger->Warn("HidEvent [Hold] ignore, ring state = [{}], talk state = [{}]", ring, talk);
      }
      break;
    case 9:
      // Also valid during ring-back, so the key can end an outgoing call that has not been
      // answered.
      if (buttonInData && ring && !talk) {
        m_logger->Info("HidEvent [Reject] accept ,Ring state [{} => false]", ring);
        onHidEvent(-1, Reject);
      } else {
        m_logger->Warn("HidEvent [Reject] ignore, ring state = [{}], talk state = [{}]", ring, talk);
      }
      break;
    default:
      break;
  }
}

// Counterpart of OnHidEvent for multi-call devices: the device names the call itself, so its id is
// passed on instead of -1.
void UsbSdkManagerImpl::OnCallAction(unsigned short deviceId, int callId, _CallAction action) {
  m_logger->Info(":OnCallAction, deviceId = [{}], iCid = [{}], Corvane_CallAction = [{}]", deviceId, callId,
                 static_cast<uint32_t>(action));
  if (!FromCurrentDevice(deviceId)) return;
  if (!Wrapper().IsSupportMultiCall(deviceId)) {
    m_logger->Warn(" device [{}] Don't Support MultiCall ,ignore MultiCallAction", deviceId);
    return;
  }
  const int value = static_cast<int>(action);
  if (m_hidDeviceManager.IsInited()) {
    // Actions accepted while calls are set up. Those without a row, such as 6 and 11, do nothing
    // here; the row with event -1 is only logged.
    static const struct {
      int action;
      const char* line;
      int event;  // -1: none
    } kActions[] = {
        {1, "CallAction [ACALL_ACTION_ACCEPT],talkId = [{}]", Accept},
        {2, "CallAction [ACALL_ACTION_TERMINATE],talkId = [{}]", Terminate},
        {3, "CallAction [ACALL_ACTION_HOLD],talkId = [{}]", Hold},
        {4, "CallAction [ACALL_ACTION_RESUME],talkId = [{}]", Resume},
        {5, "CallAction [ACALL_ACTION_REJECT],talkId = [{}]", Reject},
        {7, "CallAction [ACALL_ACTION_ENTER_DIAL],talkId = [{}]", -1},
        {8, "CallAction [ACALL_ACTION_MUTE],talkId = [{}]", Mute},
        {9, "CallAction [ACALL_ACTION_UNMUTE],talkId = [{}]", Unmute},
    };
    for (const auto& row : kActions) {
      if (row.action != value) continue;
      m_logger->Info(fmt::format(fmt::runtime(row.line), callId));
      if (row.event >= 0) onHidEvent(callId, static_cast<HidEvent>(row.event));
    }
    return;
  }
  // Without a call set up, only redial and call-out make sense, as both start a new one; other
  // actions are dropped.
  if (value == 11) {
    m_logger->Info("CallAction [ACALL_ACTION_REDIAL],talkId = [{}]", callId);
    onHidEvent(callId, Redial);
  } else if (value == 6) {
    m_logger->Info("CallAction [ACALL_ACTION_CALL_OUT],talkId = [{}]", callId);
    onHidEvent(callId, CallOut);
  }
}

}  // namespace marl::business::talk::media::audio_device
