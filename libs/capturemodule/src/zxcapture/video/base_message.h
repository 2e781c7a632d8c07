#pragma once

#include "rtckit/rtc_base/message_handler.h"

namespace zrtc::zxcapture::base_message {

// Payload of a synchronous message that carries the call's int result back.
class MessageDataWithResult : public rtc::MessageData {
 public:
  int result = 0;
};

}  // namespace zrtc::zxcapture::base_message
