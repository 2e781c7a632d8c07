// The framework headers name parameters "signals": before any Qt header.
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "pairing/cast_connect_observer.h"
#include "projection/cast_observer.h"
// clang-format off
#include "pairing/pairing_window.h"
// clang-format on

#include "main_window/app_frame.h"
#include "main_window/more_widget.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_hover_widget.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/pair_code_window.h"
#include "pairing/pairing_tip_pop.h"
#include "pairing/wait_confirm_dialog.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "CPairingWindow";
// The shortest time a successful attempt stays on the page: a connection made after 120 ms waits
// until 500 ms, while one made after 3000 ms is not delayed.
constexpr int kLoadingMs = 500;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kAuthPairCodeError = 902612;
constexpr int kAuthRefresh = 902616;
// Share codes are secrets in the log.
constexpr const char* kMask = "***";

using marlui::Tr;

bool Profile(const char* key, bool fallback) {
  return PublicEnv::Instance()->GetProfile(QString::fromUtf8(key), fallback);
}

void Toast(const char* key) { ShowToastTip(Tr(key)); }

// True if each byte is an ASCII letter or digit, whatever the locale. QString::toStdString yields
// UTF-8, so a letter such as "é" arrives as two bytes above 127 and fails. An empty text passes,
// as the loop finds nothing to refuse.
bool IsAsciiAlphanumeric(const std::string& text) {
  for (unsigned char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

constexpr const char* kTimeoutText = "main_pannel.Device connection timeout, disconnected from host";

// The failed connect task's text: why the room's connection was not made,
// where the transfer library knows; a time-out otherwise.
const char* FailureText() {
  // Callers evaluate this as the argument of ShowConnectFailed, so the reason is read before that
  // method disconnects.
  switch (marl::cast_transfer::LastUcpConnectFailure()) {
    case marl::cast_transfer::UcpConnectFailure::Certificate:
      return "main_pannel.The room's certificate is not trusted, disconnected from host";
    case marl::cast_transfer::UcpConnectFailure::Unreachable:
      return "marlui.Unable to connect to the server, check the server configuration or try again later";
    default:
      return kTimeoutText;
  }
}

void ShowProgress() {
  if (auto* window = AppFrame::Get()) window->ShowProgressWidget(false, Tr("talk.Connecting"));
}

void HideProgress() {
  if (auto* window = AppFrame::Get()) window->HideProgressWidget();
}

}  // namespace

// Builds the page from top to bottom: title, entry area and, unless the SDK setting is on, the
// "more" widget. The two entries and the tip pop-up are placed by coordinates, so FitEntries and
// SlotHoverChange see to their size later. The cast observers are not connected until OnPageShow.
CPairingWindow::CPairingWindow(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")) {
  qRegisterMetaType<marl::cast_connect::ConnectInfo>("marl::cast_connect::ConnectInfo");
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("CPairingWindowMacLowVersion")
                                         : QStringLiteral("CPairingWindowMacHighVersion"));
  auto* layout = new zxVBoxLayout(this);

  auto* title = new zxWidget(this);
  title->setObjectName(QStringLiteral("TitlePairWidget"));
  layout->addWidget(title, 0, Qt::AlignHCenter);
  auto* titleLayout = new zxVBoxLayout(title);
  auto* titleTop = new zxWidget(title);
  titleTop->setObjectName(QStringLiteral("TitlePairTopWidget"));
  titleLayout->addWidget(titleTop);
  auto* topLayout = new zxHBoxLayout(titleTop);
  auto* icon = new zxLabel(titleTop, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("IconLable"));
  topLayout->addWidget(icon);
  const QString product =
      PublicEnv::Instance()->GetProfile(QStringLiteral("general.product_name"), QStringLiteral("Beamora Helper"));
  auto* text = new zxLabel(titleTop, zxTranslateMgr::GetInstance()->GetTranslateSource(product), -1,
                           QStringLiteral("zxLabel"));
  text->setObjectName(QStringLiteral("TextLable"));
  topLayout->addWidget(text);
  auto* titleBottom = new zxWidget(title);
  titleBottom->setObjectName(QStringLiteral("TitlePairBottomWidget"));
  titleLayout->addWidget(titleBottom, 0, Qt::AlignHCenter);
  auto* bottomLayout = new zxHBoxLayout(titleBottom);
  auto* tip = new zxLabel(titleBottom, Tr("common.Connect the computer and terminal to the same network"), -1,
                          QStringLiteral("zxLabel"));
  tip->setObjectName(QStringLiteral("TipLable"));
  tip->setAlignment(Qt::AlignCenter);
  bottomLayout->addWidget(tip, 0, Qt::AlignCenter);
  m_pTipButton = new zxHoverWidget(titleBottom, -1, QStringLiteral("zxHoverWidget"));
  m_pTipButton->setObjectName(QStringLiteral("PairingTipButton"));
  bottomLayout->addWidget(m_pTipButton, 0, Qt::AlignBottom);
  bottomLayout->addStretch();
  connect(m_pTipButton, &zxHoverWidget::SignalHoverChange, this, &CPairingWindow::SlotHoverChange);

  m_pPairingWidget = new zxWidget(this);
  m_pPairingWidget->setObjectName(QStringLiteral("PairningWidget"));
  layout->addWidget(m_pPairingWidget, 0, Qt::AlignHCenter);
  // Both settings fall back to true, so by default there is no room list and
  // m_pDeviceDiscoveryWidget stays null; its users have to test for that. With pairing off the
  // list is created in either case and only its visibility follows the discovery setting, which
  // lets SetDiscoveryVisible show it later.
  if (!Profile("cast.device_pairing.enable", true)) {
    m_pDeviceDiscoveryWidget = new DeviceDiscoveryWidget(m_pPairingWidget);
    m_pDeviceDiscoveryWidget->move(20, 70);
    m_pDeviceDiscoveryWidget->hide();
    if (Profile("cast.device_discovery.enable", true)) m_pDeviceDiscoveryWidget->show();
    connect(m_pDeviceDiscoveryWidget, &DeviceDiscoveryWidget::SignalDiscoverySelectConnect, this,
            &CPairingWindow::SlotDiscoverySelectConnect);
  }
  m_pPairCodeWindow = new CPairCodeWindow(m_pPairingWidget);
  m_pPairCodeWindow->move(28, 0);
  connect(m_pPairCodeWindow, &CPairCodeWindow::SignalPairCodeSend, this, &CPairingWindow::SlotPairCodeSend);

  layout->addStretch();
  if (!Profile("general.enable_sdk", false)) {
    m_pMoreWidget = new MoreWidget(this);
    layout->addWidget(m_pMoreWidget, 0, Qt::AlignLeft);
  }

  m_pTipPop = new CPairingTipPop(this);
  m_pTipPop->move(578, 2);
  m_pTipPop->hide();

  m_loadingTimer.setSingleShot(true);
  m_connectTimer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the loading time is a minimum.
  m_loadingTimer.setTimerType(Qt::PreciseTimer);
  m_connectTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_loadingTimer, &QTimer::timeout, this, &CPairingWindow::SlotShowLoading);
  connect(&m_connectTimer, &QTimer::timeout, this, &CPairingWindow::SlotPairCodeTimeOutError);
  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); }, Qt::DirectConnection);
  }
}

