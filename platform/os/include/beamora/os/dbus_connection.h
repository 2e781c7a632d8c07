#pragma once
// A system-bus connection for one operation, over sd-bus: opened per use
// (DBUS_SYSTEM_BUS_ADDRESS honoured), every call bounded by 2 s. Failures
// carry the D-Bus error name and text; no message content is logged here.
// Not shared between threads.

#include <chrono>
#include <memory>
#include <string>

#include "beamora/os/os_export.h"

struct sd_bus;
struct sd_bus_message;

namespace beamora::os {

struct BEAMORA_OS_EXPORT DbusError {
  std::string name;     // "org.freedesktop.DBus.Error.ServiceUnknown", …; empty: none
  std::string message;
  explicit operator bool() const { return !name.empty(); }
};

// The reply of one call; empty (null) after a failure.
class BEAMORA_OS_EXPORT DbusReply {
 public:
  DbusReply() = default;
  explicit DbusReply(sd_bus_message* message) : m_message(message) {}
  ~DbusReply();
  DbusReply(DbusReply&& other) noexcept : m_message(other.m_message) { other.m_message = nullptr; }
  DbusReply& operator=(DbusReply&& other) noexcept;
  DbusReply(const DbusReply&) = delete;
  DbusReply& operator=(const DbusReply&) = delete;
  sd_bus_message* get() const { return m_message; }
  explicit operator bool() const { return m_message != nullptr; }

 private:
  sd_bus_message* m_message = nullptr;
};

class BEAMORA_OS_EXPORT DbusConnection {
 public:
  static constexpr std::chrono::seconds kCallLimit{2};

  // Null (with `error` set, name "org.freedesktop.DBus.Error.NoServer") when
  // the bus cannot be reached.
  static std::unique_ptr<DbusConnection> OpenSystem(DbusError* error);
  ~DbusConnection();
  DbusConnection(const DbusConnection&) = delete;
  DbusConnection& operator=(const DbusConnection&) = delete;

  sd_bus* bus() const { return m_bus; }

  // A method call without arguments.
  DbusReply Call(const char* destination, const char* path, const char* interface, const char* member,
                 DbusError* error);
  // A prepared call (sd_bus_message_new_method_call and appended arguments).
  DbusReply Call(sd_bus_message* call, DbusError* error);
  // Whether `name` has an owner on the bus.
  bool NameHasOwner(const char* name, DbusError* error);

 private:
  explicit DbusConnection(sd_bus* bus) : m_bus(bus) {}
  sd_bus* m_bus;
};

}  // namespace beamora::os
