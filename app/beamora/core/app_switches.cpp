/*
 * Turns the argument list into yes/no switches and a start delay. The boolean readers share one
 * exact-match scan that stops at the first hit, while the delay is parsed from a "delay=N" text.
 */
#include "core/app_switches.h"

#include <QCoreApplication>
#include <QThread>

#include "marlui/log.h"

namespace {

constexpr const char* kTag = "App";

bool HasSwitch(const QStringList& args, const QString& name, const char* reader) {
  for (const QString& arg : args) {
    if (arg == name) {
      MARLUI_LOG_INFO(kTag, "{} {}", reader, arg);
      return true;
    }
  }
  return false;
}

}  // namespace

QStringList AppArguments() { return QCoreApplication::arguments(); }

bool IsDaemonParam(const QStringList& args) { return HasSwitch(args, QStringLiteral("daemon"), "IsDaemonParam"); }

bool IsActiceDaemonParam(const QStringList& args) {
  return HasSwitch(args, QStringLiteral("active_daemon"), "IsActiceDaemonParam");
}

bool IsAppLoadBySDKImbed(const QStringList& args) {
  return HasSwitch(args, QStringLiteral("imbed_server"), "IsAppLoadBySDKImbed");
}

bool NeedShowWindow(bool daemon, const QStringList& args) {
  // Tested first, so "no_show" hides the window whatever the daemon flag says.
  if (HasSwitch(args, QStringLiteral("no_show"), "NeedShowWindow")) return false;
  return !daemon;
}

int DelaySeconds(const QStringList& args) {
  for (const QString& arg : args) {
    if (!arg.contains(QLatin1String("delay="))) continue;
    const QStringList parts = arg.split(QLatin1Char('='));
    // "delay=5" gives two parts and 5 seconds; "delay=5=1" gives three and the search moves on.
    if (parts.size() != 2) continue;
    MARLUI_LOG_INFO(kTag, "{} {}", "DelayByParam", arg);
    bool ok = false;
    const int seconds = parts[1].toInt(&ok, 10);
    // The first two-part argument decides: "delay=abc" gives 0 even if a valid one follows.
    return ok && seconds > 0 ? seconds : 0;
  }
  return 0;
}

void DelayByParam(const QStringList& args) {
  const int seconds = DelaySeconds(args);
  if (seconds > 0) QThread::sleep(static_cast<unsigned long>(seconds));
}
