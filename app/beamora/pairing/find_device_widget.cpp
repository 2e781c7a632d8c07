// The framework headers name parameters "signals": before any Qt header.
#include "marl/bluetooth/bluetooth_api.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
// clang-format off
#include "pairing/find_device_widget.h"
// clang-format on

#include <QPainter>
#include <algorithm>
#include <utility>
#include <QPen>

#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/permission_action.h"

namespace {

constexpr const char* kTag = "DeviceDiscoveryWidget";
// The rings' "radius" counters are used as diameters when painted. At 30 RingAlpha gives 0, so a
// ring starts out invisible.
constexpr int kStartRadius = 30;
constexpr int kAnimationMs = 8;
constexpr int kBluetoothKeep = 5;
constexpr int kBluetoothReadyCode = 900200;
// Ultrasound keys are secrets in the log.
constexpr const char* kMask = "***";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Removes every entry equal to one of `noted`.
void RemoveNoted(DeviceList& list, const DeviceList& noted) {
  // Matching goes by DeviceInfo's own equality, so an entry noted twice does no harm: the second
  // pass finds nothing left to remove.
  for (const DeviceInfo& entry : noted) list.removeAll(entry);
}

}  // namespace

FindDeviceWidget::FindDeviceWidget(QWidget* parent) : zxWidget(parent) {
  // Registered by name so that both types can also travel as signal arguments through queued
  // connections.
  qRegisterMetaType<DeviceInfo>("DeviceInfo");
  qRegisterMetaType<DeviceList>("DeviceList");
  InitUI();
  connect(&m_animationTimer, &QTimer::timeout, this, &FindDeviceWidget::UpdateRadius);
  m_pMicPermission = new MicPermissionCallBack();
  connect(m_pMicPermission, &MicPermissionCallBack::SignalMicPermission, this, &FindDeviceWidget::SlotsMicPermission);
  m_bMicPermission = hasMicrophonePermission();
  ZXEventBus::EventBus::getInstance()->subscribeEvt(QString::fromLatin1(kUltrasoundReceptionOffTopic), this,
                                                   [this](const ZXEventBus::Event&) { StopUltrasoundListening(); });
}

// A request may still wait in the task pool for the user's answer to the
// agreement: its end finds the callback gone (the pool holds a link to it,
// not the object) and does nothing.
FindDeviceWidget::~FindDeviceWidget() { delete m_pMicPermission; }

void FindDeviceWidget::StopUltrasoundListening() {
  // The flag is cleared before the stop, and FinishSearch reads it to decide whether to collect at
  // all. After a switch-off in mid-search, ultrasonic hits already heard therefore stay out of the
  // result.
  if (!m_bUltrasound) return;
  m_bUltrasound = false;
  marl::ultrasound::StopUltrasoundDetect({});
}

void FindDeviceWidget::InitUI() {
  auto* layout = new zxVBoxLayout(this);
  auto* icon = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("FindDeviceIconlbl"));
  layout->addWidget(icon, -1, Qt::AlignCenter);
  auto* text = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  text->setObjectName(QStringLiteral("FindDeviceTextlbl"));
  text->setText(zxTranslateMgr::GetInstance()->GetTranslateSource(
      QStringLiteral("talk.Searching for nearby devices")));
  layout->addWidget(text, -1, Qt::AlignCenter);
  layout->addStretch();
}

