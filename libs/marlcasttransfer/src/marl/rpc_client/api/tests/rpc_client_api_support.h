#pragma once

// A scripted RPC client module for the client API tests, and the record
// comparison they use; the rest comes from client_api::test.

#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/response.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::rpc_client::api_test {

// Every operation forwards to Handle (client_api::test::ScriptedModule).
class FakeRpcClient final : public client_api::test::ScriptedModule<RpcClient> {
 public:
  RpcClientSignals& GetRpcClientSignals() override { return m_signals; }

  bool Connect(const std::string& ip) override { return Handle<bool>("Connect", ip); }
  bool Disconnect() override { return Handle<bool>("Disconnect"); }
  bool CastConnect() override { return Handle<bool>("CastConnect"); }
  bool CastReconnect() override { return Handle<bool>("CastReconnect"); }
  ConnectState GetLoginState() override { return Handle<ConnectState>("GetLoginState"); }
  ConnectState GetCastTransportState() override { return Handle<ConnectState>("GetCastTransportState"); }
  HostInfo GetHostInfo() override { return Handle<HostInfo>("GetHostInfo"); }
  std::string Encrypt(const std::string& text) override { return Handle<std::string>("Encrypt", text); }
  void CastRequest(int reqId, const MediaInfo& media) override { Handle<void>("CastRequest", reqId, media); }
  void CastRestart(int reqId, const MediaInfo& media) override { Handle<void>("CastRestart", reqId, media); }
  void CastStop(int reqId) override { Handle<void>("CastStop", reqId); }
  void EnableHighQuality(bool isHighQuality) override { Handle<void>("EnableHighQuality", isHighQuality); }
  void SetResolution(ResolutionType type, int fps) override { Handle<void>("SetResolution", type, fps); }
  void GetStatus() override { Handle<void>("GetStatus"); }
  void RecvShare(int reqId, const MediaInfo& media) override { Handle<void>("RecvShare", reqId, media); }
  void StopShare(int reqId) override { Handle<void>("StopShare", reqId); }
  void RequestOpenCoopshare() override { Handle<void>("RequestOpenCoopshare"); }
  void RequestStopCoopshare() override { Handle<void>("RequestStopCoopshare"); }
  void SyncApInfo(const std::string& info) override { Handle<void>("SyncApInfo", info); }
  void DisplayAuthCode(bool enable) override { Handle<void>("DisplayAuthCode", enable); }
  void CoopshareAuthenticate(int reqId, const std::string& code) override {
    Handle<void>("CoopshareAuthenticate", reqId, code);
  }
  void CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                          const std::vector<std::string>& maillist) override {
    Handle<void>("CoopshareShareFile", fileid, type, maillist);
  }
  void SetByod(bool enable) override { Handle<void>("SetByod", enable); }
  bool PodControllerConnect() override { return Handle<bool>("PodControllerConnect"); }
  bool PodControllerDisconnect() override { return Handle<bool>("PodControllerDisconnect"); }
  ConnectState GetPodControllerTransportState() override {
    return Handle<ConnectState>("GetPodControllerTransportState");
  }
  bool PodGetStatus() override { return Handle<bool>("PodGetStatus"); }
  bool PodIsSupportDisplay() override { return Handle<bool>("PodIsSupportDisplay"); }
  HostInfo PodGetHostInfo() override { return Handle<HostInfo>("PodGetHostInfo"); }
  std::string PodGetHostWanIp() override { return Handle<std::string>("PodGetHostWanIp"); }
  bool PodStartShare() override { return Handle<bool>("PodStartShare"); }
  bool PodStopShare(int sessionId) override { return Handle<bool>("PodStopShare", sessionId); }
  bool PodIsSharingNow() override { return Handle<bool>("PodIsSharingNow"); }
  bool PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key) override {
    return Handle<bool>("PodStartAudio", ip, rtpPort, rtcpPort, key);
  }
  bool PodStopAudio() override { return Handle<bool>("PodStopAudio"); }
  bool PodMuteAudio(bool mute) override { return Handle<bool>("PodMuteAudio", mute); }
  void SetGadgetChannelType(bool bGadget) override { Handle<void>("SetGadgetChannelType", bGadget); }
  bool GetGadgetChannelType() override { return Handle<bool>("GetGadgetChannelType"); }
  std::string GetHostWanIpByHostInfoService() override {
    return Handle<std::string>("GetHostWanIpByHostInfoService");
  }
  void SetGadgetLibInitState(bool state) override { Handle<void>("SetGadgetLibInitState", state); }
  ShareRouteInfo GetHostShareRouteInfo(const std::string& hwVersion) override {
    return Handle<ShareRouteInfo>("GetHostShareRouteInfo", hwVersion);
  }
  bool IsSupportProjection() override { return Handle<bool>("IsSupportProjection"); }
  void EnableKeepAliveTimer(bool enable) override { Handle<void>("EnableKeepAliveTimer", enable); }
  bool IsSupportPositionVersion() override { return Handle<bool>("IsSupportPositionVersion"); }
  DownloadServiceInfo RequestDownload(const DownloadRequestInfo& request) override {
    return Handle<DownloadServiceInfo>("RequestDownload", request);
  }
  ClientBootInfo GetBootInfo(const ClientLoadingInfo& request) override {
    return Handle<ClientBootInfo>("GetBootInfo", request);
  }
  UpgradeIdInfo GetUpgradeIdInfo(const std::string& id) override {
    return Handle<UpgradeIdInfo>("GetUpgradeIdInfo", id);
  }
  UpgradeIdInfo GetUpgradeIdInfoByFile(const std::string& ip, int port, long long size, bool isSupportTls) override {
    return Handle<UpgradeIdInfo>("GetUpgradeIdInfoByFile", ip, port, size, isSupportTls);
  }
  bool PodCheckUpgrade() override { return Handle<bool>("PodCheckUpgrade"); }
  void PodStopCheckUpgrade() override { Handle<void>("PodStopCheckUpgrade"); }
  long long DownloadFile(const std::string& ip, int port, const std::string& path, long long size,
                         bool isSupportTls) override {
    return Handle<long long>("DownloadFile", ip, port, path, size, isSupportTls);
  }
  TransferProgress GetTransferProgress() override { return Handle<TransferProgress>("GetTransferProgress"); }
  void StopTransfer() override { Handle<void>("StopTransfer"); }
  void SetIsSupportTls(bool enable) override { Handle<void>("SetIsSupportTls", enable); }

 private:
  RpcClientSignals m_signals;
};

