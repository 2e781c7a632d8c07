/*
 * Defines plain records for video measurements and, for those that travel as JSON, a table pairing
 * keys with members. Records nest from detail to summary: channel figures sit inside stream
 * statistics, and encoder or decoder entries form a list beside the network figures of the same
 * direction. The unnamed pointer argument of JsonFields only picks the overload, so a nested
 * record is described by its own table, not by its parent's. The Sfu records have no table.
 * Nothing here shares state or needs an order of calls, and equality compares member by member.
 */
#pragma once

// What the video module measures and what an SFU host reports: channel and
// session statistics, send and receive reports, SFU notification records and
// the position of a shared window. Plain values with the conventions of
// video_frame_types.h; `float` travels as a JSON number.

#include <string>
#include <tuple>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::video {

// Statistics of one media channel. `signalStrength`: 1 poor, 2 fair, 3 good.
struct __attribute__((visibility("default"))) VideoChannelStats {
  // Positional initialisers follow the declaration order, and most members are int, so moving one
  // would silently hand callers' values to the wrong member. Adding one changes the size of an
  // exported type, so code using it has to be rebuilt.
  int userId = 0;
  ChannelCodec codec = ChannelCodec::None;
  ChannelProfile profile = ChannelProfile::None;
  int width = 0;
  int height = 0;
  int frameRate = 0;
  int bitRate = 0;
  int lossRate = 0;
  int totalLossPackets = 0;
  int jitter = 0;
  int rtt = 0;
  int predictedRtt = 0;
  int signalStrength = 0;
  bool enable = false;
  // Starts at -1, unlike the other numbers here, so an unfilled record differs from one with an
  // allocation of 0. Leave -1 out of sums: 300 plus an unset entry would give 299.
  int allocateBitRate = -1;
  int bandwidthEstimation = 0;
  bool operator==(const VideoChannelStats&) const = default;
};
// The body cannot read through the nameless pointer, so a null pointer of the right type is
// enough. Argument-dependent lookup finds the overload because it lives in the record's own
// namespace.
constexpr auto JsonFields(const VideoChannelStats*) {
  using R = VideoChannelStats;
  // The key is a string of its own: renaming a member leaves the JSON alone, while editing the
  // string changes the format. A member left out of this list still takes part in equality but has
  // no key.
  return std::tuple{Field("userId", &R::userId),
                    Field("codec", &R::codec),
                    Field("profile", &R::profile),
                    Field("width", &R::width),
                    Field("height", &R::height),
                    Field("frameRate", &R::frameRate),
                    Field("bitRate", &R::bitRate),
                    Field("lossRate", &R::lossRate),
                    Field("totalLossPackets", &R::totalLossPackets),
                    Field("jitter", &R::jitter),
                    Field("rtt", &R::rtt),
                    Field("predictedRtt", &R::predictedRtt),
                    Field("signalStrength", &R::signalStrength),
                    Field("enable", &R::enable),
                    Field("allocateBitRate", &R::allocateBitRate),
                    Field("bandwidthEstimation", &R::bandwidthEstimation)};
}

// Both send and recv exist by value even if no channel ran; an untouched one shows enable false
// and allocateBitRate -1. recvList may be empty while recv holds data, and nothing here keeps the
// two in step.
struct __attribute__((visibility("default"))) VideoStreamStats {
  VideoType type = VideoType::Video;
  VideoChannelStats send;
  VideoChannelStats recv;
  std::vector<VideoChannelStats> recvList;
  int signalStrength = 0;
  int sendBandwidth = 0;
  int recvBandwidth = 0;
  bool operator==(const VideoStreamStats&) const = default;
};
constexpr auto JsonFields(const VideoStreamStats*) {
  using R = VideoStreamStats;
  return std::tuple{Field("type", &R::type),
                    Field("send", &R::send),
                    Field("recv", &R::recv),
                    Field("recvList", &R::recvList),
                    Field("signalStrength", &R::signalStrength),
                    Field("sendBandwidth", &R::sendBandwidth),
                    Field("recvBandwidth", &R::recvBandwidth)};
}

