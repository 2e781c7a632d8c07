#include "marl/cast_transfer/cast_transfer_impl.h"

#include <utility>

#include "marl/base/algorithm/share_code.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/channel/channel_manager_impl.h"
#include "marl/cast_transfer/discovery/mdns_wrapper_impl.h"
#include "marl/cast_transfer/gadget/gadget_wrapper_impl.h"
#include "marl/cast_transfer/network_probe.h"
#include "marl/cast_transfer/vnet/vnet_wrapper_impl.h"

namespace marl::cast_transfer {

namespace {

using marl::base::threading::Fiber;

std::shared_ptr<marl::base::log::Logger> Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.cast_transfer");
}

}  // namespace

CastTransfer::~CastTransfer() = default;

CastTransferImpl::CastTransferImpl()
    : CastTransferImpl(CastTransferParts{std::make_shared<ucp::UcpManager>(ucp::UcpTlsSettings::FromProfile()),
                                         std::make_shared<vnet::VnetWrapperImpl>(),
                                         std::make_shared<gadget::GadgetWrapperImpl>(),
                                         std::make_shared<channel::ChannelManagerImpl>(),
                                         std::make_shared<discovery::MdnsWrapperImpl>()}) {}

CastTransferImpl::CastTransferImpl(CastTransferParts parts) : m_parts(std::move(parts)) {}

CastTransferImpl::~CastTransferImpl() {
  Disconnect();
  if (m_parts.ucp) m_parts.ucp->StopAll();
}

template <typename Target, typename... Args>
void CastTransferImpl::Forward(marl::base::threading::AsyncSignal<Args...>& source, Target target,
                               const char* name) {
  std::weak_ptr<CastTransferImpl> weak = weak_from_this();
  m_connections.push_back(source.Connect(
      [weak, target](const std::decay_t<Args>&... args) {
        if (auto self = weak.lock()) target(*self)(args...);
      },
      Fiber::GetLogicExecutor(), name));
}

// Connects `part`.member to the module's `group`.member under "<prefix>.member".
#define MARL_CAST_FORWARD(part, group, member, prefix) \
  Forward((part).member, [](CastTransferImpl& self) -> auto& { return self.group.member; }, prefix "." #member)

void CastTransferImpl::OnStart() {
  Disconnect();
  std::weak_ptr<CastTransferImpl> weak = weak_from_this();
  if (auto& manager = m_parts.ucp) {
    auto& ucp = manager->Signals();
    m_connections.push_back(ucp.onUsbKeyAuth.Connect([weak](const UcpMessageInfo& info) -> std::string {
      auto self = weak.lock();
      if (!self) return {};
      auto answers = self->m_ucpSignals.onUsbKeyAuth(info);
      return answers.empty() ? std::string() : answers.front();
    }));
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onOpen, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onReconnect, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onClose, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onRecvData, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onRecvDataFromServer, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onWaitingHostCheck, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onAuthError, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onClientClose, "ucp");
    MARL_CAST_FORWARD(ucp, m_ucpSignals, onClientReconnect, "ucp");
  }
  if (auto& vnet = m_parts.vnet) {
    Forward(vnet->OnVnetEvent(), [](CastTransferImpl& self) -> auto& { return self.m_ucpSignals.onVnetEvent; },
            "ucp.onVnetEvent");
  }
  if (auto& channels = m_parts.channels) {
    auto& transport = channels->Signals();
    m_connections.push_back(transport.onRecvData.Connect([weak](int channelId, const std::vector<int8_t>& data) {
      if (auto self = weak.lock()) self->m_transportSignals.onRecvData(channelId, data);
    }));
    MARL_CAST_FORWARD(transport, m_transportSignals, onVideoStpEvent, "transport");
    MARL_CAST_FORWARD(transport, m_transportSignals, onVideoStpFrame, "transport");
    MARL_CAST_FORWARD(transport, m_transportSignals, onConnectStatusChanged, "transport");
  }
  if (auto& mdns = m_parts.mdns) {
    auto& discovery = mdns->Signals();
    MARL_CAST_FORWARD(discovery, m_discoverySignals, onDeviceDiscoveryFinish, "DeviceDiscovery");
    MARL_CAST_FORWARD(discovery, m_discoverySignals, onDeviceInfoUpdate, "DeviceDiscovery");
    MARL_CAST_FORWARD(discovery, m_discoverySignals, onDeviceDiscoveryInfoUpdate, "DeviceDiscovery");
  }
  if (auto& gadget = m_parts.gadget) {
    auto& pod = gadget->Signals();
    MARL_CAST_FORWARD(pod, m_gadgetSignals, onSystemEvent, "gadget");
    MARL_CAST_FORWARD(pod, m_gadgetSignals, onNetworkEvent, "gadget");
    MARL_CAST_FORWARD(pod, m_gadgetSignals, onKeypadEvent, "gadget");
  }
}

