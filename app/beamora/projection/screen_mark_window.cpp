/*
 * Shows a screen's number in a frameless window near that screen's top left corner, letting mouse
 * input through and taking no focus when shown. The constructor leaves the label empty;
 * SetScreenId stores the id and has adjustRect look up the screen, move the window and write the
 * number. Later changes to the screen layout are not followed, so the id must then be set again.
 * Closing deletes the object, so holders must not keep a plain pointer.
 */
#include "projection/screen_mark_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "main_window/dialog_high_dpi.h"
#include "marlui/log.h"
#include "marlui/zx_style.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"
#include "platform/linux/desktop_helpers.h"

namespace {

constexpr char kTag[] = "ScreenMarkWindow";
// Applied to both axes: a screen starting at (1920, 0) puts the window at (1960, 40).
constexpr int kCornerOffset = 40;

}  // namespace

ScreenMarkWindow::ScreenMarkWindow(QWidget* parent)
    : CommonWindow(parent, QStringLiteral("CommonWindow"), 0, 0, false) {
  JoinDialogHighDpi(this, this,
                    getListenTypeWithId(QStringLiteral("ScreenMark"), QStringLiteral("ScreenMarkWindow")),
                    getCommonTypeCombine(QStringLiteral("ScreenMark")));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  WindowLayerMgr::Instance()->ControlWindow(this, 2);

  auto* layout = ContentLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new zxWidget(ContentFrame());
  content->setObjectName(QStringLiteral("ContentWidget"));
  layout->addWidget(content);
  auto* contentLayout = new zxVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  m_pIndexLabel = new zxLabel(content);
  m_pIndexLabel->setObjectName(QStringLiteral("ScreenIndexLabel"));
  m_pIndexLabel->setAlignment(Qt::AlignCenter);
  contentLayout->addWidget(m_pIndexLabel, 1, Qt::AlignCenter);
}

void ScreenMarkWindow::SetScreenId(long long screenId) {
  m_nScreenId = screenId;
  if (m_pIndexLabel) adjustRect();
}

void ScreenMarkWindow::adjustRect() {
  const int count = GetScreenCount();
  const int index = GetScreenIndex(m_nScreenId);
  MARLUI_LOG_INFO(kTag, "[{}]index:{}, screenList.size():", "adjustRect", count);
  QRect geometry;
  // A single screen needs no lookup by index. Without a primary screen the rectangle stays empty
  // and the window goes to (40, 40).
  if (count == 1) {
    if (QScreen* primary = QGuiApplication::primaryScreen()) geometry = primary->geometry();
  } else {
    geometry = GetApplicationScreenGeometry(index);
  }
  const QPoint pos(geometry.left() + kCornerOffset, geometry.top() + kCornerOffset);
  move(pos);
  // Indexes count from zero, labels from one.
  m_pIndexLabel->setText(QString::number(index + 1));
  adjustSize();
  MARLUI_LOG_INFO(kTag, "[{}] index: {}, pos({}, {})", "adjustRect", index, pos.x(), pos.y());
}
