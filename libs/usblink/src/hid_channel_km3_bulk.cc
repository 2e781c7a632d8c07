#include "usblink/hid_channel_km3_bulk.h"

#include <strings.h>

#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kBulkPacket = 1024;
constexpr unsigned kWriteTimeoutMs = 5000;
constexpr int kLockPollMs = 10;

}  // namespace

HidChannelKm3Bulk::HidChannelKm3Bulk(bool, unsigned short id) : HidChannelKm3(0, id) {}

HidChannelKm3Bulk::~HidChannelKm3Bulk() { CloseChannel(); }

bool HidChannelKm3Bulk::CloseChannel() {
  if (m_Handle) m_Handle->ReleaseInterface(m_Interface);
  m_Handle.reset();
  m_Backend.reset();
  return true;
}

int HidChannelKm3Bulk::Write(const void* data, int length) {
  if (!m_Handle) return -1;
  int moved = 0;
  const int rc = m_Handle->BulkTransfer(m_EndpointOut, static_cast<uint8_t*>(const_cast<void*>(data)), length, &moved,
                                        kWriteTimeoutMs);
  if (rc != 0) {
    USBLINK_LOG(LOG_WARNING, "Bulk Write failed:%d ", rc);
    return rc;
  }
  return moved;
}

int HidChannelKm3Bulk::Read(void* buffer, int size, int timeoutMs) {
  if (!m_Handle) return -1;
  int moved = 0;
  const int rc = m_Handle->BulkTransfer(m_EndpointIn, static_cast<uint8_t*>(buffer), size, &moved,
                                        static_cast<unsigned>(timeoutMs < 0 ? 0 : timeoutMs));
  return rc != 0 ? rc : moved;
}

bool HidChannelKm3Bulk::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short,
                             unsigned short, bool) {
  CloseChannel();
  auto backend = beamora::os::CurrentDeviceBackend();
  std::vector<beamora::os::UsbDeviceDesc> devices;
  std::string error;
  if (!backend->Usb().Devices(&devices, &error) || devices.empty()) return false;
  for (const auto& device : devices) {
    // A device that cannot be described is passed over, not the whole scan.
    if (device.failed) continue;
    if (device.vid != vid || device.pid != pid) {
      USBLINK_LOG(LOG_WARNING, "not target device ignore");
      continue;
    }
    const int configurations = std::min<int>(device.numConfigurations, static_cast<int>(device.configs.size()));
    for (int c = 0; c < configurations; ++c) {
      const auto& config = device.configs[static_cast<size_t>(c)];
      if (config.failed) {
        USBLINK_LOG(LOG_WARNING, "Get config desc failed! %d", -1);
        continue;
      }
      for (const auto& interface : config.interfaces) {
        if (interface.altSettings.empty()) {
          USBLINK_LOG(LOG_WARNING, "altsetting is null");
          continue;
        }
        for (const auto& alt : interface.altSettings) {
          if (alt.interfaceClass != 0xFF || alt.interfaceSubclass != 0x42 || alt.endpoints.size() != 2) {
            USBLINK_LOG(LOG_WARNING, "not corvane bulk device ignore");
            continue;
          }
          uint8_t in = 0, out = 0;
          // The direction bit decides, whatever the endpoints' order.
          for (const auto& endpoint : alt.endpoints) {
            if ((endpoint.attributes & 3) != 2) continue;
            (endpoint.address & 0x80 ? in : out) = endpoint.address;
          }
          if (!in || !out) continue;
          auto handle = backend->Usb().Open(device, &error);
          if (!handle) {
            USBLINK_LOG(LOG_WARNING, "Open bulk device failed! ret:%d", -1);
            return false;
          }
          if (serial && *serial) {
            std::string text;
            if (!handle->StringAscii(device.serialIndex, &text, &error) || strcasecmp(text.c_str(), serial) != 0) {
              USBLINK_LOG(LOG_WARNING, "libusb init failed, error%s", error.empty() ? "LIBUSB_SUCCESS" : error.c_str());
              continue;
            }
          }
          handle->SetAutoDetachKernelDriver(true);
          if (!handle->ClaimInterface(alt.interfaceNumber, &error)) {
            USBLINK_LOG(LOG_WARNING, "claim interface failed:%s", error.c_str());
            return false;
          }
          USBLINK_LOG(LOG_INFO, "Open bulk device success!");
          m_Interface = alt.interfaceNumber;
          m_EndpointIn = in;
          m_EndpointOut = out;
          m_Handle = std::move(handle);
          m_Backend = backend;
          const int reportId = m_IdList.empty() ? 200 : m_IdList.front();
          HidChannelKm3::InitFraming(reportId, kBulkPacket);
          return true;
        }
      }
    }
  }
  return false;
}

bool HidChannelKm3Bulk::MSG_Lock(int timeoutMs) {
  const int64_t deadline = Clock().NowUs() + static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000;
  for (;;) {
    if (m_ChannelLock.try_lock()) {
      ++m_Depth;
      return true;
    }
    if (Clock().NowUs() >= deadline) break;
    Clock().SleepMs(kLockPollMs);
  }
  m_LastStatus = 1;
  USBLINK_LOG(LOG_WARNING, "other process is communication now! lock sync timeout=%d", timeoutMs);
  return false;
}

bool HidChannelKm3Bulk::MSG_Unlock() {
  if (!m_ChannelLock.try_lock()) return false;
  const bool held = m_Depth > 0;
  if (held) --m_Depth;
  m_ChannelLock.unlock();
  if (held) m_ChannelLock.unlock();
  return held;
}

}  // namespace NS_USBLINK
