#pragma once
// A Bluetooth device reached through a relay the library already holds open
// (a microcontroller base or a Linux-protocol pod relaying a serial link):
// open it on the relay's interface, then call the device's commands. The
// relay is referred to weakly: a relay gone makes commands fail. A failed
// command is seen by its result only (GetLastError answers 0).

#include <memory>

#include "usblink/km3/km3_records.h"
#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class Km3If;
class Km3IfProxyBTPrivate;

class USBLINK_EXPORT Km3IfProxyBT {
 public:
  explicit Km3IfProxyBT(EventIf* sink);
  Km3IfProxyBT(const Km3IfProxyBT&) = delete;
  Km3IfProxyBT& operator=(const Km3IfProxyBT&) = delete;
  // Closes the channel (the relay stays open).
  virtual ~Km3IfProxyBT();

  bool Open(std::shared_ptr<Km3If> relay);
  bool IsOpen();
  bool Close();
  bool GetVersion(Version& version);
  bool Reset(BootMode mode);
  bool EnvGet(const char* name, char* value, int env, int timeoutMs);
  bool EnvSet(const char* name, const char* value, int env);
  bool EnvGetLarge(const char* name, char* value, int env, int timeoutMs);
  bool EnvSetLarge(const char* name, const char* value, int env);
  bool MtdGetInfo(MtdInfo& info);
  bool MtdGetInfoExt(MtdInfo& info);
  bool MtdErase(int partition, unsigned long addr, unsigned long length);
  bool MtdFlush(int partition, int value);
  int MtdWrite(int partition, unsigned long addr, const void* data, unsigned long length, bool flag);
  int MtdRead(int partition, unsigned long addr, void* buffer, unsigned long length, bool flag);
  bool MtdDevCheckDone(int partition, unsigned long value);
  bool MtdSetRomInfo(McuRomInfo& info);
  bool MtdSetRomUID(unsigned long uid);
  bool MtdOffsetQuery(const char* name, int length, McuOffsetInfo* out);
  bool MtdSetFwupStart();
  bool MtdSetFwupEnd();
  bool MtdCertificateWrite(char* data, int length);
  bool MtdCertificateRead(char* buffer, int length);
  bool MtdGetUpgradeOffsetInfo(HidOffsetInfo& info);
  bool MtdSendRomMd5Info(HidMd5Info& info);
  bool MicSwitch(int value);
  bool SetDeviceLedColor(DeviceLedColor color);
  bool EnterFactoryMode(FactoryTestMode mode);
  bool GetResetResult(BootMode mode, int& result);
  bool Poweroff();
  bool Audio(int a, int b);
  bool GetFeatures(DeviceFeatures& features);
  bool GetSettings(DeviceSettings& settings, DeviceSettingVersion& version);
  bool SetBusyLight(BusylightStatus status);
  bool GetBusyLight(BusylightStatus& status);
  bool GetBattery(int& a, int& b);
  bool GetBattery(BatteryInfo& info);
  bool GetHeadSetBattery(BatteryInfo& info, unsigned int& value);
  bool GetHeadSetBattery(BatteryInfo& info);
  bool SetBatteryCalibration(short value);
  bool ResetParam(DeviceParamType type, int value);
  bool GetParamResetable(DeviceParamType type, int value, int& result);
  bool SetPeqParam(void* data, unsigned short length, void* answer, short size);
  bool BtGet(int index, BtDevList& list);
  bool GetIdleStatus(int which, DeviceStatus& status);
  bool LogExport(const char* path, int unused);
  bool LogExport(const wchar_t* path, int unused);
  int GetLogDumpSize(int* size);
  int GetLogDumpExit(unsigned short& crc);
  // The dump in chunks of `chunk` (raised to 255): the bytes copied.
  int FlashlogRead(void* buffer, int size, int chunk);
  bool GetDeviceUpgradeInProcessing(unsigned short& value);
  bool GetUpgradeReady(int& value);
  bool GetUpgradeBatteryLow(int& value);
  int GetLastError();

 private:
  std::unique_ptr<Km3IfProxyBTPrivate> d;
};

}  // namespace NS_USBLINK
