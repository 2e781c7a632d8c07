// The framework headers name parameters "signals": before any Qt header.
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
#include "pairing/discovery_observer.h"
#include "pairing/ultrasound_observer.h"
// clang-format off
#include "pairing/device_discovery_widget.h"
// clang-format on

#include <QNetworkInterface>
#include <QScrollBar>
#include <QStackedLayout>

#include "main_window/app_frame.h"
#include "marlui/log.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_list_widget.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/find_device_widget.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"

namespace {

constexpr const char* kTag = "DeviceDiscoveryWidget";
constexpr int kOnlineCheckMs = 1000;
constexpr int kDefaultDiscoverySeconds = 3;
// Number of rows from which the list shows its scroll bar: hidden with 2 devices, shown with 3.
constexpr int kListScrollFrom = 3;
// Ultrasound keys are secrets in the log.
constexpr const char* kMask = "***";

using marlui::Tr;

// Without `key` the text stays empty, as with the icon labels. The label is a child of `parent`,
// so the layout only places it.
zxLabel* AddLabel(QWidget* parent, QBoxLayout* layout, const char* name, const char* key = nullptr) {
  auto* label = new zxLabel(parent, QString(), -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromUtf8(name));
  if (key) label->setText(Tr(key));
  layout->addWidget(label, -1, Qt::AlignCenter);
  return label;
}

zxPushButton* AddButton(QWidget* parent, QBoxLayout* layout, const char* name, const char* key = nullptr) {
  auto* button = new zxPushButton(parent, QString(), -1, QStringLiteral("zxPushButton"));
  button->setObjectName(QString::fromUtf8(name));
  if (key) button->setText(Tr(key));
  layout->addWidget(button, -1, Qt::AlignCenter);
  return button;
}

zxWidget* AddContainer(QWidget* parent, QBoxLayout* layout, const char* name) {
  auto* widget = new zxWidget(parent);
  widget->setObjectName(QString::fromUtf8(name));
  layout->addWidget(widget, 0);
  return widget;
}

}  // namespace

DeviceDiscoveryWidget::DeviceDiscoveryWidget(QWidget* parent)
    : CBackGroundWidget(parent, -1, QStringLiteral("CBackGroundWidget")), m_onlineTimer(this), m_discoveryTimer(this) {
  qRegisterMetaType<marl::cast_connect::ConnectInfo>("marl::cast_connect::ConnectInfo");
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("DeviceDiscoveryWidgetMacLowVersion")
                                         : QStringLiteral("DeviceDiscoveryWidgetMacHighVersion"));
  const std::shared_ptr<DiscoveryObserver> discovery = DiscoveryObserver::GetInstance();
  marl::cast_transfer::AddDiscoveryObserver(std::weak_ptr<marl::cast_transfer::DiscoveryObserver>(discovery));
  const std::shared_ptr<UltrasoundObserver> ultrasound = UltrasoundObserver::GetInstance();
  marl::ultrasound::AddObserver(std::weak_ptr<marl::ultrasound::UltrasoundObserver>(ultrasound));
  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); });
  }
  // Queued, so the slots run in this widget's thread from its event loop, whichever thread emits.
  // Both connections are kept for SlotTryQuitApp to cut.
  m_deviceInfoConnection = connect(discovery.get(), &DiscoveryObserver::SignalOnDeviceInfoUpdate, this,
                                   &DeviceDiscoveryWidget::SlotOnDeviceInfoUpdate, Qt::QueuedConnection);
  m_retryConnection = connect(ultrasound.get(), &UltrasoundObserver::SignalOnRetryDetect, this,
                              &DeviceDiscoveryWidget::SlotOnRetryDetect, Qt::QueuedConnection);
  InitUI();
  m_discoveryTimer.setSingleShot(true);
  connect(&m_onlineTimer, &QTimer::timeout, this, &DeviceDiscoveryWidget::UpdataOnlineStateChanged);
  connect(&m_discoveryTimer, &QTimer::timeout, this, &DeviceDiscoveryWidget::SlotDeviceDiscoveryFinish);
  m_bInit = true;
  // Must come last: with a network and discovery enabled it starts the search and
  // m_discoveryTimer, which need the widgets of InitUI and the timeout connection above. The
  // search thus begins in the constructor, before an owner can connect to this object's signals.
  InitDiscoveryPage();
}

