/*
 * Covers the screen under the cursor with a dimmed still of itself and lets the user pick a part
 * of it. The picture is grabbed before the overlay is shown; then moves highlight the window under
 * the cursor, a press creates the region, and the release either takes that window or keeps the
 * dragged rectangle and brings up the tool bar. ConnectRegion ties the region to the label,
 * magnifier, tool bar and border, and destroyScreen undoes it, so the user can start again on the
 * same picture. One overlay exists at a time through Instance, and closing or hiding it clears
 * sIsActivity, which makes the next call build a new one.
 */
#include "uibusiness/screenshot/zx_screenshot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "marlui/cjugder_update.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/theme_helper.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_style.h"
#include "uibusiness/screenshot/zx_screen_widget.h"
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"
#include "uibusiness/screenshot/zx_screenshot_common_helper.h"
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"

zxScreenShot* zxScreenShot::self_ = nullptr;
// True from just before the overlay is built until it is hidden or closed. An overlay still in
// self_ while this is false is spent and gets replaced.
bool zxScreenShot::sIsActivity = false;
// Gates Instance and beginShot. Clearing it does not close a running overlay, but Instance then
// returns null even while one is up, so callers have to test the result.
bool zxScreenShot::sAllow = true;
std::recursive_mutex zxScreenShot::sMutex;

namespace {

constexpr const char* kTag = "zxScreenShot";
constexpr int kHoveredPenWidth = 2;

QString Address(const void* p) { return QString::asprintf("%p", p); }

// A theme entry that does not parse to a valid colour yields the fallback.
QColor ThemeColor(const char* name, const QColor& fallback) {
  const QColor color(ThemeHelper::GetColor(QString::fromLatin1(name)));
  return color.isValid() ? color : fallback;
}

// An arrow pointer of 29 × 45 pixels, its tip at (15, 23).
QPixmap BuiltInCursor() {
  QPixmap pixmap(29, 45);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath arrow;
  arrow.moveTo(15, 23);
  arrow.lineTo(15, 39);
  arrow.lineTo(19, 35);
  arrow.lineTo(22, 42);
  arrow.lineTo(25, 41);
  arrow.lineTo(22, 34);
  arrow.lineTo(27, 34);
  arrow.closeSubpath();
  painter.setPen(QPen(QColor(20, 20, 20), 1.2));
  painter.setBrush(QColor(250, 250, 250));
  painter.drawPath(arrow);
  return pixmap;
}

}  // namespace

namespace uibusiness::screenshot {

// Turns overlay units into pixels of the grabbed picture. Without Qt's scaling the ratio comes
// from the screen under the cursor and the position is cut down; with it the picture's own ratio
// applies and the position is rounded. At ratio 1.5, x 11 and width 101 become 16 and 152 in the
// first case, 17 and 152 in the second. The result is null when no screen is found, and the
// callers then draw nothing.
QRect ScaleIntoGrab(const QRect& rect, const QPixmap& grab) {
  if (!IsEnableQtHighDpiScaling()) {
    QScreen* screen = zxScreenShot::GetCursorPosScreen();
    if (!screen) return {};
    const qreal r = screen->devicePixelRatio();
    return QRect(static_cast<int>(rect.x() * r), static_cast<int>(rect.y() * r),
                 static_cast<int>(std::round(rect.width() * r)), static_cast<int>(std::round(rect.height() * r)));
  }
  const qreal r = grab.devicePixelRatio();
  return QRect(static_cast<int>(std::round(rect.x() * r)), static_cast<int>(std::round(rect.y() * r)),
               static_cast<int>(std::round(rect.width() * r)), static_cast<int>(std::round(rect.height() * r)));
}

}  // namespace uibusiness::screenshot

// ---- class-wide operations

