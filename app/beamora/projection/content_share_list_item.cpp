/*
 * Shows one share source as a tile and keeps its picture current. UpdateItem chooses by the
 * entry's type: types 1 and 2 put a task into m_previewTask, whose finish signal leads to
 * SlotOnPreviewTaskFinish, while types 4, 6 and 7 show an icon at once. A type 1 request is held
 * back while the tile's window is not yet exposed, and eventFilter takes it up again. The show,
 * hide and expose handlers cooperate through m_awaitExposure and m_exposureWatch.
 */
#include "projection/content_share_list_item.h"

#include <QHideEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_progress.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/remote_dsktop_icon_widget.h"
#include "projection/share_source_functions.h"

namespace {

constexpr char kLogTag[] = "ContentShareListItem";

}  // namespace

ContentShareListItem::ContentShareListItem(QWidget* parent)
    : zxHoverWidget(parent, -1, QStringLiteral("zxHoverWidget")),
      m_previewTask(GetShareSourceFunctions().previewRunLimit) {
  setObjectName(QStringLiteral("ContentShareListItem"));
  // The labels must exist before the finish signal is connected, because SlotOnPreviewTaskFinish
  // uses them without a null check.
  InitUI();
  m_previewTask.SetTaskFunction(GetShareSourceFunctions().preview);
  m_previewTask.SetTaskName(QStringLiteral("sharePreviewTask"));
  connect(&m_previewTask, &CSingleQueneTaskNotify::SignalTaskFinish, this,
          &ContentShareListItem::SlotOnPreviewTaskFinish);
}

ContentShareListItem::~ContentShareListItem() = default;

void ContentShareListItem::InitUI() {
  m_pExcFrame = new QFrame(this);
  m_pExcFrame->setObjectName(QStringLiteral("ExcFrame"));
  auto* column = new zxVBoxLayout(m_pExcFrame);
  column->setAlignment(Qt::AlignHCenter);

  auto* previewStack = new zxWidget(m_pExcFrame, -1, QStringLiteral("zxWidget"));
  previewStack->setObjectName(QStringLiteral("PreviewStackWidget"));
  // The picture's box inside the 176 x 136 tile, above the name row.
  previewStack->setFixedSize(160, 96);
  auto* stack = new zxVBoxStackedLayout(previewStack);
  m_pExeIcon = new zxLabel(previewStack, QString(), -1, QStringLiteral("zxLabel"));
  m_pExeIcon->setObjectName(QStringLiteral("ExeIcon"));
  m_pExeIcon->setAlignment(Qt::AlignCenter);
  m_pExeIcon->setScaledContents(true);
  stack->addWidget(m_pExeIcon);
  // The indicator lies centred over the picture.
  auto* loadingLayer = new zxWidget(previewStack);
  // This layer covers the picture, so without the attribute it would take the mouse events meant
  // for what lies below.
  loadingLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* loadingColumn = new zxVBoxLayout(loadingLayer);
  m_pLoading = new Progress(loadingLayer);
  m_pLoading->setObjectName(QStringLiteral("LoadingLab"));
  loadingColumn->addWidget(m_pLoading, 0, Qt::AlignCenter);
  stack->addWidget(loadingLayer);
  // Runs from construction until a preview task finishes or UpdateItem meets an icon kind.
  m_pLoading->Start();
  column->addWidget(previewStack, 0, Qt::AlignHCenter);

  m_pRemoteIcon = new RemoteDsktopIconWidget(m_pExcFrame);
  m_pRemoteIcon->hide();
  column->addWidget(m_pRemoteIcon, 0, Qt::AlignHCenter);

  auto* nameFrame = new QFrame(m_pExcFrame);
  nameFrame->setObjectName(QStringLiteral("ExeNameFrame"));
  auto* nameRow = new zxHBoxLayout(nameFrame);
  nameRow->setAlignment(Qt::AlignHCenter);
  m_pExeName = new zxLabel(nameFrame, QString(), -1, QStringLiteral("zxLabel"));
  m_pExeName->setObjectName(QStringLiteral("ExeName"));
  m_pExeName->setAlignment(Qt::AlignHCenter);
  nameRow->addWidget(m_pExeName);
  m_pCornerIconFrame = new QFrame(nameFrame);
  m_pCornerIconFrame->setObjectName(QStringLiteral("ExeCornerIconFrame"));
  auto* cornerColumn = new zxVBoxLayout(m_pCornerIconFrame);
  cornerColumn->setAlignment(Qt::AlignCenter);
  m_pCornerIcon = new zxLabel(m_pCornerIconFrame, QString(), -1, QStringLiteral("zxLabel"));
  m_pCornerIcon->setObjectName(QStringLiteral("ExeCornerIcon"));
  m_pCornerIcon->setScaledContents(true);
  m_pCornerIcon->hide();
  cornerColumn->addWidget(m_pCornerIcon);
  m_pCornerIconFrame->hide();
  nameRow->addWidget(m_pCornerIconFrame);
  column->addWidget(nameFrame);
}

void ContentShareListItem::SetShareSourceInfo(const ShareSourceInfo& info) {
  m_stInfo = info;
  UpdateItem();
}

void ContentShareListItem::SetItemState(const QString& state) {
  if (m_pExcFrame) UICommon_SetObjectProperty(m_pExcFrame, "type", state, true);
}

