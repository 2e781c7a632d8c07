// The share indicator and the screen marks on a real X server: the frame
// follows another process's window, sits directly below it, lets clicks
// through, hides for a vanished or oversized target; the display marks.

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/log.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/content_share_list_item.h"
#include "projection/content_share_select_box.h"
#include "projection/screen_mark_window.h"
#include "projection/share_indicator_dialog.h"
#include "projection/share_source_functions.h"
#include "share_preview_guard.h"
#include "xcb_probe.h"

namespace {

using beamora::testing::CreateTestWindowInChild;
using beamora::testing::ReadScreenPixel;
using beamora::testing::UiDisplayName;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

// Written as 0xRRGGBB, the form Pixel() returns. This one equals QColor(255, 80, 80), since 0x50
// is 80. The backdrop and target colours differ from it and from each other, so a single pixel
// tells which window shows at that point.
constexpr uint32_t kFrameRgb = 0xff5050;
constexpr uint32_t kBackdropRgb = 0x20a040;
constexpr uint32_t kTargetRgb = 0x3050c0;

// The window directly above `own` in the server's stack, 0 when none.
xcb_window_t Above(Xcb& x, xcb_window_t own) {
  // The stack runs from bottom to top, so the next entry is the window above. A window that is
  // missing from the stack gives 0 just like the topmost one; callers compare with a real window
  // id, so neither case can pass as a match.
  const auto stack = x.Stack();
  const auto pos = std::find(stack.begin(), stack.end(), own);
  return pos == stack.end() || pos + 1 == stack.end() ? 0 : *(pos + 1);
}

// A failed read turns into a value that matches none of the colours compared here. It shows up as
// a mismatch in EXPECT_EQ and as "not yet" in a polling wait.
uint32_t Pixel(int x, int y) { return ReadScreenPixel(UiDisplayName(), x, y).value_or(0xdeadbe); }

// A fresh indicator as the in-share menu makes one: click-through, deleted
// on close (the guard closes it).
struct Indicator {
  Indicator() : dialog(new ShareIndicatorDialog()) { dialog->SetClickThrough(); }
  ~Indicator() {
    // close() also deletes the dialog, and the QPointer turns null when that has happened. Waiting
    // for it keeps an old frame from covering pixels or taking part in the stack of whatever runs
    // next. The check covers a dialog that is already gone.
    if (dialog) dialog->close();
    WaitUntilUi([&] { return dialog.isNull(); });
  }
  // Gives null once the dialog has been deleted, so use it only while the dialog is open.
  ShareIndicatorDialog* operator->() const { return dialog.data(); }
  QPointer<ShareIndicatorDialog> dialog;
};

// Monitors set on the test's server for the scope, and Qt seeing them.
class Monitors {
 public:
  // A spec holds the arguments that follow --setmonitor, with the monitor's name first. It must
  // not be empty, because front() is kept as the name to delete later.
  explicit Monitors(const std::vector<std::vector<std::string>>& specs) {
    for (const auto& spec : specs) {
      std::vector<std::string> argv{"xrandr", "-d", UiDisplayName(), "--setmonitor"};
      argv.insert(argv.end(), spec.begin(), spec.end());
      const auto result = beamora::testing::RunCommand(argv);
      // A failed command does not end the loop. The remaining specs are still tried, their output
      // is gathered in why_, and the name is kept either way so that the destructor tries to
      // delete it.
      ok_ = ok_ && result.exitCode == 0;
      if (result.exitCode != 0) why_ += result.output;
      names_.push_back(spec.front());
    }
    // The server's change reaches Qt through events, so the count has to be polled. After a failed
    // command the && skips the wait, as the expected count could not be relied on.
    ok_ = ok_ && WaitUntilUi([&] {
            return GetScreenCount() == static_cast<int>(specs.size());
          });
    // Appended on success too, so a non-empty why() is no sign of failure; ok() decides.
    why_ += " monitors: " + std::to_string(GetScreenCount());
  }
  ~Monitors() {
    // Other cases here assert exactly one display, so the monitors are removed and Qt must be back
    // at one screen before the scope is left.
    for (const auto& name : names_) beamora::testing::RunCommand({"xrandr", "-d", UiDisplayName(), "--delmonitor", name});
    WaitUntilUi([] { return GetScreenCount() == 1; });
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool ok_ = true;
  std::string why_;
  std::vector<std::string> names_;
};

TEST(ShareIndicatorX, FrameFollowsAnotherProcessWindowDirectlyBelowIt) {
  Xcb x(UiDisplayName());
  // What lies below the frame's margin: shows through where no line is.
  auto backdrop = CreateTestWindowInChild(UiDisplayName(), {"backdrop", 0, 0, 1280, 720,
                                                            {kBackdropRgb, kBackdropRgb, kBackdropRgb, kBackdropRgb}});
  auto target = CreateTestWindowInChild(UiDisplayName(), {"shared", 100, 100, 800, 600,
                                                          {kTargetRgb, kTargetRgb, kTargetRgb, kTargetRgb}});
  ASSERT_TRUE(backdrop && target);
  const auto id = static_cast<long long>(target->id());
  Indicator indicator;
  // Counts the rectangle changes the dialog reports, which lets the steps below tell a real change
  // from an update that found nothing new.
  QSignalSpy changes(indicator.dialog, &ShareIndicatorDialog::SignalRectChange);
  indicator->SetShareTarget(id);
  indicator->StartTracking();
  EXPECT_TRUE(indicator->GetUpdateTimer()->isActive());
  EXPECT_EQ(indicator->GetUpdateTimer()->interval(), 500);
  // Called directly so that the first rectangle is there at once and not after the timer's 500 ms.
  indicator->SlotUpdateRect();
  EXPECT_EQ(indicator->GetCurrentRect(), QRect(100, 100, 800, 600));
  // The frame is the target grown by 4 px on each side. QRect built from two points includes both
  // corners: the target's last pixel is (899, 699), so the frame ends at (903, 703) and measures
  // 808 x 608.
  EXPECT_EQ(indicator->geometry(), QRect(QPoint(96, 96), QPoint(903, 703)));
  EXPECT_EQ(changes.count(), 1);
  indicator->SlotUpdateRect();  // unchanged: nothing new
  EXPECT_EQ(changes.count(), 1);

  const auto own = static_cast<xcb_window_t>(indicator->winId());
  // Restacking is done by the server, so the order is polled and not read once.
  ASSERT_TRUE(WaitUntilUi([&] { return Above(x, own) == static_cast<xcb_window_t>(id); }));
  EXPECT_TRUE(IsWindowDirectlyAbove(indicator.dialog, id));
  // Corner segments of 120 px in the frame colour, the backdrop between them.
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(97, 150) == kFrameRgb; }));
  // In frame coordinates this is (54, 1): row 1 of the top line, within the first 120 px. (902,
  // 702) is (806, 606) of 808 x 608, in the opposite corner.
  EXPECT_EQ(Pixel(150, 97), kFrameRgb);
  EXPECT_EQ(Pixel(902, 702), kFrameRgb);
  // Row 400 is 304 in the frame, past the upper segment (0 to 119) and before the lower one, which
  // starts near 608 - 120 = 488. The gap must let the backdrop through.
  EXPECT_EQ(Pixel(97, 400), kBackdropRgb);
  // Column 98 is 2 px into the frame. Of a line of width 4 only the outer 2 px show, columns 96
  // and 97, as when a pen is centred on the window's edge.
  EXPECT_EQ(Pixel(98, 150), kBackdropRgb);  // inside the line's width only the line
  EXPECT_EQ(Pixel(150, 98), kBackdropRgb);
  EXPECT_EQ(Pixel(500, 97), kBackdropRgb);
  EXPECT_EQ(Pixel(500, 400), kTargetRgb);
  EXPECT_GT(x.ShapeRectangles(own, XCB_SHAPE_SK_BOUNDING), 0);
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("window")).isEmpty());

  // The window moves and grows: the timer brings the frame along (held
  // while the two steps happen, so one change is seen).
  indicator->GetUpdateTimer()->stop();
  // With the timer stopped, no tick can fall between move and resize. Otherwise the frame could
  // report an extra change for the half-done state, and the count of 2 below would not hold.
  ASSERT_TRUE(target->Move(300, 50));
  ASSERT_TRUE(target->Resize(600, 400));
  indicator->StartTracking();
  // 300 - 4 = 296 and 50 - 4 = 46 for the corner, 600 + 8 and 400 + 8 for the size.
  ASSERT_TRUE(WaitUntilUi([&] { return indicator->geometry() == QRect(296, 46, 608, 408); }));
  EXPECT_EQ(changes.count(), 2);
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(297, 100) == kFrameRgb; }));
  // The old left line was here; the backdrop must be visible again once the frame has left.
  EXPECT_EQ(Pixel(97, 150), kBackdropRgb);
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("moved")).isEmpty());

  // With the timer stopped, only a capture rectangle change brings it along.
  indicator->GetUpdateTimer()->stop();
  ASSERT_TRUE(target->Move(320, 60));
  marl::video::VideoScreenInfo info;
  // The first call carries no rectangle change, so the frame must stay where it was although the
  // target has already moved. The second, with rectChanged set, reads the new position: 320 - 4 =
  // 316 and 60 - 4 = 56.
  indicator->SlotOnShareScreenInfoChange(1, info);
  EXPECT_EQ(indicator->geometry(), QRect(296, 46, 608, 408));
  info.rectChanged = true;
  indicator->SlotOnShareScreenInfoChange(1, info);
  EXPECT_EQ(indicator->geometry(), QRect(316, 56, 608, 408));
  EXPECT_EQ(changes.count(), 3);
  // The steps below never call SlotUpdateRect themselves. Restacking and hiding depend on the
  // timer running again.
  indicator->StartTracking();

  // Another window raised over the target: the frame goes back directly below it.
  auto cover = CreateTestWindowInChild(UiDisplayName(), {"cover", 700, 500, 200, 100});
  ASSERT_TRUE(cover);
  // Raising the target leaves the cover between it and the frame. The target's rectangle is
  // unchanged, so this shows that the stacking order is kept up even when there is no new
  // geometry.
  ASSERT_TRUE(target->Raise());
  ASSERT_TRUE(WaitUntilUi([&] { return Above(x, own) == static_cast<xcb_window_t>(id); }));

  // The window goes: tracking stops with its line, the frame hides.
  UiLogCapture log;
  // The log capture starts just before this, so it counts lines from the window's end onwards.
  // Since the timer stops with the first failed update, the line must appear exactly once.
  ASSERT_TRUE(target->Destroy());
  ASSERT_TRUE(WaitUntilUi([&] { return !indicator->isVisible(); }));
  EXPECT_FALSE(indicator->GetUpdateTimer()->isActive());
  EXPECT_EQ(log.Count("ShareIndicatorDialog", {"SlotUpdateRectMAC: share window invalid![window:" +
                                                std::to_string(id) + "]"}),
            1);
}

