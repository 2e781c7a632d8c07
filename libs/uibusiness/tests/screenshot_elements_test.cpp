// The drawing elements, the hit regions, the tool bar's rules and the save
// manager, on widgets that are not shown on a screen.

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QTemporaryDir>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/screenshot/zx_screen_widget.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_common_helper.h"
#include "uibusiness/screenshot/zx_screenshot_draw_element.h"
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"
#include "uibusiness/screenshot/zx_screenshot_save_mgr.h"

namespace {

using Element = zxScreenShotDrawElement;

// The head is 15 px long and 7 px wide to either side, so for a tip at x = 100 its base is at 85.
// The shaft is a thin triangle that starts as a point and is 2 px wide to either side where it
// meets the head's base. The comparison also fixes the order of the points.
TEST(ScreenShotElementTest, ArrowPolygonsFollowTheirGeometry) {
  EXPECT_EQ(Element::ArrowHead({0, 0}, {100, 0}), QPolygon({{100, 0}, {85, 7}, {85, -7}}));
  EXPECT_EQ(Element::ArrowShaft({0, 0}, {100, 0}), QPolygon({{0, 0}, {85, 2}, {85, -2}}));
  // Pointing down: the head's base lies 15 px above the tip.
  const QPolygon head = Element::ArrowHead({50, 0}, {50, 100});
  EXPECT_EQ(head[1].y(), 85);
  EXPECT_EQ(head[2].y(), 85);
}

TEST(ScreenShotElementTest, MosaicSegmentsRunAlongTheBoundingBoxDiagonal) {
  // Declared before the element that takes it as parent. Locals are destroyed in reverse order, so
  // the child goes first and the parent does not try to delete an object on the stack.
  QWidget region;
  region.resize(300, 200);
  Element mosaic(2, Qt::red, Element::ElemMosaic, &region);
  mosaic.setGeometry(region.rect());
  // The segment rises from bottom left to top right, yet the list starts at (10, 10) and ends at
  // (100, 100), the corners of its bounding box. The pressed point (10, 100) is not in it.
  const QList<QPoint> points = mosaic.GetPointListInside({10, 100}, {100, 10});
  ASSERT_FALSE(points.isEmpty());
  EXPECT_EQ(points.first(), QPoint(10, 10));
  EXPECT_EQ(points.last(), QPoint(100, 100));
  // The step is 6 px on both axes. The loop leaves out the last point, which is checked by its
  // position above.
  for (int i = 1; i < points.size() - 1; ++i) EXPECT_EQ(points[i], points[i - 1] + QPoint(6, 6));
  // A vertical segment: x stays clamped, y walks on.
  const QList<QPoint> vertical = mosaic.GetPointListInside({20, 0}, {20, 30});
  // 30 px in steps of 6 are y = 0, 6, 12, 18, 24 and 30, which makes six points.
  EXPECT_EQ(vertical.size(), 6);
  EXPECT_EQ(vertical.last(), QPoint(20, 30));
}

TEST(ScreenShotElementTest, MosaicCellsStayInsideTheElement) {
  QWidget region;
  region.resize(300, 200);
  struct Row {
    int size;
    QPoint point;
    int cells;
  };
  // Sizes 2, 4 and 6 give squares of 2 x 2, 4 x 4 and 5 x 5 cells. The last row lies 3 px from the
  // right edge and must still give four cells, so cells are kept inside the element instead of
  // being dropped.
  for (const Row& row : {Row{2, {50, 50}, 4}, Row{4, {50, 50}, 16}, Row{6, {50, 50}, 25}, Row{2, {297, 50}, 4}}) {
    // A new element for each row, so that cells marked as drawn for one row cannot satisfy the
    // check for the next.
    Element mosaic(row.size, Qt::red, Element::ElemMosaic, &region);
    mosaic.setGeometry(region.rect());
    const QList<QPoint> cells = mosaic.GetMosaicDrawPoint(row.point, mosaic.GetMosaicSide());
    EXPECT_EQ(cells.size(), row.cells) << row.size << " at " << row.point.x();
    for (const QPoint& cell : cells) {
      // The element is 300 x 200, so its last column is 299 and its last row 199.
      EXPECT_LE(cell.x(), 299);
      EXPECT_LE(cell.y(), 199);
      // Asking for the cells also leaves them marked as drawn.
      EXPECT_TRUE(mosaic.IsMosaicDrawed(cell));
    }
  }
}

TEST(ScreenShotElementTest, MosaicBlockColourIsTheAverageOfItsTwelvePixelBlock) {
  QWidget top;
  top.resize(300, 200);
  Element mosaic(2, Qt::red, Element::ElemMosaic, &top);
  mosaic.setGeometry(top.rect());
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(QColor(0, 0, 0));
  // Left half of the block white: the average is half grey.
  for (int y = 12; y < 24; ++y) {
    // White fills 6 of the 12 columns from x = 12 to 23, so 72 of the block's 144 pixels. The
    // average 72 * 255 / 144 is 127.5 and is cut to 127.
    for (int x = 12; x < 18; ++x) picture.setPixelColor(x, y, Qt::white);
  }
  mosaic.setBackgroundPixmap(QSharedPointer<QPixmap>::create(QPixmap::fromImage(picture)));
  EXPECT_EQ(mosaic.GetImageColorByPoint({14, 14}, {12, 12}, picture), QColor(127, 127, 127));
  Element withoutPicture(2, Qt::red, Element::ElemMosaic, &top);
  // The element has no background picture of its own, and the result is black even though a
  // picture is passed in.
  EXPECT_EQ(withoutPicture.GetImageColorByPoint({14, 14}, {12, 12}, picture), QColor(0, 0, 0));
}

TEST(ScreenShotElementTest, TextBoxIsPlacedInsideTheRegion) {
  struct Row {
    QSize region;
    QPoint press;
    QRect box;
  };
  // The box wants 200 x 30 px at the pressed point. At x = 250 it would end at 450 in a region 300
  // wide, so it moves left to 100. A region of 150 x 20 is smaller than the box, which shrinks to
  // fill it from (0, 0). At y = 190 it would end at 220, so it moves up to 170 while x stays 20.
  for (const Row& row : {Row{{300, 200}, {250, 10}, {100, 10, 200, 30}}, Row{{150, 20}, {100, 10}, {0, 0, 150, 20}},
                         Row{{300, 200}, {20, 190}, {20, 170, 200, 30}}}) {
    QWidget region;
    region.resize(row.region);
    Element text(16, Qt::red, Element::ElemText, &region);
    text.setGeometry(region.rect());
    text.setLineEditPos(row.press);
    EXPECT_EQ(text.getTextGeometry(), row.box);
  }
}

// The first two calls repeat the constructor's values and must leave the size at 16; the next two
// bring new values, which must reach the members.
TEST(ScreenShotElementTest, SameTextSizeOrColourChangesNothing) {
  QWidget region;
  region.resize(300, 200);
  Element text(16, Qt::red, Element::ElemText, &region);
  text.SetTextSize(16);
  text.SetTextColor(Qt::red);
  EXPECT_EQ(text.m_nSize, 16);
  text.SetTextSize(24);
  text.SetTextColor(Qt::blue);
  EXPECT_EQ(text.m_nSize, 24);
  EXPECT_EQ(text.m_color, QColor(Qt::blue));
}

// The frame outlines painted as filled bands are pixel for pixel what
// QPainter::drawRect paints, over a picture, at pixel ratios 1 and 2, and
// where the bands cannot be used (antialiasing, a transform, translucency).
TEST(ScreenShotOutlineTest, OutlineIsWhatDrawRectPaints) {
  struct Pen {
    const char* name;
    QPen pen;
  };
  // Odd and even widths are both here because they sit differently around the rectangle's edge,
  // and the joins differ because they decide how the corners look. Dashes and translucent colours
  // cannot be put together from overlapping solid bands.
  const Pen pens[] = {
      {"1 px black", QPen(Qt::black, 1)},
      {"2 px white", QPen(Qt::white, 2)},
      {"2 px blue, square cap, bevel join", QPen(QColor(0, 175, 255), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)},
      {"3 px, flat cap, miter join", QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)},
      {"4 px, round join", QPen(Qt::green, 4, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin)},
      {"dashed", QPen(Qt::yellow, 2, Qt::DashLine)},
      {"translucent", QPen(QColor(0, 180, 255, 180), 2)},
  };
  // Besides ordinary frames there is one that starts outside the picture, one just 5 px wide,
  // where a 4 px pen leaves hardly any gap, and one of 1 x 1 px, where opposite sides overlap.
  const QRect rects[] = {QRect(2, 2, 267, 175), QRect(0, 0, 271, 271), QRect(40, 31, 320, 240),
                         QRect(-5, -7, 120, 90), QRect(10, 10, 5, 40), QRect(100, 100, 1, 1)};
  struct Setup {
    const char* name;
    std::function<void(QPainter&)> apply;
  };
  // The shift of 3.5 px puts edges between pixels at ratio 1, which bands on whole pixels could
  // not reproduce.
  const Setup setups[] = {
      {"plain", [](QPainter&) {}},
      {"antialiased", [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); }},
      {"translated", [](QPainter& p) { p.translate(3.5, 2); }},
  };
  // Neighbouring pixels differ in colour, so a translucent outline that is blended over the wrong
  // pixel shows up in the comparison.
  QImage picture(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  // 2 ratios, 7 pens, 6 rectangles and 3 setups give 252 comparisons.
  for (const int ratio : {1, 2}) {
    for (const Pen& pen : pens) {
      for (const QRect& rect : rects) {
        for (const Setup& setup : setups) {
          // The image grows with the ratio and keeps the same logical size of 400 x 300, so the
          // same rectangles and pens cover twice as many device pixels at ratio 2.
          QImage expected(picture.size() * ratio, QImage::Format_RGB32);
          expected.setDevicePixelRatio(ratio);
          QImage actual = expected;
          for (QImage* image : {&expected, &actual}) {
            QPainter painter(image);
            // Covers the whole image, whose memory starts out uninitialised. It comes before the
            // setup, so the background is the same in each setup and just the outline is shifted
            // or smoothed.
            painter.drawImage(QRect(QPoint(0, 0), picture.size()), picture);
            setup.apply(painter);
            if (image == &expected) {
              painter.setPen(pen.pen);
              painter.drawRect(rect);
            } else {
              zxScreenShotCommonHelper::DrawRectOutline(painter, pen.pen, rect);
            }
          }
          EXPECT_EQ(actual, expected) << "ratio " << ratio << ", " << pen.name << ", " << setup.name << ", rect "
                                      << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        }
      }
    }
  }
}

