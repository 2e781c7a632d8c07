/*
 * Shows the feedback window, one at a time through ShowFeedbackDialog, with a feedback form and a
 * log-export form that share one action button. m_feedbackMode says which form is up and so what
 * DelaySubmit does: go through m_judger to Submit and FeedbackMgr::Commit, or start the log
 * export. Results come back as FeedbackMgr signals, which close the window, take the progress down
 * or open the result dialog. Pictures from a screenshot or a paste pass through
 * ScreenShotDataModel into the file list m_model. Closing the window also deletes it, and the
 * destructor then clears s_instance.
 */
#include "services/feedback_dialog.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

#include "main_window/app_frame.h"
#include "main_window/dialog_high_dpi.h"
#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/log_export/log_export_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
#include "marlui/base_title_bar.h"
#include "marlui/cjugder_update.h"
#include "marlui/load_image_queue.h"
#include "marlui/log.h"
#include "marlui/pop_menu.h"
#include "marlui/region_config.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_list_widget.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "services/feedback_mgr.h"
#include "services/feedback_text_edit.h"
#include "services/progress_dialog_ex.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/file_choose/file_choose_list.h"
#include "uibusiness/package_info/package_info.h"
#include "uibusiness/screenshot/screenshot_data_model.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/tips/tips_mgr.h"

using marlui::Tr;

namespace {

constexpr const char* kTag = "FeedbackDialog";
constexpr int kTipDescriptionRequired = 0x20007;
constexpr const char* kDefaultServiceNumber = "400000000000";
FeedbackDialog* s_instance = nullptr;

// The order is part of the data sent: Submit uses the index in the combo box as the feedback type,
// so moving an entry changes what is reported.
const char* const kCategories[] = {
    "modules.Software freezes or crashes",           "modules.Video freezes or blurry",
    "modules.Sound unclear or intermittent",         "modules.Poor experience or complicated operation",
    "modules.Other problem",
};

// "400 0000 0000": the first three digits, then groups of four.
QString SeparateNumAs3_4_N(const QString& number) {
  if (number.size() <= 3) return number;
  QString out = number.left(3);
  // A rest shorter than four digits forms the last group: "12345678" starts as "123", gains "
  // 4567" at i = 3 and " 8" at i = 7, which gives "123 4567 8".
  for (int i = 3; i < number.size(); i += 4) out += QLatin1Char(' ') + number.mid(i, 4);
  return out;
}

// An unknown view and a view without the action both give false, so whatever depends on the answer
// stays hidden unless the region settings name it.
bool RegionAllows(const QString& view, const QString& action) {
  QVector<REGION_ACTION_SINGLE_DATA> actions;
  if (!CRegionConfigMgr::getInstance()->GetRegionByName(view, actions)) return false;
  for (const auto& a : actions) {
    if (a.actionName == action) return true;
  }
  return false;
}

// Null as long as there is no AppFrame, so callers test the result before using it.
QWidget* MainWindow() {
  AppFrame* frame = AppFrame::Get();
  return frame ? frame->FrameWidget() : nullptr;
}

void Tip(const QString& text, TopTipType type) {
  _ShowTipInfo tip;
  tip.strText = text;
  tip.eTopTipType = type;
  ShowToastTip(tip);
}

}  // namespace

// ---- description box ----

CountTextEditBox::CountTextEditBox(FeedbackTextEdit* edit, QWidget* parent) : QWidget(parent), m_edit(edit) {
  // The edit may arrive without a parent and is taken over here, so Qt deletes it together with
  // the box. The call at the end fills the counter, which would otherwise stay blank until the
  // first change of the text.
  setObjectName(QStringLiteral("CountTextEditBox"));
  auto* layout = new zxVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_edit->setParent(this);
  layout->addWidget(m_edit);
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("CountLabel"));
  layout->addWidget(m_count, 0, Qt::AlignRight);
  connect(m_edit, &QTextEdit::textChanged, this, &CountTextEditBox::OnTextChanged);
  OnTextChanged();
}

void CountTextEditBox::SetMaxLength(int length) {
  m_max = length;
  // Checks at once, so text already longer than the new limit is cut and the counter shows the new
  // maximum.
  OnTextChanged();
}

// Enforces the limit after the fact: typed or pasted text is already in the edit and is cut back
// to its first m_max UTF-16 units. With a limit of 300, a paste that makes 320 leaves 300, and the
// counter reads 300/300.
void CountTextEditBox::OnTextChanged() {
  QString text = m_edit->toPlainText();
  if (text.size() > m_max) {
    // setPlainText() would emit textChanged and enter this slot again. It also puts the cursor at
    // the start, hence the move to the end.
    const QSignalBlocker block(m_edit);
    text.truncate(m_max);
    m_edit->setPlainText(text);
    m_edit->moveCursor(QTextCursor::End);
  }
  m_count->setText(QStringLiteral("%1/%2").arg(text.size()).arg(m_max));
}

// ---- the window ----

void FeedbackDialog::ShowFeedbackDialog() {
  // While a window is open, a further call only brings it to the front and keeps what was typed.
  if (!s_instance) s_instance = new FeedbackDialog();
  SetForegroundWidget(s_instance);
}

void FeedbackDialog::CloseFeedbackDialog() {
  if (s_instance) {
    FeedbackDialog* dialog = s_instance;
    // Cleared before close() because the deletion comes later: a ShowFeedbackDialog call in
    // between then makes a new window instead of reusing the closing one.
    s_instance = nullptr;
    dialog->close();
  }
}

