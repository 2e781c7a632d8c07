/*
 * Keeps one log callback for the whole process in an atomic and calls it on the logging thread;
 * with none set, lines are dropped.
 */
#include "adm_log.h"

#include <atomic>

namespace admwrap {

namespace {
std::atomic<AdmLogCallback> g_callback{nullptr};
}  // namespace

void AdmFactory::SetLogCallback(AdmLogCallback callback) { g_callback.store(callback); }

namespace detail {

void WriteLog(AdmLogLevel level, const std::string& text) {
  // Loaded once into a local, so a concurrent SetLogCallback(nullptr) cannot clear it between the
  // test and the call.
  if (AdmLogCallback callback = g_callback.load()) callback(level, text.data(), static_cast<int>(text.size()));
}

}  // namespace detail
}  // namespace admwrap
