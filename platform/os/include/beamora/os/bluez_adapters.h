#pragma once
// The Bluetooth adapters BlueZ knows ("org.bluez" GetManagedObjects on the
// system bus): each object with org.bluez.Adapter1 and its Powered flag.
// Blocks at most the bus's call limit; any thread.

#include <string>
#include <vector>

#include "beamora/os/dbus_connection.h"
#include "beamora/os/os_export.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT BluezAdapter {
  std::string path;
  bool powered = false;
};

struct BEAMORA_OS_EXPORT BluezAdapters {
  enum class State {
    kNoBus,      // the system bus cannot be reached
    kNoService,  // no "org.bluez" on it
    kAnswered,   // `adapters` holds BlueZ's list (maybe empty)
    kFailed,     // BlueZ answered with an error (in `error`)
  };
  State state = State::kNoBus;
  std::vector<BluezAdapter> adapters;
  DbusError error;

  static BluezAdapters Query();
  int PoweredCount() const;
};

}  // namespace beamora::os