// The microphone check comes before the first start call, so a return of false leaves no search
// and no animation running. The ring sizes, the ultrasound flag and two of the lists are reset
// even then.
bool FindDeviceWidget::StartSearch() {
  m_iLeadingRadius = kStartRadius;
  m_iTrailingRadius = kStartRadius;
  m_bUltrasound = false;
  m_listMdnsDevice.clear();
  m_listUltrasoundDevice.clear();
  m_bMicPermission = hasMicrophonePermission();
  const bool receive = marl::ultrasound::GetUltrasoundRecvEnable().value;
  if (receive && !m_bMicPermission) {
    if (IsMicrophoneAccessUndetermined()) {
      // The answer comes back through SlotsMicPermission, which asks the panel by signal to start
      // again; this call itself ends without a search.
      m_pMicPermission->SetMicPermission();
      return false;
    }
    // Without a microphone to open (no sound server, no input) only the
    // ultrasonic listening is left out: the other searches run, and the
    // user's reception switch stays as it is. A refusal switches it off.
    if (!IsMicrophoneMissing()) {
      // With reception off the check above no longer applies, so a later StartSearch goes on to
      // the other searches instead of stopping here again.
      marl::ultrasound::SetUltrasoundRecvEnable(false);
      return false;
    }
  }
  const auto support = marl::bluetooth::GetBluetoothSupportStatus();
  const bool bleReady = support.value == marl::bluetooth::kBleReady && support.code == kBluetoothReadyCode;
  MARLUI_LOG_INFO(kTag, "GetBluetoothSupportStatus bBleReady:{} bizCode:{} status:{}", bleReady, support.code,
                  static_cast<int>(support.value));
  marl::cast_transfer::StartDeviceDiscovery({});
  StartUltrasoundSearch();
  // Without a ready adapter this search leaves Bluetooth out; the user's
  // stored choice stays for a computer that gets one.
  if (bleReady) StartBluetoothSearch();
  // The trailing ring waits at 30 until the leading one has passed 179; see UpdateRadius.
  m_bTrailingStarted = false;
  m_animationTimer.start(kAnimationMs);
  return true;
}

void FindDeviceWidget::StartUltrasoundSearch() {
  // Tested again here because StartSearch also comes this way with no microphone to open, and
  // because the method can be called on its own. m_bUltrasound is set only past this test, so
  // FinishSearch stops only a detection that was started.
  m_bMicPermission = hasMicrophonePermission();
  if (!marl::ultrasound::GetUltrasoundRecvEnable().value || !m_bMicPermission) return;
  m_bUltrasound = true;
  // Cleared before the start, not after it, so that no hit of the new run is lost with the old
  // ones.
  marl::ultrasound::ClearDetectInfo();
  marl::ultrasound::StartUltrasoundDetect({});
}

void FindDeviceWidget::StartBluetoothSearch() {
  if (!marl::bluetooth::GetBluetoothDetectEnable().value) return;
  m_bBluetooth = true;
  marl::bluetooth::ClearDetectInfo();
  marl::bluetooth::StartBluetoothDetect({});
}

// A normal end stops each search, reads what it found and folds duplicates together by IP. An
// entry that matches one from an earlier source is taken out of its own list, so the room is
// listed at the earlier place. The timer stops before the signal goes out, so IsSearching() is
// already false for whoever receives the list.
void FindDeviceWidget::FinishSearch(bool cancelled) {
  if (cancelled) {
    marl::cast_transfer::StopDeviceDiscovery({});
    if (m_bUltrasound) marl::ultrasound::StopUltrasoundDetect({});
    if (m_bBluetooth) marl::bluetooth::StopBluetoothDetect({});
    m_bUltrasound = false;
    m_bBluetooth = false;
    m_animationTimer.stop();
    emit SignalSendDevicesFinden(DeviceList());
    return;
  }
  DeviceList result;
  marl::cast_transfer::StopDeviceDiscovery({});
  // Read first, because both the ultrasound and the Bluetooth merge take names from this list and
  // remove their matches from it.
  GetMdnsList();
  // The detectors stop here: a later switch-off has nothing to stop.
  if (std::exchange(m_bUltrasound, false)) {
    marl::ultrasound::StopUltrasoundDetect({});
    GetUltrasoundList();
    MergeUltrasoundWithMdns(m_listUltrasoundDevice, m_listMdnsDevice);
    result.append(m_listUltrasoundDevice);
  }
  if (std::exchange(m_bBluetooth, false)) {
    marl::bluetooth::StopBluetoothDetect({});
    GetBluetoothList();
    // At this point the result holds ultrasound entries at most, so Bluetooth is compared with
    // those first and only its remainder with multicast DNS.
    MergeBluetoothDevices(result, m_listBluetoothDevice);
    MergeBluetoothDevices(m_listBluetoothDevice, m_listMdnsDevice);
    // Must follow the merge above: a nameless Bluetooth entry may just have been given a name
    // there and would otherwise be dropped. The limit counts Bluetooth entries alone, not the
    // whole result.
    FixBluetoothTypeDeviceItems(m_listBluetoothDevice, kBluetoothKeep);
    result.append(m_listBluetoothDevice);
  }
  result.append(m_listMdnsDevice);
  m_animationTimer.stop();
  emit SignalSendDevicesFinden(result);
}

