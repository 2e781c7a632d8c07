#pragma once

#include <string>

#include "marl/base/filesystem/path.h"
#include "marl/base/marlbase_export.h"

// Process-wide application folders. Getters and setters may be called from any
// thread; a getter answers the value of the last completed setter. Setting an
// empty text restores the default. The folders are not created here.
namespace marl::base::filesystem {

// Where the application writes its data. Until set: $XDG_DATA_HOME/Beamora, or
// ~/.local/share/Beamora when XDG_DATA_HOME is unset or not absolute.
MARLBASE_EXPORT Path GetAppWorkPath();
MARLBASE_EXPORT void SetAppWorkPath(const std::string& utf8);

// Where the application's read-only resources lie. Until set: the folder "data"
// beside the running program.
MARLBASE_EXPORT Path GetAppAssetsPath();
MARLBASE_EXPORT void SetAppAssetsPath(const std::string& utf8);

// The folder of the framework library itself (libmarlbase.so), where the
// application's libraries lie; empty when it cannot be told.
MARLBASE_EXPORT std::string GetFrameworkLibraryFolder();

}  // namespace marl::base::filesystem
