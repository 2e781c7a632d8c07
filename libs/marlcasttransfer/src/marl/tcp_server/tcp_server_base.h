#pragma once

// One listening server of the TCP server module: the common base, the kind on
// the computer's own sockets and the kind on the pod's virtual network. Both
// kinds run the same loops over their stack's socket table and differ in the
// client handle, the read size and their log lines.
//
// Every socket blocks for writes and is read without waiting after a wait
// for readability, so one TLS connection is read and written under its own
// lock and never at once. Only a client's own thread closes its descriptor,
// after its close has been reported; CloseClient and Release shut it down.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "beamora/sockets/socket_calls.h"
#include "beamora/tls/tls_setup.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::tcp_server {

class TcpServerImpl;

class TCPServer : public std::enable_shared_from_this<TCPServer> {
 public:
  // At most this many clients per server, handshaking ones included.
  static constexpr int kMaxClients = 16;
  // A peer that connects and stays silent would otherwise hold its handshake for ever.
  static constexpr int kHandshakeTimeoutMs = 5000;

  virtual bool Init() = 0;
  virtual bool SendData(long long clientHandle, const std::string& data);
  virtual void CloseClient(long long clientHandle);
  virtual marl::cast_transfer::NetInfo GetClientNetInfo(long long clientHandle);
  virtual void AcceptLoop();
  virtual void HandleClient(int socket);

  bool InitSSL();
  void StartAcceptThread();
  void Release();

  int ChannelId() const { return m_channelId; }

 protected:
  struct Client {
    long long handle = 0;
    int fd = -1;
    SSL* ssl = nullptr;          // owned; freed by the client thread
    std::mutex io;               // one SSL_read or write at a time; guards fdClosed
    bool fdClosed = false;
  };

  TCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner, const marl::cast_transfer::NetInfo& netInfo,
            std::shared_ptr<beamora::sockets::SocketCalls> calls, const char* kind);
  ~TCPServer();

  // The kinds' differences.
  virtual long long MakeHandle(int fd) = 0;  // under m_mutex
  virtual std::size_t ReadSize() const = 0;
  virtual bool AcceptableDescriptor(int fd) const { return fd >= 0; }
  virtual void OnBio(int fd) { (void)fd; }
  virtual bool LogUnknownHandles() const { return true; }

  // The start line, and the TLS context when TLS is on; false (logged) when
  // the context cannot be made.
  bool BeginInit();
  // Socket, reuse, bind and listen on `addr` (network order); false with
  // the socket closed again. The texts are the kind's warnings.
  struct ListenTexts {
    const char* socket;
    const char* bind;
    const char* listen;
  };
  bool OpenListener(std::uint32_t addr, const ListenTexts& texts);

  // TLS handshake on `ssl` (null: failed already) within the deadline;
  // false (logged) when it fails.
  bool Handshake(Client& client, SSL* ssl);

  const int m_channelId;
  std::shared_ptr<TcpServerImpl> m_owner;
  const marl::cast_transfer::NetInfo m_netInfo;
  std::shared_ptr<beamora::sockets::SocketCalls> m_calls;
  const std::string m_kind;  // "BsdTCPServer" or "VnetTCPServer"
  std::shared_ptr<marl::base::log::Logger> m_logger;

  beamora::tls::ContextPtr m_ctx;
  std::mutex m_mutex;  // the tables below
  std::map<long long, std::shared_ptr<Client>> m_clients;  // registered clients
  std::set<int> m_pending;           // descriptors in their handshake
  std::set<long long> m_liveHandles;  // handed out until their close was reported
  int m_clientCount = 0;             // threads running a client

  int m_serverSocket = -1;
  std::thread m_acceptThread;
  std::atomic<bool> m_acceptStop{false};
  std::atomic<bool> m_clientStop{false};
};

class BsdTCPServer final : public TCPServer {
 public:
  BsdTCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner, const marl::cast_transfer::NetInfo& netInfo);
  ~BsdTCPServer();
  bool Init() override;

 private:
  long long MakeHandle(int fd) override;
  std::size_t ReadSize() const override { return 4096; }
};

class VnetTCPServer final : public TCPServer {
 public:
  VnetTCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner, const marl::cast_transfer::NetInfo& netInfo,
                std::shared_ptr<beamora::sockets::SocketCalls> calls = nullptr);
  ~VnetTCPServer();
  bool Init() override;

 private:
  long long MakeHandle(int fd) override { return fd; }
  std::size_t ReadSize() const override { return 1024; }
  bool AcceptableDescriptor(int fd) const override;
  void OnBio(int fd) override;
  bool LogUnknownHandles() const override { return false; }
};

}  // namespace marl::tcp_server
