// The update road of the real program: the staged application registers with
// the management servers' simulator over HTTPS, its upgrade module fetches
// the signed package the simulator offers, the update notice shows it, and
// Update Now hands the package to the desktop's application for its type (a
// recorder of its arguments here) before the program ends.
#include <signal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/desktop_handler.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xdo_driver.h"
#include "staged_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using beamora::testing::DevmanSim;
using beamora::testing::StagedApp;
using beamora::testing::WaitUntil;

constexpr const char* kPackageName = "beamora_99.0.0_amd64.deb";
constexpr const char* kPackageType = "application/vnd.debian.binary-package";
constexpr const char* kReleaseNote = "Faster screen sharing.\nFewer dropped calls.";

// The root window's pixels.
QImage GrabScreen(const std::string& display) {
  QImage image;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(connection)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, ~0u),
        nullptr);
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) >= screen->width_in_pixels * screen->height_in_pixels * 4) {
      image = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                     screen->width_in_pixels * 4, QImage::Format_RGB32)
                  .copy();
    }
    free(reply);
  }
  xcb_disconnect(connection);
  return image;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// No window manager runs on the test's server: the program's windows that
// ask to stay on top (_NET_WM_STATE_ABOVE) are put above the others, as a
// window manager keeps them.
void RaiseStaysOnTop(const std::string& display, pid_t pid) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(connection)) {
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t above = Atom(connection, "_NET_WM_STATE_ABOVE");
    for (const auto& window : beamora::testing::TopWindows(display)) {
      if (window.pid != pid || !window.viewable) continue;
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window.id, state, XCB_ATOM_ATOM, 0, 32), nullptr);
      bool onTop = false;
      if (reply) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) onTop = onTop || atoms[i] == above;
      }
      free(reply);
      if (!onTop) continue;
      const uint32_t mode = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(connection, window.id, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    }
    xcb_flush(connection);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  xcb_disconnect(connection);
}

bool Near(const QColor& c, int r, int g, int b) {
  return std::abs(c.red() - r) < 20 && std::abs(c.green() - g) < 20 && std::abs(c.blue() - b) < 20;
}

// The Update Now button as the theme paints it: the widest solid region of
// its blue, much wider than high (the icon beside the versions is square).
std::optional<QRect> FindUpdateNow(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const int w = image.width();
  const int h = image.height();
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  std::optional<QRect> best;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (seen[static_cast<size_t>(y) * w + x] || !Near(image.pixelColor(x, y), 47, 111, 236)) continue;
      QRect box(x, y, 1, 1);
      std::queue<QPoint> next;
      next.push({x, y});
      seen[static_cast<size_t>(y) * w + x] = 1;
      while (!next.empty()) {
        const QPoint p = next.front();
        next.pop();
        box = box.united(QRect(p, QSize(1, 1)));
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
          const QPoint q = p + d;
          if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
          char& mark = seen[static_cast<size_t>(q.y()) * w + q.x()];
          if (mark || !Near(image.pixelColor(q), 47, 111, 236)) continue;
          mark = 1;
          next.push(q);
        }
      }
      if (box.width() >= 60 && box.height() >= 16 && box.width() >= 2 * box.height() &&
          (!best || box.width() > best->width())) {
        best = box;
      }
    }
  }
  return best;
}

// The light Cancel button just left of Update Now on its middle line.
std::optional<QRect> FindCancelLeftOf(const QImage& image, const QRect& update) {
  const int y = update.center().y();
  const auto white = [&](int x) {
    const QColor c = image.pixelColor(x, y);
    return c.red() >= 252 && c.green() >= 252 && c.blue() >= 252;
  };
  int x = update.left() - 1;
  while (x > update.left() - 40 && x > 0 && white(x)) --x;
  if (x <= update.left() - 40 || x <= 0) return std::nullopt;
  const int right = x;
  while (x > 0 && !white(x)) --x;
  if (right - x < 40) return std::nullopt;
  return QRect(QPoint(x + 1, update.top()), QPoint(right, update.bottom()));
}

struct Row {
  const char* name;
  bool force = false;
  bool handler = true;      // the desktop names the recorder for packages
  bool foreignKey = false;  // signed with a key the program does not trust
  bool replace = false;     // the package's bytes changed before Update Now
  bool cancel = false;      // Cancel instead of Update Now
};

