// The device proxy: opens, and every exported row as a forwarder expanded
// from the table.
#include <cstdarg>
#include <cstdio>

#include "km3/km3_if_linux.h"
#include "km3/km3_if_mcu.h"
#include "km3/km3_if_proxy_bt_private.h"
#include "km3/km3_if_proxy_private.h"
#include "usblink/hid_channel_km3_bulk.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr unsigned short kKm3ReportId = 0xC8;

void Progress(const char* op, const char* text) { Tracer::Instance().Print(LOG_INFO, "[%s()]:%s", op, text); }
void Failure(const char* op, const char* text) { Tracer::Instance().Print(LOG_WARNING, "[%s()]:%s", op, text); }

}  // namespace

Km3IfProxyPrivate::~Km3IfProxyPrivate() {
  m_Sink = nullptr;
  m_Held.reset();
}

int Km3IfProxyPrivate::BulkWrite(const void* data, unsigned long length) {
  auto held = Held();
  return held ? held->BulkWrite(data, length) : 0;
}

bool Km3IfProxyPrivate::BulkRead(const void* data, unsigned long length) {
  auto held = Held();
  return held ? held->BulkRead(data, length) : false;
}

int Km3IfProxyPrivate::BulkCrcCheck(unsigned int crc) {
  auto held = Held();
  return held ? held->BulkCrcCheck(crc) : -1;
}

bool Km3IfProxyPrivate::BulkRecvUpdateEvent(EventInfo& event, int timeoutMs) {
  auto held = Held();
  return held ? held->BulkRecvUpdateEvent(event, timeoutMs) : false;
}

std::shared_ptr<Km3If> Km3IfProxyPrivate::NewLinux() {
  return std::make_shared<Km3IfLinux>(m_Sink, kKm3ReportId, m_Queue, nullptr, 0);
}

std::shared_ptr<Km3If> Km3IfProxyPrivate::NewMcu() {
  return std::make_shared<Km3IfMcu>(m_Sink, kKm3ReportId, m_Queue, 0);
}

// The microcontroller protocol first (its hello tells the two apart), then
// the Linux protocol on the same device.
bool Km3IfProxyPrivate::OpenEither(const std::function<bool(Km3If&)>& open, bool byPath) {
  Hold(NewMcu());
  Progress("Open", "try to open mcu proto interface!");
  if (open(*m_Held)) {
    Progress("Open", byPath ? "open mcu proto interface success by path" : "open mcu proto interface success by info");
    return true;
  }
  Hold(nullptr);
  Hold(NewLinux());
  Progress("Open", "try to open linux proto interface!");
  if (open(*m_Held)) {
    Progress("Open", byPath ? "open linux proto interface success by path" : "open linux proto interface success by info");
    return true;
  }
  Failure("Open", "interface open failed");
  return false;
}

bool Km3IfProxyPrivate::Open(const char* path, bool exclusive) {
  return OpenEither([&](Km3If& k3) { return k3.Open(path, exclusive); }, true);
}

bool Km3IfProxyPrivate::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                             unsigned short usage, bool exclusive) {
  return OpenEither([&](Km3If& k3) { return k3.Open(vid, pid, serial, usagePage, usage, exclusive); }, false);
}

bool Km3IfProxyPrivate::OpenHID(Km3ChannelType type, unsigned short vid, unsigned short pid, const char* serial,
                                unsigned short usagePage, unsigned short usage, bool exclusive) {
  if (type == kKm3ChannelMcu) {
    Hold(NewMcu());
    Progress("OpenHID", "try to open mcu proto interface!");
    if (m_Held->Open(vid, pid, serial, usagePage, usage, exclusive)) {
      Progress("OpenHID", "open mcu proto interface success by info");
      return true;
    }
    Failure("OpenHID", "mcu interface open failed");
    return false;
  }
  if (type != kKm3ChannelLinux) {
    Failure("OpenHID", "interface open failed,not found suit channel type here");
    return false;
  }
  Hold(NewLinux());
  Progress("OpenHID", "try to open linux proto interface!");
  if (m_Held->Open(vid, pid, serial, usagePage, usage, exclusive)) {
    Progress("OpenHID", "open linux proto interface success by info");
    return true;
  }
  Failure("OpenHID", "linux interface open failed");
  return false;
}

namespace {

// The channel is the interface's alone once it holds it; no sink reaches it.
std::shared_ptr<Km3If> NewBulkLinux(bool queue) {
  std::shared_ptr<HidChannelKm3> channel = std::make_shared<HidChannelKm3Bulk>(queue, kKm3ReportId);
  return std::make_shared<Km3IfLinux>(nullptr, kKm3ReportId, queue, std::move(channel), 0);
}

}  // namespace

