#pragma once
// The Rcc channel: a HidChannel over a telephony-style HID interface whose
// framing is the report parser. In queue mode its receive thread decodes
// input reports and calls OnInputUsage for every changed input usage;
// callers set output usages (indicators) on their own threads under the
// exchange lock. Without the queue flag no input is read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "usblink/hid_channel.h"
#include "usblink/hid_parser.h"
#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

inline constexpr uint16_t kRccLedPage = 0x08;
inline constexpr uint16_t kRccVendorPage = 0xFF40;

class USBLINK_EXPORT HidChannelRcc : public HidChannel {
 public:
  // `sink` is not owned and may be null.
  HidChannelRcc(EventIf* sink, bool queue);
  ~HidChannelRcc() override;

  bool CloseChannel() override;
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage, unsigned short usage,
            bool exclusive) override;
  // The descriptor is parsed here; input read before that is ignored.
  bool OnOpen(std::string path, bool exclusive) override;
  bool RAW_RecvSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) override;
  bool RAW_SendSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) override;
  // On the receive thread.
  int RAW_Recv(const uint8_t* report, int length) override;
  // The path forms do not use `usage`.
  virtual bool Open(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive);
  virtual bool OpenVendor(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                          unsigned short usage, bool exclusive);
  virtual bool OpenVendor(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive);
  // Type 2 goes out as a feature report, any other as an output report.
  virtual int OnOutputReport(int type, const uint8_t* data, int length);
  // On the receive thread, for every input usage whose value changed; 0 here.
  virtual int OnInputUsage(uint16_t page, uint16_t usage, int32_t value, bool relative);

  // Under the exchange lock (m_LockMs): false when refused, when no output
  // report carries the usage or the write failed (m_LastStatus 2).
  bool SetUsage(uint16_t page, uint16_t usage, int value, bool cacheOnly);
  // Reads the parsed descriptor without locking (it changes only on open and close).
  bool CheckUsage(uint32_t page, uint16_t usage);
  int UsageToInput(uint16_t page, uint16_t usage);
  void CloseRcc();

  bool VendorPage() const { return m_VendorPage; }
  uint16_t IndicatorPage() const { return m_VendorPage ? kRccVendorPage : kRccLedPage; }
  uint16_t PageFilter() const { return m_PageFilter; }
  EventIf* Sink() const { return m_EventSink; }

 private:
  void Select(bool vendorPage, uint16_t pageFilter);
  static int UsageThunk(void* self, uint16_t page, uint16_t usage, int32_t value, bool relative);
  static int ReportThunk(void* self, int type, const uint8_t* data, int length);
  bool m_VendorPage = false;
  std::unique_ptr<HID_Parser_Ctx> m_Parser;
  EventIf* m_EventSink = nullptr;
  uint16_t m_PageFilter = 0;
  // Set once the descriptor is parsed, cleared before the parser changes.
  std::atomic<bool> m_ParserReady{false};
};

}  // namespace NS_USBLINK
