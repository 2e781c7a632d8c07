#pragma once

// A scripted RPC client module for the client API tests, and the record
// comparison they use; the rest comes from client_api::test.

#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "marl/response.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::rpc_client::api_test {

// The scripted RPC client module of the shared module fakes.
using FakeRpcClient = marl::rpc_client::test::FakeRpcClient;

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
