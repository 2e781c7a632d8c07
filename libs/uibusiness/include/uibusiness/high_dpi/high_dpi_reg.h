#pragma once
// The style sheets of the shared UI's window and pop-up kinds.

#include "uibusiness/uibusiness_export.h"

// Registers the sheet list of each of the 66 kinds with the UI base
// library's high-DPI styling, in table order. UI thread, once at start-up
// after the OEM configuration and before any window exists.
UIBUSINESS_EXPORT void modDPI_RegAllFunc();
