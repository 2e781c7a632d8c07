#pragma once
// The HID half of the device seam: every HID user reaches devices through a
// HidBackend (real: hidraw; tests: the device simulator).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

// One HID interface as enumerated. Texts are UTF-8, absent ones empty.
struct BEAMORA_OS_EXPORT HidInterfaceInfo {
  std::string path;  // a hidraw node or "sim:<device>/<interface>", carried unchanged
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string serial;
  std::string manufacturer;
  std::string product;
  uint16_t release = 0;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int interfaceNumber = -1;
  uint32_t locationId = 0;
  std::string transport;  // "USB", "Bluetooth", … ; empty when unknown
};

// An opened HID interface. Calls may come from two threads at once (one
// reading, one writing); the object is destroyed by its owner only.
class BEAMORA_OS_EXPORT HidDevice {
 public:
  virtual ~HidDevice() = default;
  // One report, byte 0 the report id (0 for an unnumbered interface).
  // Answers the bytes written, -1 on failure.
  virtual int Write(const uint8_t* data, size_t size) = 0;
  // One input report into `buf`: its length, 0 after `timeoutMs` without
  // one (-1 waits without limit), -1 when the device is gone or failed.
  virtual int Read(uint8_t* buf, size_t size, int timeoutMs) = 0;
  // Byte 0 is the report id. Answers the bytes sent / read, -1 on failure.
  virtual int SendFeatureReport(const uint8_t* data, size_t size) = 0;
  virtual int GetFeatureReport(uint8_t* data, size_t size) = 0;
  // The interface's report descriptor; empty when it cannot be read.
  virtual std::vector<uint8_t> ReportDescriptor() = 0;
  virtual std::string Manufacturer() = 0;
  virtual std::string Product() = 0;
  virtual std::string Serial() = 0;
  // The text of the last failure of this device, empty when none.
  virtual std::string LastError() const = 0;
};

// Holds a device's advisory lock until destroyed (or moved from).
class BEAMORA_OS_EXPORT DeviceLock {
 public:
  DeviceLock() = default;
  explicit DeviceLock(std::function<void()> release) : m_release(std::move(release)) {}
  DeviceLock(DeviceLock&& other) noexcept : m_release(std::move(other.m_release)) { other.m_release = nullptr; }
  DeviceLock& operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
      Release();
      m_release = std::move(other.m_release);
      other.m_release = nullptr;
    }
    return *this;
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { Release(); }

 private:
  void Release() {
    if (m_release) {
      auto release = std::move(m_release);
      m_release = nullptr;
      release();
    }
  }
  std::function<void()> m_release;
};

// An advisory lock (flock) on a new descriptor of the file `path`, never
// created here: the descriptor, or -1 when the file is missing or locked.
BEAMORA_OS_EXPORT int TryLockNode(const std::string& path);

// The lock of TryLockNode on a descriptor kept open between locks, so that a
// lock is one flock. A node removed or replaced since the descriptor was
// opened (link count 0) is opened anew; a missing one is refused.
class BEAMORA_OS_EXPORT HeldLockNode {
 public:
  HeldLockNode() = default;
  HeldLockNode(const HeldLockNode&) = delete;
  HeldLockNode& operator=(const HeldLockNode&) = delete;
  ~HeldLockNode() { Close(); }
  // Without waiting: false when the node is missing or another descriptor holds it.
  bool TryLock(const std::string& path);
  void Unlock();
  void Close();

 private:
  std::string m_path;
  int m_fd = -1;
};

// One holder's device lock, kept from lock to lock (cheaper than a
// DeviceLock each time); the lock is the one TryLockDevice takes.
class BEAMORA_OS_EXPORT DeviceLocker {
 public:
  virtual ~DeviceLocker() = default;
  // Without waiting; false while another holder has it or the device is gone.
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
};

class BEAMORA_OS_EXPORT HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The interfaces of `vid` and `pid` (0 matches any), in the system's order.
  virtual std::vector<HidInterfaceInfo> Enumerate(uint16_t vid, uint16_t pid) = 0;
  // Null on failure, with the reason in `*error` when given. An exclusive
  // open also holds the device lock for the device's lifetime.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, bool exclusive, std::string* error) = 0;
  // The device lock (shared by every process using this backend's devices)
  // without waiting; none while another holder has it.
  virtual std::optional<DeviceLock> TryLockDevice(const std::string& path) = 0;
  // A locker of that lock for one holder; this backend must outlive it.
  // By default each lock is a TryLockDevice.
  virtual std::unique_ptr<DeviceLocker> NewDeviceLocker(const std::string& path);
};

}  // namespace beamora::os
