#pragma once
// What the share source list and its tiles ask of the platform: the source
// list, the display count and position, and the preview picture. The
// process keeps one set; tests replace it before they build a list or tile.
// UI thread only (the preview function itself runs on a pool thread).

#include <chrono>
#include <functional>
#include <vector>

#include "platform/linux/share_preview_task.h"
#include "platform/linux/share_source_info.h"

struct ShareSourceFunctions {
  // (list, with displays, with whiteboard, with application windows, pod
  // hard-code mode, display count out) → always true; appends to `list`.
  std::function<bool(std::vector<ShareSourceInfo>& list, bool screens, bool whiteboard, bool windows, bool hardCode,
                     int& screenCount)>
      sourceList;
  std::function<int()> screenCount;
  // Position of the display among the display entries; -1 when unknown.
  std::function<int(long long handle)> screenIndex;
  // On a pool thread; must touch nothing but its argument.
  std::function<SharePreviewTaskResult(const SharePreviewTaskParam&)> preview;
  // How long one preview run keeps its tile's queue busy.
  std::chrono::milliseconds previewRunLimit{5000};
};

// The set in use: the platform's functions unless SetShareSourceFunctions
// replaced them. Tiles and lists read it when they are built.
const ShareSourceFunctions& GetShareSourceFunctions();
void SetShareSourceFunctions(ShareSourceFunctions functions);
// Back to the platform's functions.
void ResetShareSourceFunctions();
