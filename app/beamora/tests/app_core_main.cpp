// The in-process tests of the application core run beside one real App
// (and its QDVApplication) on the offscreen platform, in a private home
// with a profile store of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "beamora/testing/temp_profile.h"
#include "core/app.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no application.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  char pattern[] = "/tmp/beamora_core_XXXXXX";
  const std::string root = ::mkdtemp(pattern) ? pattern : "/tmp";
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const std::string folder = root + "/" + name;
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  }
  const std::string runtime = root + "/XDG_RUNTIME_DIR";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The application object empties these for itself.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) ::setenv(name, "http://127.0.0.1:9", 1);
  int result = 0;
  {
    beamora::testing::TempProfile profile;
    App app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(root);
  return result;
}
