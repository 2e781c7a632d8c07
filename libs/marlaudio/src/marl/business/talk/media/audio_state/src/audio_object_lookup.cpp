/*
 * Answers text-property queries on audio devices from a device listing taken at call time, and
 * searches the same listing for the id behind a unique identifier. Both public functions list the
 * devices once and go through LoggedProperty, which logs the status from Property and turns a
 * failure into an empty string. The search repeats that path for each device it tries, so a single
 * call can log many lines.
 */
#include "audio_object_lookup.h"

#include <string>

#include "beamora/os/audio_devices.h"
#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_state {

namespace {

constexpr const char* kTag = "marl.audio.loopback_frame";

// The property of `objectId` among `list`, with its status.
std::string Property(const beamora::os::AudioDeviceList& list, uint32_t objectId, uint32_t selector, int* status) {
  *status = 0;
  if (!list.available) {
    *status = kLookupNoServer;
    return {};
  }
  if (selector != kUidSelector) {
    *status = kLookupUnknownSelector;
    return {};
  }
  // Ids are compared as decimal text: object 42 matches only a device listed as exactly "42".
  const std::string id = std::to_string(objectId);
  for (const auto& device : list.devices) {
    if (device.id == id) return device.name;
  }
  *status = kLookupUnknownObject;
  return {};
}

std::string LoggedProperty(const beamora::os::AudioDeviceList& list, uint32_t objectId, uint32_t selector) {
  int status = 0;
  std::string value = Property(list, objectId, selector, &status);
  base::log::LogManager::GetCommonLogger(kTag)->Info("loopback audio source mac [{}] deviceId [{}] status [{}]",
                                                     "GetStringProperty", objectId, status);
  return status == 0 ? value : std::string();
}

}  // namespace

std::string GetStringProperty(uint32_t objectId, uint32_t selector) {
  return LoggedProperty(beamora::os::ListAudioDevices(), objectId, selector);
}

uint32_t GetDeviceIDByUID(const std::string& uid) {
  auto logger = base::log::LogManager::GetCommonLogger(kTag);
  const auto list = beamora::os::ListAudioDevices();
  if (!list.available) {
    logger->Warn("loopback audio source mac [{}] AudioObjectGetPropertyDataSize status [{}]", "GetDeviceIDByUID",
                 kLookupNoServer);
    return 0;
  }
  logger->Info("loopback audio source mac [{}] uid [{}] deviceIds cnt [{}] status [{}]", "GetDeviceIDByUID", uid,
               list.devices.size(), 0);
  for (const auto& device : list.devices) {
    uint32_t id = 0;
    try {
      id = static_cast<uint32_t>(std::stoul(device.id));
    } catch (const std::exception&) {
      // stoul throws for text that is no number or is out of range; such a device is skipped and
      // the search goes on.
      continue;
    }
    // Reads from the list taken above, so a device unplugged during the search cannot change the
    // result.
    const std::string deviceUid = LoggedProperty(list, id, kUidSelector);
    logger->Info("loopback audio source mac [{}] deviceUID [{}] id [{}]", "GetDeviceIDByUID", deviceUid, id);
    if (deviceUid == uid) return id;
  }
  return 0;
}

}  // namespace marl::business::talk::media::audio_state