TEST(ShareIndicatorX, ClicksOnTheFrameReachTheWindowBelow) {
  std::string error;
  auto recorder = beamora::testing::InputRecorder::Start(UiDisplayName(), &error);
  // The clicks below are counted through the recorder, which is dereferenced without another
  // check, so the test must not go on without one.
  if (!recorder) BEAMORA_FIXTURE_UNAVAILABLE("no input recorder: " + error);
  Xcb x(UiDisplayName());
  auto target = CreateTestWindowInChild(UiDisplayName(), {"shared", 200, 200, 400, 300});
  ASSERT_TRUE(target);
  // Before click-through: the frame's own line takes the click.
  QPointer<ShareIndicatorDialog> plain = new ShareIndicatorDialog();
  // This dialog is the control case: without it, a passing click-through check would not show that
  // SetClickThrough() makes the difference. winId() forces the native window into being before its
  // mouse handling is changed on the next line.
  plain->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  plain->winId();
  SetWindowIgnoresMouseEvents(plain, false);
  plain->SetShareTarget(static_cast<long long>(target->id()));
  plain->StartTracking();
  plain->SlotUpdateRect();
  const auto own = static_cast<xcb_window_t>(plain->winId());
  auto click = [&](int px, int py) { return ClickAndCountPresses(x, *recorder, px, py); };
  // The frame starts at (196, 196), so (197, 250) lies on its left line and outside the target,
  // whose first column is 200. Clicking before the line is painted could miss the frame
  // altogether, hence the wait.
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(197, 250) == kFrameRgb; }));
  // A non-empty input shape means the server delivers pointer events to this window, so the
  // recorder must see no press.
  EXPECT_GT(x.ShapeRectangles(own, XCB_SHAPE_SK_INPUT), 0);
  EXPECT_EQ(click(197, 250), 0);
  // The first dialog has to be gone before the second is made. Both take the same place, so the
  // old one could satisfy the pixel wait and swallow the click.
  plain->close();
  ASSERT_TRUE(WaitUntilUi([&] { return plain.isNull(); }));

  Indicator indicator;
  indicator->SetShareTarget(static_cast<long long>(target->id()));
  indicator->StartTracking();
  indicator->SlotUpdateRect();
  const auto through = static_cast<xcb_window_t>(indicator->winId());
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(197, 250) == kFrameRgb; }));
  // The frame is painted but its input shape is empty. The server therefore looks past it, and the
  // same click at the same point now counts as one press.
  EXPECT_EQ(x.ShapeRectangles(through, XCB_SHAPE_SK_INPUT), 0);
  EXPECT_EQ(click(197, 250), 1);
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot().isEmpty());
}

