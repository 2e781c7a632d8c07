// Client of the device simulator (testing/devsim): one JSON object per
// SOCK_SEQPACKET datagram on the control connection; an opened device is a
// data socket passed back with the answer, one datagram per report or bulk
// packet, closed by the simulator when the device is unplugged.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "beamora/os/device_backend.h"
#include "beamora/os/hex_text.h"
#include "beamora/os/seqpacket.h"
#include "hid_device_common.h"

namespace beamora::os {

namespace {

using nlohmann::json;

// When an answer takes longer than this, Exchange gives up and returns a null json, which ErrorOf
// words as the simulator not answering.
constexpr int kControlTimeoutMs = 5000;
// The largest answer the simulator sends (a device list with its texts),
// with room to spare; a sequenced-packet read cut shorter would lose its tail.
constexpr size_t kMaxDatagram = 1 << 20;

// Owns one control socket and closes it unless Release has handed it on. An answer is matched to
// its request by order alone, so one Exchange has to finish before the next starts on the same
// connection.
class Connection {
 public:
  explicit Connection(int fd) : m_fd(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }
  // After this the caller must close the descriptor. The connection keeps -1, so its destructor
  // closes nothing and a later Exchange returns null.
  int Release() { return std::exchange(m_fd, -1); }

  // The answer to `request`; a null json when the exchange failed.
  json Exchange(const json& request, int* passedFd = nullptr) {
    // `passedFd` is first written by SeqpacketRecv, so the returns before it leave the variable as
    // the caller set it. Callers start it at -1 and can then test it after any outcome.
    if (m_fd < 0) return nullptr;
    // Texts from devices may hold bytes that are not UTF-8.
    const std::string text = request.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!SeqpacketSend(m_fd, text.data(), text.size())) return nullptr;
    std::string buffer(kMaxDatagram, '\0');
    const int n = SeqpacketRecv(m_fd, buffer.data(), buffer.size(), kControlTimeoutMs, passedFd);
    if (n <= 0) return nullptr;
    buffer.resize(static_cast<size_t>(n));
    json answer = json::parse(buffer, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
      // The caller gets null for an unusable answer, so a descriptor that came with it is closed
      // here and set back to -1, which keeps the caller from closing it again.
      if (passedFd && *passedFd >= 0) ::close(std::exchange(*passedFd, -1));
      return nullptr;
    }
    return answer;
  }

 private:
  int m_fd;
};

// find() on json that is not an object gives end(), so an odd list entry reads as empty text and
// fails the callers' `kind` tests instead of throwing.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <typename T>
T Number(const json& object, const char* key, T fallback = 0) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<T>() : fallback;
}

// The is_object() test has to come first: value() throws on a null json, which is what a failed
// exchange returns.
bool Ok(const json& answer) { return answer.is_object() && answer.value("ok", false); }

std::string ErrorOf(const json& answer) {
  if (!answer.is_object()) return "device simulator not answering";
  const std::string error = Text(answer, "error");
  return error.empty() ? "refused by the device simulator" : error;
}

HidInterfaceInfo HidFromJson(const json& entry) {
  HidInterfaceInfo info;
  info.path = Text(entry, "path");
  info.vid = Number<uint16_t>(entry, "vid");
  info.pid = Number<uint16_t>(entry, "pid");
  info.serial = Text(entry, "serial");
  info.manufacturer = Text(entry, "manufacturer");
  info.product = Text(entry, "product");
  info.release = Number<uint16_t>(entry, "release");
  info.usagePage = Number<uint16_t>(entry, "usagePage");
  info.usage = Number<uint16_t>(entry, "usage");
  info.interfaceNumber = Number<int>(entry, "interface", -1);
  info.locationId = Number<uint32_t>(entry, "location");
  info.transport = Text(entry, "transport");
  return info;
}

