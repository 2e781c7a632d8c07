#pragma once

// The exported functions of the cast-transfer library.
//
// Synchronous functions run the CastTransferApi method of the same name and
// block the calling thread for its answer, returned as marl::Response
// {value, code, message}: 900200 with the value and an empty message, or the
// failure's code and message with the value type's default. Never throw.
// - The first group waits without limit (ApiMonitor "marl.cast_transfer",
//   bare function name, 50 ms); a task the framework drops answers 900599
//   "unfinished task handle!".
// - The second group waits at most 5 s (monitor 10 ms); past that the answer
//   is 902007 "Sync call timeout" with the default value, and the operation
//   is not cancelled.
// They are for the application's own threads. Called on a thread of a
// framework executor, where the wait could hold up the very executor that
// must answer, they answer at once 900400 "Sync call on framework executor
// thread" and log it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_observer.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/response.h"

namespace marl::cast_transfer {

// Without limit.
MARLCASTTRANSFER_EXPORT Response<bool> VnetInit(const VnetConfig& config) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> VnetExit() noexcept;
MARLCASTTRANSFER_EXPORT Response<int> StartUcpServer(const NetInfo& netInfo) noexcept;
MARLCASTTRANSFER_EXPORT Response<int> StartUcpClient(const NetInfo& netInfo) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopUcpServer(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopUcpClient(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> SendUcpData(long long clientHandle, const std::string& url,
                                                   const std::string& data) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> SendClientUcpData(int channelId, const std::string& url,
                                                         const std::string& data) noexcept;
MARLCASTTRANSFER_EXPORT Response<UcpRequestResponse> SyncSendClientUcpData(int channelId, const std::string& url,
                                                                           const std::string& data,
                                                                           int timeout) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> UcpReply(long long clientHandle, int code, const std::string& reqid,
                                                const std::string& url, const std::string& data) noexcept;
// The room's IPv4 address for a share code; empty for a code that does not decode.
MARLCASTTRANSFER_EXPORT Response<std::string> ParseCode(const std::string& code) noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> GenerateCode(const std::string& ip) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SendMDNS(const std::string& hostIp, SocketType socketType) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SendMDNS2(const std::string& hostIp, SocketType socketType,
                                                      const MDNSInfo& info) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopSendMDNS(SocketType socketType) noexcept;
MARLCASTTRANSFER_EXPORT Response<MDNSInfo> GetCurrentMDNSInfo(SocketType socketType) noexcept;
MARLCASTTRANSFER_EXPORT Response<DpxVnetInfo> GetDpxVnetInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<NetInfo> GetClientNetInfo(long long clientHandle) noexcept;
MARLCASTTRANSFER_EXPORT Response<int> CreateChannel(const ChannelInfo& info) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ReleaseChannel(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetRemoteAddr(int channelId, const std::string& ip, int port) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> SendData(int channelId, const std::vector<int8_t>& data) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> RequestKeyFrame(int channelId) noexcept;
// True when a TCP connection to ip:port was established within timeoutMs.
MARLCASTTRANSFER_EXPORT Response<bool> DetectNetworkReachable(const std::string& ip, int port,
                                                              int timeoutMs) noexcept;
MARLCASTTRANSFER_EXPORT Response<NetworkInfo> GetLocalNetworkInfo(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> UcpConnect(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> UcpDisconnect(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetChannelForward(int channelId, int dstChannelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<UcpConnectStatus> GetUcpClientConnectStatus(int channelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetVnetDHCPOptionMac(const std::string& mac) noexcept;

// At most 5 s.
MARLCASTTRANSFER_EXPORT Response<std::vector<CastDeviceInfo>> GetCastDeviceInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::vector<DeviceDiscoveryInfo>> GetDeviceDiscoveryInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ClearCastDeviceInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GadgetInit() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> GadgetExit() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GadgetSetLed(const GadgetLedParams& params) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GadgetFactoryReset() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GadgetExportLog(const std::string& path) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GetGadgetLibInitState() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GetVnetLibInitState() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> UpgradeDevice(const std::string& localFile,
                                                     const std::string& podFile) noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> GadgetGetSwVer() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> GadgetGetHwVer() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> GadgetGetMac() noexcept;
MARLCASTTRANSFER_EXPORT Response<int> GadgetGetUpgradeId() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GadgetIsSupportTls() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) noexcept;

// Hand the callback to CastTransferApi and return at once (ApiMonitor
// "marl.cast_transfer", function name, 10 ms). The callback may be empty;
// it runs on the logic executor (see CastTransferApi).
MARLCASTTRANSFER_EXPORT void StartDeviceDiscovery(
    const std::function<void(int code, const std::string& message, bool started)>& callback) noexcept;
MARLCASTTRANSFER_EXPORT void StopDeviceDiscovery(
    const std::function<void(int code, const std::string& message)>& callback) noexcept;

// Why the latest first connection of a UCP client (StartUcpClient) failed;
// None once one succeeded. Read at once, from any thread: for the window
// that tells the user why a room was not reached.
MARLCASTTRANSFER_EXPORT UcpConnectFailure LastUcpConnectFailure() noexcept;

// Forward to the CastTransferApi methods of the same name.
MARLCASTTRANSFER_EXPORT void AddUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer);
MARLCASTTRANSFER_EXPORT void AddTransportObserver(const std::weak_ptr<TransportObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveTransportObserver(const std::weak_ptr<TransportObserver>& observer);
MARLCASTTRANSFER_EXPORT void AddDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer);
MARLCASTTRANSFER_EXPORT void AddGadgetObserver(const std::weak_ptr<GadgetObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveGadgetObserver(const std::weak_ptr<GadgetObserver>& observer);

namespace detail {
// Test hook: the limit of the bounded functions (5 s unless set; a value
// of 0 or less restores it).
MARLCASTTRANSFER_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::cast_transfer
