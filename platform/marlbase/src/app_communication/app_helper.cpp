/*
 * Lets processes of one user exchange JSON frames over Unix sockets in a private folder, where a
 * socket file stands for an application. A request opens its own connection, sends one frame and
 * blocks for the answer; a subscription keeps its connection open for notifications. An I/O thread
 * polls subscriptions and accepted peers and cuts their bytes into frames, while a delivery thread
 * runs handlers, callbacks and the subscriber watch, so slow user code does not hold up reading. A
 * second class finds running applications by probing the socket files and signals starts and ends
 * through inotify.
 */
#include "marl/app_communication/app_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/app_communication/app_communication.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile_store.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/clock.h"

namespace marl::app_communication {

Reply::~Reply() = default;

namespace detail {
namespace {

using base::exception::MarlException;
using base::threading::Clock;

constexpr const char* kTag = "marl.app_communication";
// A frame's length is allocated before its bytes are read: a larger one from
// a broken peer is refused instead of exhausting memory.
constexpr std::uint32_t kMaxFrame = 16u << 20;
// Covers the wait for the answer; connecting and writing happen before the deadline is set.
constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr const char* kNotReachableText = "app communication target not reachable";

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger(kTag); }

[[noreturn]] void ThrowNotReachable() { throw MarlException(kNotReachableText, base::result::kBadRequest); }

// Creates `path` 0700 when missing; true when it is a real folder of this
// user without group or other permission bits.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder is refused by S_ISDIR.
  // The check also runs after EEXIST, since an existing folder may belong to another user.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string SocketPath(const std::string& folder, const std::string& appName) {
  return folder + "/" + (appName.empty() ? std::string("main") : appName) + ".sock";
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux and needs a closing zero, so 107 characters is the longest
  // path that fits. Longer ones are refused rather than cut to a different name.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The kernel supplies the peer's user id, so no frame has to carry an identity. A failed lookup
  // counts as a foreign peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  if (credentials.uid == ::geteuid()) return true;
  Log()->Warn("app communication peer of uid:{} refused", credentials.uid);
  return false;
}

// A connected socket to `path`, or -1.
int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
    // the process. A send timeout on the socket also arrives as a negative result and fails the
    // write.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The frame of `object`. Throws nlohmann::json::type_error for text that is
// not valid UTF-8 and MarlException 902003 for a frame over the limit.
std::string EncodeFrame(const nlohmann::json& object) {
  const std::string text = marl::serialize::ToJsonString(object);
  // The limit applies to the text without its four length bytes, the same bound that
  // FrameReader::Next enforces at the other end. A 7-byte text becomes an 11-byte frame.
  if (text.size() > kMaxFrame) {
    throw MarlException(base::result::kInvalidParamText, base::result::kInvalidParam);
  }
  std::string frame;
  frame.reserve(4 + text.size());
  base::algorithm::AppendBigEndian32(frame, static_cast<std::uint32_t>(text.size()));
  frame += text;
  return frame;
}

// Collects bytes of one stream and cuts them into frames.
class FrameReader {
 public:
  void Append(const char* data, std::size_t size) { m_buffer.append(data, size); }
  // The next whole frame's JSON object. Empty when none is complete yet;
  // throws for an oversized frame or one that is not a JSON object.
  std::optional<nlohmann::json> Next() {
    if (m_buffer.size() < 4) return std::nullopt;
    const std::uint32_t size = base::algorithm::ReadBigEndian32(m_buffer.data());
    // Tested before waiting for the body, so an oversized announcement fails at once. With a
    // length of 7, ten buffered bytes yield nothing yet; eleven yield the frame, and later bytes
    // stay for the next call.
    if (size > kMaxFrame) throw std::length_error("frame over the limit");
    if (m_buffer.size() < 4 + std::size_t{size}) return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(m_buffer.begin() + 4, m_buffer.begin() + 4 + size);
    m_buffer.erase(0, 4 + std::size_t{size});
    if (!object.is_object()) throw std::invalid_argument("frame is not an object");
    return object;
  }

