// The debug and firmware-update interface over the proxy's private part.
#include "km3/km3_if_proxy_dbg_private.h"
#include "usblink/km3_if_proxy_dbg.h"

namespace NS_USBLINK {

bool Km3IfProxyDbgPrivate::Open(std::shared_ptr<Km3IfProxy> relay) { return OpenPassThrough(relay.get()); }

Km3IfProxyDbg::Km3IfProxyDbg(EventIf*, bool) : d(std::make_unique<Km3IfProxyDbgPrivate>()) {}
Km3IfProxyDbg::~Km3IfProxyDbg() = default;

bool Km3IfProxyDbg::Open(std::shared_ptr<Km3IfProxy> relay) { return d->Open(std::move(relay)); }

// A capability read that fails leaves the open as it was.
bool Km3IfProxyDbg::Open(const char* path, bool exclusive) {
  if (!d->Km3IfProxyPrivate::Open(path, exclusive)) return false;
  if (const auto held = d->Held()) held->Capacity();
  return true;
}

bool Km3IfProxyDbg::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                         unsigned short usage, bool exclusive) {
  if (!d->Km3IfProxyPrivate::Open(vid, pid, serial, usagePage, usage, exclusive)) return false;
  if (const auto held = d->Held()) held->Capacity();
  return true;
}

bool Km3IfProxyDbg::IsOpen() { return d->IsOpen(); }
bool Km3IfProxyDbg::Close() { return d->Close(); }
bool Km3IfProxyDbg::GetVersion(Version& version) { return d->GetVersion(version); }

#define DBG_FORWARD(Name, decl, args)           \
  bool Km3IfProxyDbg::Name decl {               \
    const auto held = d->Held();                \
    return held ? held->Name args : false;      \
  }
DBG_FORWARD(MtdUpgradeStart, (), ())
DBG_FORWARD(MtdUpgradeEnd, (), ())
DBG_FORWARD(MtdGetInfo, (MtdInfo & a), (a))
DBG_FORWARD(MtdGetInfoExt, (MtdInfo & a), (a))
DBG_FORWARD(MtdSetLock, (int a, int b), (a, b))
DBG_FORWARD(MtdErase, (int a, unsigned long b, unsigned long c), (a, b, c))
DBG_FORWARD(MtdFlush, (int a, int b), (a, b))
DBG_FORWARD(MtdCheck, (int a, unsigned int b, unsigned int c, char e, int* f), (a, b, c, e, f))
DBG_FORWARD(MtdDevCheckDone, (int a, unsigned long b), (a, b))
DBG_FORWARD(MtdSetRomInfo, (McuRomInfo & a), (a))
// A byte count: a failed read of a Linux device answers -1, which is no success.
DBG_FORWARD(MtdWrite, (int a, unsigned long b, const void* c, unsigned long e, bool f), (a, b, c, e, f) > 0)
DBG_FORWARD(MtdRead, (int a, unsigned long b, void* c, unsigned long e, bool f), (a, b, c, e, f) > 0)
#undef DBG_FORWARD

}  // namespace NS_USBLINK
