/*
 * Defines plain value types that carry the settings of a call from the caller to the media engine.
 * Most have a JsonFields overload that pairs each JSON key with a pointer to member; its pointer
 * argument only selects the overload by type and is never read. Types nest, so the description of
 * a VideoStreamInfo reaches down through TransportInfo to ChannelSettings, and that of a
 * VideoSessionInfo to its two config structs. Equality is memberwise and also covers members that
 * have no JSON key, so the two views of a type can differ.
 */
#pragma once

// Media sessions of a talk and what the talk receives: the point-to-point
// stream description with its transport, channels and codecs, the SFU session
// parameters and the subscription items. Key material (`svcCryptoKey`,
// `rtpKey`, `rtcpKey`, `rtpKeyParams`, `rtcpKeyParams`) is handed to the media
// engine and never logged. Members without a JSON key are set by the caller.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::video {

// One RTP channel of a stream.
struct __attribute__((visibility("default"))) ChannelSettings {
  int rtpPort = 0;
  int rtcpPort = 0;
  // Equality compares this and the other key strings too, so two channels that differ only in a
  // key are different channels.
  std::string svcCryptoKey;
  std::string ipAddr;
  std::string rtpKey;
  std::string rtcpKey;
  std::string encryptType;
  std::string rtpKeyParams;
  std::string rtcpKeyParams;
  bool operator==(const ChannelSettings&) const = default;
};
// All nine members are listed, the five key strings included. JSON text made from a channel
// therefore holds key material and must be kept out of logs as well.
constexpr auto JsonFields(const ChannelSettings*) {
  using R = ChannelSettings;
  // The member types differ, so the list is a tuple, not an array. A key is a literal independent
  // of the member name: renaming a member leaves the JSON unchanged as long as the literal stays.
  return std::tuple{Field("rtpPort", &R::rtpPort),           Field("rtcpPort", &R::rtcpPort),
                    Field("svcCryptoKey", &R::svcCryptoKey), Field("ipAddr", &R::ipAddr),
                    Field("rtpKey", &R::rtpKey),             Field("rtcpKey", &R::rtcpKey),
                    Field("encryptType", &R::encryptType),   Field("rtpKeyParams", &R::rtpKeyParams),
                    Field("rtcpKeyParams", &R::rtcpKeyParams)};
}

// Each direction has a full channel of its own, so ports, address and keys may differ between
// sending and receiving. Filling one channel does not fill the other.
struct __attribute__((visibility("default"))) TransportInfo {
  int transportId = 0;
  MediaDirection mediaDirection = MediaDirection::SendRecv;
  ChannelSettings channelSend;
  ChannelSettings channelReceive;
  bool operator==(const TransportInfo&) const = default;
};
constexpr auto JsonFields(const TransportInfo*) {
  using R = TransportInfo;
  return std::tuple{Field("transportId", &R::transportId), Field("mediaDirection", &R::mediaDirection),
                    Field("channelSend", &R::channelSend), Field("channelReceive", &R::channelReceive)};
}

// Limits for point-to-point streams. The counterpart for SFU sessions is SvcVisualConfig, and
// nothing here keeps the two in step.
struct __attribute__((visibility("default"))) AvcVisualConfig {
  int p2pUpMaxBandwidth = 0;
  int p2pUpSecondaryFlowBandwidthRate = 0;
  BandwidthAllocationMode p2pUpBandwidthAllocationMode = BandwidthAllocationMode::FrameRateFirst;
  int p2pDownMaxBandwidth = 0;
  bool operator==(const AvcVisualConfig&) const = default;
};
constexpr auto JsonFields(const AvcVisualConfig*) {
  using R = AvcVisualConfig;
  return std::tuple{Field("p2pUpMaxBandwidth", &R::p2pUpMaxBandwidth),
                    Field("p2pUpSecondaryFlowBandwidthRate", &R::p2pUpSecondaryFlowBandwidthRate),
                    Field("p2pUpBandwidthAllocationMode", &R::p2pUpBandwidthAllocationMode),
                    Field("p2pDownMaxBandwidth", &R::p2pDownMaxBandwidth)};
}