zxScreenShot* zxScreenShot::Instance() {
  // A spent overlay is retired before the permission test, so it goes even when no new one may be
  // made. deleteLater lets handlers still running on it finish.
  if (!sIsActivity && self_) {
    self_->deleteLater();
    self_ = nullptr;
  }
  if (!sAllow) return nullptr;
  if (!self_) {
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    // Tested again under the lock, as another caller may have built the overlay between the first
    // test and the lock.
    if (!self_) {
      sIsActivity = true;
      self_ = new zxScreenShot;
      InitQWidgetWindowForMac(self_, true, true, false, false);
    }
  }
  return self_;
}

bool zxScreenShot::beginShot() {
  MARLUI_LOG_INFO(kTag, "beginShot, allow {}", sAllow);
  if (!sAllow) return false;
  // Instance returns null only when sAllow is false, which has just been ruled out.
  Instance()->show();
  return true;
}

void zxScreenShot::SetAllowScreenShot(bool allow) {
  MARLUI_LOG_INFO(kTag, "SetAllowScreenShot, allow {}", allow);
  sAllow = allow;
}

// Frees a spent overlay; an active one is left alone.
void zxScreenShot::destroy() {
  if (!sIsActivity && self_) {
    self_->deleteLater();
    self_ = nullptr;
  }
}

QScreen* zxScreenShot::GetCursorPosScreen() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  QDesktopWidget* desktop = QApplication::desktop();
  const int number = desktop ? desktop->screenNumber(QCursor::pos()) : -1;
  // A cursor outside the known screens gives -1 and falls back to the primary screen. That may be
  // null as well, so callers check.
  if (number >= 0 && number < screens.size()) return screens[number];
  return QGuiApplication::primaryScreen();
}

// ---- the overlay

