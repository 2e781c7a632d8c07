// One start of a window program, for the start-up benchmark: "library"
// shows a styled SharpShadowWindow of the UI base library, "bare" a plain
// Qt widget of the same size. Prints "shown" once the server exposed it,
// then, after the queued events ran, "rss <kB>", and ends.
#include <QApplication>
#include <QFile>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <memory>

#include "marlui/base_window.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"

namespace {
long ResidentKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool library = std::strcmp(argv[1], "library") == 0;
  QApplication app(argc, argv);
  std::unique_ptr<QWidget> window;
  if (library) {
    if (argc > 2) ThemeHelper::SetBaseDir(QString::fromLocal8Bit(argv[2]));
    window = std::make_unique<SharpShadowWindow>(nullptr, "StartupWindow");
    zxSetStyleSheet(window.get(), "BaseWindow");
  } else {
    window = std::make_unique<QWidget>();
  }
  window->resize(480, 320);
  window->show();
  while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
    app.processEvents(QEventLoop::WaitForMoreEvents);
  }
  std::puts("shown");
  std::fflush(stdout);
  app.processEvents();
  std::printf("rss %ld\n", ResidentKb());
  std::fflush(stdout);
  return 0;
}