// Field-by-field equality of the records (they have no operator==).
inline auto Fields(const VideoCodec& v) {
  return std::tie(v.name, v.profileIDC, v.bitrate, v.payload, v.framerate, v.width, v.height, v.imagequality,
                  v.roundFrame, v.key, v.rtcpkey, v.keyPresent, v.rtcpkeyPresent);
}
inline auto Fields(const VideoInfo& v) {
  return std::tie(v.ip, v.rtpPort, v.rtcpPort, v.dataFlow, v.codes, v.cursorRtpPort, v.cursorRtcpPort);
}
inline auto Fields(const AudioInfo& v) {
  return std::tie(v.ip, v.rtpPort, v.rtcpPort, v.samplesPerSec, v.bitsPerSample, v.channels, v.ptime, v.key,
                  v.forceWlan, v.keyPresent);
}
inline auto Fields(const RDPInfo& v) { return std::tie(v.port, v.touchPiont); }
inline auto Fields(const MediaInfo& v) {
  return std::tie(v.ip, v.video, v.audio, v.rdp, v.supportChangeVideoPort, v.SpecifyResolution,
                  v.supportChangeAudioPort, v.supportChangeAudioPortPresent);
}
inline auto Fields(const ConnectionInfo& v) {
  return std::tie(v.keepinterval, v.keepcount, v.reconnect_timeout, v.ping_port);
}
inline auto Fields(const HostProfile& v) { return std::tie(v.video_codec_profile, v.audio_codec_profile); }
inline auto Fields(const PlatformInfo& v) { return std::tie(v.platformName, v.deviceName, v.phoneName); }
inline auto Fields(const SoftwareVersion& v) {
  return std::tie(v.major_version, v.minor_version, v.build_number, v.mac, v.hwVersion, v.swVersion, v.sn);
}
inline auto Fields(const Capability& v) {
  return std::tie(v.content_sharing, v.record, v.centrol, v.coopshare, v.set_sharing_resolution, v.share_audio,
                  v.airplay, v.miracast, v.style, v.record_continueable, v.share_audio_hardware);
}
inline auto Fields(const HostInfo& v) {
  return std::tie(v.version, v.token, v.systemName, v.ssid, v.wifiPassword, v.protocolVersion, v.capability, v.conn,
                  v.hostProfile, v.platinfo, v.services, v.coopshare_token_valid, v.coopshare_auth_level,
                  v.host_version, v.support, v.diagnoseEnable, v.stCapability, v.autoshare, v.supportSilent,
                  v.usesrtp128, v.dpxbyod, v.dpxnetstate, v.ip);
}
inline auto Fields(const LoginInfo& v) {
  return std::tie(v.version, v.username, v.systemName, v.protocolVersion, v.capability, v.coopshare_token,
                  v.client_version, v.OSVersion, v.silent);
}
inline auto Fields(const DeviceInfo& v) {
  return std::tie(v.mac, v.hardwareVersion, v.softVersion, v.loaderVersion);
}
inline auto Fields(const ClientLoadingInfo& v) { return std::tie(v.clientInfo, v.platform, v.deviceInfo); }
inline auto Fields(const ClientBootInfo& v) {
  return std::tie(v.id, v.source, v.archiveSize, v.archiveCRC32, v.md5, v.versionFile, v.romVersion, v.error,
                  v.hardwareVersion, v.hardwareVersionPresent);
}
inline auto Fields(const DownloadRequestInfo& v) { return std::tie(v.platform, v.type, v.id, v.version); }
inline auto Fields(const DownloadServiceInfo& v) { return std::tie(v.error, v.port); }
inline auto Fields(const UpgradeIdInfo& v) { return std::tie(v.hwUpgradeId, v.swUpgradeId, v.ret); }
inline auto Fields(const ShareRouteInfo& v) { return std::tie(v.success, v.shareRoute, v.lang); }
inline auto Fields(const TransferProgress& v) { return std::tie(v.transferredSize, v.totalSize); }

template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, [](const auto& v) -> decltype(Fields(v)) { return Fields(v); });
}

using RegisteredModule = client_api::test::RegisteredModule<RpcClient>;
using client_api::test::Drain;
using client_api::test::LogCapture;

}  // namespace marl::rpc_client::api_test