// Disconnecting here comes before the members are destroyed; left to the QObject destructor, it
// would come after. The list is empty if the page was never shown.
CPairingWindow::~CPairingWindow() {
  for (const auto& connection : m_observerConnections) disconnect(connection);
}

void CPairingWindow::PairByCode(const QString& code) { SlotPairCodeSend(code); }

void CPairingWindow::SetDiscoveryVisible(bool visible) {
  if (!m_pDeviceDiscoveryWidget) return;
  if (!visible) m_pDeviceDiscoveryWidget->AbortDiscovery();
  m_pDeviceDiscoveryWidget->setVisible(visible);
}

void CPairingWindow::OnPageShow() {
  // Without this flag each return to the page would add another set of connections, and one event
  // would run its slot several times. SlotTryQuitApp clears it, so a later page show connects
  // again.
  if (!m_bObserverConnected) {
    m_bObserverConnected = true;
    CastObserver* cast = CastObserver::GetInstance().get();
    CastConnectObserver* connect = CastConnectObserver::GetInstance().get();
    m_observerConnections = {
        QObject::connect(cast, &CastObserver::SignalConnectionStateChanged, this,
                         &CPairingWindow::SlotConnectionStateChanged, Qt::QueuedConnection),
        QObject::connect(cast, &CastObserver::SignalHostInfoChanged, this, &CPairingWindow::SignalHostInfoChanged,
                         Qt::QueuedConnection),
        QObject::connect(connect, &CastConnectObserver::SignalConnectTaskFinish, this,
                         &CPairingWindow::SlotConnectTaskFinish, Qt::QueuedConnection),
        QObject::connect(connect, &CastConnectObserver::SignalConnecting, this, &CPairingWindow::SlotsConnecting,
                         Qt::QueuedConnection),
        QObject::connect(connect, &CastConnectObserver::SignalConnected, this, &CPairingWindow::SlotsConnected,
                         Qt::QueuedConnection),
        QObject::connect(connect, &CastConnectObserver::SignalAuthError, this, &CPairingWindow::SlotsAuthError,
                         Qt::QueuedConnection),
    };
  }
  if (m_pPairCodeWindow) {
    // The list is initialised before FitEntries measures it. ResetConnectInfo then drops what an
    // earlier attempt left, so that an old connected flag cannot satisfy SlotShowLoading.
    if (m_pDeviceDiscoveryWidget) m_pDeviceDiscoveryWidget->InitDiscoveryPage();
    FitEntries();
    m_pPairCodeWindow->ResetInput();
    if (m_pMoreWidget) m_pMoreWidget->SetButtonType(true);
    ResetConnectInfo();
  }
}

