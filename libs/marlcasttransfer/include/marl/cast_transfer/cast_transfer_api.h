#pragma once

// The asynchronous client facade of the cast-transfer module.
//
// Every operation method copies its arguments into a task and returns at
// once; the task runs on the framework's logic executor, looks the module up
// by its interface type and calls the operation of the same name. The answer
// comes back as its own job on the logic executor, through the callback:
//   900200, "" and the operation's value       when the operation returned
//                                              (a false value is still 900200);
//   the exception's code and text and the      when the lookup (902001 "module
//   value type's default (false, 0, "", {},    not init") or the operation
//   a default-constructed record)              threw.
// A failure of the method's own frame (copying, posting) is answered at once
// on the caller's thread in the same way and runs no task. A task or answer
// the executor drops unrun is answered 900599 "unfinished task handle!" on
// the dropping thread. An empty callback is allowed: the operation still runs.
// Calls made one after the other on one thread reach the logic executor in
// that order. The caller may destroy its arguments and callback on return.
// Each method is watched by ApiMonitor("marl.cast_transfer",
// "cast_transfer<Method>", 10 ms), each callback by ("marl.api.callback",
// same name, 10 ms).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_observer.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::cast_transfer {

// Answer of an operation without a value: (code, message).
using ResultCallback = std::function<void(int code, const std::string& message)>;
// Answer of an operation with a value: (code, message, value).
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLCASTTRANSFER_EXPORT CastTransferApi {
 public:
  CastTransferApi() = delete;

  static void VnetInit(const VnetConfig& config, const ValueCallback<bool>& callback);
  static void VnetExit(const ResultCallback& callback);
  static void StartUcpServer(const NetInfo& netInfo, const ValueCallback<int>& callback);
  static void StartUcpClient(const NetInfo& netInfo, const ValueCallback<int>& callback);
  static void StopUcpServer(int channelId, const ResultCallback& callback);
  static void StopUcpClient(int channelId, const ResultCallback& callback);
  static void SendUcpData(long long clientHandle, const std::string& url, const std::string& data,
                          const ValueCallback<bool>& callback);
  static void SendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                const ValueCallback<bool>& callback);
  static void SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data, int timeout,
                                    const ValueCallback<UcpRequestResponse>& callback);
  static void UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                       const std::string& data, const ValueCallback<bool>& callback);
  static void ParseCode(const std::string& code, const ValueCallback<std::string>& callback);
  static void GenerateCode(const std::string& ip, const ValueCallback<std::string>& callback);
  static void SendMDNS(const std::string& hostIp, SocketType socketType, const ResultCallback& callback);
  static void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info,
                        const ResultCallback& callback);
  static void StopSendMDNS(SocketType socketType, const ResultCallback& callback);
  static void GetCurrentMDNSInfo(SocketType socketType, const ValueCallback<MDNSInfo>& callback);
  static void GetDpxVnetInfo(const ValueCallback<DpxVnetInfo>& callback);
  static void GetClientNetInfo(long long clientHandle, const ValueCallback<NetInfo>& callback);
  static void CreateChannel(const ChannelInfo& info, const ValueCallback<int>& callback);
  static void ReleaseChannel(int channelId, const ResultCallback& callback);
  static void SetRemoteAddr(int channelId, const std::string& ip, int port, const ResultCallback& callback);
  static void SendData(int channelId, const std::vector<int8_t>& data, const ValueCallback<bool>& callback);
  static void RequestKeyFrame(int channelId, const ResultCallback& callback);
  static void DetectNetworkReachable(const std::string& ip, int port, int timeoutMs,
                                     const ValueCallback<bool>& callback);
  static void StartDeviceDiscovery(const ValueCallback<bool>& callback);
  static void StopDeviceDiscovery(const ResultCallback& callback);
  static void GetCastDeviceInfo(const ValueCallback<std::vector<CastDeviceInfo>>& callback);
  static void GetDeviceDiscoveryInfo(const ValueCallback<std::vector<DeviceDiscoveryInfo>>& callback);
  static void ClearCastDeviceInfo(const ResultCallback& callback);
  static void GadgetInit(const ValueCallback<bool>& callback);
  static void GadgetExit(const ResultCallback& callback);
  static void GadgetSetLed(const GadgetLedParams& params, const ValueCallback<bool>& callback);
  static void GadgetFactoryReset(const ValueCallback<bool>& callback);
  static void GadgetExportLog(const std::string& path, const ValueCallback<bool>& callback);
  static void GetGadgetLibInitState(const ValueCallback<bool>& callback);
  static void GetVnetLibInitState(const ValueCallback<bool>& callback);
  static void GetLocalNetworkInfo(int channelId, const ValueCallback<NetworkInfo>& callback);
  static void UcpConnect(int channelId, const ResultCallback& callback);
  static void UcpDisconnect(int channelId, const ResultCallback& callback);
  static void SetChannelForward(int channelId, int dstChannelId, const ResultCallback& callback);
  static void GetUcpClientConnectStatus(int channelId, const ValueCallback<UcpConnectStatus>& callback);
  static void SetVnetDHCPOptionMac(const std::string& mac, const ResultCallback& callback);
  static void UpgradeDevice(const std::string& localFile, const std::string& podFile,
                            const ValueCallback<bool>& callback);
  static void GadgetGetSwVer(const ValueCallback<std::string>& callback);
  static void GadgetGetHwVer(const ValueCallback<std::string>& callback);
  static void GadgetGetMac(const ValueCallback<std::string>& callback);
  static void GadgetGetUpgradeId(const ValueCallback<int>& callback);
  static void GadgetIsSupportTls(const ValueCallback<bool>& callback);
  static void SetVnetStaticIpInfo(const DpxVnetStaticInfo& info, const ValueCallback<bool>& callback);

  // Registration on the caller's thread (no task, no callback): looks the
  // module up and connects the observer to its group (the Register
  // functions of cast_transfer_observer.h). A missing module or any failure
  // is logged and connects nothing.
  static void AddUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer);
  static void AddTransportObserver(const std::weak_ptr<TransportObserver>& observer);
  static void AddDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer);
  static void AddGadgetObserver(const std::weak_ptr<GadgetObserver>& observer);
  // Ends the observer's connections in its group (no module lookup); the
  // observer must still be alive.
  static void RemoveUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer) noexcept;
  static void RemoveTransportObserver(const std::weak_ptr<TransportObserver>& observer) noexcept;
  static void RemoveDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer) noexcept;
  static void RemoveGadgetObserver(const std::weak_ptr<GadgetObserver>& observer) noexcept;
};

}  // namespace marl::cast_transfer
