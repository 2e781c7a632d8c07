/*
 * Shows the consent notice in a window-modal dialog and acts on the user's choice.
 * ShowUserAgreementDialog builds the UserAgreementWidget, places it in a UserAgreementDialog and
 * keeps that in s_dialog, which CloseUserAgreementDialog and OpenUserAgreementDialog read. The two
 * buttons lead to SlotOnConfirm, which stores the accepted documents and tells the live service,
 * or to SlotOnCancel, which asks the main window to quit; both end in CloseUserAgreementDialog. A
 * clicked link opens a document in the main window and leaves the dialog open.
 */
#include "main_window/user_agreement_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextDocument>
#include <QPointer>

#include "main_window/app_frame.h"
#include "main_window/dialog_high_dpi.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "services/live_service.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr char kLogTag[] = "UserAgreementWidget";

// A QPointer becomes null by itself when the dialog is destroyed by another route, such as the
// deletion of its parent, so a later call can open a new one.
QPointer<UserAgreementDialog> s_dialog;

// Used both as the browser's fixed width and as the document's text width; the two must agree, or
// the height taken from the document would belong to another line wrapping.
constexpr int kNoticeWidth = 336;

// The documents in the order their copies are stored: current, accepted.
constexpr const char* kDocuments[][2] = {
    {"account.privacy_policy_zh", "account.agreed_privacy_policy_zh"},
    {"account.privacy_policy_en", "account.agreed_privacy_policy_en"},
    {"account.user_protocol_zh", "account.agreed_user_protocol_zh"},
    {"account.user_protocol_en", "account.agreed_user_protocol_en"},
};

// The href values are keys, not addresses: SlotOnShowDialog compares them literally, so they must
// stay equal here, in the Chinese text and there.
constexpr char kNoticeEn[] =
    "<p style=\"color:#1C2226;\">Welcome to Beamora Helper. Beamora Helper shares your screen and sound with "
    "meeting rooms. To keep the service working and to improve it, it records technical usage information "
    "such as versions, connection results and error codes; it never records the content you share. Crash "
    "and performance reports carry this computer's unique machine identifier (apm_client_id). Please "
    "read the <a href=\"user_agreement\" style=\"color:#10C29B; text-decoration:none;\">User Agreement</a> "
    "and the <a href=\"privacy_policy\" style=\"color:#10C29B; text-decoration:none;\">Privacy Policy</a> "
    "in full before you use the product.</p>";

constexpr char kNoticeZh[] =
    "<p style=\"color:#1C2226;\">欢迎使用 Beamora Helper。Beamora Helper 将您的屏幕和声音共享到会议室。"
    "为保障服务运行并改进服务，它会记录版本、连接结果和错误码等技术使用信息，绝不记录您共享的内容。"
    "崩溃和性能报告会附带本机的唯一机器标识（apm_client_id）。"
    "使用本产品前，请完整阅读"
    "<a href=\"user_agreement\" style=\"color:#10C29B; text-decoration:none;\">《用户协议》</a>和"
    "<a href=\"privacy_policy\" style=\"color:#10C29B; text-decoration:none;\">《隐私政策》</a>。</p>";

// Only the exact value "zh_CN" counts; another language setting gets the English notice and the
// property value "en".
bool IsChinese() { return zxTranslateMgr::GetInstance()->GetCurLangCfg() == QLatin1String("zh_CN"); }

using marlui::Tr;

QString LanguageProperty() { return IsChinese() ? QStringLiteral("ch") : QStringLiteral("en"); }

// Drags its window except while the upgrade service asks for a forced update.
class ContentDragWidget : public zxDragWidget {
 public:
  using zxDragWidget::zxDragWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const UpgradeService* upgrade = UpgradeService::GetInstance();
    // Asked again at each press, so a change in the upgrade state counts from the next drag on.
    // The flag must be set before the base class handles the press; without an upgrade service
    // dragging stays on.
    setEnabelWindowsDrag(!(upgrade && upgrade->IsForceUpdate()));
    zxDragWidget::mousePressEvent(event);
  }
};

}  // namespace

UserAgreementWidget::UserAgreementWidget(QWidget* parent, int value, const QString& name)
    : zxWidget(parent, value, QStringLiteral("UserAgreementWidget")) {
  setObjectName(name);
  setAttribute(Qt::WA_DeleteOnClose);
  InitUI();
}