// Builds four pages and adds them to the stack in the order no device, search, device list, no
// network. ShowPage passes its page constant straight to setCurrentIndex, so this order and the
// constants' values must match; a page inserted in between shifts the ones behind it. The three
// refresh sources, two buttons and the search widget's SignalStartAction, all lead to
// SlotsUpdateDevice.
void DeviceDiscoveryWidget::InitUI() {
  auto* layout = new zxVBoxLayout(this);
  layout->setAlignment(Qt::AlignHCenter);
  m_pRoundShadow = AddContainer(this, layout, "PairRoundShadow");
  m_pStackedLayout = new QStackedLayout(m_pRoundShadow);

  auto* noDevice = new zxWidget(m_pRoundShadow);
  noDevice->setObjectName(QStringLiteral("NoDeviceWidget"));
  auto* noDeviceLayout = new zxVBoxLayout(noDevice);
  AddLabel(noDevice, noDeviceLayout, "NoDeviceIconlbl");
  auto* noDeviceBottom = AddContainer(noDevice, noDeviceLayout, "NoDeviceBottomWidget");
  auto* bottomLayout = new zxHBoxLayout(noDeviceBottom);
  bottomLayout->addStretch();
  AddLabel(noDeviceBottom, bottomLayout, "NoDeviceTextlbl", "talk.No conference room equipment detected, you can try");
  m_pNoDeviceFlashBtn = AddButton(noDeviceBottom, bottomLayout, "NoDeviceFlashBtn", "talk.Refresh");
  bottomLayout->addStretch();
  noDeviceLayout->addStretch();
  connect(m_pNoDeviceFlashBtn, &QPushButton::clicked, this, &DeviceDiscoveryWidget::SlotsUpdateDevice);
  m_pStackedLayout->addWidget(noDevice);

  m_pFindDeviceWidget = new FindDeviceWidget(m_pRoundShadow);
  m_pFindDeviceWidget->setObjectName(QStringLiteral("FindDeviceWidget"));
  connect(m_pFindDeviceWidget, &FindDeviceWidget::SignalSendDevicesFinden, this,
          &DeviceDiscoveryWidget::SlotFindenDevice);
  connect(m_pFindDeviceWidget, &FindDeviceWidget::SignalStartAction, this, &DeviceDiscoveryWidget::SlotsUpdateDevice);
  m_pStackedLayout->addWidget(m_pFindDeviceWidget);

  auto* showDevice = new zxWidget(m_pRoundShadow);
  showDevice->setObjectName(QStringLiteral("ShowDeviceWidget"));
  auto* showLayout = new zxVBoxLayout(showDevice);
  auto* title = AddContainer(showDevice, showLayout, "ShowDeviceTitleWidget");
  auto* titleLayout = new zxHBoxLayout(title);
  AddLabel(title, titleLayout, "ShowDeviceTitlelbl", "talk.Nearby devices");
  auto* tipButton = new QPushButton(title);
  tipButton->setObjectName(QStringLiteral("TipBtn"));
  titleLayout->addWidget(tipButton, -1, Qt::AlignCenter);
  QObject* tipOwner = parentWidget() ? static_cast<QObject*>(parentWidget()) : static_cast<QObject*>(this);
  auto* tip = new ToolTipButtonWrapper(tipButton, tipOwner, Tr("talk.Discovering nearby conference room devices"));
  tip->SetShowDirection(TOOPTIP_DIRECTION_BOTTOM);
  titleLayout->addStretch();
  m_pShowDeviceFlashBtn = AddButton(title, titleLayout, "ShowDeviceFlashBtn");
  connect(m_pShowDeviceFlashBtn, &QPushButton::clicked, this, &DeviceDiscoveryWidget::SlotsUpdateDevice);
  m_pListWidget = new zxListWidget(showDevice, -1, QStringLiteral("ShareSelectListWidget"));
  m_pListWidget->setObjectName(QStringLiteral("ShareSelectListWidget"));
  m_pListWidget->setFlow(QListView::TopToBottom);
  m_pListWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_pListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_pListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  auto* delegate = new DeviceDetailDelegate();
  delegate->setParent(this);
  m_pListWidget->SetDelegate(delegate);
  m_pListModel = new zxListDataModel(this);
  m_pListWidget->SetModel(m_pListModel);
  connect(m_pListWidget, &QListWidget::itemClicked, this, &DeviceDiscoveryWidget::SlotsChooseDevice);
  showLayout->addWidget(m_pListWidget, 0);
  showLayout->addStretch();
  m_pStackedLayout->addWidget(showDevice);

  auto* noNet = new zxWidget(m_pRoundShadow);
  noNet->setObjectName(QStringLiteral("NoNetWidget"));
  auto* noNetLayout = new zxVBoxLayout(noNet);
  noNetLayout->addStretch();
  AddLabel(noNet, noNetLayout, "NoNetIconlbl");
  AddLabel(noNet, noNetLayout, "NoNetTitlelbl", "talk.Unable to connect to network, please check network settings");
  noNetLayout->addStretch();
  m_pStackedLayout->addWidget(noNet);
}

