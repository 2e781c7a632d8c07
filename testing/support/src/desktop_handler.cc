/*
 * Writes, in folders the caller names, the files by which a desktop finds the program for a MIME
 * type, and a script that can serve as that program and note its arguments. HideSystemApplications
 * returns environment entries that must be given to the process under test to take effect.
 */
#include "beamora/testing/desktop_handler.h"

#include <fstream>
#include <system_error>

namespace beamora::testing {

namespace fs = std::filesystem;

bool WriteDesktopHandler(const fs::path& configHome, const fs::path& dataHome, const std::string& mimeType,
                         const std::string& id, const fs::path& program) {
  std::error_code ec;
  fs::create_directories(configHome, ec);
  fs::create_directories(dataHome / "applications", ec);
  {
    std::ofstream list(configHome / "mimeapps.list", std::ios::trunc);
    list << "[Default Applications]\n" << mimeType << "=" << id << ".desktop\n";
    if (!list) return false;
  }
  std::ofstream entry(dataHome / "applications" / (id + ".desktop"), std::ios::trunc);
  entry << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << program.string()
        << " %f\nMimeType=" << mimeType << ";\nNoDisplay=true\n";
  return static_cast<bool>(entry);
}

std::vector<std::string> HideSystemApplications(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder / "config", ec);
  fs::create_directories(folder / "data", ec);
  // The new XDG_DATA_DIRS no longer reaches /usr/share, so the shared MIME database is linked in
  // to keep file types known.
  if (!fs::exists(folder / "data" / "mime")) fs::create_directory_symlink("/usr/share/mime", folder / "data" / "mime", ec);
  return {"XDG_CONFIG_DIRS=" + (folder / "config").string(), "XDG_DATA_DIRS=" + (folder / "data").string()};
}

bool WriteRecorderScript(const fs::path& script, const fs::path& record) {
  {
    // The whole record is written beside it and renamed into place, so that
    // a test that reads it once it exists never finds it without its lines.
    std::string to = "'";
    // Inside single quotes a quote must close, be escaped and reopen: it's becomes 'it'\''s'.
    for (const char c : record.string()) to += c == '\'' ? std::string("'\\''") : std::string(1, c);
    to += "'";
    std::ofstream out(script, std::ios::trunc);
    // `$$` is the script's pid, so runs at the same time use different temporary files; the
    // earlier record is copied first, so it grows from run to run.
    out << "#!/bin/sh\nset -e\nnext=" << to << ".$$\n{ cat " << to
        << " 2>/dev/null || true; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$next\"\nmv -f \"$next\" " << to
        << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
  return !ec;
}

}  // namespace beamora::testing
