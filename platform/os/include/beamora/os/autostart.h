#pragma once
// The user's XDG autostart entries: "<config>/autostart/<name>.desktop",
// <config> being $XDG_CONFIG_HOME or ~/.config. Any thread; two callers
// changing the same entry at once may leave either result.

#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

BEAMORA_OS_EXPORT std::string AutostartEntryPath(const std::string& name);
// True when the entry exists and its Exec starts with `executable`.
BEAMORA_OS_EXPORT bool HasAutostartEntry(const std::string& name, const std::string& executable);
// Writes the entry (Type=Application, Name=<name>, Exec=<quoted executable>
// followed by each of `args` quoted), mode 0644, replacing it atomically and
// making the folder; false when it cannot be written.
BEAMORA_OS_EXPORT bool AddAutostartEntry(const std::string& name, const std::string& executable,
                                         const std::vector<std::string>& args = {});
// Removes the entry when it names `executable`; false when nothing was removed.
BEAMORA_OS_EXPORT bool RemoveAutostartEntry(const std::string& name, const std::string& executable);

// Exec's first argument, quoting and escapes undone (empty on a malformed value).
BEAMORA_OS_EXPORT std::string ExecProgram(const std::string& execValue);
// A program path as Exec's quoted first argument.
BEAMORA_OS_EXPORT std::string QuoteExecProgram(const std::string& program);

}  // namespace beamora::os
