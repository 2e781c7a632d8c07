#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "marl/base/profile/profile.h"
#include "uibusiness/tips/toast_tip_widget.h"

namespace {

using beamora::testing::WaitUntilUi;

_ToastTipData Rec(const QString& id, bool autoClose = false, int code = 0) {
  _ToastTipData d;
  d.strId = id;
  d.bShowTipText = true;
  d.strTipText = id;
  d.bAutoClose = autoClose;
  d.nCode = code;
  return d;
}

QString TipText(ToastTipItemWidget* item) { return item->findChild<zxLabel*>("m_pTipText")->text(); }

class ToastTest : public ::testing::Test {
 protected:
  ToastTipListWidget* MakeList(int count = 3) {
    auto* list = new ToastTipListWidget(nullptr, -1, "ToastTipListWidget");
    list->InitData(count, Qt::AlignCenter, Qt::AlignHCenter, TOAST_TIP_SIZE_TYPE_LARGE, true, false);
    lists.emplace_back(list);
    return list;
  }
  // Items 0.. show these texts, the rest are hidden.
  static bool Shows(ToastTipListWidget* list, const QStringList& texts) {
    for (int i = 0; i < list->Items().size(); ++i) {
      ToastTipItemWidget* item = list->Items().at(i);
      if (i < texts.size()) {
        if (item->isHidden() || TipText(item) != texts.at(i)) return false;
      } else if (!item->isHidden()) {
        return false;
      }
    }
    return true;
  }
  beamora::testing::TempProfile profile;
  std::vector<std::unique_ptr<ToastTipListWidget>> lists;
};

TEST_F(ToastTest, ItemShowsEachPartByItsFlag) {
  ToastTipItemWidget item(nullptr, TOAST_TIP_SIZE_TYPE_MEDIUM, Qt::AlignLeft, false, -1, "ToastTipItemWidget");
  const auto visible = [&](const char* name) { return !item.findChild<QWidget*>(name)->isHidden(); };
  EXPECT_EQ(item.property("type").toString(), "medium");
  EXPECT_EQ(item.findChild<QWidget*>("m_pTipText")->property("type").toString(), "medium");
  EXPECT_FALSE(item.UpdateData(_ToastTipData{}));  // empty record refused
  struct Case {
    const char* name;
    std::function<void(_ToastTipData&)> set;
    std::vector<const char*> shown;
  };
  const std::vector<Case> cases = {
      {"defaults", [](_ToastTipData& d) { d.strId = "a"; }, {"m_pCloseBtn"}},
      {"icon", [](_ToastTipData& d) { d.bShowIcon = true; d.strIconType = "Waitting"; }, {"m_pIcon", "m_pCloseBtn"}},
      {"text block", [](_ToastTipData& d) { d.bShowText = true; }, {"m_pTopText", "m_pBottomText", "m_pCloseBtn"}},
      {"text block with mark", [](_ToastTipData& d) { d.bShowText = true; d.bShowBottomMark = true; },
       {"m_pTopText", "m_pBottomText", "m_pBottomMarkText", "m_pCloseBtn"}},
      {"mark without block", [](_ToastTipData& d) { d.bShowBottomMark = true; }, {"m_pCloseBtn"}},
      {"tip texts", [](_ToastTipData& d) { d.bShowTipText = true; d.bShowTip1Text = true; },
       {"m_pTipText", "m_pTip1Text", "m_pCloseBtn"}},
      {"button, no close", [](_ToastTipData& d) { d.bShowTextBtn = true; d.strBtnType = "Dark"; d.bShowCloseBtn = false; },
       {"m_pTextBtn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ToastTipData d;
    d.strId = "id";
    c.set(d);
    ASSERT_TRUE(item.UpdateData(d));
    for (const char* name : {"m_pIcon", "m_pCustomWidget", "m_pTopText", "m_pBottomMarkText", "m_pBottomText",
                             "m_pTipText", "m_pTip1Text", "m_pTextBtn", "m_pCloseBtn"}) {
      const bool expected = std::find_if(c.shown.begin(), c.shown.end(),
                                         [&](const char* s) { return QString(s) == name; }) != c.shown.end();
      EXPECT_EQ(visible(name), expected) << name;
    }
  }
  EXPECT_EQ(item.findChild<QWidget*>("m_pTextBtn")->property("BtnType").toString(), "Dark");
  // Outside texts stay plain; a non-closing record with no time left never runs out.
  _ToastTipData d = Rec("<b>x</b>");
  d.nShowTime = 0;
  ASSERT_TRUE(item.UpdateData(d));
  EXPECT_EQ(item.findChild<QLabel*>("m_pTipText")->textFormat(), Qt::PlainText);
  EXPECT_FALSE(item.IsRunOutOfTime());
  item.ClearData();
  EXPECT_TRUE(item.GetData().IsEmpty());
  EXPECT_TRUE(visible("m_pCloseBtn"));
  EXPECT_FALSE(visible("m_pTipText"));
}

TEST_F(ToastTest, FiveAutoClosingRecordsOnThreeItems) {
  ToastTipListWidget* list = MakeList();
  QElapsedTimer clock;
  clock.start();
  for (const char* id : {"r1", "r2", "r3", "r4", "r5"}) list->AddTipData(Rec(id, true));
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"r1", "r2", "r3"}); }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(list->CacheData().size(), 2);
  EXPECT_TRUE(list->isVisible());
  const qint64 shownAt = clock.elapsed();
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"r4", "r5"}); }, std::chrono::milliseconds(7000)));
  EXPECT_GE(clock.elapsed() - shownAt, 2000);  // they had their 3000 ms (less the first tick's share)
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {}) && list->isHidden(); }, std::chrono::milliseconds(7000)));
}

