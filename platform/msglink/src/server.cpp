/*
 * Accepts byte streams and gives each its own thread, which runs the optional TLS and hello
 * handshake, attaches the connection to a new or resumed session, and then receives frames until
 * the connection ends. A session keeps its handle and token across a lost connection until the
 * resume window runs out. Sends and calls find the session's current connection by handle. One
 * mutex guards the shared tables and is released before user events run. Listen comes first, and a
 * stopped server cannot be started again.
 */
#include "msglink/server.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common.h"
#include "connection.h"
#include "dispatch.h"
#include "keeper.h"
#include "log_internal.h"
#include "msglink/transport.h"
#include "tls.h"

namespace msglink {

using namespace detail;

struct Server::Impl final : Tickable, std::enable_shared_from_this<Server::Impl> {
  // Outlives its connections: a resume swaps `connection` and `peer` but keeps `handle` and
  // `token`. Serve holds its own reference, so the object stays valid after it leaves the tables.
  struct Session {
    Handle handle = 0;
    std::string token;
    std::shared_ptr<Connection> connection;  // null while lost and resumable
    PeerInfo peer;
    Clock::time_point lostAt;
    bool closing = false;  // onClose of a lost connection is being raised
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };

  // `timeouts` is computed from the member `options`, not from the moved-from parameter, so
  // `options` must stay declared before it.
  Impl(ServerOptions o, ServerEvents e)
      : options(std::move(o)), events(std::move(e)), timeouts(Normalize(options.timeouts)) {}

  ServerOptions options;
  ServerEvents events;
  Timeouts timeouts;
  std::shared_ptr<TlsContext> tls;
  std::unique_ptr<StreamListener> listener;
  std::thread acceptThread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  // Signals that a session's `closing` flag was cleared.
  std::condition_variable cv;
  bool listening = false;
  bool stopping = false;
  std::map<Handle, std::shared_ptr<Session>> sessions;
  // Second index into `sessions`; an entry is added or erased in both maps under the same lock, as
  // Serve relies on `sessions.at` finding the handle.
  std::map<std::string, Handle> byToken;
  // Connections that have no session yet, kept here so that Stop can reach them too.
  std::set<std::shared_ptr<Connection>> handshaking;
  std::list<Worker> workers;