zxScreenShot::zxScreenShot() : zxWidget(nullptr) {
  setObjectName(QStringLiteral("zxScreenShot"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  // Closing must not delete the object at once: closeEvent schedules that itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  ResetFirstSetHighDpi();
  SetQssRequests({QStringLiteral("zx_screen_shot")});
  setListenType(QStringLiteral("zxScreenShot"));
  SetHighDpiWidget(this);
  m_dpiJudge = new CJugderUpdate(this);
  m_dpiJudge->setJudgerTime(1000);
  m_dpiJudge->setFirstActionIfIdle(false);
  m_pHighDpiJudger = m_dpiJudge;
  connect(m_dpiJudge, &CJugderUpdate::SignalJudgeAction, this, &zxScreenShot::OnDpiChangeTimer);
  connect(zxHighDpiManager::getInstance(), &zxHighDpiManager::SignalHighDpiChangeForMajor, this,
          [this](QWidget* widget) { HighDpiChangeForMajorHandler(widget); });
  connect(zxHighDpiManager::getInstance(), &zxHighDpiManager::SignalHighDpiChangeForMinor, this,
          [this](QWidget* widget) { HighDpiChangeForMinorHandler(widget); });

  initCursor(QString());
  // The picture has to be taken before the first show, or the overlay would be in it. The
  // magnifier below is handed m_grab, so it comes after this step.
  initGlobalScreen();
  initAmplifier({});
  initMeasureWidget();
  initDrawToolBar();

  InitWndRegular(false);
  setGeometry(getScreenRect());
  activateWindow();
  SetWidgetTopLevel(this);
  setMouseTracking(true);
  const QPoint local = mapFromGlobal(QCursor::pos());
  emit cursorPosChange(local.x(), local.y());
  // Highlights the window under the cursor at once, without waiting for the first mouse move.
  updateMouse();
  show();
  activateWindow();
  MARLUI_LOG_INFO(kTag, "[{}][{}]", "zxScreenShot", Address(this));
}

zxScreenShot::~zxScreenShot() {
  MARLUI_LOG_INFO(kTag, "[{}][{}]", "~zxScreenShot", Address(this));
  zxScreenShotCommonHelper::ReleaseGrabImage();
}

void zxScreenShot::init() { InitQWidgetWindowForMac(this, true, true, false, false); }

// Fixed at the first valid answer, so the overlay stays on its screen when the cursor moves to
// another.
QRect zxScreenShot::getScreenRect() {
  if (!m_screenRect.isValid()) {
    QDesktopWidget* desktop = QApplication::desktop();
    if (desktop) m_screenRect = desktop->screenGeometry(QCursor::pos());
  }
  return m_screenRect;
}

QSharedPointer<QPixmap> zxScreenShot::getGlobalScreen() {
  if (m_grab) return m_grab;
  QScreen* screen = GetCursorPosScreen();
  if (!screen) {
    MARLUI_LOG_WARN(kTag, "[{}][screen is null]", "getGlobalScreen");
    return {};
  }
  const QRect rect = getScreenRect();
  MARLUI_LOG_INFO(kTag, "[{}][rect:{}, {}, {}, {};PixelRatio:{}]", "getGlobalScreen", rect.x(), rect.y(),
                  rect.width(), rect.height(), screen->devicePixelRatio());
  // Desktop coordinates made relative to the screen: a screen whose corner is at (1920, 0) gives
  // (0, 0).
  const QPoint local = rect.topLeft() - screen->geometry().topLeft();
  // Grabbed once and then shared by the magnifier, the region and paintEvent. When no screen was
  // found nothing is stored, so a later call tries again.
  m_grab = QSharedPointer<QPixmap>::create(screen->grabWindow(0, local.x(), local.y(), rect.width(), rect.height()));
  return m_grab;
}

QSharedPointer<QPixmap> zxScreenShot::initGlobalScreen() {
  if (!m_origin) {
    QSharedPointer<QPixmap> grab = getGlobalScreen();
    if (grab) {
      m_origin = QSharedPointer<QPixmap>::create(grab->copy());
      // Dimmed once here, so that painting is a plain copy. Black at alpha 160 leaves 95 parts of
      // 255: white turns into grey 95.
      m_dimmed = m_origin->copy();
      QPainter dim(&m_dimmed);
      dim.fillRect(QRect(QPoint(0, 0), m_dimmed.size()), QColor(0, 0, 0, 160));
      // The picture covers every pixel the overlay paints: no background fill under it.
      setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
  }
  return m_origin;
}

void zxScreenShot::initCursor(const QString& path) {
  QPixmap picture = path.isEmpty() ? BuiltInCursor() : QPixmap(path);
  if (picture.isNull()) picture = BuiltInCursor();
  // The hot spot is the tip of the built-in arrow. A picture loaded from a path gets the same one,
  // so its tip has to sit at (15, 23) too.
  setCursor(QCursor(picture, 15, 23));
}

void zxScreenShot::initAmplifier(QSharedPointer<QPixmap> grab) {
  if (!grab) grab = m_grab;
  m_amplifier = new zxScreenShotAmplifier(grab, this);
  connect(this, &zxScreenShot::cursorPosChange, m_amplifier.data(), &zxScreenShotAmplifier::onPostionChange);
  m_amplifier->show();
  m_amplifier->raise();
}

void zxScreenShot::initMeasureWidget() {
  m_sizeLabel = new zxScreenShotRect(this);
  m_sizeLabel->raise();
}

void zxScreenShot::initDrawToolBar() {
  m_tool = new zxScreenshotDrawTool(this, -1, QStringLiteral("zxScreenshotDrawTool"));
  m_tool->hide();
}

// Needs m_region set, and does nothing without one. Turning off matters before the region is
// deleted, so that its last move, size or exit signals no longer reach the overlay and its
// helpers.
void zxScreenShot::ConnectRegion(bool on) {
  zxScreenWidget* region = m_region.data();
  zxScreenshotDrawTool* tool = m_tool.data();
  if (!region) return;
  if (on) {
    // Makes the region follow the cursor during the first drag; the button release takes this
    // connection away again.
    connect(this, &zxScreenShot::cursorPosChange, region, &zxScreenWidget::onMouseChange);
    connect(this, &zxScreenShot::doubleClick, region, &zxScreenWidget::onSaveScreen);
    connect(region, &zxScreenWidget::sizeChange, m_sizeLabel.data(), &zxScreenShotRect::onSizeChange);
    connect(region, &zxScreenWidget::sizeChange, m_amplifier.data(), &zxScreenShotAmplifier::onSizeChange);
    connect(region, &zxScreenWidget::sizeChange, tool, &zxScreenshotDrawTool::onSizeChange);
    connect(region, &zxScreenWidget::postionChange, m_sizeLabel.data(), &zxScreenShotRect::onPostionChange);
    connect(region, &zxScreenWidget::postionChange, tool, &zxScreenshotDrawTool::onPostionChange);
    connect(region, &zxScreenWidget::hideScreenShotRect, this, &zxScreenShot::onHideScreenShotRect);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotOk, region, &zxScreenWidget::onSaveScreen);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotCancel, region, &zxScreenWidget::onCancelClick);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotSave, region, &zxScreenWidget::onSaveScreenOther);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotUndo, region, &zxScreenWidget::onUndoOperator);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotRedo, region, &zxScreenWidget::onRedoOperator);
    connect(tool, &zxScreenshotDrawTool::signalScreenShotOperator, region, &zxScreenWidget::onOpStatusChange);
    connect(tool, &zxScreenshotDrawTool::signalTextSizeChange, region, &zxScreenWidget::slotDrawToolTextSizeChange);
    connect(tool, &zxScreenshotDrawTool::signalTextColorChange, region, &zxScreenWidget::slotDrawToolTextColorChange);
    connect(region, &zxScreenWidget::exitDrawStatus, this, &zxScreenShot::exitDrawStatus);
    // Unique: made for every region and never undone, each copy queued one more
    // exit, which dropped the next region as soon as the user began it.
    connect(this, &zxScreenShot::signalAsyncexitDrawStatus, this, &zxScreenShot::exitDrawStatus,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(region, &zxScreenWidget::SignalScreenShotSuccess, this, &zxScreenShot::SignalScreenShotSuccess);
    connect(region, &zxScreenWidget::SignalQuitScreenShot, this, &zxScreenShot::SignalQuitScreenShot);
    connect(region, &zxScreenWidget::sizeChange, this, &zxScreenShot::onSizeChange);
    connect(region, &zxScreenWidget::postionChange, this, &zxScreenShot::onPostionChange);
    return;
  }
  disconnect(this, &zxScreenShot::doubleClick, region, &zxScreenWidget::onSaveScreen);
  disconnect(region, &zxScreenWidget::sizeChange, m_sizeLabel.data(), &zxScreenShotRect::onSizeChange);
  disconnect(region, &zxScreenWidget::sizeChange, tool, &zxScreenshotDrawTool::onSizeChange);
  disconnect(region, &zxScreenWidget::postionChange, m_sizeLabel.data(), &zxScreenShotRect::onPostionChange);
  disconnect(region, &zxScreenWidget::postionChange, tool, &zxScreenshotDrawTool::onPostionChange);
  disconnect(region, &zxScreenWidget::hideScreenShotRect, this, &zxScreenShot::onHideScreenShotRect);
  // Drops every connection from the tool bar to the region in one call. Those of the region not
  // listed here end when Qt destroys it.
  disconnect(tool, nullptr, region, nullptr);
  disconnect(region, &zxScreenWidget::exitDrawStatus, this, &zxScreenShot::exitDrawStatus);
  disconnect(region, &zxScreenWidget::sizeChange, this, &zxScreenShot::onSizeChange);
  disconnect(region, &zxScreenWidget::postionChange, this, &zxScreenShot::onPostionChange);
}

