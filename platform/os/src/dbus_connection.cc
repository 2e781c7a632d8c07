#include "beamora/os/dbus_connection.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace beamora::os {
namespace {

// Moves the error into `to` (when given) and frees it.
void Take(sd_bus_error* from, DbusError* to, const char* fallback) {
  if (to) {
    to->name = from->name ? from->name : fallback;
    to->message = from->message ? from->message : "";
  }
  sd_bus_error_free(from);
}

}  // namespace

DbusReply::~DbusReply() {
  if (m_message) sd_bus_message_unref(m_message);
}

DbusReply& DbusReply::operator=(DbusReply&& other) noexcept {
  if (this != &other) {
    if (m_message) sd_bus_message_unref(m_message);
    m_message = other.m_message;
    other.m_message = nullptr;
  }
  return *this;
}

std::unique_ptr<DbusConnection> DbusConnection::OpenSystem(DbusError* error) {
  sd_bus* bus = nullptr;
  const int rc = sd_bus_open_system(&bus);
  if (rc < 0) {
    if (error) *error = {"org.freedesktop.DBus.Error.NoServer", std::strerror(-rc)};
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, std::chrono::duration_cast<std::chrono::microseconds>(kCallLimit).count());
  return std::unique_ptr<DbusConnection>(new DbusConnection(bus));
}

DbusConnection::~DbusConnection() { sd_bus_flush_close_unref(m_bus); }

DbusReply DbusConnection::Call(const char* destination, const char* path, const char* interface, const char* member,
                               DbusError* error) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(m_bus, &call, destination, path, interface, member) < 0) {
    if (error) *error = {"org.freedesktop.DBus.Error.Failed", "cannot build the call"};
    return {};
  }
  DbusReply reply = Call(call, error);
  sd_bus_message_unref(call);
  return reply;
}

DbusReply DbusConnection::Call(sd_bus_message* call, DbusError* error) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int rc = sd_bus_call(m_bus, call, std::chrono::duration_cast<std::chrono::microseconds>(kCallLimit).count(),
                             &e, &reply);
  if (rc < 0) {
    if (!e.name) sd_bus_error_set_errno(&e, rc);
    Take(&e, error, "org.freedesktop.DBus.Error.Failed");
    return {};
  }
  sd_bus_error_free(&e);
  return DbusReply(reply);
}

bool DbusConnection::NameHasOwner(const char* name, DbusError* error) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int rc = sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", &e, &reply, "s", name);
  if (rc < 0) {
    Take(&e, error, "org.freedesktop.DBus.Error.Failed");
    return false;
  }
  int has = 0;
  sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return has != 0;
}

}  // namespace beamora::os
