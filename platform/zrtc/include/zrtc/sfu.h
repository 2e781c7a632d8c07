#pragma once

// What a conference client and the forwarding unit tell each other about a
// user: the join description (what the user sends and may receive) and the
// subscribe description (one remote user's video at a size and rate), both
// fixed little-endian records, and the subscribe description's text form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zrtc/video_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

// Codec parameters of the descriptions beyond the engine's keys.
inline constexpr const char* kUserId = "user-id";
inline constexpr const char* kDirection = "direction";  // 1 send, 2 receive, 3 both
inline constexpr const char* kSpatialLimit = "spatial-limit";
inline constexpr const char* kCcid = "ccid";

// One subscription as the engine hands it to the SFU transport.
struct SubscribeConfig {
  int32_t id = 0;  // the subscribed user
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  int32_t ccid = 0;

  bool operator==(const SubscribeConfig&) const = default;
};

// How the engine's switcher reaches the forwarding unit: the subscriptions
// it needs and control packets. Called on the switcher's callers' threads;
// true when handed on.
class SfuTransport {
 public:
  virtual ~SfuTransport() = default;
  virtual bool SendSubscribeDesc(const std::vector<SubscribeConfig>& configs, const std::vector<int32_t>& removed) = 0;
  virtual bool SfuWrite(const uint8_t* data, int32_t length) = 0;
};

struct JoinDesc {
  uint16_t version = 1;
  bool recvResidual = false;
  uint32_t maxBps = 0;
  uint16_t maxWidth = 0;
  uint16_t maxHeight = 0;
  uint32_t userId = 0;
  uint8_t direction = 0;

  bool operator==(const JoinDesc&) const = default;
};

struct SubDesc {
  uint16_t version = 1;
  uint16_t flags = 0;
  uint32_t userId = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t fps = 0;
  uint8_t spatialLimit = 0;
  uint16_t ccid = 0;
  uint32_t maxBps = 0;

  bool operator==(const SubDesc&) const = default;
};

class ZRTC_EXPORT SfuUtils {
 public:
  static constexpr int32_t kJoinDescSize = 32;
  static constexpr int32_t kSubDescSize = 64;
  static constexpr uint16_t kVersion = 1;

  // The join description of `codec` (kMaxBps, kMaxWidth, kMaxHeight,
  // kEnableRecvResidual "1", kUserId, kDirection; absent or unreadable
  // numbers are 0) into `buffer`, whose room `*length` gives; `*length`
  // becomes the bytes written. -1 without room or for a value out of its
  // field's range.
  static int32_t EncodeJoinDesc(const Codec& codec, uint8_t* buffer, int32_t* length);
  // The subscribe description of `codec` (kUserId, kMaxWidth, kMaxHeight,
  // kMaxFps, kSpatialLimit, kCcid, kMaxBps), as EncodeJoinDesc.
  static int32_t EncodeSubDesc(const Codec& codec, uint8_t* buffer, int32_t* length);
  // The records themselves, as the two above write them.
  static int32_t EncodeJoinDesc(const JoinDesc& desc, uint8_t* buffer, int32_t* length);
  static int32_t EncodeSubDesc(const SubDesc& desc, uint8_t* buffer, int32_t* length);
  // The text form "uid=<id>;w=<w>;h=<h>;fps=<fps>;ccid=<ccid>" into `out`;
  // `reserved`, `multiStream` and `yuv444` are accepted and not written
  // (software AVC layers only). -1 for negative values.
  static int32_t EncodeSubDesc(const SubscribeConfig& config, int32_t reserved, bool multiStream, std::string& out,
                               bool yuv444 = false);

  // Readers of untrusted bytes: exactly one record of its size, version 1,
  // padding zero; empty otherwise.
  static std::optional<JoinDesc> DecodeJoinDesc(const uint8_t* data, size_t size);
  static std::optional<SubDesc> DecodeSubDesc(const uint8_t* data, size_t size);
  // The text form with its keys in order, decimal values of at most 9
  // digits; empty otherwise.
  static std::optional<SubscribeConfig> DecodeSubDesc(std::string_view text);
};

}  // namespace zrtc
