/*
 * Prepares the process for UI tests and runs them. UiTestMain makes a temporary home, starts Xvfb
 * when asked and sets the environment before it builds the QApplication, because Qt picks its
 * platform at that moment. The display name stays in a global that UiDisplayName hands out. The
 * server is stopped and the home removed once the tests are done.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "beamora/testing/fixture.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::testing {
namespace {

std::string g_display_name;

// Fails or skips every test when the display could not be had.
class MissingDisplay : public ::testing::Environment {
 public:
  explicit MissingDisplay(std::string reason) : m_reason(std::move(reason)) {}
  void SetUp() override { BEAMORA_FIXTURE_UNAVAILABLE(m_reason); }

 private:
  std::string m_reason;
};

std::string MakeHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-ui-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the buffer must be writable and afterwards holds the
  // real path.
  if (!mkdtemp(pattern.data())) return {};
  const std::filesystem::path home(pattern);
  for (const char* sub : {"config", "data", "cache", "state", "runtime", "tmp"}) {
    std::filesystem::create_directories(home / sub);
  }
  // The XDG rules want the runtime folder open to its owner alone, while create_directories
  // follows the umask.
  chmod((home / "runtime").c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  // From here on temporary files land in the home too and go away with it.
  setenv("TMPDIR", (home / "tmp").c_str(), 1);
  // No session bus of the machine's user: a test that needs one starts its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return pattern;
}

}  // namespace

const std::string& UiDisplayName() { return g_display_name; }

int UiTestMain(int argc, char** argv, UiDisplay display) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery only lists: no home, display or application.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const std::string home = MakeHome();
  if (home.empty()) {
    std::fprintf(stderr, "cannot create a temporary home\n");
    return 1;
  }

  std::unique_ptr<XvfbServer> xvfb;
  std::string missing;
  if (display == UiDisplay::kXvfb) {
    std::string error;
    xvfb = XvfbServer::Start(&error);
    if (xvfb) {
      g_display_name = xvfb->display_name();
      setenv("DISPLAY", g_display_name.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      // Widgets need no OpenGL; the GL driver Qt would load leaks at exit.
      setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    } else {
      missing = "Xvfb: " + error;
    }
  }
  // Also taken when Xvfb was wanted but did not start: the QApplication still needs a platform it
  // can load.
  if (!xvfb) {
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // GoogleTest takes ownership of the environment and deletes it.
  if (!missing.empty()) ::testing::AddGlobalTestEnvironment(new MissingDisplay(missing));

  int result;
  {
    // The scope ends the application before its X server is stopped; otherwise the connection
    // would break under it.
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (xvfb) xvfb->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}

}  // namespace beamora::testing
