#pragma once

// The RPC client's 41 signals. Other libraries connect to single members by
// position, so member order and argument types must not change. Every member
// posts one job per connection to that connection's executor and returns at
// once; handlers get copies of the arguments.

#include <string>

#include "marl/base/threading/async_signal.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::rpc_client {

struct __attribute__((visibility("default"))) RpcClientSignals {
  template <typename... Args>
  using Signal = marl::base::threading::AsyncSignal<Args...>;

  Signal<ConnectState, int> onLoginStateChanged;                  // 0 state, business code
  Signal<ConnectState> onCastTransportStateChanged;               // 1
  Signal<int, int, MediaInfo> castSessionInit;                    // 2 request id, session id
  Signal<int> castStart;                                          // 3 session id
  Signal<int, MediaInfo> castRestart;                             // 4 session id
  Signal<int> castStop;                                           // 5 session id
  Signal<int> castReject;                                         // 6 request id
  Signal<int> keyFrameRequest;                                    // 7 request id
  Signal<int, int> updateImageQuality;                            // 8 request id, quality
  Signal<ResolutionType, int> setResolution;                      // 9 kind, frame rate
  Signal<bool> setIsTalking;                                      // 10
  Signal<std::string> updateVideoCapability;                      // 11
  Signal<CastStatus> updateStatus;                                // 12
  Signal<ShareInfo> shareIncoming;                                // 13
  Signal<int> shareStop;                                          // 14 request id
  Signal<int, MediaInfo> shareStreamStart;                        // 15 session id
  Signal<int, RecvError> recvShareReqFailed;                      // 16 session id, reason
  Signal<std::string, int, CoopshareType> openCoopshare;          // 17 address, port, kind
  Signal<int> closeCoopshare;                                     // 18 flags
  Signal<CoopshareStatus> updateCoopshareStatus;                  // 19
  Signal<bool> updateCoopshareAvailableStatus;                    // 20
  Signal<std::string> updateApInfo;                               // 21 access-point text (secret)
  Signal<bool, int> coopshareAuthCodeDisplay;                     // 22 show, time
  Signal<int, std::string, std::string> coopshareAuthResult;      // 23 request id, code, token
  Signal<std::string> coopshareTokenExpired;                      // 24 token
  Signal<bool> updateCloudStorageStatus;                          // 25
  Signal<CoopshareUploadType> updateCoopshareUploadingType;       // 26
  Signal<CoopshareUploadResultInfo> updateCoopshareUploadResult;  // 27
  Signal<int, bool> updateSessionActive;                          // 28 session id, active
  Signal<DeviceResolution> updateResolution;                      // 29
  Signal<ByodInfo> updateByod;                                    // 30
  Signal<ByodStatus> updateHostByodStatus;                        // 31
  Signal<int, int, int> updateEncodeResolution;                   // 32 width, height, fps
  Signal<bool> updateByodSwitchEnable;                            // 33
  Signal<bool> podKeypadClick;                                    // 34
  Signal<int, PodShareInfo> podCastStart;                         // 35 session id
  Signal<int, PodShareInfo> podCastRestart;                       // 36 session id
  Signal<int> podCastStop;                                        // 37 session id
  Signal<ConnectState> onPodTransportStateChanged;                // 38
  Signal<bool> onPodDpSupportChanged;                             // 39
  Signal<int> onUpgradeStateChanged;                              // 40
};

}  // namespace marl::rpc_client