 private:
  std::string m_buffer;
};

std::string TextMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One socket shared by the I/O thread and its writers; closed with the last owner.
class Connection {
 public:
  explicit Connection(int fd) : m_fd(fd) {}
  ~Connection() { ::close(m_fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return m_fd; }
  // Writes one frame whole; a failed write shuts the connection.
  bool Write(const std::string& frame) {
    // Several threads may write to one socket, such as a Publish caller and a handler answering;
    // the lock keeps their bytes from mixing when send takes only part of a frame. After a failure
    // the peer may hold half a frame, so nothing more can follow on this stream.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (WriteAll(m_fd, frame)) return true;
    Shutdown();
    return false;
  }
  // Ends both directions; the I/O thread then sees the end and drops it.
  void Shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

 private:
  // Closed only by the destructor. Shutdown leaves the descriptor allocated, so a thread still
  // polling or writing cannot hit an unrelated file that reuses its number.
  const int m_fd;
  std::mutex m_writeMutex;
};

// Answers one request. It shares ownership of the connection, so a handler may keep it and answer
// after returning; releasing the last reference unanswered sends an unfinished-task failure
// instead of leaving the requester waiting.
class ReplyImpl final : public Reply {
 public:
  ReplyImpl(std::shared_ptr<Connection> connection, nlohmann::json id, std::string path)
      : m_connection(std::move(connection)), m_id(std::move(id)), m_path(std::move(path)) {}
  ~ReplyImpl() override { Fail(base::result::kUnfinishedTask, base::result::kUnfinishedTaskText); }

  const std::string& Path() const override { return m_path; }
  void Send(const std::string& text) override {
    Answer({{"type", "reply"}, {"id", m_id}, {"code", base::result::kSuccess}, {"body", text}});
  }
  void Fail(int code, const std::string& message) override {
    Answer({{"type", "reply"}, {"id", m_id}, {"code", code}, {"message", message}});
  }

 private:
  void Answer(const nlohmann::json& object) {
    // The first answer wins, which makes the destructor's Fail do nothing after a normal reply.
    // The flag is set before encoding, so a body that is not UTF-8 gets no second answer; the
    // shutdown below then ends the requester's wait early.
    if (m_answered.exchange(true)) return;
    try {
      m_connection->Write(EncodeFrame(object));
    } catch (const std::exception&) {
      Log()->Warn("app communication reply of path:[{}] could not be encoded", m_path);
      m_connection->Shutdown();
    }
  }

  std::shared_ptr<Connection> m_connection;
  nlohmann::json m_id;
  std::string m_path;
  std::atomic<bool> m_answered{false};
};

// Client and server side of one application name. Request works on the caller's thread alone; the
// two threads start with the first Subscribe or successful Listen. m_mutex is released before user
// code runs or a frame is written, so callbacks may call back into the helper.
class AppHelperImpl final : public AppHelper {
 public:
  AppHelperImpl(std::string appName, std::string folder, SubscriberWatch watch)
      : m_name(std::move(appName)), m_folderSetting(std::move(folder)), m_watch(std::move(watch)) {}