// Returns the existing region untouched, so a press beside a finished selection does not start
// another. That also leaves m_start and m_selecting as they were.
zxScreenWidget* zxScreenShot::createScreen(const QPoint& p) {
  if (m_region) return m_region.data();
  m_region = new zxScreenWidget(m_grab, p, this);
  // The border is a sibling larger than the region, since a widget cannot paint outside itself. It
  // lets the mouse through, and eventFilter paints it. Region and border are created last and so
  // lie above the older children, which is why the tool bar and the magnifier are raised when
  // needed.
  m_border = new zxWidget(this);
  m_border->setObjectName(QStringLiteral("zxScreenShotBorder"));
  m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_border->installEventFilter(this);
  m_border->hide();
  ConnectRegion(true);
  m_region->setDrawToolObj(m_tool.data());
  m_region->activateWindow();
  m_start = p;
  m_selecting = true;
  return m_region.data();
}

void zxScreenShot::destroyScreen() {
  if (!m_region) return;
  ConnectRegion(false);
  // Neither pointer is reset by hand, yet createScreen and the release handler test m_region: they
  // rely on it turning null on deletion. The region's destructor also clears s_bInit_, and with
  // that the window highlight resumes.
  delete m_region.data();
  delete m_border.data();
  m_selecting = false;
  update();
}