struct __attribute__((visibility("default"))) SendNetInfo {
  // An RTP SSRC is an unsigned 32-bit number, but this is an int: 4000000000 held in 32 bits reads
  // as -294967296. Convert both sides to the same type before comparing.
  int ssrc = 0;
  int rtt = 0;
  int jitter = 0;
  int lossRate = 0;
  int bandwidthEstimation = 0;
  int allocateBitrate = 0;
  int bandwidthFromReceiver = 0;
  int sendBitrate = 0;
  int fecBitrate = 0;
  int nackBitrate = 0;
  int pacedSendDelay = 0;
  bool operator==(const SendNetInfo&) const = default;
};
constexpr auto JsonFields(const SendNetInfo*) {
  using R = SendNetInfo;
  // JSON keys are case-sensitive: this table has allocateBitrate with a small r, the channel
  // statistics allocateBitRate with a capital R. Keys cannot be copied from one table to the
  // other.
  return std::tuple{Field("ssrc", &R::ssrc),
                    Field("rtt", &R::rtt),
                    Field("jitter", &R::jitter),
                    Field("lossRate", &R::lossRate),
                    Field("bandwidthEstimation", &R::bandwidthEstimation),
                    Field("allocateBitrate", &R::allocateBitrate),
                    Field("bandwidthFromReceiver", &R::bandwidthFromReceiver),
                    Field("sendBitrate", &R::sendBitrate),
                    Field("fecBitrate", &R::fecBitrate),
                    Field("nackBitrate", &R::nackBitrate),
                    Field("pacedSendDelay", &R::pacedSendDelay)};
}

struct __attribute__((visibility("default"))) VideoEncodeInfo {
  EncodeMode encMode = EncodeMode::None;
  std::string codecType;
  int encWidth = 0;
  int encHeight = 0;
  int encFps = 0;
  int encBitrate = 0;
  // QP values are whole numbers, so a mean of 27.5 assigned here is cut to 27. In video codecs a
  // lower QP means finer quantisation, so the smallest QP marks the least compressed end.
  int encAvgQp = 0;
  int encMaxQp = 0;
  int encMinQp = 0;
  int encIAvgQp = 0;
  int encIdrFrameNum = 0;
  int encAvgTime = 0;
  int cap2SendMaxTime = 0;
  int encHighDelayFrameNum = 0;
  int bigFrameNum = 0;
  int recvReqKeyFrameNum = 0;
  int ltrMarkFrequency = 0;
  int rawImageMos = 0;
  int codedImageMos = 0;
  bool operator==(const VideoEncodeInfo&) const = default;
};
constexpr auto JsonFields(const VideoEncodeInfo*) {
  using R = VideoEncodeInfo;
  return std::tuple{Field("encMode", &R::encMode),
                    Field("codecType", &R::codecType),
                    Field("encWidth", &R::encWidth),
                    Field("encHeight", &R::encHeight),
                    Field("encFps", &R::encFps),
                    Field("encBitrate", &R::encBitrate),
                    Field("encAvgQp", &R::encAvgQp),
                    Field("encMaxQp", &R::encMaxQp),
                    Field("encMinQp", &R::encMinQp),
                    Field("encIAvgQp", &R::encIAvgQp),
                    Field("encIdrFrameNum", &R::encIdrFrameNum),
                    Field("encAvgTime", &R::encAvgTime),
                    Field("cap2SendMaxTime", &R::cap2SendMaxTime),
                    Field("encHighDelayFrameNum", &R::encHighDelayFrameNum),
                    Field("bigFrameNum", &R::bigFrameNum),
                    Field("recvReqKeyFrameNum", &R::recvReqKeyFrameNum),
                    Field("ltrMarkFrequency", &R::ltrMarkFrequency),
                    Field("rawImageMos", &R::rawImageMos),
                    Field("codedImageMos", &R::codedImageMos)};
}

// Zero or more encoder entries share one captureFps and one dataCapAvgTime. Equality respects
// order: the same two entries in swapped places make the records unequal.
struct __attribute__((visibility("default"))) SendStreamInfo {
  std::vector<VideoEncodeInfo> videoEncodeInfos;
  int captureFps = 0;
  int dataCapAvgTime = 0;
  bool operator==(const SendStreamInfo&) const = default;
};
constexpr auto JsonFields(const SendStreamInfo*) {
  using R = SendStreamInfo;
  return std::tuple{Field("videoEncodeInfos", &R::videoEncodeInfos), Field("captureFps", &R::captureFps),
                    Field("dataCapAvgTime", &R::dataCapAvgTime)};
}

