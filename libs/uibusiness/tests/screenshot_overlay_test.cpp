// The screenshot overlay on a private Xvfb with three test windows, driven
// by real pointer and key input (xdotool); results read from the screen,
// the clipboard (xclip) and the files written.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_desktop.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "beamora/testing/xdo_driver.h"
#include "marlui/zx_text_widgets.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_save_mgr.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using namespace beamora::testing;

QRect RectOf(const WindowOptions& spec) { return QRect(spec.x, spec.y, spec.width, spec.height); }

QColor Rgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

// Width and height from a PNG's IHDR chunk, read without an image library.
std::optional<QSize> PngSize(const QByteArray& png) {
  // A PNG starts with 8 signature bytes, then 4 bytes of chunk length and the chunk name at offset
  // 12. Width and height follow at 16 and 20, so 24 bytes are enough. Shorter or different data
  // gives no size.
  if (png.size() < 24 || !png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || png.mid(12, 4) != "IHDR") return {};
  return QSize(qFromBigEndian<quint32>(png.constData() + 16), qFromBigEndian<quint32>(png.constData() + 20));
}

// Gives each test the window desktop, the input driver and helpers that send input and then wait
// for the overlay to react. Input travels through the X server and is handled later in this
// process's event loop, so a helper that returned right after sending would let the test check an
// old state.
class ScreenShotOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the tests need from the machine is checked first and reported as unavailable, so a
    // machine without it does not look like a failing overlay. The display comes first because the
    // test windows are started on it.
    if (UiDisplayName().empty()) BEAMORA_FIXTURE_UNAVAILABLE("no Xvfb display");
    if (!XdoDriver::Available()) BEAMORA_FIXTURE_UNAVAILABLE("xdotool is not installed");
    std::string error;
    desktop = StartTestDesktop(UiDisplayName(), &error);
    if (desktop.windows.empty()) BEAMORA_FIXTURE_UNAVAILABLE(error);
    screen = QGuiApplication::primaryScreen()->geometry();
    // A static switch, set here so that a test does not depend on what an earlier one left behind.
    zxScreenShot::SetAllowScreenShot(true);
  }
  // Runs after a failed ASSERT too, so an overlay left open by one test does not cover the screen
  // for the next. The dialog hook is removed because it may refer to locals of the finished test.
  void TearDown() override {
    if (auto* overlay = zxScreenShot::IsActive() ? zxScreenShot::Instance() : nullptr) overlay->close();
    zxScreenShot::destroy();
    uibusiness::common::SetFileDialogHook({});
  }

  // Moves the pointer first so that the overlay opens on a known position.
  zxScreenShot* Begin(QPoint at = {20, 700}) {
    EXPECT_TRUE(xdo.MouseMove(at));
    // Null tells the caller that the overlay was refused; the tests assert on it before they use
    // the pointer.
    if (!zxScreenShot::beginShot()) return nullptr;
    zxScreenShot* overlay = zxScreenShot::Instance();
    // Visible is not enough: until the window is exposed it is not yet on the X screen, and
    // pointer input could go to the windows below.
    EXPECT_TRUE(WaitUntilUi([&] { return overlay->isVisible() && overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
    // New spies for each overlay, so counts start at zero even when a test opens several. They are
    // objects of their own and can still be read after the overlay is gone.
    quitSpy = std::make_unique<QSignalSpy>(overlay, &zxScreenShot::SignalQuitScreenShot);
    successSpy = std::make_unique<QSignalSpy>(overlay, &zxScreenShot::SignalScreenShotSuccess);
    return overlay;
  }
  // A pointer move over the overlay, waited for until the overlay saw it.
  bool Hover(zxScreenShot* overlay, QPoint p) {
    return xdo.MouseMove(p) && WaitUntilUi([&] { return overlay->amplifier()->cursorPosition() == p; });
  }
  // Drags in steps and waits after each: the press must have created the region before the pointer
  // moves, and a stop halfway gives the overlay more than one move. It ends when selecting is
  // over, not when a region exists, because a drag that is too thin leaves none. The end point is
  // exclusive, so 100 to 400 is 300 px wide.
  bool Drag(zxScreenShot* overlay, QPoint from, QPoint to) {
    if (!Hover(overlay, from) || !xdo.MouseDown()) return false;
    if (!WaitUntilUi([&] { return overlay->regionWidget() != nullptr; })) return false;
    const QPoint mid = (from + to) / 2;
    if (!Hover(overlay, mid) || !Hover(overlay, to)) return false;
    return xdo.MouseUp() && WaitUntilUi([&] { return !overlay->isSelecting(); });
  }
  // Clicks the tool bar button of that object name.
  bool ClickTool(zxScreenShot* overlay, const char* name) {
    auto* button = FindWidget<QPushButton>(overlay->drawTool(), QString::fromLatin1(name));
    // A hidden button still has a position, and a click there would hit whatever lies in its
    // place.
    if (!button || !button->isVisible()) return false;
    // xdotool takes device pixels.
    return xdo.MouseMove(button->mapToGlobal(button->rect().center()) * qApp->devicePixelRatio()) && xdo.Click();
  }
  bool Closed(zxScreenShot* overlay) {
    // The overlay may be deleted after closing. The guarded pointer then turns null, which counts
    // as closed, while a plain pointer would dangle.
    QPointer<zxScreenShot> watched(overlay);
    return WaitUntilUi([&] { return !watched || !watched->isVisible(); });
  }

  TestDesktop desktop;
  QRect screen;
  XdoDriver xdo;
  std::unique_ptr<QSignalSpy> quitSpy;
  std::unique_ptr<QSignalSpy> successSpy;
};

TEST_F(ScreenShotOverlayTest, ChoosingPicksWindowsDesktopOrTheDraggedRectangle) {
  const auto specs = desktop.specs;
  struct Row {
    const char* name;
    QPoint from;
    QPoint to;        // equal to `from`: a click without movement
    QRect expected;   // null: no region, choosing again
  };
  // Where no window lies under the pointer the choice is the whole screen. The third window
  // overlaps the second and must win as the one in front. The last drag is 101 - 100 = 1 px wide,
  // which is too thin for a region although it is 200 px high.
  const Row rows[] = {
      {"first window", {200, 200}, {200, 200}, RectOf(specs[0])},
      {"second window", {500, 120}, {500, 120}, RectOf(specs[1])},
      {"third window, in front of the second", {800, 350}, {800, 350}, RectOf(specs[2])},
      {"desktop", {20, 700}, {20, 700}, screen},
      {"drag of 300 x 200", {100, 400}, {400, 600}, QRect(100, 400, 300, 200)},
      {"drag of 1 pixel in x", {100, 400}, {101, 600}, QRect()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zxScreenShot* overlay = Begin();
    ASSERT_NE(overlay, nullptr);
    if (row.from == row.to) {
      ASSERT_TRUE(Hover(overlay, row.from));
      // The frame shown while hovering must already be the rectangle that the click will choose.
      EXPECT_EQ(overlay->hoveredWindowRect(), row.expected);
      if (std::string(row.name) == "first window") SaveScreenScreenshot(QStringLiteral("choosing"));
      ASSERT_TRUE(xdo.Click());
      ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget() && overlay->regionWidget()->isVisible() && !overlay->isSelecting(); }));
    } else {
      ASSERT_TRUE(Drag(overlay, row.from, row.to));
    }
    if (row.expected.isNull()) {
      // The region made by the press is taken away again, and overlay and magnifier stay for
      // another try.
      EXPECT_TRUE(WaitUntilUi([&] { return overlay->regionWidget() == nullptr; }));
      EXPECT_TRUE(overlay->isVisible());
      EXPECT_TRUE(overlay->amplifier()->isVisible());
    } else {
      EXPECT_EQ(overlay->regionWidget()->geometry(), row.expected);
      EXPECT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->isVisible(); }));
      // The magnifier belongs to choosing and makes way for the tool bar once there is a region.
      EXPECT_FALSE(overlay->amplifier()->isVisible());
      if (std::string(row.name) == "drag of 300 x 200") SaveScreenScreenshot(QStringLiteral("region_chosen"));
    }
    overlay->close();
    // The next row needs a new overlay that starts with choosing.
    zxScreenShot::destroy();
  }
}

