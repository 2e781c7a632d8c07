#pragma once
// The UI's root working folder.

#include <QDir>

#include "marlui/marlui_export.h"

// The application's writable data folder (Qt's AppDataLocation, made when
// missing, owner-only 0700); the current folder when there is none.
MARLUI_EXPORT QDir GetRootPath();