// Walks the nested arrays: configurations, then interfaces, then the alternate settings of each
// interface, then endpoints. A failed configuration is still added, without interfaces, and an
// interface entry that is not an array is added without settings, so positions in the lists match
// those in the answer. The simulator's path becomes the id by which SimUsbBackend::Open finds the
// device again.
UsbDeviceDesc UsbFromJson(const json& entry) {
  UsbDeviceDesc device;
  device.id = Text(entry, "path");
  device.failed = entry.value("failed", false);
  device.error = device.failed ? "LIBUSB_ERROR_IO" : "";
  device.vid = Number<uint16_t>(entry, "vid");
  device.pid = Number<uint16_t>(entry, "pid");
  device.bus = Number<int>(entry, "bus");
  device.address = Number<int>(entry, "address");
  device.port = Number<int>(entry, "port");
  device.manufacturerIndex = Number<uint8_t>(entry, "iManufacturer");
  device.productIndex = Number<uint8_t>(entry, "iProduct");
  device.serialIndex = Number<uint8_t>(entry, "iSerial");
  const auto configs = entry.find("configs");
  if (configs != entry.end() && configs->is_array()) {
    for (const auto& c : *configs) {
      UsbConfigDesc config;
      config.failed = c.value("failed", false);
      config.value = Number<uint8_t>(c, "value");
      const auto interfaces = c.find("interfaces");
      if (!config.failed && interfaces != c.end() && interfaces->is_array()) {
        for (const auto& i : *interfaces) {
          UsbInterfaceDesc interface;
          if (i.is_array()) {
            for (const auto& a : i) {
              UsbAltSettingDesc alt;
              alt.interfaceNumber = Number<uint8_t>(a, "number");
              alt.alternateSetting = Number<uint8_t>(a, "alt");
              alt.interfaceClass = Number<uint8_t>(a, "class");
              alt.interfaceSubclass = Number<uint8_t>(a, "subclass");
              alt.interfaceProtocol = Number<uint8_t>(a, "protocol");
              const auto endpoints = a.find("endpoints");
              if (endpoints != a.end() && endpoints->is_array()) {
                for (const auto& e : *endpoints) {
                  alt.endpoints.push_back({Number<uint8_t>(e, "address"), Number<uint8_t>(e, "attributes"),
                                           Number<uint16_t>(e, "maxPacket")});
                }
              }
              interface.altSettings.push_back(std::move(alt));
            }
          }
          config.interfaces.push_back(std::move(interface));
        }
      }
      device.configs.push_back(std::move(config));
    }
  }
  // Read after the loop because the fallback is the number of configurations parsed. A count given
  // in the entry wins, even when it differs from that number.
  device.numConfigurations = Number<int>(entry, "numConfigurations", static_cast<int>(device.configs.size()));
  return device;
}

// Opens a fresh connection for every exchange and drops it afterwards, so calls do not share a
// socket and a restarted simulator is reached by the next call. A descriptor passed back with an
// answer outlives that connection and belongs to the caller. The backends, the HID devices and the
// hotplug sources share one client through shared_ptr.
class SimClient {
 public:
  explicit SimClient(SimConnector connect) : m_connect(std::move(connect)) {}

  std::unique_ptr<Connection> Connect() const {
    const int fd = m_connect ? m_connect() : -1;
    return fd < 0 ? nullptr : std::make_unique<Connection>(fd);
  }
  json Exchange(const json& request, int* passedFd = nullptr) const {
    auto connection = Connect();
    return connection ? connection->Exchange(request, passedFd) : json(nullptr);
  }
  // The folder of the simulator's lock files, asked once (again after
  // `stale`, when a restarted simulator made a new one); empty when it has none.
  std::string LockFolder(bool stale = false) const {
    // Held across the exchange, so threads that ask at the same time wait for one answer instead
    // of each sending the request. An answer without a folder is remembered too, as an empty text.
    std::lock_guard<std::mutex> lock(m_lockFolderMutex);
    if (!m_lockFolderAsked || stale) {
      const json answer = Exchange({{"op", "lockFolder"}});
      if (!answer.is_object()) return {};  // not answering now: asked again next time
      m_lockFolder = Text(answer, "folder");
      m_lockFolderAsked = true;
    }
    return m_lockFolder;
  }
  // A failed exchange looks the same here as a simulator without devices. SimUsbBackend::Devices
  // has to tell the two apart and so sends its own request.
  json List() const {
    json answer = Exchange({{"op", "list"}});
    if (!answer.is_object() || !answer.contains("devices") || !answer["devices"].is_array()) return json::array();
    return answer["devices"];
  }

 private:
  SimConnector m_connect;
  mutable std::mutex m_lockFolderMutex;
  mutable bool m_lockFolderAsked = false;
  mutable std::string m_lockFolder;
};

// An open HID interface. Input and output reports travel over the data socket `m_fd`, which this
// object owns, while feature reports go through the client as control requests that name the
// device by its path. The descriptor is the one listed at the time of opening, so reading it needs
// no exchange.
class SimHidDevice final : public HidDeviceCommon {
 public:
  SimHidDevice(std::shared_ptr<SimClient> client, int fd, HidInterfaceInfo info, std::vector<uint8_t> descriptor)
      : HidDeviceCommon(std::move(info)), m_client(std::move(client)), m_fd(fd), m_descriptor(std::move(descriptor)) {}
  ~SimHidDevice() override { ::close(m_fd); }