void UserAgreementWidget::InitUI() {
  auto* outer = new zxVBoxStackedLayout(this);
  auto* content = new ContentDragWidget(this, -1, QStringLiteral("pContent"), true);
  content->setObjectName(QStringLiteral("pContent"));
  outer->addWidget(content);
  auto* first = new zxVBoxStackedLayout(content);
  auto* second = new zxVBoxStackedLayout;
  QWidget* holder = second->setParentLayout(first);
  auto* body = new zxWidget(holder);
  body->setObjectName(QStringLiteral("UserAgreementBody"));
  second->addWidget(body);
  auto* column = new zxVBoxLayout(body);
  column->setContentsMargins(32, 0, 32, 0);

  AddVSpecing(column, QStringLiteral("pV40Space"));
  m_icon = new zxLabel(body, {}, -1, QStringLiteral("zxLabel"));
  m_icon->setObjectName(QStringLiteral("UserAgreementIconLabel"));
  column->addWidget(m_icon, -1, Qt::AlignHCenter);
  m_title = new zxLabel(body, Tr("modules.User agreement"), -1, QStringLiteral("zxLabel"));
  m_title->setObjectName(QStringLiteral("UserAgreementTextLabel"));
  column->addWidget(m_title, -1, Qt::AlignHCenter);

  AddVSpecing(column, QStringLiteral("pV20Space"));
  m_notice = new TextBrowser(body);
  m_notice->setObjectName(QStringLiteral("TextInfoContent"));
  m_notice->setAlignment(Qt::AlignTop);
  m_notice->setFixedWidth(kNoticeWidth);
  m_notice->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  m_notice->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_notice->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_notice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_notice->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The browser is as high as its notice, again whenever the styled font
  // lays the notice out anew.
  connect(m_notice->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_notice,
          [this](const QSizeF& size) {
            // The frame is drawn on both sides of the text, hence twice its width: a document 120
            // high with a frame of 1 gives 122.
            m_notice->setFixedHeight(static_cast<int>(size.height()) + 2 * m_notice->frameWidth());
          });
  // Comes after the connection above, so that the size change from the first layout already sets
  // the height.
  UpdateContentText();
  connect(m_notice, &QTextBrowser::anchorClicked, this, &UserAgreementWidget::SlotOnShowDialog);
  column->addWidget(m_notice, -1, Qt::AlignHCenter | Qt::AlignVCenter);
  UICommon_SetObjectProperty(this, "property", LanguageProperty(), true);
  UICommon_SetObjectProperty(m_notice, "property", LanguageProperty(), true);

  AddVSpecing(column, QStringLiteral("pV24Space"));
  m_agree = new zxPushButton(body, Tr("modules.Agree"), -1, QStringLiteral("zxPushButton"));
  m_agree->setObjectName(QStringLiteral("ConfirmBtn"));
  column->addWidget(m_agree, -1, Qt::AlignHCenter);
  connect(m_agree, &QPushButton::clicked, this, &UserAgreementWidget::SlotOnConfirm);

  AddVSpecing(column, QStringLiteral("pV20Space"));
  m_refuse = new zxPushButton(body, Tr("modules.Refuse"), -1, QStringLiteral("zxPushButton"));
  m_refuse->setObjectName(QStringLiteral("CancleBtn"));
  column->addWidget(m_refuse, -1, Qt::AlignHCenter);
  connect(m_refuse, &QPushButton::clicked, this, &UserAgreementWidget::SlotOnCancel);
  column->addStretch();
}

void UserAgreementWidget::UpdateContentText() {
  m_notice->setHtml(QString::fromUtf8(IsChinese() ? kNoticeZh : kNoticeEn));
  m_notice->document()->setTextWidth(kNoticeWidth);
}

void UserAgreementWidget::SlotOnShowDialog(QUrl url) {
  // The main window's viewer shows the document; every link restores the
  // notice.
  const QString target = url.toString();
  if (auto* window = AppFrame::Get()) {
    if (target == QLatin1String("user_agreement")) window->ShowAgreementText(true);
    if (target == QLatin1String("privacy_policy")) window->ShowAgreementText(false);
  }
  // By default a QTextBrowser goes to a clicked link itself, and these targets are no loadable
  // pages; setting the HTML again keeps the notice on screen. This runs without a main window too.
  UpdateContentText();
}

void UserAgreementWidget::SlotOnConfirm() {
  auto* env = PublicEnv::Instance();
  for (const auto& document : kDocuments) {
    // All four documents are copied, whatever language was shown. One with no current value is
    // stored as an empty string.
    env->SetProfile(QString::fromLatin1(document[1]), env->GetProfile(QString::fromLatin1(document[0]), ""));
  }
  AnswerMicrophoneAccess(true);  // the user's answer for the microphone
  if (LiveService* live = LiveService::GetInstance()) {
    live->SetAgreementAccepted();
  } else {
    MARLUI_LOG_INFO(kLogTag, "no live service, the agreement is not handed on");
  }
  CloseUserAgreementDialog();
}

void UserAgreementWidget::SlotOnCancel() {
  if (auto* window = AppFrame::Get()) window->RequestQuit();
  CloseUserAgreementDialog();
}

UserAgreementDialog::UserAgreementDialog(QWidget* parent)
    : RoundShadowWindow(parent, QStringLiteral("UserAgreementDialog"), false, false, false, false) {
  setAttribute(Qt::WA_DeleteOnClose);
  SetWindowLevelForMac(this, 20);
  JoinDialogHighDpi(this, this, QStringLiteral("UserAgreementDialog"), {QStringLiteral("MessageDialog")});
  setWindowModality(Qt::WindowModal);
}

void UserAgreementDialog::keyPressEvent(QKeyEvent* event) {
  // The base class handler is not called for any key, so its own reaction to Escape or other keys
  // does not happen here.
  if (event->key() == Qt::Key_Escape) event->ignore();
}

void ShowUserAgreementDialog(QWidget* parent) {
  if (s_dialog) return;
  auto* widget = new UserAgreementWidget(parent, -1, QStringLiteral("UserAgreementWidget"));
  auto* dialog = new UserAgreementDialog(parent);
  UICommon_SetObjectProperty(dialog, "property", LanguageProperty(), true);
  dialog->SetContentWidget(widget);
  // Set before show(), so a nested call while the window comes up returns at the check above.
  s_dialog = dialog;
  dialog->show();
  dialog->raise();
}

void CloseUserAgreementDialog() {
  if (!s_dialog) return;
  s_dialog->hide();
  // Deferred because the button slots call this from a widget shown inside the dialog: deleting at
  // once could destroy the sender and the receiver while the click is still being handled.
  s_dialog->deleteLater();
  // Cleared now rather than at the later deletion, so a new window can open in the meantime.
  s_dialog = nullptr;
}

UserAgreementDialog* OpenUserAgreementDialog() { return s_dialog.data(); }