bool DeviceDiscoveryWidget::IsNetworkActive() const {
  // An interface other than loopback that is up and running. Not "ifconfig -a":
  // on Linux it prints no "status: active", so every machine read as offline.
  for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
    // Judges the interfaces only, not whether a room or the internet can be reached: a virtual
    // adapter that is up and running is enough for true, while a machine with loopback alone gives
    // false.
    const auto flags = entry.flags();
    if (flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
    if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)) return true;
  }
  return false;
}

// Chooses the page from the network state and the user's setting, and stores that state in
// m_bOnline for later comparison. With discovery switched off no search starts from here, but the
// refresh button can still start one through SlotsUpdateDevice.
void DeviceDiscoveryWidget::InitDiscoveryPage() {
  m_bOnline = IsNetworkActive();
  if (!m_bOnline) {
    ShowPage(kNoNetPage);
    return;
  }
  ShowPage(UserEnv::Instance()->GetProfile(QStringLiteral("projection.device_discovery"), true) ? kFindDevicePage
                                                                                                   : kNoDevicePage);
}

// Acts on a change only. When the last interface goes down, the first tick finds false against a
// stored true and shows the no-network page; the following ticks return early until an interface
// is back, and then a new search may begin. InitDiscoveryPage updates m_bOnline.
void DeviceDiscoveryWidget::UpdataOnlineStateChanged() {
  const bool online = IsNetworkActive();
  if (online == m_bOnline) return;
  MARLUI_LOG_INFO(kTag, "UpdataOnlineStateChanged m_bOnline:{}", online);
  InitDiscoveryPage();
}

void DeviceDiscoveryWidget::showEvent(QShowEvent* event) {
  MARLUI_LOG_INFO(kTag, "{}", "showEvent");
  // The first check comes one interval after showing, not at once. Testing isActive keeps a
  // repeated show event from restarting the interval.
  if (!m_onlineTimer.isActive()) m_onlineTimer.start(kOnlineCheckMs);
  CBackGroundWidget::showEvent(event);
}

void DeviceDiscoveryWidget::hideEvent(QHideEvent* event) {
  MARLUI_LOG_INFO(kTag, "{}", "hideEvent");
  // Only the network polling pauses; m_discoveryTimer runs on, so a search begun while visible
  // still reaches its time limit.
  if (m_onlineTimer.isActive()) m_onlineTimer.stop();
  CBackGroundWidget::hideEvent(event);
}

// Both objects carry the same value: "More" for two or more found devices, "One" for a single
// device and for the other pages.
void DeviceDiscoveryWidget::SetType(const QString& type) {
  UICommon_SetObjectProperty(this, "type", type, true);
  UICommon_SetObjectProperty(m_pRoundShadow, "type", type, true);
}

