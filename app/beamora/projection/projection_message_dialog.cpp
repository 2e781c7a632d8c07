/*
 * Shows a title, a text or the two exit choices, and one or two buttons, in a dialog that deletes
 * itself when closed. InitUI has to run before the text setters, because they ignore a call while
 * their widget is missing. A new text or a language change passes through SlotUpdateMainWidget,
 * which translates, wraps and sets the fixed heights. The buttons and the registry's close signal
 * all end in close(), and the destructor then takes the kind off ProjectionDialogMgr's list.
 */
#include "projection/projection_message_dialog.h"

#include <QCloseEvent>
#include <QEvent>
#include <QTextDocument>
#include <QVariant>

#include "marlui/base_title_bar.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr char kLogTag[] = "ProjectionMessageDialog";
constexpr int kTextWidth = 352;
constexpr char kMinimizeOnCloseKey[] = "general.ui_minimize_on_close";
constexpr char kDismissAlertKey[] = "general.ui_minimize_on_close_dismiss_alert";

using marlui::Tr;

}  // namespace

ProjectionMessageDialog::ProjectionMessageDialog(QWidget* parent, bool baseOption, ProjectionDialogType type)
    : MessageDialog(parent, QStringLiteral("ProjectionMessageDialog")), m_eType(type) {
  Q_UNUSED(baseOption);
  SetQssRequests({QStringLiteral("mainwnd")});
  setListenType(QStringLiteral("ProjectionMessageDialog"));
  SetHighDpiWidget(this);
  auto* dpi = zxHighDpiManager::getInstance();
  dpi->RegisterHighDpiTopWidget(getListenType(), this, this);
  connect(dpi, &zxHighDpiManager::SignalHighDpiChangeForMajor, this,
          [this](QWidget* widget) { HighDpiChangeForMajorHandler(widget); });
  connect(dpi, &zxHighDpiManager::SignalHighDpiChangeForMinor, this,
          [this](QWidget* widget) { HighDpiChangeForMinorHandler(widget); });
  setObjectName(QStringLiteral("ProjectionMessageDialog"));
  // Makes close() enough to free the dialog, so whoever opens one with new does not delete it.
  setAttribute(Qt::WA_DeleteOnClose);
  // The fixed heights give the title row no height of its own: its close
  // button floats over the box's top edge, beside the title label, so that
  // the text keeps the place above the buttons.
  if (BaseTitleBar* bar = TitleBar()) {
    ContentLayout()->removeWidget(bar);
    // Once out of the layout the bar is no longer sized by it; eventFilter follows the frame's
    // resizes instead.
    ContentFrame()->installEventFilter(this);
    bar->raise();
  }
  m_bNoAskAgain = false;
  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this,
          &ProjectionMessageDialog::SlotUpdateMainWidget);
  connect(ProjectionDialogMgr::Instance(), &ProjectionDialogMgr::SignalCloseDialog, this,
          &ProjectionMessageDialog::SlotCloseTypeDialog);
  MARLUI_LOG_INFO(kLogTag, "Create ProjectionMessageDialog: {}", static_cast<const void*>(this));
}

ProjectionMessageDialog::~ProjectionMessageDialog() {
  MARLUI_LOG_INFO(kLogTag, "Destory ProjectionMessageDialog: {}", static_cast<const void*>(this));
  // The kind is freed here and not in close(), so until the deletion has run IsDialogShown still
  // answers true and ShowNoticeOnce opens no second dialog of this kind.
  ProjectionDialogMgr::Instance()->RemoveDialog(m_eType);
}

