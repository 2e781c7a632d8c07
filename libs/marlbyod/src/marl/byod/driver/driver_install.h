#pragma once
// What is installed of the virtual devices, and their version rules. On
// Linux the camera is the user's camera extension program and the audio
// device a stand-in program beside the application; nothing is installed
// with administrator rights. Log tag "marl.byod".

#include <optional>
#include <string>

namespace marl::byod {

// The camera extension is the virtual camera here: true.
bool supports_camera_extension();
// A sound server answers on its socket (PULSE_SERVER's unix path, else
// <runtime folder>/pulse/native): the room devices can be made there.
bool SoundServerAnswers();
// The room-audio stand-in beside the application ("libexec/beamora-room-audio")
// is of this application's version and the sound server answers.
bool had_install_hal();
// The camera plug-in path is unused: false.
bool had_install_dal();
// No installer archive ships on Linux: none.
std::optional<std::string> find_installer_name();
bool has_install_app_file();
// Starts the room-audio stand-in when it is not running and answers whether
// its socket answers within 5 s.
bool install_plugin(bool includeHal, bool ignored, bool removeDal);
// Not available on Linux: false.
bool install_extension_installer(bool includeHal, bool ignored);
// Ends the stand-in this process started, by its pid (SIGTERM, SIGKILL after
// 2 s); false when it started none. A stand-in it found running is not its own.
bool StopRoomAudioProgram();
// Stops the stand-in this process started (by its pid) and unloads the room devices.
bool uninstall_plugin();
// The extension that greeted is older than the one this application carries.
bool cameraextension_need_upgrade();
// No per-application permission model here: true (logged once).
bool has_camera_access();
bool has_microphone_access();

// True unless the two version texts are equal (a missing one differs).
bool is_diff_version(const std::string& installed, const std::string& copy);
// `a` is newer than `b`: dot-separated parts compared as integers (the
// leading digits of a part, 0 without; a missing part is 0).
bool is_newer_version(const std::string& a, const std::string& b);

// This application's version.
std::string ApplicationVersion();
// The room-audio stand-in program of the staged tree; a test may name another.
std::string RoomAudioProgram();
void SetRoomAudioProgram(const std::string& path);

}  // namespace marl::byod
