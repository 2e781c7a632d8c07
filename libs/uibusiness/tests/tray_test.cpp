#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <cstdlib>
#include <sstream>
#include <memory>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/tray_host.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/theme_helper.h"
#include "uibusiness/tray/tray_icon.h"

namespace {

using beamora::testing::WaitUntilUi;

// Qt takes the XEmbed road and never starts a session bus.
const bool kNoSessionBus = (setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/uibusiness-bus", 1), true);

QStringList Entries(QMenu* menu) {
  QStringList entries;
  if (!menu) return entries;
  for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QString("-") : a->text());
  return entries;
}

std::string RootTree() {
  QProcess p;
  p.start("xwininfo", {"-root", "-tree", "-display", QString::fromStdString(beamora::testing::UiDisplayName())});
  p.waitForFinished(10000);
  return p.readAllStandardOutput().toStdString();
}

// The windows of this program embedded below trayer's panel, on screen.
std::vector<QRect> EmbeddedWindows() {
  std::vector<QRect> windows;
  std::istringstream tree(RootTree());
  std::string line;
  size_t panelIndent = std::string::npos;
  const std::string program = "\"" + QCoreApplication::applicationName().toStdString() + "\"";
  while (std::getline(tree, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent == std::string::npos || indent == std::string::npos) continue;
    if (indent <= panelIndent && line.find("0x") == indent) {
      panelIndent = std::string::npos;  // left the panel's subtree
      continue;
    }
    if (line.find(program + ": (") == std::string::npos) continue;
    int w = 0, h = 0, rx = 0, ry = 0, ax = 0, ay = 0;
    const size_t geometry = line.rfind(")  ");
    if (geometry != std::string::npos &&
        std::sscanf(line.c_str() + geometry + 3, "%dx%d+%d+%d +%d+%d", &w, &h, &rx, &ry, &ax, &ay) == 6) {
      windows.emplace_back(ax, ay, w, h);
    }
  }
  return windows;
}

// Without a tray host (first in the program: the icon manager is made once).
TEST(TrayNoHostTest, NotAvailableAndNoItem) {
  ThemeHelper::SetBaseDir(UIBUSINESS_TEST_THEME_DIR);
  beamora::testing::UiLogCapture log;
  CTrayIconManager* icons = CTrayIconManager::getInstance();
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "CTrayIconManager", "[Home Init Tray Icon][Tray Not Available]"), 1);
  EXPECT_TRUE(icons->getOnline().isNull());
  zxSysTrayIcon tray;
  tray.InitTrayIcon(QIcon());
  tray.showTrayIcon();
  EXPECT_EQ(tray.Item(), nullptr);
  tray.setNoticeInfo({{3, "a", "s1", "t"}});
  tray.refreshTrayMenu();  // no status bar: nothing
  EXPECT_EQ(tray.Menu(), nullptr);
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(UIBUSINESS_TEST_THEME_DIR);
    std::string why;
    host = beamora::testing::TrayHost::Start(beamora::testing::UiDisplayName(), &why);
    if (!host) BEAMORA_FIXTURE_UNAVAILABLE(why);
    ASSERT_TRUE(WaitUntilUi([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    online = QIcon(ThemeHelper::GetDrawPathWrap("tray_online_for_mac.svg"));
    tray = std::make_unique<zxSysTrayIcon>();
    tray->InitTrayIcon(online);
    tray->showTrayIcon();
    ASSERT_NE(tray->Item(), nullptr);
    ASSERT_TRUE(WaitUntilUi([&] { return tray->Item()->geometry().width() > 0; }));
  }
  void TearDown() override {
    if (tray && tray->Item()) delete tray->Item();
    if (tray && tray->Menu()) delete tray->Menu();
    tray.reset();
  }
  std::unique_ptr<beamora::testing::TrayHost> host;
  std::unique_ptr<zxSysTrayIcon> tray;
  QIcon online;
};

TEST_F(TrayTest, ImagesResolveToReadableFiles) {
  for (const char* name : {"tray_online_for_mac.svg", "tray_flashing_for_win.ico", "tray_transparent_for_win.ico",
                           "ic_fill_message_272727.svg"}) {
    QImageReader reader(ThemeHelper::GetDrawPathWrap(name));
    EXPECT_TRUE(reader.canRead()) << name << ": " << reader.errorString().toStdString();
    EXPECT_FALSE(reader.read().isNull()) << name;
  }
}

TEST_F(TrayTest, OneItemUnderTheHostAlsoAfterHideAndShow) {
  ASSERT_NE(host->OwnerWindow(), 0u);
  // The item's window is embedded in the tray: the tree shows one window of ours below trayer's.
  ASSERT_TRUE(WaitUntilUi([&] { return EmbeddedWindows().size() == 1; }));
  QSystemTrayIcon* first = tray->Item();
  tray->showTrayIcon();  // shown already: nothing
  EXPECT_EQ(tray->Item(), first);
  tray->hideTrayIcon();
  EXPECT_TRUE(first->isVisible());  // the item stays
  tray->showTrayIcon();
  EXPECT_NE(tray->Item(), nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return EmbeddedWindows().size() == 1; }));
  EXPECT_TRUE(beamora::testing::StaysFalse([] { return EmbeddedWindows().size() > 1; }, std::chrono::milliseconds(300),
                                           [] { QCoreApplication::processEvents(); }));
}

