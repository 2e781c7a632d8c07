#pragma once

#include <cstdint>
#include <vector>

namespace zrtc {

// What a switcher tells about one switched media packet.
struct SwitchMediaInfo {
  uint32_t priority = 0;
  uint32_t timestamp = 0;
  bool keyFlag = false;
  bool cursorImageFlag = false;
};

// One requested subscription of a self-subscription: width, height, frame
// rate and one further value, then values a receiver does not read.
struct SwitchSubscribeRequest {
  int32_t values[8] = {};
};

// Receives the switched media of one remote user, packet by packet, on the
// switcher's threads. The bytes are valid for the call only.
class ISwitchReceiver {
 public:
  virtual ~ISwitchReceiver() = default;
  virtual int OnSwitchMediaData(const uint8_t* data, int length, const SwitchMediaInfo& info) = 0;
};

// Receives self-subscription requests and command data for one user id, on
// the switcher's threads. The bytes are valid for the call only.
class ISwitchSender {
 public:
  virtual ~ISwitchSender() = default;
  virtual int OnSwitchSelfSubscribe(const std::vector<SwitchSubscribeRequest>& entries) = 0;
  virtual int OnSwitchCmdData(const uint8_t* data, int length) = 0;
};

}  // namespace zrtc
