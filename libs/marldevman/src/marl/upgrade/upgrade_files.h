#pragma once

// The upgrade's working folder and the file rules of the packages kept in it.

#include <cstdint>
#include <string>

namespace marl::compact::upgrade::files {

// <work>/upgrade
std::string WorkFolder();
// A regular file (a symbolic link is not followed) and its size; -1 when none.
int64_t RegularFileSize(const std::string& path);
// The file name a server gave, or a name of our own when it cannot be one
// file inside `dir`.
std::string LocalName(const std::string& dir, const std::string& name);
void RemoveQuietly(const std::string& path);

}  // namespace marl::compact::upgrade::files