struct __attribute__((visibility("default"))) VideoSendMetrics {
  SendNetInfo sendNetInfo;
  SendStreamInfo sendStreamInfo;
  bool operator==(const VideoSendMetrics&) const = default;
};
constexpr auto JsonFields(const VideoSendMetrics*) {
  using R = VideoSendMetrics;
  return std::tuple{Field("sendNetInfo", &R::sendNetInfo), Field("sendStreamInfo", &R::sendStreamInfo)};
}

// Repeats four keys of SendNetInfo, so only the enclosing JSON object tells a receive rtt from a
// send rtt. The structs are unrelated types and cannot be assigned to each other.
struct __attribute__((visibility("default"))) RecvNetInfo {
  int ssrc = 0;
  int rtt = 0;
  int jitter = 0;
  int lossRate = 0;
  int recvBitrate = 0;
  bool operator==(const RecvNetInfo&) const = default;
};
constexpr auto JsonFields(const RecvNetInfo*) {
  using R = RecvNetInfo;
  return std::tuple{Field("ssrc", &R::ssrc), Field("rtt", &R::rtt), Field("jitter", &R::jitter),
                    Field("lossRate", &R::lossRate), Field("recvBitrate", &R::recvBitrate)};
}

struct __attribute__((visibility("default"))) VideoDecodeInfo {
  DecodeMode decMode = DecodeMode::None;
  std::string codecType;
  int ccid = 0;
  int decWidth = 0;
  int decHeight = 0;
  int firstFrameTime = 0;
  int videoAfterDecBitrate = 0;
  int videoAfterDecFrameRate = 0;
  int videoDecErrorCode = 0;
  int videoRecvFromTime = 0;
  int videoJitterBufTime = 0;
  int decodeAvgTime = 0;
  int reqKeyFrameNum = 0;
  int freezeTime = 0;
  int videoDecLargeFreezeNum = 0;
  int syncDelay = 0;
  // The defaulted comparison takes this float exactly, without tolerance, and a NaN makes a record
  // unequal even to its own copy. One such entry makes the whole VideoRecvMetrics unequal.
  float evaGrade = 0;
  int frozenRate = 0;
  bool operator==(const VideoDecodeInfo&) const = default;
};
constexpr auto JsonFields(const VideoDecodeInfo*) {
  using R = VideoDecodeInfo;
  return std::tuple{Field("decMode", &R::decMode),
                    Field("codecType", &R::codecType),
                    Field("ccid", &R::ccid),
                    Field("decWidth", &R::decWidth),
                    Field("decHeight", &R::decHeight),
                    Field("firstFrameTime", &R::firstFrameTime),
                    Field("videoAfterDecBitrate", &R::videoAfterDecBitrate),
                    Field("videoAfterDecFrameRate", &R::videoAfterDecFrameRate),
                    Field("videoDecErrorCode", &R::videoDecErrorCode),
                    Field("videoRecvFromTime", &R::videoRecvFromTime),
                    Field("videoJitterBufTime", &R::videoJitterBufTime),
                    Field("decodeAvgTime", &R::decodeAvgTime),
                    Field("reqKeyFrameNum", &R::reqKeyFrameNum),
                    Field("freezeTime", &R::freezeTime),
                    Field("videoDecLargeFreezeNum", &R::videoDecLargeFreezeNum),
                    Field("syncDelay", &R::syncDelay),
                    Field("evaGrade", &R::evaGrade),
                    Field("frozenRate", &R::frozenRate)};
}

struct __attribute__((visibility("default"))) RecvStreamInfo {
  std::vector<VideoDecodeInfo> videoDecodeInfos;
  bool operator==(const RecvStreamInfo&) const = default;
};
constexpr auto JsonFields(const RecvStreamInfo*) {
  // Braces around one element deduce a one-element tuple, so this table can be walked like the
  // longer ones.
  return std::tuple{Field("videoDecodeInfos", &RecvStreamInfo::videoDecodeInfos)};
}

// The averages are stored, not computed from the entries, so whoever changes videoDecodeInfos has
// to set them anew. avgFrozenRate is an int and cannot hold the 1.5 between 1 and 2; avgEvaGrade
// keeps fractions.
struct __attribute__((visibility("default"))) VideoRecvMetrics {
  int avgFrozenRate = 0;
  float avgEvaGrade = 0;
  RecvNetInfo recvNetInfo;
  RecvStreamInfo recvStreamInfo;
  bool operator==(const VideoRecvMetrics&) const = default;
};
constexpr auto JsonFields(const VideoRecvMetrics*) {
  using R = VideoRecvMetrics;
  return std::tuple{Field("avgFrozenRate", &R::avgFrozenRate), Field("avgEvaGrade", &R::avgEvaGrade),
                    Field("recvNetInfo", &R::recvNetInfo), Field("recvStreamInfo", &R::recvStreamInfo)};
}