class AcceptanceUpdate : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { s_pki = new beamora::testing::TestPki("Update Acceptance CA"); }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }

  void SetUp() override {
    if (!beamora::testing::XdoDriver::Available()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is missing");
    for (const char* tool : {"xdg-open", "xdg-mime", "dpkg-deb"}) {
      if (beamora::testing::RunCommand({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) {
        BEAMORA_FIXTURE_UNAVAILABLE(std::string(tool) + " is missing");
      }
    }
    std::string why;
    m_app = StagedApp::Create(&why);
    if (!m_app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + why);
    m_sim = std::make_unique<DevmanSim>(*s_pki);
    if (!m_sim->Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_sim->Why());
    ASSERT_TRUE(m_key.Ready() && m_otherKey.Ready()) << "openssl made no Ed25519 key";
    ASSERT_EQ(m_sim->Command({{"cmd", "services"},
                              {"services",
                               {{"devman", {{{"name", "M"}}}},
                                {"zga", {{{"name", "A"}, {"verifyPort", true}}}}}}})
                  .value("done", ""),
              "services");
  }

  const fs::path& Root() const { return m_app->Root(); }
  fs::path Downloaded() const { return m_app->AppData() / "marl" / "upgrade" / kPackageName; }
  fs::path Record() const { return Root() / "opened.txt"; }

  // The program's trust of the simulator and of the test's package key, the
  // private desktop, the offered package; the program started from a
  // private stage with the test hooks.
  pid_t Start(const Row& row) {
    m_app->SetProfile("general.devman_address", m_sim->Base("dispatcher"));
    // The agreements were accepted before: the consent comes with the start.
    m_app->AcceptAgreements();
    for (const auto& [key, value] : m_sim->ClientTrustProfile()) m_app->SetProfile(key, value);
    fs::create_directories(m_app->AppData() / "marl");
    // The language the program restores at its start and reports to device management.
    std::ofstream(m_app->AppData() / "lang") << "en";
    m_sim->WriteClientSecrets((m_app->AppData() / "marl" / "secrets.json").string());
    std::ofstream(Root() / "ca.pem") << s_pki->CaPem();
    std::ofstream(Root() / "package_key.pem") << m_key.PublicPem();
    m_app->AddEnvironment("BEAMORA_TEST_CA=" + (Root() / "ca.pem").string());
    m_app->AddEnvironment("BEAMORA_TEST_PACKAGE_KEY=" + (Root() / "package_key.pem").string());

    for (const auto& entry : beamora::testing::HideSystemApplications(Root() / "system")) m_app->AddEnvironment(entry);
    if (row.handler) {
      EXPECT_TRUE(beamora::testing::WriteRecorderScript(Root() / "recorder.sh", Record()));
      EXPECT_TRUE(beamora::testing::WriteDesktopHandler(Root() / "config", m_app->DataHome(), kPackageType,
                                                        "beamora-test-installer", Root() / "recorder.sh"));
    } else {
      std::ofstream(Root() / "config" / "mimeapps.list") << "[Default Applications]\n";
    }

    // A real package, so that the desktop's type detection agrees.
    const fs::path tree = Root() / "package";
    fs::create_directories(tree / "DEBIAN");
    std::ofstream(tree / "DEBIAN" / "control")
        << "Package: beamora\nVersion: 99.0.0\nArchitecture: amd64\nMaintainer: Test <test@example.invalid>\n"
           "Description: test package\n";
    const fs::path served = Root() / "served";
    fs::create_directories(served);
    const fs::path package = served / kPackageName;
    const auto built = beamora::testing::RunCommand({"dpkg-deb", "--root-owner-group", "--build", tree.string(),
                                                     package.string()});
    EXPECT_EQ(built.exitCode, 0) << built.output;
    EXPECT_TRUE((row.foreignKey ? m_otherKey : m_key).Sign(package.string()));
    const std::string bytes = beamora::testing::TestPki::ReadFile(package.string());
    m_sim->Command({{"cmd", "file"}, {"name", kPackageName}, {"path", package.string()}});
    m_sim->Command({{"cmd", "file"}, {"name", std::string(kPackageName) + ".sig"}, {"path", package.string() + ".sig"}});
    const auto md5 = beamora::testing::RunCommand({"md5sum", package.string()});
    m_sim->Command({{"cmd", "package"},
                    {"record",
                     {{"clientVersion", "99.0.0"},
                      {"promptFrequency", "ONCE"},
                      {"forceUpdate", row.force},
                      {"releaseNote", kReleaseNote},
                      {"file",
                       {{"name", kPackageName},
                        {"url", m_sim->Base("upload") + "/files/" + kPackageName + "?token=SECRET"},
                        {"md5", md5.output.substr(0, 32)},
                        {"size", bytes.size()}}}}}});

    const fs::path program = m_app->PrivateStage({BEAMORA_TESTABILITY_LIBRARY});
    EXPECT_FALSE(program.empty());
    m_pid = m_app->Start({}, program);
    return m_pid;
  }

  void Screenshot(const std::string& name) {
    fs::create_directories(BEAMORA_SCREENSHOT_DIR);
    const std::string path = std::string(BEAMORA_SCREENSHOT_DIR) + "/AcceptanceUpdate." + name + ".png";
    EXPECT_TRUE(Screen().save(QString::fromStdString(path))) << path;
  }

  // The screen as a window manager would show it: the program's windows
  // that stay on top raised above the others first.
  QImage Screen() {
    RaiseStaysOnTop(m_app->Display(), m_pid);
    return GrabScreen(m_app->Display());
  }

  // Waits for Update Now; the picture it was found in goes to `*seen`.
  std::optional<QRect> WaitForUpdateNow(std::chrono::milliseconds limit, QImage* seen = nullptr) {
    std::optional<QRect> found;
    WaitUntil([&] {
      QImage image = Screen();
      found = FindUpdateNow(image);
      if (found && seen) *seen = std::move(image);
      return found.has_value();
    }, limit);
    return found;
  }

  bool ClickAt(const QPoint& p) {
    beamora::testing::XdoDriver xdo(m_app->Display());
    return xdo.MouseMove(p) && xdo.Click();
  }

  // Drags from `from` by `by`; true when the input went through.
  bool Drag(const QPoint& from, const QPoint& by) {
    beamora::testing::XdoDriver xdo(m_app->Display());
    const QPoint to = from + by;
    return xdo.MouseMove(from) && xdo.MouseDown() && xdo.MouseMove(from + by / 2) && xdo.MouseMove(to) &&
           xdo.MouseUp();
  }

  static beamora::testing::TestPki* s_pki;
  std::unique_ptr<StagedApp> m_app;
  std::unique_ptr<DevmanSim> m_sim;
  pid_t m_pid = -1;
  beamora::testing::TestPackageKey m_key, m_otherKey;
};

beamora::testing::TestPki* AcceptanceUpdate::s_pki = nullptr;

TEST_P(AcceptanceUpdate, TheOfferedPackageReachesTheDesktopsInstaller) {
  const Row row = GetParam();
  const pid_t pid = Start(row);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(m_app->WaitLog("App Init window over", 1, 60s)) << m_app->Log() << m_app->Console(1);
  ASSERT_TRUE(m_app->WaitWindow(pid, true, 30s)) << m_app->Log();
  EXPECT_NE(m_app->Console(1).find("testability: package key trusted"), std::string::npos) << m_app->Console(1);
  // The live service registered the client as what it is.
  const auto registration = m_sim->WaitForRequest("POST", "/clients", 30s);
  ASSERT_TRUE(registration.is_object()) << m_app->Log();
  EXPECT_EQ(registration["body"].value("clientPlatform", ""), "linux");
  EXPECT_EQ(registration["body"].value("clientVersion", ""), BEAMORA_VERSION_TEXT);
  // The package query names the language the program runs in.
  const auto query = m_sim->WaitForRequest("POST", "/packages/pollLatest", 30s);
  ASSERT_TRUE(query.is_object()) << m_app->Log();
  EXPECT_EQ(DevmanSim::FindHeader(query, "language"), std::optional<std::string>("en"));

  if (row.foreignKey) {
    // Refused by the module: nothing announced, nothing shown.
    ASSERT_TRUE(m_app->WaitLog("check signature failed: bad signature", 1, 60s)) << m_app->Log();
    EXPECT_FALSE(WaitForUpdateNow(3s)) << "no dialog at all";
    EXPECT_EQ(m_app->LogCount("OnNewVersion:clientVersion[99.0.0]"), 0);
    Screenshot("ForeignKey");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 30s), 0);
    return;
  }

  // The package reaches the window by the module's event ("OnNewVersion:…")
  // or, when the check ends between the two observers of the start, by the
  // query of the second ("UpdatePackageInfo successed :…").
  const std::string notice =
      std::string("clientVersion[99.0.0],forceUpdate[") + (row.force ? "1" : "0") + "],prompt[1].";
  ASSERT_TRUE(m_app->WaitLog(notice, 1, 60s)) << m_app->Log();
  // The forced notice lies in the main window, which moves once to its place.
  ASSERT_TRUE(m_app->WaitWindowPlaced(pid, 20s)) << m_app->Log();
  QImage shown;
  std::optional<QRect> update = WaitForUpdateNow(20s, &shown);
  ASSERT_TRUE(update) << "the update notice is on the screen\n" << m_app->Log();
  const std::optional<QRect> cancel = FindCancelLeftOf(shown, *update);
  EXPECT_EQ(cancel.has_value(), !row.force) << "Cancel only when the update is not forced";
  Screenshot(std::string(row.name) + ".Notice");

  // The window moves when dragged by its margin, unless the update is forced.
  const QPoint margin(update->center().x(), update->bottom() + 10);
  ASSERT_TRUE(Drag(margin, QPoint(-120, -80)));
  std::optional<QRect> moved;
  if (row.force) {
    EXPECT_FALSE(WaitUntil([&] {
      moved = FindUpdateNow(Screen());
      return moved && moved != update;
    }, 1500ms)) << "the forced widget stays";
  } else {
    ASSERT_TRUE(WaitUntil([&] {
      moved = FindUpdateNow(Screen());
      return moved && moved != update;
    }, 5s)) << "the dialog follows the drag";
    EXPECT_EQ(moved->topLeft(), update->topLeft() + QPoint(-120, -80));
    update = moved;
  }

  if (row.cancel) {
    const std::optional<QRect> cancelNow = FindCancelLeftOf(Screen(), *update);
    ASSERT_TRUE(cancelNow);
    ASSERT_TRUE(ClickAt(cancelNow->center()));
    EXPECT_TRUE(WaitUntil([&] { return !FindUpdateNow(Screen()); }, 5s)) << "Cancel closes it";
    EXPECT_TRUE(m_app->HasViewableWindow(pid));
    EXPECT_EQ(m_app->WaitExit(pid, 1s), -1) << "still running";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 30s), 0);
    EXPECT_FALSE(fs::exists(Record()));
    return;
  }

  if (row.replace) {
    std::ofstream(Downloaded(), std::ios::binary | std::ios::in | std::ios::out) << "changed";
  }
  ASSERT_TRUE(ClickAt(update->center()));
  const bool opens = row.handler && !row.replace;
  if (opens) {
    EXPECT_EQ(m_app->WaitExit(pid, 30s), 0) << m_app->Log();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Record()); }, 10s)) << m_app->Log();
    std::ifstream in(Record());
    std::string opened;
    std::getline(in, opened);
    EXPECT_EQ(opened, Downloaded().string()) << "the package's absolute path";
    EXPECT_EQ(m_app->LogCount("Install begins."), 1);
    return;
  }

  // Nothing opened: the tip with the package's link, the windows back, the
  // program still running.
  ASSERT_TRUE(m_app->WaitLog(row.replace ? "check signature failed: md5 mismatch"
                                         : "no application opens application/vnd.debian.binary-package",
                             1, 20s))
      << m_app->Log();
  EXPECT_TRUE(m_app->WaitWindow(pid, true, 10s)) << "the main window is back";
  EXPECT_TRUE(WaitForUpdateNow(10s)) << "the notice is back, with its way out";
  EXPECT_EQ(m_app->LogCount("Install begins."), 0);
  EXPECT_EQ(m_app->WaitExit(pid, 2s), -1) << "still running";
  EXPECT_FALSE(fs::exists(Record())) << "nothing opened";
  Screenshot(std::string(row.name) + ".Failed");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(m_app->WaitExit(pid, 30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AcceptanceUpdate,
                         ::testing::Values(Row{"NormalCancel", false, true, false, false, true},
                                           Row{"Normal", false, true, false, false, false},
                                           Row{"Forced", true, true, false, false, false},
                                           Row{"ForcedNoHandler", true, false, false, false, false},
                                           Row{"ReplacedAfterDownload", false, true, false, true, false},
                                           Row{"BadSignature", false, true, true, false, false}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