TEST(ScreenShotRegionTest, HandlesWinInTheirOrderOnSmallRegions) {
  QWidget overlay;
  overlay.resize(400, 400);
  zxScreenWidget region(QSharedPointer<QPixmap>::create(400, 400), {100, 100}, &overlay);
  // The handles reach 6 px inward from their corner: the left and top ones cover 100 to 106, the
  // right and bottom ones 103 to 109. On a region this small they overlap, and the order of the
  // checks decides.
  region.setGeometry(100, 100, 10, 10);  // L,T = 100, R,B = 109
  // Without this static flag getRegion answers Inside for the corner too, as the last check of
  // this test shows.
  zxScreenWidget::s_bInit_ = true;
  struct Row {
    QPoint p;
    zxScreenWidget::HitRegion hit;
  };
  // (106, 106) belongs to the top-left and the bottom-right handle, and top-left wins. (103, 108)
  // belongs to bottom-right and bottom-left, and bottom-right wins. One pixel further left, at
  // 102, just bottom-left is in reach.
  const Row rows[] = {
      {{100, 100}, zxScreenWidget::TopLeft},    {{106, 106}, zxScreenWidget::TopLeft},
      {{107, 107}, zxScreenWidget::BottomRight}, {{103, 108}, zxScreenWidget::BottomRight},
      {{102, 108}, zxScreenWidget::BottomLeft},  {{108, 102}, zxScreenWidget::TopRight},
  };
  for (const Row& row : rows) EXPECT_EQ(region.getRegion(row.p), row.hit) << row.p.x() << "," << row.p.y();
  region.setGeometry(100, 100, 100, 100);  // R,B = 199
  // The edges reach 6 px inward as well: y = 106 is still Top and 107 is Inside, and Bottom
  // includes 193 = 199 - 6.
  const Row large[] = {
      {{100, 100}, zxScreenWidget::TopLeft}, {{199, 199}, zxScreenWidget::BottomRight},
      {{100, 199}, zxScreenWidget::BottomLeft}, {{199, 100}, zxScreenWidget::TopRight},
      {{103, 150}, zxScreenWidget::Left},    {{195, 150}, zxScreenWidget::Right},
      {{150, 106}, zxScreenWidget::Top},     {{150, 193}, zxScreenWidget::Bottom},
      {{150, 150}, zxScreenWidget::Inside},  {{150, 107}, zxScreenWidget::Inside},
  };
  for (const Row& row : large) EXPECT_EQ(region.getRegion(row.p), row.hit) << row.p.x() << "," << row.p.y();
  // The flag is static and would otherwise stay set for the tests that follow.
  zxScreenWidget::s_bInit_ = false;
  EXPECT_EQ(region.getRegion({100, 100}), zxScreenWidget::Inside);
}

