/*
 * Stands in for a host's HID and USB devices, serving clients over seqpacket sockets. A control
 * connection carries one JSON request per datagram, and "open" hands the client one end of a
 * socket pair that then carries raw reports. A single service thread polls all sockets; other
 * threads change the shared state under m_mutex and wake the poll through an eventfd when its set
 * of sockets changes. A client's report goes to the handler registered for its path, called
 * without the mutex so that it can answer through its Port or Inject. Exclusive use is tracked in
 * m_locks and mirrored by lock files on disk. Stop must run before anything the handlers refer to
 * is destroyed.
 */
#include "beamora/testing/devsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "beamora/os/hex_text.h"
#include "beamora/os/hid_backend.h"
#include "beamora/os/seqpacket.h"

namespace beamora::testing::devsim {

using nlohmann::json;

namespace {

// Size of the one receive buffer, 1 MiB, which Serve uses for requests and reports alike.
constexpr size_t kMaxDatagram = 1 << 20;
// Most datagrams taken from one data socket in a poll round, so that a busy client cannot keep the
// others waiting without end.
constexpr int kBurst = 64;

// Lock folders of the simulators alive; those still here when the process
// ends (a simulator kept to the end on purpose) are removed then.
class LockFolders {
 public:
  ~LockFolders() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (::getpid() != m_owner) return;  // a forked child leaves its parent's folders alone
    for (const auto& folder : m_live) Remove(folder);
  }
  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.insert(folder);
  }
  void Drop(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The erase count makes sure a folder is removed once, and only if it was registered.
    if (m_live.erase(folder)) Remove(folder);
  }

