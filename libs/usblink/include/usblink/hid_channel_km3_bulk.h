#pragma once
// The KM3 channel over a pair of USB bulk endpoints (class 0xFF, subclass
// 0x42): 1024-byte packets, direct exchanges only, an in-process lock.

#include <memory>

#include "beamora/os/device_backend.h"
#include "usblink/hid_channel_km3.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class USBLINK_EXPORT HidChannelKm3Bulk : public HidChannelKm3 {
 public:
  HidChannelKm3Bulk(bool unused, unsigned short id);
  ~HidChannelKm3Bulk() override;
  bool IsOpen() override { return m_Handle != nullptr; }
  bool CloseChannel() override;
  // 5000 ms per packet.
  int Write(const void* data, int length) override;
  int Read(void* buffer, int size, int timeoutMs) override;
  // The first qualifying interface of vid/pid (and serial, when given);
  // usage page, usage and exclusive are not used.
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
            unsigned short usage, bool exclusive) override;
  bool MSG_Lock(int timeoutMs) override;
  bool MSG_Unlock() override;

 private:
  std::shared_ptr<beamora::os::DeviceBackend> m_Backend;
  std::unique_ptr<beamora::os::UsbDeviceHandle> m_Handle;
  uint16_t m_Interface = 0;
  uint8_t m_EndpointIn = 0;
  uint8_t m_EndpointOut = 0;
  int m_Depth = 0;
};

}  // namespace NS_USBLINK