TEST(ScreenShotRegionTest, SpanningTreatsTheMovingPointAsExclusive) {
  QWidget overlay;
  overlay.resize(400, 400);
  zxScreenWidget region(QSharedPointer<QPixmap>::create(400, 400), {10, 10}, &overlay);
  // Measured from the start at (10, 10): 20 - 10 = 10 wide and 15 - 10 = 5 high, so the last
  // column covered is 19 and the last row 14.
  region.onMouseChange(20, 15);
  EXPECT_EQ(region.geometry(), QRect(10, 10, 10, 5));
  // The width 10 - 10 = 0 is raised to 1, so the region does not become empty.
  region.onMouseChange(10, 40);
  EXPECT_EQ(region.geometry(), QRect(10, 10, 1, 30));
  region.onMouseChange(-5, 40);  // ignored
  EXPECT_EQ(region.geometry(), QRect(10, 10, 1, 30));
}

TEST(ScreenShotRegionTest, SizeLabelSitsAboveTheRegionOrInsideAtTheTop) {
  QWidget overlay;
  overlay.resize(800, 600);
  zxScreenShotRect label(&overlay);
  label.onSizeChange(QRect(0, 0, 300, 200));
  EXPECT_EQ(label.text(), QStringLiteral("300 * 200"));
  label.onPostionChange(40, 100);
  // The label ends 1 px above the region. For a region at y = 3 that would be a negative position,
  // so the label then takes the region's own y; an x of -5 is raised to 0.
  EXPECT_EQ(label.pos(), QPoint(40, 100 - label.height() - 1));
  label.onPostionChange(-5, 3);  // at the top edge: inside the region's corner
  EXPECT_EQ(label.pos(), QPoint(0, 3));
  // isVisible would be false here because the overlay itself is not shown; isHidden tells whether
  // the label was asked to show.
  EXPECT_FALSE(label.isHidden());
}

