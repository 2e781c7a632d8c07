#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "connection.h"
#include "log_internal.h"
#include "msglink/types.h"

namespace msglink::detail {

// Runs a user handler; an exception is logged and goes no further, so a
// faulty handler cannot end a library thread.
template <typename F, typename... Args>
void Raise(const char* what, const F& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, "{} handler threw: {}", what, e.what());
  } catch (...) {
    Log(LogLevel::kError, "{} handler threw", what);
  }
}

using UsbKeyHandler = std::function<void(Handle, const Message&, std::shared_ptr<UsbKeyAnswer>)>;
using MessageHandler = std::function<void(Handle, const Message&)>;

// Frames the connection hands to its owner: messages, and usb-key requests,
// which are answered after the handler completed the answer or the bound ran
// out (the receiving thread waits meanwhile).
inline void DispatchFrame(Connection& connection, Handle handle, wire::Frame& frame, bool usbKeyEnabled,
                          const MessageHandler& onMessage, const UsbKeyHandler& onUsbKey,
                          std::chrono::milliseconds usbKeyBound) {
  Message message{std::move(frame.path), std::move(frame.requestId), std::move(frame.body),
                  frame.type == wire::FrameType::kRequest};
  switch (frame.type) {
    case wire::FrameType::kRequest:
    case wire::FrameType::kNotify:
      Raise("message", onMessage, handle, message);
      break;
    case wire::FrameType::kUsbKeyRequest: {
      std::string answerText;
      if (usbKeyEnabled && onUsbKey) {
        auto answer = std::make_shared<UsbKeyAnswer>();
        Raise("USB-key request", onUsbKey, handle, message, answer);
        answerText = answer->Wait(usbKeyBound);
        if (answerText.empty()) {
          Log(LogLevel::kWarning, "{}: no USB-key answer within {} ms, answering empty", connection.Label(),
              usbKeyBound.count());
        }
      } else {
        Log(LogLevel::kInfo, "{}: USB-key request while USB-key authentication is off, answering empty",
            connection.Label());
      }
      connection.SendFrame(wire::FrameType::kUsbKeyAnswer, 0, message.path, message.requestId, answerText);
      break;
    }
    default:
      Log(LogLevel::kDebug, "{}: ignoring {}", connection.Label(), wire::FrameTypeName(frame.type));
      break;
  }
}

}  // namespace msglink::detail