TEST(ShareIndicatorX, DisplayTargetTakesTheScreenGeometryAndStaysAbove) {
  std::vector<ShareSourceInfo> displays;
  GetScreenList(displays);
  ASSERT_EQ(displays.size(), 1u);
  Indicator indicator;
  // A display handle goes through the same call as a window id; the dialog has to tell the two
  // apart.
  indicator->SetShareTarget(displays[0].handle);
  indicator->SetWindowLevel(true);
  indicator->StartTracking();
  indicator->SlotUpdateRect();
  // For a display the frame equals the screen and gets no 4 px margin, which would lie off the
  // screen. Its lines are drawn inside the edges instead.
  EXPECT_EQ(indicator->geometry(), QRect(0, 0, 1280, 720));
  EXPECT_EQ(indicator->GetCurrentRect(), QRect(0, 0, 1280, 720));
  auto described = beamora::os::X11Desktop::Describe(static_cast<uint32_t>(indicator->winId()));
  ASSERT_TRUE(described);
  EXPECT_GT(described->layer, 0);
  indicator->SetWindowLevel(false);
  // Described anew, because the earlier result holds the layer from before the level was changed.
  described = beamora::os::X11Desktop::Describe(static_cast<uint32_t>(indicator->winId()));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->layer, 0);
  // One pixel in from the outer edge at both ends: x 1 on the left, and 1280 - 2 = 1278 with 720 -
  // 2 = 718 at the lower right corner.
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(1, 60) == kFrameRgb && Pixel(1278, 718) == kFrameRgb; }));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot().isEmpty());
  // Takes effect at once, hiding the frame and stopping the timer, so no wait is needed before the
  // checks.
  indicator->StopTracking();
  EXPECT_FALSE(indicator->isVisible());
  EXPECT_FALSE(indicator->GetUpdateTimer()->isActive());
}