  // Joins the I/O thread first, because it is what queues jobs; jobs still waiting are then
  // discarded, including unsubscribe reports from its final Drop calls. The pipe and listening
  // socket are closed last, when nothing polls them.
  ~AppHelperImpl() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    Wake();
    if (m_io.joinable()) m_io.join();
    {
      std::lock_guard<std::mutex> lock(m_queue->mutex);
      m_queue->jobs.clear();
      m_queue->stop = true;
    }
    m_queue->cv.notify_all();
    if (m_delivery.joinable()) {
      if (m_delivery.get_id() == std::this_thread::get_id()) {
        m_delivery.detach();  // released by one of its own jobs: the loop holds only the queue
      } else {
        m_delivery.join();
      }
    }
    if (m_listenFd >= 0) {
      ::close(m_listenFd);
      ::unlink(m_listenPath.c_str());
    }
    for (int fd : m_wakePipe) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::string Request(const std::string& target, const std::string& path, const std::string& body) override {
    // The id can be constant because this connection carries a single request: the first frame
    // that comes back is taken as its answer.
    const std::string frame = EncodeFrame({{"type", "request"}, {"id", 1}, {"path", path}, {"body", body}});
    auto connection = ConnectToTarget(target);
    if (!connection->Write(frame)) ThrowNotReachable();
    const auto deadline = Clock::Now() + kRequestLimit;
    // Counted among a fake clock's pending waits; the short real slices of
    // the loop below look at that clock again.
    base::threading::detail::ClockWake counted(deadline, [] {});
    FrameReader reader;
    char buffer[65536];
    for (;;) {
      if (Clock::Now() >= deadline) {
        throw MarlException(base::result::kSyncCallTimeoutText, base::result::kSyncCallTimeout);
      }
      const auto until = base::threading::detail::RealWaitUntil(deadline, std::chrono::milliseconds(100));
      // Rounding up matters: 0.4 ms cut to 0 would make poll return at once and the loop spin. The
      // lower bound of zero matters too, since poll takes a negative timeout as no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd entry{connection->Fd(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno != EINTR) ThrowNotReachable();
      if (ready <= 0) continue;
      const ssize_t n = ::read(connection->Fd(), buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ThrowNotReachable();
      reader.Append(buffer, static_cast<std::size_t>(n));
      std::optional<nlohmann::json> reply;
      try {
        reply = reader.Next();
      } catch (const std::exception&) {
        Log()->Warn("app communication reply of path:[{}] malformed", path);
        ThrowNotReachable();
      }
      if (!reply) continue;
      const int code = (*reply).value("code", base::result::kBadRequest);
      if (code == base::result::kSuccess) return TextMember(*reply, "body");
      throw MarlException(TextMember(*reply, "message"), code);
    }
  }

  // There is no acknowledgement: returning means the frame was written, not that the peer has
  // processed it. Failing to connect or write throws before anything is stored, so no handle is
  // left behind.
  std::uint64_t Subscribe(const std::string& target, const std::string& path, const Callback& callback) override {
    const std::string frame = EncodeFrame({{"type", "subscribe"}, {"path", path}});
    auto connection = ConnectToTarget(target);
    if (!connection->Write(frame)) ThrowNotReachable();
    std::uint64_t handle;
    {
      // The callback and the I/O entry are stored under one lock, so the I/O thread cannot read a
      // notification whose handle is still unknown. Notifications arriving earlier wait in the
      // socket.
      std::lock_guard<std::mutex> lock(m_mutex);
      // Counting from 1 keeps 0 free, which in IoEntry marks a peer's connection.
      handle = ++m_lastHandle;
      m_subscriptions[handle] = Subscription{path, std::make_shared<Callback>(callback), connection};
      auto entry = std::make_shared<IoEntry>();
      entry->connection = connection;
      entry->handle = handle;
      entry->path = path;
      m_newEntries.push_back(std::move(entry));
      StartThreadsLocked();
    }
    Wake();
    return handle;
  }

  // Makes Notify ignore messages already queued for this handle, but does not wait for a callback
  // that is running. The shutdown wakes the I/O thread's poll, which then drops its own reference.
  // Unknown or repeated handles are ignored.
  void Unsubscribe(std::uint64_t handle) override {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_subscriptions.find(handle);
      if (it == m_subscriptions.end()) return;
      connection = std::move(it->second.connection);
      m_subscriptions.erase(it);
    }
    connection->Shutdown();
  }

  void RegisterHandler(const std::string& prefix, const Handler& handler) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Replaces an earlier handler of the same prefix; a call in progress keeps the old one alive
      // through its shared pointer. Storing it before Listen lets the first request find it.
      m_handlers[prefix] = std::make_shared<Handler>(handler);
    }
    Listen();
  }