// Each test gets a new fixture and with it a new profile. The tests count on starting without
// remembered sizes and colours.
class ScreenShotToolTest : public ::testing::Test {
 protected:
  beamora::testing::TempProfile profile;
};

TEST_F(ScreenShotToolTest, FirstRunDefaultsAndTheActiveToolToggle) {
  QWidget overlay;
  overlay.resize(800, 600);
  zxScreenshotDrawTool tool(&overlay, -1, QStringLiteral("zxScreenshotDrawTool"));
  QList<bool> operatorSignals;
  QObject::connect(&tool, &zxScreenshotDrawTool::signalScreenShotOperator,
                   [&](bool draw) { operatorSignals.append(draw); });
  tool.onPenClick();
  auto data = tool.getCurrentDrawToolData();
  EXPECT_EQ(data.type, zxScreenshotDrawTool::OpPen);
  // With nothing remembered the pen starts at 2 px in red and the text at size 16.
  EXPECT_EQ(data.size, 2);
  EXPECT_EQ(data.color, QColor(245, 34, 45));
  tool.onTextClick();
  data = tool.getCurrentDrawToolData();
  EXPECT_EQ(data.size, 16);
  EXPECT_EQ(tool.currentStyle(), zxScreenshotDrawTool::StyleText);
  tool.onTextClick();  // the active tool again: closes the row
  EXPECT_EQ(tool.currentStyle(), zxScreenshotDrawTool::StyleClose);
  tool.onTextClick();
  EXPECT_EQ(tool.currentStyle(), zxScreenshotDrawTool::StyleText);
  // One signal per click: the pen opens its row, the text tool takes over, the second click on it
  // closes the row, the third opens it again.
  EXPECT_EQ(operatorSignals, QList<bool>({true, true, false, true}));
}