 private:
  static void Remove(const std::string& folder) {
    // The error_code overload reports failures without throwing, which matters because this runs
    // from destructors.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  const pid_t m_owner = ::getpid();
  std::mutex m_mutex;
  std::set<std::string> m_live;
};

// A Simulator with a lock folder calls this in its constructor, so for a static Simulator the set
// is complete first and is destroyed after it at exit.
LockFolders& TheLockFolders() {
  static LockFolders folders;
  return folders;
}

// Device "cam" with interface "ctl" gives "sim:cam/ctl". Handlers, locks and open requests are
// keyed by this text, so whoever registers a handler must build the same string.
std::string HidPath(const DeviceModel& device, const HidInterfaceModel& interface) {
  return "sim:" + device.name + "/" + interface.name;
}

std::string UsbPath(const DeviceModel& device) { return "sim:" + device.name + "/usb"; }

json HidEntry(const DeviceModel& device, const HidInterfaceModel& interface) {
  return {{"path", HidPath(device, interface)}, {"kind", "hid"},
          {"vid", device.vid},                  {"pid", device.pid},
          {"serial", device.serial},            {"manufacturer", device.manufacturer},
          {"product", device.product},          {"release", device.release},
          {"usagePage", interface.usagePage},   {"usage", interface.usage},
          {"interface", interface.interfaceNumber}, {"location", device.location},
          {"transport", device.transport},      {"descriptor", os::ToHex(interface.descriptor)}};
}

// Needs device.usb to be set; callers check it first.
json UsbEntry(const DeviceModel& device) {
  const UsbModel& usb = *device.usb;
  json strings = json::object();
  // Returns the string index a descriptor would hold. Empty text gives 0, which in USB means no
  // string, and adds nothing to strings. The numbers are fixed: without a product name the serial
  // still gets 3.
  auto index = [&](const std::string& text, int i) {
    if (text.empty()) return 0;
    strings[std::to_string(i)] = text;
    return i;
  };
  json entry = {{"path", UsbPath(device)}, {"kind", "usb"}, {"vid", device.vid}, {"pid", device.pid},
                {"bus", usb.bus}, {"address", usb.address}, {"port", usb.port}, {"failed", usb.failed},
                {"iManufacturer", index(device.manufacturer, 1)}, {"iProduct", index(device.product, 2)},
                {"iSerial", index(device.serial, 3)}, {"configs", usb.configs}};
  // Added after entry is built, because the index calls inside that initializer are what fill
  // strings.
  entry["strings"] = strings;
  // A negative count means "as many as configs holds"; zero or more is reported as given, even if
  // it differs from the list.
  entry["numConfigurations"] = usb.numConfigurations >= 0 ? usb.numConfigurations : static_cast<int>(usb.configs.size());
  return entry;
}

// An absent key is a success that leaves the default in *out; only a value of the wrong type
// returns false.
template <typename T>
bool Field(const json& entry, const char* key, T* out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  try {
    *out = it->get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

// Writes the keys FromJson reads, with bytes as hex and feature ids as decimal text, since JSON
// object keys must be strings.
json DeviceModel::ToJson() const {
  json out = {{"name", name},       {"vid", vid},         {"pid", pid},           {"serial", serial},
              {"manufacturer", manufacturer}, {"product", product}, {"release", release},
              {"location", location}, {"transport", transport}};
  json interfaces = json::array();
  for (const auto& interface : hid) {
    json features = json::object();
    for (const auto& [id, bytes] : interface.features) features[std::to_string(id)] = os::ToHex(bytes);
    interfaces.push_back({{"name", interface.name}, {"usagePage", interface.usagePage}, {"usage", interface.usage},
                          {"interface", interface.interfaceNumber},
                          {"descriptor", os::ToHex(interface.descriptor)}, {"features", features}});
  }
  out["hid"] = interfaces;
  if (usb) {
    out["usb"] = {{"failed", usb->failed}, {"bus", usb->bus}, {"address", usb->address}, {"port", usb->port},
                  {"numConfigurations", usb->numConfigurations}, {"configs", usb->configs}};
  }
  return out;
}

// Builds a local device and moves it out at the end, so *out is untouched on failure. Unknown keys
// are ignored, which lets an entry also carry settings meant for other readers, such as
// "attached".
bool DeviceModel::FromJson(const json& entry, DeviceModel* out) {
  if (!entry.is_object()) return false;
  DeviceModel device;
  // The slash separates device and interface in a path. Refusing it in names keeps the prefix
  // "sim:<name>/" tied to one device, which UnplugLocked relies on.
  if (!Field(entry, "name", &device.name) || device.name.empty() || device.name.find('/') != std::string::npos) {
    return false;
  }
  if (!Field(entry, "vid", &device.vid) || !Field(entry, "pid", &device.pid) || !Field(entry, "serial", &device.serial) ||
      !Field(entry, "manufacturer", &device.manufacturer) || !Field(entry, "product", &device.product) ||
      !Field(entry, "release", &device.release) || !Field(entry, "location", &device.location) ||
      !Field(entry, "transport", &device.transport)) {
    return false;
  }
  if (entry.contains("hid")) {
    if (!entry["hid"].is_array()) return false;
    for (const auto& i : entry["hid"]) {
      HidInterfaceModel interface;
      std::string descriptor;
      if (!i.is_object() || !Field(i, "name", &interface.name) || !Field(i, "usagePage", &interface.usagePage) ||
          !Field(i, "usage", &interface.usage) || !Field(i, "interface", &interface.interfaceNumber) ||
          !Field(i, "descriptor", &descriptor)) {
        return false;
      }
      auto bytes = os::FromHex(descriptor);
      if (!bytes || interface.name.empty()) return false;
      interface.descriptor = std::move(*bytes);
      if (i.contains("features") && i["features"].is_object()) {
        for (const auto& [id, hex] : i["features"].items()) {
          // A feature that is not a string becomes nullopt here, and the whole entry fails rather
          // than losing one report.
          auto feature = hex.is_string() ? os::FromHex(hex.get<std::string>()) : std::nullopt;
          if (!feature) return false;
          interface.features[static_cast<uint8_t>(std::atoi(id.c_str()))] = std::move(*feature);
        }
      }
      device.hid.push_back(std::move(interface));
    }
  }
  if (entry.contains("usb")) {
    const json& u = entry["usb"];
    UsbModel usb;
    if (!u.is_object() || !Field(u, "failed", &usb.failed) || !Field(u, "bus", &usb.bus) ||
        !Field(u, "address", &usb.address) || !Field(u, "port", &usb.port) ||
        !Field(u, "numConfigurations", &usb.numConfigurations)) {
      return false;
    }
    // Kept as JSON and passed on unchanged in the list entry.
    if (u.contains("configs")) usb.configs = u["configs"];
    device.usb = std::move(usb);
  }
  *out = std::move(device);
  return true;
}

// Refuses empty data because on a seqpacket socket a zero-length datagram reads like the peer's
// hang-up.
bool Port::Send(const std::vector<uint8_t>& data) const {
  return !data.empty() && os::SeqpacketSend(m_fd, data.data(), data.size());
}

// Takes m_mutex, which is not recursive, so it must not be called with it held. Handlers may call
// it, as Serve runs them unlocked; closing twice does nothing the second time.
void Port::Close() const {
  std::lock_guard<std::mutex> lock(m_simulator->m_mutex);
  m_simulator->DropData(m_fd);
}

Simulator::Simulator() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/devsim-locks-XXXXXX";
  // mkdtemp replaces the X's in place, so folder holds the real name afterwards. On failure
  // m_lockFolder stays empty and locks exist only in memory.
  if (::mkdtemp(folder.data())) {
    m_lockFolder = folder;
    TheLockFolders().Add(folder);
  }
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since Serve polls m_wake from its first round.
  m_thread = std::thread([this] { Serve(); });
}

// The poll has no timeout, so the flag alone would not end the thread; Wake makes it loop and see
// the flag. The joinable check lets the destructor call this again. It must not run in a handler,
// where the service thread would join itself.
void Simulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  Wake();
  if (m_thread.joinable()) m_thread.join();
}

Simulator::~Simulator() {
  Stop();
  // With the service thread gone the sockets can be closed directly, without the shutdown and
  // wake-up that Close does.
  for (int fd : m_control) ::close(fd);
  for (auto& [fd, data] : m_data) ::close(fd);
  if (m_listen >= 0) {
    ::close(m_listen);
    ::unlink(m_listenPath.c_str());
  }
  ::close(m_wake);
  for (auto& [path, lock] : m_locks) ::close(lock.node);
  if (!m_lockFolder.empty()) TheLockFolders().Drop(m_lockFolder);
}

// Writes add up in the eventfd's counter, so several wake-ups before the next poll cost one round.
// A write that fails because the counter is full can be ignored: the poll wakes anyway.
void Simulator::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof(one));
}

