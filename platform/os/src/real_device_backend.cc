// The system's devices: hidraw nodes (listed by hidapi), libusb, and udev's
// hot-plug monitor.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <libusb.h>

#include "beamora/os/device_backend.h"
#include "beamora/os/hid_devices.h"
#include "beamora/os/hidraw_hotplug.h"
#include "hid_device_common.h"

namespace beamora::os {

int TryLockNode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool HeldLockNode::TryLock(const std::string& path) {
  if (m_fd >= 0) {
    struct stat st {};
    if (path != m_path || ::fstat(m_fd, &st) != 0 || st.st_nlink == 0) Close();
  }
  if (m_fd < 0) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return false;
    m_path = path;
  }
  return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

void HeldLockNode::Unlock() {
  if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
}

void HeldLockNode::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

std::unique_ptr<DeviceLocker> HidBackend::NewDeviceLocker(const std::string& path) {
  class Locker final : public DeviceLocker {
   public:
    Locker(HidBackend& backend, std::string path) : m_backend(backend), m_path(std::move(path)) {}
    bool TryLock() override {
      m_lock = m_backend.TryLockDevice(m_path);
      return m_lock.has_value();
    }
    void Unlock() override { m_lock.reset(); }

   private:
    HidBackend& m_backend;
    std::string m_path;
    std::optional<DeviceLock> m_lock;
  };
  return std::make_unique<Locker>(*this, path);
}

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string NodeName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// flock on a second descriptor of the node: the lock is advisory, so only
// processes that ask for it are kept out.
int LockNode(const std::string& path) {
  static std::once_flag logged;
  std::call_once(logged, [] { fprintf(stderr, "exclusive open is advisory on this system\n"); });
  return TryLockNode(path);
}

class HidrawDevice final : public HidDeviceCommon {
 public:
  HidrawDevice(int fd, int lockFd, HidInterfaceInfo info) : HidDeviceCommon(std::move(info)), m_fd(fd), m_lockFd(lockFd) {}
  ~HidrawDevice() override {
    ::close(m_fd);
    if (m_lockFd >= 0) ::close(m_lockFd);
  }
  int Write(const uint8_t* data, size_t size) override {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) return Fail("write");
    return static_cast<int>(n);
  }
  int Read(uint8_t* buf, size_t size, int timeoutMs) override {
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : Fail("poll");
    if (ready == 0) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail("device gone");
    const ssize_t n = ::read(m_fd, buf, size);
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : Fail("read");
    return static_cast<int>(n);
  }
  int SendFeatureReport(const uint8_t* data, size_t size) override {
    const int n = ::ioctl(m_fd, HIDIOCSFEATURE(size), data);
    return n < 0 ? Fail("set feature") : n;
  }
  int GetFeatureReport(uint8_t* data, size_t size) override {
    const int n = ::ioctl(m_fd, HIDIOCGFEATURE(size), data);
    return n < 0 ? Fail("get feature") : n;
  }
  std::vector<uint8_t> ReportDescriptor() override {
    int size = 0;
    if (::ioctl(m_fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
      hidraw_report_descriptor descriptor{};
      descriptor.size = static_cast<__u32>(size);
      if (::ioctl(m_fd, HIDIOCGRDESC, &descriptor) == 0) return {descriptor.value, descriptor.value + size};
    }
    return SysfsReportDescriptor(m_info.path);
  }

 private:
  int Fail(const char* what) { return HidDeviceCommon::Fail(Errno(what)); }
  int m_fd;
  int m_lockFd;
};

HidInterfaceInfo FromRecord(const HidDeviceRecord& record) {
  HidInterfaceInfo info;
  info.path = record.path;
  info.vid = record.vendorId;
  info.pid = record.productId;
  info.serial = WideToUtf8(record.serial);
  info.manufacturer = WideToUtf8(record.manufacturer);
  info.product = WideToUtf8(record.product);
  info.release = record.release;
  info.usagePage = record.usagePage;
  info.usage = record.usage;
  info.interfaceNumber = record.interface;
  info.locationId = record.locationId;
  info.transport = record.transport;
  return info;
}

class RealHidBackend final : public HidBackend {
 public:
  std::vector<HidInterfaceInfo> Enumerate(uint16_t vid, uint16_t pid) override {
    std::vector<HidInterfaceInfo> out;
    for (const auto& record : HidEnumerate(vid, pid)) out.push_back(FromRecord(record));
    return out;
  }
  std::unique_ptr<HidDevice> Open(const std::string& path, bool exclusive, std::string* error) override {
    HidInterfaceInfo info;
    for (auto& candidate : Enumerate(0, 0)) {
      if (candidate.path == path) info = candidate;
    }
    info.path = path;
    int lockFd = -1;
    if (exclusive && (lockFd = LockNode(path)) < 0) {
      if (error) *error = "device is locked by another user";
      return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = Errno("open");
      if (lockFd >= 0) ::close(lockFd);
      return nullptr;
    }
    return std::make_unique<HidrawDevice>(fd, lockFd, std::move(info));
  }
  std::optional<DeviceLock> TryLockDevice(const std::string& path) override {
    const int fd = LockNode(path);
    if (fd < 0) return std::nullopt;
    return DeviceLock([fd] { ::close(fd); });
  }
  std::unique_ptr<DeviceLocker> NewDeviceLocker(const std::string& path) override {
    class Locker final : public DeviceLocker {
     public:
      explicit Locker(std::string path) : m_path(std::move(path)) {}
      bool TryLock() override { return m_node.TryLock(m_path); }
      void Unlock() override { m_node.Unlock(); }

     private:
      std::string m_path;
      HeldLockNode m_node;
    };
    return std::make_unique<Locker>(path);
  }
};

class LibusbHandle final : public UsbDeviceHandle {
 public:
  explicit LibusbHandle(libusb_device_handle* handle) : m_handle(handle) {}
  ~LibusbHandle() override { libusb_close(m_handle); }
  bool StringAscii(uint8_t index, std::string* out, std::string* error) override {
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(m_handle, index, text, sizeof(text));
    if (n < 0) {
      if (error) *error = libusb_error_name(n);
      return false;
    }
    out->assign(reinterpret_cast<char*>(text), static_cast<size_t>(n));
    return true;
  }
  bool SetAutoDetachKernelDriver(bool enable) override {
    return libusb_set_auto_detach_kernel_driver(m_handle, enable ? 1 : 0) == 0;
  }
  bool ClaimInterface(int interfaceNumber, std::string* error) override {
    const int rc = libusb_claim_interface(m_handle, interfaceNumber);
    if (rc != 0 && error) *error = libusb_error_name(rc);
    return rc == 0;
  }
  void ReleaseInterface(int interfaceNumber) override { libusb_release_interface(m_handle, interfaceNumber); }
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override {
    return libusb_bulk_transfer(m_handle, endpoint, data, length, transferred, timeoutMs);
  }

