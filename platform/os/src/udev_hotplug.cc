// Hot-plug of hidraw nodes over a libudev monitor: its own thread polls the
// monitor with a stop pipe.
#include "beamora/os/hidraw_hotplug.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "beamora/os/hid_report_size.h"
#include "hid_device_common.h"

namespace beamora::os {

namespace {

// "bbbb:vvvvvvvv:pppppppp" → vendor and product.
bool ParseHidId(const std::string& text, uint16_t* vid, uint16_t* pid) {
  // "0003:00001234:0000ABCD" gives vendor 0x1234 and product 0xABCD. The first part must parse but
  // is not returned, and the outputs are written only when the whole text is accepted.
  uint32_t parts[3] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int k = 0; k < 3; ++k) {
    const auto parsed = std::from_chars(at, end, parts[k], 16);
    if (parsed.ec != std::errc() || parsed.ptr == at) return false;
    at = parsed.ptr;
    if (k < 2) {
      if (at == end || *at != ':') return false;
      ++at;
    }
  }
  // Trailing text is refused, and so are values that the narrowing to 16 bits would cut.
  if (at != end || parts[1] > 0xFFFF || parts[2] > 0xFFFF) return false;
  *vid = static_cast<uint16_t>(parts[1]);
  *pid = static_cast<uint16_t>(parts[2]);
  return true;
}

// The attributes of a hidraw udev device; the HID parent is owned by it.
HidrawAttributes AttributesOf(udev_device* hidraw) {
  // The lambda keeps the bare pointer, so it may be called only while the caller still holds its
  // reference to the device.
  return [hidraw](const std::string& name) -> std::optional<std::string> {
    const char* node = udev_device_get_devnode(hidraw);
    if (name == "DEVNAME") return node ? std::optional<std::string>(node) : std::nullopt;
    if (name == "report_descriptor") {
      if (!node) return std::nullopt;
      const std::vector<uint8_t> bytes = SysfsReportDescriptor(node);
      return std::string(bytes.begin(), bytes.end());
    }
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* value = hid ? udev_device_get_property_value(hid, name.c_str()) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
}

// What the monitor's thread owns; freed by whoever drops it last (the thread
// itself when stopped from its own callback).
struct Monitor {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  // Run polls stop[0] and Stop writes to stop[1]; -1 marks an end that was never opened, which the
  // destructor skips.
  int stop[2] = {-1, -1};
  // Filled by ListPresent before the thread starts and used only by Run afterwards, so it needs no
  // lock; the same holds for `present`.
  ArrivalTable table;
  std::deque<HotplugEvent> present;
  HotplugSource::Callback callback;

  ~Monitor() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    for (int fd : stop) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Null with the reason in `error` when the system refuses a part.
  static std::shared_ptr<Monitor> Open(std::string* error) {
    // Each early return below drops this pointer, and the destructor then releases whatever parts
    // were already opened.
    auto m = std::make_shared<Monitor>();
    if (::pipe2(m->stop, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    m->context = udev_new();
    if (!m->context) {
      *error = "udev_new failed";
      return nullptr;
    }
    // "udev" selects the events sent after udev has processed its rules, not the raw kernel ones.
    m->monitor = udev_monitor_new_from_netlink(m->context, "udev");
    if (!m->monitor) {
      *error = std::string("netlink monitor refused: ") + std::strerror(errno);
      return nullptr;
    }
    // The filter has to be in place before receiving is enabled, or events of other subsystems
    // could already be queued.
    int rc = udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "hidraw", nullptr);
    if (rc >= 0) rc = udev_monitor_enable_receiving(m->monitor);
    if (rc < 0) {
      *error = std::string("monitor not receiving: ") + std::strerror(-rc);
      return nullptr;
    }
    return m;
  }

  // The nodes already there, listed after the monitor receives so that none
  // falls between the two (one seen twice is reported once).
  void ListPresent() {
    udev_enumerate* listing = udev_enumerate_new(context);
    if (!listing) return;
    if (udev_enumerate_add_match_subsystem(listing, "hidraw") >= 0 && udev_enumerate_scan_devices(listing) >= 0) {
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(listing)) {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device) continue;
        const auto event = HidrawArrival(AttributesOf(device));
        // Entering the node in the table here lets Run drop a queued "add" for the same device.
        // The event is only stored, so that the callback runs on the monitor's thread and not
        // inside Start.
        if (event && table.Arrive(*event)) present.push_back(*event);
        udev_device_unref(device);
      }
    }
    udev_enumerate_unref(listing);
  }

  // Delivers the listed nodes first, then live events until the stop pipe becomes readable or poll
  // fails. The callback is called from this thread alone.
  void Run() {
    while (!present.empty()) {
      // Checked before each delivery, so a Stop made during one callback prevents the next.
      if (Stopping()) return;
      callback(present.front());
      present.pop_front();
    }
    for (;;) {
      // The wait has no time-out; the stop pipe is what wakes it when no device event comes.
      pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "hot-plug monitor stopped: poll: %s\n", std::strerror(errno));
        return;
      }
      // Tested before the monitor, so a stop request wins over an event that is already waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* device = udev_monitor_receive_device(monitor);
      if (!device) continue;
      std::optional<HotplugEvent> event;
      const char* action = udev_device_get_action(device);
      const char* node = udev_device_get_devnode(device);
      if (action && std::strcmp(action, "add") == 0) {
        event = HidrawArrival(AttributesOf(device));
        if (event && !table.Arrive(*event)) event.reset();
      } else if (action && std::strcmp(action, "remove") == 0 && node) {
        // The event comes from the stored arrival, because the attributes of a removed device may
        // no longer be readable. A node that never arrived yields no event.
        event = table.Remove(node);
      }
      // `node` and `action` belong to the device and must not be used past this point; the event
      // holds its own copies.
      udev_device_unref(device);
      if (event) callback(*event);
    }
  }

  // Peeks without waiting and leaves the byte in the pipe, so every later poll still sees the stop
  // request.
  bool Stopping() const {
    pollfd p{stop[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

class UdevHotplugSource final : public HotplugSource {
 public:
  // Destroying a std::thread that is still joinable would terminate the process.
  ~UdevHotplugSource() override { Stop(); }

  bool Start(Callback callback) override {
    // A second Start replaces the running monitor; the new one lists the present nodes again, as
    // its table starts empty.
    Stop();
    std::string error;
    auto monitor = Monitor::Open(&error);
    if (!monitor) {
      std::fprintf(stderr, "hot-plug monitor unavailable: %s\n", error.c_str());
      return false;
    }
    monitor->callback = std::move(callback);
    monitor->ListPresent();
    m_monitor = monitor;
    // The thread holds its own reference, which keeps the Monitor alive after a detach even if
    // this source is destroyed.
    m_thread = std::thread([monitor] { monitor->Run(); });
    return true;
  }

  // Called from another thread, it returns only once the loop has ended, so no callback follows.
  // Without a running thread it does nothing, which makes repeated calls harmless.
  void Stop() override {
    if (!m_thread.joinable()) return;
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_monitor->stop[1], &one, 1);
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // stopped from its own callback: the loop ends after it returns
    } else {
      m_thread.join();
    }
    m_monitor.reset();
  }

 private:
  std::shared_ptr<Monitor> m_monitor;
  std::thread m_thread;
};

}  // namespace

