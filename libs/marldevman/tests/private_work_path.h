#pragma once
// The work path (logs, archives, downloads) of one test, set before the
// framework starts: tests running side by side never share a folder, nor
// one another's log files as these rotate.

#include "beamora/testing/temp_dir.h"
#include "marl/base/filesystem/app_path.h"

namespace marl::connection::test {

struct PrivateWorkPath {
  PrivateWorkPath() { base::filesystem::SetAppWorkPath((dir.path / "work").string()); }
  ~PrivateWorkPath() { base::filesystem::SetAppWorkPath(""); }
  beamora::testing::TempDir dir{"devman_work"};
};

}  // namespace marl::connection::test
