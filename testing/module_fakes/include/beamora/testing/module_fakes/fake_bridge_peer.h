/*
 * Plays the far end of a Unix stream socket for tests, one connection at a time. A serving thread
 * accepts the connection, gathers its bytes and cuts them into messages, while the test thread
 * writes bytes, reads copies of the messages or drops the connection. The current descriptor, the
 * dropped ones, the partial buffer and the message list are shared under m_mutex. Received
 * messages outlive a dropped connection, whereas the partial buffer does not.
 */
#pragma once
// The room-audio stand-in's side of the audio driver bridge, in raw POSIX
// calls, sharing no code with the bridge: it listens on a Unix socket, takes the
// bridge's connection, writes scripted bytes (whole, split or merged) and
// collects what the bridge sends as (kind, payload) messages.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beamora::testing {

class FakeBridgePeer {
 public:
  struct Message {
    std::uint64_t sendTime = 0;
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> payload;
    // Reads the first four payload bytes in host byte order, the counterpart of Control. A shorter
    // payload gives 0, which looks the same as a real 0, so check the payload size where that
    // matters.
    std::int32_t Value() const {
      std::int32_t v = 0;
      if (payload.size() >= 4) std::memcpy(&v, payload.data(), 4);
      return v;
    }
  };

  explicit FakeBridgePeer(std::string path) : m_path(std::move(path)) {
    ::unlink(m_path.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    // On failure m_listen becomes -1, which Listening reports; the constructor does not throw, so
    // a test should check Listening first. The earlier unlink matters because bind fails when a
    // file already exists at the path.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 4) != 0) {
      ::close(m_listen);
      m_listen = -1;
    }
    m_thread = std::thread([this] { Serve(); });
  }
  // The thread is joined before any descriptor is closed here, so it cannot be polling one of
  // them. Drop then moves a live connection into m_dropped, and since no thread is left to close
  // that list, the loop below does it.
  ~FakeBridgePeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    Drop();
    for (int fd : m_dropped) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
    ::unlink(m_path.c_str());
  }
  FakeBridgePeer(const FakeBridgePeer&) = delete;
  FakeBridgePeer& operator=(const FakeBridgePeer&) = delete;

  bool Listening() const { return m_listen >= 0; }
  // Counts accepts over the whole lifetime and does not go down: after one drop and one reconnect
  // it reads 2.
  int Connections() const { return m_connections.load(); }
  bool Connected() {
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
  }

  // One message: 8-byte send time, kind, total length, then the payload (little-endian).
  static std::vector<std::uint8_t> Encode(std::uint32_t kind, const std::vector<std::uint8_t>& payload,
                                          std::uint64_t sendTime = 0, std::int64_t lengthOverride = -1) {
    // The length field counts the 16 header bytes too: a 4-byte payload gives 20, so byte 12 is 20
    // and bytes 13 to 15 are 0. A lengthOverride of 0 or more changes only that field, not the
    // bytes emitted, which lets a test send a header that disagrees with its payload.
    std::vector<std::uint8_t> out(16);
    const std::uint32_t length =
        lengthOverride >= 0 ? static_cast<std::uint32_t>(lengthOverride) : static_cast<std::uint32_t>(16 + payload.size());
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(sendTime >> (8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(kind >> (8 * i));
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  static std::vector<std::uint8_t> Control(std::uint32_t kind, std::int32_t value) {
    std::vector<std::uint8_t> payload(4);
    std::memcpy(payload.data(), &value, 4);
    return Encode(kind, payload);
  }

  // Writes `bytes` in pieces of `piece` bytes (0: at once); false without a connection.
  bool Write(const std::vector<std::uint8_t>& bytes, std::size_t piece = 0) {
    int fd;
    {
      std::lock_guard lock(m_mutex);
      fd = m_fd;
    }
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      // With 20 bytes and a piece of 3 this makes six sends of 3 and one of 2, if each is taken
      // whole. A short send is picked up again from `done`.
      const std::size_t size = piece ? std::min(piece, bytes.size() - done) : bytes.size() - done;
      const ssize_t n = ::send(fd, bytes.data() + done, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      if (piece) std::this_thread::yield();
    }
    return true;
  }

  std::vector<Message> Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  std::vector<Message> ReceivedOf(std::uint32_t kind) {
    std::vector<Message> out;
    for (auto& m : Received()) {
      if (m.kind == kind) out.push_back(m);
    }
    return out;
  }
  // Ends the current connection (the bridge then reconnects). The serving
  // thread may be reading it: it is shut down here and closed by that thread.
  void Drop() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
      ::shutdown(m_fd, SHUT_RDWR);
      m_dropped.push_back(m_fd);
    }
    m_fd = -1;
    m_buffer.clear();
  }

 private:
  void Serve() {
    std::vector<std::uint8_t> chunk(1 << 16);
    while (!m_stop) {
      int fd;
      {
        std::lock_guard lock(m_mutex);
        for (int dropped : m_dropped) ::close(dropped);
        m_dropped.clear();
        fd = m_fd;
      }
      // Once a connection is held only that one is polled, so a further client waits in the listen
      // backlog. The 20 ms timeout bounds how long m_stop or a dropped descriptor goes unnoticed.
      pollfd p{fd >= 0 ? fd : m_listen, POLLIN, 0};
      if (p.fd < 0 || ::poll(&p, 1, 20) <= 0) continue;
      if (fd < 0) {
        const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
          std::lock_guard lock(m_mutex);
          m_fd = accepted;
          ++m_connections;
        }
        continue;
      }
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      std::lock_guard lock(m_mutex);
      if (n <= 0) {
        // Zero means the other side closed. The comparison with m_fd guards against a Drop that
        // came in since the copy was taken: that descriptor is already in m_dropped, and closing
        // it here too would close it twice.
        if (n == 0 && m_fd == fd) {
          ::close(m_fd);
          m_fd = -1;
          m_buffer.clear();
        }
        continue;
      }
      m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.begin() + n);
      // One read may hold several messages or part of one. With 50 bytes buffered and lengths 20
      // and 40, the first is taken, and the remaining 30 wait until 10 more arrive.
      while (m_buffer.size() >= 16) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::uint32_t{m_buffer[12 + i]} << (8 * i);
        if (length < 16 || m_buffer.size() < length) break;
        Message m;
        for (int i = 0; i < 8; ++i) m.sendTime |= std::uint64_t{m_buffer[i]} << (8 * i);
        for (int i = 0; i < 4; ++i) m.kind |= std::uint32_t{m_buffer[8 + i]} << (8 * i);
        m.payload.assign(m_buffer.begin() + 16, m_buffer.begin() + length);
        m_received.push_back(std::move(m));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + length);
      }
    }
  }

  std::string m_path;
  int m_listen = -1;
  std::mutex m_mutex;
  int m_fd = -1;
  std::vector<int> m_dropped;  // shut down, closed by the serving thread
  std::vector<std::uint8_t> m_buffer;
  std::vector<Message> m_received;
  std::atomic<int> m_connections{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace beamora::testing