TEST_F(TrayTest, MenuTable) {
  struct Case {
    const char* name;
    QList<MsgNoticeInfo> notices;
    QString iconText;
    int conversations;
    bool more;
  };
  const auto many = [](int n, int count) {
    QList<MsgNoticeInfo> list;
    for (int i = 0; i < n; ++i) list.append({count, QString("chat %1").arg(i), QString("s%1").arg(i), "tip"});
    return list;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "", 0, false},
      {"total 99", {{90, "a", "s1", ""}, {9, "b", "s2", ""}}, "99", 2, false},
      {"total 100", {{100, "a", "s1", ""}}, "99+", 1, false},
      {"twenty", many(20, 1), "20", 20, false},
      {"twenty-one", many(21, 1), "21", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray->setNoticeInfo(c.notices);
    tray->refreshTrayMenu();
    EXPECT_EQ(tray->Item()->property("iconText").toString(), c.iconText);
    if (c.notices.isEmpty()) {
      EXPECT_EQ(tray->Item()->contextMenu(), nullptr);
      continue;
    }
    ASSERT_EQ(tray->Item()->contextMenu(), tray->Menu());
    QStringList expected;
    for (int i = 0; i < c.conversations; ++i) {
      const MsgNoticeInfo& n = c.notices.at(i);
      expected << (n.nUnreadCount < 100 ? QString::number(n.nUnreadCount) : "99+") + "  " + n.strTitle;
    }
    expected << "-";
    if (c.more) expected << "More 1 unread session" << "-";
    expected << "Open APP" << "Close APP";
    EXPECT_EQ(Entries(tray->Menu()), expected);
  }
  // Outside titles: "&" stays a character, tool tips are text.
  tray->setNoticeInfo({{150, "R&D <b>team</b>", "s9", "a < b & c"}});
  tray->refreshTrayMenu();
  QAction* entry = tray->Menu()->actions().at(0);
  EXPECT_EQ(entry->text(), "99+  R&&D <b>team</b>");
  EXPECT_EQ(entry->toolTip(), "<qt>a &lt; b &amp; c</qt>");
  QSignalSpy sessions(tray.get(), &zxSysTrayIcon::signalOpenImSession);
  QSignalSpy opened(tray.get(), &zxSysTrayIcon::signalOpenApplication);
  QSignalSpy closed(tray.get(), &zxSysTrayIcon::signalCloseApplication);
  entry->trigger();
  tray->Menu()->actions().at(2)->trigger();
  tray->Menu()->actions().at(3)->trigger();
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions.at(0).at(0).toString(), "s9");
  EXPECT_EQ(opened.size(), 1);
  EXPECT_EQ(closed.size(), 1);
}