// Goes back to picking a window: label and tool bar vanish, the magnifier returns and the region
// is deleted. False means there was no region, which the right button takes as leave to quit.
bool zxScreenShot::exitDrawStatus(const QPoint& pt) {
  if (!m_region) return false;
  if (m_sizeLabel) m_sizeLabel->hide();
  if (m_amplifier) {
    m_amplifier->onPostionChange(pt.x(), pt.y());
    m_amplifier->show();
  }
  updateMouse();
  hideDrawToolBar();
  destroyScreen();
  return true;
}

void zxScreenShot::showDrawToolBar() {
  if (!m_tool) return;
  m_tool->raise();
  m_tool->show();
  // Hands over the present geometry through the slot that also follows later size changes.
  if (m_region) m_tool->onSizeChange(m_region->geometry());
}

void zxScreenShot::hideDrawToolBar() {
  if (m_tool) m_tool->hide();
}

void zxScreenShot::onHideScreenShotRect() {
  if (m_sizeLabel) m_sizeLabel->hide();
  // repaint() paints before it returns, while update() would wait for the event loop, and the
  // caller goes on to grab the picture right away.
  repaint();
}

void zxScreenShot::onSizeChange(const QRect& rc) {
  if (!m_border) return;
  // Twice the offset used in onPostionChange for an even round width, so the border sticks out
  // equally on both sides. With a round width of 6 and a line of 1, extra is 10 and the offset 5:
  // a region of 200 x 100 at (50, 40) gets a border of 210 x 110 at (45, 35).
  const int extra = m_borderRoundWidth + 4 * m_borderWidth;
  m_border->resize(rc.width() + extra, rc.height() + extra);
}

void zxScreenShot::onPostionChange(int x, int y) {
  if (!m_border) return;
  const int d = m_borderRoundWidth / 2 + 2 * m_borderWidth;
  m_border->move(x - d, y - d);
  // The border stays hidden until it has a place.
  if (m_border->isHidden()) m_border->show();
}

void zxScreenShot::SlotOnTimerFullScreen() {
  show();
  setGeometry(getScreenRect());
}

void zxScreenShot::updateMouse() {
  QRect rect;
  zxScreenShotCommonHelper::getCurrentWindowFromCursor(rect, this);
  // The helper's rectangle is in global coordinates; its corner is moved into the overlay's and
  // its size kept.
  rect.moveTopLeft(mapFromGlobal(rect.topLeft()));
  const QRect before = m_hovered;
  m_hovered = rect;
  if (m_amplifier) m_amplifier->onSizeChange(rect);
  emit findChildWind(rect);
  // Repaints the old and the new highlight, and nothing when the cursor stays within the same
  // window.
  if (before != rect) {
    UpdateHovered(before);
    UpdateHovered(rect);
  }
}

