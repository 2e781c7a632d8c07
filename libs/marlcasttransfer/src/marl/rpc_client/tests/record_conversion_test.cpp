#include <gtest/gtest.h>

#include "beamora/testing/thrift/memory_wire.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "record_conversion.h"

namespace marl::rpc_client {
namespace {

using beamora::testing::thrift::Deserialize;
using beamora::testing::thrift::Serialize;

// What a peer reading our bytes gets, field-set flags included.
template <typename T>
T OverTheWire(const T& value) {
  T read;
  Deserialize(Serialize(value), read);
  return read;
}

TEST(RpcRecordConversion, DefaultMediaInfoSendsItsDefaultsAsEveryField) {
  const PJ::MediaInfo sent = OverTheWire(ToSchema(MediaInfo()));
  EXPECT_EQ(sent.video.codes.width, 1920);
  EXPECT_EQ(sent.video.codes.height, 1080);
  EXPECT_EQ(sent.video.codes.framerate, 15);
  EXPECT_EQ(sent.video.codes.bitrate, 512000);
  EXPECT_EQ(sent.video.codes.payload, 102);
  EXPECT_EQ(sent.video.codes.profileIDC, 100);
  EXPECT_EQ(sent.video.codes.imagequality, 90);
  EXPECT_EQ(static_cast<int>(sent.video.dataFlow), 1);
  EXPECT_EQ(sent.audio.samplesPerSec, 16000);
  EXPECT_EQ(sent.audio.bitsPerSample, 16);
  EXPECT_EQ(sent.audio.channels, 2);
  EXPECT_EQ(sent.audio.ptime, 10);
  EXPECT_EQ(sent.rdp.port, 0);
  EXPECT_EQ(sent.rdp.touchPiont, 1);
  // Every optional field goes on the wire, keys included.
  EXPECT_TRUE(sent.video.codes.__isset.key);
  EXPECT_TRUE(sent.video.codes.__isset.rtcpkey);
  EXPECT_TRUE(sent.audio.__isset.key);
  EXPECT_TRUE(sent.__isset.supportChangeAudioPort);
}

TEST(RpcRecordConversion, PresentFlagsFollowTheHostsFieldSetFlags) {
  struct Case {
    bool videoKeySet, rtcpKeySet, audioKeySet, audioPortSet;
  };
  // A peer that leaves fields out gives unset flags; one that sends them, even
  // empty, gives set flags.
  for (const Case c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{true, true, true, true}}) {
    PJ::MediaInfo host;
    host.video.codes.rtcpkey = c.rtcpKeySet ? "rk" : "";
    host.video.codes.__isset.key = c.videoKeySet;
    host.video.codes.__isset.rtcpkey = c.rtcpKeySet;
    host.audio.__isset.key = c.audioKeySet;
    host.__isset.supportChangeAudioPort = c.audioPortSet;
    host.video.codes.width = 640;
    const MediaInfo record = ToRecord(host);
    EXPECT_EQ(record.video.codes.keyPresent, c.videoKeySet);
    EXPECT_EQ(record.video.codes.rtcpkeyPresent, c.rtcpKeySet);
    EXPECT_EQ(record.audio.keyPresent, c.audioKeySet);
    EXPECT_EQ(record.supportChangeAudioPortPresent, c.audioPortSet);
    EXPECT_EQ(record.video.codes.width, 640);
    EXPECT_EQ(record.video.codes.rtcpkey, c.rtcpKeySet ? "rk" : "");
  }
}

TEST(RpcRecordConversion, MediaInfoRoundTripKeepsEveryField) {
  MediaInfo in;
  in.ip = "10.0.0.1";
  in.video = VideoInfo{"10.0.0.2", 5000, 5001, 3, VideoCodec{"h264", 66, 1000, 96, 30, 1280, 720, 70, 2, "k", "r"},
                       6000, 6001};
  in.audio = AudioInfo{"10.0.0.3", 7000, 7001, 48000, 24, 1, 20, "ak", true};
  in.rdp = RDPInfo{9000, 5};
  in.supportChangeVideoPort = true;
  in.SpecifyResolution = true;
  in.supportChangeAudioPort = true;
  const MediaInfo out = ToRecord(OverTheWire(ToSchema(in)));
  EXPECT_EQ(out.ip, in.ip);
  EXPECT_EQ(out.video.ip, in.video.ip);
  EXPECT_EQ(out.video.cursorRtcpPort, 6001);
  EXPECT_EQ(out.video.dataFlow, 3);
  EXPECT_EQ(out.video.codes.name, "h264");
  EXPECT_EQ(out.video.codes.roundFrame, 2);
  EXPECT_EQ(out.video.codes.rtcpkey, "r");
  EXPECT_EQ(out.audio.samplesPerSec, 48000);
  EXPECT_TRUE(out.audio.forceWlan);
  EXPECT_EQ(out.rdp.touchPiont, 5);
  EXPECT_TRUE(out.supportChangeVideoPort && out.SpecifyResolution && out.supportChangeAudioPort);
  EXPECT_TRUE(out.supportChangeAudioPortPresent);
}

TEST(RpcRecordConversion, ResolutionTypeNumbersBothWays) {
  const std::pair<int, ResolutionType> fromHost[] = {
      {1, ResolutionType::RT_1080P}, {2, ResolutionType::RT_720P}, {0, ResolutionType::RT_720P},
      {5, ResolutionType::RT_720P}};
  for (auto [number, type] : fromHost) EXPECT_EQ(ResolutionFromHost(number), type) << number;
  EXPECT_EQ(ResolutionToHost(ResolutionType::RT_1080P), 1);
  EXPECT_EQ(ResolutionToHost(ResolutionType::RT_720P), 2);
  EXPECT_EQ(ResolutionToHost(static_cast<ResolutionType>(7)), 2);
}

TEST(RpcRecordConversion, HostInfoKeepsServicePortsAndTheSessionAddress) {
  LOGIN::HostInfo host;
  host.token = "t";
  host.protocolVersion = "1.0.0.2";
  for (int port : {64302, 64304, 64305}) {
    LOGIN::ServiceInfo service;
    service.port = port;
    host.services.push_back(service);
  }
  host.host_version.sn = "SN";
  host.host_version.auth_version = 9;
  host.stCapability.style = "s";
  host.stCapability.share_audio_hardware = true;
  host.dpxnetstate = -7;
  const HostInfo record = ToRecord(host, "192.168.1.9");
  EXPECT_EQ(record.services, (std::vector<int>{64302, 64304, 64305}));
  EXPECT_EQ(record.ip, "192.168.1.9");
  EXPECT_EQ(record.host_version.sn, "SN");
  EXPECT_EQ(record.stCapability.style, "s");
  EXPECT_TRUE(record.stCapability.share_audio_hardware);
  EXPECT_EQ(record.dpxnetstate, -7);
  EXPECT_TRUE(ToRecord(LOGIN::HostInfo(), "").services.empty());
}

TEST(RpcRecordConversion, RecordDefaults) {
  const ClientBootInfo boot;
  EXPECT_EQ(boot.id, -1);
  EXPECT_EQ(boot.source, 1);
  EXPECT_EQ(boot.archiveSize, -1);
  EXPECT_EQ(boot.archiveCRC32, -1);
  EXPECT_EQ(boot.error, 6);
  EXPECT_FALSE(boot.hardwareVersionPresent);
  const UpgradeIdInfo upgrade;
  EXPECT_EQ(upgrade.hwUpgradeId, -1);
  EXPECT_EQ(upgrade.swUpgradeId, -1);
  EXPECT_EQ(upgrade.ret, -1);
  EXPECT_EQ(DownloadServiceInfo().error, 6);
  EXPECT_EQ(DownloadServiceInfo().port, -1);
  EXPECT_EQ(TransferProgress().transferredSize, -1);
  EXPECT_EQ(TransferProgress().totalSize, -1);
  EXPECT_FALSE(ShareRouteInfo().success);
  EXPECT_STREQ(ConnectStateText(ConnectState::Reconnecting), "ConnectState::Reconnecting");
  EXPECT_STREQ(ConnectStateText(static_cast<ConnectState>(9)), "");
}

TEST(RpcRecordConversion, LoginRequestsAndAnswers) {
  ClientLoadingInfo loading;
  loading.clientInfo.version = "ignored";
  loading.platform = 3;
  loading.deviceInfo = DeviceInfo{"aa:bb", "hw1", "sw1", "ld1"};
  const LOGIN::ClientLoadingInfo sent = ToSchema(loading);
  EXPECT_EQ(static_cast<int>(sent.platform), 3);
  EXPECT_EQ(sent.deviceInfo.loaderVersion, "ld1");
  EXPECT_EQ(sent.clientInfo.version, LOGIN::LoginInfo().version);

  LOGIN::ClientBootInfo boot;
  boot.id = 4;
  boot.__set_hardwareVersion("hw");
  const ClientBootInfo bootRecord = ToRecord(OverTheWire(boot));
  EXPECT_EQ(bootRecord.id, 4);
  EXPECT_TRUE(bootRecord.hardwareVersionPresent);
  EXPECT_FALSE(ToRecord(LOGIN::ClientBootInfo()).hardwareVersionPresent);

  const LOGIN::DownloadRequestInfo request = ToSchema(DownloadRequestInfo{1, 2, 3, "v"});
  EXPECT_EQ(request.id, 3);
  EXPECT_EQ(request.version, "v");

  DPX::ShareInfo pod;
  pod.codec = "h264";
  pod.width = 1920;
  pod.height = 1080;
  pod.touchport = 7;
  const PodShareInfo podRecord = ToRecord(pod);
  EXPECT_EQ(podRecord.codec, "h264");
  EXPECT_EQ(podRecord.touchport, 7);
}

}  // namespace
}  // namespace marl::rpc_client
