#pragma once
// The device simulator the device seam's simulator client talks to: a model
// of attached devices (HID interfaces with report descriptors, USB trees),
// served over AF_UNIX SOCK_SEQPACKET, one JSON object per control datagram
// and one report (or bulk packet) per data datagram.
//
// Everything runs on the simulator's own service thread: handlers are
// called there, one at a time, in the order the datagrams arrived.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace beamora::testing::devsim {

struct HidInterfaceModel {
  std::string name;  // the path is "sim:<device>/<name>"
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int interfaceNumber = -1;
  std::vector<uint8_t> descriptor;
  std::map<uint8_t, std::vector<uint8_t>> features;  // by report id, byte 0 included
};

struct UsbModel {
  bool failed = false;  // the device descriptor cannot be read
  int bus = 1;
  int address = 1;
  int port = 1;
  int numConfigurations = -1;  // -1: as many as `configs`
  // As the simulator lists them: [{"value":1,"failed":false,"interfaces":
  // [[{"number","alt","class","subclass","protocol","endpoints":[{"address",
  // "attributes","maxPacket"}]}]]}]
  nlohmann::json configs = nlohmann::json::array();
};

struct DeviceModel {
  std::string name;
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string serial;
  std::string manufacturer;
  std::string product;
  uint16_t release = 0;
  uint32_t location = 0;
  std::string transport = "USB";
  std::vector<HidInterfaceModel> hid;
  std::optional<UsbModel> usb;  // path "sim:<device>/usb"

  // The model as a devices file holds it, and back (false for a bad entry).
  nlohmann::json ToJson() const;
  static bool FromJson(const nlohmann::json& entry, DeviceModel* out);
};

// One datagram the host wrote to an opened interface.
struct Written {
  std::string path;
  std::vector<uint8_t> data;
};

class Simulator;

// The open data socket a datagram came from; valid during the handler call.
class Port {
 public:
  const std::string& path() const { return m_path; }
  // One report (byte 0 the report id) or bulk packet to the host.
  bool Send(const std::vector<uint8_t>& data) const;
  // Closes this connection, as an unplugged device would.
  void Close() const;

 private:
  friend class Simulator;
  Port(Simulator* simulator, int fd, std::string path) : m_simulator(simulator), m_fd(fd), m_path(std::move(path)) {}
  Simulator* m_simulator;
  int m_fd;
  std::string m_path;
};

class Simulator {
 public:
  using Handler = std::function<void(const Port& port, const std::vector<uint8_t>& data)>;

  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Stops serving: no handler runs once it returns, so the devices behind the
  // handlers may go. The destructor stops as well.
  void Stop();

  // A new control connection served in process (the client's end), -1 on failure.
  int Connect();
  // Serves connections at `path` as well; false when it cannot listen.
  bool Listen(const std::string& path);

  // Attaches a device (subscribers see one "add" per HID interface).
  void Plug(const DeviceModel& device);
  // Detaches it: its data sockets close, its locks go, subscribers see "remove".
  void Unplug(const std::string& deviceName);
  // Keeps a device detached until the control op {"op":"plug","device":name};
  // {"op":"unplug","device":name} detaches any device.
  void Hold(const DeviceModel& device);

  // Called with every datagram written to `path` (after it is logged).
  void SetHandler(const std::string& path, Handler handler);
  // An input report to every open connection of `path`; false when none is open.
  bool Inject(const std::string& path, const std::vector<uint8_t>& data);
  // Every datagram written by the host, oldest first.
  std::vector<Written> Log() const;
  void ClearLog();
  // Off: nothing more is logged (a benchmark moving many MiB).
  void KeepLog(bool keep);
  // Control requests as received, oldest first.
  std::vector<nlohmann::json> Requests() const;
  // Open data connections of `path`.
  int OpenCount(const std::string& path) const;

 private:
  friend class Port;
  struct Data {
    int fd;
    std::string path;
    bool exclusive;
  };
  void Serve();
  void Wake();
  void Control(int fd, const nlohmann::json& request);
  void DropControl(int fd);
  void DropData(int fd);
  void Close(int fd);
  nlohmann::json ListLocked() const;
  bool PathExistsLocked(const std::string& path) const;
  void Broadcast(const nlohmann::json& event);
  void PlugLocked(const DeviceModel& device);
  void UnplugLocked(const std::string& deviceName);
  bool Reply(int fd, const nlohmann::json& answer, int passFd = -1);
  std::string LockNodeOf(const std::string& path) const;
  std::vector<std::string> PathsOf(const DeviceModel& device) const;
  // Takes the lock of `path` for `holder` (again for its holder); false when another holds it.
  bool TakeLockLocked(const std::string& path, int holder);
  void ReleaseLocksLocked(int holder);

  mutable std::mutex m_mutex;
  std::vector<DeviceModel> m_devices;
  std::vector<DeviceModel> m_held;
  std::vector<int> m_control;               // served control connections
  std::vector<int> m_subscribers;           // control connections that subscribed
  std::map<int, Data> m_data;               // our end of each open data socket
  struct Lock {
    int holder;  // control connection or data socket
    int node;    // our flocked descriptor of the path's lock file
  };
  std::map<std::string, Lock> m_locks;  // path → its holder
  std::string m_lockFolder;             // one lock file per plugged interface, for clients to flock
  std::map<std::string, Handler> m_handlers;
  std::vector<Written> m_log;
  bool m_keepLog = true;
  std::vector<nlohmann::json> m_requests;
  int m_listen = -1;
  std::string m_listenPath;
  int m_wake = -1;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace beamora::testing::devsim
