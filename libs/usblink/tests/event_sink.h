#pragma once
// An event sink that keeps what the channel's receive thread handed it.

#include <mutex>
#include <vector>

#include "usblink/os_message_h.h"

namespace usblink_test {

class EventSink : public usblink::EventIf {
 public:
  int OnEvent(usblink::EventInfo* event) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(*event);
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
  std::mutex mutex;
  std::vector<usblink::EventInfo> events;
};

}  // namespace usblink_test
