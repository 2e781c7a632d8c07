/*
 * Tries the UI test helpers on real windows. The first test checks the environment that UiTestMain
 * has set, the next two cover lookup by name and pictures, and the last two the checks of visible
 * texts. Tests that depend on pixels or on a window's state show it and wait until it is exposed
 * before they look. The text checks are also made to fail on purpose and their messages searched,
 * so a check that accepts anything or fails for another reason is noticed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "beamora/testing/ui.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

using namespace beamora::testing;

TEST(UiHarnessTest, RunsOnAPrivateXvfbWithAPrivateHome) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_FALSE(UiDisplayName().empty());
  EXPECT_EQ(UiDisplayName(), std::getenv("DISPLAY"));
  const std::string home = std::getenv("HOME");
  EXPECT_NE(home.find("beamora-ui-"), std::string::npos) << home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    // rfind from position 0 can match only at the start, so this holds just when the folder's path
    // begins with the home.
    EXPECT_EQ(std::string(value).rfind(home, 0), 0u) << name << "=" << value;
  }
  struct stat info {};
  ASSERT_EQ(stat(std::getenv("XDG_RUNTIME_DIR"), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UiHarnessTest, FindsByPathAndIndex) {
  QWidget root;
  auto* a = new QWidget(&root);
  a->setObjectName("A");
  auto* b = new QWidget(a);
  b->setObjectName("B");
  auto* first = new QLabel("one", b);
  first->setObjectName("C");
  auto* second = new QLabel("two", b);
  second->setObjectName("C");
  auto* outside = new QLabel("outside", &root);
  outside->setObjectName("C");
  struct Case {
    QString path;
    int n;
    QLabel* expected;
  };
  // Matches come depth first in creation order, so "C" gives first, second and then outside at
  // index 2. "A/C" reaches first although B lies between, "A/X/C" ends at the unknown X, and an
  // empty path holds no names.
  const std::vector<Case> cases = {
      {"A/B/C", 0, first}, {"A/B/C", 1, second}, {"A/B/C", 2, nullptr}, {"A/C", 0, first},
      {"C", 2, outside},   {"A/X/C", 0, nullptr}, {"", 0, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWidget<QLabel>(&root, c.path, c.n), c.expected) << c.path.toStdString();
  EXPECT_EQ(FindWidget<QLabel>(&root, "A/B"), nullptr) << "B is no label";
  EXPECT_EQ(FindWidget<QWidget>(&root, "A/B"), b);
}

TEST(UiHarnessTest, PhotographsAWindowAndTheScreen) {
  QWidget window;
  window.setObjectName("Window");
  window.setStyleSheet("QWidget#Window { background: #00ff00; }");
  window.setGeometry(100, 100, 200, 120);
  // The layout's margins keep the label away from the corner pixel read below.
  new QVBoxLayout(&window);
  window.layout()->addWidget(new QLabel("harness"));
  window.show();
  // isVisible is true as soon as show() has run; isExposed waits until the window is really on the
  // screen.
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); }));

  const QString own = SaveScreenshot(&window);
  ASSERT_TRUE(own.endsWith("/UiHarnessTest.PhotographsAWindowAndTheScreen.png")) << own.toStdString();
  EXPECT_EQ(QColor(QImage(own).pixel(2, 2)).name(), "#00ff00");

  // The server shows the window once it has painted it.
  QString screen;
  // Each round takes a new picture under the same name and asks for the corner again, as the
  // window's position may still change.
  ASSERT_TRUE(WaitUntilUi([&] {
    screen = SaveScreenScreenshot("screen");
    const QPoint corner = window.mapToGlobal(QPoint(2, 2));
    return !screen.isEmpty() && QColor(QImage(screen).pixel(corner)).name() == "#00ff00";
  }));
  EXPECT_TRUE(screen.endsWith(".screen.png"));
}

// A window that takes its size some event-loop passes after it is shown, as
// one waiting for the X server's answer or its layout: looked at once, its
// text lies outside it; the texts check waits until it has settled.
TEST(UiHarnessTest, TextsAreLookedAtOnceTheWindowHasSettled) {
  QWidget window;
  // A window of 16x16 cannot hold a label that starts at (20, 20), so a look before the resize has
  // to fail.
  window.resize(16, 16);
  auto* hint = new QLabel(zxTranslateMgr::GetInstance()->GetTranslateResult("talk.share"), &window);
  hint->setObjectName("Hint");
  hint->setGeometry(20, 20, 200, 30);
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
  // Each call queues a zero timer for the next one: later(3) leads to later(2), later(1) and
  // later(0), so the resize comes with the third timer. The timers refer to `later` itself, which
  // must live until they have run.
  std::function<void(int)> later = [&](int passes) {
    if (passes == 0) {
      window.resize(400, 200);
      return;
    }
    QTimer::singleShot(0, &window, [&later, passes] { later(passes - 1); });
  };
  later(3);
  const std::vector<std::pair<QString, QString>> texts{{"Hint", "talk.share"}};
  const auto once = ExpectTextsVisible(&window, texts, std::chrono::milliseconds(0));
  EXPECT_FALSE(once);
  EXPECT_NE(std::string(once.message()).find("outside the window"), std::string::npos) << once.message();
  // The default settle time lets the remaining timers run and looks again after the resize.
  EXPECT_TRUE(ExpectTextsVisible(&window, texts));
  EXPECT_EQ(window.size(), QSize(400, 200));
}

// Every zx widget given a translation source is looked at: the row's fault
// is found, plain texts are left alone and the keys looked at are answered.
TEST(UiHarnessTest, TranslatedTextsOfAWindowAreAllLookedAt) {
  auto* mgr = zxTranslateMgr::GetInstance();
  struct Row {
    const char* name;
    // Runs on a window already shown and changes one thing in it.
    std::function<void(zxLabel*, zxPushButton*)> spoil;
    const char* fault;  // empty: none
  };
  // Untouched, the translated widgets all pass, so a fault comes from its row alone. The button is
  // 150x30, for example, and moved to (390, 190) it leaves the 400x200 window.
  const Row rows[] = {
      {"all shown whole", [](zxLabel*, zxPushButton*) {}, ""},
      {"a label too narrow", [](zxLabel* label, zxPushButton*) { label->setFixedWidth(20); }, "(talk.Stop sharing): text"},
      {"a text set past the translation",
       [](zxLabel* label, zxPushButton*) { static_cast<QLabel*>(label)->setText("Partager"); }, "shows \"Partager\""},
      {"a button outside the window", [](zxLabel*, zxPushButton* button) { button->move(390, 190); },
       "outside the window"},
      {"a wrapped label without the height of its lines",
       [](zxLabel* label, zxPushButton*) {
         label->setWordWrap(true);
         // At a width of 40 the text wraps to more lines than the single one this height allows.
         label->setFixedSize(40, label->fontMetrics().lineSpacing());
       },
       "(talk.Stop sharing): text"},
      {"a label cut by the panel holding it",
       [](zxLabel* label, zxPushButton*) {
         // The label spans 10 to 310, within the window's 400 but past the panel's 120, so the
         // window test passes and the search for a cutting parent has to find it.
         auto* panel = new QWidget(label->parentWidget());
         panel->setObjectName("Panel");
         panel->setGeometry(0, 0, 120, 45);
         // setParent hides the label, and a panel added to a shown window starts hidden. Without
         // both show calls the label would be passed over as hidden and no fault found.
         label->setParent(panel);
         label->move(10, 10);
         panel->show();
         label->show();
       },
       "cut by Panel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget window;
    window.resize(400, 200);
    auto* label = new zxLabel(&window, mgr->GetTranslateSource("talk.Stop sharing"));
    label->setObjectName("Label");
    label->setGeometry(10, 10, 300, 30);
    auto* withArg = new zxLabel(&window);
    // The argument takes the place of "%1", so this label exercises the comparison around a
    // placeholder.
    withArg->setText(mgr->GetTranslateSource("common.Join %1"), "Room 4");
    withArg->setGeometry(10, 50, 300, 30);
    auto* button = new zxPushButton(&window, mgr->GetTranslateSource("talk.share"));
    button->setGeometry(10, 90, 150, 30);
    auto* box = new zxCheckBox(&window, mgr->GetTranslateSource("setting.Bluetooth"));
    box->setGeometry(10, 130, 150, 30);
    auto* plain = new zxLabel(&window, "room.A plain text far wider than its label");
    // At 20 pixels this text would be reported as clipped if it were looked at, so the passing row
    // shows that it is left out.
    plain->setGeometry(200, 90, 20, 30);
    window.show();
    ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    row.spoil(label, button);
    QStringList keys;
    // One look is enough: with a settle time each spoiled row would wait it out before failing.
    const auto result = ExpectTranslatedTextsVisible(&window, &keys, std::chrono::milliseconds(0));
    if (*row.fault) {
      EXPECT_FALSE(result);
      EXPECT_NE(std::string(result.message()).find(row.fault), std::string::npos) << result.message();
    } else {
      EXPECT_TRUE(result);
      // Sorting makes the result independent of the order in which the widgets are found. The
      // comparison is by case, so "Stop" comes before "share".
      keys.sort();
      EXPECT_EQ(keys, QStringList({"common.Join %1", "setting.Bluetooth", "talk.Stop sharing", "talk.share"}));
    }
  }
}

}  // namespace