TEST_F(ScreenShotOverlayTest, RightClickDropsTheRegionThenQuits) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Drag(overlay, {100, 400}, {300, 600}));
  // The region covers x 100 to 299 and y 400 to 599, so this point is on the dimmed area outside
  // it.
  ASSERT_TRUE(Hover(overlay, {600, 650}));
  ASSERT_TRUE(xdo.Click(3));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget() == nullptr; }));
  EXPECT_TRUE(overlay->isVisible());
  // The first right click just takes the region away; the overlay must not have announced its end
  // yet.
  EXPECT_EQ(quitSpy->count(), 0);
  ASSERT_TRUE(xdo.Click(3));
  ASSERT_TRUE(Closed(overlay));
  ASSERT_EQ(quitSpy->count(), 1);
  // The argument is false when the overlay ends without handing over a picture; OK and a double
  // click give true.
  EXPECT_FALSE(quitSpy->at(0).at(0).toBool());
  EXPECT_FALSE(zxScreenShot::IsActive());
}

TEST_F(ScreenShotOverlayTest, EscapeQuitsWhileChoosingAndWithARegion) {
  for (bool withRegion : {false, true}) {
    SCOPED_TRACE(withRegion ? "with a region" : "choosing");
    zxScreenShot* overlay = Begin();
    ASSERT_NE(overlay, nullptr);
    if (withRegion) ASSERT_TRUE(Drag(overlay, {100, 400}, {300, 600}));
    ASSERT_TRUE(xdo.Key("Escape"));
    ASSERT_TRUE(Closed(overlay));
    // One and not two in the second round, because Begin creates new spies.
    ASSERT_EQ(quitSpy->count(), 1);
    EXPECT_FALSE(quitSpy->at(0).at(0).toBool());
    zxScreenShot::destroy();
  }
}