#undef MARL_CAST_FORWARD

void CastTransferImpl::OnStop() {
  Disconnect();
  if (m_parts.ucp) m_parts.ucp->StopAll();
}

void CastTransferImpl::Disconnect() {
  for (auto& connection : m_connections) connection.Disconnect();
  m_connections.clear();
}

bool CastTransferImpl::VnetInit(const VnetConfig& config) {
  return m_parts.vnet ? m_parts.vnet->VnetInit(config) : false;
}

void CastTransferImpl::VnetExit() {
  if (m_parts.vnet) m_parts.vnet->VnetExit();
}

int CastTransferImpl::StartUcpServer(const NetInfo& netInfo) {
  return m_parts.ucp ? m_parts.ucp->StartUcpServer(netInfo) : -1;
}

int CastTransferImpl::StartUcpClient(const NetInfo& netInfo) {
  return m_parts.ucp ? m_parts.ucp->StartUcpClient(netInfo) : -1;
}

void CastTransferImpl::StopUcpServer(int channelId) {
  if (m_parts.ucp) m_parts.ucp->StopUcpServer(channelId);
}

void CastTransferImpl::StopUcpClient(int channelId) {
  if (m_parts.ucp) m_parts.ucp->StopUcpClient(channelId);
}

bool CastTransferImpl::SendUcpData(long long clientHandle, const std::string& url, const std::string& data) {
  return m_parts.ucp ? m_parts.ucp->SendUcpData(clientHandle, url, data) : false;
}

bool CastTransferImpl::SendClientUcpData(int channelId, const std::string& url, const std::string& data) {
  return m_parts.ucp ? m_parts.ucp->SendClientUcpData(channelId, url, data) : false;
}

UcpRequestResponse CastTransferImpl::SyncSendClientUcpData(int channelId, const std::string& url,
                                                           const std::string& data, int timeout) {
  return m_parts.ucp ? m_parts.ucp->SyncSendClientUcpData(channelId, url, data, timeout) : UcpRequestResponse{};
}

bool CastTransferImpl::UcpClientReply(int channelId, int code, const std::string& reqid, const std::string& url,
                                      const std::string& data) {
  return m_parts.ucp ? m_parts.ucp->ClientReply(channelId, code, reqid, url, data) : false;
}

bool CastTransferImpl::UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                                const std::string& data) {
  return m_parts.ucp ? m_parts.ucp->UcpReply(clientHandle, code, reqid, url, data) : false;
}

std::string CastTransferImpl::ParseCode(const std::string& code) { return marl::base::algorithm::DecodeShareCode(code); }

std::string CastTransferImpl::GenerateCode(const std::string& ip) { return marl::base::algorithm::EncodeShareCode(ip); }

void CastTransferImpl::SendMDNS(const std::string& hostIp, SocketType socketType) {
  Logger()->Info("SendMDNS hostIp:{} socketType:{} deprecated", hostIp, static_cast<int>(socketType));
}

