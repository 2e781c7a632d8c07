// The start-up benchmark's anchor: a QApplication showing one 800x600
// QWidget until SIGTERM.
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <unistd.h>

namespace {
int g_pipe[2];
// Runs in signal context, where write is allowed but Qt calls are not; the byte wakes the
// notifier, and quit then runs in the event loop.
extern "C" void OnTerm(int) { [[maybe_unused]] ssize_t n = ::write(g_pipe[1], "x", 1); }
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The pipe exists before the handler is installed, so OnTerm has a descriptor.
  if (::pipe(g_pipe) != 0) return 1;
  std::signal(SIGTERM, OnTerm);
  QSocketNotifier notifier(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  QWidget window;
  window.resize(800, 600);
  window.setWindowTitle(QStringLiteral("bare_qt_window"));
  window.show();
  return app.exec();
}