TEST_F(ScreenShotOverlayTest, DoubleClickOnTheDimmedAreaSavesTheWindowUnderIt) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Hover(overlay, {200, 200}));
  ASSERT_TRUE(xdo.DoubleClick());
  ASSERT_TRUE(Closed(overlay));
  ASSERT_EQ(successSpy->count(), 1);
  const QImage picture = successSpy->at(0).at(0).value<QImage>();
  // The picture is in device pixels, while the window's rectangle is in logical ones.
  EXPECT_EQ(picture.size(), RectOf(desktop.specs[0]).size() * qApp->devicePixelRatio());
  // The centre has the window's own colour, so the picture is taken without the dimming that
  // covers the screen.
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), Rgb(desktop.specs[0].quadrant_rgb[0]));
  ASSERT_EQ(quitSpy->count(), 1);
  EXPECT_TRUE(quitSpy->at(0).at(0).toBool());
}

TEST_F(ScreenShotOverlayTest, DrawingShowsOnTheScreenAndUndoRedoFollowTheStack) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  // Over the corner where the third window covers the second.
  const QRect region(600, 200, 300, 220);
  // The release point is top left plus size, not QRect::bottomRight, which would be one pixel less
  // and give a region of 299 x 219.
  ASSERT_TRUE(Drag(overlay, region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
  ASSERT_EQ(overlay->regionWidget()->geometry(), region);
  zxScreenWidget* widget = overlay->regionWidget();

  // A rectangle, drawn with a drag inside the region.
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonRectangle"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->currentStyle() == zxScreenshotDrawTool::StyleShape; }));
  ASSERT_TRUE(xdo.MouseMove(620, 220) && xdo.MouseDown());
  // The press already creates the element. Waiting for it keeps the moves that follow part of the
  // drawing.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 1; }));
  ASSERT_TRUE(xdo.MouseMove(680, 260) && xdo.MouseMove(720, 300) && xdo.MouseUp());
  // Points are stored relative to the region: (720, 300) minus its corner (600, 200) is (120,
  // 100).
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements()[0]->points().size() >= 2 && widget->elements()[0]->points().last() == QPoint(120, 100); }));

  // A mosaic point at the corner of the third window: its 12-pixel block
  // (756..767, 312..323) mixes the second window's colour and the third's.
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonMosaic"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->currentStyle() == zxScreenshotDrawTool::StyleMosaic; }));
  // A click without a drag is enough for a mosaic.
  ASSERT_TRUE(xdo.MouseMove(760, 320) && xdo.Click());
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 2; }));

  // An ellipse and an arrow.
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonRoundness"));
  ASSERT_TRUE(xdo.MouseMove(640, 330) && xdo.MouseDown() && xdo.MouseMove(680, 360) && xdo.MouseMove(700, 380) && xdo.MouseUp());
  // The width of 60 is 700 - 640, so the last move has been handled and not just the press.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 3 && widget->elements()[2]->geometry().width() == 60; }));
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonArrows"));
  ASSERT_TRUE(xdo.MouseMove(820, 220) && xdo.MouseDown() && xdo.MouseMove(840, 260) && xdo.MouseMove(860, 300) && xdo.MouseUp());
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 4; }));
  // The last paints have reached the screen once the arrow's tip shows.
  ASSERT_TRUE(WaitUntilUi([&] { return ReadScreenPixel(UiDisplayName(), 660, 220) == 0xf5222du; }));
  const QString shot = SaveScreenScreenshot(QStringLiteral("drawn"));
  ASSERT_FALSE(shot.isEmpty());

  // The rectangle's colour on its border (pen 2 px, the remembered red).
  const QColor red(245, 34, 45);
  // A 2 px pen lies on both sides of the edge at x = 620, so the colour may be in column 619 or
  // 620.
  const auto left = PixelOfPicture(shot, 620, 240);
  const auto leftInner = PixelOfPicture(shot, 619, 240);
  ASSERT_TRUE(left && leftInner);
  EXPECT_TRUE(*left == red || *leftInner == red) << left->name().toStdString() << " " << leftInner->name().toStdString();
  const auto top = PixelOfPicture(shot, 660, 220);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, red);
  // Inside the rectangle: the undimmed second window.
  EXPECT_EQ(*PixelOfPicture(shot, 660, 240), Rgb(desktop.specs[1].quadrant_rgb[0]));

  // Mosaic: the cells around (760, 320) all show the average of that block.
  const QColor second = Rgb(desktop.specs[1].quadrant_rgb[0]);
  const QColor third = Rgb(desktop.specs[2].quadrant_rgb[0]);
  // The block has 12 x 12 = 144 pixels, of which 32 belong to the third window and 112 to the
  // second. Integer division drops the fraction, as the averaging in the mosaic does.
  const auto mix = [](int a, int b) { return (112 * a + 32 * b) / 144; };
  const QColor expected(mix(second.red(), third.red()), mix(second.green(), third.green()), mix(second.blue(), third.blue()));
  // The samples reach from x 756 to 767 and from y 316 to 327, around the click. The row 327 lies
  // below the averaged block, so a cell takes its colour from the block without having to lie
  // inside it.
  for (QPoint p : {QPoint(756, 316), QPoint(761, 321), QPoint(767, 327), QPoint(762, 316)}) {
    const auto pixel = PixelOfPicture(shot, p.x(), p.y());
    ASSERT_TRUE(pixel);
    EXPECT_EQ(*pixel, expected) << p.x() << "," << p.y() << " " << pixel->name().toStdString();
  }
  // Outside the mosaic the third window shows as it is.
  EXPECT_EQ(*PixelOfPicture(shot, 790, 350), third);

  // Undo three, redo one, draw a new one: the undone ones are gone.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ClickTool(overlay, "zxPushButtonUndo"));
  // Four elements put the index at 3, and three undos bring it to 0. Undone elements are hidden
  // but stay in the list, which is why element 1 can still be asked.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->currentIndex() == 0; }));
  EXPECT_TRUE(widget->elements()[0]->isVisible());
  EXPECT_FALSE(widget->elements()[1]->isVisible());
  // Redo brings the index to 1. The pen stroke then replaces the two elements still undone, so the
  // list goes from four to three and the index is 2.
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonRedo"));
  ASSERT_TRUE(WaitUntilUi([&] { return widget->currentIndex() == 1 && widget->elements()[1]->isVisible(); }));
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonPen"));
  ASSERT_TRUE(xdo.MouseMove(700, 400) && xdo.MouseDown() && xdo.MouseMove(720, 405) && xdo.MouseUp());
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 3 && widget->currentIndex() == 2; }));
  EXPECT_EQ(widget->elements()[2]->getElementType(), zxScreenShotDrawElement::ElemPen);
  // Undo past the first: the region is dropped, choosing again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ClickTool(overlay, "zxPushButtonUndo"));
  // Index -1 means that no drawing is left while the region still exists; it takes one more undo
  // to drop it.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->currentIndex() == -1; }));
  // The region widget is deleted along with the region, so from here on just this guarded pointer
  // may be asked about it.
  QPointer<zxScreenWidget> watched(widget);
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonUndo"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->regionWidget() == nullptr && !watched; }));
  EXPECT_TRUE(overlay->isVisible());
}