  void AcceptLoop();
  void Serve(std::unique_ptr<ByteStream> stream);
  std::shared_ptr<Connection> ConnectionOf(Handle handle, ErrorCode& error) const;
  void Tick(Clock::time_point now) override;
  void Stop();
};

void Server::Impl::AcceptLoop() {
  auto self = shared_from_this();
  while (auto stream = listener->Accept()) {
    std::lock_guard lock(mutex);
    if (stopping) break;
    for (auto it = workers.begin(); it != workers.end();) {
      // `done` is set after Serve has returned, so this join is short. Joining an unfinished
      // worker here would deadlock, because Serve needs the mutex held by this loop.
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    Worker worker;
    // The flag is shared because the Worker is moved into the list while its thread keeps using
    // the flag.
    auto done = worker.done;
    worker.thread = std::thread([self, done, s = std::move(stream)]() mutable {
      self->Serve(std::move(s));
      done->store(true);
    });
    workers.push_back(std::move(worker));
  }
}

void Server::Impl::Serve(std::unique_ptr<ByteStream> stream) {
  const PeerInfo streamPeer = stream->Peer();
  const std::string from = streamPeer.address + ":" + std::to_string(streamPeer.port);
  // The last two empty values leave the handshake deadline at its default, creation plus
  // timeouts.connect, and leave unanswered pings unwatched.
  Connection::Config config{options.maxFrameSize, timeouts, "server connection from " + from, nullptr, {}, {}};
  auto connection = Connection::Create(std::move(stream), config);
  {
    std::lock_guard lock(mutex);
    // Checked under the same lock as the insertion: either Stop finds this connection in
    // `handshaking`, or this thread sees `stopping` and gives up.
    if (stopping) return;
    handshaking.insert(connection);
  }
  // Needed on each early exit below; the successful path erases the entry itself, under the lock
  // that also attaches the session.
  auto leaveHandshake = [&] {
    std::lock_guard lock(mutex);
    handshaking.erase(connection);
  };
  std::string error;
  if (tls && !connection->StartTls(*tls, error)) {
    Log(LogLevel::kWarning, "TLS handshake with {} failed: {}", from, error);
    connection->Close(false);
    leaveHandshake();
    return;
  }
  wire::Frame hello;
  if (!connection->ReadFrame(hello, error)) {
    Log(LogLevel::kWarning, "hello from {} failed: {}", from, error);
    connection->Close(false);
    leaveHandshake();
    return;
  }
  // An empty body asks for a new session, otherwise it must be a token of exactly kTokenSize
  // bytes. The token comparison further down reads that many bytes and depends on this check.
  if (hello.type != wire::FrameType::kHello || hello.status != wire::kProtocolVersion ||
      (!hello.body.empty() && hello.body.size() != wire::kTokenSize)) {
    const bool version = hello.type == wire::FrameType::kHello && hello.status != wire::kProtocolVersion;
    Log(LogLevel::kWarning, "refusing {}: {}", from, version ? "unsupported protocol version" : "bad hello");
    connection->SendFrame(wire::FrameType::kBye, version ? wire::kByeUnsupportedVersion : wire::kByeProtocolError,
                          {}, {}, version ? "unsupported protocol version" : "bad hello");
    // Flushes, so that the goodbye with its reason can leave before the stream closes.
    connection->Close(true);
    leaveHandshake();
    return;
  }

  std::shared_ptr<Session> session;
  std::shared_ptr<Connection> superseded;
  bool resumed = false;
  {
    std::unique_lock lock(mutex);
    handshaking.erase(connection);
    if (stopping) {
      lock.unlock();
      connection->Close(false);
      return;
    }
    if (!hello.body.empty()) {
      for (auto& [token, handle] : byToken) {
        // CRYPTO_memcmp takes the same time wherever the bytes differ, which an ordinary lookup by
        // key in the map would not. An unknown token leaves `session` null and leads to a new
        // session.
        if (CRYPTO_memcmp(token.data(), hello.body.data(), wire::kTokenSize) == 0) {
          session = sessions.at(handle);
          break;
        }
      }
      // Tick may not have removed an expired session yet, so the window is checked again. With a
      // window of 60 s, a session lost 61 s ago is dropped and the client gets a new handle, while
      // one lost 59 s ago is resumed.
      if (session && !session->connection && Clock::now() - session->lostAt > timeouts.resumeWindow) {
        byToken.erase(session->token);
        sessions.erase(session->handle);
        session.reset();
      }
    }
    if (session) {
      resumed = true;
      // Non-null when the client returns before the server noticed the loss. Putting the new
      // connection in its place tells the old Serve thread that it no longer owns the session.
      superseded = std::move(session->connection);
      session->connection = connection;
      session->peer = connection->Peer();
      // Lets a running onClose finish before onReconnect is raised for the same handle, but for no
      // longer than 2 seconds. The wait releases the mutex, which the closing thread needs to
      // clear the flag; Tick cannot expire the session meanwhile, since its connection is already
      // set.
      cv.wait_for(lock, std::chrono::seconds(2), [&] { return !session->closing; });
    } else {
      std::string token = RandomToken();
      if (token.empty()) {
        lock.unlock();
        Log(LogLevel::kError, "no random session token for {}", from);
        connection->Close(false);
        return;
      }
      session = std::make_shared<Session>();
      session->handle = NextHandle();
      session->token = token;
      session->connection = connection;
      session->peer = connection->Peer();
      sessions[session->handle] = session;
      byToken[token] = session->handle;
    }
  }
  // Closed outside the lock; this ends the old thread's ReceiveLoop.
  if (superseded) superseded->Close(false);
  const Handle handle = session->handle;
  // The acknowledgement carries the token the client must present to resume, and its status tells
  // a resumed session from a new one.
  connection->SendFrame(wire::FrameType::kHelloAck, resumed ? wire::kHelloResumed : wire::kHelloNewSession, {},
                        {}, session->token);
  connection->HandshakeDone();
  Log(LogLevel::kInfo, "client {} {} handle {}{}", from, resumed ? "resumed" : "opened", handle,
      tls ? " (TLS)" : "");
  if (resumed) {
    Raise("reconnect", events.onReconnect, handle);
  } else {
    Raise("open", events.onOpen, handle);
  }

  // Handlers run on this thread, so a slow one delays the frames behind it on this connection, but
  // not other clients.
  const EndReason reason = connection->ReceiveLoop([&](wire::Frame& frame) {
    DispatchFrame(*connection, handle, frame, options.usbKeyAuth, events.onMessage, events.onUsbKeyRequest,
                  timeouts.usbKeyAnswer);
  });
  connection->Close(false);

  bool raiseClose = false;
  {
    std::lock_guard lock(mutex);
    // False when a resume has already replaced this connection. The session then belongs to the
    // newer thread, and no close event is raised here.
    if (session->connection == connection) {
      session->connection.reset();
      // Only a loss can be resumed. A goodbye, a local close, a protocol error or a stopping
      // server ends the session at once, and its handle becomes unknown.
      const bool resumable = reason == EndReason::kLost && !stopping;
      if (resumable) {
        session->lostAt = Clock::now();
      } else {
        byToken.erase(session->token);
        sessions.erase(handle);
      }
      // Set under the same lock that detaches the connection, so a resuming thread cannot miss it,
      // and Tick leaves the session alone until onClose has returned.
      session->closing = true;
      raiseClose = true;
    }
  }
  if (!raiseClose) {
    Log(LogLevel::kInfo, "handle {}: connection replaced by a resumed one", handle);
    return;
  }
  Log(LogLevel::kInfo, "handle {}: {}", handle, EndReasonText(reason));
  Raise("close", events.onClose, handle);
  {
    std::lock_guard lock(mutex);
    session->closing = false;
  }
  cv.notify_all();
}

std::shared_ptr<Connection> Server::Impl::ConnectionOf(Handle handle, ErrorCode& error) const {
  std::lock_guard lock(mutex);
  auto it = sessions.find(handle);
  if (it == sessions.end()) {
    error = ErrorCode::kUnknownHandle;
    return nullptr;
  }
  // The handle is still valid here: the session is lost but may yet be resumed, hence a different
  // error than for an unknown handle.
  if (!it->second->connection) {
    error = ErrorCode::kNotConnected;
    return nullptr;
  }
  error = ErrorCode::kOk;
  return it->second->connection;
}

void Server::Impl::Tick(Clock::time_point now) {
  std::lock_guard lock(mutex);
  for (auto it = sessions.begin(); it != sessions.end();) {
    const auto& session = it->second;
    if (!session->connection && !session->closing && now - session->lostAt > timeouts.resumeWindow) {
      Log(LogLevel::kDebug, "handle {}: resume window over", session->handle);
      // The token goes first, because `session` refers into the map element that the next line
      // destroys.
      byToken.erase(session->token);
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Impl::Stop() {
  {
    std::lock_guard lock(mutex);
    // A repeated Stop returns at once. On a server that never listened, only the flag is set,
    // which makes a later Listen fail with kAlreadyStarted.
    if (stopping || !listening) {
      stopping = true;
      return;
    }
    stopping = true;
    listener->Close();
  }
  // Joined without the mutex, which AcceptLoop may need in order to finish. Afterwards no new
  // worker can appear, so the lists gathered below miss none.
  if (acceptThread.joinable()) acceptThread.join();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex);
    for (auto& [handle, session] : sessions) {
      if (session->connection) connections.push_back(session->connection);
    }
    connections.insert(connections.end(), handshaking.begin(), handshaking.end());
  }
  for (auto& connection : connections) {
    // All goodbyes are queued before the first flushing Close, so one slow peer does not hold back
    // the notice to the others.
    connection->SendFrame(wire::FrameType::kBye, wire::kByeServerStopping, {}, {}, "server stopping");
  }
  for (auto& connection : connections) connection->Close(true);
  std::list<Worker> finishing;
  {
    std::lock_guard lock(mutex);
    // Taken out of the shared list because the workers lock the mutex on their way out and could
    // not be joined while it is held.
    finishing.swap(workers);
  }
  for (auto& worker : finishing) {
    // True when a handler running on a worker thread calls Stop. A thread cannot join itself, so
    // it is detached; its own reference keeps the Impl alive until Serve returns.
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();
    } else {
      worker.thread.join();
    }
  }
  std::lock_guard lock(mutex);
  sessions.clear();
  byToken.clear();
}

Server::Server(ServerOptions options, ServerEvents events)
    : m_impl(std::make_shared<Impl>(std::move(options), std::move(events))) {}

// Needed even though the Impl is shared: the accept thread holds a reference to it and would
// otherwise keep it alive and listening.
Server::~Server() { Stop(); }

ErrorCode Server::Listen(const std::string& address, std::uint16_t port, std::string* detail) {
  auto& impl = *m_impl;
  std::string error;
  auto fail = [&](ErrorCode code) {
    Log(LogLevel::kWarning, "server on {}:{} not started: {}", address, port, error);
    if (detail) *detail = error;
    return code;
  };
  std::lock_guard lock(impl.mutex);
  if (impl.listening || impl.stopping) {
    error = "already started";
    return fail(ErrorCode::kAlreadyStarted);
  }
  auto transport = FindTransport(impl.options.socketType);
  if (!transport) {
    error = "no transport registered for socket type " + std::to_string(impl.options.socketType);
    return fail(ErrorCode::kTransportUnavailable);
  }
  if (impl.options.tls.enabled) {
    // Built before the listener, so a bad TLS configuration fails without the port being opened.
    impl.tls = TlsContext::Create(impl.options.tls, true, error);
    if (!impl.tls) return fail(ErrorCode::kTlsError);
  }
  impl.listener = transport->Listen(address, port, error);
  if (!impl.listener) return fail(ErrorCode::kIoError);
  // Asks the listener instead of keeping the argument, since a request for port 0 gets a port
  // chosen by the system.
  impl.port = impl.listener->LocalPort();
  impl.listening = true;
  // Started after the listener and TLS context are set, as the threads read both without the lock.
  impl.acceptThread = std::thread([self = m_impl] { self->AcceptLoop(); });
  KeeperAdd(m_impl);
  Log(LogLevel::kInfo, "server listening on {}:{}{}", address, impl.port, impl.tls ? " (TLS)" : "");
  return ErrorCode::kOk;
}

std::uint16_t Server::LocalPort() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->port;
}

void Server::Stop() { m_impl->Stop(); }

ErrorCode Server::Send(Handle handle, const std::string& path, const std::string& body) {
  ErrorCode error;
  auto connection = m_impl->ConnectionOf(handle, error);
  if (!connection) return error;
  return connection->SendFrame(wire::FrameType::kNotify, 0, path, {}, body);
}

ErrorCode Server::Reply(Handle handle, int status, const std::string& requestId, const std::string& path,
                        const std::string& body) {
  ErrorCode error;
  // Looked up at the time of the reply, so an answer given after a resume goes out on the new
  // connection.
  auto connection = m_impl->ConnectionOf(handle, error);
  if (!connection) return error;
  return connection->SendFrame(wire::FrameType::kResponse, status, path, requestId, body);
}

namespace {

// A request of `type` on the connection of `handle`; `fallback` when the
// time-out is not positive.
template <typename ImplT>
CallResult CallOn(ImplT& impl, Handle handle, wire::FrameType type, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout, std::chrono::milliseconds fallback) {
  ErrorCode error;
  auto connection = impl.ConnectionOf(handle, error);
  if (!connection) return CallResult{error, 0, {}};
  // The mutex is not held during the wait, and the local reference keeps the connection alive even
  // if its session is dropped meanwhile.
  return connection->Call(type, path, body, timeout.count() > 0 ? timeout : fallback);
}

}  // namespace

CallResult Server::Call(Handle handle, const std::string& path, const std::string& body,
                        std::chrono::milliseconds timeout) {
  return CallOn(*m_impl, handle, wire::FrameType::kRequest, path, body, timeout, m_impl->timeouts.defaultCall);
}

CallResult Server::RequestUsbKey(Handle handle, const std::string& path, const std::string& body,
                                 std::chrono::milliseconds timeout) {
  return CallOn(*m_impl, handle, wire::FrameType::kUsbKeyRequest, path, body, timeout, m_impl->timeouts.usbKeyAnswer);
}

std::optional<PeerInfo> Server::GetPeerInfo(Handle handle) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->sessions.find(handle);
  if (it == m_impl->sessions.end()) return std::nullopt;
  // Also answers for a lost session within its resume window, with the peer of its last
  // connection.
  return it->second->peer;
}

bool Server::IsConnected(Handle handle) const {
  ErrorCode error;
  return m_impl->ConnectionOf(handle, error) != nullptr;
}

}  // namespace msglink
