#include "pairing/device_item.h"

#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"

namespace {
constexpr const char* kTag = "DeviceDiscoveryWidget";
}  // namespace

DeviceItem::DeviceItem() : zxViewItemWidget(nullptr, -1, QStringLiteral("zxViewItemWidget")) {
  qRegisterMetaType<DeviceInfo>("DeviceInfo");
}

zxViewItemWidget* DeviceItem::Create() {
  auto* item = new DeviceItem();
  item->InitUI();
  return item;
}

void DeviceItem::InitUI() {
  auto* layout = new zxHBoxLayout(this);
  auto* icon = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  icon->setObjectName(QStringLiteral("DeviceItemIconlbl"));
  layout->addWidget(icon, -1, Qt::AlignCenter);
  m_pTextLabel = new zxLabel(this, QString(), -1, QStringLiteral("zxLabel"));
  m_pTextLabel->setObjectName(QStringLiteral("DeviceItemTextlbl"));
  // Room names come from the network: never markup.
  m_pTextLabel->setTextFormat(Qt::PlainText);
  m_pTextLabel->setText(m_stDeviceInfo.name);
  layout->addWidget(m_pTextLabel, -1, Qt::AlignCenter);
  layout->addStretch();
}

bool DeviceItem::InitView(const QVariant& data) {
  if (!data.canConvert<DeviceInfo>()) return false;
  m_stDeviceInfo = data.value<DeviceInfo>();
  m_data = data;
  MARLUI_LOG_INFO(kTag, "InitView stDeviceInfo name {} ip {}", m_stDeviceInfo.name, m_stDeviceInfo.ip);
  if (!m_pTextLabel) return false;
  QString text;
  if (m_stDeviceInfo.type == 2) {
    text = m_stDeviceInfo.name.isEmpty() ? m_stDeviceInfo.ip : m_stDeviceInfo.name;
  } else if (m_stDeviceInfo.type == 1) {
    text = m_stDeviceInfo.ip;
  } else {
    text = m_stDeviceInfo.name;
  }
  m_pTextLabel->setText(text);
  return true;
}

zxListWidgetDelegate::CreateFun DeviceDetailDelegate::GetCreateFun(const QVariant&) { return &DeviceItem::Create; }