  int Write(const uint8_t* data, size_t size) override {
    if (!data || size == 0) return Fail("empty report");
    if (!SeqpacketSend(m_fd, data, size)) return Fail("device gone");
    return static_cast<int>(size);
  }
  // Gives 0 when no report came in time. The simulator closing the socket on unplug arrives as a
  // negative result and so becomes the "device gone" failure.
  int Read(uint8_t* buf, size_t size, int timeoutMs) override {
    const int n = SeqpacketRecv(m_fd, buf, size, timeoutMs);
    return n < 0 ? Fail("device gone") : n;
  }
  int SendFeatureReport(const uint8_t* data, size_t size) override {
    if (!data || size == 0) return Fail("empty report");
    const json answer = m_client->Exchange({{"op", "setFeature"}, {"path", m_info.path}, {"data", ToHex(data, size)}});
    if (!Ok(answer)) return Fail(ErrorOf(answer));
    return static_cast<int>(size);
  }
  // `data` is both input and output: its first byte holds the report id to ask for, and the answer
  // then overwrites the buffer from that byte on. With a size of 64 and an answer of 9 bytes, 9
  // are copied and 9 is returned; an answer longer than the buffer is cut to `size`.
  int GetFeatureReport(uint8_t* data, size_t size) override {
    if (!data || size == 0) return Fail("empty report");
    const json answer =
        m_client->Exchange({{"op", "getFeature"}, {"path", m_info.path}, {"id", data[0]}, {"size", size}});
    if (!Ok(answer)) return Fail(ErrorOf(answer));
    const auto bytes = FromHex(Text(answer, "data"));
    if (!bytes) return Fail("bad feature data");
    const size_t n = std::min(size, bytes->size());
    std::memcpy(data, bytes->data(), n);
    return static_cast<int>(n);
  }
  std::vector<uint8_t> ReportDescriptor() override { return m_descriptor; }

 private:
  std::shared_ptr<SimClient> m_client;
  int m_fd;
  std::vector<uint8_t> m_descriptor;
};

class SimHidBackend final : public HidBackend {
 public:
  explicit SimHidBackend(std::shared_ptr<SimClient> client) : m_client(std::move(client)) {}

  // A `vid` or `pid` of 0 matches every device, so 0 for both lists all HID interfaces.
  std::vector<HidInterfaceInfo> Enumerate(uint16_t vid, uint16_t pid) override {
    std::vector<HidInterfaceInfo> out;
    for (const auto& entry : m_client->List()) {
      if (Text(entry, "kind") != "hid") continue;
      HidInterfaceInfo info = HidFromJson(entry);
      if ((vid && info.vid != vid) || (pid && info.pid != pid)) continue;
      out.push_back(std::move(info));
    }
    return out;
  }
  // Takes two exchanges: the list supplies the info and descriptor, then the open request supplies
  // the data socket. A device unplugged in between is caught by the second answer. A descriptor
  // that is not valid hex becomes an empty one and does not stop the open.
  std::unique_ptr<HidDevice> Open(const std::string& path, bool exclusive, std::string* error) override {
    HidInterfaceInfo info;
    std::vector<uint8_t> descriptor;
    bool found = false;
    for (const auto& entry : m_client->List()) {
      if (Text(entry, "kind") != "hid" || Text(entry, "path") != path) continue;
      info = HidFromJson(entry);
      descriptor = FromHex(Text(entry, "descriptor")).value_or(std::vector<uint8_t>());
      found = true;
    }
    if (!found) {
      if (error) *error = "no such device";
      return nullptr;
    }
    int fd = -1;
    const json answer = m_client->Exchange({{"op", "open"}, {"path", path}, {"exclusive", exclusive}}, &fd);
    if (!Ok(answer) || fd < 0) {
      // A refusal may still have brought a descriptor, and no device object will own it, so it is
      // closed here.
      if (fd >= 0) ::close(fd);
      if (error) *error = Ok(answer) ? "no data socket" : ErrorOf(answer);
      return nullptr;
    }
    return std::make_unique<SimHidDevice>(m_client, fd, std::move(info), std::move(descriptor));
  }
  std::optional<DeviceLock> TryLockDevice(const std::string& path) override {
    // As on a real node: a flock on the interface's lock file, which exists
    // while the interface is plugged and is what an exclusive open holds.
    if (!m_client->LockFolder().empty()) {
      // The lock's callable shares ownership of the node, which keeps the node alive after this
      // method returns and until the lock lets go of the callable.
      auto node = std::make_shared<HeldLockNode>();
      if (!LockNodeIn(*m_client, path, *node)) return std::nullopt;
      return DeviceLock([node] { node->Close(); });
    }
    return LockThroughSimulator(path);
  }
  // The locker can be locked and unlocked repeatedly, and picks the lock file or the simulator's
  // lock request anew at each TryLock. Unlock releases both kinds because which one was used is
  // not recorded. It holds the backend by reference and must not outlive it.
  std::unique_ptr<DeviceLocker> NewDeviceLocker(const std::string& path) override {
    class Locker final : public DeviceLocker {
     public:
      Locker(SimHidBackend& backend, std::string path) : m_backend(backend), m_path(std::move(path)) {}
      bool TryLock() override {
        if (!m_backend.m_client->LockFolder().empty()) return LockNodeIn(*m_backend.m_client, m_path, m_node);
        m_lock = m_backend.LockThroughSimulator(m_path);
        return m_lock.has_value();
      }
      void Unlock() override {
        m_node.Unlock();
        m_lock.reset();
      }

     private:
      SimHidBackend& m_backend;
      std::string m_path;
      HeldLockNode m_node;
      std::optional<DeviceLock> m_lock;
    };
    return std::make_unique<Locker>(*this, path);
  }

