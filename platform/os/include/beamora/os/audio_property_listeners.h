#pragma once
// Listeners for changes of the system's audio devices, called like property
// listeners of the system audio object: object 1 and one changed address.
// A new or removed sink or source (or the server back after a loss) is the
// device list, a changed default source name the default input, a changed
// default sink name the default output. One sound server watcher runs while
// any listener is registered; the calls come from its thread.

#include <cstdint>
#include <functional>
#include <string>

#include "beamora/os/os_export.h"

namespace beamora::os {

constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr uint32_t kAudioSystemObject = 1;
constexpr uint32_t kAudioPropertyDevices = FourCharCode("dev#");
constexpr uint32_t kAudioPropertyDefaultInputDevice = FourCharCode("dIn ");
constexpr uint32_t kAudioPropertyDefaultOutputDevice = FourCharCode("dOut");
constexpr uint32_t kAudioScopeGlobal = FourCharCode("glob");
constexpr uint32_t kAudioElementMain = 0;

struct BEAMORA_OS_EXPORT AudioPropertyAddress {
  uint32_t selector;
  uint32_t scope;
  uint32_t element;
};

inline bool operator==(const AudioPropertyAddress& a, const AudioPropertyAddress& b) {
  return a.selector == b.selector && a.scope == b.scope && a.element == b.element;
}

using AudioPropertyListener = int32_t (*)(uint32_t objectId, uint32_t count, const AudioPropertyAddress* addresses,
                                          void* clientData);

// 0 when registered; -1 for another object than the system object or no
// listener. One (address, listener, client data) is registered once.
BEAMORA_OS_EXPORT int32_t AddAudioPropertyListener(uint32_t objectId, const AudioPropertyAddress& address,
                                 AudioPropertyListener listener, void* clientData);
// Returns after a listener call in flight on another thread has ended; no
// later call starts. 0 when it was registered, -1 otherwise. A listener may
// remove registrations from inside its call.
BEAMORA_OS_EXPORT int32_t RemoveAudioPropertyListener(uint32_t objectId, const AudioPropertyAddress& address,
                                    AudioPropertyListener listener, void* clientData);

// Where the layer says that no sound server could be reached ("system audio
// listeners not available", once per watcher start). Nothing by default.
BEAMORA_OS_EXPORT void SetAudioListenerNotice(std::function<void(const std::string&)> notice);

}  // namespace beamora::os