// A control connection for the same process, without a listening socket. The simulator keeps one
// end; the other belongs to the caller, and closing it ends the connection. Returns -1 when no
// socket pair can be made.
int Simulator::Connect() {
  int fds[2];
  if (!os::SeqpacketPair(fds)) return -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control.push_back(fds[1]);
  }
  Wake();
  return fds[0];
}

bool Simulator::Listen(const std::string& path) {
  const int fd = os::SeqpacketListen(path);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listen >= 0) ::close(m_listen);
    m_listen = fd;
    m_listenPath = path;
  }
  // The running poll was built without this socket and would not notice clients on it.
  Wake();
  return true;
}

void Simulator::Plug(const DeviceModel& device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PlugLocked(device);
}

// A held device is invisible to "list" and "open" until the control op "plug" names it.
void Simulator::Hold(const DeviceModel& device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held.push_back(device);
}

// A device path contains a slash, so it is written as hex to give a single file name inside the
// lock folder.
std::string Simulator::LockNodeOf(const std::string& path) const {
  return m_lockFolder + "/" + os::ToHex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

std::vector<std::string> Simulator::PathsOf(const DeviceModel& device) const {
  std::vector<std::string> paths;
  for (const auto& interface : device.hid) paths.push_back(HidPath(device, interface));
  if (device.usb) paths.push_back(UsbPath(device));
  return paths;
}

// The holder is a descriptor: the control socket for the "lock" op, the new data socket for an
// exclusive open. Asking again with the same holder succeeds. A client that took "lock" on its
// control connection is still refused an exclusive open of that path, because the holders differ.
bool Simulator::TakeLockLocked(const std::string& path, int holder) {
  const auto it = m_locks.find(path);
  if (it != m_locks.end()) return it->second.holder == holder;
  // Without a lock folder a duplicate of the wake descriptor fills the slot, so the code that
  // releases locks can close node in either case.
  const int node = m_lockFolder.empty() ? ::dup(m_wake) : os::TryLockNode(LockNodeOf(path));
  if (node < 0) return false;  // a client holds it
  m_locks[path] = {holder, node};
  return true;
}

// Closing node gives up the lock on the file as well. Runs before the holder's descriptor is
// closed, since the system may hand the same number to a new connection, which would then seem to
// own the lock.
void Simulator::ReleaseLocksLocked(int holder) {
  for (auto lock = m_locks.begin(); lock != m_locks.end();) {
    if (lock->second.holder != holder) {
      ++lock;
      continue;
    }
    ::close(lock->second.node);
    lock = m_locks.erase(lock);
  }
}

void Simulator::PlugLocked(const DeviceModel& device) {
  m_devices.push_back(device);
  // The lock files exist before the "add" events go out, so a client that reacts at once finds
  // them.
  if (!m_lockFolder.empty()) {
    for (const auto& path : PathsOf(device)) {
      const int fd = ::open(LockNodeOf(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
  // Only HID interfaces are announced; a device's USB side shows up through "list" alone. The
  // descriptor is left out of the event.
  for (const auto& interface : device.hid) {
    json event = HidEntry(device, interface);
    event.erase("descriptor");
    event["event"] = "add";
    Broadcast(event);
  }
}

void Simulator::Unplug(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  UnplugLocked(deviceName);
}

void Simulator::UnplugLocked(const std::string& deviceName) {
  const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const DeviceModel& d) { return d.name == deviceName; });
  if (it == m_devices.end()) return;
  // The closing slash keeps "sim:cam/" from matching the paths of a device called "cam2".
  const std::string prefix = "sim:" + deviceName + "/";
  // Collected first because DropData erases from m_data, which would break the loop over it.
  std::vector<int> gone;
  for (const auto& [fd, data] : m_data) {
    if (data.path.rfind(prefix, 0) == 0) gone.push_back(fd);
  }
  for (int fd : gone) DropData(fd);
  // DropData has already released the locks of the data sockets; this frees those taken on control
  // connections.
  for (auto lock = m_locks.begin(); lock != m_locks.end();) {
    if (lock->first.rfind(prefix, 0) != 0) {
      ++lock;
      continue;
    }
    ::close(lock->second.node);
    lock = m_locks.erase(lock);
  }
  // A client's lock stays on the removed file: a new plug brings a free one.
  if (!m_lockFolder.empty()) {
    for (const auto& path : PathsOf(*it)) ::unlink(LockNodeOf(path).c_str());
  }
  // Sent before the erase, which invalidates it.
  for (const auto& interface : it->hid) Broadcast({{"event", "remove"}, {"path", HidPath(*it, interface)}});
  m_devices.erase(it);
}

// The path is not checked against the devices, so a handler can be set before its device is
// plugged. Serve looks it up for each datagram: a change counts from the next one, and an empty
// handler leaves reports unanswered.
void Simulator::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

bool Simulator::Inject(const std::string& path, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool sent = false;
  for (const auto& [fd, open] : m_data) {
    // The send stands left of the "or" so that it runs for every open socket of the path, even
    // after one has succeeded. The result is true if at least one took the data.
    if (open.path == path && !data.empty()) sent = os::SeqpacketSend(fd, data.data(), data.size()) || sent;
  }
  return sent;
}

std::vector<Written> Simulator::Log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.clear();
}

void Simulator::KeepLog(bool keep) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keepLog = keep;
  if (!keep) m_log.clear();
}

std::vector<json> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

// Counts sockets not yet dropped, so one the client has just closed is still included until the
// service thread reads the hang-up.
int Simulator::OpenCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count_if(m_data.begin(), m_data.end(), [&](const auto& d) { return d.second.path == path; }));
}

