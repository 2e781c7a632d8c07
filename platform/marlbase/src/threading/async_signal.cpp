/*
 * Delivers a signal's value to each connected slot as a job on that slot's own executor, so
 * emitting does not call slots directly. The signal holds its connections in a list under a mutex,
 * and queued jobs hold them too, while the handles given to callers refer to both weakly.
 * Disconnecting therefore clears a flag that jobs test when they run, besides removing the list
 * entry.
 */
#include "marl/base/threading/async_signal.h"

#include <algorithm>

namespace marl::base::threading::detail {

namespace {

class AsyncConnection final : public ConnectionBase {
 public:
  AsyncConnection(std::weak_ptr<AsyncSignalImpl::Connection> connection, std::weak_ptr<AsyncSignalImpl> signal)
      : m_connection(std::move(connection)), m_signal(std::move(signal)) {}

  bool Connected() const override {
    // Both must be locked: a queued job can keep the connection alive after the signal has gone,
    // and that counts as not connected.
    auto connection = m_connection.lock();
    auto signal = m_signal.lock();
    return connection && signal && signal->Contains(connection);
  }
  // Jobs still queued for this connection skip the slot from now on, also
  // when the signal itself has already gone.
  void Disconnect() override {
    auto connection = m_connection.lock();
    if (!connection) return;
    connection->connected = false;
    if (auto signal = m_signal.lock()) signal->Remove(connection);
  }

 private:
  std::weak_ptr<AsyncSignalImpl::Connection> m_connection;
  std::weak_ptr<AsyncSignalImpl> m_signal;
};

}  // namespace

// Shared ownership is required: Connect passes weak_from_this() to the handle, and without an
// owning shared_ptr that would be empty and Connected() would always answer false.
std::shared_ptr<AsyncSignalImpl> AsyncSignalImpl::Create() {
  return std::shared_ptr<AsyncSignalImpl>(new AsyncSignalImpl);
}

AsyncSignalImpl::~AsyncSignalImpl() = default;


SignalConnection AsyncSignalImpl::Connect(Slot slot, std::shared_ptr<Executor> executor, const std::string& name) {
  auto connection = std::make_shared<Connection>();
  connection->slot = std::move(slot);
  connection->executor = std::move(executor);
  connection->name = name;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.push_back(connection);
  }
  return SignalConnection(std::make_shared<AsyncConnection>(connection, weak_from_this()));
}

void AsyncSignalImpl::operator()(Any value) const {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Posting works on a copy, outside the lock, so an executor that runs or drops a job at once
    // can call back into this signal without deadlock. Slots connected after the copy miss this
    // value.
    connections = m_connections;
  }
  if (connections.empty()) return;
  // One immutable value is shared by all jobs, so three slots cost one allocation here, and the
  // last job to go frees it.
  auto shared = std::make_shared<const Any>(std::move(value));
  for (auto& connection : connections) {
    // A connection without an executor stays listed and counted by Size(), but receives nothing.
    if (!connection->executor) continue;
    connection->executor->Post(
        [shared, live = connection] {
          // Tested when the job runs, not when it is posted. A slot already past this test
          // finishes even if it is disconnected meanwhile.
          if (live->connected && live->slot) live->slot(*shared);
        },
        connection->name);
  }
}

void AsyncSignalImpl::DisconnectAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The flags must be cleared as well as the list, since queued jobs own their connections and
  // look only at the flag.
  for (auto& connection : m_connections) connection->connected = false;
  m_connections.clear();
}

std::size_t AsyncSignalImpl::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

bool AsyncSignalImpl::Contains(const std::shared_ptr<Connection>& connection) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end();
}

// Harmless when repeated: erasing a connection no longer in the list changes nothing.
void AsyncSignalImpl::Remove(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  connection->connected = false;
  std::erase(m_connections, connection);
}

}  // namespace marl::base::threading::detail
