#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/rpc_client/transport/gadget_tunnel_api.h"

namespace beamora::testing {

// A pod for tests: binds the RPC client's tunnel functions to tunnels carried
// over TCP on 127.0.0.1 while it lives (and sets the gadget library flag).
// A tunnel to pod port P connects to the loopback port mapped for P; its
// receive thread hands what arrives to the tunnel's callback, and the end of
// the TCP stream becomes the pod's "tunnel broken" report (no data, 0). One
// fake at a time; destroy it only after every tunnel is closed.
class GadgetFake {
 public:
  GadgetFake();
  // Binds the tunnels of the RPC client inside the loaded shared library at
  // `libraryPath` (through its exported SetGadgetTunnelApi) instead of the
  // program's own; that library's gadget flag is the caller's to set
  // (RpcClient::SetGadgetLibInitState). Throws when the library or the
  // export is missing.
  explicit GadgetFake(const char* libraryPath);
  ~GadgetFake();
  GadgetFake(const GadgetFake&) = delete;
  GadgetFake& operator=(const GadgetFake&) = delete;

  // Tunnels to `podPort` reach 127.0.0.1:`localPort`; unmapped ports are
  // refused (-14).
  void MapPort(int podPort, int localPort);

  struct Open {
    uint32_t params[4];
    void* context;
    marl::rpc_client::GadgetRecvCallback callback;
  };
  // Every ghigh_create2 call so far, refused ones included.
  std::vector<Open> Opens() const;
  int OpenTunnels() const;

  // From now on every ghigh_send answers `result` (0: really send).
  void SetSendResult(int result) { m_sendResult = result; }
  // Received bytes are handed to callbacks in blocks of at most `bytes`.
  void SetDeliveryBlock(int bytes) { m_deliveryBlock = bytes; }
  // Reports every open tunnel broken (callback without data, count 0) and
  // marks it so; later sends answer -5.
  void BreakTunnels();

 private:
  struct Tunnel;
  static int Create(void** handle, const uint32_t* params, void* context, marl::rpc_client::GadgetRecvCallback callback);
  static int Send(void* handle, const void* data, int length, marl::rpc_client::GadgetSendDone done);
  static void Destroy(void* handle);
  static Tunnel* Checked(void* handle);

  mutable std::mutex m_mutex;
  std::map<int, int> m_ports;
  std::vector<Open> m_opens;
  std::vector<Tunnel*> m_tunnels;
  std::atomic<int> m_sendResult{0};
  std::atomic<int> m_deliveryBlock{64 * 1024};
  marl::rpc_client::GadgetTunnelApi m_api;
  void (*m_bind)(const marl::rpc_client::GadgetTunnelApi*) = nullptr;  // set: a library's binding
};

}  // namespace beamora::testing