void FindDeviceWidget::GetMdnsList() {
  m_listMdnsDevice.clear();
  for (const auto& record : marl::cast_transfer::GetCastDeviceInfo().value) {
    MARLUI_LOG_INFO(kTag, "GetMdnsList GetCastDeviceInfo stDeviceInfo name {} ip {} mac:{}", record.name,
                    record.ipAddr, record.mac);
    DeviceInfo entry;
    entry.name = Q(record.name);
    entry.ip = Q(record.ipAddr);
    entry.mac = Q(record.mac);
    m_listMdnsDevice.append(entry);
  }
}

void FindDeviceWidget::GetUltrasoundList() {
  m_listUltrasoundDevice.clear();
  if (!marl::ultrasound::GetUltrasoundRecvEnable().value) return;
  for (const auto& record : marl::ultrasound::GetDetectInfo().value) {
    MARLUI_LOG_INFO(kTag, "GetUltrasoundList GetCastDeviceInfo stDeviceInfo secretKey {} ip {}", kMask, record.ip);
    DeviceInfo entry;
    entry.ip = Q(record.ip);
    entry.secretKey = Q(record.secretKey);
    // Type 1 marks an ultrasonic hit that has only an IP and a key. The merges fill in its name,
    // and MergeBluetoothDevices tests for this value.
    entry.type = 1;
    m_listUltrasoundDevice.append(entry);
  }
}

void FindDeviceWidget::GetBluetoothList() {
  m_listBluetoothDevice.clear();
  if (!marl::bluetooth::GetBluetoothDetectEnable().value) return;
  for (const auto& record : marl::bluetooth::GetDetectInfo().value) {
    MARLUI_LOG_INFO(kTag, "GetBluetoothList GetCastDeviceInfo stateName:{} macAddr:{} ip:{} port:{}",
                    record.strStateName, record.strMacAddr, record.strIp, record.iPort);
    DeviceInfo entry;
    entry.name = Q(record.strStateName);
    entry.ip = Q(record.strIp);
    entry.mac = Q(record.strMacAddr);
    // Type 2 marks a Bluetooth entry, whose name MergeBluetoothDevices may replace with a longer
    // one.
    entry.type = 2;
    entry.port = record.iPort;
    m_listBluetoothDevice.append(entry);
  }
}

// A heard entry keeps its key and its place in the list and takes name and MAC from the entry with
// the same IP. For example, a nameless type 1 entry that meets "Room A" becomes "Room A" with type
// 0. If several entries share the IP, the last one gives the name and all of them leave `mdns`.
void FindDeviceWidget::MergeUltrasoundWithMdns(DeviceList& ultrasound, DeviceList& mdns) {
  DeviceList noted;
  for (DeviceInfo& heard : ultrasound) {
    for (const DeviceInfo& found : mdns) {
      if (found.ip != heard.ip) continue;
      heard.name = found.name;
      heard.mac = found.mac;
      heard.type = 0;
      noted.append(found);
    }
  }
  // Removal waits until the loops are done, since erasing from `mdns` while it is being walked
  // would invalidate the iteration.
  RemoveNoted(mdns, noted);
}

