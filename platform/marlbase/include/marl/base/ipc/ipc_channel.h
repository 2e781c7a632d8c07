#pragma once
// Inter-process channels between processes of one user on this computer.
//
// Transport: Unix-domain stream sockets named "<name>.ipc" in the user's
// private folder ("$XDG_RUNTIME_DIR/marl", or "/tmp/marl-<uid>" without a
// usable runtime folder; made 0700, refused unless owned by this user with no
// group or other bits). A peer running as another user is closed at once.
// Frames are a 4-byte big-endian length and at most 64 KiB of bytes; a longer
// frame closes that connection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/async_signal.h"

namespace marl::base::ipc {

// A frame's length is allocated before its bytes are read: a larger one from
// a broken peer closes the channel instead of exhausting memory.
inline constexpr std::size_t kMaxIpcFrame = 64 * 1024;

// The channel's private folder, made when missing; empty when none is usable.
MARLBASE_EXPORT std::string IpcFolder();

enum class IpcState : int { kIdle = 0, kConnected = 1, kFailed = 2, kClosed = 3 };

// One connection. Init checks the socket, Start begins reading: each frame
// raises onData, the end of the connection raises onState(kClosed) once.
class MARLBASE_EXPORT Endpoint {
 public:
  Endpoint(int fd, std::string channelName);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& GetChannelName() const { return m_channelName; }
  bool Init();
  void Start();
  // One frame; false when it is too long or the connection is gone.
  bool Send(const std::vector<uint8_t>& bytes);
  void Close();

  threading::AsyncSignal<IpcState> onState;
  threading::AsyncSignal<const std::vector<uint8_t>&> onData;

 private:
  void ReadLoop();

  int m_fd;
  std::string m_channelName;
  std::thread m_reader;
  std::mutex m_sendMutex;
};

// A client connection to the acceptor `name` of this user, or null.
MARLBASE_EXPORT std::shared_ptr<Endpoint> ConnectIpc(const std::string& name);

namespace acceptor {

class MARLBASE_EXPORT IpcAcceptor {
 public:
  static std::shared_ptr<IpcAcceptor> CreateIpcAcceptor(const std::string& name);
  ~IpcAcceptor();
  IpcAcceptor(const IpcAcceptor&) = delete;
  IpcAcceptor& operator=(const IpcAcceptor&) = delete;

  // Opens the listening socket; false when the folder is unusable or another
  // live acceptor of that name listens.
  bool Init();
  // Accepts from now on, raising onEndpointCreate with each new connection
  // (neither initialised nor started).
  void Start();
  const std::string& GetName() const { return m_name; }

  threading::AsyncSignal<std::shared_ptr<Endpoint>> onEndpointCreate;

 private:
  explicit IpcAcceptor(std::string name);
  void AcceptLoop();

  std::string m_name;
  std::string m_path;
  int m_listenFd = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  uint64_t m_next = 0;
};

}  // namespace acceptor

// The named inter-process mutex: an exclusive flock on
// "<IpcFolder()>/<name>.lock", opened O_NOFOLLOW. Held until Close or
// destruction; another process (or another IpcMutex of this one) sees it
// as not its own; HeldByOther treats any IpcMutex
// of this process as its own.
class MARLBASE_EXPORT IpcMutex {
 public:
  IpcMutex() = default;
  ~IpcMutex();
  IpcMutex(const IpcMutex&) = delete;
  IpcMutex& operator=(const IpcMutex&) = delete;

  // Takes the mutex; false when another holder has it or the file cannot be
  // opened.
  bool Create(const std::string& name);
  // True when the mutex exists and someone other than this object holds it.
  static bool HeldByOther(const std::string& name);
  bool IsOwner() const { return m_fd >= 0; }
  void Close();

 private:
  int m_fd = -1;
  std::string m_name;
};

}  // namespace marl::base::ipc
