// The framework headers name parameters "signals": before any Qt header.
#include "marl/cast/cast_sync_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marl/video/video_sync_api.h"
#include "pairing/cast_connect_observer.h"
#include "pairing/dpx_device_observer.h"
#include "projection/cast_observer.h"
// clang-format off
#include "pairing/dpx_device_window.h"
// clang-format on

#include <QPainter>
#include <QPen>

#include "main_window/app_frame.h"
#include "main_window/more_widget.h"
#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/wifi_connect_action.h"
#include "platform/linux/desktop_helpers.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr const char* kTag = "DpxDeviceWindow";
constexpr int kPairMs = 20000;
constexpr int kPairAfterFirstMs = 15000;
constexpr int kCheckMs = 3000;
constexpr int kBlinkMs = 1000;
constexpr int kRippleMs = 8;

using marlui::Tr;

void SetType(QWidget* widget, const char* name, const QString& value) {
  UICommon_SetObjectProperty(widget, name, value, true);
}

// A UTF-8 text as one code point per character; false when it is not UTF-8.
bool Widen(const std::string& text, std::wstring& wide) {
  wide = Utf8ToWide(text);
  return text.empty() || !wide.empty();
}

}  // namespace

DpxDeviceWindow::DpxDeviceWindow(QWidget* parent) : QFrame(parent) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("DpxDeviceWindowMacLowVersion")
                                         : QStringLiteral("DpxDeviceWindowMacHighVersion"));
  InitUI();
  m_pairTimer.setSingleShot(true);
  connect(&m_blinkTimer, &QTimer::timeout, this, &DpxDeviceWindow::SlotsUpdateAnimation);
  connect(&m_pairTimer, &QTimer::timeout, this, &DpxDeviceWindow::SlotPairCodeTimeOutError);
  connect(&m_rippleTimer, &QTimer::timeout, this, &DpxDeviceWindow::UpdateRadius);
  connect(&m_checkTimer, &QTimer::timeout, this, &DpxDeviceWindow::SlotCheckDpxTimeOut);
  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); });
  }
  m_blinkTimer.start(kBlinkMs);
  m_eDetectWorkMode = marl::dpx_device::GetDetectWorkMode().value;
}

DpxDeviceWindow::~DpxDeviceWindow() {
  for (const auto& connection : m_connections) disconnect(connection);
  delete m_pWifiCallBack;
}

