// Holds the instance lock named by its argument until its input closes;
// prints "locked" or "busy" first.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

#include "marlui/app_arg_handler.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  InstanceLock lock(QString::fromLocal8Bit(argv[1]));
  std::puts(lock.TryLock() ? "locked" : "busy");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
