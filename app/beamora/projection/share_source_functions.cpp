#include "projection/share_source_functions.h"

#include <utility>

namespace {

ShareSourceFunctions PlatformFunctions() {
  ShareSourceFunctions functions;
  functions.sourceList = [](std::vector<ShareSourceInfo>&, bool, bool, bool, bool, int&) { return true; };
  functions.screenCount = [] { return 0; };
  functions.screenIndex = [](long long) { return -1; };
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