bool Km3IfProxyPrivate::OpenBulk(const char* path, bool exclusive) {
  Hold(NewBulkLinux(m_Queue));
  Progress("OpenBulk", "try to open linux bulk proto interface!");
  if (m_Held->Open(path, exclusive)) {
    Progress("OpenBulk", "open linux bulk proto interface success by path");
    return true;
  }
  Failure("OpenBulk", "bulk interface open failed");
  return false;
}

bool Km3IfProxyPrivate::OpenBulk(unsigned short vid, unsigned short pid, const char* serial,
                                 unsigned short usagePage, unsigned short usage, bool exclusive) {
  Hold(NewBulkLinux(m_Queue));
  Progress("OpenBulk", "try to open linux bulk proto interface!");
  if (m_Held->Open(vid, pid, serial, usagePage, usage, exclusive)) {
    Progress("OpenBulk", "open linux proto bulk interface success by info");
    return true;
  }
  Failure("OpenBulk", "bulk interface open failed");
  return false;
}

bool Km3IfProxyPrivate::IsOpen() {
  auto held = Held();
  return held && held->IsOpen();
}

bool Km3IfProxyPrivate::Close() {
  auto held = Held();
  return held && held->Close();
}

bool Km3IfProxyPrivate::GetVersion(Version& version) {
  auto held = Held();
  return held && held->GetVersion(version);
}

Km3IfProxy::Km3IfProxy(EventIf* sink, bool queue) : d(std::make_unique<Km3IfProxyPrivate>(sink, queue)) {}

Km3IfProxy::~Km3IfProxy() = default;

bool Km3IfProxy::Open(const char* path, bool exclusive) { return d->Open(path, exclusive); }

bool Km3IfProxy::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                      unsigned short usage, bool exclusive) {
  return d->Open(vid, pid, serial, usagePage, usage, exclusive);
}

bool Km3IfProxy::OpenHID(Km3ChannelType type, unsigned short vid, unsigned short pid, const char* serial,
                         unsigned short usagePage, unsigned short usage, bool exclusive) {
  return d->OpenHID(type, vid, pid, serial, usagePage, usage, exclusive);
}

bool Km3IfProxy::OpenBulk(const char* path, bool exclusive) { return d->OpenBulk(path, exclusive); }

bool Km3IfProxy::OpenBulk(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                          unsigned short usage, bool exclusive) {
  return d->OpenBulk(vid, pid, serial, usagePage, usage, exclusive);
}

bool Km3IfProxy::IsOpen() { return d->IsOpen(); }

bool Km3IfProxyPrivate::OpenPassThrough(Km3IfProxy* relay) {
  if (!relay) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:open failed, pass though channel is nullptr", "Open");
    return false;
  }
  auto bt = std::make_shared<Km3IfProxyBTPrivate>(m_Sink);
  Hold(bt);
  return bt->Open(Km3IfProxyAccess::Of(*relay).Held());
}

bool Km3IfProxy::Open(std::shared_ptr<Km3IfProxy> relay) { return d->OpenPassThrough(relay.get()); }

bool Km3IfProxy::Close() { return d->Close(); }

bool Km3IfProxy::Shell(int timeoutMs, const char* format, ...) {
  auto held = d->Held();
  if (!held) return false;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return held->Shell(timeoutMs, "%s", text);
}

// The bulk four go through the private part, whose own virtuals a debug
// proxy replaces; every other row reaches the held interface directly.
#define KM3_PROXY_EXPAND(kind, none, result, Name, decl, call) KM3_PROXY_DEF_##kind(result, Name, decl, call, none)
#define KM3_PROXY(kind, none) kind, none
#define KM3_PROXY_DEF_NotExported(result, Name, decl, call, none)
#define KM3_PROXY_DEF_Special(result, Name, decl, call, none)
#define KM3_PROXY_DEF_Exported(result, Name, decl, call, none) \
  result Km3IfProxy::Name decl {                               \
    auto held = d->Held();                                     \
    if (!held) return static_cast<result>(none);               \
    return held->Name call;                                    \
  }
#define KM3_PROXY_DEF_Virtual KM3_PROXY_DEF_Exported
#define KM3_PROXY_DEF_VirtualPrivate(result, Name, decl, call, none) \
  result Km3IfProxy::Name decl { return d->Name call; }
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) KM3_PROXY_EXPAND(proxy, result, Name, decl, call)
#define KM3_PURE(slot, result, Name, decl, call, proxy) KM3_PROXY_EXPAND(proxy, result, Name, decl, call)
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy)
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP

}  // namespace NS_USBLINK