struct __attribute__((visibility("default"))) DownBandwidthInfo {
  int downMaxBandwidth = 0;
  int realDownBandwidth = 0;
  bool operator==(const DownBandwidthInfo&) const = default;
};
constexpr auto JsonFields(const DownBandwidthInfo*) {
  using R = DownBandwidthInfo;
  return std::tuple{Field("downMaxBandwidth", &R::downMaxBandwidth),
                    Field("realDownBandwidth", &R::realDownBandwidth)};
}

// Network statistics an SFU host reports. No JSON form.
struct __attribute__((visibility("default"))) SfuNetStatistics {
  // Shares names with VideoChannelStats but not the order, so copy by name. SfuNetStatistics{2, 5,
  // 30} means lossRate 2, totalLossPackets 5, jitter 30 and 0 for the rest.
  int lossRate = 0;
  int totalLossPackets = 0;
  int jitter = 0;
  int rtt = 0;
  int predictedRtt = 0;
  int bitRate = 0;
  int bandwidthEstimation = 0;
  bool operator==(const SfuNetStatistics&) const = default;
};

// Send report values: estimated bandwidth, allocated bit rate, then four values
// kept for the switch path's reports. No JSON form.
struct __attribute__((visibility("default"))) SfuNetSendStatistics {
  int bandwidthEstimation = 0;
  int allocateBitRate = 0;
  // The number in the name is the position counted from 0, after bandwidthEstimation at 0 and
  // allocateBitRate at 1. The list {1200, 900} fills those two and leaves value2 to value5 at 0.
  int value2 = 0;
  int value3 = 0;
  int value4 = 0;
  int value5 = 0;
  bool operator==(const SfuNetSendStatistics&) const = default;
};

struct __attribute__((visibility("default"))) SfuNetworkSuggestInfo {
  int netpb_ind = 0;
  int net_bit_rate = 0;
  bool operator==(const SfuNetworkSuggestInfo&) const = default;
};

// An entry (positions 0 to 7) of the SFU's report on this client's
// subscriptions.
struct __attribute__((visibility("default"))) SfuSelfSubscribedInfoUnit {
  int value0 = 0;
  int value1 = 0;
  int value2 = 0;
  int value3 = 0;
  int value4 = 0;
  int value5 = 0;
  int value6 = 0;
  int value7 = 0;
  bool operator==(const SfuSelfSubscribedInfoUnit&) const = default;
};

struct __attribute__((visibility("default"))) SfuTimestampInfo {
  int id = 0;
  // Being long long, it can hold values past 2147483647, where a 32-bit int ends. Keep that width
  // in copies and differences.
  long long timestamp1 = 0;
  long long timestamp2 = 0;
  int flag = 0;  // 1: set
  bool operator==(const SfuTimestampInfo&) const = default;
};

// Nothing ties ids[i] to timestamps[i] or makes the two sizes equal. A timestamp entry brings its
// own id, so match by id rather than by index.
struct __attribute__((visibility("default"))) SfuTimestampInfoResult {
  std::vector<SfuTimestampInfo> timestamps;
  std::vector<int> ids;
  bool operator==(const SfuTimestampInfoResult&) const = default;
};

// First-frame cost record; carried whole, nothing in the library reads it.
struct __attribute__((visibility("default"))) SfuFirstFrameCost {
  int userId = 0;
  int type = 0;
  long long cost = 0;
  bool operator==(const SfuFirstFrameCost&) const = default;
};

struct __attribute__((visibility("default"))) VideoScreenInfo {
  ScreenRect appRect;
  ScreenRect appRectInMonitor;
  // Takes part in equality, so two records with the same rectangles differ if only this flag does.
  // To learn whether a window moved, compare the rectangles themselves.
  bool rectChanged = false;
  bool operator==(const VideoScreenInfo&) const = default;
};
constexpr auto JsonFields(const VideoScreenInfo*) {
  using R = VideoScreenInfo;
  return std::tuple{Field("appRect", &R::appRect), Field("appRectInMonitor", &R::appRectInMonitor),
                    Field("rectChanged", &R::rectChanged)};
}

}  // namespace marl::video