 private:
  libusb_device_handle* m_handle;
};

class LibusbBackend final : public UsbBackend {
 public:
  ~LibusbBackend() override {
    if (m_context) libusb_exit(m_context);
  }
  bool Devices(std::vector<UsbDeviceDesc>* out, std::string* error) override {
    out->clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Context(error)) return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0) {
      if (error) *error = libusb_error_name(static_cast<int>(count));
      return false;
    }
    for (ssize_t i = 0; i < count; ++i) out->push_back(Describe(list[i]));
    libusb_free_device_list(list, 1);
    return true;
  }
  std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceDesc& device, std::string* error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Context(error)) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0) {
      if (error) *error = libusb_error_name(static_cast<int>(count));
      return nullptr;
    }
    std::unique_ptr<UsbDeviceHandle> result;
    for (ssize_t i = 0; i < count && !result; ++i) {
      if (Id(list[i]) != device.id) continue;
      libusb_device_handle* handle = nullptr;
      const int rc = libusb_open(list[i], &handle);
      if (rc != 0) {
        if (error) *error = libusb_error_name(rc);
      } else {
        result = std::make_unique<LibusbHandle>(handle);
      }
    }
    if (!result && error && error->empty()) *error = "LIBUSB_ERROR_NO_DEVICE";
    libusb_free_device_list(list, 1);
    return result;
  }
  void SetLogHook(LogHook hook, int level) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Hook() = std::move(hook);
    std::string ignored;
    if (!Context(&ignored)) return;
    libusb_set_log_cb(m_context, Hook() ? &LogCallback : nullptr, LIBUSB_LOG_CB_CONTEXT);
    libusb_set_option(m_context, LIBUSB_OPTION_LOG_LEVEL, Hook() ? level : LIBUSB_LOG_LEVEL_NONE);
  }

 private:
  static LogHook& Hook() {
    static LogHook hook;
    return hook;
  }
  static void LogCallback(libusb_context*, enum libusb_log_level level, const char* text) {
    if (Hook()) Hook()(static_cast<int>(level), text);
  }
  bool Context(std::string* error) {
    if (m_context) return true;
    const int rc = libusb_init(&m_context);
    if (rc != 0) {
      m_context = nullptr;
      if (error) *error = libusb_error_name(rc);
      return false;
    }
    return true;
  }
  static std::string Id(libusb_device* device) {
    return std::to_string(libusb_get_bus_number(device)) + ":" + std::to_string(libusb_get_device_address(device));
  }
  static UsbDeviceDesc Describe(libusb_device* device) {
    UsbDeviceDesc out;
    out.id = Id(device);
    out.bus = libusb_get_bus_number(device);
    out.address = libusb_get_device_address(device);
    out.port = libusb_get_port_number(device);
    libusb_device_descriptor d{};
    const int rc = libusb_get_device_descriptor(device, &d);
    if (rc != 0) {
      out.failed = true;
      out.error = libusb_error_name(rc);
      return out;
    }
    out.vid = d.idVendor;
    out.pid = d.idProduct;
    out.manufacturerIndex = d.iManufacturer;
    out.productIndex = d.iProduct;
    out.serialIndex = d.iSerialNumber;
    out.numConfigurations = d.bNumConfigurations;
    for (uint8_t c = 0; c < d.bNumConfigurations; ++c) {
      UsbConfigDesc config;
      libusb_config_descriptor* cd = nullptr;
      if (libusb_get_config_descriptor(device, c, &cd) != 0 || !cd) {
        config.failed = true;
        out.configs.push_back(std::move(config));
        continue;
      }
      config.value = cd->bConfigurationValue;
      for (uint8_t i = 0; i < cd->bNumInterfaces && cd->interface; ++i) {
        UsbInterfaceDesc interface;
        for (int a = 0; a < cd->interface[i].num_altsetting; ++a) {
          const libusb_interface_descriptor& alt = cd->interface[i].altsetting[a];
          UsbAltSettingDesc setting;
          setting.interfaceNumber = alt.bInterfaceNumber;
          setting.alternateSetting = alt.bAlternateSetting;
          setting.interfaceClass = alt.bInterfaceClass;
          setting.interfaceSubclass = alt.bInterfaceSubClass;
          setting.interfaceProtocol = alt.bInterfaceProtocol;
          for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
            setting.endpoints.push_back(
                {alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes, alt.endpoint[e].wMaxPacketSize});
          }
          interface.altSettings.push_back(std::move(setting));
        }
        config.interfaces.push_back(std::move(interface));
      }
      libusb_free_config_descriptor(cd);
      out.configs.push_back(std::move(config));
    }
    return out;
  }
  std::mutex m_mutex;
  libusb_context* m_context = nullptr;
};

class RealDeviceBackend final : public DeviceBackend {
 public:
  HidBackend& Hid() override { return m_hid; }
  UsbBackend& Usb() override { return m_usb; }
  std::unique_ptr<HotplugSource> NewHotplugSource() override { return NewUdevHotplugSource(); }

 private:
  RealHidBackend m_hid;
  LibusbBackend m_usb;
};

}  // namespace

std::vector<uint8_t> SysfsReportDescriptor(const std::string& node) {
  std::ifstream in("/sys/class/hidraw/" + NodeName(node) + "/device/report_descriptor", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* UsbErrorName(int code) { return libusb_error_name(code); }

std::shared_ptr<DeviceBackend> NewRealDeviceBackend() { return std::make_shared<RealDeviceBackend>(); }

}  // namespace beamora::os