// The bound: 5100 px, or the whole desktop plus 8 px when that is larger.
TEST(ShareIndicator, TrackedSideBoundCoversTheWholeDesktop) {
  struct Row {
    QRect desktop;
    int bound;
  };
  // The rows close in on the switch: 5092 + 8 = 5100 still gives the fixed bound, 5093 + 8 = 5101
  // is the first to exceed it. A negative origin does not count, only the width (7680 + 8), and in
  // the last row the height is the longer side (5400 + 8).
  for (const Row& r : {Row{QRect(), 5100}, Row{QRect(0, 0, 1280, 720), 5100}, Row{QRect(0, 0, 5092, 100), 5100},
                       Row{QRect(0, 0, 5093, 100), 5101}, Row{QRect(0, 0, 5120, 2880), 5128},
                       Row{QRect(-2560, 0, 7680, 1440), 7688}, Row{QRect(0, 0, 1080, 5400), 5408}}) {
    EXPECT_EQ(ShareIndicatorDialog::MaxTrackedSide(r.desktop), r.bound) << r.desktop.width() << "x" << r.desktop.height();
  }
}

TEST(ShareIndicatorX, RectangleBeyondTheBoundHidesTheFrame) {
  struct Row {
    int width, height;
    bool shown;
  };
  // On this 1280 x 720 desktop the bound is 5100, and it is inclusive. It applies to the target's
  // own size, before the margin is added: 5100 is shown although its frame is 5108 wide. Either
  // side alone can exceed it.
  for (const Row& r : {Row{5100, 300, true}, Row{5101, 300, false}, Row{300, 5101, false}}) {
    auto target = CreateTestWindowInChild(UiDisplayName(), {"wide", 10, 10, r.width, r.height});
    ASSERT_TRUE(target);
    // Made afresh for each row, and the line searched for holds the window id, so rows do not add
    // to one another's count.
    UiLogCapture log;
    Indicator indicator;
    indicator->SetShareTarget(static_cast<long long>(target->id()));
    indicator->StartTracking();
    indicator->SlotUpdateRect();
    EXPECT_EQ(indicator->isVisible(), r.shown) << r.width << "x" << r.height;
    // An oversized target ends the tracking as well. That is also why the warning is expected once
    // and not again on later ticks.
    EXPECT_EQ(indicator->GetUpdateTimer()->isActive(), r.shown) << r.width << "x" << r.height;
    const std::string line = "SlotUpdateRectMAC: newRect over max size![window:" + std::to_string(target->id()) +
                             "][width:" + std::to_string(r.width) + "][height:" + std::to_string(r.height) + "]";
    EXPECT_EQ(log.CountExact(marlui::log::kWarning, "ShareIndicatorDialog", line), r.shown ? 0 : 1) << line;
  }
}

