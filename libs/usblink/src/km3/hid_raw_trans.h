#pragma once
// Raw streams of a KM3 link (the audio dump on class 28, the network tunnel
// on class 30): the caller's sink and the adapter that a channel calls as the
// class's message handler.

#include "usblink/os_message_h.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// Implemented by the caller. OnRawData runs on the channel's receive thread
// with the channel's queue lock held: it returns quickly (the number of
// bytes taken, `length` when it took the message) and never waits for an
// exchange on the same channel. The object outlives the stop call of its
// stream; the library never destroys it.
class HidRawTransIf {
 public:
  virtual ~HidRawTransIf() = default;
  virtual int OnRawData(unsigned char* data, int length, int timeoutMs) = 0;
};

// Passes each message of its class to the caller's sink; holds it unowned.
class HidRawTrans final : public OSMessageH {
 public:
  explicit HidRawTrans(HidRawTransIf* sink) : m_Sink(sink) {}
  ~HidRawTrans() override { m_Sink = nullptr; }
  HidRawTrans(const HidRawTrans&) = delete;
  HidRawTrans& operator=(const HidRawTrans&) = delete;

  int OnMessage(const void* data, int length, int timeoutMs) override {
    return m_Sink ? m_Sink->OnRawData(static_cast<unsigned char*>(const_cast<void*>(data)), length, timeoutMs) : 0;
  }

 private:
  HidRawTransIf* m_Sink;
};

}  // namespace NS_USBLINK
