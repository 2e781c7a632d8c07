#pragma once
// The USB half of the device seam (real: libusb; tests: the device simulator).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT UsbEndpointDesc {
  uint8_t address = 0;  // bit 7 set: IN
  uint8_t attributes = 0;
  uint16_t maxPacketSize = 0;
};

struct BEAMORA_OS_EXPORT UsbAltSettingDesc {
  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  uint8_t interfaceClass = 0;
  uint8_t interfaceSubclass = 0;
  uint8_t interfaceProtocol = 0;
  std::vector<UsbEndpointDesc> endpoints;  // descriptor order
};

struct BEAMORA_OS_EXPORT UsbInterfaceDesc {
  std::vector<UsbAltSettingDesc> altSettings;
};

struct BEAMORA_OS_EXPORT UsbConfigDesc {
  bool failed = false;  // the descriptor could not be read; the rest is empty
  uint8_t value = 0;
  std::vector<UsbInterfaceDesc> interfaces;
};

struct BEAMORA_OS_EXPORT UsbDeviceDesc {
  std::string id;       // the backend's name of the device, given back to Open
  bool failed = false;  // the device descriptor could not be read
  std::string error;    // why, when failed
  uint16_t vid = 0;
  uint16_t pid = 0;
  int bus = 0;
  int address = 0;
  int port = 0;
  uint8_t manufacturerIndex = 0;
  uint8_t productIndex = 0;
  uint8_t serialIndex = 0;
  int numConfigurations = 0;        // as the device descriptor says
  std::vector<UsbConfigDesc> configs;  // index i = configuration i
};

// An opened USB device; one thread at a time per direction.
class BEAMORA_OS_EXPORT UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;
  // String descriptor `index` as ASCII; false with the reason in `*error`.
  virtual bool StringAscii(uint8_t index, std::string* out, std::string* error) = 0;
  virtual bool SetAutoDetachKernelDriver(bool enable) = 0;
  virtual bool ClaimInterface(int interfaceNumber, std::string* error) = 0;
  virtual void ReleaseInterface(int interfaceNumber) = 0;
  // 0 on success with `*transferred` bytes moved; otherwise a negative code
  // (kUsbTimeout after `timeoutMs`, kUsbNoDevice when unplugged, kUsbIo).
  virtual int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) = 0;
};

inline constexpr int kUsbIo = -1;
inline constexpr int kUsbNoDevice = -4;
inline constexpr int kUsbTimeout = -7;

// Name of a transfer or open code, as the USB library spells it.
BEAMORA_OS_EXPORT const char* UsbErrorName(int code);

class BEAMORA_OS_EXPORT UsbBackend {
 public:
  using LogHook = std::function<void(int level, const char* text)>;
  virtual ~UsbBackend() = default;
  // Every attached device; false with the reason in `*error` when the
  // library cannot be initialised or listed.
  virtual bool Devices(std::vector<UsbDeviceDesc>* out, std::string* error) = 0;
  virtual std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceDesc& device, std::string* error) = 0;
  // Library messages up to `level` go to `hook` (an empty hook stops them).
  virtual void SetLogHook(LogHook hook, int level) = 0;
};

}  // namespace beamora::os