// The caller holds m_mutex. Bytes that are not valid UTF-8 are replaced, since dump would
// otherwise throw. A failed send is ignored here; a subscriber that is gone is dropped when Serve
// reads from its socket.
void Simulator::Broadcast(const json& event) {
  const std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  for (int fd : m_subscribers) os::SeqpacketSend(fd, text.data(), text.size());
}

bool Simulator::Reply(int fd, const json& answer, int passFd) {
  const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  return os::SeqpacketSend(fd, text.data(), text.size(), passFd);
}

// The caller holds m_mutex. Data sockets opened through this connection stay open; only its
// subscription and its own locks end.
void Simulator::DropControl(int fd) {
  m_control.erase(std::remove(m_control.begin(), m_control.end(), fd), m_control.end());
  m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), fd), m_subscribers.end());
  ReleaseLocksLocked(fd);
  Close(fd);
}

void Simulator::DropData(int fd) {
  // Erasing first makes a second call harmless: without it the same number, perhaps reused by
  // then, would be closed again.
  if (!m_data.erase(fd)) return;
  ReleaseLocksLocked(fd);
  Close(fd);
}

void Simulator::Close(int fd) {
  // The service thread's poll holds the socket open past a plain close: the
  // peer must see the hang-up now.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // Makes the service thread rebuild its poll set without this descriptor.
  Wake();
}