TEST_F(ScreenShotToolTest, RememberedSizesAndColoursReachTheProfileOnlyWhenChanged) {
  QWidget overlay;
  overlay.resize(800, 600);
  {
    // The tool lives in a block of its own, so a write made while it is destroyed would be noticed
    // as well.
    zxScreenshotDrawTool tool(&overlay, -1, QStringLiteral("zxScreenshotDrawTool"));
    tool.onRectangleClick();
    tool.onRectangleClick();
  }
  // -7 is no value the tool would store, so getting it back means that the entry does not exist.
  EXPECT_EQ(UserEnv::Instance()->GetProfile(QStringLiteral("short_cut_record_RectangleSize"), -7), -7);
  {
    zxScreenshotDrawTool tool(&overlay, -1, QStringLiteral("zxScreenshotDrawTool"));
    tool.onRectangleClick();
    // Size and colour go to the tool that is active at that moment, here the rectangle.
    tool.onHighClick();
    tool.onBlueClick();
    QList<QColor> textColours;
    QObject::connect(&tool, &zxScreenshotDrawTool::signalTextColorChange, [&](const QColor& c) { textColours.append(c); });
    tool.onPenClick();
    tool.onGreenClick();  // the pen's colour: remembered, no text signal
    EXPECT_TRUE(textColours.isEmpty());
  }
  EXPECT_EQ(UserEnv::Instance()->GetProfile(QStringLiteral("short_cut_record_RectangleSize"), -7), 6);
  EXPECT_EQ(UserEnv::Instance()->GetProfile(QStringLiteral("short_cut_record_RectangleColor"), -7),
            static_cast<int>(zxScreenshotDrawTool::ClrBlue));
  EXPECT_EQ(UserEnv::Instance()->GetProfile(QStringLiteral("short_cut_record_PenColor"), -7),
            static_cast<int>(zxScreenshotDrawTool::ClrGreen));
  // A new tool has just the profile to go by, so size 6 and the blue prove that the values are
  // read back and not just written.
  zxScreenshotDrawTool again(&overlay, -1, QStringLiteral("zxScreenshotDrawTool"));
  again.onRectangleClick();
  const auto data = again.getCurrentDrawToolData();
  EXPECT_EQ(data.size, 6);
  EXPECT_EQ(data.color, QColor(0, 123, 255));
}