FeedbackDialog* FeedbackDialog::Instance() { return s_instance; }

// The steps build on each other. InitTitle creates m_box and m_line and reads m_feedbackEnabled,
// all of which InitForms uses, and the connection to m_desc further down needs the edit that
// InitForms creates.
FeedbackDialog::FeedbackDialog()
    : RoundShadowWindow(nullptr, QStringLiteral("FeedbackDialog"), false, false, true, false),
      CCommonMaskWindowProxy(this) {
  MARLUI_LOG_INFO(kTag, "New Modal Window: {}", static_cast<const void*>(this));
  JoinDialogHighDpi(this, this, QStringLiteral("FeedbackDialog"), {QStringLiteral("MessageDialog")});
  m_judger = new CJugderUpdate(this);
  m_judger->setFirstActionIfIdle(true);
  m_judger->setJudgerTime(1000);
  InitTitle();
  // close() now ends in a deferred delete, so the window has to be created with new and must not
  // be used once control is back in the event loop.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  setObjectName(QStringLiteral("FeedbackDialog"));
  InitForms();
  // Style sheets match dynamic properties when a widget is polished, so this comes after the Init
  // methods, which may set "type" and "feature" on the window.
  style()->polish(this);
  EnableCloseByShortcut(true);
  // eventFilter restarts this timer with each click on m_clickArea; a full second without one runs
  // the reset, so slow single clicks do not add up.
  m_clickTimer.setSingleShot(true);
  connect(&m_clickTimer, &QTimer::timeout, this, &FeedbackDialog::ResetMouseClickedCount);

  FeedbackMgr* mgr = FeedbackMgr::Instance();
  // After a failure the window stays open with its input and loses only the progress dialog, so
  // the user can submit again. After a success the id decides, because the manager is shared and
  // the signal does not say which window it is for.
  connect(mgr, &FeedbackMgr::NotifyCommitFinished, this, [this](int id, int bizCode, const QString&) {
    if (bizCode != marl::base::result::kSuccess) {
      if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
        m_progress = nullptr;
      }
    } else if (id == m_commitId) {
      close();
    }
  });
  // The window does not wait for the outcome: it closes as soon as its own commit is reported as
  // under way.
  connect(mgr, &FeedbackMgr::NotifyCommitting, this, [this](int id) {
    if (id == m_commitId) close();
  });
  connect(mgr, &FeedbackMgr::NotifyExportLogFinished, this, &FeedbackDialog::ShowLogDialog);
  connect(mgr, &FeedbackMgr::NotifyExportLogError, this, &FeedbackDialog::ErrorLogDialog);
  // First half of a screenshot's path, from this window to the data model. The second half, from
  // the data model to the list, is connected in InitChooser.
  if (auto* model = ScreenShotDataModel::getInstance()) {
    connect(this, &FeedbackDialog::ScreenShotSuccessed2ModelSignal, model,
            &ScreenShotDataModel::ReceiveScreenShotImage);
  }
  connect(m_desc, &FeedbackTextEdit::SignalPasteImage, this, &FeedbackDialog::EditPasteSlot);
  connect(m_judger, &CJugderUpdate::SignalJudgeAction, this, &FeedbackDialog::Submit);
  resize(560, 760);
  StartAdjustLocateTimer();
}

FeedbackDialog::~FeedbackDialog() {
  MARLUI_LOG_INFO(kTag, "Delete Modal Window: {}", static_cast<const void*>(this));
  if (auto* model = ScreenShotDataModel::getInstance()) model->deleteScreenShotImage();
  LoadImageQueueTask::GetInstance()->CleanByBusinessType(1);
  // Clears only its own entry: after CloseFeedbackDialog the pointer may already name a newer
  // window.
  if (s_instance == this) s_instance = nullptr;
}

