/*
 * Makes test audio for a room: Start gives a user an Opus encoder and a stream position, and every
 * Tick encodes one frame per started user and returns it as an RTP packet with the user's routing
 * details. Tone phase, sequence number and timestamp stay in the Sender between ticks. Nothing
 * here waits or locks, so the caller sets the pace and keeps calls from overlapping.
 */
#include "beamora/testing/sfu_room.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <stdexcept>

#include "rtp/rtp_packet.h"

namespace beamora::testing {

struct SfuRoom::Sender {
  explicit Sender(const User& u) : user(u) {
    int error = 0;
    encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || encoder == nullptr) throw std::runtime_error("opus_encoder_create failed");
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    NewStream();
  }
  ~Sender() { opus_encoder_destroy(encoder); }
  // Draws a random start for both counters, as a new RTP source does. The encoder and the tone's
  // phase carry on.
  void NewStream() {
    std::random_device random;
    sequence = static_cast<uint16_t>(random());
    timestamp = random();
  }

  User user;
  OpusEncoder* encoder = nullptr;
  double phase = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
};

SfuRoom::SfuRoom() = default;
SfuRoom::~SfuRoom() = default;

// A user already started is replaced, with a fresh encoder and new counters. The right side runs
// first, so a throwing Sender adds no empty entry.
void SfuRoom::Start(const User& user) { m_users[user.userId] = std::make_unique<Sender>(user); }

void SfuRoom::Stop(int userId) { m_users.erase(userId); }

void SfuRoom::ChangeSsrc(int userId, uint32_t ssrc) {
  if (auto found = m_users.find(userId); found != m_users.end()) {
    found->second->user.ssrc = ssrc;
    found->second->NewStream();
  }
}

void SfuRoom::ChangeChannel(int userId, int channelId) {
  if (auto found = m_users.find(userId); found != m_users.end()) found->second->user.channelId = channelId;
}

bool SfuRoom::IsSending(int userId) const { return m_users.count(userId) != 0; }

std::vector<SfuRoom::Packet> SfuRoom::Tick(int64_t timeStamp) {
  std::vector<Packet> packets;
  for (auto& [id, sender] : m_users) {
    const User& user = sender->user;
    // A sine whose RMS sits at the level the extension announces.
    const double amplitude = user.voice ? 32767.0 * std::sqrt(2.0) * std::pow(10.0, -user.levelDbov / 20.0) : 0;
    int16_t pcm[kFrameSamples];
    for (int i = 0; i < kFrameSamples; ++i) {
      // Level 20 peaks near 4634, but level 0 would peak near 46340, so the clamp must come before
      // a cast that is undefined outside int16_t.
      pcm[i] = static_cast<int16_t>(std::clamp(amplitude * std::sin(sender->phase), -32767.0, 32767.0));
      sender->phase += 2 * M_PI * user.tone / kSampleRate;
    }
    // Dropping whole turns keeps sin precise over long runs, and the tone still continues smoothly
    // into the next frame.
    sender->phase = std::fmod(sender->phase, 2 * M_PI);
    uint8_t opus[1500];
    const int size = opus_encode(sender->encoder, pcm, kFrameSamples, opus, sizeof(opus));
    if (size < 0) throw std::runtime_error("opus_encode failed");

    // Voice is the top bit and the level the low seven: voice at level 20 gives 0x94.
    const uint8_t level = static_cast<uint8_t>((user.voice ? 0x80 : 0) | (user.levelDbov & 0x7f));
    const rtp::ExtensionElement element{kLevelExtensionId, &level, 1};
    rtp::RtpHeader header;
    header.payloadType = kPayloadType;
    header.sequence = sender->sequence++;
    header.timestamp = sender->timestamp;
    header.ssrc = user.ssrc;
    // Silent frames advance the clock too; it wraps at 32 bits.
    sender->timestamp += kFrameSamples;
    Packet packet;
    rtp::WriteRtpHeader(header, std::span<const rtp::ExtensionElement>(&element, 1), packet.rtp);
    packet.rtp.insert(packet.rtp.end(), opus, opus + size);
    packet.info.userId = user.userId;
    packet.info.channelId = user.channelId;
    packet.info.ssrc = static_cast<int32_t>(user.ssrc);
    packet.info.timeStamp = timeStamp;
    packet.info.syncMark = user.syncMark;
    packets.push_back(std::move(packet));
  }
  return packets;
}

}  // namespace beamora::testing