void CPairingWindow::FitEntries() {
  // The entries are placed, not laid out: without a style sheet that sizes
  // them they keep their own size, and their holder grows to show them.
  ensurePolished();
  m_pPairCodeWindow->ensurePolished();
  m_pPairCodeWindow->resize(m_pPairCodeWindow->size().expandedTo(m_pPairCodeWindow->sizeHint()));
  QRect used;
  for (QWidget* child : m_pPairingWidget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    used |= child->geometry();
  }
  // QRect::right is left + width - 1, hence the + 1; adding left again repeats the left margin on
  // the right. A lone code entry at (28, 0) sized 300 x 60 gives right 327 and bottom 59, so the
  // minimum becomes at least 356 x 60. Hidden children count too, and expandedTo lets the minimum
  // grow but never shrink.
  m_pPairingWidget->setMinimumSize(m_pPairingWidget->minimumSize().expandedTo(
      QSize(used.right() + 1 + used.left(), used.bottom() + 1)));
}

// Calls already queued may still arrive after the disconnect, which is why
// SlotConnectionStateChanged tests the flag too. A second call does nothing.
void CPairingWindow::SlotTryQuitApp() {
  if (!m_bObserverConnected) return;
  m_bObserverConnected = false;
  for (const auto& connection : m_observerConnections) disconnect(connection);
  m_observerConnections.clear();
}

// Checks the characters, then lets ParseCode turn the code into the room's address; an empty
// address counts as a wrong code. Either failure shows the same toast and leaves the record and
// the timers alone. The record is filled before the request goes out, because SlotRetryConnect
// rebuilds the request from it without decoding the code again.
void CPairingWindow::SlotPairCodeSend(QString strPairCode) {
  const std::string code = strPairCode.toStdString();
  if (!IsAsciiAlphanumeric(code)) {
    Toast("main_pannel.Pairing code error");
    return;
  }
  const std::string address = marl::cast_transfer::ParseCode(code).value;
  if (address.empty()) {
    Toast("main_pannel.Pairing code error");
    return;
  }
  MARLUI_LOG_INFO(kTag, "ip {} strPairCode {}", address, kMask);
  m_stConnectInfo.address = QString::fromStdString(address);
  m_stConnectInfo.pairingKind = 2;
  m_stConnectInfo.shareCode = strPairCode;
  // authType 1 is a PC client; pcClientAuthType 2 pairs by share code.
  marl::cast_connect::ConnectInfo request;
  request.remoteIp = address;
  request.authType = 1;
  request.pcClientAuthType = 2;
  request.shareCode = code;
  StartConnect(request);
}

// Saves what a retry of this kind needs, then passes the picked room on unchanged. pairingKind
// takes the number of pcClientAuthType, so SlotRetryConnect can switch on the same values.
void CPairingWindow::SlotDiscoverySelectConnect(marl::cast_connect::ConnectInfo stConnectInfo) {
  switch (stConnectInfo.pcClientAuthType) {
    case 3:
      m_stConnectInfo.address = QString::fromStdString(stConnectInfo.remoteIp);
      m_stConnectInfo.pairingKind = 3;
      m_stConnectInfo.deviceKey = QString::fromStdString(stConnectInfo.ultrasoundKey);
      break;
    case 1:
    case 4:
      // A Bluetooth attempt is kept too, with its port, so that its retry
      // reaches the same room.
      m_stConnectInfo.address = QString::fromStdString(stConnectInfo.remoteIp);
      m_stConnectInfo.pairingKind = stConnectInfo.pcClientAuthType;
      m_stConnectInfo.mac = QString::fromStdString(stConnectInfo.deviceMac);
      // Only a retry of kind 4 reads the port; kind 1 stores 0, so no port of an earlier attempt
      // stays behind.
      m_iRetryPort = stConnectInfo.pcClientAuthType == 4 ? stConnectInfo.remotePort : 0;
      break;
    default:
      break;
  }
  StartConnect(stConnectInfo);
}

