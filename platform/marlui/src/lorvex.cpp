/*
 * Wraps the zxmemtool C functions in C++ types, passing the result of LorvexStart through
 * unchanged.
 */
#include "marlui/lorvex.h"

#include "zxmemtool/zxmemtool.h"

void LorvexsetProductInfo(const std::string& name, const std::string& version) {
  zxmemtool_setproductinfo(name.c_str(), version.c_str());
}

void LorvexSetMemoryStatisticParam(char* modules, unsigned int largeSize) {
  zxmemtool_setmemorystatisticparam(modules, largeSize);
}

int LorvexStart(int config, int cacheLevel) { return zxmemtool_start(static_cast<unsigned>(config), cacheLevel); }

bool LorvexStop() { return zxmemtool_stop() == 1; }

std::string LorvexPrint() {
  char folder[1024] = {};
  // Any result other than 0 gives an empty string, whatever the buffer holds by then.
  if (zxmemtool_printleakreport(folder, sizeof(folder)) != 0) return {};
  return folder;
}