void DpxDeviceWindow::InitUI() {
  m_pMainLayout = new zxVBoxLayout(this);

  auto* title = new zxWidget(this, -1, QStringLiteral("zxWidget"));
  title->setObjectName(QStringLiteral("TitlePairTopWidget"));
  auto* titleLayout = new zxHBoxLayout(title);
  auto* icon = new zxLabel(title, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("IconLable"));
  titleLayout->addWidget(icon, 0);
  const QString product =
      PublicEnv::Instance()->GetProfile(QStringLiteral("general.product_name"), QStringLiteral("Beamora Helper"));
  auto* text = new zxLabel(title, zxTranslateMgr::GetInstance()->GetTranslateSource(product), -1,
                           QStringLiteral("zxLabel"));
  text->setObjectName(QStringLiteral("TextLable"));
  titleLayout->addWidget(text, 0);
  m_pMainLayout->addWidget(title, 0, Qt::AlignHCenter);

  m_pDeviceLabel = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  m_pDeviceLabel->setObjectName(QStringLiteral("Devicelbl"));
  m_pMainLayout->addWidget(m_pDeviceLabel, 0, Qt::AlignHCenter);
  UpdateDeviceModel();

  m_pConnectLabel = new zxLabel(this, Tr("main_pannel.Connecting to host…"), -1, QStringLiteral("zxLabel"));
  m_pConnectLabel->setObjectName(QStringLiteral("Connectlbl"));
  m_pMainLayout->addWidget(m_pConnectLabel, 0, Qt::AlignHCenter);

  m_pWarningWidget = new zxWidget(this, -1, QStringLiteral("zxWidget"));
  m_pWarningWidget->setObjectName(QStringLiteral("WarningWidget"));
  m_pWarningWidget->hide();
  auto* warningLayout = new zxVBoxLayout(m_pWarningWidget);
  auto* codeWidget = new zxWidget(m_pWarningWidget, -1, QStringLiteral("zxWidget"));
  codeWidget->setObjectName(QStringLiteral("WarningCodeWidget"));
  auto* codeLayout = new zxHBoxLayout(codeWidget);
  auto* warnIcon = new zxLabel(codeWidget, QString(), -1, QStringLiteral("zxLabel"));
  warnIcon->setObjectName(QStringLiteral("WarnIconlbl"));
  codeLayout->addWidget(warnIcon, 0, Qt::AlignCenter);
  auto* warnText = new zxLabel(codeWidget, Tr("main_pannel.Connection to host failed"), -1, QStringLiteral("zxLabel"));
  warnText->setObjectName(QStringLiteral("WarnTextlbl"));
  codeLayout->addWidget(warnText, 0, Qt::AlignCenter);
  codeLayout->addStretch();
  m_pWarnCodeLabel = new zxLabel(codeWidget, QString(), -1, QStringLiteral("zxLabel"));
  m_pWarnCodeLabel->setObjectName(QStringLiteral("WarnCodelbl"));
  codeLayout->addWidget(m_pWarnCodeLabel, 0, Qt::AlignCenter);
  warningLayout->addWidget(codeWidget, 0, Qt::AlignCenter);
  auto* warnTitle =
      new zxLabel(m_pWarningWidget, Tr("talk.Please follow the prompts below"), -1, QStringLiteral("zxLabel"));
  warnTitle->setObjectName(QStringLiteral("WarnTitlelbl"));
  warningLayout->addWidget(warnTitle, 0);
  const char* advice[] = {"talk.%1. Connect the computer and terminal to the same network",
                          "talk.%1. Insert the projector into the host and pair it again",
                          "talk.%1. Please try replacing the screen projector or using the computer"};
  for (int i = 0; i < 3; ++i) {
    auto* label = new zxLabel(m_pWarningWidget, QString(), -1, QStringLiteral("zxLabel"));
    label->setObjectName(QStringLiteral("WarnMainTextlbl"));
    label->setWordWrap(true);
    label->setText(Tr(advice[i]), QString::number(i + 1));
    warningLayout->addWidget(label, 0);
    m_adviceLabels.append(label);
  }
  warningLayout->addStretch();
  m_pMainLayout->addWidget(m_pWarningWidget, 0, Qt::AlignHCenter);

  m_pMainLayout->addStretch();
  m_pMoreWidget = new MoreWidget(this);
  m_pMoreWidget->hide();
  m_pMainLayout->addWidget(m_pMoreWidget, 0, Qt::AlignLeft);
}

void DpxDeviceWindow::UpdateDeviceModel() {
  if (!m_pLightLabel) {
    m_pLightLabel = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
    m_pLightLabel->setObjectName(QStringLiteral("DeviceLightlbl"));
  }
  struct Model {
    const char* name;
    QPoint light;
  };
  static const Model models[] = {{"dpx8", {588, 176}}, {"dpx7", {628, 176}}, {"dpx5", {648, 150}}};
  const Model& model = models[m_eDpxType >= 0 && m_eDpxType <= 2 ? m_eDpxType : 0];
  SetType(m_pDeviceLabel, "type", QString::fromLatin1(model.name));
  SetType(m_pLightLabel, "dpxname", QString::fromLatin1(model.name));
  m_pLightLabel->move(model.light);
  m_pLightLabel->repaint();
  SetLightColor(m_bLightRed);
  m_pLightLabel->show();
  m_pLightLabel->raise();
}

void DpxDeviceWindow::SetLightColor(bool red) {
  if (m_pLightLabel) SetType(m_pLightLabel, "type", red ? QStringLiteral("red") : QStringLiteral("green"));
}

void DpxDeviceWindow::SlotsUpdateAnimation() {
  m_bLightShow = !m_bLightShow;
  if (m_pLightLabel) m_pLightLabel->setVisible(m_bLightShow);
}

void DpxDeviceWindow::StartRipple() {
  m_nRadiusFirst = 0;
  m_nRadiusSecond = 0;
  m_bSecondRipple = false;
  m_bShowRipple = true;
  m_rippleTimer.start(kRippleMs);
}

