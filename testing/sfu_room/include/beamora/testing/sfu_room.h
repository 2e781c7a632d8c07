#pragma once
// A room's SFU side: scripted users, each sending a 20 ms Opus packet
// (payload 125, 48000 Hz mono) per tick with the RFC 6464 level element
// (id 1) and the AudioRtpExtendInfo the room sends beside it. A user sends a
// sine of its tone at its level; a user without voice sends silence with the
// voice flag clear. Users start, stop, and change ssrc or channel between
// ticks. Not thread-safe: one caller drives it.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "marl/audio/audio_types.h"

namespace beamora::testing {

class SfuRoom {
 public:
  static constexpr int kPayloadType = 125;
  static constexpr int kSampleRate = 48000;
  static constexpr int kFrameSamples = 960;  // 20 ms
  static constexpr uint8_t kLevelExtensionId = 1;

  struct User {
    int userId = 0;
    int channelId = 0;
    uint32_t ssrc = 0;
    double tone = 1000;  // Hz
    int levelDbov = 10;  // the level element's value, 0..127 (-dBov)
    bool voice = true;
    int syncMark = 0;
  };
  struct Packet {
    std::vector<uint8_t> rtp;
    marl::audio::AudioRtpExtendInfo info;
  };

  SfuRoom();
  ~SfuRoom();
  SfuRoom(const SfuRoom&) = delete;
  SfuRoom& operator=(const SfuRoom&) = delete;

  // Adds (or replaces) a user; it sends from the next tick on.
  void Start(const User& user);
  void Stop(int userId);
  // A new ssrc starts a new RTP stream: new sequence and timestamp origin.
  void ChangeSsrc(int userId, uint32_t ssrc);
  void ChangeChannel(int userId, int channelId);
  bool IsSending(int userId) const;

  // One packet per sending user, in user id order; `timeStamp` is the side
  // data's time stamp.
  std::vector<Packet> Tick(int64_t timeStamp = 0);

 private:
  struct Sender;
  std::map<int, std::unique_ptr<Sender>> m_users;
};

}  // namespace beamora::testing
