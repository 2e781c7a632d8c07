#pragma once
// A room found nearby, the ordered list of them, the list entry that shows
// one and the delegate that makes the entries. UI thread only.

// clang-format off
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
// clang-format on

#include "marlui/zx_list_widget.h"

class zxLabel;

struct DeviceInfo {
  QString name;       // multicast-DNS name, or the Bluetooth state name
  QString ip;         // IPv4 address text
  QString mac;
  QString secretKey;  // ultrasound entries only; a secret
  int type = 0;       // 0 multicast DNS, 1 ultrasound, 2 Bluetooth
  int port = 0;       // Bluetooth entries only

  // The same room: name and address equal; the other fields do not count.
  bool operator==(const DeviceInfo& other) const { return name == other.name && ip == other.ip; }
};
Q_DECLARE_METATYPE(DeviceInfo)

using DeviceList = QList<DeviceInfo>;

// The entry of one room: an icon and one text label.
class DeviceItem : public zxViewItemWidget {
  Q_OBJECT

 public:
  DeviceItem();

  // The delegate's factory: a new item, laid out.
  static zxViewItemWidget* Create();
  void InitUI();
  // Takes a copy of the DeviceInfo in `data` and shows its text (Bluetooth:
  // the name, else the address; ultrasound: the address; else the name).
  // False, leaving the item as it was, when `data` holds no DeviceInfo;
  // false too without a text label.
  bool InitView(const QVariant& data) override;
  DeviceInfo GetDeviceInfo() const { return m_stDeviceInfo; }

 private:
  DeviceInfo m_stDeviceInfo;
  zxLabel* m_pTextLabel = nullptr;
};

class DeviceDetailDelegate : public zxListWidgetDelegate {
  Q_OBJECT

 public:
  DeviceDetailDelegate() = default;
  // DeviceItem::Create for every entry.
  CreateFun GetCreateFun(const QVariant& data) override;
};