// Builds the outer frame from top to bottom: title bar with the tabs, border, separator line and
// the still empty m_box, which takes the remaining height. The separator stays hidden until
// InitForms has put content below it.
void FeedbackDialog::InitTitle() {
  m_content = new zxDragWidget(nullptr, -1, QStringLiteral("RoundShadowSimpleBG"), false);
  m_content->setObjectName(QStringLiteral("RoundShadowSimpleBG"));
  auto* layout = new zxVBoxLayout(m_content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* titleFrame = new zxWidget(m_content, QStringLiteral("zxWidget"));
  titleFrame->setObjectName(QStringLiteral("TitleFrame"));
  auto* titleRow = new zxHBoxLayout(titleFrame);
  AddHSpecing(titleRow, QStringLiteral("pH20Space"));
  auto* bar = new BaseTitleBar(titleFrame, false, true);
  bar->setObjectName(QStringLiteral("RoundSimpleTitleBar"));
  bar->setEnabelWindowsDrag(false);
  bar->AutoCtrlCloseAction(false);
  connect(bar, &BaseTitleBar::sigClose, this, [this] { close(); });
  m_titleBar = bar;
  titleRow->addWidget(bar, 1);
  AddHSpecing(titleRow, QStringLiteral("pH20Space"));
  layout->addWidget(titleFrame);
  auto* border = new zxLabel(m_content, QString(), -1, QStringLiteral("zxLabel"));
  border->setObjectName(QStringLiteral("BorderTitle"));
  layout->addWidget(border);

  // The tabs in the middle of the title bar.
  auto* tabs = new zxWidget(bar);
  auto* tabRow = new zxHBoxLayout(tabs);
  tabRow->setContentsMargins(0, 0, 0, 0);
  // True unless the profile says otherwise. When false, no m_feedbackTab is created and the log
  // tab takes over the Feedback title as the only tab; InitForms then shows just the export form.
  m_feedbackEnabled = PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman.feedback.enable"), true);
  if (m_feedbackEnabled) {
    m_feedbackTab = new zxPushButton(tabs, Tr("common.Feedback"), -1, QStringLiteral("zxPushButton"));
    m_feedbackTab->setObjectName(QStringLiteral("SwitchTitleBtn"));
    tabRow->addWidget(m_feedbackTab);
    AddHSpecing(tabRow, QStringLiteral("pH40Space"));
    connect(m_feedbackTab, &QAbstractButton::clicked, this, &FeedbackDialog::SelectShowWidget);
  }
  m_logTab = new zxPushButton(tabs, m_feedbackEnabled ? Tr("modules.Local logs") : Tr("common.Feedback"), -1,
                              QStringLiteral("zxPushButton"));
  m_logTab->setObjectName(QStringLiteral("SwitchTitleBtn"));
  if (!m_feedbackEnabled) {
    // Set on the tab and on the window, so style rules for the single-tab look can address either
    // of them.
    m_logTab->setProperty("type", QStringLiteral("only"));
    setProperty("type", QStringLiteral("only"));
  }
  connect(m_logTab, &QAbstractButton::clicked, this, &FeedbackDialog::SelectShowWidget);
  tabRow->addWidget(m_logTab);
  bar->TitleLabel()->hide();
  // The bar's first item stays at index 0. The tabs go to index 2, between stretches at 1 and 3
  // that share the free space and push them to the middle. The indexes depend on this order of
  // insertion. A bar with another kind of layout is left as it is.
  if (auto* barRow = qobject_cast<QBoxLayout*>(bar->layout())) {
    barRow->insertStretch(1);
    barRow->insertWidget(2, tabs);
    barRow->insertStretch(3);
  }

  m_line = new zxWidget(m_content, QStringLiteral("m_pSeperateLine"));
  m_line->setObjectName(QStringLiteral("m_pSeperateLine"));
  m_line->setFixedHeight(1);
  m_line->hide();
  layout->addWidget(m_line);
  m_box = new zxWidget(m_content, QStringLiteral("Box"));
  m_box->setObjectName(QStringLiteral("Box"));
  layout->addWidget(m_box, 1);
  SetContentWidget(m_content);
}

// Builds both forms into the same box, with a stretch and the shared action button below them. One
// form is hidden while the other shows, and the stretch takes up the difference in height, so the
// button stays at the bottom.
void FeedbackDialog::InitForms() {
  auto* boxLayout = new zxVBoxLayout(m_box);
  boxLayout->setContentsMargins(20, 0, 20, 0);

  // Feedback form.
  m_feedbackForm = new QFrame(m_box);
  m_feedbackForm->setObjectName(QStringLiteral("Form"));
  auto* form = new zxVBoxLayout(m_feedbackForm);
  form->setContentsMargins(0, 0, 0, 0);
  AddVSpecing(form, QStringLiteral("pV24Space"));
  auto* category = new zxLabel(m_feedbackForm, Tr("modules.Category"), -1, QStringLiteral("zxLabel"));
  category->setObjectName(QStringLiteral("DescriptTitle"));
  form->addWidget(category, 0, Qt::AlignLeft);
  AddVSpecing(form, QStringLiteral("pV6Space"));
  m_type = new zxComboBox(m_feedbackForm, -1, QStringLiteral("zxComboBox"));
  m_type->setObjectName(QStringLiteral("TypeComboBox"));
  for (const char* key : kCategories) m_type->addItem(zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromLatin1(key)));
  // Index 4 is "Other problem", the last entry of kCategories; it matches the type that Submit
  // starts from.
  m_type->setCurrentIndex(4);
  form->addWidget(m_type);
  AddVSpecing(form, QStringLiteral("pV16Space"));
  auto* descRow = new zxHBoxLayout();
  auto* descTitle = new zxLabel(m_feedbackForm, Tr("modules.Description"), -1, QStringLiteral("zxLabel"));
  descTitle->setObjectName(QStringLiteral("DescriptTitle"));
  auto* required = new zxLabel(m_feedbackForm, QStringLiteral("*"), -1, QStringLiteral("zxLabel"));
  required->setObjectName(QStringLiteral("Required"));
  descRow->addWidget(descTitle);
  descRow->addWidget(required);
  descRow->addStretch();
  form->addLayout(descRow);
  AddVSpecing(form, QStringLiteral("pV6Space"));
  // Created without a parent because CountTextEditBox takes it over a few lines down. With rich
  // text off, pasted formatting is reduced to plain text.
  m_desc = new FeedbackTextEdit();
  m_desc->setObjectName(QStringLiteral("FeedbackTextEdit"));
  m_desc->setAcceptRichText(false);
  m_desc->setPlaceholderText(
      zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("modules.We appreciate your ideas, comments and suggestions")));
  auto* descBox = new CountTextEditBox(m_desc, m_feedbackForm);
  descBox->SetMaxLength(300);
  descBox->setMinimumHeight(120);
  form->addWidget(descBox);
  AddVSpecing(form, QStringLiteral("pV16Space"));
  auto* contactTitle = new zxLabel(m_feedbackForm, Tr("modules.Contact Details"), -1, QStringLiteral("zxLabel"));
  contactTitle->setObjectName(QStringLiteral("ContactTitle"));
  form->addWidget(contactTitle);
  AddVSpecing(form, QStringLiteral("pV6Space"));
  m_contact = new zxLineEdit(m_feedbackForm, QString(), -1, QStringLiteral("zxTextEdit"));
  m_contact->setObjectName(QStringLiteral("ContactEdit"));
  m_contact->setPlaceholderText(Tr("modules.Mobile/Email"));
  form->addWidget(m_contact);
  AddVSpecing(form, QStringLiteral("pV16Space"));
  auto* section = new zxWidget(m_feedbackForm, QStringLiteral("ChooseFileFrame"));
  section->setObjectName(QStringLiteral("ChooseFileFrame"));
  InitChooser(section);
  form->addWidget(section);
  AddVSpecing(form, QStringLiteral("pV20Space"));

  auto* logOption = new zxWidget(m_feedbackForm, QStringLiteral("zxWidget"));
  logOption->setObjectName(QStringLiteral("MininWidget"));
  auto* logRow = new zxHBoxLayout(logOption);
  logRow->setContentsMargins(0, 0, 0, 0);
  // The box has no caption of its own, since a check box does not wrap its text; a word-wrapping
  // label stands beside it. A click on the label toggles the box through CancelUploadLog, as a
  // click on a caption would.
  m_uploadLog = new zxCheckBox(logOption, QString(), -1, QStringLiteral("zxCheckBox"));
  m_uploadLog->setObjectName(QStringLiteral("UploadLogCheckBox"));
  m_uploadLog->setChecked(true);
  logRow->addWidget(m_uploadLog, 0, Qt::AlignTop);
  auto* logText = new zxLabel(logOption, Tr("modules.It is helpful if you upload logs"), -1, QStringLiteral("zxLabel"));
  logText->setObjectName(QStringLiteral("CheckBoxTextTitle"));
  logText->setWordWrap(true);
  connect(logText, &zxLabel::clicked, this, &FeedbackDialog::CancelUploadLog);
  logRow->addWidget(logText, 1);
  form->addWidget(logOption);

  m_clickArea = new QFrame(m_feedbackForm);
  m_clickArea->setObjectName(QStringLiteral("ClickArea"));
  // Keeps a strip to click on while m_inner is hidden. Without it the frame could shrink to
  // nothing, and the clicks that eventFilter counts to bring the box back would have no target.
  m_clickArea->setMinimumHeight(24);
  m_clickArea->installEventFilter(this);
  auto* clickRow = new zxHBoxLayout(m_clickArea);
  clickRow->setContentsMargins(0, 0, 0, 0);
  m_inner = new zxCheckBox(m_clickArea, Tr("modules.Internal Feedback"), -1, QStringLiteral("zxCheckBox"));
  m_inner->setObjectName(QStringLiteral("CheckBox"));
  clickRow->addWidget(m_inner);
  clickRow->addStretch();
  const QString version = QCoreApplication::applicationVersion();
  // The version only sets the default: "1.2.0+qa3" contains "+qa" and turns the internal box on,
  // "1.2.0" leaves it off. A value stored in the profile, as CancelInnerFeedback and eventFilter
  // write it, goes before the default.
  const bool preRelease = version.contains(QLatin1String("+qa")) || version.contains(QLatin1String("+test")) ||
                          version.contains(QLatin1String("+ovo"));
  const bool inner = PublicEnv::Instance()->GetProfile(QStringLiteral("general.innerfeedback"), preRelease);
  m_inner->setChecked(inner);
  m_inner->setVisible(inner);
  // clicked comes from the user and not from setChecked(), so neither the setup above nor the
  // fifth click in eventFilter sets off CancelInnerFeedback.
  connect(m_inner, &QAbstractButton::clicked, this, &FeedbackDialog::CancelInnerFeedback);
  form->addWidget(m_clickArea);

  auto* help = new QFrame(m_feedbackForm);
  help->setObjectName(QStringLiteral("HelpFrame"));
  auto* helpLayout = new zxVBoxLayout(help);
  helpLayout->setContentsMargins(0, 0, 0, 0);
  helpLayout->setAlignment(Qt::AlignVCenter);
  if (!IsInternationalVersion()) {
    auto* row = new zxHBoxLayout();
    auto* info = new zxLabel(help, zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("common.Video Customer Service")) + QStringLiteral(":"), -1,
                             QStringLiteral("zxLabel"));
    info->setObjectName(QStringLiteral("HelpInfo"));
    row->addWidget(info);
    AddHSpecing(row, QStringLiteral("pH4Space"));
    QString number = PublicEnv::Instance()->GetProfile(QStringLiteral("general.service_cloud_service_number"), "");
    // Also covers a key that is present but empty, which the default passed to GetProfile would
    // not.
    if (number.isEmpty()) number = QString::fromLatin1(kDefaultServiceNumber);
    auto* text = new zxPushButton(help, SeparateNumAs3_4_N(number), -1, QStringLiteral("zxPushButton"));
    text->setObjectName(QStringLiteral("Text"));
    row->addWidget(text);
    row->addStretch();
    const bool allowed = RegionAllows(QStringLiteral("general.view.feedback_dialog"),
                                      QStringLiteral("shared_video_customer_service"));
    // Caption and number follow the same answer, so neither is left standing alone.
    info->setVisible(allowed);
    text->setVisible(allowed);
    helpLayout->addLayout(row);
  }
  {
    auto* row = new zxHBoxLayout();
    auto* info = new zxLabel(help, Tr("common.For more help, please visit"), -1, QStringLiteral("zxLabel"));
    info->setObjectName(QStringLiteral("HelpInfo"));
    auto* text = new zxPushButton(help, Tr("common.Help Center"), -1, QStringLiteral("zxPushButton"));
    text->setObjectName(QStringLiteral("Text"));
    connect(text, &QAbstractButton::clicked, this, &FeedbackDialog::VisitHelpCenter);
    info->hide();
    text->hide();
    row->addWidget(info);
    row->addWidget(text);
    row->addStretch();
    helpLayout->addLayout(row);
  }
  if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_feedback_dialog_info"), true)) {
    help->show();
  } else {
    help->hide();
    // With the help frame hidden, the window carries this property so that style rules can adapt
    // to the shorter form.
    setProperty("feature", QStringLiteral("true"));
  }
  form->addWidget(help);
  boxLayout->addWidget(m_feedbackForm);

  // Log-export form.
  m_logForm = new QFrame(m_box);
  m_logForm->setObjectName(QStringLiteral("Form"));
  m_logForm->hide();
  auto* logLayout = new zxVBoxLayout(m_logForm);
  logLayout->setContentsMargins(0, 0, 0, 0);
  AddVSpecing(logLayout, QStringLiteral("pV24Space"));
  auto* exportTitle = new zxLabel(m_logForm, Tr("modules.Log export"), -1, QStringLiteral("zxLabel"));
  exportTitle->setObjectName(QStringLiteral("ContactTitle"));
  logLayout->addWidget(exportTitle);
  AddVSpecing(logLayout, QStringLiteral("pV4Space"));
  auto* pathRow = new zxHBoxLayout();
  m_exportPath = new zxLineEdit(m_logForm, QString(), -1, QStringLiteral("zxTextEdit"));
  m_exportPath->setObjectName(QStringLiteral("ContactEdit"));
  // The field works as a button: read-only, without focus and with a hand cursor. Its mouse
  // release is caught in eventFilter, which opens the folder picker.
  m_exportPath->setReadOnly(true);
  m_exportPath->setFocusPolicy(Qt::NoFocus);
  m_exportPath->setCursor(Qt::PointingHandCursor);
  m_exportPath->installEventFilter(this);
  QString folder = PublicEnv::Instance()->GetProfile(QStringLiteral("projection.log_export_path"), "");
  // No folder has been chosen yet, so the default is the documents folder plus the product name,
  // for example "Beamora Helper" inside the documents folder.
  if (folder.isEmpty()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
             PublicEnv::Instance()->GetProfile(QStringLiteral("general.product_name"), "Beamora Helper");
  }
  m_exportPath->setText(folder);
  // Setting the text leaves the cursor at the end; position 0 makes a path longer than the field
  // show its beginning.
  m_exportPath->setCursorPosition(0);
  pathRow->addWidget(m_exportPath, 1);
  AddHSpecing(pathRow, QStringLiteral("pH10Space"));
  auto* change = new zxPushButton(m_logForm, Tr("modules.change directory"), -1, QStringLiteral("zxPushButton"));
  change->setObjectName(QStringLiteral("PashBtn"));
  connect(change, &QAbstractButton::clicked, this, &FeedbackDialog::SetLogExportPath);
  pathRow->addWidget(change);
  logLayout->addLayout(pathRow);
  boxLayout->addWidget(m_logForm);

  boxLayout->addStretch();
  auto* buttons = new zxHBoxLayout();
  buttons->addStretch();
  AddHSpecing(buttons, QStringLiteral("pH20Space"));
  m_action = new zxPushButton(m_box, Tr("common.Submit"), -1, QStringLiteral("zxPushButton"));
  m_action->setObjectName(QStringLiteral("Dark"));
  connect(m_action, &QAbstractButton::clicked, this, &FeedbackDialog::DelaySubmit);
  buttons->addWidget(m_action);
  AddHSpecing(buttons, QStringLiteral("pH40Space"));
  boxLayout->addLayout(buttons);
  AddVSpecing(boxLayout, QStringLiteral("pV20Space"));
  m_line->show();

  if (m_feedbackEnabled) {
    // SelectShowWidget toggles, so the mode starts as the opposite of what is wanted: false goes
    // in, the feedback form comes up and the mode ends as true.
    m_feedbackMode = false;
    SelectShowWidget();
  } else {
    // Without m_feedbackTab SelectShowWidget returns early, so the export form is set up by hand.
    // The mode stays false, which keeps DelaySubmit on its export branch.
    m_feedbackMode = false;
    m_logTab->setEnabled(false);
    m_feedbackForm->hide();
    m_logForm->show();
    m_action->setText(Tr("modules.Export"));
  }
}

