#pragma once

#include <cstdint>

#include "rtckit/rtc_base/location.h"
#include "rtckit/rtckit_export.h"

namespace rtc {

// Payload of a message; owned by whoever posted or sent it.
class RTCKIT_EXPORT MessageData {
 public:
  MessageData() = default;
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
  virtual ~MessageData() = default;
};

class MessageHandler;

// Matches every message id in Thread::Clear.
constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);

struct RTCKIT_EXPORT Message {
  Location posted_from;
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
};

// Receives messages on the thread they were sent or posted to.
class RTCKIT_EXPORT MessageHandler {
 public:
  MessageHandler() = default;
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
  virtual ~MessageHandler() = default;
  virtual void OnMessage(Message* msg) = 0;
};

}  // namespace rtc
