#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "msglink/transport.h"
#include "netlayer/netlayer.h"

namespace marl::cast_transfer::vnet {

// The BSD-like calls of a user-space stack that a stream transport runs on:
// the computer's libnetlayer in the product, the pod's end of the link in
// tests. Failures answer a negative value with errno set. Epoch() changes
// whenever the stack stops, so that a descriptor of an older run (whose
// number a new run may hand out again) is never touched.
class StreamSocketCalls {
 public:
  virtual ~StreamSocketCalls() = default;
  virtual int Socket(int family, int type, int protocol) = 0;
  virtual int SetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) = 0;
  virtual int Bind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) = 0;
  virtual int Listen(int s, int backlog) = 0;
  virtual int Accept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int Connect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) = 0;
  virtual int Recv(int s, void* buffer, size_t length) = 0;
  virtual int Send(int s, const void* data, size_t length) = 0;
  virtual int GetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int GetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int Shutdown(int s, int how) = 0;
  virtual int Close(int s) = 0;
  virtual std::uint64_t Epoch() const = 0;
};

// A msglink transport over `calls`: IPv4 dotted addresses only (there is no
// name service on the virtual network); an empty address or "0.0.0.0"
// listens on any address. Connect is bounded by its time-out; Read and
// WriteAll block without limit until data, Shutdown, the peer's end or the
// stack's stop. Every call fails with the stack's error (ENETDOWN while it
// is not running).
std::shared_ptr<msglink::Transport> MakeStreamTransport(std::shared_ptr<StreamSocketCalls> calls);

// The computer's libnetlayer as StreamSocketCalls; its epoch is advanced by
// AdvanceVnetEpoch, which the wrapper calls right before it stops the stack.
std::shared_ptr<StreamSocketCalls> VnetSocketCalls();
void AdvanceVnetEpoch();

// Installs MakeStreamTransport(VnetSocketCalls()) as msglink's socket type 1
// (idempotent). It stays installed after the stack stops and then fails
// every Connect and Listen with "network is down".
void RegisterVnetTransport();

}  // namespace marl::cast_transfer::vnet