// Builds the picture section: a title row with two screenshot buttons that share one slot, and
// below it the list of chosen files with its model. Submit later reads the paths from that model.
void FeedbackDialog::InitChooser(QWidget* section) {
  auto* layout = new zxVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* titleFrame = new zxWidget(section, QStringLiteral("ChooseFileTitleFrame"));
  titleFrame->setObjectName(QStringLiteral("ChooseFileTitleFrame"));
  auto* row = new zxHBoxLayout(titleFrame);
  row->setContentsMargins(0, 0, 0, 0);
  auto* title = new zxLabel(titleFrame, Tr("modules.Upload Screenshot"), -1, QStringLiteral("ChooseFileTitle"));
  title->setObjectName(QStringLiteral("ChooseFileTitle"));
  row->addWidget(title);
  auto* tip = new zxPushButton(titleFrame, QString(), -1, QStringLiteral("TipBtn"));
  tip->setObjectName(QStringLiteral("TipBtn"));
  tip->setFixedSize(16, 16);
  new ToolTipButtonWrapper(tip, tip, Tr("modules.The screenshot format supports"));
  row->addWidget(tip);
  row->addStretch();
  auto* shotIcon = new zxPushButton(titleFrame, QString(), -1, QStringLiteral("ScreenShotBtn"));
  shotIcon->setObjectName(QStringLiteral("ScreenShotBtn"));
  shotIcon->setFixedSize(20, 20);
  connect(shotIcon, &QAbstractButton::clicked, this, &FeedbackDialog::ScreenShotClickedSlot);
  row->addWidget(shotIcon);
  auto* shotText = new zxPushButton(titleFrame, Tr("modules.Quick ScreenShot"), -1, QStringLiteral("ScreenShotInfoBtn"));
  shotText->setObjectName(QStringLiteral("ScreenShotInfoBtn"));
  connect(shotText, &QAbstractButton::clicked, this, &FeedbackDialog::ScreenShotClickedSlot);
  row->addWidget(shotText);
  layout->addWidget(titleFrame);
  AddVSpecing(layout, QStringLiteral("pV10Space"));
  m_list = new zxListWidget(section, -1, QStringLiteral("ChooseFileFrameListWidget"));
  m_list->setObjectName(QStringLiteral("ChooseFileFrameListWidget"));
  m_list->setMinimumHeight(84);

  RegisterFileChooseMetaTypes();
  m_model = new FileChooseListDataModel(m_list);
  // The window becomes the parent, so the model lives as long as the slots that ask it for its
  // files, whatever happens to the list widget.
  m_model->setParent(this);
  if (auto* shots = ScreenShotDataModel::getInstance()) {
    // Second half of a screenshot's path: the data model's signal brings the picture's path into
    // the list.
    connect(shots, &ScreenShotDataModel::sendImagePath, m_model, &FileChooseListDataModel::ReceiveScreenShotImageFile);
  }
  // ChooserFull compares against this limit: with 5 pictures in the list, a further screenshot or
  // paste is turned down with a tip.
  m_model->SetMaxCount(5);
  m_model->SetFileType(FileChooseImageFiles);
  m_list->SetDelegate(new FileChooseListDelegate(this));
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setLayoutMode(QListView::Batched);
  m_list->setWrapping(true);
  m_list->setFlow(QListView::LeftToRight);
  m_list->setSpacing(4);
  m_list->SetModel(m_model);
  layout->addWidget(m_list);
  // Runs last, when limit, file type, delegate and view are all in place.
  m_model->Init();
}

