#include "projection/share_source_functions.h"

#include <utility>

#include "platform/linux/desktop_helpers.h"

namespace {

ShareSourceFunctions PlatformFunctions() {
  ShareSourceFunctions functions;
  functions.sourceList = &GetShareSourceList;
  functions.screenCount = &GetScreenCount;
  functions.screenIndex = &GetScreenIndex;
  functions.preview = &sharePreviewTask;
  return functions;
}

ShareSourceFunctions& Current() {
  static ShareSourceFunctions functions = PlatformFunctions();
  return functions;
}

}  // namespace

const ShareSourceFunctions& GetShareSourceFunctions() { return Current(); }

void SetShareSourceFunctions(ShareSourceFunctions functions) { Current() = std::move(functions); }

void ResetShareSourceFunctions() { Current() = PlatformFunctions(); }
