/*
 * Plays two kinds of BYOD peer for tests: one sends and collects path-addressed messages over a
 * msglink connection, the other is a loopback TCP server for binary channel messages. The server's
 * own thread accepts one connection at a time, cuts the byte stream into messages and stores them,
 * while test threads write, wait and read results. Socket, stream and results are shared under one
 * mutex, with a condition variable for changes. RpcChannelBytes builds the same layout that the
 * thread parses.
 */
#include "beamora/testing/byod_peers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {

namespace {

constexpr uint8_t kMagic[4] = {0x37, 0x09, 0x12, 0x5A};

// Lowest byte first: 0x1234 in 2 bytes becomes 34 12. Bits above the given width are dropped.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts at the highest byte and shifts: 34 12 gives 0x12, then 0x1234. The caller must have
// checked that the bytes are there.
uint32_t GetLe(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

// --- pod ---

PodByodPeer::PodByodPeer() : m_link("") {}

PodByodPeer::~PodByodPeer() = default;

bool PodByodPeer::Connect(const std::string& address, uint16_t port, std::string* detail) {
  return m_link.Connect(address, port, detail);
}

void PodByodPeer::Disconnect() { m_link.Disconnect(); }

int PodByodPeer::Count(const std::string& path) const {
  int n = 0;
  for (const auto& message : Received()) n += message.path == path;
  return n;
}

std::optional<msglink::Message> PodByodPeer::WaitForMessage(const std::string& path, int nth,
                                                            std::chrono::milliseconds timeout) const {
  std::optional<msglink::Message> found;
  WaitUntil(
      [&] {
        // Counting starts afresh on each poll, so messages that came before the call count too.
        // nth starts at 1: with paths a, b, a, the second a is the third message. An nth of 0
        // never matches and runs into the timeout.
        int seen = 0;
        for (const auto& message : Received()) {
          if (message.path == path && ++seen == nth) {
            found = message;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool PodByodPeer::Report(const std::string& path, const std::string& mode, const std::string& busy) {
  nlohmann::json body{{"byod_mode", mode}};
  // Without a busy status the key is left out, not sent as an empty string.
  if (!busy.empty()) body["busy_status"] = busy;
  return m_link.Send(path, body.dump());
}

// --- RPC room ---

std::vector<uint8_t> RpcChannelBytes(uint32_t event, uint16_t wparam, uint16_t lparam, std::size_t total,
                                     const std::string& rest) {
  // The header takes 20 bytes: magic at 0, length at 6, event at 12, wparam at 16, lparam at 18,
  // zeros between, then the rest.
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutLe(out, 0, 2);
  PutLe(out, static_cast<uint32_t>(total), 2);
  PutLe(out, 0, 4);
  PutLe(out, event, 4);
  PutLe(out, wparam, 2);
  PutLe(out, lparam, 2);
  out.insert(out.end(), rest.begin(), rest.end());
  // Pads but never cuts: a total of 64 with 10 bytes of rest adds 34 zeros. A total below the real
  // size stays in the length field as given, which makes a message whose length is too small.
  if (out.size() < total) out.resize(total, 0);
  return out;
}

RpcByodRoom::RpcByodRoom() = default;

RpcByodRoom::~RpcByodRoom() { Stop(); }

bool RpcByodRoom::Start(std::string* detail) {
  m_listener = LoopbackTcpListener(&m_port);
  if (m_listener < 0) {
    if (detail) *detail = "cannot listen on 127.0.0.1";
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  return true;
}

void RpcByodRoom::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  // Joined without the lock, since Run takes it in each round and could not finish otherwise. The
  // sockets are closed only afterwards, when Run no longer polls them.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_mutex);
  if (m_peer >= 0) close(m_peer);
  if (m_listener >= 0) close(m_listener);
  m_peer = m_listener = -1;
}

bool RpcByodRoom::Connected() const {
  std::lock_guard lock(m_mutex);
  return m_peer >= 0;
}

bool RpcByodRoom::WaitForConnection(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return m_peer >= 0; });
}

std::vector<RpcChannelMessage> RpcByodRoom::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::size_t RpcByodRoom::Unframed() const {
  std::lock_guard lock(m_mutex);
  return m_unframed;
}

// Splits are end offsets into the bytes: 100 bytes with splits 4 and 20 go out as 4, 16 and 80
// bytes. Offsets that do not move forward or lie past the end are skipped.
bool RpcByodRoom::Write(const std::vector<uint8_t>& bytes, const std::vector<std::size_t>& splits,
                        std::chrono::milliseconds gap) {
  std::size_t at = 0;
  std::vector<std::size_t> ends = splits;
  ends.push_back(bytes.size());
  for (const std::size_t end : ends) {
    if (end <= at || end > bytes.size()) continue;
    if (at > 0) std::this_thread::sleep_for(gap);  // the computer reads each piece alone
    // Under the lock: the reader closes the socket when the computer goes.
    std::lock_guard lock(m_mutex);
    if (m_peer < 0) return false;
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // test. A partial send counts as failure too.
    if (send(m_peer, bytes.data() + at, end - at, MSG_NOSIGNAL) != static_cast<ssize_t>(end - at)) return false;
    at = end;
  }
  return true;
}

void RpcByodRoom::Run() {
  uint8_t buffer[8192];
  for (;;) {
    int listener, peer;
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
      listener = m_listener;
      peer = m_peer;
    }
    // The listener is polled only while there is no peer, so a second computer waits in the
    // backlog until the first one goes.
    pollfd p{peer >= 0 ? peer : listener, POLLIN, 0};
    // The 20 ms limit lets the loop notice m_stop when nothing arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    if (peer < 0) {
      const int accepted = accept(listener, nullptr, nullptr);
      std::lock_guard lock(m_mutex);
      m_peer = accepted;
      m_cv.notify_all();
      continue;
    }
    const ssize_t got = recv(peer, buffer, sizeof(buffer), 0);
    std::lock_guard lock(m_mutex);
    if (got <= 0) {
      close(m_peer);
      m_peer = -1;  // the next connection may come
      // Drops a half-received message, so that it cannot run into the next connection's first
      // bytes.
      m_stream.clear();
      m_cv.notify_all();
      continue;
    }
    m_stream.insert(m_stream.end(), buffer, buffer + got);
    // Cut whole messages; a stream not at a magic loses one byte at a time.
    for (;;) {
      // Eight bytes reach just past the length field.
      if (m_stream.size() < 8) break;
      if (!std::equal(kMagic, kMagic + 4, m_stream.begin())) {
        m_stream.erase(m_stream.begin());
        ++m_unframed;
        continue;
      }
      const std::size_t length = GetLe(m_stream.data() + 6, 2);
      // A length below the header's 20 bytes cannot be a message, and the range for the rest would
      // run backwards. Dropping one byte breaks this magic, and the search goes on behind it.
      if (length < 20) {
        m_stream.erase(m_stream.begin());
        ++m_unframed;
        continue;
      }
      // The remainder is still to come; what is here stays for the next recv.
      if (m_stream.size() < length) break;
      RpcChannelMessage message;
      message.length = static_cast<uint16_t>(length);
      message.event = GetLe(m_stream.data() + 12, 4);
      message.wparam = static_cast<uint16_t>(GetLe(m_stream.data() + 16, 2));
      message.lparam = static_cast<uint16_t>(GetLe(m_stream.data() + 18, 2));
      message.rest.assign(m_stream.begin() + 20, m_stream.begin() + static_cast<long>(length));
      m_received.push_back(std::move(message));
      m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<long>(length));
    }
    m_cv.notify_all();
  }
}

}  // namespace beamora::testing