// The box below the title bar, not the outer m_content frame that was given to SetContentWidget.
QWidget* FeedbackDialog::GetContentWidget() const { return m_box; }

// A target that is null or no zxDragWidget makes the cast give null and is left alone, so the call
// is harmless for other kinds of title bar.
void FeedbackDialog::SetEnableDrag(bool enable, bool withTitle) {
  if (auto* drag = dynamic_cast<zxDragWidget*>(m_content)) drag->setEnabelWindowsDrag(enable);
  if (withTitle) {
    if (auto* bar = dynamic_cast<zxDragWidget*>(m_titleBar)) bar->setEnabelWindowsDrag(enable);
  }
}

void FeedbackDialog::SetSeperateLineVisible(bool visible) { m_line->setVisible(visible); }

// Emitting after close() works because Qt carries out WA_DeleteOnClose as a deferred delete, so
// the object still exists at that point.
void FeedbackDialog::DoClose() {
  close();
  emit SignalClose();
}

// Toggles the forms instead of taking a target. That works because the tab of the visible form is
// disabled: only the other tab can be clicked, so a click always means a switch. Forms, tabs,
// button text and m_feedbackMode have to change together, or the button would say one thing and do
// another.
void FeedbackDialog::SelectShowWidget() {
  if (!m_feedbackForm || !m_logForm || !m_feedbackTab || !m_logTab) return;
  if (m_feedbackMode) {
    m_feedbackForm->hide();
    m_logForm->show();
    m_action->setText(Tr("modules.Export"));
    m_feedbackTab->setEnabled(true);
    m_logTab->setEnabled(false);
    m_feedbackMode = false;
  } else {
    m_feedbackForm->show();
    m_logForm->hide();
    m_action->setText(Tr("common.Submit"));
    m_feedbackTab->setEnabled(false);
    m_logTab->setEnabled(true);
    m_feedbackMode = true;
  }
}

