#pragma once
// A private desktop's application for one file type, where xdg-open and
// xdg-mime look for it: "<configHome>/mimeapps.list" names "<id>.desktop" in
// "<dataHome>/applications", whose Exec runs `program` with the file's path.

#include <filesystem>
#include <string>
#include <vector>

namespace beamora::testing {

// False when a file could not be written.
bool WriteDesktopHandler(const std::filesystem::path& configHome, const std::filesystem::path& dataHome,
                         const std::string& mimeType, const std::string& id, const std::filesystem::path& program);

// Environment entries ("NAME=value", XDG_CONFIG_DIRS and XDG_DATA_DIRS)
// that hide the machine's own applications and defaults but keep its file
// types, in folders made under `folder`.
std::vector<std::string> HideSystemApplications(const std::filesystem::path& folder);

// An executable shell script that appends each of its arguments, one a line,
// to `record`. The record appears, and changes, only whole: it is renamed
// into place complete.
bool WriteRecorderScript(const std::filesystem::path& script, const std::filesystem::path& record);

}  // namespace beamora::testing
