/*
 * Tests how windows join the high-DPI manager and get restyled. The fixture replaces the source of
 * the logical DPI with its own field, so a test assigns a number and calls CheckHighDpiChange. The
 * manager's signals reach the handlers of each DpiWindow, and the restyling action comes later,
 * from the window's judge timer, which is why the tests wait for the changes counter. Registered
 * sheets and spacer heights are then compared with those of the expected ratio.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

#include "beamora/testing/ui.h"
#include "marlui/cjugder_update.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_style.h"

namespace {

using beamora::testing::WaitUntilUi;

// A top-level widget joined to the high-DPI machinery the way windows do.
class DpiWindow : public QWidget, public zxHighDpiInterface {
 public:
  explicit DpiWindow(bool major) {
    ResetFirstSetHighDpi();
    SetQssRequests({"framebase"});
    // The manager's entries are looked up by this type, so the address of the window goes into it
    // to keep two live windows apart.
    setListenType(getListenTypeWithId("DpiWindow", QString::number(reinterpret_cast<quintptr>(this))));
    SetListenMajorChange(major);
    auto* mgr = zxHighDpiManager::getInstance();
    QObject::connect(mgr, &zxHighDpiManager::SignalHighDpiChangeForMajor, this,
                     [this](QWidget* w) { HighDpiChangeForMajorHandler(w); });
    QObject::connect(mgr, &zxHighDpiManager::SignalHighDpiChangeForMinor, this,
                     [this](QWidget* w) { HighDpiChangeForMinorHandler(w); });
    m_pHighDpiJudger = new CJugderUpdate(this);
    // A short window of 10 ms keeps the waits for the delayed action brief.
    m_pHighDpiJudger->setJudgerTime(10);
    QObject::connect(m_pHighDpiJudger, &CJugderUpdate::SignalJudgeAction, this, [this] { OnHighDpiChangeAction(); });
  }
  void OnHighDpiChangeAction() override {
    ++changes;
    zxHighDpiInterface::OnHighDpiChangeAction();
  }
  int changes = 0;
};

class HighDpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
    // The hook reads the field at each call, so assigning dpi in a test is enough to change the
    // value.
    zxHighDpiManager::SetLogicalDpiForTest([this](const QWidget*) { return dpi; });
  }
  // The hook holds a pointer to this fixture, which is destroyed after the test, so it has to be
  // taken out first.
  void TearDown() override { zxHighDpiManager::SetLogicalDpiForTest({}); }
  double dpi = 96;
};

TEST_F(HighDpiTest, RatioRuleAndListenTypes) {
  struct Case {
    double dpi;
    QSS_SIZE_RATIO ratio;
  };
  // Seen as multiples of 96, 110 is 1.146 and stays at 100 percent while 110.5 is 1.151 and goes
  // to 125, so the border lies between them. Likewise 130 is 1.354 and still 125, and 160 is 1.667
  // and still 150.
  for (const Case& c : {Case{96, QSS_SIZE_RATIO_100}, Case{110, QSS_SIZE_RATIO_100}, Case{110.5, QSS_SIZE_RATIO_125},
                        Case{130, QSS_SIZE_RATIO_125}, Case{144, QSS_SIZE_RATIO_150}, Case{160, QSS_SIZE_RATIO_150},
                        Case{192, QSS_SIZE_RATIO_200}}) {
    EXPECT_EQ(RatioForLogicalDpi(c.dpi), c.ratio) << c.dpi;
  }
  // An empty id adds no underscore to the name.
  EXPECT_EQ(zxHighDpiInterface::getListenTypeWithId("AppFrameWindow", ""), "AppFrameWindow");
  EXPECT_EQ(zxHighDpiInterface::getListenTypeWithId("ToastTipListWidget", "42"), "ToastTipListWidget_42");
  EXPECT_FALSE(IsEnableQtHighDpiScaling());
}

TEST_F(HighDpiTest, RegistrationStylesAndChangesRestyleAtTheNewRatio) {
  // The minor listener reacts to any change of the DPI, the major one only when the change leads
  // to another ratio.
  DpiWindow minor(false), major(true);
  // Spacers the sheet sizes: one there before the window is styled, one
  // nested and added after it; both polished before the ratio changes.
  auto* early = new QWidget(&major);
  early->setObjectName(QStringLiteral("pV20Space"));
  auto* mgr = zxHighDpiManager::getInstance();
  mgr->RegisterHighDpiTopWidget(minor.getListenType(), &minor, &minor);
  mgr->RegisterHighDpiTopWidget(major.getListenType(), &major, &major);
  // The unnamed widget in between makes this a grandchild of the window. Both belong to their
  // parents, so nothing is deleted here.
  auto* late = new QWidget(new QWidget(&major));
  late->setObjectName(QStringLiteral("pV10Space"));
  // Polishing applies the style sheet, so the heights can be read without showing the window.
  major.ensurePolished();
  EXPECT_EQ(early->maximumHeight(), 20);
  EXPECT_EQ(late->maximumHeight(), 10);
  EXPECT_FALSE(minor.IsFirstSetHighDpi());
  const QString at100 = ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, {"framebase"});
  EXPECT_EQ(minor.styleSheet(), at100);

  QSignalSpy majorSpy(mgr, &zxHighDpiManager::SignalHighDpiChangeForMajor);
  QSignalSpy minorSpy(mgr, &zxHighDpiManager::SignalHighDpiChangeForMinor);
  // 100 / 96 is 1.04, which is still the 100 percent step, so the minor signal goes out and the
  // major one does not.
  dpi = 100;  // same ratio
  mgr->CheckHighDpiChange();
  EXPECT_EQ(majorSpy.count(), 0);
  // One signal for each of the two registered windows.
  EXPECT_EQ(minorSpy.count(), 2);
  ASSERT_TRUE(WaitUntilUi([&] { return minor.changes == 1; }));
  EXPECT_EQ(major.changes, 0) << "a major listener waits for a ratio change";

  // 144 / 96 is 1.5, a new ratio, so this time both kinds of signal go out.
  dpi = 144;
  mgr->CheckHighDpiChange();
  EXPECT_EQ(majorSpy.count(), 2);
  ASSERT_TRUE(WaitUntilUi([&] { return minor.changes == 2 && major.changes == 1; }));
  EXPECT_EQ(major.styleSheet(), ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_150, {"framebase"}));
  EXPECT_NE(major.styleSheet(), at100);
  // 20 times 1.5 is 30, and the nested spacer goes from 10 to 15 in the same way.
  EXPECT_EQ(early->maximumHeight(), 30) << "a polished descendant takes the new ratio";
  EXPECT_EQ(late->maximumHeight(), 15);

  mgr->CheckHighDpiChange();
  // Two signals came from the step to 100 and two from the step to 144; checking again at 144 adds
  // none.
  EXPECT_EQ(minorSpy.count(), 4) << "no change, no signal";

  zxHighDpiObjectForMainWnd::getInstance()->setListenType(major.getListenType());
  EXPECT_FLOAT_EQ(zxHighDpiObjectForMainWnd::getInstance()->getObjDpiValue(), 1.5f);
  // A type without a registered window falls back to a factor of 1.
  zxHighDpiObjectForMainWnd::getInstance()->setListenType("NoSuchWindow");
  EXPECT_FLOAT_EQ(zxHighDpiObjectForMainWnd::getInstance()->getObjDpiValue(), 1.0f);
}

TEST_F(HighDpiTest, EntryEndsWithItsWidget) {
  QString type;
  {
    DpiWindow window(false);
    // Copied out because the entry is looked up again after the window is gone.
    type = window.getListenType();
    zxHighDpiManager::getInstance()->RegisterHighDpiTopWidget(type, &window, &window);
    EXPECT_TRUE(zxHighDpiManager::getInstance()->IsRegistered(type));
  }
  EXPECT_FALSE(zxHighDpiManager::getInstance()->IsRegistered(type));
  dpi = 200;
  // With a new DPI the manager goes through its entries, and a pointer left from the destroyed
  // window would be used here.
  zxHighDpiManager::getInstance()->CheckHighDpiChange();
}

}  // namespace