TEST_F(ToastTest, UpdatesInPlaceAndDeduplicatesTheQueue) {
  ToastTipListWidget* list = MakeList();
  list->AddTipData(Rec("a"));
  _ToastTipData empty;
  list->AddTipData(empty);  // ignored
  EXPECT_EQ(list->CacheData().size(), 1);
  // Equal on the compared fields (nCode, icon type, extra data differ): replaces the queued one.
  _ToastTipData again = Rec("a");
  again.nCode = 77;
  again.strIconType = "x";
  again.dataExtra = 5;
  list->AddTipData(again);
  ASSERT_EQ(list->CacheData().size(), 1);
  EXPECT_EQ(list->CacheData().at(0).nCode, 77);
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"a"}); }));
  _ToastTipData changed = Rec("a");
  changed.strTipText = "a changed";
  list->UpdateTipData(changed);  // visible: at once, in place
  EXPECT_EQ(TipText(list->Items().at(0)), "a changed");
  EXPECT_EQ(list->ShowData().size(), 1);
  list->AddTipData(changed);  // equal to one on display: queued again
  EXPECT_EQ(list->CacheData().size(), 1);
  list->UpdateTipData(Rec("b"));  // not shown: added
  EXPECT_EQ(list->CacheData().size(), 2);
  list->RemoveTipData("nothing");
  list->RemoveTipData("a");
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"b"}); }));
}

TEST_F(ToastTest, QueueCap) {
  struct Case {
    bool enable;
    int threshold, remove, adds, left;
  };
  const std::vector<Case> cases = {{true, 30, 18, 30, 12}, {true, 30, 18, 29, 29}, {true, 18, 18, 40, 40},
                                   {true, 30, 0, 40, 40},  {false, 30, 18, 40, 40}, {true, 5, 2, 7, 3}};
  for (const Case& c : cases) {
    ToastTipListWidget list(nullptr, -1, "ToastTipListWidget");
    list.InitData(0, Qt::AlignCenter, Qt::AlignHCenter, TOAST_TIP_SIZE_TYPE_LARGE, false, false);
    list.SetCacheAttributeData(c.enable, c.threshold, c.remove);
    for (int i = 0; i < c.adds; ++i) list.AddTipData(Rec(QString::number(i)));
    ASSERT_EQ(list.CacheData().size(), c.left) << c.threshold << "/" << c.remove << " after " << c.adds;
    EXPECT_EQ(list.CacheData().last().strId, QString::number(c.adds - 1));  // the new one stays last
  }
}

