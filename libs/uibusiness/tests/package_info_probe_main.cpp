// Prints "<IsInternationalVersion> <GetPublishLocation>" twice (the second
// pair after the file named by argv[2], if any, was removed), with the
// profile store in argv[1].
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "marl/base/profile/profile.h"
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
  return 0;
}