void DpxDeviceWindow::StopRipple() {
  m_rippleTimer.stop();
  m_bSecondRipple = true;
  m_bShowRipple = false;
  update();
}

void DpxDeviceWindow::SetRadiusForTest(int first, int second, bool secondRipple) {
  m_nRadiusFirst = first;
  m_nRadiusSecond = second;
  m_bSecondRipple = secondRipple;
}

void DpxDeviceWindow::UpdateRadius() {
  const auto grow = [](int d) { return d < 499 ? d + 2 : 0; };
  if (m_bSecondRipple) {
    m_nRadiusFirst = grow(m_nRadiusFirst);
    m_nRadiusSecond = grow(m_nRadiusSecond);
  } else {
    const int before = m_nRadiusFirst;
    m_nRadiusFirst += 2;
    if (before >= 299) m_bSecondRipple = true;
  }
  update();
}

int DpxDeviceWindow::RippleAlpha(int d) {
  if (d <= 49) return d < 0 ? 0 : d * 255 / 50;
  if (d <= 431) return (432 - d) * 255 / 382;
  return 0;
}

void DpxDeviceWindow::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!m_bShowRipple) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (int d : {m_nRadiusSecond, m_nRadiusFirst}) {
    painter.setPen(QPen(QColor(16, 194, 155, RippleAlpha(d))));
    painter.drawEllipse(QRect(458 - d / 2, 216 - d / 2, d, d));
  }
}

void DpxDeviceWindow::StartWaiting() {
  m_pairTimer.start(kPairMs);
  m_checkTimer.setSingleShot(true);
  m_checkTimer.start(kCheckMs);
  StartRipple();
}

void DpxDeviceWindow::InitPage() {
  if (!m_bInit) {
    m_bInit = true;
    marl::dpx_device::StartDpxDeviceDetectTask();
    auto pod = DpxDeviceObserver::GetInstance();
    marl::dpx_device::AddDpxDeviceEventObserver(std::weak_ptr<marl::dpx_device::DpxDeviceEventObserver>(pod));
    auto connect = CastConnectObserver::GetInstance();
    auto cast = CastObserver::GetInstance();
    const auto queued = Qt::QueuedConnection;
    m_connections = {
        QObject::connect(pod.get(), &DpxDeviceObserver::SignalOnDeviceChanged, this,
                         &DpxDeviceWindow::SlotsOnDeviceChanged, queued),
        QObject::connect(pod.get(), &DpxDeviceObserver::SignalHostSiteNameChanged, this,
                         &DpxDeviceWindow::SignalHostInfoChanged, queued),
        QObject::connect(connect.get(), &CastConnectObserver::SignalRequestConnectionWifiInfo, this,
                         &DpxDeviceWindow::SlotsRequestConnectionWifiInfo, queued),
        QObject::connect(pod.get(), &DpxDeviceObserver::SignalConnectionStateChanged, this,
                         &DpxDeviceWindow::SlotsConnectionStateChanged, queued),
        QObject::connect(pod.get(), &DpxDeviceObserver::SignalDetectWorkModeChanged, this,
                         &DpxDeviceWindow::SlotDetectWorkModeChanged, queued),
        QObject::connect(cast.get(), &CastObserver::SignalConnectionStateChanged, this,
                         &DpxDeviceWindow::SlotConnectionStateChanged, queued),
        QObject::connect(cast.get(), &CastObserver::SignalHostInfoChanged, this,
                         &DpxDeviceWindow::SignalHostInfoChanged, queued),
        QObject::connect(pod.get(), &DpxDeviceObserver::SignalDpSupportStateChanged, this,
                         &DpxDeviceWindow::SlotDpSupportStateChanged, queued),
    };
    if (marl::dpx_device::GetDetectWorkMode().value != marl::dpx_device::DetectModeDaemon) StartWaiting();
    m_pWifiCallBack = new WifiConnectCallBack;
    QObject::connect(m_pWifiCallBack, &WifiConnectCallBack::SignalWifiConnect, this,
                     &DpxDeviceWindow::SlotWifiConnectFinish);
  }
  if (m_pMoreWidget) m_pMoreWidget->SetButtonType(false);
}

