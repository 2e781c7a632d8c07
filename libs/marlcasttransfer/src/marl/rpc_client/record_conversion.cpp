/*
 * Copies RPC data between the Thrift schema structs and the client's own records, so code that
 * works on the records needs no schema types. ToRecord is one overload set picked by argument
 * type, and nested structs go through the same set, as when a projection status converts its
 * resolution. ToSchema runs the other way, for what the client sends. The functions keep no state
 * and reject no values. Enums mostly cross as plain numbers, while the resolution type has an
 * explicit mapping to and from the host's numbering.
 */
#include "record_conversion.h"

namespace marl::rpc_client {

MediaInfo ToRecord(const PJ::MediaInfo& in) {
  MediaInfo out;
  out.ip = in.ip;
  out.video.ip = in.video.ip;
  out.video.rtpPort = in.video.rtpPort;
  out.video.rtcpPort = in.video.rtcpPort;
  // The record holds the schema enum as an int, and ToSchema casts it back, so a number without a
  // matching enumerator passes through unchanged instead of failing here.
  out.video.dataFlow = static_cast<int>(in.video.dataFlow);
  const PJ::VideoCodec& codec = in.video.codes;
  out.video.codes.name = codec.name;
  out.video.codes.profileIDC = codec.profileIDC;
  out.video.codes.bitrate = codec.bitrate;
  out.video.codes.payload = codec.payload;
  out.video.codes.framerate = codec.framerate;
  out.video.codes.width = codec.width;
  out.video.codes.height = codec.height;
  out.video.codes.imagequality = codec.imagequality;
  out.video.codes.roundFrame = codec.roundFrame;
  out.video.codes.key = codec.key;
  out.video.codes.rtcpkey = codec.rtcpkey;
  // Thrift's __isset bit separates a key the host sent from one left at its default, which the
  // string alone cannot show. The record has no such bits of its own, so the flag is copied beside
  // the value.
  out.video.codes.keyPresent = codec.__isset.key;
  out.video.codes.rtcpkeyPresent = codec.__isset.rtcpkey;
  out.video.cursorRtpPort = in.video.cursorRtpPort;
  out.video.cursorRtcpPort = in.video.cursorRtcpPort;
  out.audio.ip = in.audio.ip;
  out.audio.rtpPort = in.audio.rtpPort;
  out.audio.rtcpPort = in.audio.rtcpPort;
  out.audio.samplesPerSec = in.audio.samplesPerSec;
  out.audio.bitsPerSample = in.audio.bitsPerSample;
  out.audio.channels = in.audio.channels;
  out.audio.ptime = in.audio.ptime;
  out.audio.key = in.audio.key;
  out.audio.forceWlan = in.audio.forceWlan;
  out.audio.keyPresent = in.audio.__isset.key;
  out.rdp.port = in.rdp.port;
  out.rdp.touchPiont = in.rdp.touchPiont;
  out.supportChangeVideoPort = in.supportChangeVideoPort;
  out.SpecifyResolution = in.SpecifyResolution;
  out.supportChangeAudioPort = in.supportChangeAudioPort;
  out.supportChangeAudioPortPresent = in.__isset.supportChangeAudioPort;
  return out;
}

// Nested structs are built from the inside out. Each __set_ call copies its argument, so codec
// must be complete before it goes into video, and video before it goes into out; a field set
// afterwards would not reach the result.
PJ::MediaInfo ToSchema(const MediaInfo& in) {
  PJ::MediaInfo out;
  // The setters do more than assign: for an optional field Thrift writes the value only if its
  // __isset bit is on, and the setter turns that bit on. Plain assignment would leave such a field
  // out of the message.
  out.__set_ip(in.ip);
  PJ::VideoInfo video;
  video.__set_ip(in.video.ip);
  video.__set_rtpPort(in.video.rtpPort);
  video.__set_rtcpPort(in.video.rtcpPort);
  video.__set_dataFlow(static_cast<PJ::dataflowType::type>(in.video.dataFlow));
  PJ::VideoCodec codec;
  const VideoCodec& c = in.video.codes;
  codec.__set_name(c.name);
  codec.__set_profileIDC(c.profileIDC);
  codec.__set_bitrate(c.bitrate);
  codec.__set_payload(c.payload);
  codec.__set_framerate(c.framerate);
  codec.__set_width(c.width);
  codec.__set_height(c.height);
  codec.__set_imagequality(c.imagequality);
  codec.__set_roundFrame(c.roundFrame);
  // A record whose keyPresent is false still yields a key marked as set, so going from host to
  // record and back does not restore the absence.
  codec.__set_key(c.key);
  codec.__set_rtcpkey(c.rtcpkey);
  video.__set_codes(codec);
  video.__set_cursorRtpPort(in.video.cursorRtpPort);
  video.__set_cursorRtcpPort(in.video.cursorRtcpPort);
  out.__set_video(video);
  PJ::AudioInfo audio;
  audio.__set_ip(in.audio.ip);
  audio.__set_rtpPort(in.audio.rtpPort);
  audio.__set_rtcpPort(in.audio.rtcpPort);
  audio.__set_samplesPerSec(in.audio.samplesPerSec);
  audio.__set_bitsPerSample(in.audio.bitsPerSample);
  audio.__set_channels(in.audio.channels);
  audio.__set_ptime(in.audio.ptime);
  audio.__set_key(in.audio.key);
  audio.__set_forceWlan(in.audio.forceWlan);
  out.__set_audio(audio);
  PJ::RDPInfo rdp;
  rdp.__set_port(in.rdp.port);
  rdp.__set_touchPiont(in.rdp.touchPiont);
  out.__set_rdp(rdp);
  out.__set_supportChangeVideoPort(in.supportChangeVideoPort);
  out.__set_SpecifyResolution(in.SpecifyResolution);
  out.__set_supportChangeAudioPort(in.supportChangeAudioPort);
  return out;
}

CastStatus ToRecord(const PJ::ProjectionStatus& in) {
  CastStatus out;
  out.sharing = in.sharing;
  out.recording = in.recording;
  out.hasShare = in.hasShare;
  out.recvShare = in.recvShare;
  out.active = in.active;
  out.resolution = ToRecord(in.resolution);
  return out;
}

ShareInfo ToRecord(const PJ::ShareInfo& in) { return ShareInfo{in.senderName}; }

// The braces fill the record by position, so their order must follow the field order in
// CoopshareStatus. The same holds for the other one-line conversions here: swapping two neighbours
// of the same type would still compile and silently exchange their values.
CoopshareStatus ToRecord(const PJ::CoopshareStatus& in) {
  return CoopshareStatus{in.ip, in.port, static_cast<int>(in.type)};
}

CoopshareUploadResultInfo ToRecord(const PJ::CoopshareUploadResultInfo& in) {
  CoopshareUploadResultInfo out;
  out.type = static_cast<int>(in.type);
  out.code = static_cast<int>(in.code);
  out.errorcode = in.errorcode;
  out.url = in.url;
  out.password = in.password;
  out.shareValidTime = in.shareValidTime;
  out.ownerName = in.ownerName;
  out.ownerNum = in.ownerNum;
  return out;
}

DeviceResolution ToRecord(const PJ::DevcieResolution& in) { return DeviceResolution{in.width, in.height, in.fps}; }

ByodInfo ToRecord(const PJ::BYODInfo& in) { return ByodInfo{in.enable, in.support, in.dpx8enable}; }

// Host numbers 2, 0 and 7 all give RT_720P, so an unknown number falls back to the lower
// resolution instead of failing. The trip back is therefore not exact: 7 becomes RT_720P and
// returns to the host as 2.
ResolutionType ResolutionFromHost(int type) { return type == 1 ? ResolutionType::RT_1080P : ResolutionType::RT_720P; }

int ResolutionToHost(ResolutionType type) { return type == ResolutionType::RT_1080P ? 1 : 2; }

namespace {

// Used by the HostInfo conversion below and local to this file. It must be declared before that
// function, because the call there finds it by ordinary name lookup.
SoftwareVersion ToRecord(const LOGIN::software_version& in) {
  SoftwareVersion out;
  out.major_version = in.major_version;
  out.minor_version = in.minor_version;
  out.build_number = in.build_number;
  out.mac = in.mac;
  out.hwVersion = in.hwVersion;
  out.swVersion = in.swVersion;
  out.sn = in.sn;
  return out;
}

}  // namespace

// The result carries the session token and the Wi-Fi password exactly as the host sent them, so
// the record must not be logged as a whole.
HostInfo ToRecord(const LOGIN::HostInfo& in, const std::string& ip) {
  HostInfo out;
  out.version = in.version;
  out.token = in.token;
  out.systemName = in.systemName;
  out.ssid = in.ssid;
  out.wifiPassword = in.wifiPassword;
  out.protocolVersion = in.protocolVersion;
  out.capability = in.capability;
  out.conn = ConnectionInfo{in.conn.keepinterval, in.conn.keepcount, in.conn.reconnect_timeout, in.conn.ping_port};
  out.hostProfile = HostProfile{in.hostProfile.video_codec_profile, in.hostProfile.audio_codec_profile};
  out.platinfo = PlatformInfo{in.platinfo.platformName, in.platinfo.deviceName, in.platinfo.phoneName};
  // Ports keep the order of the host's service list, so an index means the same service in both.
  // An empty list gives an empty vector.
  out.services.reserve(in.services.size());
  for (const auto& service : in.services) out.services.push_back(service.port);
  out.coopshare_token_valid = in.coopshare_token_valid;
  out.coopshare_auth_level = in.coopshare_auth_level;
  out.host_version = ToRecord(in.host_version);
  out.support = in.support;
  out.diagnoseEnable = in.diagnoseEnable;
  const LOGIN::Capability& cap = in.stCapability;
  out.stCapability.content_sharing = cap.content_sharing;
  out.stCapability.record = cap.record;
  out.stCapability.centrol = cap.centrol;
  out.stCapability.coopshare = cap.coopshare;
  out.stCapability.set_sharing_resolution = cap.set_sharing_resolution;
  out.stCapability.share_audio = cap.share_audio;
  out.stCapability.airplay = cap.airplay;
  out.stCapability.miracast = cap.miracast;
  out.stCapability.style = cap.style;
  out.stCapability.record_continueable = cap.record_continueable;
  out.stCapability.share_audio_hardware = cap.share_audio_hardware;
  out.autoshare = in.autoshare;
  out.supportSilent = in.supportSilent;
  out.usesrtp128 = in.usesrtp128;
  out.dpxbyod = in.dpxbyod;
  out.dpxnetstate = in.dpxnetstate;
  out.ip = ip;
  return out;
}

LOGIN::DownloadRequestInfo ToSchema(const DownloadRequestInfo& in) {
  LOGIN::DownloadRequestInfo out;
  out.__set_platform(static_cast<LOGIN::ClientPlatform::type>(in.platform));
  out.__set_type(static_cast<LOGIN::DownloadMethod::type>(in.type));
  out.__set_id(in.id);
  out.__set_version(in.version);
  return out;
}

// Error comes first and port second, the same layout RequestDownload relies on when it builds its
// own answer without asking the host.
DownloadServiceInfo ToRecord(const LOGIN::DownloadServiceInfo& in) {
  return DownloadServiceInfo{static_cast<int>(in.error), in.port};
}

LOGIN::ClientLoadingInfo ToSchema(const ClientLoadingInfo& in) {
  LOGIN::ClientLoadingInfo out;
  out.__set_platform(static_cast<LOGIN::ClientPlatform::type>(in.platform));
  LOGIN::DeviceInfo device;
  device.__set_mac(in.deviceInfo.mac);
  device.__set_hardwareVersion(in.deviceInfo.hardwareVersion);
  device.__set_softVersion(in.deviceInfo.softVersion);
  device.__set_loaderVersion(in.deviceInfo.loaderVersion);
  out.__set_deviceInfo(device);
  return out;
}

ClientBootInfo ToRecord(const LOGIN::ClientBootInfo& in) {
  ClientBootInfo out;
  out.id = in.id;
  out.source = static_cast<int>(in.source);
  out.archiveSize = in.archiveSize;
  out.archiveCRC32 = in.archiveCRC32;
  out.md5 = in.md5;
  out.versionFile = in.versionFile;
  out.romVersion = in.romVersion;
  out.error = static_cast<int>(in.error);
  out.hardwareVersion = in.hardwareVersion;
  // Lets a reader of the record tell a hardware version that was sent from one the host left out.
  out.hardwareVersionPresent = in.__isset.hardwareVersion;
  return out;
}

// Hardware id, software id, then result code. GetUpgradeIdInfoByFile fills this record by position
// too, so a change in its field order has to be made in both places.
UpgradeIdInfo ToRecord(const LOGIN::UpgradeIdInfo& in) { return UpgradeIdInfo{in.hwUpgradeId, in.swUpgradeId, in.ret}; }

PodShareInfo ToRecord(const DPX::ShareInfo& in) { return PodShareInfo{in.codec, in.width, in.height, in.touchport}; }

}  // namespace marl::rpc_client