// Runs on each show as well as on each new entry, so for types 1 and 2 every call asks for another
// preview.
void ContentShareListItem::UpdateItem() {
  if (!m_pExeIcon || !m_pExeName || !m_pCornerIcon || !m_pCornerIconFrame) return;
  // Only a type 1 picture is stretched to the label; a type 2 picture is clipped to the label's
  // size when it arrives.
  m_pExeIcon->setScaledContents(m_stInfo.type == 1);
  switch (m_stInfo.type) {
    case 1: {
      const auto& functions = GetShareSourceFunctions();
      const int count = functions.screenCount ? functions.screenCount() : 0;
      QString position;
      // The number appears only when there are screens to tell apart: with two screens, index 0
      // reads 1 and index 1 reads 2, while a single screen gets an empty position.
      if (count >= 2) {
        const int index = functions.screenIndex ? functions.screenIndex(m_stInfo.handle) : -1;
        position = QString::number(index + 1);
      }
      m_pExeName->setText(zxTranslateMgr::GetInstance()->GetTranslateSource("talk.Copy Screen"), position);
      RequestDisplayPreview();
      break;
    }
    case 2:
      m_previewTask.AddTask(SharePreviewTaskParam(m_stInfo));
      m_pExeName->setText(m_stInfo.name);
      break;
    case 4:
    case 6:
    case 7: {
      const char* icon = m_stInfo.type == 4 ? "WhiteBoard" : m_stInfo.type == 6 ? "ExpandScreen" : "CopyScreen";
      UICommon_SetObjectProperty(m_pExeIcon, "type", QString::fromLatin1(icon), true);
      m_pExeName->setText(m_stInfo.name);
      // No preview task is queued for these kinds, so SlotOnPreviewTaskFinish would not come to
      // end the indicator.
      m_pLoading->Stop();
      m_pLoading->hide();
      break;
    }
    default:
      m_pExeName->setText(m_stInfo.name);
      break;
  }
  // Window titles come from other programs: never read as markup.
  setToolTip(m_pExeName->text().toHtmlEscaped());
}

void ContentShareListItem::RequestDisplayPreview() {
  // The display's picture holds this window: while the window is being
  // shown again (after a share hid it), it is taken once the window is
  // drawn on the screen, not of the screen without it.
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  // Waiting makes sense only for a visible window with a native handle; otherwise there is no
  // exposure to watch for and the task is queued at once.
  if (top->isVisible() && handle && (m_awaitExposure || !handle->isExposed())) {
    // Repeated requests during the wait share one filter, so three calls before the exposure still
    // end in one picture. If the tile's window has changed, the filter moves to the new one.
    if (m_exposureWatch != handle) {
      if (m_exposureWatch) m_exposureWatch->removeEventFilter(this);
      m_exposureWatch = handle;
      handle->installEventFilter(this);
    }
    return;
  }
  m_previewTask.AddTask(SharePreviewTaskParam(m_stInfo));
}

bool ContentShareListItem::eventFilter(QObject* watched, QEvent* event) {
  // Expose events also arrive when a window stops being exposed, hence the isExposed test.
  if (watched == m_exposureWatch && event->type() == QEvent::Expose && m_exposureWatch->isExposed()) {
    // The watch is used once. Both it and the flag are cleared before the delayed call, or
    // RequestDisplayPreview would start waiting again for another exposure.
    m_exposureWatch->removeEventFilter(this);
    m_exposureWatch = nullptr;
    m_awaitExposure = false;
    // Queued behind the window's own drawing of this exposure.
    QTimer::singleShot(0, this, [this] {
      // The entry may have been replaced before the timer fires, so the type is checked again.
      // With the tile as context, the call is dropped if the tile is destroyed first.
      if (m_stInfo.type == 1) RequestDisplayPreview();
    });
  }
  // The event is passed on, so the window still handles its own exposure.
  return zxHoverWidget::eventFilter(watched, event);
}

void ContentShareListItem::SlotOnPreviewTaskFinish() {
  MARLUI_LOG_INFO(kLogTag, "{} type_{}", "SlotOnPreviewTaskFinish", m_stInfo.type);
  const SharePreviewTaskResult result = m_previewTask.GetResult();
  // The type is that of the entry held now, not of the one the task was queued for.
  if (m_stInfo.type == 2) {
    const QSize size = m_pExeIcon->size();
    const QImage clipped = ClipCenterImageWithMaxAndMinSize(result.second, size, size, false, true);
    m_pExeIcon->setPixmap(QPixmap::fromImage(clipped));
  } else if (m_stInfo.type == 1 && !result.second.isNull()) {
    // An empty display picture is skipped, which leaves the earlier one in place.
    m_pExeIcon->setPixmap(QPixmap::fromImage(result.second));
  }
  // Ends with the first result, even an empty one; later refreshes swap the picture without
  // showing the indicator.
  m_pLoading->Stop();
  m_pLoading->hide();
  MARLUI_LOG_INFO(kLogTag, "{} done", "SlotOnPreviewTaskFinish");
}

void ContentShareListItem::OnHoverChange(bool hover) {
  zxHoverWidget::OnHoverChange(hover);
  // Sent after the base class has handled the change, and with isInHover() rather than the
  // argument, so receivers get the state the widget itself reports.
  emit SignalHoverChange(this, isInHover());
}

void ContentShareListItem::showEvent(QShowEvent* event) {
  UpdateItem();
  zxHoverWidget::showEvent(event);
}

// A tile hidden alone, with its window still visible, leaves the flag unchanged, so its next
// preview is not held back on that account.
void ContentShareListItem::hideEvent(QHideEvent* event) {
  // Hidden with its window: the window's next exposure is its drawing
  // again, whatever exposure is still reported from before.
  if (!window()->isVisible()) m_awaitExposure = true;
  zxHoverWidget::hideEvent(event);
}

void ContentShareListItem::resizeEvent(QResizeEvent* event) {
  zxHoverWidget::resizeEvent(event);
  // The tile has no layout of its own: its frame covers it.
  if (m_pExcFrame) m_pExcFrame->setGeometry(rect());
}
