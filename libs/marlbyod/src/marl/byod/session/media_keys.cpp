#include "marl/byod/session/media_keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <sstream>
#include <vector>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/profile/profile.h"

namespace marl::byod {

namespace {

constexpr std::size_t kAes256MasterLength = 46;  // 32 key + 14 salt

std::vector<std::string> Parts(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream words(line);
  for (std::string word; std::getline(words, word, ' ');) parts.push_back(word);
  return parts;
}

bool UcpLink(ByodChannelType type) { return type == ChannelUcpServer || type == ChannelUcpClient; }

}  // namespace

std::string GenerateAes256Key() {
  std::array<unsigned char, kAes256MasterLength> master{};
  if (RAND_bytes(master.data(), static_cast<int>(master.size())) != 1) return {};
  std::string line = "1 AES_256_CM_HMAC_SHA1_80 inline:" + base::algorithm::Base64Encode(master.data(), master.size());
  OPENSSL_cleanse(master.data(), master.size());
  return line;
}

std::string FixedKeyParam() {
  std::string param = "inline:Qk9yZg==";
  base::profile::ProfileGet("byod.video.fixed_key_param", param);
  return param;
}

void SetVideoReceiveKeys(video::ChannelSettings& channel, const std::string& videoKey, ByodChannelType type,
                         const std::string& fixedParam) {
  if (videoKey.empty()) {
    channel.encryptType = kDefaultVideoSuite;
    channel.rtpKeyParams = UcpLink(type) ? std::string() : fixedParam;
    return;
  }
  const auto parts = Parts(videoKey);
  if (parts.size() < 3) return;
  channel.rtcpKey = videoKey;
  channel.encryptType = parts[1];
  channel.rtpKeyParams = UcpLink(type) ? parts[2] : fixedParam;
}

void SetAudioKeys(audio::TransportChannel& send, audio::TransportChannel& receive, const std::string& audioKey) {
  const auto parts = Parts(audioKey);
  if (parts.size() < 3) return;
  for (auto* channel : {&send, &receive}) {
    channel->rtpKey = audioKey;
    // The audio engine keys SRTCP from its own line and refuses a channel
    // without one: the room's SRTCP shares the master key.
    channel->rtcpKey = audioKey;
    channel->encryptType = parts[1];
    channel->rtpKeyParams = parts[2];
  }
}

}  // namespace marl::byod