void FeedbackDialog::DelaySubmit() {
  // Feedback takes a detour over m_judger, whose SignalJudgeAction runs Submit; the export below
  // starts directly.
  if (m_feedbackMode) {
    m_judger->startJudge();
    return;
  }
  ShowProgress();
  const std::string folder = m_exportPath->text().toUtf8().toStdString();
  // On the library's thread: the manager's signals reach this dialog queued.
  marl::log_export::ExportLog2(folder, [](int code, const std::string&, const std::string& archive) {
    // The lambda captures nothing and goes through the manager's instance, so no pointer to this
    // window is left behind if it is closed before the export ends.
    FeedbackMgr* mgr = FeedbackMgr::Instance();
    if (code == marl::base::result::kSuccess) {
      // Stored before ExportLogOver() announces the result, because OpenLogExportPath reads the
      // path back from the manager. The explicit length avoids relying on a terminating zero.
      mgr->SetExportedLogPath(QString::fromUtf8(archive.data(), static_cast<int>(archive.size())));
      mgr->ExportLogOver();
    } else {
      mgr->ExportLogError();
    }
  });
}

// Turns the form into an Info2 and hands it to the manager. A description of nothing but blanks
// counts as missing: a tip appears, the focus returns to the edit and nothing is sent. The check
// stands before ShowProgress, so that no progress dialog is left over a form that still needs
// input.
void FeedbackDialog::Submit() {
  const QString desc = m_desc->toPlainText().trimmed();
  if (desc.isEmpty()) {
    _ShowTipInfo tip;
    tip.nResultCode = kTipDescriptionRequired;
    ShowToastTip(tip);
    m_desc->setFocus(Qt::OtherFocusReason);
    return;
  }
  ShowProgress();
  marl::feedback::Info2 info;
  info.type = marl::feedback::FeedbackType(4);
  info.feedbackMode = 1;
  info.activeFeedback = true;
  info.doCompress = true;
  info.keepFile = true;
  info.ratingScore = 1;
  const int index = m_type->currentIndex();
  // Indexes 0 to 3 are sent as they are; 4, or -1 without a selection, keeps the 4 set above. The
  // internal box replaces the type last but leaves the dump alone: index 2 with the box checked
  // gives type 5 and withDump true.
  if (index >= 0 && index <= 3) info.type = marl::feedback::FeedbackType(index);
  if (index == 2) info.withDump = true;
  if (m_inner->isChecked()) info.type = marl::feedback::FeedbackType(5);
  info.desc = desc.toUtf8().toStdString();
  info.contact = m_contact->text().trimmed().toUtf8().toStdString();
  info.withLog = m_uploadLog->isChecked();
  for (const QString& path : m_model->GetFileList()) info.pictures.push_back(path.toUtf8().toStdString());
  // m_commitId is what the NotifyCommitting and NotifyCommitFinished handlers compare with, so
  // that this window closes for its own commit.
  FeedbackMgr::Instance()->Commit(info, m_commitId);
}

