#pragma once

// The media description the RPC projection session offers a room host: four
// local ports from the video range, the default codec, and fresh SRTP key
// lines ("1 <suite> inline:<Base64 of key and salt>"). The key lines are
// secrets made per description: never logged.

#include <string>

#include "marl/rpc_client/rpc_client_types.h"

namespace marl::cast {

// A description of no addresses, video RTP/RTCP and audio RTP/RTCP on four
// ports taken one after the other, the default codec at 8388608 bit/s with
// round frame 2, audio 32000 Hz/16 bit/mono/10 ms, touch port 0 with one
// touch point; `forceWlan` is `podAudio`. Every host but an "MSHARE" device
// gets a video line (also the RTCP key) and an independent audio line of the
// host's suite. A port that cannot be taken stays 0.
marl::rpc_client::MediaInfo CreateLocalMediaInfo(const marl::rpc_client::HostInfo& host, bool podAudio);

// "1 AES_CM_128_HMAC_SHA1_80 inline:" + 30 random bytes (73 characters) when
// `srtp128`, else "1 AES_256_CM_HMAC_SHA1_80 inline:" + 46 bytes (97). The
// bytes come from the kernel's generator (getrandom); empty when it fails.
std::string CreateCryptoLine(bool srtp128);

// The host's platform device name is exactly "MSHARE".
bool IsMshareDevice(const marl::rpc_client::HostInfo& host);

// A free port of the video range, 0 when none is free.
int TakeMediaPort();

// H264, profile 100, bitrate -1, payload 102, 30 fps, 1920x1080, quality 100,
// round frame 0, no keys. Built once per process; a copy per call.
marl::rpc_client::VideoCodec GetDefaultVideoCodec();

}  // namespace marl::cast
