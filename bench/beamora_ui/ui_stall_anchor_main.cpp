// The bare program the sharing stall benchmark measures against: one window
// with a label set every second, its GUI thread's busy intervals probed for
// the given seconds (argument 1, default 20). Prints "ready" once the window
// shows, then "busy <count> <p99 ms> <max ms>" at the end.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "busy_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare label"));
  auto* label = new QLabel(QStringLiteral("0"), &window);
  (new QVBoxLayout(&window))->addWidget(label);
  window.resize(320, 120);
  window.show();
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, label, [&] { label->setText(QString::number(++ticks)); });
  beamora::bench::BusyProbe probe;
  QTimer::singleShot(0, &app, [&] {
    probe.Take();
    std::printf("ready\n");
    std::fflush(stdout);
    tick.start(1000);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  });
  app.exec();
  const auto figures = beamora::bench::Summarise(probe.Take());
  std::printf("busy %zu %.3f %.3f\n", figures.count, figures.p99, figures.max);
  return 0;
}
