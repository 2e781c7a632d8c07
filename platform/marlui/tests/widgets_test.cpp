/*
 * Exercises the basic widgets one by one: hover reporting, buttons and tool tips, the progress
 * indicator, the model-driven list, stacked layouts and the style. Events are mostly sent straight
 * to a widget and the result is read from its signals, properties or geometry. Where a timer or
 * the window system is involved, the tests wait for a condition, or check that it stays false for
 * a while. Nested widgets are found by paths of object names, so these names are part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>

#include "beamora/testing/ui.h"
#include "marlui/proxy_style.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_hover_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_list_widget.h"
#include "marlui/zx_progress.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// Delivers the event before returning, so callers can check the effect at once. sendEvent does not
// take ownership, which is why the event can live on the stack.
void Send(QWidget* widget, QEvent::Type type) {
  QEvent event(type);
  QApplication::sendEvent(widget, &event);
}

TEST(HoverTest, HoverWidgetAndHelperReportEachChangeOnce) {
  struct Hover : zxHoverWidget {
    using zxHoverWidget::zxHoverWidget;
    void OnHoverChange(bool hover) override { seen.push_back(hover); }
    std::vector<bool> seen;
  } widget(nullptr, -1, "zxHoverWidget");
  QSignalSpy spy(&widget, &zxHoverWidget::SignalHoverChange);
  QWidget plain;
  CWidgetHoverHelper helper(&plain);
  QSignalSpy helperSpy(&helper, &CWidgetHoverHelper::SignalHoverChange);
  // The repeated Enter is no change: three events must give two reports, true and then false.
  for (QEvent::Type type : {QEvent::Enter, QEvent::Enter, QEvent::Leave}) {
    Send(&widget, type);
    Send(&plain, type);
  }
  EXPECT_EQ(widget.seen, (std::vector<bool>{true, false}));
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(widget.isInHover());
  EXPECT_EQ(helperSpy.count(), 2);
  // The helper writes the state onto the plain widget as a string property, not a bool.
  EXPECT_EQ(plain.property("hover").toString(), "false");
  EXPECT_EQ(widget.property("type").toString(), "zxHoverWidget");
}

TEST(ButtonsTest, IconTextButtonClicksWithItsActionAndShowsTheSelectedState) {
  QWidget page;
  auto* button = new IconTextButton(&page, "ContentBtn", "ContentSelectBoxIcon", "ContentText",
                                    zxTranslateMgr::GetInstance()->GetTranslateSource("talk.Projection"), "PROJECTION");
  EXPECT_EQ(FindWidget<zxLabel>(&page, "ContentBtn/ContentText")->text(), "Projection");
  ASSERT_NE(FindWidget<zxLabel>(&page, "ContentBtn/ContentSelectBoxIcon"), nullptr);
  page.show();
  QSignalSpy spy(button, &zxPushButton::signalClickAction);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "PROJECTION");
  // Disabling doubles as marking the button selected: the property becomes "true" and the next
  // click gives no signal.
  button->SetDisabled(true);
  EXPECT_EQ(button->property("selected").toString(), "true");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1) << "the selected tab takes no clicks";
  button->SetDisabled(false);
  EXPECT_TRUE(button->isEnabled());
}

TEST(ButtonsTest, ToolTipWrapperShowsItsTextLiterallyOnTheChosenSide) {
  QWidget target;
  target.setGeometry(100, 100, 40, 20);
  target.show();
  ASSERT_TRUE(WaitUntilUi([&] { return target.isVisible(); }));
  ToolTipButtonWrapper wrapper(&target);
  wrapper.SetTipText("<b>Room 4</b>");
  struct Case {
    TOOPTIP_DIRECTION_TYPE direction;
    QPoint local;
  };
  // Qt's centre of a 40 x 20 rectangle is (19, 9).
  for (const Case& c : {Case{TOOPTIP_DIRECTION_BOTTOM, {19, 20}}, Case{TOOPTIP_DIRECTION_TOP, {19, 0}},
                        Case{TOOPTIP_DIRECTION_LEFT, {0, 9}}, Case{TOOPTIP_DIRECTION_RIGHT, {40, 9}}}) {
    wrapper.SetShowDirection(c.direction);
    // The expected point goes through mapToGlobal, so it also holds when the window was not placed
    // exactly where asked.
    EXPECT_EQ(wrapper.TipPosition(), target.mapToGlobal(c.local)) << c.direction;
  }
  Send(&target, QEvent::Enter);
  ASSERT_TRUE(WaitUntilUi([] { return QToolTip::isVisible(); }));
  // QToolTip would render a text that looks like markup, so the wrapper hands it the escaped form
  // and the reader sees the tags themselves.
  EXPECT_EQ(QToolTip::text(), zxToolTip::Escaped("<b>Room 4</b>"));
  Send(&target, QEvent::Leave);
  EXPECT_TRUE(WaitUntilUi([] { return !QToolTip::isVisible(); }));
}

TEST(ProgressTest, TurnsWhileStarted) {
  Progress progress;
  EXPECT_FALSE(progress.IsRunning());
  progress.Start();
  // The angle advances with the event loop, so the test waits for it instead of reading it
  // straight after Start.
  ASSERT_TRUE(WaitUntilUi([&] { return progress.Angle() >= 60; }));
  progress.Stop();
  const int angle = progress.Angle();
  EXPECT_FALSE(progress.IsRunning());
  // Events are processed on purpose while watching: a timer still running after Stop would get its
  // chance to move the angle.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] {
    QCoreApplication::processEvents();
    return progress.Angle() != angle;
  }, std::chrono::milliseconds(200)));
}

// List row that shows a string. It builds its label in the constructor and gets its data later
// through InitView, whose result decides whether the list keeps the row.
class NameItem : public zxViewItemWidget {
 public:
  NameItem() : zxViewItemWidget(nullptr, -1, "zxViewItemWidget") {
    auto* layout = new zxHBoxLayout(this);
    label = new zxLabel(this);
    label->setObjectName("ItemText");
    layout->addWidget(label);
  }
  bool InitView(const QVariant& data) override {
    // Returning false refuses the entry, so a number such as 7 gets no row, although it could be
    // converted to a string.
    if (data.userType() != QMetaType::QString) return false;
    label->setText(data.toString());
    // The base class gets the data too, as this class keeps nothing but the label's text; the test
    // reads it back with Data().
    return zxViewItemWidget::InitView(data);
  }
  zxLabel* label;
};

TEST(ListTest, OneItemWidgetPerAcceptedEntryInOrder) {
  struct Delegate : zxListWidgetDelegate {
    // Called once for each entry. An empty function means that the entry gets no widget, which is
    // a refusal earlier than InitView's.
    CreateFun GetCreateFun(const QVariant& data) override {
      ++asked;
      if (data.toString() == "skip") return {};
      return [] { return new NameItem; };
    }
    int asked = 0;
  } delegate;
  QWidget page;
  // Rows take the height the page's style sheet gives their widgets.
  page.setStyleSheet("QLabel { min-height: 40px; }");
  auto* layout = new zxVBoxLayout(&page);
  auto* list = new zxListWidget(&page, -1, "ShareSelectListWidget");
  list->setObjectName("ShareSelectListWidget");
  layout->addWidget(list);
  zxListDataModel model(&page);
  // One entry is present before the list gets the model and four come later, so both the first
  // filling and the following of changes are covered.
  model.AppendItems({QString("Room 1")});
  list->SetDelegate(&delegate);
  list->SetModel(&model);
  model.AppendItems({QString("Room 2"), 7, QString("skip"), QString("Room 3")});
  ASSERT_EQ(list->count(), 3) << "a refused entry and one without a factory make no row";
  // Five entries are asked about: "Room 1", "Room 2", 7, "skip" and "Room 3". 7 is refused by
  // InitView and "skip" has no factory, leaving three rows.
  EXPECT_EQ(delegate.asked, 5);
  // The cast holds because this delegate's factory makes nothing but NameItem. Row 2 is "Room 3",
  // since refused entries leave no gap.
  EXPECT_EQ(static_cast<NameItem*>(list->ItemWidgetAt(2))->label->text(), "Room 3");
  EXPECT_EQ(list->ItemWidgetAt(0)->Data().toString(), "Room 1");
  // Checked before the page is shown: the row heights must already follow the style sheet, for a
  // row from the first filling and for one appended later.
  EXPECT_GE(list->item(0)->sizeHint().height(), 40);
  EXPECT_GE(list->item(2)->sizeHint().height(), 40);
  page.resize(240, 200);
  page.show();
  EXPECT_FALSE(SaveScreenshot(&page).isEmpty());
  model.Clear();
  EXPECT_EQ(list->count(), 0);
  EXPECT_TRUE(model.Items().isEmpty());
}

TEST(LayoutTest, StackedLayoutsNestAndShowEverything) {
  QWidget page;
  page.resize(100, 100);
  auto* outer = new zxVBoxStackedLayout(&page);
  auto* bottom = new zxWidget;
  outer->addWidget(bottom);
  auto* inner = new zxVBoxStackedLayout;
  // A layout cannot be put into a stack directly, so the inner one gets a holder widget, which
  // becomes a page of the outer stack.
  QWidget* holder = inner->setParentLayout(outer);
  ASSERT_NE(holder, nullptr);
  auto* top = new zxWidget;
  inner->addWidget(top);
  page.show();
  // StackAll keeps every page visible; with Qt's default mode only the current one would be shown.
  EXPECT_EQ(outer->stackingMode(), QStackedLayout::StackAll);
  EXPECT_TRUE(bottom->isVisible());
  EXPECT_TRUE(top->isVisible());
  EXPECT_EQ(top->geometry().size(), page.size()) << "each fills the stack";

  zxVBoxLayout column(nullptr);
  auto* box = new zxCheckBox(nullptr, "Exit program");
  box->setObjectName("CloseCheckBox");
  QWidget* row = UICommon_AddCheckBoxWidget(&column, box);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->objectName(), "CheckBoxRow");
  EXPECT_EQ(box->parentWidget(), row);
  // The column has no widget that could own the row, so the row is deleted here, and the box goes
  // with it as its child.
  delete row;
}

TEST(StyleTest, ProxyStyleIsFusionAndPagesUseHighVersionNames) {
  ProxyStyle style;
  EXPECT_EQ(style.baseStyle()->objectName().toLower(), "fusion");
  EXPECT_FALSE(funMacIsSatisfyVersion());
}

}  // namespace
