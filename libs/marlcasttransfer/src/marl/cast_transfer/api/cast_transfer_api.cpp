/*
 * Turns client API calls into asynchronous calls of the CastTransfer methods of the same names,
 * and connects observers to the module's signal groups. One macro generates the operations: each
 * hands a frame, the callback and its arguments to client_api::CallAsync, and the frame asks for
 * the answer on the logic executor. Adding an observer looks the module up first, so the module
 * must be registered by then or nothing is connected. Removing one needs no module and goes
 * straight to the register functions.
 */
#include "marl/cast_transfer/cast_transfer_api.h"

#include <exception>
#include <memory>
#include <typeindex>

#include "api_call.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_observer.h"

// One row per operation, in the interface's order: the method name, its
// parameters before the callback, and the names passed on. The definition
// must match the declaration in the header and the operation's signature.
#define MARL_CT_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
// A failure answering the frame's own failure reaches the caller.
#define MARL_CT_ASYNC(Name, Params, ...)                                                                     \
  void CastTransferApi::Name(MARL_CT_LEADING Params const client_api::CallbackOf<&CastTransfer::Name>& callback) { \
    client_api::CallAsync<&CastTransfer::Name, client_api::FrameThrow::kPropagate>(                          \
        detail::Frame("cast_transfer" #Name, "CastTransferApi::" #Name), callback __VA_OPT__(, ) __VA_ARGS__); \
  }

namespace marl::cast_transfer {

// The StopUcpServer row, for example, defines CastTransferApi::StopUcpServer(int channelId,
// callback), with the name "cast_transferStopUcpServer" and the context
// "CastTransferApi::StopUcpServer". The parameters stand in parentheses so that their commas stay
// within one macro argument; MARL_CT_LEADING strips these and adds a comma, or leaves nothing for
// "()". The names at the end are passed in the order written, so two of the same type in the wrong
// order would still compile.
MARL_CT_ASYNC(VnetInit, (const VnetConfig& config), config)
MARL_CT_ASYNC(VnetExit, ())
MARL_CT_ASYNC(StartUcpServer, (const NetInfo& netInfo), netInfo)
MARL_CT_ASYNC(StartUcpClient, (const NetInfo& netInfo), netInfo)
MARL_CT_ASYNC(StopUcpServer, (int channelId), channelId)
MARL_CT_ASYNC(StopUcpClient, (int channelId), channelId)
MARL_CT_ASYNC(SendUcpData, (long long clientHandle, const std::string& url, const std::string& data), clientHandle,
              url, data)
MARL_CT_ASYNC(SendClientUcpData, (int channelId, const std::string& url, const std::string& data), channelId, url,
              data)
MARL_CT_ASYNC(SyncSendClientUcpData, (int channelId, const std::string& url, const std::string& data, int timeout),
              channelId, url, data, timeout)
MARL_CT_ASYNC(UcpReply,
              (long long clientHandle, int code, const std::string& reqid, const std::string& url,
               const std::string& data),
              clientHandle, code, reqid, url, data)
MARL_CT_ASYNC(ParseCode, (const std::string& code), code)
MARL_CT_ASYNC(GenerateCode, (const std::string& ip), ip)
MARL_CT_ASYNC(SendMDNS, (const std::string& hostIp, SocketType socketType), hostIp, socketType)
MARL_CT_ASYNC(SendMDNS2, (const std::string& hostIp, SocketType socketType, const MDNSInfo& info), hostIp,
              socketType, info)
MARL_CT_ASYNC(StopSendMDNS, (SocketType socketType), socketType)
MARL_CT_ASYNC(GetCurrentMDNSInfo, (SocketType socketType), socketType)
MARL_CT_ASYNC(GetDpxVnetInfo, ())
MARL_CT_ASYNC(GetClientNetInfo, (long long clientHandle), clientHandle)
MARL_CT_ASYNC(CreateChannel, (const ChannelInfo& info), info)
MARL_CT_ASYNC(ReleaseChannel, (int channelId), channelId)
MARL_CT_ASYNC(SetRemoteAddr, (int channelId, const std::string& ip, int port), channelId, ip, port)
MARL_CT_ASYNC(SendData, (int channelId, const std::vector<int8_t>& data), channelId, data)
MARL_CT_ASYNC(RequestKeyFrame, (int channelId), channelId)
MARL_CT_ASYNC(DetectNetworkReachable, (const std::string& ip, int port, int timeoutMs), ip, port, timeoutMs)
MARL_CT_ASYNC(StartDeviceDiscovery, ())
MARL_CT_ASYNC(StopDeviceDiscovery, ())
MARL_CT_ASYNC(GetCastDeviceInfo, ())
MARL_CT_ASYNC(GetDeviceDiscoveryInfo, ())
MARL_CT_ASYNC(ClearCastDeviceInfo, ())
MARL_CT_ASYNC(GadgetInit, ())
MARL_CT_ASYNC(GadgetExit, ())
MARL_CT_ASYNC(GadgetSetLed, (const GadgetLedParams& params), params)
MARL_CT_ASYNC(GadgetFactoryReset, ())
MARL_CT_ASYNC(GadgetExportLog, (const std::string& path), path)
MARL_CT_ASYNC(GetGadgetLibInitState, ())
MARL_CT_ASYNC(GetVnetLibInitState, ())
MARL_CT_ASYNC(GetLocalNetworkInfo, (int channelId), channelId)
MARL_CT_ASYNC(UcpConnect, (int channelId), channelId)
MARL_CT_ASYNC(UcpDisconnect, (int channelId), channelId)
MARL_CT_ASYNC(SetChannelForward, (int channelId, int dstChannelId), channelId, dstChannelId)
MARL_CT_ASYNC(GetUcpClientConnectStatus, (int channelId), channelId)
MARL_CT_ASYNC(SetVnetDHCPOptionMac, (const std::string& mac), mac)
MARL_CT_ASYNC(UpgradeDevice, (const std::string& localFile, const std::string& podFile), localFile, podFile)
MARL_CT_ASYNC(GadgetGetSwVer, ())
MARL_CT_ASYNC(GadgetGetHwVer, ())
MARL_CT_ASYNC(GadgetGetMac, ())
MARL_CT_ASYNC(GadgetGetUpgradeId, ())
MARL_CT_ASYNC(GadgetIsSupportTls, ())
MARL_CT_ASYNC(SetVnetStaticIpInfo, (const DpxVnetStaticInfo& info), info)

namespace {

// Looks the module up and registers the observer with one of its groups;
// every failure is logged under `context` and connects nothing.
template <typename Observer, typename Group>
void AddObserver(const std::weak_ptr<Observer>& observer, Group& (CastTransfer::*group)(),
                 void (*registerObserver)(Group&, const std::weak_ptr<Observer>&), const char* context) {
  // The try block spans lookup and registration, and the handler takes any exception type, so a
  // failure in either is reported in one place under the caller's context.
  try {
    auto found = base::module::ModuleManager::GetInstance()->Get(std::type_index(typeid(CastTransfer)), false);
    // The local pointer shares ownership, so the module lives at least until the observer is
    // registered with its group.
    auto module = std::dynamic_pointer_cast<CastTransfer>(found);
    // Covers a missing module and one of another type alike, since casting a null pointer gives
    // null again.
    if (!module) return;
    // `group` is a pointer to a member function; the inner parentheses are needed because a call
    // binds tighter than .* does.
    registerObserver(((*module).*group)(), observer);
  } catch (...) {
    base::exception::detail::HandleExceptionInfo(std::current_exception(), context, detail::kApiTag);
  }
}

}  // namespace

// Observer and Group are deduced from all the arguments together, so a getter paired with the
// register function of another group does not compile.
void CastTransferApi::AddUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer) {
  AddObserver(observer, &CastTransfer::GetUcpEventSignals, &UcpEventSignalsRegister_AddObserver,
              "CastTransferApi::AddUcpEventObserver");
}
// This group's onRecvData is delivered synchronously, so an observer added here can hold a
// channel's receiver until it answers or the wait limit passes.
void CastTransferApi::AddTransportObserver(const std::weak_ptr<TransportObserver>& observer) {
  AddObserver(observer, &CastTransfer::GetTransportSignals, &TransportSignalsRegister_AddObserver,
              "CastTransferApi::AddTransportObserver");
}
// The caller gets no result: if the module was not there yet, the observer has to be added again
// later.
void CastTransferApi::AddDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer) {
  AddObserver(observer, &CastTransfer::GetDiscoverySignals, &DiscoverySignalsRegister_AddObserver,
              "CastTransferApi::AddDiscoveryObserver");
}
void CastTransferApi::AddGadgetObserver(const std::weak_ptr<GadgetObserver>& observer) {
  AddObserver(observer, &CastTransfer::GetGadgetSignals, &GadgetSignalsRegister_AddObserver,
              "CastTransferApi::AddGadgetObserver");
}

// Takes no module, so an observer can still be removed after the module has left the manager.
void CastTransferApi::RemoveUcpEventObserver(const std::weak_ptr<UcpEventObserver>& observer) noexcept {
  UcpEventSignalsRegister_RemoveObserver(observer);
}
// Nothing is returned, so a caller cannot tell from this whether the observer had been registered.
void CastTransferApi::RemoveTransportObserver(const std::weak_ptr<TransportObserver>& observer) noexcept {
  TransportSignalsRegister_RemoveObserver(observer);
}
void CastTransferApi::RemoveDiscoveryObserver(const std::weak_ptr<DiscoveryObserver>& observer) noexcept {
  DiscoverySignalsRegister_RemoveObserver(observer);
}
void CastTransferApi::RemoveGadgetObserver(const std::weak_ptr<GadgetObserver>& observer) noexcept {
  GadgetSignalsRegister_RemoveObserver(observer);
}

}  // namespace marl::cast_transfer