// A node path and a well-formed HID_ID are required. A missing serial or report descriptor merely
// leaves its field empty or passes an empty descriptor on.
std::optional<HotplugEvent> HidrawArrival(const HidrawAttributes& attributes) {
  const auto node = attributes("DEVNAME");
  const auto hidId = attributes("HID_ID");
  HotplugEvent event;
  if (!node || node->empty() || !hidId || !ParseHidId(*hidId, &event.vid, &event.pid)) return std::nullopt;
  event.attached = true;
  event.path = *node;
  event.serial = attributes("HID_UNIQ").value_or("");
  const std::string descriptor = attributes("report_descriptor").value_or("");
  event.usages = ApplicationUsages(std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
  return event;
}

// True when the event is news: an unknown path, or a known path whose ids, serial or usages
// differ, in which case the new entry replaces the old.
bool ArrivalTable::Arrive(const HotplugEvent& event) {
  const auto it = m_arrived.find(event.path);
  if (it != m_arrived.end() && it->second.vid == event.vid && it->second.pid == event.pid &&
      it->second.serial == event.serial && it->second.usages == event.usages) {
    return false;
  }
  // A different device on a known node: its removal was missed.
  m_arrived[event.path] = event;
  return true;
}

// Moves the stored arrival out and turns it into a detach event with the same ids, serial and
// usages; a second removal of the path returns nothing.
std::optional<HotplugEvent> ArrivalTable::Remove(const std::string& path) {
  const auto it = m_arrived.find(path);
  if (it == m_arrived.end()) return std::nullopt;
  HotplugEvent event = std::move(it->second);
  m_arrived.erase(it);
  event.attached = false;
  return event;
}

std::unique_ptr<HotplugSource> NewUdevHotplugSource() { return std::make_unique<UdevHotplugSource>(); }

}  // namespace beamora::os
