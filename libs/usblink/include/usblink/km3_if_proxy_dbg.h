#pragma once
// The debug and firmware-update device interface: opens a device as the
// device proxy does, reads its capability block right after, and offers the
// flash operations a firmware tool needs. No lock here: callers serialise
// every call on one object, opens and destruction included.

#include <memory>

#include "usblink/km3/km3_records.h"
#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class Km3IfProxy;
class Km3IfProxyDbgPrivate;

class USBLINK_EXPORT Km3IfProxyDbg {
 public:
  // Both accepted and unused: no event sink, the queue flag set.
  Km3IfProxyDbg(EventIf* sink, bool queue);
  Km3IfProxyDbg(const Km3IfProxyDbg&) = delete;
  Km3IfProxyDbg& operator=(const Km3IfProxyDbg&) = delete;
  virtual ~Km3IfProxyDbg();

  // A Bluetooth device through another proxy's interface (its events dropped).
  bool Open(std::shared_ptr<Km3IfProxy> relay);
  bool Open(const char* path, bool exclusive);
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
            unsigned short usage, bool exclusive);
  bool IsOpen();
  bool Close();
  bool GetVersion(Version& version);

  // The held interface's operations; false without one.
  bool MtdUpgradeStart();
  bool MtdUpgradeEnd();
  bool MtdGetInfo(MtdInfo& info);
  bool MtdGetInfoExt(MtdInfo& info);
  bool MtdSetLock(int partition, int value);
  bool MtdErase(int partition, unsigned long addr, unsigned long length);
  bool MtdFlush(int partition, int value);
  bool MtdCheck(int partition, unsigned int addr, unsigned int length, char kind, int* result);
  bool MtdDevCheckDone(int partition, unsigned long value);
  bool MtdSetRomInfo(McuRomInfo& info);
  // Whether the interface moved any bytes.
  bool MtdWrite(int partition, unsigned long addr, const void* data, unsigned long length, bool flag);
  bool MtdRead(int partition, unsigned long addr, void* buffer, unsigned long length, bool flag);

 private:
  std::unique_ptr<Km3IfProxyDbgPrivate> d;
};

}  // namespace NS_USBLINK
