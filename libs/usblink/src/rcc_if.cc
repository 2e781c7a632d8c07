/*
 * Gives applications a call-control interface over a HID channel: key presses come in as events,
 * and indicators go out as usages. RccIf owns an RccIfPrivate and forwards to it. Input reaches
 * OnInputUsage, which packs it for the sink; the setters and support queries pair a usage below
 * with the channel's indicator page.
 */
#include "usblink/rcc_if.h"

#include <cstring>

#include "rcc_if_private.h"

namespace NS_USBLINK {

namespace {

// Usage numbers without their page, which comes from the channel when they are used.
constexpr uint16_t kMute = 0x09;
constexpr uint16_t kOffHook = 0x17;
constexpr uint16_t kRing = 0x18;
constexpr uint16_t kHold = 0x20;
constexpr uint16_t kMicrophone = 0x21;
constexpr uint16_t kOnLine = 0x2A;

}  // namespace

int RccIfPrivate::OnInputUsage(uint16_t page, uint16_t usage, int32_t value, bool relative) {
  // A filter of 0 lets input from all pages through; otherwise input from another page is dropped.
  if (PageFilter() != 0 && page != PageFilter()) return 0;
  EventInfo event;
  // Clears data bytes 6 to 8 too, which nothing below fills.
  std::memset(&event, 0, sizeof(event));
  event.id = kRccKeyEvent;
  event.size = kRccKeyEventSize;
  const uint32_t key = static_cast<uint32_t>(UsageToInput(page, usage));
  // Packed in the machine's byte order: page at 0, usage at 2, value at 4, relative flag at 5, key
  // at 9. The copies are needed because offset 9 is not aligned for a 32-bit store.
  std::memcpy(event.data, &page, 2);
  std::memcpy(event.data + 2, &usage, 2);
  // Only the low byte is passed on: 0x101 arrives as 1.
  event.data[4] = static_cast<uint8_t>(value);
  event.data[5] = relative ? 1 : 0;
  std::memcpy(event.data + 9, &key, 4);
  // The event lives on this stack frame, so the sink has to copy what it wants to keep. With no
  // sink the input is dropped.
  if (EventIf* sink = Sink()) sink->OnEvent(&event);
  return 0;
}

RccIf::RccIf(EventIf* sink, bool queue) : m_private(new RccIfPrivate(sink, queue)) {}

// Deleting the channel also closes it, through its destructor.
RccIf::~RccIf() { delete m_private; }

bool RccIf::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                 unsigned short usage, bool exclusive) {
  return m_private->Open(vid, pid, serial, usagePage, usage, exclusive);
}

bool RccIf::Open(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive) {
  return m_private->Open(path, usagePage, usage, exclusive);
}

bool RccIf::OpenVendor(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                       unsigned short usage, bool exclusive) {
  return m_private->OpenVendor(vid, pid, serial, usagePage, usage, exclusive);
}

bool RccIf::OpenVendor(const char* path, unsigned short usagePage, unsigned short usage, bool exclusive) {
  return m_private->OpenVendor(path, usagePage, usage, exclusive);
}

bool RccIf::IsOpen() { return m_private->IsOpen(); }
bool RccIf::Close() { return m_private->CloseChannel(); }

// True if the device has at least one of the listed usages; a closed channel answers false. The
// page goes in the upper half, so page 8 becomes 0x00080000; widening it first keeps the shift
// unsigned.
#define RCC_SUPPORT(Name, ...)                                          \
  bool RccIf::Name() {                                                  \
    if (!m_private->IsOpen()) return false;                             \
    const uint32_t page = uint32_t{m_private->IndicatorPage()} << 16;   \
    for (uint16_t usage : {__VA_ARGS__}) {                              \
      if (m_private->CheckUsage(page, usage)) return true;              \
    }                                                                   \
    return false;                                                       \
  }
RCC_SUPPORT(IsHoldSupport, kHold)
RCC_SUPPORT(IsOffHookSupport, kOffHook)
RCC_SUPPORT(IsRingSupport, kRing)
RCC_SUPPORT(IsOnlineSupport, kOnLine)
RCC_SUPPORT(IsMuteSupport, kMute, kMicrophone)
#undef RCC_SUPPORT

#define RCC_SETTER(Name, usage, cache)                                                \
  bool RccIf::Name(bool on) {                                                         \
    return m_private->SetUsage(m_private->IndicatorPage(), usage, on ? 1 : 0, cache); \
  }
RCC_SETTER(SetHold, kHold, false)
RCC_SETTER(SetOffhook, kOffHook, false)
RCC_SETTER(SetRing, kRing, false)
RCC_SETTER(SetOnline, kOnLine, false)
RCC_SETTER(SetHoldCache, kHold, true)
RCC_SETTER(SetOffhookCache, kOffHook, true)
RCC_SETTER(SetRingCache, kRing, true)
RCC_SETTER(SetOnlineCache, kOnLine, true)
#undef RCC_SETTER

bool RccIf::SetMute(bool on) {
  const uint16_t page = m_private->IndicatorPage();
  // The microphone usage is tried only if setting the mute usage fails, so a device needs just one
  // of the two.
  return m_private->SetUsage(page, kMute, on ? 1 : 0, false) || m_private->SetUsage(page, kMicrophone, on ? 1 : 0, false);
}

bool RccIf::SetMuteCache(bool on) {
  const uint16_t page = m_private->IndicatorPage();
  return m_private->SetUsage(page, kMute, on ? 1 : 0, true) || m_private->SetUsage(page, kMicrophone, on ? 1 : 0, true);
}

// Accepts no host type and leaves the buffer untouched.
bool RccIf::SetHostType(RccHostType, char*) { return false; }

// The key's value is the index, so the order must follow KEY_T. The empty name at 26 holds its
// place: without it KeyVolumeUp would move from 27 to 26. Values past 28 give an empty string, not
// null.
const char* RccIf::KeyToStr(KEY_T key) {
  static const char* const kNames[] = {
      "Undefined", "OffHook",   "Mute",         "Flash",   "Hold",       "Redial",      "Line",   "SpeakerPhone",
      "Send",      "Reject",    "SpeedDial",    "VoiceMail", "LedRinger", "LineBusyTone", "Key0", "Key1",
      "Key2",      "Key3",      "Key4",         "Key5",    "Key6",       "Key7",        "Key8",   "Key9",
      "KeyStar",   "KeyPound",  "",             "KeyVolumeUp", "KeyVolumeDown"};
  return key < sizeof(kNames) / sizeof(kNames[0]) ? kNames[key] : "";
}

}  // namespace NS_USBLINK