TEST_F(ToastTest, ClosingByClickReportsTheCodeAndMovesTheOthersUp) {
  ToastTipListWidget* list = MakeList();
  QSignalSpy closed(list, &ToastTipListWidget::SignalCloseItemByClicked);
  QSignalSpy checked(list, &ToastTipListWidget::SignalCheckItem);
  int opened = 0;
  _ToastTipData withButton = Rec("c", false, 33);
  withButton.bShowTextBtn = true;
  withButton.bCloseOnOpen = false;
  withButton.dataExtra = QString("extra");
  withButton.funcOpenText = [&] { ++opened; };
  for (const _ToastTipData& d : {Rec("a", false, 11), Rec("b", false, 22), withButton}) list->AddTipData(d);
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"a", "b", "c"}); }));
  list->show();

  list->Items().at(0)->findChild<QPushButton*>("m_pCloseBtn")->click();
  ASSERT_EQ(closed.size(), 1);
  EXPECT_EQ(closed.at(0).at(0).toInt(), 11);
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"b", "c"}); }));

  QPushButton* button = list->Items().at(1)->findChild<QPushButton*>("m_pTextBtn");
  button->click();  // stays open
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(checked.size(), 1);
  EXPECT_EQ(checked.at(0).at(0).toString(), "c");
  EXPECT_EQ(checked.at(0).at(1).toString(), "extra");
  EXPECT_EQ(closed.size(), 1);
  withButton.bCloseOnOpen = true;
  list->UpdateTipData(withButton);
  button->click();  // closes now
  EXPECT_EQ(opened, 2);
  ASSERT_EQ(closed.size(), 2);
  EXPECT_EQ(closed.at(1).at(0).toInt(), 33);
  ASSERT_TRUE(WaitUntilUi([&] { return Shows(list, {"b"}); }));
}

TEST_F(ToastTest, PlacementByAlignment) {
  struct Case {
    Qt::Alignment align;
    bool adjustY;
    QPoint expected;
  };
  const QPoint anchor(1000, 500);
  const std::vector<Case> cases = {
      {Qt::AlignLeft | Qt::AlignTop, true, {1000, 500}},   {Qt::AlignRight | Qt::AlignTop, true, {699, 500}},
      {Qt::AlignLeft | Qt::AlignBottom, true, {1000, 459}}, {Qt::AlignRight | Qt::AlignBottom, true, {699, 459}},
      {Qt::AlignCenter, true, {849, 479}},                  {Qt::AlignCenter, false, {849, 500}},
      {Qt::AlignRight, true, {7, 7}},                       {Qt::AlignHCenter, false, {7, 7}},
  };
  for (const Case& c : cases) {
    ToastTipListWidget list(nullptr, -1, "ToastTipListWidget");
    list.InitData(0, c.align, Qt::AlignHCenter, TOAST_TIP_SIZE_TYPE_SMALL, true, false);
    list.SetEnableAdjustY(c.adjustY);
    list.resize(301, 41);
    list.move(7, 7);
    list.SetShowPos(anchor);
    EXPECT_EQ(list.pos(), c.expected) << int(c.align) << " " << c.adjustY;
  }
}

TEST_F(ToastTest, EmbeddedListsAreNoWindowsAndSkipHighDpi) {
  {
    ToastTipListWidget top(nullptr, -1, "ToastTipListWidget");
    EXPECT_EQ(top.windowType(), Qt::Tool);
    EXPECT_TRUE(top.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(top.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(top.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(top.getListenType().startsWith("ToastTipListWidget"));
    QWidget parent;
    ToastTipListWidget child(&parent, -1, "ToastTipListWidget");
    EXPECT_TRUE(child.getListenType().isEmpty());
  }
  marl::base::profile::ProfileSet("general.enable_sdk_imbed", true);
  ToastTipListWidget embedded(nullptr, -1, "ToastTipListWidget");
  EXPECT_NE(embedded.windowType(), Qt::Tool);
  EXPECT_FALSE(embedded.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(embedded.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(embedded.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(embedded.getListenType().isEmpty());
}

}  // namespace
