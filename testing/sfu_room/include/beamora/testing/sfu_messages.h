#pragma once
// The messages between a conference client and the loopback forwarding unit,
// carried on the channel's reliable signal path. One header for all, little
// endian:
//   u8 type, u8 version 1, u16 body length, u32 user id (the sender's, or
//   the user the message is about)
// and the body of the type:
//   join             the 32-byte join description
//   join answer      i32 result, u16 ccid
//   subscribe        u8 count (<= 16), u8 removed count (<= 16), count
//                    64-byte subscribe descriptions, removed u32 user ids
//   subscribe answer i32 result, u16 ccid
//   self-subscribe   u8 spatial mask, u8 count (<= 64), count records of
//                    u32 user id, u8 spatial id, u8 highest temporal id
//   leave            nothing
// Readers take untrusted bytes: every count and length bounded, the body
// exactly its length.

#include <cstdint>
#include <optional>
#include <vector>

#include "zrtc/sfu.h"

namespace beamora::testing {

enum class SfuMessageType : uint8_t {
  kJoin = 1,
  kJoinAnswer = 2,
  kSubscribe = 3,
  kSubscribeAnswer = 4,
  kSelfSubscribe = 5,
  kLeave = 6,
};

struct SfuWanted {
  uint32_t userId = 0;  // who wants the layer
  uint8_t spatialId = 0;
  uint8_t maxTemporalId = 0;

  bool operator==(const SfuWanted&) const = default;
};

struct SfuMessage {
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kMaxSubscriptions = 16;
  static constexpr size_t kMaxWanted = 64;

  SfuMessageType type = SfuMessageType::kLeave;
  uint32_t userId = 0;
  zrtc::JoinDesc join;                        // kJoin
  int32_t result = 0;                         // the answers
  uint16_t ccid = 0;                          // the answers
  std::vector<zrtc::SubDesc> subscriptions;   // kSubscribe
  std::vector<uint32_t> removed;              // kSubscribe
  uint8_t spatialMask = 0;                    // kSelfSubscribe
  std::vector<SfuWanted> wanted;              // kSelfSubscribe

  bool operator==(const SfuMessage&) const = default;
};

// Empty when a list is longer than its bound or a description refused.
std::optional<std::vector<uint8_t>> EncodeSfuMessage(const SfuMessage& message);
std::optional<SfuMessage> DecodeSfuMessage(const uint8_t* data, size_t size);

}  // namespace beamora::testing
