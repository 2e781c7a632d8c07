// A user's problem report end to end: the staged program with its real
// device-management library against the management servers' simulator over
// HTTPS, driven only by real input on its display. The feedback window is
// opened from the main window, a region of the second test window is taken
// as a screenshot and drawn on, and the report is submitted; the simulator's
// copy of what arrived is judged.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/archive_listing.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/test_desktop.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xdo_driver.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using beamora::testing::StagedApp;
using beamora::testing::TopWindow;
using beamora::testing::WaitUntil;
using beamora::testing::XdoDriver;
using namespace std::chrono_literals;

namespace {

fs::path Shot(const std::string& name) {
  return fs::path(BEAMORA_SCREENSHOT_DIR) / ("AcceptanceFeedback." + name + ".png");
}

std::vector<TopWindow> Shown(const StagedApp& app, pid_t pid) {
  std::vector<TopWindow> shown;
  for (const auto& w : beamora::testing::TopWindows(app.Display())) {
    if (w.pid == pid && w.viewable) shown.push_back(w);
  }
  return shown;
}

std::string Describe(const std::vector<TopWindow>& windows) {
  std::string text;
  for (const auto& w : windows) {
    text += std::to_string(w.id) + " '" + w.name + "' " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
            std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
  }
  return text;
}

// The program's last logged mouse and key actions, for failure messages.
std::string Actions(const StagedApp& app) {
  std::istringstream lines(app.Log());
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ObjectName") != std::string::npos) found.push_back(line);
  }
  std::string text;
  for (std::size_t i = found.size() > 12 ? found.size() - 12 : 0; i < found.size(); ++i) text += found[i] + "\n";
  return text;
}

// The simulator's requests but the push channel's, for failure messages.
std::string Requests(beamora::testing::DevmanSim& sim) {
  sim.Sync();
  std::string text;
  for (const auto& r : sim.Requests()) {
    const std::string path = r.value("path", "");
    if (path.find("polling") == std::string::npos && path.find("gateway") == std::string::npos) {
      text += r.dump().substr(0, 1500) + "\n";
    }
  }
  return text;
}

