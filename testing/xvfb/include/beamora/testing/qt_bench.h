#pragma once
// A benchmark program's run inside a QApplication on a private Xvfb server,
// with the session bus switched off. Header-only: benchmark programs link
// Google Benchmark and Qt Widgets themselves. Include it after the framework
// headers (it brings Qt in).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <functional>

#include "beamora/testing/xvfb_server.h"

namespace beamora::testing {

// Runs the benchmarks the program registered.
inline void RunBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

// Starts the display (of `screen`'s size), then `body` with the application
// up; `body` calls RunBenchmarks once its set-up holds and answers the exit
// code.
inline int RunOnPrivateDisplay(int& argc, char** argv, const std::function<int()>& body,
                               const XvfbServer::Options& screen = {}) {
  auto server = StartForQt(screen);
  if (!server) return 1;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = body();
  }
  server->Stop();
  return result;
}

}  // namespace beamora::testing