json Simulator::ListLocked() const {
  json devices = json::array();
  for (const auto& device : m_devices) {
    for (const auto& interface : device.hid) devices.push_back(HidEntry(device, interface));
    if (device.usb) devices.push_back(UsbEntry(device));
  }
  return devices;
}

// Looks at plugged devices only, so opening or locking a held one fails until it is plugged.
bool Simulator::PathExistsLocked(const std::string& path) const {
  for (const auto& device : m_devices) {
    if (device.usb && UsbPath(device) == path) return true;
    for (const auto& interface : device.hid) {
      if (HidPath(device, interface) == path) return true;
    }
  }
  return false;
}

// Runs on the service thread and holds m_mutex throughout, so it uses the Locked methods and sends
// one reply per request. The request is recorded before it is examined, so Requests also shows
// refused ones. Text that was not valid JSON arrives as a discarded value and ends in "unknown
// op".
void Simulator::Control(int fd, const json& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(request);
  const std::string op = request.is_object() ? request.value("op", "") : "";
  const std::string path = request.is_object() && request.contains("path") && request["path"].is_string()
                               ? request["path"].get<std::string>()
                               : std::string();
  if (op == "list") {
    Reply(fd, {{"devices", ListLocked()}});
  } else if (op == "open") {
    if (!PathExistsLocked(path)) {
      Reply(fd, {{"ok", false}, {"error", "no such device"}});
      return;
    }
    const bool exclusive = request.value("exclusive", false);
    int fds[2];
    if (!os::SeqpacketPair(fds)) {
      Reply(fd, {{"ok", false}, {"error", "no socket"}});
      return;
    }
    // The lock is tied to the simulator's end of the pair, so it is released when that socket is
    // dropped. An open without "exclusive" does not look at locks and succeeds even while another
    // client holds one.
    if (exclusive && !TakeLockLocked(path, fds[1])) {
      ::close(fds[0]);
      ::close(fds[1]);
      Reply(fd, {{"ok", false}, {"error", "device is locked"}});
      return;
    }
    // No Wake is needed: this is the service thread, and its next round includes the new socket.
    m_data[fds[1]] = Data{fds[1], path, exclusive};
    // The client receives its own duplicate of fds[0]. The local copy is closed afterwards, as a
    // copy left open here would hide the client's hang-up.
    Reply(fd, {{"ok", true}}, fds[0]);
    ::close(fds[0]);
  } else if (op == "lock") {
    Reply(fd, {{"ok", PathExistsLocked(path) && TakeLockLocked(path, fd)}});
  } else if (op == "unlock") {
    // Only the control connection that took the lock can release it here; a lock from an exclusive
    // open lasts until its data socket is dropped.
    const auto it = m_locks.find(path);
    const bool held = it != m_locks.end() && it->second.holder == fd;
    if (held) {
      ::close(it->second.node);
      m_locks.erase(it);
    }
    Reply(fd, {{"ok", held}});
  } else if (op == "lockFolder") {
    Reply(fd, {{"ok", !m_lockFolder.empty()}, {"folder", m_lockFolder}});
  } else if (op == "subscribe") {
    // A second entry would send each event to this client twice.
    if (std::find(m_subscribers.begin(), m_subscribers.end(), fd) == m_subscribers.end()) m_subscribers.push_back(fd);
    Reply(fd, {{"ok", true}});
  } else if (op == "getFeature" || op == "setFeature") {
    HidInterfaceModel* found = nullptr;
    for (auto& device : m_devices) {
      for (auto& interface : device.hid) {
        if (HidPath(device, interface) == path) found = &interface;
      }
    }
    if (!found) {
      Reply(fd, {{"ok", false}, {"error", "no such device"}});
    } else if (op == "setFeature") {
      auto data = os::FromHex(request.value("data", ""));
      if (!data || data->empty()) {
        Reply(fd, {{"ok", false}, {"error", "bad data"}});
        return;
      }
      m_log.push_back({path + "#feature", *data});
      // The first byte is the report id and stays in the stored data: 05 01 02 is kept whole under
      // id 5, and "getFeature" with id 5 returns all three bytes. Reading that byte next to
      // std::move is fine, because the move is only a cast until the assignment runs.
      found->features[(*data)[0]] = std::move(*data);
      Reply(fd, {{"ok", true}});
    } else {
      const int id = request.value("id", 0);
      const auto it = found->features.find(static_cast<uint8_t>(id));
      if (it == found->features.end()) {
        Reply(fd, {{"ok", false}, {"error", "no such report"}});
      } else {
        Reply(fd, {{"ok", true}, {"data", os::ToHex(it->second)}});
      }
    }
  } else if (op == "plug" || op == "unplug") {
    const std::string name = request.value("device", "");
    if (op == "unplug") {
      const bool found = std::any_of(m_devices.begin(), m_devices.end(), [&](const DeviceModel& d) { return d.name == name; });
      if (found) UnplugLocked(name);
      Reply(fd, {{"ok", found}});
      return;
    }
    // Plugging moves the device from the held list to the plugged one. Unplugging does not put it
    // back, so each held entry can be plugged this way once.
    const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const DeviceModel& d) { return d.name == name; });
    if (held == m_held.end()) {
      Reply(fd, {{"ok", false}, {"error", "no such device"}});
      return;
    }
    PlugLocked(*held);
    m_held.erase(held);
    Reply(fd, {{"ok", true}});
  } else {
    Reply(fd, {{"ok", false}, {"error", "unknown op"}});
  }
}

