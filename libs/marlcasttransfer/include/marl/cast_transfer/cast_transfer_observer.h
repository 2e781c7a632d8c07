#pragma once

// Observers of the cast-transfer module's four signal groups and their
// registration.
//
// Each interface has one virtual operation per member of its group, in
// member order, and no virtual destructor, so the operation of member n sits
// in virtual slot n - 1 (a contract with the libraries that implement them).
// The destructors are protected: an observer is never deleted through its
// interface. Make observers with std::make_shared of the concrete class and
// register a std::weak_ptr; the registration never keeps an observer alive.
//
// Delivery: every asynchronous event is one job per raise on the framework's
// callback executor, which locks the observer for the call and skips it when
// it has gone. The two synchronous events (UcpEventObserver::onUsbKeyAuth,
// TransportObserver::onRecvData) make the raising thread wait, bounded, while
// the observer runs on the callback executor (see the Register functions).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::cast_transfer {

class MARLCASTTRANSFER_EXPORT UcpEventObserver {
 public:
  // Synchronous: the answer text goes back to the peer; empty by default.
  virtual std::string onUsbKeyAuth(const UcpMessageInfo& info) {
    (void)info;
    return {};
  }
  virtual void onOpen(int channelId, long long clientHandle) {
    (void)channelId;
    (void)clientHandle;
  }
  virtual void onReconnect(long long clientHandle) { (void)clientHandle; }
  virtual void onClose(long long clientHandle) { (void)clientHandle; }
  virtual void onRecvData(long long clientHandle, const UcpMessageInfo& info) {
    (void)clientHandle;
    (void)info;
  }
  virtual void onRecvDataFromServer(int channelId, const UcpMessageInfo& info) {
    (void)channelId;
    (void)info;
  }
  virtual void onVnetEvent(VnetEvent event, const DpxVnetInfo& info) {
    (void)event;
    (void)info;
  }
  virtual void onWaitingHostCheck(int channelId) { (void)channelId; }
  virtual void onAuthError(int channelId, ErrorType error) {
    (void)channelId;
    (void)error;
  }
  virtual void onClientClose(int channelId) { (void)channelId; }
  virtual void onClientReconnect(int channelId) { (void)channelId; }

 protected:
  ~UcpEventObserver() = default;
};

class MARLCASTTRANSFER_EXPORT TransportObserver {
 public:
  // Synchronous: called for every received packet; the receiving thread goes
  // on to the next packet only after the call (or the wait bound) is over.
  virtual void onRecvData(int channelId, const std::vector<int8_t>& data) {
    (void)channelId;
    (void)data;
  }
  virtual void onVideoStpEvent(int channelId, StpEvent event, const StpEventInfo& info) {
    (void)channelId;
    (void)event;
    (void)info;
  }
  virtual void onVideoStpFrame(int channelId, const StpFrame& frame) {
    (void)channelId;
    (void)frame;
  }
  virtual void onConnectStatusChanged(int channelId, ConnectStatus status) {
    (void)channelId;
    (void)status;
  }

 protected:
  ~TransportObserver() = default;
};

class MARLCASTTRANSFER_EXPORT DiscoveryObserver {
 public:
  // 900200 "Discovery finish" when a room was found, 900408 "Discovery
  // timeout" when none was.
  virtual void onDeviceDiscoveryFinish(int code, const std::string& message) {
    (void)code;
    (void)message;
  }
  virtual void onDeviceInfoUpdate() {}
  virtual void onDeviceDiscoveryInfoUpdate(const std::vector<DeviceDiscoveryInfo>& infos) { (void)infos; }

 protected:
  ~DiscoveryObserver() = default;
};

class MARLCASTTRANSFER_EXPORT GadgetObserver {
 public:
  virtual void onSystemEvent(const GadgetEventSysData& data) { (void)data; }
  virtual void onNetworkEvent(const GadgetEventNetData& data) { (void)data; }
  virtual void onKeypadEvent(const GadgetEventKeypadData& data) { (void)data; }

 protected:
  ~GadgetObserver() = default;
};

// Connects a living observer to every member of the group, in member order,
// and files the connections in the group's observer manager under the
// observer's address; an expired observer connects nothing. Each call adds a
// full set: an observer added twice receives each event twice until removed.
// Logs "addObserver, observer=[<address>]" on "marl.cast_transfer".
//
// Synchronous members: the raising thread waits until the observer's answer
// comes from the callback executor, at most a few seconds; past that bound,
// or with the observer gone, the answer is empty (onUsbKeyAuth) or the data
// is dropped (onRecvData). An observer's exception is rethrown to the raising
// thread; a call the callback executor drops raises MarlException 900599.
// Do not raise a synchronous member from a plain wait on the callback
// executor's own thread.
MARLCASTTRANSFER_EXPORT void UcpEventSignalsRegister_AddObserver(UcpEventSignals& signals,
                                                                 const std::weak_ptr<UcpEventObserver>& observer);
MARLCASTTRANSFER_EXPORT void TransportSignalsRegister_AddObserver(TransportSignals& signals,
                                                                  const std::weak_ptr<TransportObserver>& observer);
MARLCASTTRANSFER_EXPORT void DiscoverySignalsRegister_AddObserver(DiscoverySignals& signals,
                                                                  const std::weak_ptr<DiscoveryObserver>& observer);
MARLCASTTRANSFER_EXPORT void GadgetSignalsRegister_AddObserver(GadgetSignals& signals,
                                                               const std::weak_ptr<GadgetObserver>& observer);

// Ends every connection filed for the observer in its group's manager. The
// observer must still be alive: an expired pointer has the address 0 and
// clears nothing. Deliveries already posted may still run.
// Logs "removeObserver, observer=[<address>]" on "marl.cast_transfer".
MARLCASTTRANSFER_EXPORT void UcpEventSignalsRegister_RemoveObserver(
    const std::weak_ptr<UcpEventObserver>& observer) noexcept;
MARLCASTTRANSFER_EXPORT void TransportSignalsRegister_RemoveObserver(
    const std::weak_ptr<TransportObserver>& observer) noexcept;
MARLCASTTRANSFER_EXPORT void DiscoverySignalsRegister_RemoveObserver(
    const std::weak_ptr<DiscoveryObserver>& observer) noexcept;
MARLCASTTRANSFER_EXPORT void GadgetSignalsRegister_RemoveObserver(
    const std::weak_ptr<GadgetObserver>& observer) noexcept;

namespace detail {
// Test hook: the bound of the synchronous observer wait (default 3 s).
MARLCASTTRANSFER_EXPORT void SetSyncObserverWaitLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::cast_transfer