struct __attribute__((visibility("default"))) CodecParam {
  // A sorted map, so the order in which parameters were inserted affects neither equality nor
  // iteration.
  std::map<std::string, std::string> params;
  bool operator==(const CodecParam&) const = default;
};
// The struct keeps its own level in JSON: within a VideoCodec the map sits under "param" and then
// "params".
constexpr auto JsonFields(const CodecParam*) { return std::tuple{Field("params", &CodecParam::params)}; }

// A codec and its limits; `sampleRate` 0 stands for 90000.
struct __attribute__((visibility("default"))) VideoCodec {
  std::string name;
  int payload = 0;
  int bandWidth = 0;
  int sampleRate = 0;
  CodecProfile profile = CodecProfile::Baseline;
  int width = 0;
  int height = 0;
  int frameRate = 0;
  CodecParam param;
  bool operator==(const VideoCodec&) const = default;
};
// The nested `param` goes through the JsonFields overload of CodecParam, which is declared above.
constexpr auto JsonFields(const VideoCodec*) {
  using R = VideoCodec;
  return std::tuple{Field("name", &R::name),     Field("payload", &R::payload),     Field("bandWidth", &R::bandWidth),
                    Field("sampleRate", &R::sampleRate), Field("profile", &R::profile), Field("width", &R::width),
                    Field("height", &R::height), Field("frameRate", &R::frameRate), Field("param", &R::param)};
}

// Description of an AVC (point-to-point) stream.
struct __attribute__((visibility("default"))) VideoStreamInfo {
  int rtpKeepLiveTime = 0;
  std::string privateCapset;
  std::string conferenceUuid;
  int conferenceUserId = 0;
  TransportInfo stream;
  // Has no JSON key, so a description read from JSON into a fresh object keeps 2 until the caller
  // sets something else.
  int transport = 2;  // 4: no congestion control, decoded frames to the engine's own sink
  VideoCodec localCodec;
  VideoCodec remoteCodec;
  // The lists stand beside the single localCodec and remoteCodec. Nothing in the struct ties them
  // together, so whoever fills one has to fill the other as needed.
  std::vector<VideoCodec> localCodecs;
  std::vector<VideoCodec> remoteCodecs;
  int videoSize = 0;
  int frameRate = 0;
  std::string keyFrameReqMethod;
  AvcVisualConfig avcVisualConfig;
  // Also set by the caller only; without that it stays 1.
  int transportMode = 1;  // 2: no external transport
  bool auxFlag = false;
  bool enableDpxEncode = false;
  int auxValue = 0;
  bool enableCursorSplit = false;
  // The two sizes below start at 0, so setting this flag alone leaves a target of 0 by 0.
  bool needTransform = false;
  int transformWidth = 0;
  int transformHeight = 0;
  // The default 0 means that no cursor data is sent. Enabling enableCursorSplit does not change
  // this value.
  int version = 0;  // cursor data version; only 1 sends cursor data
  // Compares all 23 members although only 13 have a JSON key. With transport set to 4, a trip
  // through JSON into a fresh object yields 2, and the two objects are unequal.
  bool operator==(const VideoStreamInfo&) const = default;
};
// Ten members are left out on purpose of the caller's part: transport, transportMode and the eight
// from auxFlag to version. Set them after reading JSON, since the JSON text does not carry them.
constexpr auto JsonFields(const VideoStreamInfo*) {
  using R = VideoStreamInfo;
  return std::tuple{Field("rtpKeepLiveTime", &R::rtpKeepLiveTime),
                    Field("privateCapset", &R::privateCapset),
                    Field("conferenceUuid", &R::conferenceUuid),
                    Field("conferenceUserId", &R::conferenceUserId),
                    Field("stream", &R::stream),
                    Field("localCodec", &R::localCodec),
                    Field("remoteCodec", &R::remoteCodec),
                    Field("localCodecs", &R::localCodecs),
                    Field("remoteCodecs", &R::remoteCodecs),
                    Field("videoSize", &R::videoSize),
                    Field("frameRate", &R::frameRate),
                    Field("keyFrameReqMethod", &R::keyFrameReqMethod),
                    Field("avcVisualConfig", &R::avcVisualConfig)};
}