 private:
  // The interface's lock file in the simulator's lock folder, asked again
  // when the folder went away (a new simulator).
  static bool LockNodeIn(SimClient& client, const std::string& path, HeldLockNode& node) {
    const std::string name = ToHex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    std::string folder = client.LockFolder();
    if (node.TryLock(folder + "/" + name)) return true;
    return ::access(folder.c_str(), F_OK) != 0 && !(folder = client.LockFolder(true)).empty() &&
           node.TryLock(folder + "/" + name);
  }
  // The connection is kept open past this method by taking its descriptor out with Release;
  // otherwise the destructor would close it here and the lock would end at once.
  std::optional<DeviceLock> LockThroughSimulator(const std::string& path) {
    auto connection = m_client->Connect();
    if (!connection || !Ok(connection->Exchange({{"op", "lock"}, {"path", path}}))) return std::nullopt;
    // The simulator releases the lock with the connection.
    const int fd = connection->Release();
    return DeviceLock([fd] { ::close(fd); });
  }

  std::shared_ptr<SimClient> m_client;
};

class SimUsbHandle final : public UsbDeviceHandle {
 public:
  SimUsbHandle(int fd, std::map<int, std::string> strings) : m_fd(fd), m_strings(std::move(strings)) {}
  ~SimUsbHandle() override { ::close(m_fd); }
  // Looks only at the strings collected when the device was opened. Index 0 is refused even if the
  // map has it, since USB reserves that index for the language table. The text is cut to 255
  // bytes.
  bool StringAscii(uint8_t index, std::string* out, std::string* error) override {
    const auto it = m_strings.find(index);
    if (index == 0 || it == m_strings.end()) {
      if (error) *error = UsbErrorName(kUsbIo);
      return false;
    }
    *out = it->second.substr(0, 255);
    return true;
  }
  bool SetAutoDetachKernelDriver(bool) override { return true; }
  bool ClaimInterface(int, std::string*) override { return true; }
  void ReleaseInterface(int) override {}
  // Only the direction bit of `endpoint` matters: 0x81 has 0x80 set and receives, 0x01 does not
  // and sends. The endpoint number is not passed on, as all transfers of the handle share one data
  // socket. One call moves at most one datagram, and `transferred` stays 0 on each failure.
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override {
    if (transferred) *transferred = 0;
    if (length < 0 || (!data && length > 0)) return kUsbIo;
    if (endpoint & 0x80) {
      const int n = SeqpacketRecv(m_fd, data, static_cast<size_t>(length), static_cast<int>(timeoutMs));
      if (n < 0) return kUsbNoDevice;
      if (n == 0) return kUsbTimeout;
      if (transferred) *transferred = n;
      return 0;
    }
    if (!SeqpacketSend(m_fd, data, static_cast<size_t>(length))) return kUsbNoDevice;
    if (transferred) *transferred = length;
    return 0;
  }

 private:
  int m_fd;
  std::map<int, std::string> m_strings;
};

