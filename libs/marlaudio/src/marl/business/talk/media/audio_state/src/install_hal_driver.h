#pragma once

#include <string>

namespace marl::business::talk::media::audio_state {

// Prepares the virtual audio device for a sound share. On this system the
// device is a null sink of the user's sound server, made when sharing starts:
// after the argument checks (an absolute, existing "*.driver" folder; an
// install folder, when given, of "/Library/Audio/Plug-Ins/HAL/") it checks
// that the server answers. Nothing is copied, no privilege is asked and no
// sound server is stopped. Failures throw MarlException 900400: "pluginPath
// not exist", "invalid driver install argument", "virtual audio device not
// available".
void InstallHalDriver(const std::string& pluginPath, const std::string& installFolder, const std::string& prompt);

}  // namespace marl::business::talk::media::audio_state
