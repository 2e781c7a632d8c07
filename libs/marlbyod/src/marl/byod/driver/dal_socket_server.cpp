/*
 * Streams pictures over a local stream socket to readers running as the same user. Init opens the
 * listener and a wake descriptor, Start runs the Run loop on its own thread, and Stop ends it and
 * removes the socket, so serving again needs Init before Start. Readers send start and stop
 * commands; SendFrame, called from outside that thread, leaves the newest picture with each
 * streaming reader and wakes the loop, which does the sending. The mutex guards the reader list,
 * streaming flags and picture slots, while the counts are atomic.
 */
#include "marl/byod/driver/dal_socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "beamora/sockets/local_socket.h"
#include "camext/wire.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"

namespace marl::byod {

namespace {

using base::threading::Clock;

// Longest wait of one poll, so the stall check in Run still gets its turn when no descriptor has
// an event.
constexpr auto kPass = std::chrono::milliseconds(16);
// Commands carry no payload; a length as large as a reader says would grow
// its buffer without bound, so such a reader is disconnected.
constexpr std::size_t kMaxCommandPayload = 4096;

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.byod"); }

using Picture = std::shared_ptr<const std::vector<std::uint8_t>>;

}  // namespace

// Held by shared_ptr from the server's list and from Run's snapshot; the descriptor closes when
// the last of them lets go.
struct DalSocketServer::Client {
  explicit Client(int descriptor) : fd(descriptor), reader(kMaxCommandPayload) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  camext::MessageReader reader;
  bool streaming = false;
  Picture current;  // in flight, from `offset` on
  std::size_t offset = 0;
  Picture waiting;  // the next one
  // Set when a picture becomes current and again after each successful send; Run measures a stall
  // from here.
  Clock::TimePoint lastProgress{};
};

DalSocketServer::DalSocketServer(std::string path) : m_path(std::move(path)) {
  if (m_path.empty()) m_path = camext::ReaderSocketPath().value_or(std::string());
}

// Stop joins the thread first, because Run polls the wake descriptor until it returns.
DalSocketServer::~DalSocketServer() {
  Stop();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void DalSocketServer::CloseListener() {
  if (m_listenFd < 0) return;
  ::close(m_listenFd);
  m_listenFd = -1;
  struct stat st {};
  // The inode noted in Init must still match, so a socket that someone else has since created at
  // this path is not removed.
  if (::lstat(m_path.c_str(), &st) == 0 && st.st_ino == m_socketInode) ::unlink(m_path.c_str());
}

bool DalSocketServer::Init() {
  if (m_listenFd >= 0) return true;
  if (m_path.empty()) {
    Log()->Error("DAL Virtual Camera: socket error");
    return false;
  }
  beamora::sockets::ListenError error;
  const int fd = beamora::sockets::ListenLocal(m_path, 5, &error);
  if (fd < 0) {
    Log()->Error(error == beamora::sockets::ListenError::kSocket   ? "DAL Virtual Camera: socket error"
                 : error == beamora::sockets::ListenError::kListen ? "DAL Virtual Camera: listen error"
                                                                   : "DAL Virtual Camera: bind error");
    return false;
  }
  struct stat st {};
  if (::stat(m_path.c_str(), &st) == 0) m_socketInode = st.st_ino;
  // The wake descriptor outlives Stop and is reused by a later Init; only the destructor closes
  // it.
  m_wakeFd = m_wakeFd >= 0 ? m_wakeFd : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    ::close(fd);
    ::unlink(m_path.c_str());
    Log()->Error("DAL Virtual Camera: socket error");
    return false;
  }
  m_listenFd = fd;
  Log()->Info("DAL Virtual Camera create a server fd: {}", fd);
  Log()->Info("DAL Virtual Camera Init Success");
  return true;
}

void DalSocketServer::Start() {
  // A thread that has ended by itself, after a poll error, still counts as joinable, so Stop must
  // come before another Start.
  if (m_thread.joinable() || m_listenFd < 0) return;
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

// The flag is set before the wake so that the woken loop sees it. Must not be called from the
// streaming observer, which runs on the thread being joined.
void DalSocketServer::Stop() {
  m_stop = true;
  Wake();
  if (m_thread.joinable()) m_thread.join();
  CloseListener();  // also when it never served
}

int DalSocketServer::ClientCount() const { return m_clientCount.load(); }

// Refreshed once per pass of Run, so it can trail a start or stop command by a moment.
int DalSocketServer::StreamingCount() const { return m_streamingCount.load(); }

void DalSocketServer::Wake() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // The result can be ignored: a non-blocking eventfd refuses the write only when its counter is
  // full, and then it is readable already.
  [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
}

// Expects two bytes per pixel without row padding: 640x480 means 614400 bytes of data. They are
// copied once behind a header, and all readers share that buffer. Without a streaming reader
// nothing is built.
void DalSocketServer::SendFrame(const std::uint8_t* data, int width, int height) {
  if (!data || width <= 0 || height <= 0 || m_streamingCount.load() == 0) return;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 2;
  auto picture = std::make_shared<std::vector<std::uint8_t>>();
  picture->reserve(camext::kHeaderBytes + bytes);
  camext::AppendHeader(*picture, camext::kPicture, bytes);
  picture->insert(picture->end(), data, data + bytes);
  Picture shared = std::move(picture);
  {
    std::lock_guard lock(m_mutex);
    for (auto& client : m_clients) {
      // Replaces a picture not yet begun, so a slow reader skips frames instead of building a
      // queue; the one in flight is left whole.
      if (client->streaming) client->waiting = shared;
    }
  }
  Wake();
}

void DalSocketServer::Run() {
  if (m_listenFd < 0) return;
  Log()->Info("Server is waiting for connection..., server id: {}", m_listenFd);
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Client>> polled;
  while (!m_stop.load()) {
    fds.clear();
    // Releases the last references to readers dropped in the previous pass, before the lock is
    // taken.
    polled.clear();
    fds.push_back({m_listenFd, POLLIN, 0});
    fds.push_back({m_wakeFd, POLLIN, 0});
    {
      std::lock_guard lock(m_mutex);
      for (auto& client : m_clients) {
        // POLLOUT is asked for only with something to send; an idle socket is nearly always
        // writable and would make poll return at once, over and over.
        const bool output = client->current || client->waiting;
        fds.push_back({client->fd, static_cast<short>(POLLIN | (output ? POLLOUT : 0)), 0});
        polled.push_back(client);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kPass.count()));
    if (ready < 0 && errno != EINTR) {
      Log()->Error("select error: {}", std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      // Reading resets the counter to zero, so several wakes collapse into one and poll can sleep
      // again.
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof(count));
    }
    const auto now = Clock::Now();
    int streaming = 0;
    std::vector<std::shared_ptr<Client>> gone;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Client& client = *polled[i];
      // The listener and the wake descriptor take the first two slots, so polled[0] belongs to
      // fds[2].
      const short events = fds[i + 2].revents;
      bool keep = true;
      if (events & (POLLIN | POLLHUP | POLLERR)) keep = ReadClient(client);
      if (keep) keep = WriteClient(client);
      // Only a picture in flight can stall; a reader with nothing to receive may stay silent for
      // as long as it likes.
      if (keep && client.current && now - client.lastProgress > m_stallLimit) {
        Log()->Warn("DAL Virtual Camera: reader fd {} took no picture byte for {} ms, dropped", client.fd,
                    m_stallLimit.count());
        keep = false;
      }
      if (!keep) {
        Log()->Info("Client disconnected. client fd: {}", client.fd);
        gone.push_back(polled[i]);
      }
    }
    {
      std::lock_guard lock(m_mutex);
      for (auto& client : gone) std::erase(m_clients, client);
      for (auto& client : m_clients) streaming += client->streaming ? 1 : 0;
      m_clientCount = static_cast<int>(m_clients.size());
    }
    gone.clear();  // closes the descriptors outside the lock
    if (fds[0].revents & POLLIN) Accept();
    // The observer hears only changes of the count, on this thread and with the mutex free.
    if (streaming != m_streamingCount.exchange(streaming) && m_streamingObserver) m_streamingObserver(streaming);
  }
  Log()->Info("Server is waiting for connection...");
  {
    std::lock_guard lock(m_mutex);
    m_clients.clear();
    m_clientCount = 0;
  }
  if (m_streamingCount.exchange(0) != 0 && m_streamingObserver) m_streamingObserver(0);
  CloseListener();
}

void DalSocketServer::Accept() {
  const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // The 201st failure is logged and then every 200th, which at 5 ms each is about one report a
    // second while accepting keeps failing.
    if (m_acceptFailures == 200) {
      Log()->Info("dal socket FD_ISSET get event, Server Fd: {}", m_listenFd);
      Log()->Warn("dal accept error, system error: {}", std::strerror(errno));
      m_acceptFailures = 0;
    }
    ++m_acceptFailures;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the listener stays readable
    return;
  }
  uid_t peer = 0;
  if (!beamora::sockets::PeerIsThisUser(fd, &peer)) {
    Log()->Warn("DAL Virtual Camera: reader of uid {} refused", peer);
    ::close(fd);
    return;
  }
  Log()->Info("Client connected. client fd: {}", fd);
  auto client = std::make_shared<Client>(fd);
  client->lastProgress = Clock::Now();
  std::lock_guard lock(m_mutex);
  m_clients.push_back(std::move(client));
  m_clientCount = static_cast<int>(m_clients.size());
}

