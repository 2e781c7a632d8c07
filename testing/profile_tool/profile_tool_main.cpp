/*
 * Stores one value in the machine scope of a profile folder from the command line, answering 2 for
 * wrong usage, 1 when storing fails, 0 otherwise.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "marl/base/profile/profile_store.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[2], "set") != 0) {
    std::fprintf(stderr, "usage: %s FOLDER set KEY VALUE\n", argv[0]);
    return 2;
  }
  marl::base::profile::ProfileStore store(argv[1]);
  if (!store.Set(marl::base::profile::Scope::kMachine, argv[3], std::string(argv[4]))) {
    std::fprintf(stderr, "cannot store %s in %s\n", argv[3], argv[1]);
    return 1;
  }
  return 0;
}