void DpxDeviceWindow::SlotsOnDeviceChanged() {
  if (!m_bInit) return;
  m_listDpxDevices = marl::dpx_device::GetDpxDeviceHidInfo().value;
  MARLUI_LOG_INFO(kTag, "listDpxDevices size [{}]", static_cast<int>(m_listDpxDevices.size()));
  if (!m_listDpxDevices.empty()) return;
  MARLUI_LOG_INFO(kTag, "Device Move");
  if (auto* window = AppFrame::Get(); window && !window->IsDpxHardCodeType()) {
    const ProjectionInfo cast = window->GetCastInfo();
    if (cast.sharing) {
      window->StopShareCapture(cast.talkId, false);
      marl::cast::StopCast(cast.talkId);
    }
  }
  emit SignalDeviceMove();
}

void DpxDeviceWindow::SlotCheckDpxTimeOut() {
  MARLUI_LOG_INFO(kTag, "Check Dpx Devices Move");
  SlotsOnDeviceChanged();
}

void DpxDeviceWindow::ReadDpxInfo(const char* function) {
  const bool hard = marl::dpx_device::IsDpxHardCodeType().value;
  const marl::dpx_device::DpxDeviceInfo info = marl::dpx_device::GetDpxDeviceInfo().value;
  DpxInfo pod;
  pod.serialNumber = QString::fromStdString(info.strSn);
  pod.softwareVersion = QString::fromStdString(info.strSwver);
  pod.hardCode = hard;
  pod.needAudioDriver = !info.bSupportHardAudio;
  MARLUI_LOG_INFO(kTag, "{} DpxInfo DpxHardCodeType[{}] NeedAudioDriver[{}]", function, pod.hardCode,
                  pod.needAudioDriver);
  if (auto* window = AppFrame::Get()) window->SetDpxInfo(pod);
}

void DpxDeviceWindow::SlotsConnectionStateChanged(marl::dpx_device::ConnectionState state) {
  if (!m_bInit) return;
  if (state == marl::dpx_device::ConStateConnected) {
    if (m_bDpxConnected) return;
    m_bDpxConnected = true;
    ReadDpxInfo("SlotsConnectionStateChanged");
    UpdataDpxType();
    UpdateDeviceModel();
    CheckConnectionSuccess();
  } else if (state == marl::dpx_device::ConStateNotConnected) {
    m_bDpxConnected = false;
    m_pairTimer.stop();
    ShowWarnCode();
  }
}

void DpxDeviceWindow::SlotDpSupportStateChanged(bool /*support*/) {
  if (!m_bInit || !m_bDpxConnected) return;
  ReadDpxInfo("SlotDpSupportStateChanged");
}

void DpxDeviceWindow::UpdataDpxType() {
  const QString name = QString::fromStdString(marl::dpx_device::GetDpxDeviceInfo().value.strDevName).toUpper();
  if (name == QLatin1String("DPX7") || name == QLatin1String("RX9")) {
    m_eDpxType = 1;
  } else if (name == QLatin1String("DPX5") || name == QLatin1String("RX6")) {
    m_eDpxType = 2;
  } else {
    m_eDpxType = 0;
  }
  MARLUI_LOG_INFO(kTag, "UpdataDpxType strName[{}] type[{}]", name.toStdString(), m_eDpxType);
}

void DpxDeviceWindow::SlotConnectionStateChanged(marl::cast::ConnectionState eState) {
  if (!m_bInit) return;
  if (eState == marl::cast::ConStateNotConnected || eState == marl::cast::ConStateNotConnected2) {
    m_bCastConnected = false;
    m_pairTimer.stop();
    ShowWarnCode();
  } else if (eState == marl::cast::ConStateConnected) {
    m_bCastConnected = true;
    CheckConnectionSuccess();
  }
}

void DpxDeviceWindow::CheckConnectionSuccess() {
  if (m_pairTimer.isActive()) m_pairTimer.start(kPairAfterFirstMs);
  if (!m_bDpxConnected || !m_bCastConnected) return;
  StopRipple();
  m_pairTimer.stop();
  m_stConnectInfo.connected = true;
  if (auto* window = AppFrame::Get()) window->SetConnectInfo(m_stConnectInfo);
  emit SignalConnectionSuccess();
}

