/*
 * Checks SRTP suites against key lengths for one channel, and applies that check to both
 * directions of a stream description.
 */
#include "stream_keys.h"

#include <string>

#include "log.h"

namespace zrtc {
namespace {

// Key and salt length of a suite; 0 for clear text, -1 for an unknown suite.
int KeyLength(int32_t suite) {
  switch (suite) {
    case kSrtpNone:
      return 0;
    case kSrtpAesCm128HmacSha1_80:
    case kSrtpAesCm128HmacSha1_32:
      // A 16-byte key plus a 14-byte salt; the _80 and _32 variants differ in tag length, not in
      // key material.
      return 30;
    case kSrtpAes256CmHmacSha1_80:
    case kSrtpAes256CmHmacSha1_32:
      return 46;
    default:
      return -1;
  }
}

bool HalfValid(int32_t suite, size_t bytes) {
  int length = KeyLength(suite);
  // The sign is tested first, since -1 cast to size_t would become a huge length.
  return length >= 0 && bytes == static_cast<size_t>(length);
}

void Warn(const std::string& text) { LogWarning(text); }

}  // namespace

KeyVerdict CheckChannelKeys(const ChannelKeys& keys) {
  if (!HalfValid(keys.rtpSuite, keys.rtpKey.size()) || !HalfValid(keys.rtcpSuite, keys.rtcpKey.size())) {
    return KeyVerdict::kRejected;
  }
  bool rtpClear = keys.rtpSuite == kSrtpNone;
  bool rtcpClear = keys.rtcpSuite == kSrtpNone;
  // Both halves are valid by now, so this catches one clear half beside a protected one.
  if (rtpClear != rtcpClear) return KeyVerdict::kRejected;
  return rtpClear ? KeyVerdict::kClear : KeyVerdict::kProtected;
}

int32_t StreamKeyCheck::Accept(const StreamDesc& desc) {
  KeyVerdict send = CheckChannelKeys(desc.sendKeys);
  KeyVerdict recv = CheckChannelKeys(desc.recvKeys);
  // Decided before the warnings below, so a refused description does not use up a one-time
  // warning.
  if (send == KeyVerdict::kRejected || recv == KeyVerdict::kRejected) {
    Warn("stream description refused: malformed SRTP keys");
    return -1;
  }
  if (send == KeyVerdict::kClear && !m_warnedSend) {
    m_warnedSend = true;
    Warn("RTP channel send is not encrypted");
  }
  if (recv == KeyVerdict::kClear && !m_warnedRecv) {
    m_warnedRecv = true;
    Warn("RTP channel receive is not encrypted");
  }
  return 0;
}

}  // namespace zrtc