TEST_F(ScreenShotOverlayTest, TextBoxTakesTypedTextAndTheToolBarFollowsIt) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  const QRect region(480, 100, 380, 280);
  ASSERT_TRUE(Drag(overlay, region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
  zxScreenWidget* widget = overlay->regionWidget();
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonText"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->currentStyle() == zxScreenshotDrawTool::StyleText; }));
  ASSERT_TRUE(xdo.MouseMove(520, 140) && xdo.Click());
  // Typing has to wait for this: keys sent before the box is being edited would not end up in it.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 1 && widget->elements()[0]->isEditStatus(); }));
  zxScreenShotDrawElement* text = widget->elements()[0];
  // Relative to the region: (520, 140) minus (480, 100) is (40, 40).
  EXPECT_EQ(text->getTextGeometry().topLeft(), QPoint(40, 40));
  ASSERT_TRUE(xdo.Type("Beamora 42"));
  ASSERT_TRUE(WaitUntilUi([&] { return text->textEdit()->toPlainText() == QStringLiteral("Beamora 42"); }))
      << text->textEdit()->toPlainText().toStdString();
  EXPECT_EQ(text->m_nSize, 16);
  SaveScreenScreenshot(QStringLiteral("text"));
  // The first click outside only ends the editing; the next starts a new box.
  ASSERT_TRUE(xdo.MouseMove(600, 300) && xdo.Click());
  ASSERT_TRUE(WaitUntilUi([&] { return !text->isEditStatus(); }));
  // The click that ended the editing must not have opened a second box.
  EXPECT_EQ(widget->elements().size(), 1);
}

TEST_F(ScreenShotOverlayTest, HandlesResizeTheRegion) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Drag(overlay, {200, 200}, {500, 400}));
  zxScreenWidget* widget = overlay->regionWidget();
  // The bottom-right handle, dragged 60 px right and 40 px down.
  ASSERT_TRUE(xdo.MouseMove(497, 397));
  // The region ends at (499, 399), so (497, 397) is on its corner handle. The diagonal cursor
  // shows that the overlay has recognised the handle before the button goes down.
  ASSERT_TRUE(WaitUntilUi([&] { return widget->cursor().shape() == Qt::SizeFDiagCursor; }));
  // The corner follows the pointer itself, not the distance dragged: 557 - 200 = 357 and 437 - 200
  // = 237, although the drag of 60 and 40 px from a 300 x 200 region would suggest 360 x 240.
  ASSERT_TRUE(xdo.MouseDown() && xdo.MouseMove(530, 420) && xdo.MouseMove(557, 437) && xdo.MouseUp());
  ASSERT_TRUE(WaitUntilUi([&] { return widget->geometry() == QRect(200, 200, 357, 237); }))
      << widget->geometry().x() << "," << widget->geometry().y() << " " << widget->geometry().width() << "x"
      << widget->geometry().height();
  // The frame follows: 7 px outside the region, 14 px larger.
  EXPECT_EQ(overlay->borderWidget()->geometry(), QRect(193, 193, 371, 251));
}