// Serves submit and export alike and makes a new dialog at each call. Cancel is hidden, so the
// progress stays up until a result handler finds it through m_progress or the window closes.
void FeedbackDialog::ShowProgress() {
  m_progress = new ProgressDialogEx(this);
  m_progress->SetText(Tr("modules.Submitting"));
  m_progress->SetCancelVisible(false);
  m_progress->UpdateCancelText();
  m_progress->show();
  DATA_POP_MASK_INFO pop;
  pop.name = QStringLiteral("FeedbackDialogCapacityChange");
  pop.widget = m_progress;
  pop.alignment = Qt::AlignCenter;
  pop.clickCloses = false;
  pop.shown = true;
  pop.dimmed = true;
  pop.focus = true;
  pop.offset = 0;
  ShowWidgetToWindowMask(pop);
  zxPopMenuManager::getInstance()->processDeactiveEvent();
  zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
}

void FeedbackDialog::ShowLogDialog() {
  if (m_progress) m_progress->hide();
  auto* mgr = ProjectionDialogMgr::Instance();
  // AddDialog at the end enters this type with the manager, so a second finish signal returns here
  // instead of stacking another dialog on the first.
  if (mgr->IsDialogShown(DialogLogExport)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogLogExport);
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("modules.Log export"));
  dialog->SetContentText(Tr("modules.Export successful, can view the file you exporteds"));
  dialog->SetConfirmButtonText(Tr("common.View"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  // Each of the three answers also closes the feedback window; Confirm opens the archive's folder
  // first, in OpenLogExportPath.
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &FeedbackDialog::OpenLogExportPath);
  connect(dialog, &ProjectionMessageDialog::Close, this, [this] { close(); });
  connect(dialog, &ProjectionMessageDialog::Cancel, this, [this] { close(); });
  dialog->show();
  mgr->AddDialog(DialogLogExport);
}

// Unlike a success, a failure leaves the window open and brings it to the front, so the user can
// pick another folder and export again.
void FeedbackDialog::ErrorLogDialog() {
  if (m_progress) m_progress->hide();
  raise();
  Tip(Tr("modules.Log export failed"), TOP_TIP_WARNING);
}

void FeedbackDialog::OpenLogExportPath() {
  MARLUI_LOG_INFO(kTag, "Open record path");
  if (!m_exportPath) {
    MARLUI_LOG_INFO(kTag, "Open Record Path Err");
    return;
  }
  // The desktop's file manager on the archive's folder.
  const QString archive = FeedbackMgr::Instance()->GetExportedLogPath();
  // Opens the folder and not the archive itself: for /home/user/logs/a.zip the file manager gets
  // /home/user/logs.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(archive).absolutePath()));
  close();
}

