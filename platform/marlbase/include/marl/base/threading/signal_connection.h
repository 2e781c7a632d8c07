#pragma once

#include <memory>
#include <utility>

namespace marl::base::threading {

namespace detail {

// One connection of a signal. Implementations refer to their slot and signal
// weakly, so a connection may outlive its signal (it then reports false and
// disconnects nothing).
class ConnectionBase {
 public:
  virtual bool Connected() const = 0;
  virtual void Disconnect() = 0;

 protected:
  ConnectionBase() = default;
  ~ConnectionBase() = default;
};

}  // namespace detail

// A copyable handle of one connection, of either signal kind. Dropping a
// handle does not disconnect; a default handle is connected to nothing.
class SignalConnection {
 public:
  SignalConnection() = default;
  explicit SignalConnection(std::shared_ptr<detail::ConnectionBase> connection)
      : m_connection(std::move(connection)) {}

  bool Connected() const { return m_connection && m_connection->Connected(); }
  void Disconnect() const {
    if (m_connection) m_connection->Disconnect();
  }

 private:
  std::shared_ptr<detail::ConnectionBase> m_connection;
};

// Owns one connection and disconnects it when destroyed or reassigned.
// Movable, not copyable.
class ScopedSignalConnection {
 public:
  ScopedSignalConnection() = default;
  ScopedSignalConnection(SignalConnection connection) : m_connection(std::move(connection)) {}  // NOLINT: implicit
  ~ScopedSignalConnection() { m_connection.Disconnect(); }

  ScopedSignalConnection(const ScopedSignalConnection&) = delete;
  ScopedSignalConnection& operator=(const ScopedSignalConnection&) = delete;
  ScopedSignalConnection(ScopedSignalConnection&& other) noexcept : m_connection(std::move(other.m_connection)) {
    other.m_connection = SignalConnection();
  }
  ScopedSignalConnection& operator=(ScopedSignalConnection&& other) noexcept {
    if (this != &other) {
      m_connection.Disconnect();
      m_connection = std::move(other.m_connection);
      other.m_connection = SignalConnection();
    }
    return *this;
  }
  ScopedSignalConnection& operator=(SignalConnection connection) {
    m_connection.Disconnect();
    m_connection = std::move(connection);
    return *this;
  }

  bool Connected() const { return m_connection.Connected(); }
  void Disconnect() { m_connection.Disconnect(); }
  // Gives the connection up without disconnecting it.
  SignalConnection Release() { return std::exchange(m_connection, SignalConnection()); }

 private:
  SignalConnection m_connection;
};

}  // namespace marl::base::threading
