#pragma once

// Finding and checking an effect plug-in's file before any of its code runs.
// Plug-ins live only in "<application folder>/efx/<lib_name>.so"; the name,
// the file and both folders are checked, and the checked descriptor is what
// the loader opens, so nothing swapped in after the check can load.

#include <filesystem>
#include <string>

namespace videoefx {

// Letters, digits, '_', '.', '-', at most 64, no leading '.' or '-', no "..".
bool IsValidPluginName(const std::string& libName);

// The folder of the running program.
std::filesystem::path ApplicationFolder();

// A read-only descriptor of the checked plug-in file, or -1 with the reason.
int OpenTrustedPlugin(const std::string& libName, std::string& error);

}  // namespace videoefx
