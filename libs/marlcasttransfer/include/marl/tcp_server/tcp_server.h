#pragma once

// The TCP server module's interface and signal group. Other libraries call
// the operations by their virtual slot (the module base 0-5, then
// GetTcpServerSignals 6 to GetClientNetInfo 11 in declaration order) and
// connect to the signal members by their place.

#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::tcp_server {

// Per client: one onOpen, any number of onRecvData, one onClose, in order.
struct __attribute__((visibility("default"))) TcpServerSignals {
  marl::base::threading::AsyncSignal<int, long long> onOpen;  // channel id, client handle
  marl::base::threading::AsyncSignal<long long> onClose;
  marl::base::threading::AsyncSignal<long long, std::string> onRecvData;
};

class __attribute__((visibility("default"))) TcpServer : public marl::base::module::Module {
 public:
  virtual TcpServerSignals& GetTcpServerSignals() = 0;
  // Listens as `netInfo` says (socketType 0 the computer's sockets, any
  // other the pod's virtual network); the new channel id, or -1.
  virtual int StartServer(const marl::cast_transfer::NetInfo& netInfo) = 0;
  virtual void StopServer(int channelId) = 0;
  // Whether the client was known; every byte is written unless the
  // connection fails. The per-client operations raise MarlException 900599
  // for a client whose server was stopped but who is not yet reported closed.
  virtual bool SendData(long long clientHandle, const std::string& data) = 0;
  virtual void CloseClient(long long clientHandle) = 0;
  // The peer's address; a default record for an unknown client.
  virtual marl::cast_transfer::NetInfo GetClientNetInfo(long long clientHandle) = 0;
};

}  // namespace marl::tcp_server