// The common start of a typed code, a picked room and a retry. Timers and flags are set before
// ConnectTarget, so they are ready for whatever it triggers. Starting a running QTimer restarts
// it, so a new attempt gets the full 500 ms and 15 s. Both m_bLoading and m_bConnecting must fall
// before the page is left.
void CPairingWindow::StartConnect(const marl::cast_connect::ConnectInfo& info) {
  m_loadingTimer.start(kLoadingMs);
  m_connectTimer.start(kConnectTimeoutMs);
  ShowProgress();
  m_bLoading = true;
  m_bConnecting = true;
  marl::cast_connect::CastConnectApi::ConnectTarget(info, {});
}

// Accepts one connected state for each attempt: clearing m_bConnecting makes a repeated one fail
// the test. A state after 200 ms finds m_bLoading still set and leaves FinishConnect to
// SlotShowLoading; one after 3000 ms finds it cleared and finishes here.
void CPairingWindow::SlotConnectionStateChanged(marl::cast::ConnectionState eState) {
  if (!m_bObserverConnected || eState != marl::cast::ConStateConnected || !m_bConnecting) return;
  m_bConnecting = false;
  m_stConnectInfo.connected = true;
  if (m_connectTimer.isActive()) m_connectTimer.stop();
  if (auto* window = AppFrame::Get()) window->SetConnectInfo(m_stConnectInfo);
  MARLUI_LOG_INFO(kTag, "{} Connected Id {} ip {}", "SlotConnectionStateChanged", m_stConnectInfo.connectedId,
                  m_stConnectInfo.address);
  if (!m_bLoading) FinishConnect();
}

void CPairingWindow::SlotShowLoading() {
  m_bLoading = false;
  // m_bConnecting alone cannot decide: it is also false after a failure within the first 500 ms,
  // when connected is false and the page must stay.
  if (!m_bConnecting && m_stConnectInfo.connected) FinishConnect();
}

// The confirmation dialog may still be open if the cast connection is up before SlotsConnected has
// run, so it is closed here as well.
void CPairingWindow::FinishConnect() {
  HideProgress();
  CloseWaitConfirmDialog();
  emit SignalConnectionSuccess();
}

// Someone at the room now has to answer, which may take longer than 15 s, so the time-out is
// stopped. m_bWaitConfirm tells SlotConnectTaskFinish that the stopped timer does not mean a
// finished attempt.
void CPairingWindow::SlotsConnecting(marl::cast_connect::ConnectingState) {
  if (m_connectTimer.isActive()) m_connectTimer.stop();
  m_bWaitConfirm = true;
  ShowWaitConfirmDialog();
  HideProgress();
}

void CPairingWindow::ShowWaitConfirmDialog() {
  if (m_pWaitConfirmDialog) return;
  m_pWaitConfirmDialog = new WaitConfirmDialog(this);
  connect(m_pWaitConfirmDialog, &WaitConfirmDialog::Cancel, this, &CPairingWindow::SlotCannel);
  m_pWaitConfirmDialog->show();
}

// May run inside the dialog's own Cancel signal, through SlotCannel, so the object goes by
// deleteLater and not at once. Clearing the pointer first lets a new dialog open before the old
// one is gone, and the disconnect keeps the old one from cancelling a later attempt. Hiding alone
// would not delete it, since WA_DeleteOnClose acts on close.
void CPairingWindow::CloseWaitConfirmDialog() {
  if (!m_pWaitConfirmDialog) return;
  WaitConfirmDialog* dialog = m_pWaitConfirmDialog;
  m_pWaitConfirmDialog.clear();
  disconnect(dialog, &WaitConfirmDialog::Cancel, this, &CPairingWindow::SlotCannel);
  dialog->hide();
  dialog->deleteLater();
}

void CPairingWindow::SlotsConnected() {
  MARLUI_LOG_INFO(kTag, "cast_connect Connected with Confirm [{}]", m_bWaitConfirm);
  if (!m_bWaitConfirm) return;
  m_bWaitConfirm = false;
  ShowProgress();
  CloseWaitConfirmDialog();
}

void CPairingWindow::SlotCannel() {
  marl::cast_connect::DisconnectTarget();
  CloseWaitConfirmDialog();
}