TEST(AcceptanceFeedback, AReportWithARegionScreenshotReachesTheServer) {
  if (!XdoDriver::Available()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
  if (beamora::testing::ShellOutput("command -v ffmpeg").empty()) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is not installed");
  std::string error;
  auto app = StagedApp::Create(&error);
  if (!app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  beamora::testing::TestPki pki("Feedback Acceptance CA");
  if (!app->TrustCa(pki.CaPem())) BEAMORA_FIXTURE_UNAVAILABLE("a private mount namespace needs root and unshare");
  beamora::testing::DevmanSim sim(pki);
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  ASSERT_EQ(sim.Command({{"cmd", "services"},
                         {"services",
                          {{"devman", {{{"name", "M"}, {"verifyPort", true}}}},
                           {"zga", {{{"name", "A"}, {"verifyPort", true}}}}}}})
                .value("done", ""),
            "services");
  const fs::path reports = app->Root() / "reports";
  ASSERT_EQ(sim.Command({{"cmd", "feedback_capture"}, {"folder", reports.string()}}).value("done", ""),
            "feedback_capture");

  app->SetProfile("general.devman_address", sim.Base("dispatcher"));
  for (const auto& [key, value] : sim.ClientTrustProfile()) app->SetProfile(key, value);
  fs::create_directories(app->AppData() / "marl");
  sim.WriteClientSecrets((app->AppData() / "marl" / "secrets.json").string());
  app->AcceptAgreements();

  auto desktop = beamora::testing::StartTestDesktop(app->Display(), &error);
  if (desktop.windows.empty()) BEAMORA_FIXTURE_UNAVAILABLE(error);

  const pid_t pid = app->Start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(app->WaitLog("App Init window over")) << app->Log();
  ASSERT_TRUE(app->WaitWindow(pid, true)) << app->Log();
  EXPECT_TRUE(sim.WaitForRequest("POST", "/clients", 20s).is_object()) << app->Log();

  // Points of the windows as the staged program lays them out with its
  // theme; each click is known to have reached its widget by the program's
  // log of mouse actions.
  XdoDriver xdo(app->Display());
  const auto click = [&](int x, int y, const std::string& objectName) {
    const int before = app->LogCount("ObjectName " + objectName + ",");
    return xdo.MouseMove(x, y) && xdo.Click() && app->WaitLog("ObjectName " + objectName + ",", before + 1);
  };
  const auto others = [&](const std::vector<unsigned>& known) {
    auto shown = Shown(*app, pid);
    std::erase_if(shown, [&](const TopWindow& w) { return std::find(known.begin(), known.end(), w.id) != known.end(); });
    return shown;
  };
  auto main = Shown(*app, pid);
  ASSERT_EQ(main.size(), 1u) << Describe(main);
  // "More" in the main window's lower left corner, then its menu's "Feedback".
  // The window is mapped at a first small size, before its pages are laid
  // out, and then grows and moves: its place is read again before each click
  // once it has grown. The first click waits until the window's thread has
  // handled the registration, and is made again until the menu shows, a few
  // times at most.
  const auto readMain = [&] {
    for (const auto& w : Shown(*app, pid)) {
      if (w.id == main[0].id) main[0] = w;
    }
    return main[0].height > 576;
  };
  ASSERT_TRUE(WaitUntil(readMain)) << Describe(Shown(*app, pid));
  ASSERT_TRUE(app->WaitLog("[LiveService] Init other info done")) << app->Log();
  std::vector<TopWindow> menu;
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    const int before = app->LogCount("ObjectName MoreTextLabel,");
    readMain();
    ASSERT_TRUE(xdo.MouseMove(main[0].x + 55, main[0].y + 576) && xdo.Click());
    opened = WaitUntil([&] { return (menu = others({main[0].id})).size() == 1; }, 2s) ||
             app->LogCount("ObjectName MoreTextLabel,") > before;
  }
  if (!opened) app->SaveScreen(Shot("more_not_opened"));
  ASSERT_TRUE(opened) << Actions(*app) << Describe(Shown(*app, pid));
  ASSERT_TRUE(WaitUntil([&] { return (menu = others({main[0].id})).size() == 1; })) << Describe(Shown(*app, pid));
  ASSERT_TRUE(click(menu[0].x + 49, menu[0].y + 48, "MoreMenu")) << Actions(*app);
  std::vector<TopWindow> dialog;
  ASSERT_TRUE(WaitUntil([&] { return (dialog = others({main[0].id, menu[0].id})).size() == 1; }))
      << Describe(Shown(*app, pid));
  const TopWindow d = dialog[0];
  ASSERT_EQ(d.width, 560);
  ASSERT_EQ(d.height, 760);
  ASSERT_TRUE(click(d.x + 280, d.y + 118, "TypeComboBox")) << Actions(*app);
  // "Video freezes or blurry", three above "Other problem".
  ASSERT_TRUE(xdo.Key("Up") && xdo.Key("Up") && xdo.Key("Up") && xdo.Key("Return"));
  const std::string description = "The shared screen froze after two minutes";
  // The description's text area is the edit's viewport.
  ASSERT_TRUE(click(d.x + 280, d.y + 260, "qt_scrollarea_viewport") && xdo.Type(description)) << Actions(*app);
  ASSERT_TRUE(click(d.x + 280, d.y + 434, "ContactEdit") && xdo.Type("me@example.org")) << Actions(*app);
  ASSERT_TRUE(app->SaveScreen(Shot("dialog")));
  ASSERT_TRUE(click(d.x + 449, d.y + 482, "ScreenShotInfoBtn")) << Actions(*app);

  std::vector<TopWindow> overlay;
  ASSERT_TRUE(WaitUntil([&] {
    overlay = Shown(*app, pid);
    std::erase_if(overlay, [&](const TopWindow& w) { return w.width != 1920 || w.height != 1080; });
    return overlay.size() == 1;
  })) << Describe(Shown(*app, pid));
  const auto& second = desktop.specs[1];
  // Above the main window and left of the feedback window, inside the second window.
  const QRect region(second.x + 10, second.y + 10, 180, 120);
  const auto drag = [&](QPoint from, QPoint to, const std::string& objectName) {
    const int presses = app->LogCount("ObjectName " + objectName + ", Classname");
    return xdo.MouseMove(from.x(), from.y()) && xdo.MouseDown() &&
           app->WaitLog("ObjectName " + objectName + ", Classname", presses + 1) &&
           xdo.MouseMove((from.x() + to.x()) / 2, (from.y() + to.y()) / 2) && xdo.MouseMove(to.x(), to.y()) &&
           xdo.MouseUp() && app->WaitLog("ObjectName " + objectName + ", Classname", presses + 2);
  };
  ASSERT_TRUE(drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height()), "zxScreenShot"))
      << Actions(*app);
  ASSERT_TRUE(app->SaveScreen(Shot("region")));
  // The tool bar lies under the region, its right end 8 px right of the
  // region's; its buttons sit at fixed places from its left end, and it
  // widens to 392 px once a tool's second row shows.
  const int barRight = region.x() + region.width() + 8;
  const int barY = region.y() + region.height() + 20;
  ASSERT_TRUE(click(barRight - 294 + 13, barY, "zxPushButtonRectangle")) << Actions(*app);
  const QPoint from = region.topLeft() + QPoint(20, 20);
  ASSERT_TRUE(drag(from, from + QPoint(100, 60), "zxScreenWidget")) << Actions(*app);
  ASSERT_TRUE(click(barRight - 392 + 143, barY, "zxPushButtonMosaic")) << Actions(*app);
  // One mosaic point on the rectangle's lower edge.
  const QPoint mosaic = from + QPoint(50, 60);
  ASSERT_TRUE(click(mosaic.x(), mosaic.y(), "zxScreenWidget")) << Actions(*app);
  ASSERT_TRUE(xdo.MouseMove(region.x() + region.width() - 10, region.y() + 10));
  ASSERT_TRUE(app->SaveScreen(Shot("drawing")));
  // The mosaic's second row is short: the bar is back to 294 px.
  ASSERT_TRUE(click(barRight - 12, barY, "zxPushButtonOk")) << Actions(*app);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& w : Shown(*app, pid)) {
      if (w.width == 1920 && w.height == 1080) return false;
    }
    return true;
  }));
  ASSERT_TRUE(app->SaveScreen(Shot("before_submit")));
  // The tile: the picture's lower left corner scaled into it, the second
  // window's colour.
  const QColor orange = QColor::fromRgb(second.quadrant_rgb[0]);
  const auto tile = beamora::testing::PixelOfPicture(QString::fromStdString(Shot("before_submit").string()), d.x + 45,
                                                     d.y + 566);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->rgb(), orange.rgb()) << tile->name().toStdString();

  const int tips = app->LogCount("TipsMgr OnShowTip");
  // The server takes its time over the report's end: the window shows its
  // progress meanwhile.
  ASSERT_EQ(sim.Command({{"cmd", "fault"},
                         {"route", "/ziot-manager/api/v1/external/files/finishUpload"},
                         {"kind", "delay_ms"},
                         {"ms", 3000},
                         {"count", 1}})
                .value("done", ""),
            "fault");
  ASSERT_TRUE(click(d.x + 422, d.y + 711, "Dark")) << Actions(*app);
  ASSERT_TRUE(app->WaitLog("FeedbackMgr committing:commitID")) << app->Log();
  ASSERT_TRUE(app->SaveScreen(Shot("after_submit")));
  nlohmann::json report;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto list = sim.Command({{"cmd", "feedbacks"}})["feedbacks"];
        if (list.is_array() && !list.empty()) report = list[0];
        return !report.is_null();
      },
      60s))
      << Requests(sim);
  ASSERT_TRUE(app->WaitLog("OnCommitFinish:commit[1] finished.")) << app->Log();
  ASSERT_TRUE(app->WaitLog("TipsMgr OnShowTip", tips + 1));
  // The success tip: a window of its own over the main window.
  std::vector<TopWindow> tip;
  EXPECT_TRUE(WaitUntil([&] {
    tip = Shown(*app, pid);
    std::erase_if(tip, [&](const TopWindow& w) { return w.id == main[0].id; });
    return !tip.empty();
  })) << Describe(Shown(*app, pid));
  ASSERT_TRUE(app->SaveScreen(Shot("submitted")));

  EXPECT_EQ(report["param"]["feedbackTitle"], "Video") << report.dump();
  // The module marks the description with the media engine in use.
  const std::string content = report["param"].value("feedbackContent", "");
  EXPECT_TRUE(content == description || content == "{ZRTC}" + description) << content;
  EXPECT_EQ(report["param"]["contactInfo"], "me@example.org");
  std::string archive, image;
  int images = 0;
  for (const auto& file : report["files"]) {
    if (file["name"] == "log") archive = file["file"];
    if (file["name"] == "image") {
      image = file["file"];
      ++images;
    }
  }
  ASSERT_FALSE(archive.empty()) << report.dump();
  const auto entries = beamora::testing::Listed7z(archive);
  EXPECT_TRUE(entries.count("log/DeviceInfo.txt")) << report.dump();
  EXPECT_TRUE(entries.count("log/marl.log"));
  int status = 0;
  const std::string deviceInfo =
      beamora::testing::ShellOutput("7z x -so '" + archive + "' log/DeviceInfo.txt", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(deviceInfo.rfind("{\n  \"", 0), 0u) << deviceInfo;
  EXPECT_NE(deviceInfo.find("\"HostName\": \""), std::string::npos) << deviceInfo;
  EXPECT_EQ(deviceInfo.back(), '}');

  ASSERT_EQ(images, 1) << report.dump();
  const QImage picture(QString::fromStdString(image));
  ASSERT_FALSE(picture.isNull()) << image;
  EXPECT_EQ(beamora::testing::ShellOutput("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                                          image + "'"),
            "png,180,120\n")
      << "the region at the program's device pixel ratio of 1";
  // The rectangle (20, 20)-(120, 80) of the picture, 2 px red pen: its top
  // edge and left edge red, its inside the window.
  const QColor red(245, 34, 45);
  const auto redNear = [&](int x, int y, bool vertical) {
    for (int d = -1; d <= 1; ++d) {
      if (picture.pixelColor(vertical ? x + d : x, vertical ? y : y + d) == red) return true;
    }
    return false;
  };
  for (int x : {30, 70, 110}) EXPECT_TRUE(redNear(x, 20, false)) << x;
  for (int y : {30, 50, 70}) EXPECT_TRUE(redNear(20, y, true)) << y;
  EXPECT_EQ(picture.pixelColor(70, 50).rgb(), orange.rgb());
  // The mosaic point on the lower edge: a block of the grab's own colour
  // over the red line; the edge stays red away from it.
  for (QPoint p : {QPoint(70, 80), QPoint(67, 77), QPoint(73, 83), QPoint(73, 77), QPoint(67, 83)}) {
    EXPECT_EQ(picture.pixelColor(p).rgb(), orange.rgb()) << p.x() << "," << p.y();
  }
  EXPECT_TRUE(redNear(110, 80, false));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(app->WaitExit(pid, 20s), 0) << app->Log();
}

}  // namespace
