// The exported Bluetooth interface: each method the private part's
// operation of the same name.
#include "km3/km3_if_proxy_bt_private.h"
#include "usblink/km3_if_proxy_bt.h"

namespace NS_USBLINK {

Km3IfProxyBT::Km3IfProxyBT(EventIf* sink) : d(std::make_unique<Km3IfProxyBTPrivate>(sink)) {}
Km3IfProxyBT::~Km3IfProxyBT() = default;

bool Km3IfProxyBT::Open(std::shared_ptr<Km3If> relay) { return d->Open(std::move(relay)); }

int Km3IfProxyBT::FlashlogRead(void* buffer, int size, int chunk) { return d->ReadLog(buffer, size, chunk); }

#define BT_FORWARD(result, Name, decl, args) \
  result Km3IfProxyBT::Name decl { return d->Name args; }
BT_FORWARD(bool, IsOpen, (), ())
BT_FORWARD(bool, Close, (), ())
BT_FORWARD(bool, GetVersion, (Version & a), (a))
BT_FORWARD(bool, Reset, (BootMode a), (a))
BT_FORWARD(bool, EnvGet, (const char* a, char* b, int c, int e), (a, b, c, e))
BT_FORWARD(bool, EnvSet, (const char* a, const char* b, int c), (a, b, c))
BT_FORWARD(bool, EnvGetLarge, (const char* a, char* b, int c, int e), (a, b, c, e))
BT_FORWARD(bool, EnvSetLarge, (const char* a, const char* b, int c), (a, b, c))
BT_FORWARD(bool, MtdGetInfo, (MtdInfo & a), (a))
BT_FORWARD(bool, MtdGetInfoExt, (MtdInfo & a), (a))
BT_FORWARD(bool, MtdErase, (int a, unsigned long b, unsigned long c), (a, b, c))
BT_FORWARD(bool, MtdFlush, (int a, int b), (a, b))
BT_FORWARD(int, MtdWrite, (int a, unsigned long b, const void* c, unsigned long e, bool f), (a, b, c, e, f))
BT_FORWARD(int, MtdRead, (int a, unsigned long b, void* c, unsigned long e, bool f), (a, b, c, e, f))
BT_FORWARD(bool, MtdDevCheckDone, (int a, unsigned long b), (a, b))
BT_FORWARD(bool, MtdSetRomInfo, (McuRomInfo & a), (a))
BT_FORWARD(bool, MtdSetRomUID, (unsigned long a), (a))
BT_FORWARD(bool, MtdOffsetQuery, (const char* a, int b, McuOffsetInfo* c), (a, b, c))
BT_FORWARD(bool, MtdSetFwupStart, (), ())
BT_FORWARD(bool, MtdSetFwupEnd, (), ())
BT_FORWARD(bool, MtdCertificateWrite, (char* a, int b), (a, b))
BT_FORWARD(bool, MtdCertificateRead, (char* a, int b), (a, b))
BT_FORWARD(bool, MtdGetUpgradeOffsetInfo, (HidOffsetInfo & a), (a))
BT_FORWARD(bool, MtdSendRomMd5Info, (HidMd5Info & a), (a))
BT_FORWARD(bool, MicSwitch, (int a), (a))
BT_FORWARD(bool, SetDeviceLedColor, (DeviceLedColor a), (a))
BT_FORWARD(bool, EnterFactoryMode, (FactoryTestMode a), (a))
BT_FORWARD(bool, GetResetResult, (BootMode a, int& b), (a, b))
BT_FORWARD(bool, Poweroff, (), ())
BT_FORWARD(bool, Audio, (int a, int b), (a, b))
BT_FORWARD(bool, GetFeatures, (DeviceFeatures & a), (a))
BT_FORWARD(bool, GetSettings, (DeviceSettings & a, DeviceSettingVersion& b), (a, b))
BT_FORWARD(bool, SetBusyLight, (BusylightStatus a), (a))
BT_FORWARD(bool, GetBusyLight, (BusylightStatus & a), (a))
BT_FORWARD(bool, GetBattery, (int& a, int& b), (a, b))
BT_FORWARD(bool, GetBattery, (BatteryInfo & a), (a))
BT_FORWARD(bool, GetHeadSetBattery, (BatteryInfo & a, unsigned int& b), (a, b))
BT_FORWARD(bool, GetHeadSetBattery, (BatteryInfo & a), (a))
BT_FORWARD(bool, SetBatteryCalibration, (short a), (a))
BT_FORWARD(bool, ResetParam, (DeviceParamType a, int b), (a, b))
BT_FORWARD(bool, GetParamResetable, (DeviceParamType a, int b, int& c), (a, b, c))
BT_FORWARD(bool, SetPeqParam, (void* a, unsigned short b, void* c, short e), (a, b, c, e))
BT_FORWARD(bool, BtGet, (int a, BtDevList& b), (a, b))
BT_FORWARD(bool, GetIdleStatus, (int a, DeviceStatus& b), (a, b))
BT_FORWARD(bool, LogExport, (const char* a, int b), (a, b))
BT_FORWARD(bool, LogExport, (const wchar_t* a, int b), (a, b))
BT_FORWARD(int, GetLogDumpSize, (int* a), (a))
BT_FORWARD(int, GetLogDumpExit, (unsigned short& a), (a))
BT_FORWARD(bool, GetDeviceUpgradeInProcessing, (unsigned short& a), (a))
BT_FORWARD(bool, GetUpgradeReady, (int& a), (a))
BT_FORWARD(bool, GetUpgradeBatteryLow, (int& a), (a))
BT_FORWARD(int, GetLastError, (), ())
#undef BT_FORWARD

}  // namespace NS_USBLINK
