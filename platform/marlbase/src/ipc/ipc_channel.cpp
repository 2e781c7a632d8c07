/*
 * Carries byte frames between processes of one user over local stream sockets, and offers a named
 * lock between processes built on flock. IpcAcceptor listens on "name.ipc" in the folder from
 * IpcFolder and ConnectIpc connects to that path; both check the peer's user before they wrap the
 * socket in an Endpoint. An Endpoint comes unstarted: its owner attaches the handlers and then
 * calls Start, which begins the reader thread that delivers frames.
 */
#include "marl/base/ipc/ipc_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "beamora/sockets/local_socket.h"
#include "marl/base/log/log_manager.h"

namespace marl::base::ipc {
namespace {

std::shared_ptr<log::Logger> Logger() { return log::LogManager::GetCommonLogger("marl.base"); }

// One send may take only part of the data, so this loops until all is gone; MSG_NOSIGNAL turns a
// vanished peer into a false return instead of a SIGPIPE that could end the process.
bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False also when the peer closes midway, as recv then gives 0; a size of 0 succeeds without a
// read, so an empty frame passes.
bool ReadAll(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Names whose mutex an IpcMutex of this process holds.
std::mutex g_heldMutex;
// A flock belongs to one open of the file, so a second open in this process would meet its own
// lock as a stranger's; HeldByOther asks this set first.
std::set<std::string> g_held;

}  // namespace

// The user id in the fallback keeps users apart; an empty string means no usable folder, which
// callers treat as failure.
std::string IpcFolder() {
  if (auto folder = beamora::sockets::RuntimeFolder("marl")) return *folder;
  const std::string fallback = "/tmp/marl-" + std::to_string(::geteuid());
  return beamora::sockets::PrivateFolder(fallback) ? fallback : std::string();
}

Endpoint::Endpoint(int fd, std::string channelName) : m_fd(fd), m_channelName(std::move(channelName)) {}

Endpoint::~Endpoint() {
  // The shutdown wakes a reader blocked in recv. The descriptor is closed last, so that its number
  // cannot be reused while the joined reader still reads from it.
  Close();
  if (m_reader.joinable()) {
    if (m_reader.get_id() == std::this_thread::get_id()) {
      m_reader.detach();
    } else {
      m_reader.join();
    }
  }
  if (m_fd >= 0) ::close(m_fd);
}

bool Endpoint::Init() {
  int type = 0;
  socklen_t length = sizeof(type);
  return m_fd >= 0 && ::getsockopt(m_fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

void Endpoint::Start() {
  if (m_fd < 0 || m_reader.joinable()) return;
  // Reported on the caller's thread before the reader exists, so it comes ahead of any data; a
  // handler attached after Start misses it.
  onState(IpcState::kConnected);
  m_reader = std::thread([this] { ReadLoop(); });
}

// A frame is a four-byte length, highest byte first, then the bytes: 300 bytes go out behind 00 00
// 01 2C. The lock keeps frames of concurrent senders from mixing.
bool Endpoint::Send(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxIpcFrame || m_fd < 0) return false;
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  const uint8_t head[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  std::lock_guard lock(m_sendMutex);
  return WriteAll(m_fd, head, sizeof(head)) && WriteAll(m_fd, bytes.data(), bytes.size());
}

// Only shuts the socket down; the descriptor stays open until the destructor, and the reader ends
// by reporting kClosed.
void Endpoint::Close() {
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void Endpoint::ReadLoop() {
  for (;;) {
    uint8_t head[4];
    if (!ReadAll(m_fd, head, sizeof(head))) break;
    // Widened before the shift, because a byte of 128 or more shifted by 24 would overflow a
    // signed int.
    const uint32_t size = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    // Checked before the buffer is allocated, so a peer's length cannot claim more memory than the
    // limit.
    if (size > kMaxIpcFrame) {
      Logger()->Warn("ipc channel {}: frame of {} bytes refused", m_channelName, size);
      break;
    }
    std::vector<uint8_t> bytes(size);
    if (!ReadAll(m_fd, bytes.data(), bytes.size())) break;
    onData(bytes);
  }
  ::shutdown(m_fd, SHUT_RDWR);
  onState(IpcState::kClosed);
}

std::shared_ptr<Endpoint> ConnectIpc(const std::string& name) {
  const std::string folder = IpcFolder();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return nullptr;
  const int fd = beamora::sockets::ConnectLocal(folder + "/" + name + ".ipc");
  if (fd < 0) return nullptr;
  if (!beamora::sockets::PeerIsThisUser(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<Endpoint>(fd, name);
}

namespace acceptor {

IpcAcceptor::IpcAcceptor(std::string name) : m_name(std::move(name)) {}

std::shared_ptr<IpcAcceptor> IpcAcceptor::CreateIpcAcceptor(const std::string& name) {
  return std::shared_ptr<IpcAcceptor>(new IpcAcceptor(name));
}

// The byte in the pipe ends the poll in AcceptLoop, and the join must come before the descriptors
// it polls are closed.
IpcAcceptor::~IpcAcceptor() {
  if (m_wake[1] >= 0) {
    const char stop = 1;
    (void)!::write(m_wake[1], &stop, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  for (int fd : {m_wake[0], m_wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
  // The socket file is removed only by an acceptor that is listening, so one whose Init failed
  // leaves another's file alone.
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    ::unlink(m_path.c_str());
  }
}

bool IpcAcceptor::Init() {
  if (m_listenFd >= 0) return true;
  const std::string folder = IpcFolder();
  if (folder.empty() || m_name.empty() || m_name.find('/') != std::string::npos) return false;
  m_path = folder + "/" + m_name + ".ipc";
  beamora::sockets::ListenError error{};
  m_listenFd = beamora::sockets::ListenLocal(m_path, 16, &error);
  if (m_listenFd < 0) return false;
  if (::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  return true;
}

void IpcAcceptor::Start() {
  if (m_listenFd < 0 || m_thread.joinable()) return;
  m_thread = std::thread([this] { AcceptLoop(); });
}

void IpcAcceptor::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a stop wins over waiting connections.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!beamora::sockets::PeerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    // Names run "name#1", "name#2" and so on. The loop keeps no reference, so the handler must
    // store the endpoint or it is closed again.
    onEndpointCreate(std::make_shared<Endpoint>(fd, m_name + "#" + std::to_string(++m_next)));
  }
}

}  // namespace acceptor

IpcMutex::~IpcMutex() { Close(); }

// Gives up a lock held so far, even when the new one cannot be had, and never waits. The file
// stays after Close; the flock on it, not its existence, marks the holder.
bool IpcMutex::Create(const std::string& name) {
  Close();
  const std::string folder = IpcFolder();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  const std::string path = folder + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_name = name;
  std::lock_guard lock(g_heldMutex);
  g_held.insert(name);
  return true;
}

bool IpcMutex::HeldByOther(const std::string& name) {
  {
    std::lock_guard lock(g_heldMutex);
    if (g_held.count(name) != 0) return false;
  }
  const std::string folder = IpcFolder();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  const int fd = ::open((folder + "/" + name + ".lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Taking the lock proves nobody holds it, and the close that follows gives it back; only
  // EWOULDBLOCK counts as held, other errors do not.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void IpcMutex::Close() {
  if (m_fd < 0) return;
  {
    std::lock_guard lock(g_heldMutex);
    g_held.erase(m_name);
  }
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace marl::base::ipc