class SimUsbBackend final : public UsbBackend {
 public:
  explicit SimUsbBackend(std::shared_ptr<SimClient> client) : m_client(std::move(client)) {}
  // Returns false when the simulator gave no device list, and true with an empty `out` when the
  // list has no USB device. `out` is cleared first, so a failure never leaves earlier devices in
  // it.
  bool Devices(std::vector<UsbDeviceDesc>* out, std::string* error) override {
    out->clear();
    const json answer = m_client->Exchange({{"op", "list"}});
    if (!answer.is_object() || !answer.contains("devices")) {
      if (error) *error = "LIBUSB_ERROR_NO_DEVICE";
      return false;
    }
    for (const auto& entry : answer["devices"]) {
      if (Text(entry, "kind") == "usb") out->push_back(UsbFromJson(entry));
    }
    return true;
  }
  std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceDesc& device, std::string* error) override {
    std::map<int, std::string> strings;
    for (const auto& entry : m_client->List()) {
      if (Text(entry, "kind") != "usb" || Text(entry, "path") != device.id) continue;
      const auto it = entry.find("strings");
      if (it == entry.end() || !it->is_object()) continue;
      for (const auto& [key, value] : it->items()) {
        // The simulator keys the strings by index in decimal text, so "2" becomes 2. A key that is
        // not a number becomes 0, an index StringAscii refuses.
        if (value.is_string()) strings[std::atoi(key.c_str())] = value.get<std::string>();
      }
    }
    int fd = -1;
    const json answer = m_client->Exchange({{"op", "open"}, {"path", device.id}, {"exclusive", false}}, &fd);
    if (!Ok(answer) || fd < 0) {
      if (fd >= 0) ::close(fd);
      if (error) *error = UsbErrorName(kUsbNoDevice);
      return nullptr;
    }
    return std::make_unique<SimUsbHandle>(fd, std::move(strings));
  }
  void SetLogHook(LogHook hook, int level) override {
    // The simulator has no library messages; the hook is kept for symmetry.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
    m_level = level;
  }

 private:
  std::shared_ptr<SimClient> m_client;
  std::mutex m_mutex;
  LogHook m_hook;
  int m_level = 0;
};

// Reports HID arrivals and removals from a thread of its own, which calls the callback. Start
// opens a subscribed connection and hands it to that thread; Stop wakes the thread through the
// eventfd `m_wake`. Start and Stop change the members without a lock, so callers must not run them
// at the same time.
class SimHotplugSource final : public HotplugSource {
 public:
  explicit SimHotplugSource(std::shared_ptr<SimClient> client) : m_client(std::move(client)) {}
  ~SimHotplugSource() override { Stop(); }

  bool Start(Callback callback) override {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier listener
    // is stopped first.
    Stop();
    auto connection = m_client->Connect();
    // Subscribing comes before listing so that no device falls between the two. One plugged in
    // after the subscription may be both listed and announced, and is then reported twice; one
    // removed before the list was taken gives a removal without an arrival, which Listen drops.
    if (!connection || !Ok(connection->Exchange({{"op", "subscribe"}}))) return false;
    // Interfaces present at the start are reported first, as arrivals.
    json present = json::array();
    for (const auto& entry : m_client->List()) {
      if (Text(entry, "kind") != "hid") continue;
      json event = entry;
      event["event"] = "add";
      present.push_back(std::move(event));
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) return false;
    // The connection, the present devices and the callback move into the thread's own callable, so
    // they last as long as the loop does, even after Stop has detached the thread.
    m_thread = std::thread([this, connection = std::move(connection), callback = std::move(callback),
                            present = std::move(present)] { Listen(*connection, present, callback); });
    return true;
  }
  // Does nothing when no thread is running, so repeated calls and the destructor's call are
  // harmless. From another thread it returns after the last callback has finished, and closes the
  // eventfd only after the join, because the loop polls it until then. A thread cannot join
  // itself, hence the detach.
  void Stop() override {
    if (!m_thread.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof(one));
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // stopped from its own callback: the loop ends after it returns
    } else {
      m_thread.join();
      ::close(m_wake);
    }
    m_wake = -1;
  }

 private:
  void Listen(Connection& connection, const json& present, const Callback& callback) {
    // Removals are answered from what the arrival said.
    std::map<std::string, HotplugEvent> arrived;
    std::string buffer(kMaxDatagram, '\0');
    // Copied before the first callback, because a Stop called from the callback sets `m_wake` to
    // -1 while this loop still has to poll the descriptor.
    const int wake = m_wake;
    size_t next = 0;
    for (;;) {
      json message;
      if (next < present.size()) {
        message = present[next++];
      } else {
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The eventfd is never read, so it stays readable once written and a Stop made before the
        // poll is not missed. It is tested before the socket, so stopping wins over events still
        // queued.
        if (fds[1].revents) break;
        const int n = SeqpacketRecv(connection.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) break;
        if (n == 0) continue;
        message = json::parse(buffer.begin(), buffer.begin() + n, nullptr, false);
      }
      if (!message.is_object()) continue;
      const std::string kind = Text(message, "event");
      HotplugEvent event;
      event.path = Text(message, "path");
      if (kind == "add") {
        event.attached = true;
        event.vid = Number<uint16_t>(message, "vid");
        event.pid = Number<uint16_t>(message, "pid");
        event.serial = Text(message, "serial");
        // An interface may list several usages as [page, usage] pairs; malformed pairs are passed
        // over. Without such an array the single `usagePage` and `usage` fields supply the one
        // pair.
        if (message.contains("usages") && message["usages"].is_array()) {
          for (const auto& pair : message["usages"]) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
              event.usages.emplace_back(pair[0].get<uint16_t>(), pair[1].get<uint16_t>());
            }
          }
        } else {
          event.usages.emplace_back(Number<uint16_t>(message, "usagePage"), Number<uint16_t>(message, "usage"));
        }
        arrived[event.path] = event;
      } else if (kind == "remove") {
        // A removal needs to carry only the path: vid, pid, serial and usages come from the stored
        // arrival. A removal for a path with no stored arrival is not reported.
        const auto it = arrived.find(event.path);
        if (it == arrived.end()) continue;
        event = it->second;
        event.attached = false;
        arrived.erase(it);
      } else {
        continue;
      }
      callback(event);
    }
  }

  std::shared_ptr<SimClient> m_client;
  std::thread m_thread;
  int m_wake = -1;
};

