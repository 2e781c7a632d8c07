/*
 * Builds a button from three labels and routes its click either to a popup menu or straight to
 * feedback. The constructor connects no click, so a page has to call SetButtonType before the
 * button does anything. A click in the menu role goes through SlotsMoreClicked, which asks
 * MenuItems for a fresh list and shows it beside the button; each entry carries the function that
 * opens its dialog.
 */
#include "main_window/more_widget.h"

#include <QFontMetrics>

#include "main_window/about_dialog.h"
#include "main_window/debug_mode_dialog.h"
#include "main_window/setting_dialog.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "services/feedback_dialog.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr char kMenuName[] = "MoreMenu";

using marlui::Tr;

zxLabel* Label(QWidget* parent, const char* name) {
  auto* label = new zxLabel(parent, {}, -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

POP_MENU_ITEM_DATA Item(const char* key, const char* action, std::function<void()> run) {
  POP_MENU_ITEM_DATA item;
  item.strText = Tr(key);
  item.strActionName = QString::fromLatin1(action);
  item.action = std::move(run);
  return item;
}

}  // namespace

MoreWidget::MoreWidget(QWidget* parent) : zxPushButton(parent, {}, -1, QStringLiteral("zxPushButton")) {
  // The object name is what a style sheet can select on, and the version check answering true
  // picks the low-version name.
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("MoreWidgetMacLowVersion")
                                         : QStringLiteral("MoreWidgetMacHighVersion"));
  m_layout = new zxHBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_iconLabel = Label(this, "MoreIconLabel");
  m_textLabel = Label(this, "MoreTextLabel");
  m_textLabel->setIndent(0);
  m_textLabel->setAlignment(Qt::AlignCenter);
  m_marginLabel = Label(this, "MoreMarginLabel");
  m_marginLabel->setAlignment(Qt::AlignCenter);
  for (zxLabel* label : {m_iconLabel, m_textLabel, m_marginLabel}) m_layout->addWidget(label, -1, Qt::AlignVCenter);
}

void MoreWidget::SetButtonType(bool bMore) {
  if (!m_iconLabel || !m_textLabel) return;
  UICommon_SetObjectProperty(m_iconLabel, "type", bMore ? QStringLiteral("More") : QStringLiteral("Feedback"), true);
  const QString text = Tr(bMore ? "common.More" : "common.Feedback");
  m_textLabel->setText(text);
  // Unique: the pages set the type each time they show, and every repeated
  // connection made one click open the menu (or the feedback) once more.
  if (bMore) {
    connect(this, &QAbstractButton::clicked, this, &MoreWidget::SlotsMoreClicked, Qt::UniqueConnection);
  } else {
    connect(this, &zxPushButton::signalClickAction, this, &MoreWidget::SlotsShowFeedback, Qt::UniqueConnection);
  }
  // The label holds a translation source, so the width is measured on the translated result. The
  // labels' own widths and 16 px are added: a text of 40 px, an icon of 20 and a margin label of
  // 12 give 40 + 20 + 12 + 16 = 88 px.
  const QFontMetrics metrics(m_textLabel->font());
  setFixedWidth(metrics.horizontalAdvance(zxTranslateMgr::GetInstance()->GetTranslateResult(text)) +
                m_iconLabel->width() + m_marginLabel->width() + 16);
}

QList<POP_MENU_ITEM_DATA> MoreWidget::MenuItems() {
  QList<POP_MENU_ITEM_DATA> items;
  items << Item("common.Settings", "SettingAction", [] { ShowSettingDialog(); });
  items << Item("common.Feedback", "FeedbackAction", [] { ShowFeedbackDialog(); });
  items << Item("common.About", "AboutAction", [] { ShowAboutDialog(); });
  if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_dev_mode"), false)) {
    items << Item("common.Developer Mode", "DebugModeAction", [] { ShowDebugModeDialog(); });
  }
  return items;
}

void MoreWidget::SlotsMoreClicked() {
  // A menu still open under this name is closed first, so a second click replaces it instead of
  // stacking another.
  modPopMenu_CloseMenu(QString::fromLatin1(kMenuName));
  POP_MENU_SHOW_DATA show;
  show.strMenuName = QString::fromLatin1(kMenuName);
  show.pParent = this;
  // The position is in screen coordinates: the button's top left corner, moved 12 px to the right.
  show.ptPos = mapToGlobal(QPoint(0, 0)) + QPoint(12, 0);
  modPopMenu_ShowMenu(show, MenuItems());
}

void MoreWidget::SlotsShowFeedback(QString text) {
  Q_UNUSED(text);
  ShowFeedbackDialog();
}

void MoreWidget::SlotsShowSetting(QString text) {
  Q_UNUSED(text);
  ShowSettingDialog();
}

void MoreWidget::SlotsShowAbout(QString text) {
  Q_UNUSED(text);
  ShowAboutDialog();
}

void MoreWidget::SlotsShowDebug(QString text) {
  Q_UNUSED(text);
  ShowDebugModeDialog();
}
