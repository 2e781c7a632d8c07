#pragma once
// Where the running package is published, from "package-info.json" in
// "Resources/data" beside the executable's folder. Read once per process
// (never while the setting "general.enable_sdk" is true); a missing or
// malformed file reads as "cn", not international. Any thread.

#include <QString>

#include "uibusiness/uibusiness_export.h"

// The publish location is exactly "international".
UIBUSINESS_EXPORT bool IsInternationalVersion();
// The file's "location" as text ("cn" by default; "" when not a string).
UIBUSINESS_EXPORT QString GetPublishLocation();