class SimDeviceBackend final : public DeviceBackend {
 public:
  explicit SimDeviceBackend(SimConnector connect)
      : m_client(std::make_shared<SimClient>(std::move(connect))), m_hid(m_client), m_usb(m_client) {}
  HidBackend& Hid() override { return m_hid; }
  UsbBackend& Usb() override { return m_usb; }
  std::unique_ptr<HotplugSource> NewHotplugSource() override { return std::make_unique<SimHotplugSource>(m_client); }

 private:
  // Has to stay declared before the two backends: members are initialised in the order of
  // declaration, and both copy this pointer.
  std::shared_ptr<SimClient> m_client;
  SimHidBackend m_hid;
  SimUsbBackend m_usb;
};

// Guards both pointers below. They are handed out as shared_ptr copies, so a caller's backend
// stays alive when the test backend is replaced.
std::mutex g_backendMutex;
std::shared_ptr<DeviceBackend> g_testBackend;
std::shared_ptr<DeviceBackend> g_defaultBackend;

}  // namespace

std::shared_ptr<DeviceBackend> NewSimDeviceBackend(SimConnector connect) {
  return std::make_shared<SimDeviceBackend>(std::move(connect));
}

// Nothing is connected here. The path is captured by value and used anew for each connection, so
// the simulator may start later than the backend.
std::shared_ptr<DeviceBackend> NewSimDeviceBackend(const std::string& controlPath) {
  return NewSimDeviceBackend([controlPath] { return SeqpacketConnect(controlPath); });
}

// A test backend wins over the default, which is built on the first call that needs it and then
// kept, so later changes to the environment have no effect. An empty BEAMORA_DEVICE_SIM counts as
// unset. The mutex is held during construction and is not recursive, so a backend's constructor
// must not call this function.
std::shared_ptr<DeviceBackend> CurrentDeviceBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (g_testBackend) return g_testBackend;
  if (!g_defaultBackend) {
#ifdef BEAMORA_DEVICE_SIM
    const char* control = std::getenv("BEAMORA_DEVICE_SIM");
    if (control && *control) {
      std::fprintf(stderr, "warning: devices are simulated (BEAMORA_DEVICE_SIM=%s)\n", control);
      g_defaultBackend = NewSimDeviceBackend(std::string(control));
    }
#endif
    if (!g_defaultBackend) g_defaultBackend = NewRealDeviceBackend();
  }
  return g_defaultBackend;
}

// Passing null brings the default backend back for later calls.
void SetDeviceBackendForTesting(std::shared_ptr<DeviceBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_testBackend = std::move(backend);
}

}  // namespace beamora::os