TEST_F(ScreenShotToolTest, BarStaysOnTheScreen) {
  QWidget overlay;
  overlay.setGeometry(0, 0, 1000, 700);
  zxScreenshotDrawTool tool(&overlay, -1, QStringLiteral("zxScreenshotDrawTool"));
  tool.resize(300, 40);
  // Enough room below: right edge 8 px right of the selection's, just below it.
  tool.onSizeChange(QRect(400, 100, 300, 200));
  // The bar is aligned to the right: 400 + 300 - 300 + 8 = 408. The selection ends at 100 + 200 =
  // 300, where the bar starts.
  EXPECT_EQ(tool.pos(), QPoint(400 + 300 - 300 + 8, 300));
  // Too close to the bottom (with the closed row's 50 px reserve): above the selection.
  tool.onSizeChange(QRect(400, 500, 300, 140));
  // The selection ends at 640. The bar alone would fit, 640 + 40 = 680, but with the 50 px reserve
  // it needs 730 of the 700 px, so it goes above, to y = 457.
  EXPECT_EQ(tool.pos().y(), 500 - 4 - 40 + 1);
  // At the left edge with a bar wider than the selection: pushed right.
  tool.onSizeChange(QRect(0, 100, 50, 50));
  // Aligned to the right it would start at 0 + 50 - 300 + 8 = -242, which is raised to 0.
  EXPECT_EQ(tool.pos().x(), 0);
}

TEST(ScreenShotSaveTest, SaveAsNamesAndFolders) {
  QTemporaryDir dir;
  QDir(dir.path()).mkdir(QStringLiteral("a.b"));
  QPixmap picture(40, 30);
  picture.fill(Qt::green);
  QStringList stored;
  auto* mgr = zxScreenShotSaveMgr::getInstance();
  EXPECT_TRUE(mgr->GetLastFilePath().isEmpty());
  mgr->SaveLastFilePath(QStringLiteral("/nowhere"));  // no hook: nothing
  // The first function takes the folder of a saved file, the second gives back the last one. Both
  // refer to locals of this test, so they must be taken out of the singleton before it ends.
  mgr->setScreenShotPathFunc([&](const QString& folder) { stored.append(folder); },
                             [&] { return stored.isEmpty() ? QString() : stored.last(); });
  struct Row {
    QString answer;
    QString written;
    const char* format;
  };
  // A name without a dot gets .png added, and .jpg selects JPEG. In the third answer the dot is in
  // the folder name: nothing is added and the data is PNG.
  const Row rows[] = {
      {dir.filePath(QStringLiteral("shot")), dir.filePath(QStringLiteral("shot.png")), "png"},
      {dir.filePath(QStringLiteral("shot.jpg")), dir.filePath(QStringLiteral("shot.jpg")), "jpeg"},
      {dir.filePath(QStringLiteral("a.b/shot")), dir.filePath(QStringLiteral("a.b/shot")), "png"},
  };
  for (const Row& row : rows) {
    QList<uibusiness::common::FileDialogRequest> asked;
    // Stands in for the file dialog and answers at once. It is set anew for each row because it
    // refers to the row and to its list of requests.
    uibusiness::common::SetFileDialogHook([&](const uibusiness::common::FileDialogRequest& request) {
      asked.append(request);
      return QStringList{row.answer};
    });
    mgr->SaveScreenShotImage(picture, dir.filePath(QStringLiteral("offered")));
    // Saving is put off to a timer; calling the slot directly does the work now, without an event
    // loop.
    mgr->SlotOnSaveImage();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, uibusiness::common::FileDialogKind::kSaveFile);
    EXPECT_EQ(asked[0].filter, QStringLiteral("image(*.png *.bmp *.jpg)"));
    QFile file(row.written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row.written.toStdString();
    const QByteArray head = file.read(4);
    // The format is judged by the first bytes of the file, not by its name, since the third file
    // has no suffix.
    if (QByteArray(row.format) == "png") EXPECT_EQ(head, QByteArray("\x89PNG", 4));
    else EXPECT_EQ(head.left(2), QByteArray("\xff\xd8", 2));
    EXPECT_EQ(stored.last(), QFileInfo(row.written).absolutePath());
  }
  // Both the dialog hook and the path functions hold references to locals that are about to go
  // away.
  uibusiness::common::SetFileDialogHook({});
  mgr->setScreenShotPathFunc({}, {});
  mgr->SaveScreenShotImage(QPixmap(), QString());  // the pending timer then saves nothing
}

}  // namespace
