/*
 * Defines the blocking client functions of the cast-transfer library, together with its discovery
 * and observer functions. A macro row turns one CastTransfer operation into a free function that
 * hands its arguments to client_api::CallSync, which runs the matching CastTransferApi method and
 * brings code, message and value back in a Response. Rows marked kLimited are bounded by a shared
 * limit read at call time, while kUnlimited rows wait however long the answer takes. Starting and
 * stopping discovery answer through a callback under a monitor, and observer calls go straight on
 * to CastTransferApi.
 */
#include "marl/cast_transfer/cast_transfer_sync_api.h"

#include <chrono>
#include <exception>

#include "api_call.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_api.h"
#include "marl/client_api/limit_hook.h"

namespace marl::cast_transfer {

namespace detail {
namespace {
// constinit demands constant initialization, so the limit already holds its default when a dynamic
// initializer elsewhere makes an early call.
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);
}  // namespace

// The generated functions read this on each call, so a new limit applies from the next call on; a
// call already waiting keeps the value it was given.
std::chrono::nanoseconds SyncCallLimit() noexcept { return g_syncCallLimit.Get(); }

// Coarser durations convert implicitly: after SetSyncCallLimit(100ms) a kLimited call whose answer
// is stuck returns kSyncCallTimeout after about 100 ms.
void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }
}  // namespace detail

}  // namespace marl::cast_transfer

// One row per function: the wait, the name, its parameters and the names
// passed on. The qualified definition must match the header's declaration.
#define MARL_CT_UNPACK(...) __VA_ARGS__
// Params comes in its own parentheses so that its commas do not split the macro arguments;
// MARL_CT_UNPACK strips them again. The return type stands before the qualified name and is
// therefore spelled in full, while parameters and body are looked up inside marl::cast_transfer.
// __VA_OPT__ adds a comma only when there are names to pass: VnetExit ends at
// &CastTransferApi::VnetExit, StopUcpServer goes on with channelId. The functions are noexcept, so
// a failure has to come back inside the Response.
#define MARL_CT_SYNC(WaitKind, Name, Params, ...)                                                               \
  marl::Response<marl::client_api::ValueOf<&marl::cast_transfer::CastTransfer::Name>> marl::cast_transfer::Name( \
      MARL_CT_UNPACK Params) noexcept {                                                                        \
    return client_api::CallSync<&CastTransfer::Name>(detail::kApiTag, #Name, client_api::Wait::WaitKind,      \
                                                     detail::SyncCallLimit(),                                 \
                                                     &CastTransferApi::Name __VA_OPT__(, ) __VA_ARGS__);      \
  }

// The group decides what a caller sees: these 30 rows wait for a late answer, the 17 kLimited rows
// further down give up at the limit with a timeout code and a default value. The API test names
// the group of each operation too, so a row has to move in both places.
MARL_CT_SYNC(kUnlimited, VnetInit, (const VnetConfig& config), config)
MARL_CT_SYNC(kUnlimited, VnetExit, ())
MARL_CT_SYNC(kUnlimited, StartUcpServer, (const NetInfo& netInfo), netInfo)
MARL_CT_SYNC(kUnlimited, StartUcpClient, (const NetInfo& netInfo), netInfo)
MARL_CT_SYNC(kUnlimited, StopUcpServer, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, StopUcpClient, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, SendUcpData, (long long clientHandle, const std::string& url, const std::string& data),
             clientHandle, url, data)
MARL_CT_SYNC(kUnlimited, SendClientUcpData, (int channelId, const std::string& url, const std::string& data),
             channelId, url, data)
MARL_CT_SYNC(kUnlimited, SyncSendClientUcpData,
             (int channelId, const std::string& url, const std::string& data, int timeout), channelId, url, data,
             timeout)
MARL_CT_SYNC(kUnlimited, UcpReply,
             (long long clientHandle, int code, const std::string& reqid, const std::string& url,
              const std::string& data),
             clientHandle, code, reqid, url, data)
MARL_CT_SYNC(kUnlimited, ParseCode, (const std::string& code), code)
MARL_CT_SYNC(kUnlimited, GenerateCode, (const std::string& ip), ip)
MARL_CT_SYNC(kUnlimited, SendMDNS, (const std::string& hostIp, SocketType socketType), hostIp, socketType)
MARL_CT_SYNC(kUnlimited, SendMDNS2, (const std::string& hostIp, SocketType socketType, const MDNSInfo& info),
             hostIp, socketType, info)
MARL_CT_SYNC(kUnlimited, StopSendMDNS, (SocketType socketType), socketType)
MARL_CT_SYNC(kUnlimited, GetCurrentMDNSInfo, (SocketType socketType), socketType)
MARL_CT_SYNC(kUnlimited, GetDpxVnetInfo, ())
MARL_CT_SYNC(kUnlimited, GetClientNetInfo, (long long clientHandle), clientHandle)
MARL_CT_SYNC(kUnlimited, CreateChannel, (const ChannelInfo& info), info)
MARL_CT_SYNC(kUnlimited, ReleaseChannel, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, SetRemoteAddr, (int channelId, const std::string& ip, int port), channelId, ip, port)
MARL_CT_SYNC(kUnlimited, SendData, (int channelId, const std::vector<int8_t>& data), channelId, data)
MARL_CT_SYNC(kUnlimited, RequestKeyFrame, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, DetectNetworkReachable, (const std::string& ip, int port, int timeoutMs), ip, port,
             timeoutMs)
