// Prints "<IsInternationalVersion> <GetPublishLocation>" twice (the second
// pair after the file named by argv[2], if any, was removed), with the
// profile store in argv[1]. With UIBUSINESS_PROBE_HOSTS set it then prints
// "cloud [<mod_CloudHost>] portal [<mod_GetPortalWebServiceHost>]"; with
// UIBUSINESS_PROBE_TEST_BUILD the application version is a test build's.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "marl/base/profile/profile.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/package_info/package_info.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  marl::base::profile::SetBaseFactoryPath(argv[1]);
  marl::base::profile::SetProfileFolder(argv[1]);
  for (int round = 0; round < 2; ++round) {
    std::printf("%d [%s]\n", IsInternationalVersion() ? 1 : 0, GetPublishLocation().toUtf8().constData());
    if (argc > 2) QFile::remove(QString::fromLocal8Bit(argv[2]));
  }
  if (qEnvironmentVariableIsSet("UIBUSINESS_PROBE_HOSTS")) {
    if (qEnvironmentVariableIsSet("UIBUSINESS_PROBE_TEST_BUILD")) QCoreApplication::setApplicationVersion("3.2.1-qa");
    std::printf("cloud [%s] portal [%s]\n", mod_CloudHost().toUtf8().constData(),
                mod_GetPortalWebServiceHost().toUtf8().constData());
  }
  return 0;
}
