#pragma once

// The handler of one synchronous message of the effects framework: stateless;
// a message without data, or data without a target, is ignored; otherwise
// Deal hands the data's arguments to the target and its answer becomes the
// data's result.

#include "rtckit/rtc_base/message_handler.h"

namespace videoefx {

template <typename Data>
class DealMessageHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* message) override {
    auto* data = message ? static_cast<Data*>(message->pdata) : nullptr;
    if (data == nullptr || data->target == nullptr) return;
    data->result = Deal(*data);
  }

 private:
  virtual int Deal(Data& data) = 0;
};

}  // namespace videoefx
