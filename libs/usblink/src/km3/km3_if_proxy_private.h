#pragma once
// The device proxy's private part: the queue flag and sink every open hands
// on, the held interface, and the opens themselves (the debug proxy's
// private part derives from this one and reuses them).

#include <functional>
#include <memory>

#include "km3/km3_if.h"
#include "usblink/km3_if_proxy.h"

namespace NS_USBLINK {

class USBLINK_EXPORT Km3IfProxyPrivate {
 public:
  Km3IfProxyPrivate(EventIf* sink, bool queue) : m_Queue(queue), m_Sink(sink) {}
  Km3IfProxyPrivate(const Km3IfProxyPrivate&) = delete;
  Km3IfProxyPrivate& operator=(const Km3IfProxyPrivate&) = delete;
  virtual ~Km3IfProxyPrivate();

  virtual int BulkWrite(const void* data, unsigned long length);
  virtual bool BulkRead(const void* data, unsigned long length);
  virtual int BulkCrcCheck(unsigned int crc);
  virtual bool BulkRecvUpdateEvent(EventInfo& event, int timeoutMs);

  bool Open(const char* path, bool exclusive);
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
            unsigned short usage, bool exclusive);
  bool OpenHID(Km3ChannelType type, unsigned short vid, unsigned short pid, const char* serial,
               unsigned short usagePage, unsigned short usage, bool exclusive);
  bool OpenBulk(const char* path, bool exclusive);
  bool OpenBulk(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                unsigned short usage, bool exclusive);
  bool IsOpen();
  bool Close();
  bool GetVersion(Version& version);

  // One reference for both the test and the call: the interface outlives a
  // running command even when an open replaces it meanwhile.
  std::shared_ptr<Km3If> Held() const { return m_Held; }
  // Stores `next` and drops the previous interface (closed by its last holder).
  void Hold(std::shared_ptr<Km3If> next) { m_Held = std::move(next); }
  EventIf* Sink() const { return m_Sink; }
  // Holds a Bluetooth pass-through interface over the interface `relay`
  // holds, with this part's sink, and opens it; null changes nothing.
  bool OpenPassThrough(Km3IfProxy* relay);

 protected:
  std::shared_ptr<Km3If> NewLinux();
  std::shared_ptr<Km3If> NewMcu();
  bool OpenEither(const std::function<bool(Km3If&)>& open, bool byPath);

  bool m_Queue;
  EventIf* m_Sink;
  std::shared_ptr<Km3If> m_Held;
};

struct Km3IfProxyAccess {
  static Km3IfProxyPrivate& Of(Km3IfProxy& proxy) { return *proxy.d; }
};

}  // namespace NS_USBLINK
