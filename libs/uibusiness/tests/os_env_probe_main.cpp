// Prints OSEnv::CheckIsOnline() ("online 1" / "online 0") and what the UI
// log said; run inside network namespaces by the tests.

#include <QCoreApplication>
#include <cstdio>

#include "beamora/testing/ui_log.h"
#include "uibusiness/os_env/os_env.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  beamora::testing::UiLogCapture log;
  std::printf("online %d\n", OSEnv::CheckIsOnline() ? 1 : 0);
  for (const auto& line : log.Lines()) std::printf("log [%s] %s\n", line.tag.c_str(), line.text.c_str());
  return 0;
}