TEST(ShareIndicatorX, FramePropertiesShapeThePaintedLines) {
  Indicator indicator;
  EXPECT_EQ(indicator->property("RedFrameWidth").toInt(), 4);
  EXPECT_EQ(indicator->property("FrameSingleLineLength").toInt(), 120);
  EXPECT_EQ(indicator->property("FrameColor").value<QColor>(), QColor(255, 80, 80));
  // Stored as written, zero and negative values too.
  for (const auto& [name, value] : {std::pair{"RedFrameWidth", 0}, std::pair{"FrameSingleLineLength", -1}}) {
    // setProperty() returns true only for a property declared on the class; a misspelt name would
    // create a dynamic property and return false.
    ASSERT_TRUE(indicator->setProperty(name, value));
    EXPECT_EQ(indicator->property(name).toInt(), value) << name;
  }
  // Back to the defaults, because the sizes and pixels checked below are worked out from 4 and
  // 120.
  indicator->setProperty("RedFrameWidth", 4);
  indicator->setProperty("FrameSingleLineLength", 120);
  EXPECT_EQ(indicator->windowTitle(), "cpt_frame");
  EXPECT_EQ(indicator->objectName(), "ShareIndicatorDialog");
  // Nothing is painted before the first rectangle update.
  indicator->resize(300, 300);
  EXPECT_EQ(indicator->grab().toImage().pixelColor(0, 0).alpha(), 0);
  auto target = CreateTestWindowInChild(UiDisplayName(), {"shared", 100, 100, 800, 600});
  ASSERT_TRUE(target);
  indicator->SetShareTarget(static_cast<long long>(target->id()));
  indicator->StartTracking();
  // The child's window may not be mapped yet on a loaded server.
  ASSERT_TRUE(WaitUntilUi([&] {
    // Each pass reads the target's rectangle again, so a window mapped late is picked up. 808 x
    // 608 is 800 x 600 plus 4 px on each side.
    indicator->SlotUpdateRect();
    return indicator->width() == 808 && indicator->height() == 608;
  })) << indicator->width() << "x" << indicator->height();
  // Renders the dialog itself in its own coordinates, with alpha, so a property change can be
  // checked at once without waiting for the server. Pixel() by contrast reads what is on the
  // screen.
  auto colour = [&](int px, int py) { return indicator->grab().toImage().pixelColor(px, py); };
  // 808 x 608: corner segments, nothing between them.
  EXPECT_EQ(colour(60, 0), QColor(255, 80, 80));
  EXPECT_EQ(colour(0, 60), QColor(255, 80, 80));
  // The top line has segments near 0 to 119 and 688 to 807, so 400 falls in the gap. Row 300 of
  // the left edge lies likewise between 120 and 488.
  EXPECT_EQ(colour(400, 0).alpha(), 0);
  EXPECT_EQ(colour(0, 300).alpha(), 0);
  // Width 4 shows rows 0 and 1, so row 3 is clear. With width 8 below, the visible half is 4 px
  // and the same pixel is painted.
  EXPECT_EQ(colour(60, 3).alpha(), 0);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(indicator.dialog, QStringLiteral("corners")).isEmpty());

  // Written through the property system: wider, longer, another colour.
  ASSERT_TRUE(indicator->setProperty("RedFrameWidth", 8));
  ASSERT_TRUE(indicator->setProperty("FrameSingleLineLength", 300));
  ASSERT_TRUE(indicator->setProperty("FrameColor", QColor(0, 200, 255)));
  EXPECT_EQ(colour(60, 3), QColor(0, 200, 255));
  // 250 was in the gap at length 120 and is covered at 300. 400 stays clear, as it lies between
  // 300 and 808 - 300 = 508.
  EXPECT_EQ(colour(250, 0), QColor(0, 200, 255));
  EXPECT_EQ(colour(400, 0).alpha(), 0);
  // 608 high is not over twice 300: full vertical edges.
  EXPECT_EQ(colour(0, 300), QColor(0, 200, 255));
  // 0x00c8ff is QColor(0, 200, 255), since 0xc8 is 200. This confirms that the change reaches the
  // screen and not just a grab.
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(97, 400) == 0x00c8ff; }));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("properties")).isEmpty());

  // Under 241 px wide (2 x 120 + 1): full horizontal edges.
  indicator->setProperty("RedFrameWidth", 4);
  indicator->setProperty("FrameSingleLineLength", 120);
  indicator->setProperty("FrameColor", QColor(255, 80, 80));
  // The frame becomes 232 + 8 = 240 wide and 408 high. Two segments of 120 meet in the middle, so
  // column 120 is painted at the top and in the last row, 407, while the taller sides keep their
  // gap at row 200.
  ASSERT_TRUE(target->Resize(232, 400));
  ASSERT_TRUE(WaitUntilUi([&] { return indicator->width() == 240; }));
  EXPECT_EQ(colour(120, 0), QColor(255, 80, 80));
  EXPECT_EQ(colour(120, 407), QColor(255, 80, 80));
  EXPECT_EQ(colour(0, 200).alpha(), 0);
  // 252 + 8 = 260 leaves a gap of about 20 px between the segments: column 130 is clear, 118 still
  // belongs to the left one.
  ASSERT_TRUE(target->Resize(252, 400));
  ASSERT_TRUE(WaitUntilUi([&] { return indicator->width() == 260; }));
  EXPECT_EQ(colour(130, 0).alpha(), 0);
  EXPECT_EQ(colour(118, 0), QColor(255, 80, 80));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(indicator.dialog, QStringLiteral("narrow")).isEmpty());
}