// Reads until the socket is drained (true) or the reader has closed, failed or broken the protocol
// (false, and Run drops it).
bool DalSocketServer::ReadClient(Client& client) {
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    if (n <= 7 && client.reader.Buffered() == 0) Log()->Warn("recieve fault message size: {}", n);
    // Framed by each message's length rather than one command per read: a
    // stream socket may join a start and a stop into one read, and the stop
    // must not be lost.
    client.reader.Append(chunk, static_cast<std::size_t>(n));
    while (auto message = client.reader.Next()) {
      std::lock_guard lock(m_mutex);
      if (message->command == camext::kStartStreaming) {
        client.streaming = true;
      } else if (message->command == camext::kStopStreaming) {
        client.streaming = false;
        // Only the unsent picture is discarded. One already in flight is finished, since cutting
        // it short would leave the reader in the middle of a message.
        client.waiting.reset();
      }
    }
    if (client.reader.Failed()) {
      Log()->Warn("DAL Virtual Camera: reader fd {} sent a malformed message", client.fd);
      return false;
    }
  }
}

// Sends until the socket is full or no picture is left; false means the connection failed. After a
// short send, say 200000 of 614400 bytes, the offset stays at 200000 and the next call goes on
// from there.
bool DalSocketServer::WriteClient(Client& client) {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (!client.current) {
        if (!client.waiting) return true;
        client.current = std::move(client.waiting);
        client.waiting.reset();
        client.offset = 0;
        client.lastProgress = Clock::Now();
      }
    }
    const auto& bytes = *client.current;
    // Runs without the mutex: only this thread changes the current picture, and its bytes are
    // const. MSG_NOSIGNAL turns a closed reader into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(client.fd, bytes.data() + client.offset, bytes.size() - client.offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) return false;
    client.offset += static_cast<std::size_t>(n);
    client.lastProgress = Clock::Now();
    if (client.offset == bytes.size()) {
      std::lock_guard lock(m_mutex);
      client.current.reset();
    }
  }
}

}  // namespace marl::byod