void DeviceDiscoveryWidget::StartDiscoveryTimer() {
  const int seconds =
      PublicEnv::Instance()->GetProfile(QStringLiteral("cast.device_discovery.time"), kDefaultDiscoverySeconds);
  // The profile value is in seconds: the default 3 gives 3000 ms. Starting a running timer begins
  // the full time again.
  m_discoveryTimer.start(seconds * 1000);
}

// Returns true only if the page changed. The search page is entered only when StartSearch returns
// true; otherwise the no-device page takes its place, and if that is already shown nothing
// changes. Asking for the current page does nothing, so a refresh during a search does not start a
// second one.
bool DeviceDiscoveryWidget::ShowPage(int page) {
  if (!m_pStackedLayout || page == m_iCurrentPage) return false;
  if (page == kFindDevicePage) {
    if (m_pFindDeviceWidget->StartSearch()) {
      StartDiscoveryTimer();
      m_iCurrentPage = kFindDevicePage;
      SetType(QStringLiteral("One"));
      m_pStackedLayout->setCurrentIndex(kFindDevicePage);
      return true;
    }
    if (m_iCurrentPage == kNoDevicePage) return false;
    page = kNoDevicePage;
  }
  m_iCurrentPage = page;
  // The device page keeps the type SlotFindenDevice has just set, which depends on the number of
  // devices.
  if (page != kShowDevicePage) SetType(QStringLiteral("One"));
  m_pStackedLayout->setCurrentIndex(page);
  return true;
}

void DeviceDiscoveryWidget::SlotsUpdateDevice() { ShowPage(kFindDevicePage); }

void DeviceDiscoveryWidget::SlotDeviceDiscoveryFinish() {
  if (m_discoveryTimer.isActive()) m_discoveryTimer.stop();
  // No page is changed here; that happens in SlotFindenDevice, once the search widget emits
  // SignalSendDevicesFinden.
  m_pFindDeviceWidget->FinishSearch(false);
}

void DeviceDiscoveryWidget::SlotFindenDevice(DeviceList listDevices) {
  if (listDevices.isEmpty()) {
    ShowPage(kNoDevicePage);
    emit SignalDiscoveryFinished();
    return;
  }
  SetType(listDevices.size() == 1 ? QStringLiteral("One") : QStringLiteral("More"));
  ShowPage(kShowDevicePage);
  emit SignalDiscoveryFinished();
  ShowDeviceList(listDevices);
}

void DeviceDiscoveryWidget::ClearDeviceList() {
  if (!m_pListWidget || !m_pListWidget->verticalScrollBar()) return;
  m_pListWidget->verticalScrollBar()->setValue(0);
  m_pListModel->Clear();
  m_pListWidget->clear();
  m_listDevice.clear();
}

void DeviceDiscoveryWidget::ShowDeviceList(const DeviceList& list) {
  // `list` must not be m_listDevice itself: the clearing comes first and would empty it. The items
  // are handed to the model in list order, the same order that PairByDiscoverIndex counts in.
  ClearDeviceList();
  m_listDevice = list;
  QList<QVariant> items;
  for (const DeviceInfo& entry : m_listDevice) {
    MARLUI_LOG_INFO(kTag, "GetCastDeviceInfo stDeviceInfo name {} ip {} mac {}", entry.name, entry.ip, entry.mac);
    items.append(QVariant::fromValue(entry));
  }
  m_pListWidget->verticalScrollBar()->setVisible(m_listDevice.size() >= kListScrollFrom);
  m_pListModel->AppendItems(items);
}

