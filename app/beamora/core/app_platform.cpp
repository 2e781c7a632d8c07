/*
 * Answers desktop requests on a platform with no dock icon or process activity: those calls log
 * that they are unavailable, and the requested icon state is kept in one atomic flag. The rest
 * checks an optional library next to the program, loads it and calls its entry function.
 */
#include "core/app_platform.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>

#include "marl/base/log/log_manager.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"

namespace {

constexpr const char* kTag = "App";
std::atomic<bool> g_dockIconVisible{false};

}  // namespace

void SetDockIconVisible(bool visible) {
  LogNotAvailableOnce("SetDockIconVisible");
  g_dockIconVisible = visible;
}

bool IsDockIconVisible() { return g_dockIconVisible.load(); }

// Runs before the UI log has its backend: the framework's logger writes it.
void BeginProcessActivity() {
  marl::base::log::LogManager::GetCommonLogger(kTag)->Info("BeginProcessActivity: not available on this platform");
}

void EndProcessActivity() {}

void LoadTestabilityLibrary() {
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/");
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("libtestability.so"));
  struct stat library {};
  struct stat program {};
  const bool present = ::stat(path.constData(), &library) == 0;
  // Both files must be readable by stat, which follows links, so the target's owner and mode
  // count. Mode 0755 passes because 0755 & 022 is 0; 0775 leaves 020 and is refused.
  const bool ownerOk =
      present && ::stat(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(), &program) == 0 &&
      (library.st_uid == 0 || library.st_uid == program.st_uid) && (library.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  // RTLD_NOW makes an unresolved symbol fail here, not later inside a call.
  void* handle = ownerOk ? ::dlopen(path.constData(), RTLD_GLOBAL | RTLD_NOW) : nullptr;
  if (!handle) {
    MARLUI_LOG_WARN(kTag, "load testabilty library failed, check path: {}", folder);
    return;
  }
  using SoMain = void (*)();
  auto start = reinterpret_cast<SoMain>(::dlsym(handle, "somain"));
  if (!start) {
    MARLUI_LOG_WARN(kTag, "load testability start function failed.");
    return;
  }
  start();
}