MARL_CT_SYNC(kUnlimited, GetLocalNetworkInfo, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, UcpConnect, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, UcpDisconnect, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, SetChannelForward, (int channelId, int dstChannelId), channelId, dstChannelId)
MARL_CT_SYNC(kUnlimited, GetUcpClientConnectStatus, (int channelId), channelId)
MARL_CT_SYNC(kUnlimited, SetVnetDHCPOptionMac, (const std::string& mac), mac)

MARL_CT_SYNC(kLimited, GetCastDeviceInfo, ())
MARL_CT_SYNC(kLimited, GetDeviceDiscoveryInfo, ())
MARL_CT_SYNC(kLimited, ClearCastDeviceInfo, ())
MARL_CT_SYNC(kLimited, GadgetInit, ())
MARL_CT_SYNC(kLimited, GadgetExit, ())
MARL_CT_SYNC(kLimited, GadgetSetLed, (const GadgetLedParams& params), params)
MARL_CT_SYNC(kLimited, GadgetFactoryReset, ())
MARL_CT_SYNC(kLimited, GadgetExportLog, (const std::string& path), path)
MARL_CT_SYNC(kLimited, GetGadgetLibInitState, ())
MARL_CT_SYNC(kLimited, GetVnetLibInitState, ())
MARL_CT_SYNC(kLimited, UpgradeDevice, (const std::string& localFile, const std::string& podFile), localFile, podFile)
MARL_CT_SYNC(kLimited, GadgetGetSwVer, ())
MARL_CT_SYNC(kLimited, GadgetGetHwVer, ())
MARL_CT_SYNC(kLimited, GadgetGetMac, ())
MARL_CT_SYNC(kLimited, GadgetGetUpgradeId, ())
MARL_CT_SYNC(kLimited, GadgetIsSupportTls, ())
MARL_CT_SYNC(kLimited, SetVnetStaticIpInfo, (const DpxVnetStaticInfo& info), info)

namespace marl::cast_transfer {

namespace {

// Method is a pointer to a static member, hence the plain call without an object. Nothing is
// returned, because the result travels through the callback. The catch block matters: an exception
// leaving this noexcept function would end the process through std::terminate.
template <typename Callback, typename Method>
void CallWithCallback(const char* name, Method method, const Callback& callback) noexcept {
  // Built before the try block, so it outlives the handler and its time includes the handling of
  // an exception.
  base::timeout_monitor::ApiMonitor monitor(detail::kApiTag, name, client_api::kMethodThreshold);
  try {
    method(callback);
  } catch (...) {
    // Only a callback answering a failure of the method's own frame on this
    // thread can throw here.
    base::exception::detail::HandleExceptionInfo(std::current_exception(), name, detail::kApiTag);
  }
}

}  // namespace

// The answer arrives in the callback, where started tells whether a run began; code alone does
// not, since a module without discovery answers success with false. An empty callback is accepted
// when the caller does not need the answer.
void StartDeviceDiscovery(
    const std::function<void(int code, const std::string& message, bool started)>& callback) noexcept {
  CallWithCallback("StartDeviceDiscovery", &CastTransferApi::StartDeviceDiscovery, callback);
}

void StopDeviceDiscovery(const std::function<void(int code, const std::string& message)>& callback) noexcept {
  CallWithCallback("StopDeviceDiscovery", &CastTransferApi::StopDeviceDiscovery, callback);
}

// Taking a weak_ptr leaves ownership with the caller, who must keep the observer alive for as long
// as it wants events. Adding the same observer twice connects it twice and doubles its deliveries.
void AddUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer) {
  CastTransferApi::AddUcpEventObserver(observer);
}
// One call clears the observer from this group however often it was added. An object that also
// observes another group stays registered there.
void RemoveUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer) {
  CastTransferApi::RemoveUcpEventObserver(observer);
}
void AddTransportObserver(const std::weak_ptr<TransportObserver>& observer) {
  CastTransferApi::AddTransportObserver(observer);
}
void RemoveTransportObserver(const std::weak_ptr<TransportObserver>& observer) {
  CastTransferApi::RemoveTransportObserver(observer);
}
void AddDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer) {
  CastTransferApi::AddDiscoveryObserver(observer);
}
void RemoveDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer) {
  CastTransferApi::RemoveDiscoveryObserver(observer);
}
void AddGadgetObserver(const std::weak_ptr<GadgetObserver>& observer) { CastTransferApi::AddGadgetObserver(observer); }
void RemoveGadgetObserver(const std::weak_ptr<GadgetObserver>& observer) {
  CastTransferApi::RemoveGadgetObserver(observer);
}

}  // namespace marl::cast_transfer