// Mode 0 has a text and the confirm button, mode 1 adds cancel, and mode 2 replaces the text by
// the two exit choices and shows cancel and "Don't ask again" as well.
void ProjectionMessageDialog::InitUI(int mode) {
  m_nShowMode = mode;
  auto* content = new zxVBoxLayout(Box());
  content->setContentsMargins(24, 0, 24, 20);
  AddVSpecing(content, QStringLiteral("pV4Space"));
  m_mainWidget = new zxWidget(Box());
  m_mainWidget->setObjectName(QStringLiteral("MainWidget"));
  auto* main = new zxVBoxLayout(m_mainWidget);
  content->addWidget(m_mainWidget);

  m_titleLabel = new zxLabel(m_mainWidget);
  m_titleLabel->setObjectName(QStringLiteral("TextTitle"));
  m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_titleLabel->setTextFormat(Qt::PlainText);
  main->addWidget(m_titleLabel);

  // Mode 2 makes no text browser, so SetContentText has no effect there and the heights are not
  // computed.
  if (mode == 2) {
    auto* boxes = new zxWidget(m_mainWidget);
    boxes->setObjectName(QStringLiteral("CheckBoxWidget"));
    auto* boxLayout = new zxVBoxLayout(boxes);
    AddVSpecing(boxLayout, QStringLiteral("pV20Space"));
    m_minimizeBox = new zxCheckBox(boxes, Tr("setting.Minimize to the system tray without exiting the program"));
    m_minimizeBox->setObjectName(QStringLiteral("CloseCheckBox"));
    UICommon_AddCheckBoxWidget(boxLayout, m_minimizeBox);
    AddVSpecing(boxLayout, QStringLiteral("pV8Space"));
    m_exitBox = new zxCheckBox(boxes, Tr("setting.Exit program"));
    m_exitBox->setObjectName(QStringLiteral("CloseCheckBox"));
    UICommon_AddCheckBoxWidget(boxLayout, m_exitBox);
    AddVSpecing(boxLayout, QStringLiteral("pV20Space"));
    main->addWidget(boxes);
    // clicked comes only from the user, not from setChecked, so UpdateCloseBoxes can set both
    // boxes without calling this slot again.
    connect(m_minimizeBox, &QCheckBox::clicked, this, &ProjectionMessageDialog::CloseBoxClicked);
    connect(m_exitBox, &QCheckBox::clicked, this, &ProjectionMessageDialog::CloseBoxClicked);
    // Only a working copy: clicks change the member, and the profile is written in SlotsConfirm.
    m_bMinimizeOnClose = PublicEnv::Instance()->GetProfile(QString::fromLatin1(kMinimizeOnCloseKey), true);
    UpdateCloseBoxes();
  } else {
    m_textBrowser = new TextBrowser(m_mainWidget);
    m_textBrowser->setObjectName(QStringLiteral("MainTextBrowser"));
    m_textBrowser->setAlignment(Qt::AlignTop);
    m_textBrowser->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_textBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBrowser->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    main->addWidget(m_textBrowser);
  }

  auto* buttons = new zxWidget(Box());
  buttons->setObjectName(QStringLiteral("ButtonWidget"));
  auto* row = new zxHBoxLayout(buttons);
  m_noAskAgainBox = new zxCheckBox(buttons, Tr("main_pannel.Don't ask again"));
  m_noAskAgainBox->setObjectName(QStringLiteral("NoAskAgainCheckBox"));
  row->addWidget(m_noAskAgainBox, 0, Qt::AlignBottom);
  connect(m_noAskAgainBox, &QCheckBox::clicked, this, &ProjectionMessageDialog::NoAskAgainBoxClicked);
  row->addStretch();
  m_cancelBtn = new zxPushButton(buttons);
  m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  m_cancelBtn->hide();
  row->addWidget(m_cancelBtn, 0, Qt::AlignBottom);
  AddHSpecing(row, QStringLiteral("pH16Space"));
  m_confirmBtn = new zxPushButton(buttons);
  m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
  row->addWidget(m_confirmBtn, 0, Qt::AlignBottom);
  content->addWidget(buttons);

  connect(m_cancelBtn, &QPushButton::clicked, this, [this] {
    // With WA_DeleteOnClose, close() only schedules the deletion, so the dialog still exists for
    // the signal after it.
    close();
    emit Cancel();
  });
  connect(m_confirmBtn, &QPushButton::clicked, this, [this] {
    close();
    // Goes out before SlotsConfirm writes the profile: in mode 2 a slot directly connected to
    // Confirm still reads the old settings, one connected to SignalExitConfirm the new ones.
    emit Confirm();
    SlotsConfirm();
  });

  m_noAskAgainBox->setVisible(mode == 2);
  m_cancelBtn->setVisible(mode == 1 || mode == 2);
  m_confirmBtn->setVisible(true);
  if (mode == 2) {
    setProperty("msgtype", QStringLiteral("exitMessage"));
    ensurePolished();
  }
}

void ProjectionMessageDialog::SetTitleText(const QString& text) {
  if (m_titleLabel) m_titleLabel->setText(text);
}

void ProjectionMessageDialog::SetContentText(const QString& text) {
  if (!m_textBrowser) return;
  // Kept as passed in, so that each language change can run it through GetTranslateResult again.
  m_contentText = text;
  SlotUpdateMainWidget();
}

void ProjectionMessageDialog::SetCancelButtonText(const QString& text) {
  if (m_cancelBtn) m_cancelBtn->setText(text);
}

void ProjectionMessageDialog::SetConfirmButtonText(const QString& text) {
  if (m_confirmBtn) m_confirmBtn->setText(text);
}

