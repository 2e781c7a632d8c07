#pragma once
// The leak detector's controls as the UI calls them, over libzxmemtool
// (which reaches the detector when it is in the process). Any thread.

#include <string>

#include "marlui/marlui_export.h"

// Product name and version written into the reports (UTF-8).
MARLUI_EXPORT void LorvexsetProductInfo(const std::string& name, const std::string& version);
// Followed modules ("," separated file names, UTF-8) and their large-allocation size.
MARLUI_EXPORT void LorvexSetMemoryStatisticParam(char* modules, unsigned int largeSize);
// Starts with the detector's configuration word and record-cache level 0-2;
// the detector's answer (1 started or already running, 0 refused, -1 no detector).
MARLUI_EXPORT int LorvexStart(int config, int cacheLevel);
// True when the detector stopped.
MARLUI_EXPORT bool LorvexStop();
// Writes a report; the folder it went to, empty when nothing was written.
MARLUI_EXPORT std::string LorvexPrint();