// Only a failure is handled: a finished task is not yet a cast connection, which
// SlotConnectionStateChanged waits for.
void CPairingWindow::SlotConnectTaskFinish(bool bResult) {
  if (bResult) return;
  if (m_bWaitConfirm) {
    // The room gave up while the user was asked to confirm: the time-out
    // timer is stopped then, so the failure ends the wait here.
    m_bWaitConfirm = false;
    CloseWaitConfirmDialog();
    m_stConnectInfo.connected = false;
    m_bConnecting = false;
    ShowConnectFailed(FailureText());
    return;
  }
  // An attempt that ended by success, time-out or authentication error has no running timer, so
  // its late failure report is dropped here.
  if (!m_connectTimer.isActive()) return;
  m_connectTimer.stop();
  m_stConnectInfo.connected = false;
  if (m_bConnecting) {
    m_bConnecting = false;
    ShowConnectFailed(FailureText());
  }
}

// ResetConnectInfo clears m_bConnecting and connected, so neither a queued connected state nor the
// loading timer can still open the next page. This path shows a toast and offers no Retry, so the
// record is not needed afterwards.
void CPairingWindow::SlotsAuthError(int32_t errorCode) {
  if (m_connectTimer.isActive()) m_connectTimer.stop();
  SlotCannel();
  HideProgress();
  ResetConnectInfo();
  if (errorCode == kAuthPairCodeError) {
    Toast("main_pannel.Pairing code error");
  } else if (errorCode == kAuthRefresh) {
    Toast("talk.Connection failed. Please refresh and try again.");
  } else {
    Toast("talk.Connection failed request connection rejected");
  }
}

void CPairingWindow::SlotPairCodeTimeOutError() { ShowConnectFailed(kTimeoutText); }

void CPairingWindow::ShowConnectFailed(const char* text) {
  // A connected state queued before the disconnect below took effect must
  // not open the next page under the dialog; Retry sets it again.
  m_bConnecting = false;
  if (ProjectionDialogMgr::Instance()->IsDialogShown(DialogConnectTimeout)) return;
  auto* dialog = new ProjectionMessageDialog(this, true, DialogConnectTimeout);
  m_pTimeOutDialog = dialog;
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("main_pannel.connection failed"));
  MARLUI_LOG_INFO(kTag, "connection failed: {}", text);
  dialog->SetContentText(Tr(text));
  dialog->SetConfirmButtonText(Tr("talk.Retry"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  marl::cast_connect::DisconnectTarget();
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &CPairingWindow::SlotRetryConnect);
  dialog->show();
  SetWidgetTopLevel(dialog);
  ProjectionDialogMgr::Instance()->AddDialog(DialogConnectTimeout);
  HideProgress();
}

// Rebuilds the request from the record, filling just the fields its kind calls for: after a typed
// code, kind 2, it carries the address and the share code. ShowConnectFailed leaves these values
// in place for this purpose.
void CPairingWindow::SlotRetryConnect() {
  marl::cast_connect::ConnectInfo request;
  request.remoteIp = m_stConnectInfo.address.toStdString();
  request.authType = 0;
  request.pcClientAuthType = m_stConnectInfo.pairingKind;
  switch (m_stConnectInfo.pairingKind) {
    case 1:
      request.deviceMac = m_stConnectInfo.mac.toStdString();
      break;
    case 2:
      request.shareCode = m_stConnectInfo.shareCode.toStdString();
      break;
    case 3:
      request.ultrasoundKey = m_stConnectInfo.deviceKey.toStdString();
      break;
    case 4:
      request.deviceMac = m_stConnectInfo.mac.toStdString();
      request.remotePort = m_iRetryPort;
      break;
    default:
      break;
  }
  StartConnect(request);
}

// Clearing m_bConnecting matters as much as the record: it makes SlotConnectionStateChanged ignore
// a late state of the dropped attempt.
void CPairingWindow::ResetConnectInfo() {
  m_stConnectInfo.connectedId = 0;
  m_stConnectInfo.address.clear();
  m_stConnectInfo.shareCode.clear();
  m_stConnectInfo.mac.clear();
  m_stConnectInfo.connected = false;
  m_bConnecting = false;
}

void CPairingWindow::SlotHoverChange(bool isInHover) {
  if (!m_pTipPop) return;
  m_pTipPop->setVisible(isInHover);
  if (isInHover) {
    // Not laid out: it takes the size its style sheet gives it.
    m_pTipPop->adjustSize();
    m_pTipPop->raise();
    // Read at each hover, so a language change shows the next time the pop-up opens. The match is
    // exact: "zh_CN" gives "ch", while another value such as "zh_TW" gives "en".
    const bool chinese = zxTranslateMgr::GetInstance()->GetCurLangCfg() == QLatin1String("zh_CN");
    UICommon_SetObjectProperty(m_pTipPop->IconText(), "type", chinese ? QStringLiteral("ch") : QStringLiteral("en"),
                               true);
  }
}
