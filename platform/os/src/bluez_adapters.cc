#include "beamora/os/bluez_adapters.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace beamora::os {
namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";

// Reads a{sv} of one interface; sets `powered` from "Powered".
bool ReadProperties(sd_bus_message* m, bool* powered) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return false;
    if (powered && std::strcmp(name, "Powered") == 0 && sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "b") > 0) {
      int value = 0;
      if (sd_bus_message_read(m, "b", &value) < 0) return false;
      *powered = value != 0;
      sd_bus_message_exit_container(m);
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

BluezAdapters BluezAdapters::Query() {
  BluezAdapters result;
  auto connection = DbusConnection::OpenSystem(&result.error);
  if (!connection) return result;
  if (!connection->NameHasOwner(kService, &result.error)) {
    result.state = result.error ? State::kFailed : State::kNoService;
    return result;
  }
  DbusReply reply = connection->Call(kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                                     &result.error);
  if (!reply) {
    result.state = State::kFailed;
    return result;
  }
  sd_bus_message* m = reply.get();
  bool ok = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}") >= 0;
  while (ok && sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}") > 0) {
    const char* path = nullptr;
    ok = sd_bus_message_read(m, "o", &path) >= 0 &&
         sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") >= 0;
    while (ok && sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}") > 0) {
      const char* interface = nullptr;
      ok = sd_bus_message_read(m, "s", &interface) >= 0;
      if (!ok) break;
      if (std::strcmp(interface, kAdapterInterface) == 0) {
        BluezAdapter adapter;
        adapter.path = path;
        ok = ReadProperties(m, &adapter.powered);
        result.adapters.push_back(adapter);
      } else {
        ok = ReadProperties(m, nullptr);
      }
      ok = ok && sd_bus_message_exit_container(m) >= 0;
    }
    ok = ok && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
  }
  if (!ok) {
    result.adapters.clear();
    result.error = {"org.freedesktop.DBus.Error.InvalidArgs", "malformed GetManagedObjects reply"};
    result.state = State::kFailed;
    return result;
  }
  result.state = State::kAnswered;
  return result;
}

int BluezAdapters::PoweredCount() const {
  int n = 0;
  for (const auto& a : adapters) n += a.powered ? 1 : 0;
  return n;
}

}  // namespace beamora::os