  void Publish(const std::string& path, const std::string& message) override {
    Listen();
    std::string frame;
    try {
      frame = EncodeFrame({{"type", "notify"}, {"path", path}, {"message", message}});
    } catch (const std::exception&) {
      Log()->Warn("app communication message of path:[{}] not sent: not UTF-8 or too long", path);
      return;
    }
    std::vector<std::shared_ptr<Connection>> receivers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& [connection, subscribed] : m_subscribers) {
        if (subscribed == path) receivers.push_back(connection);
      }
    }
    // Written outside m_mutex, because a receiver that stops reading can hold a send for seconds.
    // The copied pointers keep the sockets open, and a failed write leads the I/O thread to remove
    // that subscriber.
    for (auto& connection : receivers) connection->Write(frame);
  }

 private:
  // Kept apart from the helper and shared with the delivery thread, so the loop still has its
  // state when a job releases the last reference to the helper and the thread is detached.
  struct DeliveryQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };

  struct Subscription {
    std::string path;
    std::shared_ptr<Callback> callback;
    std::shared_ptr<Connection> connection;
  };

  // A connection the I/O thread reads: a subscription of ours (handle set)
  // or a peer's connection to our listening socket.
  struct IoEntry {
    std::shared_ptr<Connection> connection;
    std::uint64_t handle = 0;
    std::string path;  // subscribed path
    bool subscriber = false;
    FrameReader reader;
  };

  std::string Folder() const { return m_folderSetting.empty() ? DefaultIpcFolder() : m_folderSetting; }

  std::shared_ptr<Connection> ConnectToTarget(const std::string& target) {
    const std::string folder = Folder();
    if (folder.empty() || !PrivateFolder(folder)) ThrowNotReachable();
    const int fd = ConnectTo(SocketPath(folder, target));
    if (fd < 0) ThrowNotReachable();
    auto connection = std::make_shared<Connection>(fd);
    if (!PeerIsThisUser(fd)) ThrowNotReachable();
    return connection;
  }

  // Opens the listening socket once.
  void Listen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listenTried) return;
    // Set before the attempt, so later Publish and RegisterHandler calls do not repeat a failed
    // one. Requests and subscriptions to other applications do not depend on it.
    m_listenTried = true;
    const std::string folder = Folder();
    if (folder.empty() || !PrivateFolder(folder)) {
      Log()->Warn("app communication name:[{}] not served: no private folder", m_name);
      return;
    }
    const std::string path = SocketPath(folder, m_name);
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
      Log()->Warn("app communication socket path too long:[{}]", path);
      return;
    }
    // A successful connect shows that a process still listens under this name, so its socket is
    // left in place. Only when nobody answers is the file removed below.
    if (const int live = ConnectTo(path); live >= 0) {
      ::close(live);
      Log()->Warn("app communication name:[{}] is served by another process", m_name);
      return;
    }
    ::unlink(path.c_str());  // a socket left by an ended process
    // The socket listens under a name of its own first and takes the
    // application's name only then: whoever sees the name appear can connect.
    const std::string staging = path + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un stagingAddress{};
    // The suffix can push the staging path over the address limit although the final path fits;
    // the socket is then bound directly under the final name.
    const bool staged = FillAddress(staging, stagingAddress);
    const sockaddr_un& bound = staged ? stagingAddress : address;
    const std::string& boundPath = staged ? staging : path;
    if (staged) ::unlink(staging.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) == 0 &&
                           (::chmod(boundPath.c_str(), S_IRUSR | S_IWUSR), ::listen(fd, 64) == 0);
    // link fails when the name already exists, where rename would replace it. Removing the staging
    // name later leaves the socket reachable through the new link. Folder watchers do not report
    // the staging file, since AppNameOfSocket ignores names ending in .new.
    if (!listening || (staged && ::link(staging.c_str(), path.c_str()) != 0)) {
      Log()->Warn("app communication name:[{}] cannot listen: {}", m_name, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      if (staged) ::unlink(staging.c_str());
      return;
    }
    if (staged) ::unlink(staging.c_str());
    m_listenFd = fd;
    m_listenPath = path;
    StartThreadsLocked();
    Log()->Info("app communication name:[{}] listening", m_name.empty() ? "main" : m_name);
  }

  // Requires m_mutex. Both threads start together, so m_io stands for the pair. If they already
  // run, the wake makes the loop pick up a new entry or listening socket; a fresh IoLoop waits for
  // the mutex and then sees what the caller stored.
  void StartThreadsLocked() {
    if (m_io.joinable()) {
      WakeLocked();
      return;
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      m_wakePipe[0] = m_wakePipe[1] = -1;
      throw MarlException(kNotReachableText, base::result::kBadRequest);
    }
    m_io = std::thread([this] { IoLoop(); });
    m_delivery = std::thread([queue = m_queue] { DeliveryLoop(*queue); });
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    WakeLocked();
  }
  void WakeLocked() {
    // Without threads the descriptor is -1 and there is nobody to wake. When the non-blocking pipe
    // is full, the write fails, but the unread bytes already ensure a wake.
    if (m_wakePipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakePipe[1], &byte, 1);
  }

  void Deliver(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_queue->mutex);
      if (m_queue->stop) return;
      m_queue->jobs.push_back(std::move(job));
    }
    m_queue->cv.notify_one();
  }

  static void DeliveryLoop(DeliveryQueue& queue) {
    for (;;) {
      // Declared inside the loop so that a job's captures are released before the next wait. Stop
      // is tested ahead of the queue, so remaining jobs do not run.
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.cv.wait(lock, [&queue] { return queue.stop || !queue.jobs.empty(); });
        if (queue.stop) return;
        job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
      }
      job();
    }
  }

  // Takes over new entries and the listening socket under the lock, then polls without it; a wake
  // byte ends the poll when either changed or a stop was requested. The local list belongs to this
  // thread, so the frame readers need no lock.
  void IoLoop() {
    std::vector<std::shared_ptr<IoEntry>> entries;
    for (;;) {
      int listenFd;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) break;
        for (auto& entry : m_newEntries) entries.push_back(std::move(entry));
        m_newEntries.clear();
        listenFd = m_listenFd;
      }
      std::vector<pollfd> fds;
      fds.push_back({m_wakePipe[0], POLLIN, 0});
      // Until Listen succeeds this is -1, which poll skips and reports without events. The slot is
      // kept anyway, so entry i is found at fds[i + 2].
      fds.push_back({listenFd, POLLIN, 0});
      for (const auto& entry : entries) fds.push_back({entry->connection->Fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char drain[64];
        while (::read(m_wakePipe[0], drain, sizeof(drain)) > 0) {
        }
      }
      std::vector<std::shared_ptr<IoEntry>> kept;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Any event leads to a read, even a hang-up without POLLIN, because the read then returns
        // the end or error that causes the drop.
        if (fds[i + 2].revents == 0 || ReadEntry(*entry)) {
          kept.push_back(entry);
        } else {
          Drop(*entry);
        }
      }
      if (listenFd >= 0 && (fds[1].revents & POLLIN)) Accept(listenFd, kept);
      entries.swap(kept);
    }
    for (auto& entry : entries) Drop(*entry);
  }

  void Accept(int listenFd, std::vector<std::shared_ptr<IoEntry>>& entries) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto connection = std::make_shared<Connection>(fd);
    if (!PeerIsThisUser(fd)) return;  // closed with `connection`
    timeval limit{5, 0};  // a subscriber that stops reading is dropped, not waited for
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    auto entry = std::make_shared<IoEntry>();
    entry->connection = std::move(connection);
    entries.push_back(std::move(entry));
  }

  // Reads what arrived; false when the connection ended or broke the rules.
  bool ReadEntry(IoEntry& entry) {
    char buffer[65536];
    // One read per round gives other connections their turn; poll reports the socket again while
    // bytes remain. A read may end inside a frame or hold several, hence the loop over Next.
    const ssize_t n = ::read(entry.connection->Fd(), buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    entry.reader.Append(buffer, static_cast<std::size_t>(n));
    try {
      while (auto frame = entry.reader.Next()) Dispatch(entry, *frame);
    } catch (const std::exception&) {
      Log()->Warn("app communication frame malformed, connection closed");
      return false;
    }
    return true;
  }

  // Runs on the I/O thread and only queues user code, which DeliveryLoop runs in the order the
  // frames were read. Unknown types are ignored, as is a second subscribe, since m_subscribers
  // holds one path per connection.
  void Dispatch(IoEntry& entry, const nlohmann::json& frame) {
    const std::string type = TextMember(frame, "type");
    if (entry.handle != 0) {
      if (type != "notify") return;
      Deliver([this, handle = entry.handle, path = entry.path, message = TextMember(frame, "message")] {
        Notify(handle, path, message);
      });
    } else if (type == "request") {
      auto reply = std::make_shared<ReplyImpl>(entry.connection, frame.value("id", nlohmann::json()),
                                               TextMember(frame, "path"));
      Deliver([this, reply = std::move(reply), body = TextMember(frame, "body")]() mutable {
        Serve(std::move(reply), body);
      });
    } else if (type == "subscribe" && !entry.subscriber) {
      entry.subscriber = true;
      entry.path = TextMember(frame, "path");
      {
        // Registered before the watch report is queued, so a message published from the watch
        // callback already goes to this subscriber.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscribers.emplace(entry.connection, entry.path);
      }
      Watch(entry.path, true);
    }
  }

  void Drop(IoEntry& entry) {
    // Letting go of the entry is not enough: a kept reply or a subscription may still own the
    // connection and hold the socket open towards the peer.
    entry.connection->Shutdown();
    if (!entry.subscriber) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_subscribers.erase(entry.connection);
    }
    Watch(entry.path, false);
  }

  void Watch(const std::string& path, bool subscribed) {
    if (!m_watch) return;
    // Reports are made per connection, not per path: two subscribers to one path give two reports
    // each way.
    Deliver([this, path, subscribed] { m_watch(path, subscribed); });
  }

  void Notify(std::uint64_t handle, const std::string& path, const std::string& message) {
    std::shared_ptr<Callback> callback;
    {
      // Looked up at delivery, not at arrival, so an Unsubscribe in between suppresses the
      // message. The copied pointer keeps the callback alive if it unsubscribes itself while
      // running.
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_subscriptions.find(handle);
      if (it == m_subscriptions.end()) return;
      callback = it->second.callback;
    }
    try {
      if (*callback) (*callback)(message);
    } catch (const base::exception::MarlException& e) {
      Log()->Warn("app communication notification of path:[{}] dropped, code:{}", path, e.Code());
    } catch (...) {
      // The exception's text may quote the message, which is never logged.
      Log()->Warn("app communication notification of path:[{}] dropped", path);
    }
  }

  void Serve(std::shared_ptr<ReplyImpl> reply, const std::string& body) {
    std::shared_ptr<Handler> handler;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::size_t best = 0;
      for (const auto& [prefix, registered] : m_handlers) {
        // The longest matching prefix wins: for path a/b/c, a/b/ with 4 characters beats a/ with
        // 2. The !handler test lets an empty prefix serve as a catch-all, since its length 0 does
        // not exceed best.
        if (reply->Path().starts_with(prefix) && (!handler || prefix.size() > best)) {
          handler = registered;
          best = prefix.size();
        }
      }
    }
    if (!handler || !*handler) {
      reply->Fail(base::result::kNotSupport, base::result::kNotSupportText);
      return;
    }
    try {
      (*handler)(body, reply);
    } catch (const base::exception::MarlException& e) {
      // Has no effect when the handler answered before throwing, because a reply takes only its
      // first answer.
      reply->Fail(e.Code(), e.what());
    } catch (...) {
      reply->Fail(base::result::kBadRequest, base::result::kBadRequestText);
    }
  }

  const std::string m_name;
  const std::string m_folderSetting;
  const SubscriberWatch m_watch;

  std::mutex m_mutex;
  bool m_stopping = false;
  bool m_listenTried = false;
  int m_listenFd = -1;
  std::string m_listenPath;
  int m_wakePipe[2] = {-1, -1};
  std::uint64_t m_lastHandle = 0;
  std::map<std::string, std::shared_ptr<Handler>> m_handlers;
  std::map<std::uint64_t, Subscription> m_subscriptions;
  std::map<std::shared_ptr<Connection>, std::string> m_subscribers;
  std::vector<std::shared_ptr<IoEntry>> m_newEntries;
  std::thread m_io;

  const std::shared_ptr<DeliveryQueue> m_queue = std::make_shared<DeliveryQueue>();
  std::thread m_delivery;
};

