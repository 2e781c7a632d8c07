#pragma once
// Where the companion application, the PC client and their folders live
// under the application-support base, the pod volume's start-up file, bundle
// versions, login items and executable trees. Any thread; no state but the
// base path (set once before use, not locked).
//
// Bundles keep the folder convention "<name>.app/Contents/MacOS/<stem>";
// their version is "Contents/Info.plist" read as an XML property list.

#include <string>

namespace marl::quenlo {

void SetAppSupportBasePath(const std::string& path);
std::string GetAppSupportBasePath();

std::string GetLauncherAppPath();
std::string GetLegacyLauncherAppPath();
std::string GetLegacyLogDir();
std::string GetPcClientDir();
std::string GetPcClientAppPath();
std::string GetPcClientVersionsDir();
std::string GetVersionedPcClientAppPath(const std::string& folder);

// The executable of a bundle folder ("<bundle>/Contents/MacOS/<stem>"), or
// the path itself when it is not a folder.
std::string BundleExecutable(const std::string& path);

// The program the volume's "config" names: the first line beginning with
// "execute", read as "execute = <value>" (blanks and CR around key and value
// trimmed). The value must be a relative path without ".." components whose
// real path stays inside the volume. Throws MarlException 900599 "autorun
// file open failed" when the file cannot be read and 900599 "autorun path
// refused" for a value breaking those rules; no "execute" line gives the
// volume folder itself.
std::string GetAutorunAppPath(const std::string& volumePath);
// The value of the "execute" line in a start-up file's text, without the
// path checks; empty when there is none.
std::string ParseAutorunValue(const std::string& configText);

// "CFBundleShortVersionString" of "<bundle>/Contents/Info.plist"; empty for a
// missing file or key and for a binary property list.
std::string GetBundleVersion(const std::string& bundlePath);

struct AutoStartInfo {
  std::string name;
  std::string path;
  std::string args;
  bool enable = false;
};

// Adds (enable) or removes the user's XDG autostart entry "<name>.desktop"
// for the bundle's executable, with `args` as its arguments. Adding an entry
// that names the executable already, or removing one that names another
// program, changes nothing. False only for an empty path.
bool SetAutoStart(const AutoStartInfo& info);

// Mode 0755 on every folder and regular file under `folder` (the folder
// included); symbolic links are neither followed nor changed.
void MakeTreeExecutable(const std::string& folder);

std::string GetPlatformName();
std::string GetLoaderMutexName();

}  // namespace marl::quenlo