// Fewer than three whole units of 20 give the minimum, more grows with the text. A document height
// of 40 gives 68, 106 and 172; 80 gives 88, 126 and 192. At 60 both branches yield 68, so the
// height does not jump there.
ProjectionMessageDialog::Heights ProjectionMessageDialog::HeightsFor(double documentHeight) {
  int browser = 68;
  if (static_cast<int>(documentHeight / 20) >= 3) browser = static_cast<int>(documentHeight + 8);
  return {browser, browser + 38, browser + 104};
}

// Serves both boxes. The checked one is disabled, so a click can only come from the other and
// flipping the flag equals choosing that box.
void ProjectionMessageDialog::CloseBoxClicked() {
  m_bMinimizeOnClose = !m_bMinimizeOnClose;
  UpdateCloseBoxes();
}

void ProjectionMessageDialog::UpdateCloseBoxes() {
  // The box of the current choice is checked and cannot be clicked again.
  m_minimizeBox->setChecked(m_bMinimizeOnClose);
  m_minimizeBox->setDisabled(m_bMinimizeOnClose);
  m_exitBox->setChecked(!m_bMinimizeOnClose);
  m_exitBox->setDisabled(!m_bMinimizeOnClose);
}

void ProjectionMessageDialog::NoAskAgainBoxClicked() { m_bNoAskAgain = !m_bNoAskAgain; }

void ProjectionMessageDialog::SlotsConfirm() {
  // Only a confirmed mode 2 stores the choices; cancelling or closing leaves the profile as it
  // was. The signal below is emitted in every mode.
  if (m_nShowMode == 2) {
    PublicEnv::Instance()->SetProfile(QString::fromLatin1(kDismissAlertKey), m_bNoAskAgain);
    PublicEnv::Instance()->SetProfile(QString::fromLatin1(kMinimizeOnCloseKey), m_bMinimizeOnClose);
  }
  emit SignalExitConfirm();
}

void ProjectionMessageDialog::SlotCloseTypeDialog(ProjectionDialogType eType) {
  // Every open dialog receives the signal, so each compares the kind with its own.
  if (eType == m_eType) close();
}

void ProjectionMessageDialog::SlotUpdateMainWidget(const QString& lang) {
  Q_UNUSED(lang);
  // The language signal is connected in the constructor and can arrive before InitUI has made
  // these widgets.
  if (m_nShowMode == 2 || !m_textBrowser || !m_mainWidget) return;
  m_textBrowser->setText(zxTranslateMgr::GetInstance()->GetTranslateResult(m_contentText));
  // The width has to be fixed before the height is read, because the wrapping at 352 decides how
  // many lines the document has.
  m_textBrowser->setLineWrapColumnOrWidth(kTextWidth);
  m_textBrowser->document()->setTextWidth(kTextWidth);
  m_textBrowser->adjustSize();
  const Heights heights = HeightsFor(m_textBrowser->document()->size().height());
  // Both scroll bars are off, so text beyond this height could not be reached by one.
  m_textBrowser->setFixedHeight(heights.browser);
  m_mainWidget->setFixedHeight(heights.mainWidget);
  SetFixedHeight(heights.dialog);
}

void ProjectionMessageDialog::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }

bool ProjectionMessageDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ContentFrame() && event->type() == QEvent::Resize && TitleBar()) {
    // Gives the floating bar the frame's full width at its own preferred height, then raises it
    // again so the content does not cover its close button.
    TitleBar()->setGeometry(0, 0, ContentFrame()->width(), TitleBar()->sizeHint().height());
    TitleBar()->raise();
  }
  return MessageDialog::eventFilter(watched, event);
}

// Opens a notice with a single confirm button, or does nothing while one of the same kind is
// listed. It returns without waiting for the user, and the dialog frees itself on close.
void ProjectionMessageDialog::ShowNoticeOnce(QWidget* parent, ProjectionDialogType type, const char* title,
                                             const char* text, const char* confirm, bool topLevel) {
  auto* registry = ProjectionDialogMgr::Instance();
  if (registry->IsDialogShown(type)) return;
  auto* translate = zxTranslateMgr::GetInstance();
  auto* dialog = new ProjectionMessageDialog(parent, false, type);
  dialog->InitUI(0);
  dialog->SetTitleText(translate->GetTranslateSource(QString::fromUtf8(title)));
  dialog->SetContentText(translate->GetTranslateSource(QString::fromUtf8(text)));
  dialog->SetConfirmButtonText(translate->GetTranslateSource(QString::fromUtf8(confirm)));
  dialog->show();
  if (topLevel) SetWidgetTopLevel(dialog);
  // The result needs no check, as the test at the top has already ruled out a listed kind.
  registry->AddDialog(type);
}