TEST(ScreenMarkX, MissingDisplayIsNumberZeroAtTheOrigin) {
  QPointer<ScreenMarkWindow> mark = new ScreenMarkWindow();
  // A handle that matches no display. The mark keeps it as given, shows the number 0 and falls
  // back to the origin plus its offset of 40 px.
  mark->SetScreenId(987654);
  EXPECT_EQ(mark->GetScreenId(), 987654);
  EXPECT_EQ(mark->pos(), QPoint(40, 40));
  auto* label = beamora::testing::FindWidget<QLabel>(mark.data(), "ScreenIndexLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "0");
  // The one display: the primary screen's corner, number 1.
  std::vector<ShareSourceInfo> displays;
  GetScreenList(displays);
  ASSERT_EQ(displays.size(), 1u);
  // The position is the same as for the missing display, so the label is what tells a found
  // display from a fallback.
  mark->SetScreenId(displays[0].handle);
  EXPECT_EQ(mark->pos(), QPoint(40, 40));
  EXPECT_EQ(label->text(), "1");
  mark->close();
  EXPECT_TRUE(WaitUntilUi([&] { return mark.isNull(); }));
}

// The share list's display tiles: hovering marks the display on screen when
// there is more than one.
class ShareListMarkX : public ::testing::Test {
 protected:
  // Runs after the test body has ended and its share box is destroyed, so no tile of that box is
  // left to ask for previews when the guard finishes.
  void TearDown() override { EXPECT_TRUE(m_guard.Finish()); }

  // The visible screen marks' texts and positions.
  static std::vector<std::pair<QString, QPoint>> VisibleMarks() {
    std::vector<std::pair<QString, QPoint>> marks;
    // Marks are top-level windows of their own and not children of the share box, so they are
    // searched for across the whole application. A mark without its label gives an empty text,
    // which matches no expected number.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* mark = qobject_cast<ScreenMarkWindow*>(w);
      if (!mark || !mark->isVisible()) continue;
      auto* label = beamora::testing::FindWidget<QLabel>(mark, "ScreenIndexLabel");
      marks.emplace_back(label ? label->text() : QString(), mark->pos());
    }
    return marks;
  }
  static void Hover(ContentShareSelectBox& box, int row, bool in) {
    // The event is sent straight to the row's tile and handled before sendEvent() returns, so no
    // real pointer is moved and no wait is needed. The row must exist, which is why callers check
    // the count first.
    QEvent event(in ? QEvent::Enter : QEvent::Leave);
    QListWidget* view = box.GetListView();
    QCoreApplication::sendEvent(view->itemWidget(view->item(row)), &event);
  }

  // The comma expression resets the functions first and then hands the guard the restored set, so
  // nothing installed by an earlier test carries over. A fixture object is built per test, so this
  // happens each time.
  SharePreviewGuard m_guard{(ResetShareSourceFunctions(), GetShareSourceFunctions())};
};