// Reached from the change button and from a click on the path field. The picker starts at the
// folder now shown; an empty result means nothing was chosen, and both the field and the profile
// keep their values.
void FeedbackDialog::SetLogExportPath() {
  MARLUI_LOG_INFO(kTag, "Modify record path");
  const QString folder = uibusiness::common::GetExistingDirectory(
      nullptr, zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("common.Please select a folder")),
      m_exportPath->text());
  if (folder.isEmpty()) {
    MARLUI_LOG_INFO(kTag, "[{}]:not selected directory.", "SetLogExportPath");
    return;
  }
  MARLUI_LOG_INFO(kTag, "[{}]:selected directory[{}].", "SetLogExportPath", folder.toStdString());
  m_exportPath->setText(folder);
  m_exportPath->setCursorPosition(0);
  // Written under the key that InitForms reads, so the next window starts with this folder.
  PublicEnv::Instance()->SetProfile(QStringLiteral("projection.log_export_path"), folder);
}

// A click on the visible box takes it away again and stores false, so later windows start without
// it. The count goes back to 0, and five new clicks are needed to bring the box back.
void FeedbackDialog::CancelInnerFeedback() {
  m_inner->hide();
  m_clickCount = 0;
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.innerfeedback"), false);
}

void FeedbackDialog::CancelUploadLog() { m_uploadLog->setChecked(!m_uploadLog->isChecked()); }

bool FeedbackDialog::ChooserFull() const { return m_model->GetFileList().size() >= m_model->GetMaxCount(); }

void FeedbackDialog::ShowMaxCountTip() { Tip(Tr("modules.Paste image max count"), TOP_TIP_NORMAL); }

void FeedbackDialog::ScreenShotClickedSlot() {
  // Checked before the shot, so the user does not pick an area for a picture that the list has no
  // room for.
  if (ChooserFull()) {
    MARLUI_LOG_WARN(kTag, "The maximum number of uploaded pictures has been reached.");
    ShowMaxCountTip();
    return;
  }
  QWidget* main = MainWindow();
  if (!main) return;
  // Noted before the shot begins, since the main window's state may be different once it is under
  // way.
  SetIMIsActivedBeforeScreenShot(main->isActiveWindow() || main->isVisible());
  if (IsMinIMBeforeScreenShot()) {
    // The timer is bound to this window: if it is destroyed within the 100 ms, the call is
    // dropped.
    QTimer::singleShot(100, this, &FeedbackDialog::BeginScreenshot);
  } else {
    BeginScreenshot();
  }
}

bool FeedbackDialog::IsMinIMBeforeScreenShot() {
  return UserEnv::Instance()->GetProfile(QStringLiteral("HideMainFramBeforeScreenShot"), false);
}

void FeedbackDialog::BeginScreenshot() {
  if (!zxScreenShot::beginShot()) {
    // Refused: no grab on this display server.
    Tip(Tr("modules.Screenshots are not available on this display server"), TOP_TIP_WARNING);
    return;
  }
  zxScreenShot* shot = zxScreenShot::Instance();
  // This method runs for each shot. Without UniqueConnection the second shot would call the slots
  // twice and add its picture twice; the flag works with member functions, not with lambdas.
  connect(shot, &zxScreenShot::SignalScreenShotSuccess, this, &FeedbackDialog::ScreenShotShowToList,
          Qt::UniqueConnection);
  connect(shot, &zxScreenShot::SignalQuitScreenShot, this, &FeedbackDialog::RestoreAfterShot, Qt::UniqueConnection);
}

void FeedbackDialog::RestoreAfterShot() {
  // The main window comes back first and raise() follows, so that the dialog ends up above it.
  if (m_mainWindowShown) ResumeMainWin();
  raise();
}

void FeedbackDialog::ResumeMainWin() {
  if (QWidget* main = MainWindow()) main->show();
}

void FeedbackDialog::ScreenShotShowToList(QImage img) {
  if (m_mainWindowShown) {
    ResumeMainWin();
    raise();
  }
  // The picture does not go into the list directly: the data model receives it, and the connection
  // made in InitChooser brings its path to m_model.
  emit ScreenShotSuccessed2ModelSignal(img);
}

// A pasted image joins the screenshot's path at the data model. The limit is tested here as well,
// because a paste does not pass through ScreenShotClickedSlot.
void FeedbackDialog::EditPasteSlot(QImage img) {
  if (ChooserFull()) {
    ShowMaxCountTip();
    return;
  }
  if (auto* model = ScreenShotDataModel::getInstance()) model->ReceiveScreenShotImage(img);
}

bool FeedbackDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_clickArea && event->type() == QEvent::MouseButtonRelease) {
    // The test uses the count before this click: clicks one to four see 0 to 3, the fifth sees 4
    // and brings up the internal box, already checked. The stored profile value makes later
    // windows show it too.
    const bool fifth = m_clickCount > 3;
    ++m_clickCount;
    if (fifth) {
      m_inner->show();
      m_inner->setChecked(true);
      PublicEnv::Instance()->SetProfile(QStringLiteral("general.innerfeedback"), true);
      m_clickCount = 0;
    }
    // Restarted with each click, so the five clicks may take longer than a second in all, as long
    // as no pause between two of them does.
    m_clickTimer.start(1000);
  } else if (watched == m_exportPath && event->type() == QEvent::MouseButtonRelease) {
    SetLogExportPath();
  }
  // The release is only observed here; the base class decides whether it goes on to the widget.
  return RoundShadowWindow::eventFilter(watched, event);
}