// A custom receive or send stream. No JSON form.
struct __attribute__((visibility("default"))) CustomStreamInfo {
  VideoCodec codec;
  std::string rtpKey;
  std::string rtcpKey;
  // Starts at 0 like transport below, whereas VideoStreamInfo starts at 1 and 2. Default objects
  // of the two types do not describe the same transport.
  int transportMode = 0;
  int transport = 0;
  bool operator==(const CustomStreamInfo&) const = default;
};

// The equality below needs Resolution to be comparable as well; otherwise the defaulted operator
// would be deleted.
struct __attribute__((visibility("default"))) SubscribeConfig {
  bool isHighPerformance = false;
  Resolution maxMainStreamSize;
  Resolution maxShareSize;
  int downMaxBandwidth = 0;
  bool operator==(const SubscribeConfig&) const = default;
};
constexpr auto JsonFields(const SubscribeConfig*) {
  using R = SubscribeConfig;
  return std::tuple{Field("isHighPerformance", &R::isHighPerformance),
                    Field("maxMainStreamSize", &R::maxMainStreamSize), Field("maxShareSize", &R::maxShareSize),
                    Field("downMaxBandwidth", &R::downMaxBandwidth)};
}

// The three enum members start at their Default values and the two limits at 0, so an untouched
// config holds no explicit choice.
struct __attribute__((visibility("default"))) SvcVisualConfig {
  int svcUpMaxBandwidth = 0;
  SvcUpNegotiationMode svcUpNegotiationMode = SvcUpNegotiationMode::Default;
  SvcResolution svcUpPortraitResolution = SvcResolution::Default;
  SvcResolution svcUpShareResolution = SvcResolution::Default;
  int svcDownMaxBandwidth = 0;
  bool operator==(const SvcVisualConfig&) const = default;
};
constexpr auto JsonFields(const SvcVisualConfig*) {
  using R = SvcVisualConfig;
  return std::tuple{Field("svcUpMaxBandwidth", &R::svcUpMaxBandwidth),
                    Field("svcUpNegotiationMode", &R::svcUpNegotiationMode),
                    Field("svcUpPortraitResolution", &R::svcUpPortraitResolution),
                    Field("svcUpShareResolution", &R::svcUpShareResolution),
                    Field("svcDownMaxBandwidth", &R::svcDownMaxBandwidth)};
}