TEST_F(ScreenShotOverlayTest, OkPutsThePictureOnTheClipboard) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  const QRect region(480, 100, 250, 150);
  ASSERT_TRUE(Drag(overlay, region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonOk"));
  ASSERT_TRUE(Closed(overlay));
  ASSERT_EQ(successSpy->count(), 1);
  // True, because the picture was handed over.
  EXPECT_TRUE(quitSpy->at(0).at(0).toBool());

  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("clip.png"));
  // A separate program reads the clipboard the way any other application would, so the picture
  // must really be offered to the X server and in PNG form.
  pid_t pid = SpawnLogged({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, out.toStdString(),
                          {"DISPLAY=" + UiDisplayName()});
  if (pid <= 0) BEAMORA_FIXTURE_UNAVAILABLE("xclip cannot start");
  ChildStopper stopper(pid);
  int status = -1;
  // xclip asks this process for the selection: keep the event loop running.
  ASSERT_TRUE(WaitUntilUi([&] { return WaitForExit(pid, std::chrono::milliseconds(0), &status); }));
  pid = -1;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto size = PngSize(file.readAll());
  ASSERT_TRUE(size);
  // The picture on the clipboard has device pixels, so at ratio 2 it is twice as wide and high as
  // the region.
  EXPECT_EQ(*size, region.size() * qApp->devicePixelRatio());
}

TEST_F(ScreenShotOverlayTest, SaveAsWritesTheFileAndOffersItsFolderNextTime) {
  QTemporaryDir dir;
  QStringList folders;
  // The pair serves as the memory for the last folder: a save appends to the list, and the next
  // offer reads its last entry.
  zxScreenShotSaveMgr::getInstance()->setScreenShotPathFunc(
      [&](const QString& folder) { folders.append(folder); }, [&] { return folders.isEmpty() ? QString() : folders.last(); });
  QList<uibusiness::common::FileDialogRequest> asked;
  QString answer = dir.filePath(QStringLiteral("saved.png"));
  // The answer is captured by reference, so changing the variable further down changes what the
  // same hook returns.
  uibusiness::common::SetFileDialogHook([&](const uibusiness::common::FileDialogRequest& request) {
    asked.append(request);
    return QStringList{answer};
  });

  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Drag(overlay, {480, 100}, {680, 250}));
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonSave"));
  ASSERT_TRUE(Closed(overlay));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(QImage(answer).size(), QSize(200, 150) * qApp->devicePixelRatio());
  // Saving to a file is not reported as a success picture, and the overlay ends with false, unlike
  // OK.
  EXPECT_EQ(successSpy->count(), 0);
  EXPECT_FALSE(quitSpy->at(0).at(0).toBool());
  ASSERT_EQ(folders, QStringList{dir.path()});
  zxScreenShot::destroy();

  // The next offer starts in that folder; an unwritable answer shows the tip
  // and leaves the region as it was.
  ToastSpy toasts(TipsMgr::instance());
  // Nothing can be created under /proc, not even with administrator rights, so the write fails on
  // any Linux machine.
  answer = QStringLiteral("/proc/no-such-folder/saved.png");
  overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Drag(overlay, {480, 100}, {680, 250}));
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonSave"));
  ASSERT_TRUE(WaitUntilUi([&] { return asked.size() == 2; }));
  // The slash makes sure that the folder itself is offered with a file name after it, not another
  // folder whose name merely begins the same.
  EXPECT_TRUE(asked[1].dir.startsWith(dir.path() + QLatin1Char('/'))) << asked[1].dir.toStdString();
  ASSERT_TRUE(toasts.WaitForRequests(1));
  EXPECT_TRUE(toasts.Request(0).value<ShowTipInfo>().strText.contains(QStringLiteral("Save failed")));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_NE(overlay->regionWidget(), nullptr);
  // Counted since the second Begin. A failed save must neither end the overlay nor remember the
  // folder, so the list still has one entry.
  EXPECT_EQ(quitSpy->count(), 0);
  EXPECT_EQ(folders.size(), 1);
  // The save manager outlives this test, and the functions refer to its locals.
  zxScreenShotSaveMgr::getInstance()->setScreenShotPathFunc({}, {});
}