// The item's activations: a trigger or a double click is one
// signalLeftButtonDBClick, others nothing; the context menu is the status
// menu (shown at the item for the screenshot).
TEST_F(TrayTest, ActivationsAndTheMenuAtTheItem) {
  tray->setNoticeInfo({{2, "Design review", "s1", "two unread"}});
  tray->refreshTrayMenu();
  QSignalSpy clicks(tray.get(), &zxSysTrayIcon::signalLeftButtonDBClick);
  QSignalSpy others(tray.get(), &zxSysTrayIcon::signalLeftButtonUp);
  QSignalSpy rights(tray.get(), &zxSysTrayIcon::signalRightButtonUp);
  for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick,
                      QSystemTrayIcon::Unknown, QSystemTrayIcon::Context}) {
    emit tray->Item()->activated(reason);
  }
  EXPECT_EQ(clicks.size(), 2);
  EXPECT_EQ(others.size(), 0);
  EXPECT_EQ(rights.size(), 0);
  tray->slotSysTrayActive(QSystemTrayIcon::Context);
  EXPECT_EQ(rights.size(), 1);

  std::vector<QRect> embedded;
  ASSERT_TRUE(WaitUntilUi([&] { return (embedded = EmbeddedWindows()).size() == 1; }));
  ASSERT_EQ(tray->Item()->contextMenu(), tray->Menu());
  tray->Menu()->popup(embedded.front().bottomLeft());
  ASSERT_TRUE(WaitUntilUi([&] { return tray->Menu()->isVisible(); }));
  beamora::testing::SaveScreenScreenshot();
  EXPECT_FALSE(beamora::testing::SaveScreenshot(tray->Menu()).isEmpty());
  tray->Menu()->hide();
}

TEST_F(TrayTest, FlashRetryAndStaticIconRules) {
  beamora::testing::UiLogCapture log;
  const QIcon flash(ThemeHelper::GetDrawPathWrap("tray_flashing_for_win.ico"));
  const QIcon transparent(ThemeHelper::GetDrawPathWrap("tray_transparent_for_win.ico"));
  tray->setFlashIcon(flash);
  tray->setTransparentIcon(transparent);
  std::vector<qint64> keys;
  tray->FlashTimer().setInterval(20);
  tray->startFlashTimer();
  ASSERT_TRUE(WaitUntilUi([&] {
    const qint64 key = tray->Item()->icon().cacheKey();
    if (keys.empty() || keys.back() != key) keys.push_back(key);
    return keys.size() >= 4;
  }));
  EXPECT_EQ(keys[0] == flash.cacheKey() ? keys[2] : keys[1], flash.cacheKey());
  tray->stopFlashTimer();
  EXPECT_EQ(tray->Item()->icon().cacheKey(), online.cacheKey());
  EXPECT_FALSE(tray->IsFlashShown());

  tray->setStaticIcon(online);  // same key: the log line only
  EXPECT_EQ(log.Count("systraceicon", {"[Sys Tray Icon][Set Static Icon]"}), 1);
  for (int i = 0; i < 7; ++i) tray->startRetrySetTrayIconData();
  EXPECT_EQ(tray->RetryCount(), 6);
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "systraceicon",
                           "[Sys Tray Icon][Timer][Retry Set Tray Icon Data][Start Timer][Failed][times:6][maxtimes:5]"),
            1);
  tray->hideTrayIcon();
  EXPECT_FALSE(tray->RetryTimer().isActive());
}

TEST_F(TrayTest, ChildShowingTheTrayExitsCleanly) {
  QProcess child;
  child.setProgram(UIBUSINESS_TRAY_CHILD);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(beamora::testing::UiDisplayName()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/uibusiness-bus");
  child.setProcessEnvironment(env);
  child.start();
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

}  // namespace
