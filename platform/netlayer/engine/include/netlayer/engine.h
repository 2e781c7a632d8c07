// The socket layer of one end of the pod link (frames and rules in
// netlayer/netlayer.h). libnetlayer runs it as the computer's stack; the pod
// simulator runs a second one as the pod.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "netlayer/netlayer.h"

namespace netlayer {

namespace frame {
inline constexpr uint8_t kAttach = 0x01;
inline constexpr uint8_t kDetach = 0x02;
inline constexpr uint8_t kDhcpRequest = 0x03;
inline constexpr uint8_t kDhcpAck = 0x04;
inline constexpr uint8_t kDhcpRelease = 0x05;
inline constexpr uint8_t kStaticAddr = 0x06;
inline constexpr uint8_t kConnect = 0x10;
inline constexpr uint8_t kAccept = 0x11;
inline constexpr uint8_t kRefuse = 0x12;
inline constexpr uint8_t kData = 0x13;
inline constexpr uint8_t kFin = 0x14;
inline constexpr uint8_t kReset = 0x15;
inline constexpr uint8_t kCredit = 0x16;
inline constexpr uint8_t kDatagram = 0x20;
// A full 64 KiB datagram with its frame fields; a longer length means the
// link is out of step (or not our peer) and is dropped.
inline constexpr size_t kMaxFrame = 65600;
}  // namespace frame

// Big-endian payload building and parsing.
class FrameWriter {
 public:
  FrameWriter& U8(uint8_t v);
  FrameWriter& U16(uint16_t v);
  FrameWriter& U32(uint32_t v);
  FrameWriter& Bytes(const void* p, size_t n);
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

class FrameReader {
 public:
  explicit FrameReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  // Each getter answers false (and leaves v) when the payload is too short.
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool Bytes(void* p, size_t n);
  std::span<const uint8_t> Rest() const { return m_bytes.subspan(m_pos); }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
};

class Engine {
 public:
  enum class Role {
    Computer,  // one address of its own; refuses what is not addressed to it
    Pod,       // the router: takes every destination address
  };

  // Called on the link thread, without the engine's lock held; they may call
  // every engine method except Stop.
  struct Hooks {
    std::function<void()> linkUp;
    std::function<void(uint8_t type, std::span<const uint8_t> payload)> control;
    std::function<void()> linkDown;  // after every stream connection was reset
  };

  explicit Engine(Role role);
  ~Engine();  // Stop()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the link thread. listenPath (Computer role; empty for none) is the
  // Unix-domain path the pod connects to. 0, or -1 with errno.
  int Start(Hooks hooks, const std::string& listenPath);
  // Closes every socket (blocked callers: ENETDOWN), the link and the
  // listener, joins the link thread. Idempotent; not from a hook.
  void Stop();
  bool Running() const;

  // Pod role: connects to the computer's link path and makes it the link.
  // 0, or -1 with errno (EISCONN when a link is up).
  int ConnectLink(const std::string& path);
  // Closes the link as a pull of the cable would; linkDown follows on the
  // link thread. waitDown: return only after linkDown has run.
  void DropLink(bool waitDown);
  bool LinkUp() const;

  // Queues one control frame on the link; false when there is no link.
  bool SendControl(uint8_t type, std::vector<uint8_t> payload);

  // The own address (host byte order). Computer role: 0 = none.
  void SetLocalIp(uint32_t ip);
  uint32_t LocalIp() const;

  // Socket calls with the meaning and errno answers of the vnet_ functions.
  int Socket(int family, int type, int protocol);
  int SetSockOpt(int s, int level, int name, const void* val, vnet_socklen_t len);
  int GetSockOpt(int s, int level, int name, void* val, vnet_socklen_t* len);
  int Bind(int s, const vnet_sockaddr* addr, vnet_socklen_t len);
  int Listen(int s, int backlog);
  int Accept(int s, vnet_sockaddr* addr, vnet_socklen_t* len);
  int Connect(int s, const vnet_sockaddr* addr, vnet_socklen_t len);
  int RecvFrom(int s, void* buf, size_t len, int flags, vnet_sockaddr* from, vnet_socklen_t* fromLen);
  int SendTo(int s, const void* buf, size_t len, int flags, const vnet_sockaddr* to, vnet_socklen_t toLen);
  int Select(int nfds, vnet_fd_set* rd, vnet_fd_set* wr, vnet_fd_set* ex, const vnet_timeval* timeout);
  int GetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* len);
  int GetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* len);
  int Shutdown(int s, int how);
  int Close(int s);

 private:
  void Run();
  void ServeLink(short revents, std::vector<uint8_t>& in, std::vector<uint8_t>& buf);
  void CloseLink();
  void Dispatch(uint8_t type, std::span<const uint8_t> payload);

  struct State;
  std::unique_ptr<State> m;
};

}  // namespace netlayer
