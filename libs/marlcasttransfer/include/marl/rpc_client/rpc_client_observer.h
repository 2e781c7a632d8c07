#pragma once

// The observer of all 41 signals of the RPC client module and its
// registration.
//
// Virtual slot k is member k of RpcClientSignals, from slot 0: the interface
// has no virtual destructor and no other virtual operation, and its slot
// order is a contract with the programs that implement it. The destructor is
// protected: an observer is never deleted through this interface. Make
// observers with std::make_shared of the concrete class and register a
// std::weak_ptr; the registration never keeps an observer alive.
//
// Delivery: one job per raised event on the framework's callback executor,
// never inside the raising call; the job locks the observer for the call
// and skips it (Debug "Async observer nullptr:[RpcClientObserver.<event>]"
// on "marl.base.threading") once it has gone. Each call is watched by
// ApiMonitor("marl.api.observer.async", "RpcClientObserver.<event>", 10 ms).
// Reference arguments refer to copies that live for the call. An exception
// thrown by an observer is the callback executor's to report.

#include <memory>
#include <string>

#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/rpc_client/rpc_client_signals.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::rpc_client {

class MARLCASTTRANSFER_EXPORT RpcClientObserver {
 public:
  virtual void onLoginStateChanged(ConnectState state, int code) {
    (void)state;
    (void)code;
  }
  virtual void onCastTransportStateChanged(ConnectState state) { (void)state; }
  virtual void castSessionInit(int reqId, int sessionId, const MediaInfo& media) {
    (void)reqId;
    (void)sessionId;
    (void)media;
  }
  virtual void castStart(int sessionId) { (void)sessionId; }
  virtual void castRestart(int sessionId, const MediaInfo& media) {
    (void)sessionId;
    (void)media;
  }
  virtual void castStop(int sessionId) { (void)sessionId; }
  virtual void castReject(int reqId) { (void)reqId; }
  virtual void keyFrameRequest(int reqId) { (void)reqId; }
  virtual void updateImageQuality(int reqId, int quality) {
    (void)reqId;
    (void)quality;
  }
  virtual void setResolution(ResolutionType type, int fps) {
    (void)type;
    (void)fps;
  }
  virtual void setIsTalking(bool talking) { (void)talking; }
  virtual void updateVideoCapability(const std::string& parameters) { (void)parameters; }
  virtual void updateStatus(const CastStatus& status) { (void)status; }
  virtual void shareIncoming(const ShareInfo& info) { (void)info; }
  virtual void shareStop(int reqId) { (void)reqId; }
  virtual void shareStreamStart(int sessionId, const MediaInfo& media) {
    (void)sessionId;
    (void)media;
  }
  virtual void recvShareReqFailed(int sessionId, RecvError reason) {
    (void)sessionId;
    (void)reason;
  }
  virtual void openCoopshare(const std::string& ip, int port, CoopshareType type) {
    (void)ip;
    (void)port;
    (void)type;
  }
  virtual void closeCoopshare(int flags) { (void)flags; }
  virtual void updateCoopshareStatus(const CoopshareStatus& status) { (void)status; }
  virtual void updateCoopshareAvailableStatus(bool available) { (void)available; }
  virtual void updateApInfo(const std::string& info) { (void)info; }
  virtual void coopshareAuthCodeDisplay(bool show, int time) {
    (void)show;
    (void)time;
  }
  virtual void coopshareAuthResult(int reqId, const std::string& code, const std::string& token) {
    (void)reqId;
    (void)code;
    (void)token;
  }
  virtual void coopshareTokenExpired(const std::string& token) { (void)token; }
  virtual void updateCloudStorageStatus(bool enabled) { (void)enabled; }
  virtual void updateCoopshareUploadingType(CoopshareUploadType type) { (void)type; }
  virtual void updateCoopshareUploadResult(const CoopshareUploadResultInfo& result) { (void)result; }
  virtual void updateSessionActive(int sessionId, bool active) {
    (void)sessionId;
    (void)active;
  }
  virtual void updateResolution(const DeviceResolution& resolution) { (void)resolution; }
  virtual void updateByod(const ByodInfo& info) { (void)info; }
  virtual void updateHostByodStatus(ByodStatus status) { (void)status; }
  virtual void updateEncodeResolution(int width, int height, int fps) {
    (void)width;
    (void)height;
    (void)fps;
  }
  virtual void updateByodSwitchEnable(bool switchable) { (void)switchable; }
  virtual void podKeypadClick(bool flag) { (void)flag; }
  virtual void podCastStart(int sessionId, const PodShareInfo& info) {
    (void)sessionId;
    (void)info;
  }
  virtual void podCastRestart(int sessionId, const PodShareInfo& info) {
    (void)sessionId;
    (void)info;
  }
  virtual void podCastStop(int sessionId) { (void)sessionId; }
  virtual void onPodTransportStateChanged(ConnectState state) { (void)state; }
  virtual void onPodDpSupportChanged(bool supported) { (void)supported; }
  virtual void onUpgradeStateChanged(int state) { (void)state; }

 protected:
  RpcClientObserver() = default;
  RpcClientObserver(const RpcClientObserver&) = default;
  RpcClientObserver& operator=(const RpcClientObserver&) = default;
  ~RpcClientObserver() = default;
};

// Connects every member of `signals`, in member order, to the observer on
// the callback executor under "RpcClientObserver.<event>", filing the
// connections under the observer's address in this registration's own
// observer manager. Logs Info "addObserver, observer=[<address>]" on
// "marl.rpc_client"; an empty or expired observer (address 0) connects
// nothing. Registering an observer twice delivers every event to it twice.
// An exception of the framework leaves the function; what was connected
// before it stays.
MARLCASTTRANSFER_EXPORT void RpcClientSignalsRegister_AddObserver(RpcClientSignals& signals,
                                                                  const std::weak_ptr<RpcClientObserver>& observer);
// Ends every connection filed under the observer's address, from all its
// registrations. Logs Info "removeObserver, observer=[<address>]"; an empty
// or expired observer clears nothing.
MARLCASTTRANSFER_EXPORT void RpcClientSignalsRegister_RemoveObserver(
    const std::weak_ptr<RpcClientObserver>& observer) noexcept;

}  // namespace marl::rpc_client