TEST_F(ScreenShotOverlayTest, MagnifierShowsTheColourUnderTheCursor) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(Hover(overlay, {300, 250}));
  EXPECT_EQ(overlay->amplifier()->CursorColor(), Rgb(desktop.specs[0].quadrant_rgb[0]));
  // The size shown is that of the hovered window, in device pixels.
  EXPECT_EQ(overlay->amplifier()->shownSize(), RectOf(desktop.specs[0]).size() * qApp->devicePixelRatio());
  // The box sits right of and below the cursor, and flips at the screen's edges.
  EXPECT_EQ(overlay->amplifier()->pos(), QPoint(304, 276));
  SaveScreenScreenshot(QStringLiteral("magnifier"));
  // 10 px from the right and bottom edges there is no room for the box, so it goes to the other
  // side of the cursor with the same gaps: 4 px sideways and 26 px up, where 304 - 300 and 276 -
  // 250 were the gaps before.
  ASSERT_TRUE(Hover(overlay, {screen.width() - 10, screen.height() - 10}));
  const QSize box = overlay->amplifier()->size();
  EXPECT_EQ(overlay->amplifier()->pos(),
            QPoint(screen.width() - 10 - box.width() - 4, screen.height() - 10 - box.height() - 26));
}

// What reaches the screen after pointer moves, a drag and a drawing (each
// repainting only what changed) is what a full render of the overlay gives.
TEST_F(ScreenShotOverlayTest, PaintedScreenMatchesAFullRender) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  // Counts the pixels that differ between the screen and a full render. Different sizes give -1,
  // which can neither pass for zero nor lead to reading past a row.
  const auto Differences = [&](const QString& tag, bool save) {
    // Lets repaints that are already queued happen before the screen is read.
    QCoreApplication::processEvents();
    // The grab of window 0 is what the X server shows, built up from partial repaints; the grab of
    // the overlay paints the whole widget anew. Both become RGB32, so the pixel format cannot
    // cause a difference.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage full = overlay->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (save) {
      SaveScreenScreenshot(tag + QStringLiteral(".screen"));
      SaveScreenshot(overlay, tag + QStringLiteral(".render"));
    }
    if (shown.size() != full.size()) return -1;
    int differing = 0;
    for (int y = 0; y < full.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(full.constScanLine(y));
      for (int x = 0; x < full.width(); ++x) differing += a[x] != b[x];
    }
    return differing;
  };
  // Repaints may reach the screen a little later, so equality is waited for. The second count
  // saves both pictures and supplies the number for the message; the verdict comes from the wait.
  const auto Matches = [&](const char* tag) {
    const bool same = WaitUntilUi([&] { return Differences({}, false) == 0; });
    const int differing = Differences(QString::fromLatin1(tag), true);
    return same ? ::testing::AssertionSuccess()
                : ::testing::AssertionFailure() << tag << ": " << differing << " pixels differ";
  };
  // Choosing: the hovered frame and the magnifier move across windows and the desktop.
  for (const QPoint p : {QPoint(200, 200), QPoint(230, 216), QPoint(500, 120), QPoint(800, 350), QPoint(20, 700),
                         QPoint(300, 250)}) {
    ASSERT_TRUE(Hover(overlay, p)) << p.x() << "," << p.y() << " seen " << overlay->amplifier()->cursorPosition().x()
                                   << "," << overlay->amplifier()->cursorPosition().y();
  }
  // Several moves come before the comparison, so remains of an old frame or magnifier position
  // would be found here.
  EXPECT_TRUE(Matches("choosing"));
  // A region with its frame and handles, a rectangle drawn in it, the pointer moved off.
  ASSERT_TRUE(Drag(overlay, {600, 200}, {900, 420}));
  zxScreenWidget* widget = overlay->regionWidget();
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(ClickTool(overlay, "zxPushButtonRectangle"));
  ASSERT_TRUE(WaitUntilUi([&] { return overlay->drawTool()->currentStyle() == zxScreenshotDrawTool::StyleShape; }));
  ASSERT_TRUE(xdo.MouseMove(620, 220) && xdo.MouseDown());
  ASSERT_TRUE(WaitUntilUi([&] { return widget->elements().size() == 1; }));
  ASSERT_TRUE(xdo.MouseMove(680, 260) && xdo.MouseMove(720, 300) && xdo.MouseUp());
  // A plain move without the wait of Hover, since Matches waits for the picture to settle.
  ASSERT_TRUE(xdo.MouseMove(300, 600));
  EXPECT_TRUE(Matches("region"));
}

