#pragma once
// The telephony-device interface: indicators (hold, off-hook, mute, ring,
// on-line) set on the LED page (Open) or the vendor page 0xFF40
// (OpenVendor), and button presses raised as event 5 to the sink on the
// channel's receive thread:
//   body 0 u16 usage page, 2 u16 usage id, 4 u8 value, 5 u8 relative,
//   6..8 zero, 9 u32 (unaligned) key code; 13 bytes.
// Setters from several threads are serialised by the channel's lock.

#include <cstdint>

#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

enum KEY_T : uint32_t {
  KEY_UNDEFINED = 0,
  KEY_OFFHOOK = 1,
  KEY_MUTE = 2,
  KEY_FLASH = 3,
  KEY_HOLD = 4,
  KEY_REDIAL = 5,
  KEY_LINE = 6,
  KEY_SPEAKERPHONE = 7,
  KEY_SEND = 8,
  KEY_REJECT = 9,
  KEY_SPEEDDIAL = 10,
  KEY_VOICEMAIL = 11,
  KEY_LEDRINGER = 12,
  KEY_LINEBUSYTONE = 13,
  KEY_0 = 14,
  KEY_9 = 23,
  KEY_STAR = 24,
  KEY_POUND = 25,
  KEY_VOLUMEUP = 27,
  KEY_VOLUMEDOWN = 28,
};

// Accepted and ignored by SetHostType.
enum class RccHostType : int32_t {};

inline constexpr uint16_t kRccKeyEvent = 5;
inline constexpr uint16_t kRccKeyEventSize = 13;

class RccIfPrivate;

class USBLINK_EXPORT RccIf {
 public:
  // `sink` may be null (events are dropped); without `queue` no input is read.
  RccIf(EventIf* sink, bool queue);
  virtual ~RccIf();
  RccIf(const RccIf&) = delete;
  RccIf& operator=(const RccIf&) = delete;

  // `usagePage` filters the events (0: none); the path forms ignore `usage`.
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
            unsigned short usage, bool exclusive);
  bool Open(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive);
  bool OpenVendor(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                  unsigned short usage, bool exclusive);
  bool OpenVendor(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive);
  bool IsOpen();
  bool Close();

  // False when closed; else whether an output report holds the usage on the page in use.
  bool IsHoldSupport();
  bool IsOffHookSupport();
  bool IsRingSupport();
  bool IsOnlineSupport();
  bool IsMuteSupport();  // Mute or Microphone

  // Sends the output report with every stored value.
  bool SetHold(bool on);
  bool SetOffhook(bool on);
  bool SetRing(bool on);
  bool SetOnline(bool on);
  bool SetMute(bool on);  // falls back to Microphone
  // Store the value only; the next setter above carries it.
  bool SetHoldCache(bool on);
  bool SetOffhookCache(bool on);
  bool SetMuteCache(bool on);
  bool SetRingCache(bool on);
  bool SetOnlineCache(bool on);

  bool SetHostType(RccHostType type, char* info);  // does nothing: false
  // Empty text for codes without a name.
  static const char* KeyToStr(KEY_T key);

 private:
  RccIfPrivate* m_private;
};

}  // namespace NS_USBLINK