void DpxDeviceWindow::SlotPairCodeTimeOutError() {
  m_pairTimer.stop();
  ShowWarnCode();
}

void DpxDeviceWindow::ShowWarnCode() {
  if (!m_pWarnCodeLabel || !m_pConnectLabel || !m_pWarningWidget || !m_pMoreWidget || m_adviceLabels.size() != 3) {
    return;
  }
  const QString code = m_bCastConnected ? QStringLiteral("902611")
                       : m_bDpxConnected ? QStringLiteral("902610")
                                         : QStringLiteral("902611");
  MARLUI_LOG_INFO(kTag, "ShowWarnCode strWarnCode {}", code);
  m_pWarnCodeLabel->setText(zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("main_pannel.Error code: ")) +
                            code);
  m_pConnectLabel->hide();
  StopRipple();
  m_pWarningWidget->show();
  m_pMoreWidget->show();
  m_pMoreWidget->SetButtonType(false);
  SetLightColor(true);
  m_bLightRed = true;

  int n = 1;
  const auto byPass = marl::cast_connect::GetNeedPatentByPass();
  if (byPass.code == 900200) {
    const bool hard = marl::dpx_device::IsDpxHardCodeType().value;
    MARLUI_LOG_INFO(kTag, "GetNeedPatentByPass ret [{}] HardCode[{}]", byPass.value, hard);
    if (byPass.value && !hard) {
      m_adviceLabels[0]->show();
      SetType(m_pWarningWidget, "type", QStringLiteral("Normal"));
      m_adviceLabels[0]->setText(m_adviceLabels[0]->GetTextTran(), QStringLiteral("1"));
      n = 2;
    } else {
      // A hard-code pod casts by itself: "same network" does not apply.
      m_adviceLabels[0]->hide();
      SetType(m_pWarningWidget, "type", QStringLiteral("ByPass"));
    }
  }
  m_adviceLabels[1]->setText(m_adviceLabels[1]->GetTextTran(), QString::number(n));
  m_adviceLabels[2]->setText(m_adviceLabels[2]->GetTextTran(), QString::number(n + 1));
}

void DpxDeviceWindow::SlotsRequestConnectionWifiInfo(marl::cast_connect::WifiInfo info) {
  if (!m_bInit || !m_pWifiCallBack) return;
  if (m_pairTimer.isActive()) m_pairTimer.stop();
  std::wstring ssid, password;
  if (!Widen(info.ssid, ssid) || !Widen(info.password, password)) {
    MARLUI_LOG_WARN(kTag, "SlotsRequestConnectionWifiInfo: the network's texts are not UTF-8");
    ssid.clear();
    password.clear();
  }
  m_pWifiCallBack->SetWifiConnect(ssid, password);
}

void DpxDeviceWindow::SlotWifiConnectFinish(bool bSuccess) {
  if (!m_bInit) return;
  if (bSuccess) {
    m_pairTimer.start(kPairMs);
  } else {
    ShowWarnCode();
  }
  marl::cast_connect::SetWifiConnectResult(bSuccess, {});
}

void DpxDeviceWindow::SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode) {
  if (!m_bInit) return;
  MARLUI_LOG_INFO(kTag, "SlotDetectWorkModeChanged mode:{}", static_cast<int>(mode));
  emit SignalDetectWorkModeChanged(mode);
  if (m_eDetectWorkMode == marl::dpx_device::DetectModeDaemon &&
      (mode == marl::dpx_device::DetectModeNormal || static_cast<int>(mode) == 3)) {
    StartWaiting();
  }
  m_eDetectWorkMode = mode;
}

void DpxDeviceWindow::SlotTryQuitApp() {
  if (!m_bInit) return;
  m_bInit = false;
  for (const auto& connection : m_connections) disconnect(connection);
  m_connections.clear();
  if (m_pWifiCallBack) m_pWifiCallBack->deleteLater();
  m_pWifiCallBack = nullptr;
}
