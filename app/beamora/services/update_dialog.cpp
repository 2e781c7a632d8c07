#include "services/update_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include "marlui/common_mask.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "services/upgrade_service.h"
#include "uibusiness/package_info/package_version.h"

namespace {

QPointer<QWidget> s_shown;

bool ForceUpdate() {
  const UpgradeService* upgrade = UpgradeService::GetInstance();
  return upgrade && upgrade->IsForceUpdate();
}

QString Translated(const char* key) {
  return zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromLatin1(key));
}

}  // namespace

UpdateContentWidget::UpdateContentWidget(QWidget* parent) : zxWidget(parent, -1, QStringLiteral("UpdateContentWidget")) {
  setObjectName(QStringLiteral("UpdateContentWidget"));
  setAttribute(Qt::WA_DeleteOnClose);
  m_force = ForceUpdate();
  auto* outer = new zxVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new zxDragWidget(this, -1, QStringLiteral("pContent"), !m_force);
  content->setObjectName(QStringLiteral("pContent"));
  content->setEnabelWindowsDrag(!m_force);
  outer->addWidget(content, 1);
  auto* column = new zxVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 0);

  auto* versions = new QFrame(content);
  versions->setObjectName(QStringLiteral("VersionFrame"));
  auto* row = new zxHBoxLayout(versions);
  row->setContentsMargins(0, 0, 0, 12);
  row->setSpacing(12);
  auto* icon = new zxLabel(versions);
  icon->setObjectName(QStringLiteral("UpgradeIconLabel"));
  row->addWidget(icon, 0, Qt::AlignCenter);
  auto* texts = new zxVBoxLayout();
  texts->addStretch();
  m_new = new zxLabel(versions);
  m_new->setObjectName(QStringLiteral("UpgradeVersionLabel"));
  m_current = new zxLabel(versions);
  m_current->setObjectName(QStringLiteral("CurrentVersionLabel"));
  texts->addWidget(m_new);
  texts->addWidget(m_current);
  row->addLayout(texts);
  row->addStretch();
  column->addWidget(versions);

  m_note = new TextBrowser(content);
  m_note->setObjectName(QStringLiteral("UpdateContent"));
  m_note->setAlignment(Qt::AlignTop);
  m_note->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  m_note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_note->setWordWrapMode(QTextOption::WrapAnywhere);
  column->addWidget(m_note);
  column->addStretch();

  auto* buttons = new QFrame(content);
  auto* buttonRow = new zxHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->addStretch();
  m_cancel = new zxPushButton(buttons, QString(), -1, QStringLiteral("zxPushButton"));
  m_cancel->setObjectName(QStringLiteral("Light"));
  buttonRow->addWidget(m_cancel);
  AddHSpecing(buttonRow, QStringLiteral("pH16Space"));
  m_update = new zxPushButton(buttons, QString(), -1, QStringLiteral("zxPushButton"));
  m_update->setObjectName(QStringLiteral("Dark"));
  buttonRow->addWidget(m_update);
  AddHSpecing(buttonRow, QStringLiteral("pH16Space"));
  column->addWidget(buttons);
  AddVSpecing(column, QStringLiteral("pV20Space"));

  connect(m_cancel, &QAbstractButton::clicked, this, &UpdateContentWidget::SlotOnCancel);
  connect(m_update, &QAbstractButton::clicked, this, &UpdateContentWidget::OnUpdateNow);
  UpdateTexts();
  style()->polish(this);
  if (m_force) m_cancel->hide();
}

void UpdateContentWidget::UpdateTexts() {
  const UpgradeService* upgrade = UpgradeService::GetInstance();
  const marl::upgrade::PackageInfo package = upgrade ? upgrade->GetPackageInfo() : marl::upgrade::PackageInfo{};
  m_current->setText(GetTranslatedStringWithArg(QStringLiteral("modules.Current version number:%1"),
                                                {ShownVersionText(QCoreApplication::applicationVersion())}));
  m_new->setText(GetTranslatedStringWithArg(QStringLiteral("modules.Discover new version:%1"),
                                            {ShownVersionText(QString::fromStdString(package.clientVersion))}));
  const QString note = package.releaseNote.empty() ? Translated("modules.Fix known issues")
                                                   : QString::fromStdString(package.releaseNote);
  m_note->setPlainText(note);
  const QString plain = m_note->toPlainText();
  m_note->clear();
  m_note->setLineWrapMode(QTextEdit::FixedPixelWidth);
  m_note->setLineWrapColumnOrWidth(356);
  m_note->document()->setTextWidth(356);
  m_note->setPlainText(plain);
  m_note->adjustSize();
  const int h = static_cast<int>(m_note->document()->size().height());
  if (h >= 72) {
    m_note->setFixedHeight(h < 280 ? h + 24 : 304);
    setProperty("property", QString::number(qMin(h / 24, 10)));
  }
  m_cancel->setText(Translated("common.Cancel"));
  m_update->setText(Translated("modules.Update Now"));
}

void UpdateContentWidget::OnUpdateNow() {
  if (UpgradeService* upgrade = UpgradeService::GetInstance()) upgrade->InstallAndExit();
}

void UpdateContentWidget::SlotOnCancel() {
  if (m_force) {
    close();
  } else if (QWidget* dialog = window(); dialog && dialog != this) {
    dialog->close();
  }
}

UpdateDialog::UpdateDialog(QWidget* parent)
    : RoundShadowWindow(parent, QStringLiteral("UpdateContentDialog"), false, false, false, false) {
  setObjectName(QStringLiteral("UpdateContentDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  SetWindowLevelForMac(this, 20);
}

QWidget* CurrentUpdateWidget() { return s_shown; }

void ShowUpdateDialog(QWidget* parent) {
  const bool force = ForceUpdate();
  if (!s_shown) {
    auto* content = new UpdateContentWidget(parent);
    if (force) {
      content->SetForceUpdate(true);
      s_shown = content;
    } else {
      auto* dialog = new UpdateDialog(parent);
      dialog->SetContentWidget(content);
      s_shown = dialog;
    }
    SetWidgetTopLevel(s_shown);
  }
  if (!force) {
    s_shown->show();
    s_shown->raise();
    return;
  }
  DATA_MODAL_INFO pop;
  pop.name = QStringLiteral("ForceUpdateWidget");
  pop.widget = s_shown;
  pop.alignment = Qt::AlignCenter;
  if (!modModalPop_PopWidget(pop)) {
    // No window takes modal pops: shown on its own, never lost.
    s_shown->show();
    s_shown->raise();
  }
}

QString ShownVersionText(const QString& version) {
  const PackageVersion parsed(version);
  return parsed.strTag.compare(QLatin1String("qa"), Qt::CaseInsensitive) == 0 ? parsed.Display()
                                                                               : parsed.SemanticVersion();
}
