/*
 * Sends modal pops through modModalPop_PopWidget and checks where they land, how long their
 * entries last and when they are refused. A request is matched by its pop type to a proxy window,
 * whose OnPopWidget puts the widget on the mask over its content; the tests then ask and close
 * through that same proxy. A proxy can be found from its construction until its destruction, so
 * the window has to exist before a pop of its type is sent. The mask keeps one entry per name and
 * shows only while it has entries.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <mutex>

#include "beamora/testing/ui.h"
#include "marlui/base_window.h"
#include "marlui/common_mask.h"
#include "marlui/log.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// A main-window-like proxy: modal pops of type 0 land on its content's mask.
class ProxyWindow : public SharpShadowWindow, public CCommonMaskWindowProxy, public CModalPopProxy {
 public:
  // The window base has to come first: ContentFrame() is called while the mask proxy base is being
  // built, and bases are built in the order of declaration.
  explicit ProxyWindow(int type = 0)
      : SharpShadowWindow(nullptr, "ProxyWindow"), CCommonMaskWindowProxy(ContentFrame()), CModalPopProxy(type) {
    // White gives the screenshot check its reference: undimmed content would have lightness 255.
    ContentFrame()->setStyleSheet("#ContentFrame { background: #ffffff; }");
    resize(416, 316);
  }
  void OnPopWidget(const DATA_MODAL_INFO& info) override { ShowWidgetToWindowMask(info); }
  // A null mask is accepted here and in the queries below, which then answer false.
  void OnClearMask() override {
    if (Mask()) Mask()->ClearWidgetsOnMask();
  }
  bool OnIsMaskShow() override { return Mask() && Mask()->CheckIsMaskShow(); }
  bool OnIsPopExist(const QString& name) override { return Mask() && Mask()->GetIfPopExistID(name); }
  void OnClosePop(const QString& name) override {
    if (Mask()) Mask()->closeWidgetById(name);
  }
};

// Returned without a parent, so the caller holds it until a pop takes it. The fixed size keeps the
// centring check predictable, and the flat colour is what the screenshot is searched for.
QWidget* MakePop(const QString& text) {
  auto* pop = new zxWidget;
  pop->setStyleSheet("background: #2f6fec;");
  pop->setFixedSize(160, 80);
  auto* layout = new zxVBoxLayout(pop);
  layout->addWidget(new zxLabel(pop, text));
  return pop;
}

// Fields not set here keep the defaults of DATA_MODAL_INFO, so the centring check tests the
// default alignment.
DATA_MODAL_INFO Pop(const QString& name, QWidget* widget, int type = 0) {
  DATA_MODAL_INFO info;
  info.name = name;
  info.widget = widget;
  info.popType = type;
  return info;
}

// Keeps warnings only, so the number of lines is the number of warnings. The lock covers messages
// logged from more than one thread.
class Warnings : public marlui::log::LogWrapperInterface {
 public:
  void WriteLog(int level, std::string_view, std::string_view, const std::string& text) override {
    std::lock_guard lock(mutex);
    if (level == marlui::log::kWarning) lines.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(ModalPopTest, PopLandsCentredOnTheProxyMaskExistsClosesAndClears) {
  ProxyWindow window;
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));
  QPointer<QWidget> progress = MakePop("Capacity changed");
  ASSERT_TRUE(modModalPop_PopWidget(Pop("AppFrameWindowCapacityChange", progress)));
  EXPECT_TRUE(window.OnIsMaskShow());
  EXPECT_TRUE(window.OnIsPopExist("AppFrameWindowCapacityChange"));
  EXPECT_FALSE(window.OnIsPopExist("Other"));
  auto* mask = FindWidget<CCommonMask>(&window, "ContentFrame/CommonMask");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->geometry(), window.ContentFrame()->rect());
  // geometry() is relative to the parent, so this comparison holds only while the pop is a direct
  // child of the mask.
  EXPECT_EQ(progress->geometry().center(), mask->rect().center()) << "alignment 132 centres";

  const QImage shot(SaveScreenshot(&window));
  ASSERT_FALSE(shot.isNull());
  // The sampled point lies three pixels inside the pop's top left corner, clear of the label's
  // text.
  const QPoint centre = progress->mapTo(&window, progress->rect().topLeft()) + QPoint(3, 3);
  EXPECT_EQ(QColor(shot.pixel(centre)).name(), "#2f6fec");
  const QPoint corner = window.ContentFrame()->mapTo(&window, QPoint(3, 3));
  EXPECT_LT(QColor(shot.pixel(corner)).lightness(), 200) << "the content is dimmed";

  // One entry per name: a second pop of the name replaces the first.
  QPointer<QWidget> again = MakePop("Again");
  ASSERT_TRUE(modModalPop_PopWidget(Pop("AppFrameWindowCapacityChange", again)));
  EXPECT_FALSE(progress->isVisible());
  window.OnClosePop("AppFrameWindowCapacityChange");
  EXPECT_FALSE(window.OnIsPopExist("AppFrameWindowCapacityChange"));
  EXPECT_FALSE(window.OnIsMaskShow()) << "an empty mask hides";

  ASSERT_TRUE(modModalPop_PopWidget(Pop("One", MakePop("one"))));
  ASSERT_TRUE(modModalPop_PopWidget(Pop("Two", MakePop("two"))));
  window.OnClearMask();
  EXPECT_FALSE(window.OnIsPopExist("One"));
  EXPECT_FALSE(window.OnIsPopExist("Two"));
  EXPECT_FALSE(window.OnIsMaskShow());
}

TEST(ModalPopTest, EntriesLeaveWhenTheirWidgetGoesOrHidesButNotWithTheWindow) {
  ProxyWindow window;
  window.show();
  auto* pop = MakePop("going");
  ASSERT_TRUE(modModalPop_PopWidget(Pop("Gone", pop)));
  auto* hiding = MakePop("hiding");
  ASSERT_TRUE(modModalPop_PopWidget(Pop("Hidden", hiding)));
  // Hiding the window hides the pops on it too, without a hide() of their own. The mask has to
  // tell this from a pop that was hidden itself.
  window.hide();
  window.show();
  EXPECT_TRUE(window.OnIsPopExist("Hidden")) << "hidden with the window is not closed";
  // Checked without a turn of the event loop: the entry has to go during the deletion.
  delete pop;
  EXPECT_FALSE(window.OnIsPopExist("Gone"));
  hiding->hide();
  EXPECT_FALSE(window.OnIsPopExist("Hidden"));
  EXPECT_FALSE(window.OnIsMaskShow());
}

TEST(ModalPopTest, ClickOnTheMaskClosesOnlyWhenAsked) {
  for (bool clickCloses : {false, true}) {
    ProxyWindow window;
    window.show();
    DATA_MODAL_INFO info = Pop("Clicked", MakePop("click"));
    info.clickCloses = clickCloses;
    ASSERT_TRUE(modModalPop_PopWidget(info));
    // The pop is 160 by 80 and sits in the middle, so (4, 4) hits the bare mask.
    QTest::mouseClick(window.Mask(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(window.OnIsPopExist("Clicked"), !clickCloses);
  }
}

TEST(ModalPopTest, PopsWithoutAProxyOrWidgetAreDroppedWithAWarning) {
  Warnings log;
  // Registered by address, so it is replaced by null below before log goes out of scope.
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&log);
  std::unique_ptr<QWidget> orphan(MakePop("orphan"));
  EXPECT_FALSE(modModalPop_PopWidget(Pop("NoProxy", orphan.get(), 7)));
  {
    // Registers type 7 and leaves again at the end of the block, after which the lookup must fail
    // as if no such window had ever been there.
    ProxyWindow gone(7);
  }
  EXPECT_FALSE(modModalPop_PopWidget(Pop("ProxyGone", orphan.get(), 7)));
  EXPECT_FALSE(modModalPop_PopWidget(Pop("NoWidget", nullptr, 0)));
  ProxyWindow older(3), newer(3);
  // Two live proxies may share a type; the one built last gets the pops.
  EXPECT_EQ(CModalPopProxy::Find(3), static_cast<CModalPopProxy*>(&newer));
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
  // One warning for each refusal, in call order: two for type 7, then the null widget at index 2.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[0].find("no window takes pop type 7"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[2].find("widget is gone"), std::string::npos) << log.lines[2];
}

}  // namespace
