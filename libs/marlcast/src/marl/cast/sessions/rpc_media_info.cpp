/*
 * Assembles the media offer from the default codec, ports reserved through PortMng and freshly
 * made key lines. The default codec leaves bitrate and round frame unset, and CreateLocalMediaInfo
 * fills them in on its own copy. Each description takes four more ports.
 */
#include "marl/cast/sessions/rpc_media_info.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "marl/base/algorithm/encoding.h"
#include "marl/cast/core/port_mng.h"

namespace marl::cast {

using marl::rpc_client::HostInfo;
using marl::rpc_client::MediaInfo;
using marl::rpc_client::VideoCodec;

std::string CreateCryptoLine(bool srtp128) {
  // The lengths are key plus a 14-byte salt: 16 + 14 = 30 and 32 + 14 = 46.
  const std::size_t length = srtp128 ? 30 : 46;
  std::vector<unsigned char> bytes(length);
  // The kernel's generator: no per-thread state to outlive the logic thread.
  for (std::size_t filled = 0; filled < length;) {
    // getrandom may deliver fewer bytes than asked, so the loop continues at `filled`; an
    // interrupted call is simply repeated.
    const ssize_t n = ::getrandom(bytes.data() + filled, length - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    filled += static_cast<std::size_t>(n);
  }
  std::string line = srtp128 ? "1 AES_CM_128_HMAC_SHA1_80 inline:" : "1 AES_256_CM_HMAC_SHA1_80 inline:";
  line += marl::base::algorithm::Base64Encode(bytes.data(), bytes.size());
  // Unlike a plain memset, this wipe may not be optimised away. The returned line still holds the
  // key.
  explicit_bzero(bytes.data(), bytes.size());
  return line;
}

bool IsMshareDevice(const HostInfo& host) { return host.platinfo.deviceName == "MSHARE"; }

int TakeMediaPort() { return PortMng::GetInstance().TakePort(PortModuleVideo); }

VideoCodec GetDefaultVideoCodec() {
  static const VideoCodec codec = [] {
    VideoCodec c;
    c.name = "H264";
    c.profileIDC = 100;
    c.bitrate = -1;
    c.payload = 102;
    c.framerate = 30;
    c.width = 1920;
    c.height = 1080;
    c.imagequality = 100;
    c.roundFrame = 0;
    return c;
  }();
  return codec;
}

MediaInfo CreateLocalMediaInfo(const HostInfo& host, bool podAudio) {
  MediaInfo info;
  const bool plain = IsMshareDevice(host);
  auto& codec = info.video.codes;
  codec = GetDefaultVideoCodec();
  // The default's 0 becomes 2 here, and its bitrate of -1 becomes 8388608 below.
  if (codec.roundFrame <= 0) codec.roundFrame = 2;
  // For an "MSHARE" host the key fields are left untouched.
  if (!plain) {
    codec.key = CreateCryptoLine(host.usesrtp128);
    codec.rtcpkey = codec.key;
  }
  codec.width = 1920;
  codec.height = 1080;
  if (codec.bitrate <= 0) codec.bitrate = 8388608;
  info.video.rtpPort = TakeMediaPort();
  info.video.rtcpPort = TakeMediaPort();
  info.video.cursorRtpPort = 0;
  info.video.cursorRtcpPort = 0;
  info.video.dataFlow = 1;
  info.audio.forceWlan = false;
  info.audio.rtpPort = TakeMediaPort();
  info.audio.rtcpPort = TakeMediaPort();
  if (!plain) info.audio.key = CreateCryptoLine(host.usesrtp128);
  info.audio.samplesPerSec = 32000;
  info.audio.bitsPerSample = 16;
  info.audio.channels = 1;
  info.audio.ptime = 10;
  info.audio.forceWlan = podAudio;
  info.rdp.port = 0;
  info.rdp.touchPiont = 1;
  info.supportChangeVideoPort = true;
  info.SpecifyResolution = false;
  info.supportChangeAudioPort = true;
  return info;
}

}  // namespace marl::cast
