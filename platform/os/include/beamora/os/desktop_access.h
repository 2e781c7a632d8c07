#pragma once
// What the desktop lets this process do: read the screen, record sound, keep
// the screen saver away. Any thread (the X calls use the thread's own
// connection).

namespace beamora::os {

// True when a 1 x 1 image of the root window can be read from the X server.
bool CanCaptureScreen();

// True when the sound server lists a source that is not a monitor
// (ListAudioDevices, bounded); without a server, when ALSA lists a capture
// PCM.
bool HasAudioCaptureSource();

// Suspends (or resumes) the X screen saver through the MIT-SCREEN-SAVER
// extension. False without a server or the extension.
bool SetScreenSaverSuspended(bool suspend);

}  // namespace beamora::os
