#include "zxmemtool/zxmemtool.h"

#include <mutex>

#include "marl/base/log/log_manager.h"

namespace {

constexpr int kNotAvailable = -1;

int NotAvailable() {
  static std::once_flag once;
  std::call_once(once, [] {
    marl::base::log::LogManager::GetCommonLogger("zxmemtool")->Info("leak detector not available");
  });
  return kNotAvailable;
}

}  // namespace

extern "C" {

void zxmemtool_setreportpath(const char*) {}

int zxmemtool_startmemleak(int, int, int, bool, int) { return NotAvailable(); }

int zxmemtool_startfdleak() { return NotAvailable(); }

int zxmemtool_printleakreport(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return NotAvailable();
}

void zxmemtool_stopmemleak() {}

void zxmemtool_stopfdleak() {}
}