void CastTransferImpl::SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) {
  Logger()->Info("SendMDNS2 hostIp:{} socketType:{} localIp:{} podSn:{}", hostIp, static_cast<int>(socketType),
                 info.localIp, info.podSn);
  if (hostIp.empty()) {
    Logger()->Warn("SendMDNS2 failed because hostIp is empty");
    return;
  }
  if (m_parts.ucp) m_parts.ucp->SetHostAddress(hostIp);
  if (socketType != SocketType::Bsd && socketType != SocketType::Vnet) {
    Logger()->Warn("SendMDNS2 socketType:{} not supported", static_cast<int>(socketType));
    return;
  }
  if (m_parts.mdns) m_parts.mdns->SendMDNS2(hostIp, socketType, info);
}

void CastTransferImpl::StopSendMDNS(SocketType socketType) {
  Logger()->Info("StopSendMDNS socketType:{} ", static_cast<int>(socketType));
  if (m_parts.mdns) m_parts.mdns->StopSendMDNS(socketType);
}

MDNSInfo CastTransferImpl::GetCurrentMDNSInfo(SocketType socketType) {
  return m_parts.mdns ? m_parts.mdns->GetCurrentMDNSInfo(socketType) : MDNSInfo{};
}

DpxVnetInfo CastTransferImpl::GetDpxVnetInfo() { return m_parts.vnet ? m_parts.vnet->GetDpxVnetInfo() : DpxVnetInfo{}; }

NetInfo CastTransferImpl::GetClientNetInfo(long long clientHandle) {
  return m_parts.ucp ? m_parts.ucp->GetClientNetInfo(clientHandle) : NetInfo{};
}

std::string CastTransferImpl::GetUcpClientPeerIp(int channelId) {
  return m_parts.ucp ? m_parts.ucp->GetClientPeerIp(channelId) : std::string();
}

int CastTransferImpl::CreateChannel(const ChannelInfo& info) {
  if (!m_parts.channels) {
    Logger()->Warn("CreateChannel failed: no channel manager");
    return -1;
  }
  try {
    return m_parts.channels->CreateChannel(info);
  } catch (const std::exception& e) {
    Logger()->Error("CreateChannel failed: {}", e.what());
  } catch (...) {
    Logger()->Error("CreateChannel failed");
  }
  return -1;
}

void CastTransferImpl::ReleaseChannel(int channelId) {
  if (m_parts.channels) m_parts.channels->ReleaseChannel(channelId);
}

void CastTransferImpl::SetRemoteAddr(int channelId, const std::string& ip, int port) {
  if (m_parts.channels) m_parts.channels->SetRemoteAddr(channelId, ip, port);
}

bool CastTransferImpl::SendData(int channelId, const std::vector<int8_t>& data) {
  return m_parts.channels ? m_parts.channels->SendData(channelId, data) : false;
}

ChannelSender CastTransferImpl::GetChannelSender(int channelId) {
  if (!m_parts.channels) return [](const uint8_t*, size_t) { return false; };
  return m_parts.channels->GetChannelSender(channelId);
}

void CastTransferImpl::RequestKeyFrame(int channelId) {
  if (m_parts.channels) m_parts.channels->RequestKeyFrame(channelId);
}

bool CastTransferImpl::DetectNetworkReachable(const std::string& ip, int port, int timeoutMs) {
  CheckIpv4Text(ip);
  // The connect blocks for up to the time-out: run it on the worker executor
  // so the logic executor goes on with other jobs meanwhile.
  auto worker = Fiber::GetWorkerExecutorNoexcept();
  if (!worker) return ProbeTcpConnect(ip, port, timeoutMs);
  return Fiber::Await([ip, port, timeoutMs] { return ProbeTcpConnect(ip, port, timeoutMs); }, worker,
                      "CastTransfer.DetectNetworkReachable");
}

bool CastTransferImpl::StartDeviceDiscovery() {
  return m_parts.mdns ? m_parts.mdns->StartDeviceDiscovery() : false;
}

void CastTransferImpl::StopDeviceDiscovery() {
  if (m_parts.mdns) m_parts.mdns->StopDeviceDiscovery();
}

std::vector<CastDeviceInfo> CastTransferImpl::GetCastDeviceInfo() {
  return m_parts.mdns ? m_parts.mdns->GetCastDeviceInfo() : std::vector<CastDeviceInfo>{};
}