void zxScreenShot::UpdateHovered(const QRect& hovered) {
  // The rectangle and its frame, which reaches past its edges by the pen's width.
  if (hovered.isValid()) update(hovered.adjusted(-kHoveredPenWidth, -kHoveredPenWidth, kHoveredPenWidth, kHoveredPenWidth));
}

// More than one pixel on both axes: offsets (2, 2) pass, (1, 50) do not.
bool zxScreenShot::validQPointFromStart(const QPoint& point) const {
  return std::abs(point.x() - m_start.x()) > 1 && std::abs(point.y() - m_start.y()) > 1;
}

void zxScreenShot::InitWndRegular(bool) { LogNotAvailableOnce("InitWndRegular"); }

void zxScreenShot::OnDpiChangeTimer() { ResetHighDpiChangeBaseAction(this, IsFirstSetHighDpi()); }

bool zxScreenShot::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the paint event before the border does, and returning true keeps the border's
  // own painting from running.
  if (watched == m_border.data() && event->type() == QEvent::Paint) {
    PaintBorder(m_border.data());
    return true;
  }
  return zxWidget::eventFilter(watched, event);
}

void zxScreenShot::PaintBorder(QWidget* border) {
  if (!m_region) return;
  QPainter painter(border);
  const QColor main = ThemeColor("main_6", QColor(0, 123, 255));
  const int o = m_borderRoundWidth / 2 + m_borderWidth;
  const int w = m_region->width();
  const int h = m_region->height();
  painter.setPen(QPen(main, m_borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  // Runs just outside the region. With a round width of 6, a line of 1 and a region 200 wide, the
  // region covers x 5 to 204 of the border, and the lines fall on 4 and 205.
  const QRect frame(QPoint(o, o), QPoint(w - 1 + o + m_borderWidth, h - 1 + o + m_borderWidth));
  painter.drawRect(frame);
  painter.setPen(QPen(main, 1));
  painter.setBrush(ThemeColor("light_gray_1", QColor(240, 240, 240)));
  const int r = m_borderRoundWidth / 2;
  const QPoint centres[] = {
      frame.topLeft(),
      QPoint(frame.left(), frame.bottom()),
      QPoint(frame.right(), frame.top()),
      frame.bottomRight(),
      QPoint(frame.left(), border->height() / 2),
      QPoint(frame.right(), border->height() / 2),
      QPoint(border->width() / 2, frame.top()),
      QPoint(border->width() / 2, frame.bottom()),
  };
  // Eight round handles, at the corners and the middles of the sides. They are only drawn: the
  // mouse passes through, and getRegion does the hit test.
  for (const QPoint& c : centres) painter.drawEllipse(QRect(c.x() - r, c.y() - r, 2 * r, 2 * r));
}

void zxScreenShot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) createScreen(event->localPos().toPoint());
}

void zxScreenShot::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->localPos().toPoint();
  emit cursorPosChange(p.x(), p.y());
  if (!m_selecting) {
    // With a finished region on show, the highlight stays off.
    if (!zxScreenWidget::s_bInit_) {
      SetWidgetTopLevel(this);
      updateMouse();
    }
  } else {
    if (m_amplifier) m_amplifier->raise();
    const QRect before = m_hovered;
    // The first move after a press clears the highlight. The release relies on this: a highlight
    // that is still valid means a click without a move.
    m_hovered = QRect();
    UpdateHovered(before);
  }
  zxWidget::mouseMoveEvent(event);
}

