#pragma once
// RccIf's channel: turns changed input usages into event 5 for the sink.

#include "usblink/hid_channel_rcc.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class RccIfPrivate : public HidChannelRcc {
 public:
  using HidChannelRcc::HidChannelRcc;
  // The receive thread goes before this class does: it calls OnInputUsage.
  ~RccIfPrivate() override { HidChannel::CloseChannel(); }
  int OnInputUsage(uint16_t page, uint16_t usage, int32_t value, bool relative) override;
};

}  // namespace NS_USBLINK
