#pragma once

// The stream description of a test cast: H.264 payload 96 at 1280 × 720 and
// 30 fps, 2 Mbit/s, both channels keyed with one AES_CM_128_HMAC_SHA1_80 key.

#include <string>

#include "marl/base/algorithm/encoding.h"
#include "marl/video/video_session_types.h"

namespace marlvideo_test {

// The key text of 30 bytes of `fill`.
inline std::string KeyText(char fill) {
  return "AES_CM_128_HMAC_SHA1_80 inline:" + marl::base::algorithm::Base64Encode(std::string(30, fill));
}

inline marl::video::VideoCodec CastCodec() {
  marl::video::VideoCodec codec;
  codec.name = "H264";
  codec.payload = 96;
  codec.sampleRate = 90000;
  codec.bandWidth = 2000000;
  codec.width = 1280;
  codec.height = 720;
  codec.frameRate = 30;
  return codec;
}

inline marl::video::VideoStreamInfo CastInfo(char keyFill) {
  marl::video::VideoStreamInfo info;
  info.localCodec = info.remoteCodec = CastCodec();
  info.transport = 2;
  info.transportMode = 1;
  info.stream.transportId = 5;
  for (auto* channel : {&info.stream.channelSend, &info.stream.channelReceive}) {
    channel->rtpKey = KeyText(keyFill);
    channel->rtcpKey = KeyText(keyFill);
  }
  return info;
}

}  // namespace marlvideo_test
