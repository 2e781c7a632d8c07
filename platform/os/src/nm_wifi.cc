#include "beamora/os/nm_wifi.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "beamora/os/dbus_connection.h"
#include "beamora/os/system_files.h"

namespace beamora::os {
namespace {

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kNotAllowed = "org.freedesktop.NetworkManager.Device.NotAllowed";
constexpr std::uint32_t kWifiDeviceType = 2;
constexpr std::uint32_t kActivated = 2;
constexpr std::uint32_t kDeactivated = 4;

// Properties.Get; the reply stands inside the variant of `contents`.
DbusReply Property(DbusConnection& bus, const std::string& path, const char* interface, const char* name,
                   const char* contents, DbusError* error) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus.bus(), &call, kNm, path.c_str(), "org.freedesktop.DBus.Properties", "Get") <
          0 ||
      sd_bus_message_append(call, "ss", interface, name) < 0) {
    if (call) sd_bus_message_unref(call);
    return {};
  }
  DbusReply reply = bus.Call(call, error);
  sd_bus_message_unref(call);
  if (reply && sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_VARIANT, contents) <= 0) return {};
  return reply;
}

std::optional<std::uint32_t> U32(DbusConnection& bus, const std::string& path, const char* interface,
                                 const char* name) {
  DbusReply r = Property(bus, path, interface, name, "u", nullptr);
  std::uint32_t v = 0;
  if (!r || sd_bus_message_read(r.get(), "u", &v) < 0) return std::nullopt;
  return v;
}

std::optional<std::int64_t> I64(DbusConnection& bus, const std::string& path, const char* interface,
                                const char* name) {
  DbusReply r = Property(bus, path, interface, name, "x", nullptr);
  std::int64_t v = 0;
  if (!r || sd_bus_message_read(r.get(), "x", &v) < 0) return std::nullopt;
  return v;
}

std::string ObjectPath(DbusConnection& bus, const std::string& path, const char* interface, const char* name) {
  DbusReply r = Property(bus, path, interface, name, "o", nullptr);
  const char* v = nullptr;
  if (!r || sd_bus_message_read(r.get(), "o", &v) < 0 || !v || std::string(v) == "/") return {};
  return v;
}

std::string Ssid(DbusConnection& bus, const std::string& ap) {
  DbusReply r = Property(bus, ap, kAccessPoint, "Ssid", "ay", nullptr);
  const void* bytes = nullptr;
  size_t size = 0;
  if (!r || sd_bus_message_read_array(r.get(), 'y', &bytes, &size) < 0 || !bytes) return {};
  return std::string(static_cast<const char*>(bytes), size);
}

std::vector<std::string> ReadPaths(sd_bus_message* m) {
  std::vector<std::string> paths;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "o") < 0) return paths;
  const char* p = nullptr;
  while (sd_bus_message_read(m, "o", &p) > 0) paths.emplace_back(p);
  sd_bus_message_exit_container(m);
  return paths;
}

// The default Wi-Fi device, or "" (with `bus` left null when there is no bus).
std::string WifiDevice(DbusConnection& bus) {
  DbusError error;
  DbusReply r = bus.Call(kNm, kNmPath, kNm, "GetDevices", &error);
  if (!r) return {};
  for (const std::string& device : ReadPaths(r.get())) {
    if (U32(bus, device, kDevice, "DeviceType") == kWifiDeviceType) return device;
  }
  return {};
}

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

class Session {
 public:
  Session(DbusConnection& bus, std::string device, const NmWifi::Now& now, const std::function<void()>& pause)
      : m_bus(bus), m_device(std::move(device)), m_now(now), m_pause(pause) {}