TEST_F(ScreenShotOverlayTest, RefusedWhenNotAllowed) {
  UiLogCapture log;
  zxScreenShot::SetAllowScreenShot(false);
  // Compared after the refusal to show that not even a hidden window was created.
  const int windowsBefore = QApplication::topLevelWidgets().size();
  EXPECT_FALSE(zxScreenShot::beginShot());
  // Asking for the instance does not create one.
  EXPECT_EQ(zxScreenShot::Instance(), nullptr);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "zxScreenShot", "beginShot, allow 0"), 1);
  // The switch is static, so it is turned on again for whatever runs next.
  zxScreenShot::SetAllowScreenShot(true);
}

TEST_F(ScreenShotOverlayTest, OneOverlayAtATimeAndAFreshOneAfterClosing) {
  zxScreenShot* overlay = Begin();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(zxScreenShot::Instance(), overlay);
  EXPECT_TRUE(zxScreenShot::IsActive());
  overlay->close();
  EXPECT_FALSE(zxScreenShot::IsActive());
  // Taken while the closed overlay still exists, as its deletion comes later from the event loop.
  // A guarded pointer follows the object, so a new overlay at the same address could not be taken
  // for the old one.
  QPointer<zxScreenShot> old(overlay);
  zxScreenShot* next = Begin();
  ASSERT_NE(next, nullptr);
  // Opening the next overlay must not keep the closed one alive.
  EXPECT_TRUE(WaitUntilUi([&] { return !old; }));
}

}  // namespace
