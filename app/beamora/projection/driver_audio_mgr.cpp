/*
 * Turns two request bits into switches of the computer's default output. A raise that newly sets a
 * bit, or EnsureRoomAudio with the share bit set, ends in SwitchAudio, which checks the window,
 * the pod and the current device before it calls the BYOD library. Nothing here restores the
 * former output.
 */
#include "projection/driver_audio_mgr.h"

#include <string>

#include "beamora/os/audio_devices.h"
#include "main_window/app_frame.h"
#include "marl/byod/byod_api.h"
#include "marl/byod/byod_sync_api.h"
#include "marlui/log.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr char kTag[] = "DriverAudioMgr";
constexpr int kHardwareByodLink = 3;

}  // namespace

DriverAudioMgr* DriverAudioMgr::Instance() {
  static DriverAudioMgr* instance = new DriverAudioMgr;
  return instance;
}

void DriverAudioMgr::QueueShareAudioEnable(bool enable) {
  marl::byod::ByodApi::GetByodType([enable](int code, const std::string&, marl::byod::ByodChannelType type) {
    // Both tests must hold to skip: with another code the type is not consulted and the share
    // sound is set.
    if (code == 900200 && static_cast<int>(type) == kHardwareByodLink) return;
    marl::byod::ByodApi::SetShareAudioEnable(enable, {});
  });
}

void DriverAudioMgr::SetShareAudioRequest(bool raise) { SetRequest(kShareAudioBit, raise); }

void DriverAudioMgr::SetByodRequest(bool raise) { SetRequest(kByodBit, raise); }

void DriverAudioMgr::ResetRequests() { m_requests = 0; }

void DriverAudioMgr::EnsureRoomAudio() {
  // SwitchAudio compares the default output with the room device itself.
  if (m_requests & kShareAudioBit) SwitchAudio();
}

void DriverAudioMgr::SetRequest(int bit, bool raise) {
  // Read before the bit changes, so a repeated raise does not switch again: share takes m_requests
  // from 0 to 1 and switches, share again stays at 1 and does not, BYOD makes it 3 and switches.
  const bool wasSet = (m_requests & bit) != 0;
  if (raise) {
    m_requests |= bit;
    if (!wasSet) SwitchAudio();
  } else {
    m_requests &= ~bit;
  }
}

void DriverAudioMgr::SwitchAudio() {
  AppFrame* window = AppFrame::Get();
  if (!window || !window->IsDpxNeedAudioDriver() || m_requests == 0) return;
  const std::string current = beamora::os::DefaultOutputDeviceName();
  const QString room =
      PublicEnv::Instance()->GetProfile(QStringLiteral("byod.audio.device.name"), "Corvane Room Audio");
  if (QString::fromStdString(current) == room) return;
  const auto response = marl::byod::SetAudioDevice(room.toStdString());
  MARLUI_LOG_INFO(kTag, "{}, SetAudioDevice ret{}", "SwitchAudio", response.code);
}