// Parameters of an SFU (SVC) session.
struct __attribute__((visibility("default"))) VideoSessionInfo {
  std::string meetingId;
  int userId = 0;
  // Separate from the limits in subscribeConfig and svcVisualConfig. Setting one bandwidth leaves
  // the others as they were.
  int maxBandwidth = 0;
  int maxWidth = 0;
  int maxHeight = 0;
  int maxSmoothShareWidth = 0;
  int maxSmoothShareHeight = 0;
  bool enableHdSmoothShare = false;
  UhdEncodeStrategy uhdEncodeStrategy = UhdEncodeStrategy::Default;
  bool mainStream4KEnable = false;
  // Holds a downlink limit of its own, downMaxBandwidth, next to svcDownMaxBandwidth in
  // svcVisualConfig. The struct does not reconcile them.
  SubscribeConfig subscribeConfig;
  std::string meetingNumber;
  long long joinTime = 0;
  SvcVisualConfig svcVisualConfig;
  SecretLevel secretLevel = SecretLevel::None;
  ClientUsageType clientUsageType = ClientUsageType::Client;
  bool operator==(const VideoSessionInfo&) const = default;
};
// All 16 members have a key here, unlike in VideoStreamInfo. A new member without a Field entry
// would still take part in equality but be absent from the JSON.
constexpr auto JsonFields(const VideoSessionInfo*) {
  using R = VideoSessionInfo;
  return std::tuple{Field("meetingId", &R::meetingId),
                    Field("userId", &R::userId),
                    Field("maxBandwidth", &R::maxBandwidth),
                    Field("maxWidth", &R::maxWidth),
                    Field("maxHeight", &R::maxHeight),
                    Field("maxSmoothShareWidth", &R::maxSmoothShareWidth),
                    Field("maxSmoothShareHeight", &R::maxSmoothShareHeight),
                    Field("enableHdSmoothShare", &R::enableHdSmoothShare),
                    Field("uhdEncodeStrategy", &R::uhdEncodeStrategy),
                    Field("mainStream4KEnable", &R::mainStream4KEnable),
                    Field("subscribeConfig", &R::subscribeConfig),
                    Field("meetingNumber", &R::meetingNumber),
                    Field("joinTime", &R::joinTime),
                    Field("svcVisualConfig", &R::svcVisualConfig),
                    Field("secretLevel", &R::secretLevel),
                    Field("clientUsageType", &R::clientUsageType)};
}

// Network hint for an AVC session. No JSON form.
struct __attribute__((visibility("default"))) AvcNetworkInfo {
  // Both values start at 0, so a default object cannot be told apart from one explicitly set to
  // zeros.
  int bandwidth = 0;
  int netprob = 0;
  bool operator==(const AvcNetworkInfo&) const = default;
};

// One subscription of the SFU session.
struct __attribute__((visibility("default"))) SubscribeItem {
  // Video_IpcClient::Subscribe takes whole items to add but plain ints to remove.
  int videoId = 0;
  int width = 0;
  int height = 0;
  int fps = 0;
  int displayWidth = 0;
  int displayHeight = 0;
  bool isPreSubscribe = false;
  std::string subjectId;
  bool isTelepresence = false;
  ShareMode shareMode = ShareMode::Unknown;
  // Covers all ten members. Items with the same videoId at 1280x720 and 640x360 are unequal, so
  // compare videoId alone to find an entry whose size may have changed.
  bool operator==(const SubscribeItem&) const = default;
};
constexpr auto JsonFields(const SubscribeItem*) {
  using R = SubscribeItem;
  return std::tuple{Field("videoId", &R::videoId),
                    Field("width", &R::width),
                    Field("height", &R::height),
                    Field("fps", &R::fps),
                    Field("displayWidth", &R::displayWidth),
                    Field("displayHeight", &R::displayHeight),
                    Field("isPreSubscribe", &R::isPreSubscribe),
                    Field("subjectId", &R::subjectId),
                    Field("isTelepresence", &R::isTelepresence),
                    Field("shareMode", &R::shareMode)};
}

// One requested size and rate within a SwitchSubscribeItem. It has no JSON form; such items reach
// handlers as objects through VideoSignals::onSwitchSubscribe.
struct __attribute__((visibility("default"))) SwitchResolution {
  int width = 0;
  int height = 0;
  int fps = 0;
  bool operator==(const SwitchResolution&) const = default;
};

// One user of a switch subscription; each resolution becomes one subscription.
struct __attribute__((visibility("default"))) SwitchSubscribeItem {
  int userId = 0;
  // A user with two entries yields two subscriptions, and an empty list yields none. Order counts
  // in equality: the same two sizes swapped make a different item.
  std::vector<SwitchResolution> resolutions;
  bool operator==(const SwitchSubscribeItem&) const = default;
};

// Pairs a user with a level for use in memory; there is no JSON form, and the struct does not
// limit the range of `level`.
struct __attribute__((visibility("default"))) UserSignalData {
  int userId = 0;
  int level = 0;
  bool operator==(const UserSignalData&) const = default;
};

}  // namespace marl::video