std::vector<DeviceDiscoveryInfo> CastTransferImpl::GetDeviceDiscoveryInfo() { return {}; }

void CastTransferImpl::ClearCastDeviceInfo() {
  if (m_parts.mdns) m_parts.mdns->ClearCastDeviceInfo();
}

bool CastTransferImpl::GadgetInit() { return m_parts.gadget ? m_parts.gadget->GadgetInit() : false; }

void CastTransferImpl::GadgetExit() {
  if (m_parts.gadget) m_parts.gadget->GadgetExit();
}

bool CastTransferImpl::GadgetSetLed(const GadgetLedParams& params) {
  return m_parts.gadget ? m_parts.gadget->GadgetSetLed(params) : false;
}

bool CastTransferImpl::GadgetFactoryReset() { return m_parts.gadget ? m_parts.gadget->GadgetFactoryReset() : false; }

bool CastTransferImpl::GadgetExportLog(const std::string& path) {
  return m_parts.gadget ? m_parts.gadget->GadgetExportLog(path) : false;
}

bool CastTransferImpl::GetGadgetLibInitState() {
  return m_parts.gadget ? m_parts.gadget->GetGadgetLibInitState() : false;
}

bool CastTransferImpl::GetVnetLibInitState() { return m_parts.vnet ? m_parts.vnet->GetVnetLibInitState() : false; }

NetworkInfo CastTransferImpl::GetLocalNetworkInfo(int channelId) {
  return m_parts.channels ? m_parts.channels->GetLocalNetworkInfo(channelId) : NetworkInfo{};
}

void CastTransferImpl::UcpConnect(int channelId) {
  if (m_parts.ucp) m_parts.ucp->UcpConnect(channelId);
}

void CastTransferImpl::UcpDisconnect(int channelId) {
  if (m_parts.ucp) m_parts.ucp->UcpDisconnect(channelId);
}

void CastTransferImpl::SetChannelForward(int channelId, int dstChannelId) {
  if (m_parts.channels) m_parts.channels->SetChannelForward(channelId, dstChannelId);
}

UcpConnectStatus CastTransferImpl::GetUcpClientConnectStatus(int channelId) {
  return m_parts.ucp ? m_parts.ucp->GetUcpClientConnectStatus(channelId) : UcpConnectStatus::Idle;
}

void CastTransferImpl::SetVnetDHCPOptionMac(const std::string& mac) {
  if (m_parts.vnet) m_parts.vnet->SetVnetDHCPOptionMac(mac);
}

bool CastTransferImpl::UpgradeDevice(const std::string& localFile, const std::string& podFile) {
  return m_parts.gadget ? m_parts.gadget->UpgradeDevice(localFile, podFile) : false;
}

std::string CastTransferImpl::GadgetGetSwVer() { return m_parts.gadget ? m_parts.gadget->GadgetGetSwVer() : ""; }

std::string CastTransferImpl::GadgetGetHwVer() { return m_parts.gadget ? m_parts.gadget->GadgetGetHwVer() : ""; }

std::string CastTransferImpl::GadgetGetMac() { return m_parts.gadget ? m_parts.gadget->GadgetGetMac() : ""; }

// 0 without a gadget wrapper (the pod-device callers read 0 as "no pod
// library"); the wrapper answers -1 for a failed query.
int CastTransferImpl::GadgetGetUpgradeId() { return m_parts.gadget ? m_parts.gadget->GadgetGetUpgradeId() : 0; }

bool CastTransferImpl::GadgetIsSupportTls() { return m_parts.gadget ? m_parts.gadget->GadgetIsSupportTls() : false; }

bool CastTransferImpl::SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) {
  if (m_parts.vnet) m_parts.vnet->SetVnetStaticIpInfo(info);
  return false;
}

MARL_REGISTER_COMPONENT_MODULE(CastTransfer, CastTransferImpl, "");

}  // namespace marl::cast_transfer

MARL_EXPORT_COMPONENT_MODULES()