TEST_F(ShareListMarkX, HoveringTheSecondOfTwoDisplaysMarksItsCorner) {
  // The geometry reads width in px/mm x height in px/mm, then the offset. The two monitors split
  // the 1280 px screen into halves at x 0 and x 640. Declared first, they outlive the box and the
  // indicator.
  Monitors monitors({{"left", "640/169x720/190+0+0", "screen"}, {"right", "640/169x720/190+640+0", "none"}});
  ASSERT_TRUE(monitors.ok()) << monitors.why();
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  modHighDpi_RegFunc("ScreenMark", {"screen_mark"});
  {
    ContentShareSelectBox box;
    box.resize(800, 500);
    box.show();
    box.Update();
    ASSERT_GE(box.GetListView()->count(), 2);
    Hover(box, 1, true);
    using Marks = std::vector<std::pair<QString, QPoint>>;
    // The second display starts at x 640, and the mark's offset of 40 px puts it at 680. Comparing
    // the whole list also proves that the first display has no mark.
    EXPECT_EQ(VisibleMarks(), (Marks{{"2", QPoint(680, 40)}}));
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("second")).isEmpty());
    Hover(box, 1, false);
    EXPECT_TRUE(VisibleMarks().empty());
    // Row 0 is entered after row 1 was left, so a single mark is expected again, now at the first
    // display's corner.
    Hover(box, 0, true);
    EXPECT_EQ(VisibleMarks(), (Marks{{"1", QPoint(40, 40)}}));
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("first")).isEmpty());
  }
  // The box takes its mark along.
  EXPECT_TRUE(VisibleMarks().empty());

  // A display share of the second one frames that display alone.
  std::vector<ShareSourceInfo> displays;
  GetScreenList(displays);
  ASSERT_EQ(displays.size(), 2u);
  Indicator indicator;
  indicator->SetShareTarget(displays[1].handle);
  indicator->StartTracking();
  indicator->SlotUpdateRect();
  // Exactly the right half of the desktop, without a margin that would spill onto the first
  // display.
  EXPECT_EQ(indicator->geometry(), QRect(640, 0, 640, 720));
  ASSERT_TRUE(WaitUntilUi([&] { return Pixel(641, 60) == kFrameRgb; }));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("second_display")).isEmpty());
}

TEST_F(ShareListMarkX, OneDisplayShowsNoMark) {
  ContentShareSelectBox box;
  box.resize(800, 500);
  box.show();
  box.Update();
  ASSERT_GE(box.GetListView()->count(), 1);
  Hover(box, 0, true);
  // The same hover that makes a mark with two displays must make none here.
  EXPECT_TRUE(VisibleMarks().empty());
  Hover(box, 0, false);
}

}  // namespace