// The application a socket file of the folder stands for; empty for other
// entries.
std::string AppNameOfSocket(const std::string& fileName) {
  constexpr std::string_view kSuffix = ".sock";
  // chat.sock gives chat, while .sock alone is no longer than the suffix and gives nothing.
  if (fileName.size() <= kSuffix.size() || !fileName.ends_with(kSuffix)) return {};
  return fileName.substr(0, fileName.size() - kSuffix.size());
}

// Finds applications by their socket files and keeps a shared profile in the same folder. The
// watch thread starts with the first GetSignals, so applications already running by then are not
// signalled; GetStartedApps lists those.
class AppCommunicationImpl : public AppCommunication {
 public:
  explicit AppCommunicationImpl(std::string folder) : m_folderSetting(std::move(folder)) {}
  ~AppCommunicationImpl() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopFd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(m_stopFd, &one, sizeof(one));
    }
    if (m_watch.joinable()) m_watch.join();
    // Closed only after the join, because the watch thread polls this descriptor until it ends.
    if (m_stopFd >= 0) ::close(m_stopFd);
  }

  AppCommunicationSignals& GetSignals() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_watchTried) StartWatchLocked();
    return m_signals;
  }

  std::vector<std::string> GetStartedApps() override {
    const std::string folder = Folder();
    std::vector<std::string> names;
    if (folder.empty() || !PrivateFolder(folder)) return names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = AppNameOfSocket(entry.path().filename().string());
      if (name.empty() || !entry.is_socket(error)) continue;
      // A socket file can outlive its process, so only a successful connect counts as started.
      const int fd = ConnectTo(entry.path().string());
      if (fd < 0) continue;  // left by an ended process
      if (PeerIsThisUser(fd)) names.push_back(name);
      ::close(fd);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string GetAppProfile(const std::string& key, const std::string& defaultValue) override {
    std::string value = defaultValue;
    if (auto* store = SharedProfile()) store->Get(base::profile::Scope::kMachine, key, value);
    return value;
  }

  bool SetAppProfile(const std::string& key, const std::string& value) override {
    auto* store = SharedProfile();
    return store && store->Set(base::profile::Scope::kMachine, key, value);
  }

 private:
  std::string Folder() const { return m_folderSetting.empty() ? DefaultIpcFolder() : m_folderSetting; }

  // The shared store, made at first use; none without a private folder.
  base::profile::ProfileStore* SharedProfile() {
    // A missing folder is not remembered, so a later call tries again. Once made, the store is not
    // replaced, and the returned pointer stays valid as long as this object lives.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sharedProfile) {
      const std::string folder = Folder();
      if (folder.empty() || !PrivateFolder(folder)) return nullptr;
      m_sharedProfile = std::make_unique<base::profile::ProfileStore>(folder + "/shared_profile");
    }
    return m_sharedProfile.get();
  }

  void StartWatchLocked() {
    // Only one attempt is made; if it fails, GetSignals still hands out the signals, but nothing
    // raises them.
    m_watchTried = true;
    const std::string folder = Folder();
    if (folder.empty() || !PrivateFolder(folder)) return;
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return;
    if (::inotify_add_watch(inotify, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
      Log()->Warn("app communication cannot follow {}: {}", folder, std::strerror(errno));
      ::close(inotify);
      return;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
      ::close(inotify);
      return;
    }
    m_watch = std::thread([this, inotify, folder] { WatchLoop(inotify, folder); });
  }

  void WatchLoop(int inotify, const std::string& folder) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      // Nothing reads this counter, so once written it stays readable, and a stop requested while
      // events are being handled is noticed at the next poll.
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify, buffer, sizeof(buffer));
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: for chat.sock the 16-byte header is followed by a name field
        // padded to 16, so the next record starts 32 bytes on. A length of 0 means an event
        // without a file name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name = AppNameOfSocket(event->name);
        if (name.empty()) continue;
        const bool appeared = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        // A name already gone when its creation is read came and went in
        // between: it still started (its removal follows in the queue). Other
        // files of the private folder are not applications.
        struct stat st {};
        if (appeared && (::lstat((folder + "/" + event->name).c_str(), &st) == 0 ? !S_ISSOCK(st.st_mode)
                                                                                  : errno != ENOENT)) {
          continue;
        }
        // Runs on the watch thread: a slow slot delays later events, and the destructor waits for
        // it.
        m_signals.onAppState(name, appeared ? AppStateStarted : AppStateEnded);
      }
    }
    ::close(inotify);
  }

  const std::string m_folderSetting;
  AppCommunicationSignals m_signals;
  std::mutex m_mutex;
  bool m_watchTried = false;
  int m_stopFd = -1;
  std::thread m_watch;
  std::unique_ptr<base::profile::ProfileStore> m_sharedProfile;
};

}  // namespace

std::shared_ptr<AppHelper> MakeAppHelper(const std::string& appName, const std::string& folder,
                                         SubscriberWatch watch) {
  return std::make_shared<AppHelperImpl>(appName, folder, std::move(watch));
}

std::shared_ptr<AppCommunication> MakeAppCommunication(const std::string& folder) {
  return std::make_shared<AppCommunicationImpl>(folder);
}

std::string DefaultIpcFolder() {
  std::vector<std::string> bases;
  // A relative value is ignored, because it would depend on each process's working directory and
  // processes could miss each other's sockets.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    bases.push_back(std::string(runtime) + "/beamora");
  }
  bases.push_back("/tmp/beamora-" + std::to_string(::geteuid()));
  for (const auto& base : bases) {
    // The base comes first because mkdir creates one level at a time, and both levels are tested
    // because a folder in /tmp may already exist under another user. An empty result makes callers
    // report targets as not reachable or skip serving.
    if (PrivateFolder(base) && PrivateFolder(base + "/ipc")) return base + "/ipc";
  }
  Log()->Warn("app communication has no private folder");
  return {};
}

}  // namespace detail

}  // namespace marl::app_communication
