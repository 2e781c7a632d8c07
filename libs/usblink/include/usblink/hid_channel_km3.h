#pragma once
// The KM3 HID channel: a HidChannel framed with the KM3 packets, whose uid-7
// messages are device events (handed to the event sink on the receive
// thread; id 63 to the passthrough handle).

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "usblink/hid_channel.h"
#include "usblink/hid_km3.h"
#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class USBLINK_EXPORT HidChannelKm3 : public HidChannel, public OSMessageH {
 public:
  HidChannelKm3(EventIf* sink, unsigned short id, uint8_t queue, intptr_t unused);
  HidChannelKm3(uint8_t queue, unsigned short id);
  ~HidChannelKm3() override;

  bool CloseChannel() override;
  // Refuses a report length outside 5..1024 (the open then fails).
  bool OnOpen(std::string path, bool exclusive) override;
  bool Open(const char* path, bool exclusive) override;
  using HidChannel::Open;
  bool RAW_RecvSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) override;
  bool RAW_SendSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) override;
  int RAW_Recv(const uint8_t* report, int length) override;
  int RAW_Send(const uint8_t* report, int length) override;
  // Direct mode: only a message of `uid` answers; others wait in a small stash.
  int MSG_RecvDirect(int uid, void* buffer, int size, int timeoutMs, bool clearPending) override;
  int MSG_SendDirect(int uid, const void* data, int length, int reserved, const void* prefix, int prefixLength) override;
  virtual int OnEvent(const void* event, int size);
  int OnMessage(const void* data, int length, int /*timeoutMs*/) override { return OnEvent(data, length); }

  bool SetPTEventHandle(OSMessageH* handle);
  void SetLastError(int status) { m_LastStatus = status; }
  int GetLastError() const { return m_LastStatus; }
  int GetReportLen() const { return m_Km3 ? m_Km3->reportLen : 0; }
  bool MQReset(bool verbose) { return HidChannel::MQReset(verbose); }
  // The model codes that have it are not known: not checked against a device.
  bool IsSupportAEC();

 protected:
  // Framing at `reportLen` with this channel's buffers (the bulk channel's set-up).
  void InitFraming(int reportId, int reportLen);

 private:
  static int Deliver(void* self, int uid, const uint8_t* data, int length);
  static int WritePacket(void* self, int uid, const uint8_t* packet, int length, int index);
  std::shared_ptr<HID_KM3_Ctrl> m_Km3;
  EventIf* m_EventSink = nullptr;
  // Held across a delivery, so clearing the handler waits for one in flight.
  std::recursive_mutex m_PassThroughLock;
  OSMessageH* m_PassThrough = nullptr;
  bool m_Refused = false;
  struct Stashed {
    int uid;
    std::vector<uint8_t> data;
  };
  std::deque<Stashed> m_Stash;
};

}  // namespace NS_USBLINK