void zxScreenShot::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->localPos().toPoint();
  if (event->button() == Qt::RightButton) {
    // The right button goes back one step at a time: it drops the region if there is one, else it
    // ends the screenshot.
    if (!exitDrawStatus(p)) {
      MARLUI_LOG_INFO(kTag, "[{}][right button exit]", "mouseReleaseEvent");
      emit SignalQuitScreenShot(false);
      close();
    }
    return;
  }
  if (event->button() == Qt::LeftButton && m_selecting && m_region && m_amplifier) {
    // A click takes the highlighted window as the region.
    if (p == m_start && m_hovered.isValid()) {
      m_region->setGeometry(m_hovered);
      m_region->show();
      showDrawToolBar();
      const QRect before = m_hovered;
      m_hovered = QRect();
      UpdateHovered(before);
    } else if (m_region->isVisible()) {
      if (std::abs(p.x() - m_start.x()) < 2 || std::abs(p.y() - m_start.y()) < 2) {
        // A drag less than two pixels wide or high counts as a slip and drops the region. The
        // signal is queued, so the deletion waits until this handler has finished with m_region
        // below.
        emit signalAsyncexitDrawStatus(p);
      } else {
        showDrawToolBar();
      }
    }
    // The region is fixed now: it stops following the cursor, and the magnifier is hidden and no
    // longer told its size.
    disconnect(this, &zxScreenShot::cursorPosChange, m_region.data(), &zxScreenWidget::onMouseChange);
    m_amplifier->hide();
    disconnect(m_region.data(), &zxScreenWidget::sizeChange, m_amplifier.data(), &zxScreenShotAmplifier::onSizeChange);
    m_selecting = false;
  }
  zxWidget::mouseReleaseEvent(event);
}

void zxScreenShot::mouseDoubleClickEvent(QMouseEvent*) {
  MARLUI_LOG_INFO(kTag, "[{}]", "mouseDoubleClickEvent");
  emit doubleClick();
}

void zxScreenShot::keyPressEvent(QKeyEvent* event) {
  // Escape ends the screenshot even when a region exists, unlike the right button.
  if (event->key() == Qt::Key_Escape) {
    MARLUI_LOG_INFO(kTag, "[{}][Key_Escape exit]", "keyPressEvent");
    emit SignalQuitScreenShot(false);
    close();
    return;
  }
  event->ignore();
}

void zxScreenShot::paintEvent(QPaintEvent* event) {
  if (!m_origin || m_origin->isNull()) {
    MARLUI_LOG_ERROR(kTag, "[{}][OriginPainting is null]", "paintEvent");
    return;
  }
  QPainter painter(this);
  const QRect area(0, 0, getScreenRect().width(), getScreenRect().height());
  // The origin picture dimmed with black of alpha 160, painted in once; only
  // the dirty rectangles are drawn, each as a plain copy of its part, and the
  // hovered window's part is left to the undimmed picture drawn over it.
  const bool undimmed = m_hovered.isValid() && m_grab;
  // Cut to the screen area, since the scale below maps just that area onto the picture.
  QRegion dirty = event->region() & area;
  // The magnifier paints over its opaque part in the same pass, so what lies
  // under it is left out (the rest of its box shows the overlay through).
  if (m_amplifier && m_amplifier->isVisible()) {
    const QRect covered = m_amplifier->opaqueRect();
    if (!covered.isNull()) dirty -= covered.translated(m_amplifier->pos());
  }
  const QRegion dimmed = undimmed ? dirty.subtracted(QRegion(m_hovered)) : dirty;
  // Picture pixels per overlay unit. With a picture 3840 wide on an overlay of 1920 this is 2, so
  // a part 50 wide at x 10 reads 100 pixels from x 20.
  const qreal sx = static_cast<qreal>(m_dimmed.width()) / area.width();
  const qreal sy = static_cast<qreal>(m_dimmed.height()) / area.height();
  for (const QRect& part : dimmed) {
    painter.drawPixmap(QRectF(part), m_dimmed, QRectF(part.x() * sx, part.y() * sy, part.width() * sx, part.height() * sy));
  }
  if (undimmed) {
    QPen pen = painter.pen();
    pen.setColor(QColor(0, 175, 255));
    pen.setWidth(kHoveredPenWidth);
    // Drawn before the window's picture, which then covers whatever of the frame lies inside the
    // rectangle. The other order would look different.
    zxScreenShotCommonHelper::DrawRectOutline(painter, pen, m_hovered);
    // Scaled once per hovered rectangle: the scale asks for the screen under the cursor, a server round trip.
    if (m_hoveredSourceFor != m_hovered) {
      m_hoveredSource = uibusiness::screenshot::ScaleIntoGrab(m_hovered, *m_grab);
      m_hoveredSourceFor = m_hovered;
    }
    const QRect source = m_hoveredSource;
    if (!source.isEmpty()) {
      const qreal ratio = m_grab->devicePixelRatio();
      // Sized from the rounded source, so it can differ from m_hovered by a fraction: at ratio 1.5
      // a width of 101 reads 152 pixels and covers 101.33.
      const QRectF target(m_hovered.topLeft(), QSizeF(source.width() / ratio, source.height() / ratio));
      // The part of the window under each dirty rectangle, at the same scale as the whole.
      const qreal kx = source.width() / target.width();
      const qreal ky = source.height() / target.height();
      for (const QRect& part : dirty) {
        const QRectF shown = target.intersected(QRectF(part));
        if (shown.isEmpty()) continue;
        painter.drawPixmap(shown, *m_grab,
                           QRectF(source.x() + (shown.x() - target.x()) * kx, source.y() + (shown.y() - target.y()) * ky,
                                  shown.width() * kx, shown.height() * ky));
      }
    }
  }
}