// Builds the poll set anew each round under the mutex, then polls without it so that other threads
// can change the state meanwhile. The set may therefore be out of date once poll returns, which is
// why sockets are looked up again before they are read.
void Simulator::Serve() {
  std::vector<uint8_t> buffer(kMaxDatagram);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> kinds;  // 0 wake, 1 listen, 2 control, 3 data
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
      fds.push_back({m_wake, POLLIN, 0});
      kinds.push_back(0);
      if (m_listen >= 0) {
        fds.push_back({m_listen, POLLIN, 0});
        kinds.push_back(1);
      }
      for (int fd : m_control) {
        fds.push_back({fd, POLLIN, 0});
        kinds.push_back(2);
      }
      for (const auto& [fd, data] : m_data) {
        fds.push_back({fd, POLLIN, 0});
        kinds.push_back(3);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      // Tests all result bits, since hang-ups and errors are reported without being asked for and
      // must lead to a read that drops the socket.
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      if (kinds[i] == 0) {
        uint64_t count;
        // Resets the counter; left unread, it would make every following poll return at once.
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof(count));
      } else if (kinds[i] == 1) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_control.push_back(client);
        }
      } else if (kinds[i] == 2) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (std::find(m_control.begin(), m_control.end(), fd) == m_control.end()) continue;
        }
        const int n = os::SeqpacketRecv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
          std::lock_guard<std::mutex> lock(m_mutex);
          DropControl(fd);
        } else if (n > 0) {
          // Parsing with exceptions off lets a malformed request get an error reply instead of
          // ending the thread.
          Control(fd, json::parse(buffer.begin(), buffer.begin() + n, nullptr, false));
        }
      } else {
        std::string path;
        Handler handler;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          const auto it = m_data.find(fd);
          // Another thread, or a handler run earlier in this round, may have closed the socket
          // since the poll set was built.
          if (it == m_data.end()) continue;
          path = it->second.path;
        }
        // Every datagram already queued, not one a poll: a burst of reports
        // costs one wake-up.
        for (int taken = 0; taken < kBurst; ++taken) {
          if (taken > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_data.count(fd)) break;  // closed by the handler
          }
          const int n = os::SeqpacketRecv(fd, buffer.data(), buffer.size(), 0);
          if (n == 0) break;
          if (n < 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            DropData(fd);
            break;
          }
          std::vector<uint8_t> data(buffer.begin(), buffer.begin() + n);
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_keepLog) m_log.push_back({path, data});
            const auto it = m_handlers.find(path);
            // Copied under the lock and called after it is released, because handlers use
            // Port::Close, Inject and the like, which take the same mutex and would otherwise
            // deadlock.
            handler = it != m_handlers.end() ? it->second : Handler();
          }
          if (handler) handler(Port(this, fd, path), data);
        }
      }
    }
  }
}

}  // namespace beamora::testing::devsim
