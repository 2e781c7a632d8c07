#pragma once

#include "beamora/os/os_export.h"

// What the desktop lets this process do: read the screen, record sound, keep
// the screen saver away. Any thread (the X calls use the thread's own
// connection).

namespace beamora::os {

// True when a 1 x 1 image of the root window can be read from the X server.
BEAMORA_OS_EXPORT bool CanCaptureScreen();

// True when the sound server lists a source that is not a monitor
// (ListAudioDevices, bounded); without a server, when ALSA lists a capture
// PCM.
BEAMORA_OS_EXPORT bool HasAudioCaptureSource();

// Suspends (or resumes) the X screen saver through the MIT-SCREEN-SAVER
// extension. False without a server or the extension.
BEAMORA_OS_EXPORT bool SetScreenSaverSuspended(bool suspend);

}  // namespace beamora::os