// Fills the request by the way the device was found. authType is 1 in each case; type 0 gives
// pcClientAuthType 1 with the MAC, type 2 gives 4 with the MAC and the port, and any other type
// falls to the ultrasound case, 3 with the key. `prefix` goes only into the log line and tells the
// caller: empty for a click, "PairByDiscoverIndex " for a call by index.
marl::cast_connect::ConnectInfo DeviceDiscoveryWidget::MakeRequest(const DeviceInfo& info, const char* prefix) const {
  // authType is the connect mode, pcClientAuthType the pair kind.
  marl::cast_connect::ConnectInfo request;
  request.remoteIp = info.ip.toStdString();
  request.authType = 1;
  const std::string line = std::string(prefix);
  if (info.type == 0) {
    MARLUI_LOG_INFO(kTag, line + "ChooseDevice mDNS ip {} mac {}", info.ip, info.mac);
    request.pcClientAuthType = 1;
    request.deviceMac = info.mac.toStdString();
  } else if (info.type == 2) {
    MARLUI_LOG_INFO(kTag, line + "ChooseDevice Ble ip {} mac {}", info.ip, info.mac);
    request.pcClientAuthType = 4;
    request.deviceMac = info.mac.toStdString();
    request.remotePort = info.port;
  } else {
    MARLUI_LOG_INFO(kTag, line + "ChooseDevice Ultrasound ip {} SecretKey {}", info.ip, kMask);
    request.pcClientAuthType = 3;
    request.ultrasoundKey = info.secretKey.toStdString();
  }
  return request;
}

void DeviceDiscoveryWidget::SlotsChooseDevice() {
  // Works from the selection, not from the clicked item, which the slot does not take; no
  // selection, or a row without a DeviceItem widget, does nothing.
  const QList<QListWidgetItem*> selected = m_pListWidget->selectedItems();
  if (selected.isEmpty()) return;
  auto* item = qobject_cast<DeviceItem*>(m_pListWidget->itemWidget(selected.front()));
  if (!item) return;
  emit SignalDiscoverySelectConnect(MakeRequest(item->GetDeviceInfo(), ""));
}

// Valid indexes run from 0 to size - 1: with two devices 0 and 1 pass, while 2 and -1 are logged
// and refused. True means that the request was emitted, not that pairing succeeded.
bool DeviceDiscoveryWidget::PairByDiscoverIndex(int index) {
  if (index < 0 || index >= m_listDevice.size()) {
    MARLUI_LOG_INFO(kTag, "PairByDiscoverIndex input invalid index {} size {}", index,
                    static_cast<int>(m_listDevice.size()));
    return false;
  }
  emit SignalDiscoverySelectConnect(MakeRequest(m_listDevice.at(index), "PairByDiscoverIndex "));
  return true;
}

bool DeviceDiscoveryWidget::StartDiscover() {
  // The network state is read afresh rather than taken from m_bOnline, which can lag by a polling
  // interval, or longer while the widget is hidden.
  if (!IsNetworkActive() || m_iCurrentPage == kFindDevicePage) return false;
  ShowPage(kFindDevicePage);
  return true;
}

bool DeviceDiscoveryWidget::StopDiscover() {
  if (m_iCurrentPage != kFindDevicePage) return false;
  ShowPage(kNoDevicePage);
  return true;
}

void DeviceDiscoveryWidget::AbortDiscovery() {
  if (m_discoveryTimer.isActive()) m_discoveryTimer.stop();
  if (m_pFindDeviceWidget) m_pFindDeviceWidget->FinishSearch(true);
}

void DeviceDiscoveryWidget::SlotOnRetryDetect() {
  // Needed besides the disconnect in SlotTryQuitApp: a queued call posted before the disconnect
  // can still arrive, and m_bInit being false stops it here.
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotOnRetryDetect m_bInit:{}", m_bInit);
    return;
  }
  if (m_discoveryTimer.isActive()) m_discoveryTimer.stop();
  // The retry gets the whole discovery time again, not the rest: with 3 seconds and a retry after
  // 2, the time limit falls at about 5.
  StartDiscoveryTimer();
  marl::ultrasound::StopUltrasoundDetect({});
  m_pFindDeviceWidget->StartUltrasoundSearch();
}

void DeviceDiscoveryWidget::SlotTryQuitApp() {
  // The retry connection goes too: nothing restarts a search after the quit
  // request.
  m_bInit = false;
  disconnect(m_deviceInfoConnection);
  disconnect(m_retryConnection);
}

void DeviceDiscoveryWidget::SlotOnDeviceInfoUpdate() {}