void FindDeviceWidget::MergeBluetoothDevices(DeviceList& outer, DeviceList& inner) {
  DeviceList noted;
  for (DeviceInfo& o : outer) {
    for (const DeviceInfo& i : inner) {
      if (i.ip != o.ip) continue;
      // Noted whatever the outer entry's type is: a match always leaves `inner`, even when nothing
      // is copied from it.
      noted.append(i);
      // A nameless ultrasonic entry is replaced as a whole, type included, so the next test
      // already sees the new type.
      if (o.type == 1 && o.name.isEmpty() && !i.name.isEmpty()) o = i;
      // The longer name wins: "Room" (4) gives way to "Room 12" (7), while a name of equal length
      // leaves the present one alone.
      if (o.type == 2 && o.name.size() < i.name.size()) o.name = i.name;
    }
  }
  RemoveNoted(inner, noted);
}

void FindDeviceWidget::FixBluetoothTypeDeviceItems(DeviceList& bluetooth, int KeepMaxCount) {
  MARLUI_LOG_INFO(kTag, "FixBluetoothTypeDeviceItems m_listBluetoothDevice.size:{} KeepMaxCount:{}",
                  static_cast<int>(bluetooth.size()), KeepMaxCount);
  // Nameless entries go first so that they use up no places: of 8 entries with 2 nameless, 6
  // remain and a limit of 5 then cuts one. The order is kept, and a negative limit cuts nothing.
  bluetooth.erase(std::remove_if(bluetooth.begin(), bluetooth.end(),
                                 [](const DeviceInfo& entry) { return entry.name.isEmpty(); }),
                  bluetooth.end());
  if (KeepMaxCount >= 0 && bluetooth.size() > KeepMaxCount) bluetooth.erase(bluetooth.begin() + KeepMaxCount, bluetooth.end());
}

// Both counters move in steps of 2 from 30, so they stay even. The leading one reaches 180 after
// 75 ticks; the 76th sets the flag and makes it 182, and from the 77th the trailing one grows too.
// Each runs up to 300 and then falls back to 30.
void FindDeviceWidget::UpdateRadius() {
  if (!m_bTrailingStarted) {
    if (m_iLeadingRadius >= 179) m_bTrailingStarted = true;
    m_iLeadingRadius += 2;
  } else {
    m_iLeadingRadius = m_iLeadingRadius >= 299 ? kStartRadius : m_iLeadingRadius + 2;
    m_iTrailingRadius = m_iTrailingRadius >= 299 ? kStartRadius : m_iTrailingRadius + 2;
  }
  update();
}

void FindDeviceWidget::UpdateMicEnable() { m_bMicPermission = hasMicrophonePermission(); }

// The panel answers SignalStartAction with its search page, which runs the
// search and its timer: starting it here as well would start every search
// twice (the second ultrasound start fails on the running one).
void FindDeviceWidget::SlotsMicPermission() {
  m_bMicPermission = hasMicrophonePermission();
  // A missing microphone counts as a go-ahead, as in StartSearch, which then leaves out only the
  // ultrasonic part.
  if (m_bMicPermission || IsMicrophoneMissing()) {
    emit SignalStartAction();
  } else {
    marl::ultrasound::SetUltrasoundRecvEnable(false);
  }
}

void FindDeviceWidget::SlotOnGoToSetMicPermission() { openMicrophonePrivacy(); }

// Multiplied before dividing, as integer division would otherwise give 0 for most sizes. Examples:
// 30 gives 0, 60 gives 127, 90 gives 255, 195 gives 127 and 300 gives 0. Outside 30 to 300 the
// result is negative, which the clamp in paintEvent catches.
int FindDeviceWidget::RingAlpha(int d) { return d <= 89 ? 255 * (d - 30) / 60 : 255 * (300 - d) / 210; }

void FindDeviceWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (int d : {m_iTrailingRadius, m_iLeadingRadius}) {
    painter.setPen(QPen(QColor(16, 194, 155, std::clamp(RingAlpha(d), 0, 255))));
    // Both rings share the centre (230, 78) in widget coordinates: a diameter of 100 gives a
    // square from (180, 28).
    painter.drawEllipse(QRect(230 - d / 2, 78 - d / 2, d, d));
  }
}