  // RequestScan (directed when `ssid` is given) and the wait for LastScan.
  // Answers the D-Bus error name ("" on success).
  std::string Scan(const std::string* ssid) {
    const std::optional<std::int64_t> before = I64(m_bus, m_device, kWireless, "LastScan");
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(m_bus.bus(), &call, kNm, m_device.c_str(), kWireless, "RequestScan");
    sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{sv}");
    if (ssid) {
      sd_bus_message_open_container(call, SD_BUS_TYPE_DICT_ENTRY, "sv");
      sd_bus_message_append(call, "s", "ssids");
      sd_bus_message_open_container(call, SD_BUS_TYPE_VARIANT, "aay");
      sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "ay");
      sd_bus_message_append_array(call, 'y', ssid->data(), ssid->size());
      sd_bus_message_close_container(call);
      sd_bus_message_close_container(call);
      sd_bus_message_close_container(call);
    }
    sd_bus_message_close_container(call);
    DbusError error;
    DbusReply reply = m_bus.Call(call, &error);
    sd_bus_message_unref(call);
    if (!reply) return error.name;
    // A device without LastScan gives nothing to wait for.
    if (before) {
      const auto limit = m_now() + NmWifi::kScanLimit;
      while (m_now() < limit) {
        const auto last = I64(m_bus, m_device, kWireless, "LastScan");
        if (!last || *last != *before) break;
        m_pause();
      }
    }
    return {};
  }

  struct AccessPoint {
    std::string path, ssid;
  };
  std::vector<AccessPoint> AccessPoints() {
    std::vector<AccessPoint> points;
    DbusError error;
    DbusReply r = m_bus.Call(kNm, m_device.c_str(), kWireless, "GetAllAccessPoints", &error);
    if (!r) return points;
    for (const std::string& path : ReadPaths(r.get())) points.push_back({path, Ssid(m_bus, path)});
    return points;
  }

  NmWifi::Outcome Associate(const std::string& ap, const std::string& ssid, const std::string& passphrase,
                            bool hidden) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(m_bus.bus(), &call, kNm, kNmPath, kNm, "AddAndActivateConnection");
    sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    auto group = [&](const char* name, const std::function<void()>& entries) {
      sd_bus_message_open_container(call, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
      sd_bus_message_append(call, "s", name);
      sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{sv}");
      entries();
      sd_bus_message_close_container(call);
      sd_bus_message_close_container(call);
    };
    auto text = [&](const char* key, const std::string& value) {
      sd_bus_message_append(call, "{sv}", key, "s", value.c_str());
    };
    group("connection", [&] {
      text("type", "802-11-wireless");
      text("id", ssid);
      text("uuid", ReadKernelVariable("kernel.random.uuid"));
    });
    group("802-11-wireless", [&] {
      sd_bus_message_open_container(call, SD_BUS_TYPE_DICT_ENTRY, "sv");
      sd_bus_message_append(call, "s", "ssid");
      sd_bus_message_open_container(call, SD_BUS_TYPE_VARIANT, "ay");
      sd_bus_message_append_array(call, 'y', ssid.data(), ssid.size());
      sd_bus_message_close_container(call);
      sd_bus_message_close_container(call);
      text("mode", "infrastructure");
      sd_bus_message_append(call, "{sv}", "hidden", "b", hidden ? 1 : 0);
    });
    if (!passphrase.empty()) {
      group("802-11-wireless-security", [&] {
        text("key-mgmt", "wpa-psk");
        text("psk", passphrase);
      });
    }
    sd_bus_message_close_container(call);
    sd_bus_message_append(call, "oo", m_device.c_str(), ap.c_str());
    DbusError error;
    DbusReply reply = m_bus.Call(call, &error);
    sd_bus_message_unref(call);
    const char* settings = nullptr;
    const char* active = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "oo", &settings, &active) < 0 || !active) {
      return NmWifi::Outcome::kFailure;
    }
    const std::string activePath = active;
    const auto limit = m_now() + NmWifi::kActivationLimit;
    for (;;) {
      const auto state = U32(m_bus, activePath, kActive, "State");
      if (!state || *state == kDeactivated) return NmWifi::Outcome::kFailure;
      if (*state == kActivated) return NmWifi::Outcome::kSuccess;
      if (m_now() >= limit) return NmWifi::Outcome::kFailure;
      m_pause();
    }
  }

  NmWifi::Outcome JoinByName(const std::string& ssid, const std::string& passphrase, bool hidden) {
    if (!Scan(&ssid).empty()) return NmWifi::Outcome::kFailure;
    for (const auto& ap : AccessPoints()) {
      if (ap.ssid == ssid) return Associate(ap.path, ssid, passphrase, hidden);
    }
    return NmWifi::Outcome::kFailure;
  }

 private:
  DbusConnection& m_bus;
  std::string m_device;
  const NmWifi::Now& m_now;
  const std::function<void()>& m_pause;
};

}  // namespace

NmWifi::NmWifi(Now now, std::function<void()> pause)
    : m_now(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })),
      m_pause(pause ? std::move(pause) : std::function<void()>([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      })) {}

NmWifi::Outcome NmWifi::Join(const std::string& ssid, const std::string& passphrase, bool hidden) {
  DbusError error;
  auto bus = DbusConnection::OpenSystem(&error);
  if (!bus) return Outcome::kNotAvailable;
  const std::string device = WifiDevice(*bus);
  if (device.empty()) return Outcome::kNotAvailable;
  Session session(*bus, device, m_now, m_pause);
  const std::string scanError = session.Scan(hidden ? &ssid : nullptr);
  if (scanError == kNotAllowed) return session.JoinByName(ssid, passphrase, hidden);
  if (!scanError.empty()) return Outcome::kFailure;
  auto points = session.AccessPoints();
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return Lower(a.ssid) < Lower(b.ssid); });
  bool named = false;
  for (const auto& ap : points) {
    if (ap.ssid.empty()) continue;
    named = true;
    if (ap.ssid == ssid) return session.Associate(ap.path, ssid, passphrase, hidden);
  }
  if (named || points.empty()) return Outcome::kFailure;
  return session.JoinByName(ssid, passphrase, hidden);
}

NmWifi::Current NmWifi::CurrentNetwork() {
  Current current;
  DbusError error;
  auto bus = DbusConnection::OpenSystem(&error);
  if (!bus) return current;
  const std::string device = WifiDevice(*bus);
  if (device.empty()) return current;
  current.state = Outcome::kFailure;
  const std::string active = ObjectPath(*bus, device, kDevice, "ActiveConnection");
  if (active.empty()) return current;
  const std::string ap = ObjectPath(*bus, active, kActive, "SpecificObject");
  if (ap.empty()) return current;
  current.ssid = Ssid(*bus, ap);
  if (!current.ssid.empty()) current.state = Outcome::kSuccess;
  return current;
}

NmWifi::Outcome NmWifi::Leave(const std::string& ssid) {
  DbusError error;
  auto bus = DbusConnection::OpenSystem(&error);
  if (!bus) return Outcome::kNotAvailable;
  const std::string device = WifiDevice(*bus);
  if (device.empty()) return Outcome::kNotAvailable;
  const std::string active = ObjectPath(*bus, device, kDevice, "ActiveConnection");
  if (active.empty()) return Outcome::kFailure;
  const std::string ap = ObjectPath(*bus, active, kActive, "SpecificObject");
  if (ap.empty() || Ssid(*bus, ap) != ssid) return Outcome::kFailure;
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus->bus(), &call, kNm, kNmPath, kNm, "DeactivateConnection");
  sd_bus_message_append(call, "o", active.c_str());
  DbusReply reply = bus->Call(call, &error);
  sd_bus_message_unref(call);
  return reply ? Outcome::kSuccess : Outcome::kFailure;
}

}  // namespace beamora::os