void zxScreenShot::closeEvent(QCloseEvent* event) {
  InitWndRegular(true);
  sIsActivity = false;
  // Handlers that called close() are still running on this object, so the deletion is put off. The
  // test keeps an overlay that was already replaced from clearing its successor.
  if (self_ == this) {
    self_->deleteLater();
    self_ = nullptr;
  }
  zxWidget::closeEvent(event);
}

void zxScreenShot::hideEvent(QHideEvent* event) {
  // A hidden overlay counts as spent, so the next Instance call builds a new one with a new
  // picture.
  sIsActivity = false;
  zxWidget::hideEvent(event);
}

void zxScreenShot::showEvent(QShowEvent* event) {
  if (IsFirstSetHighDpi()) zxHighDpiManager::getInstance()->RegisterHighDpiTopWidget(getListenType(), this, this);
  zxWidget::showEvent(event);
}

// ---- the size label

zxScreenShotRect::zxScreenShotRect(QWidget* parent) : zxWidget(parent) {
  setObjectName(QStringLiteral("zxScreenShotRect"));
  const float dpi = zxHighDpiObjectForMainWnd::getInstance()->getObjDpiValue();
  const float m = zxScreenShotCommonHelper::getWindowHeightMultiplyingPower();
  // The casts cut fractions off: a product of dpi and m of 1.5 gives 142 x 30.
  const QSize size(static_cast<int>(dpi * m * 95.0), static_cast<int>(dpi * m * 20.0));
  setFixedSize(size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_background = QSharedPointer<QPixmap>::create(size);
  m_background->fill(QColor(8, 8, 8, 160));
  hide();
}

void zxScreenShotRect::onSizeChange(const QRect& rc) {
  // Shows device pixels, not widget units: 200 x 100 at ratio 1.5 reads 300 * 150.
  const qreal r = devicePixelRatioF();
  m_text = QStringLiteral("%1 * %2")
               .arg(static_cast<int>(std::round(rc.width() * r)))
               .arg(static_cast<int>(std::round(rc.height() * r)));
}

void zxScreenShotRect::onPostionChange(int x, int y) {
  x = std::max(x, 0);
  y = std::max(y, 0);
  // Sits above the region with a one pixel gap if there is room: a label 20 high fits from y 21
  // on. Otherwise it goes inside the region's corner and has to be raised, as the region was
  // created later and lies above it.
  if (y - height() - 1 >= 0) {
    move(x, y - height() - 1);
  } else {
    raise();
    move(x, y);
  }
  show();
}

void zxScreenShotRect::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(rect(), *m_background);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, m_text);
}
