#pragma once
// Km3If for the maker's microcontroller devices: at once the command
// interface and its own KM3 HID channel. Every command is a frame on
// channel 0:
//   0 u8 command, 1 u8 payload length mod 256, 2 u16 p1, 4 u16 p2, 6 payload
// and the reply carries the same head with byte 0 the command (p1 mostly a
// signed status). An open greets the device with a 32-byte hello that it
// must echo exactly; anything else closes it again.
// A command takes the channel's exchange lock (refused: false, status 1),
// sends, waits for the reply of its command, unlocks, stores status 0 or 2
// and pauses 1 ms on the library clock.

#include <cstdint>
#include <memory>

#include "km3/km3_if.h"
#include "km3/km3_mcu_forms.h"
#include "usblink/hid_channel_km3.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

using mcuforms::McuReq;
using mcuforms::McuRsp;

inline constexpr int kMcuHead = 6;
inline constexpr int kMcuMaxReply = 65526;
inline constexpr int kMcuMaxRequest = 55296;
inline constexpr int kMcuHelloBytes = 32;
inline constexpr int kMcuHelloMs = 300;

class USBLINK_EXPORT Km3IfMcu : public Km3If, public HidChannelKm3 {
 public:
  Km3IfMcu(EventIf* sink, unsigned short reportId, uint8_t queue, intptr_t value);
  ~Km3IfMcu() override;

  bool Open(const char* path, bool exclusive) override;
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage, unsigned short usage,
            bool exclusive) override;
  bool IsOpen() override;
  bool Close() override;
  int GetLastError() override;
  int GetReportLen() override;
  // The channel's feature reports; -1 without an open device.
  int ReadFeatureReport(void* buffer, int size) override;
  int WriteFeatureReport(const void* data, int length) override;
  bool IsSupportAEC() override;
  bool SetPTEventHandle(void* handle) override;
  // Six lock tries with the reply time-out, 200 ms apart on the library
  // clock while another process holds the device; the lock is kept until
  // AfterPassThough.
  bool BeforePassThough() override;
  bool AfterPassThough() override;
  // Texts at 0 and 64 (23 characters each) from command 0x01, at 320 from 0x07.
  bool GetVersion(Version& version) override;
  bool Reset(BootMode mode) override;
  bool GetFeatures(DeviceFeatures& features) override;
  bool GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) override;
  bool GetIdleStatus(int which, DeviceStatus& status) override;

  // Names of up to 16 characters in the 54-byte record (a value of 36
  // bytes), longer ones in the variable record (a value of at most 128).
  // A short name the device does not echo still succeeds, with the value's
  // first byte cleared. `value` must hold 129 bytes.
  bool EnvGet(const char* name, char* value, int env, int timeoutMs) override;
  // Long names of 129 characters or more, or values over 128, are refused.
  bool EnvSet(const char* name, const char* value, int env) override;
  bool EnvGetLarge(const char* name, char* value, int env, int timeoutMs) override;
  bool EnvSetLarge(const char* name, const char* value, int env) override;
  bool UserEnvGet(const char* name, char* value) override;
  bool UserEnvSet(const char* name, const char* value) override;
  bool UserEnvGetLarge(const char* name, char* value) override;
  bool UserEnvSetLarge(const char* name, const char* value) override;
  // In chunks of 54 bytes under one lock, each at its address split into p1
  // (bits 16-31) and p2 (bits 0-15); the bytes moved, 0 on any failure.
  int MtdWrite(int partition, unsigned long addr, const void* data, unsigned long length, bool flag) override;
  int MtdRead(int partition, unsigned long addr, void* buffer, unsigned long length, bool flag) override;
  bool MtdErase(int partition, unsigned long addr, unsigned long length) override;
  // The partition list as 20-byte (name, address, size) or, extended, 28-byte
  // records with a four-part version; at most 32 entries.
  bool MtdGetInfo(MtdInfo& info) override;
  bool MtdGetInfoExt(MtdInfo& info) override;
  // The "certificate" partition: erased, written and read back to compare
  // (a certificate longer than the 8192-byte staging area is refused); or
  // read. The certificate's bytes are never printed.
  bool MtdCertificateWrite(char* data, int length) override;
  bool MtdCertificateRead(char* buffer, int length) override;

  // The flash log dump, its caller holding the lock: the size (p1, or -1),
  // the dump in chunks of at most 954 bytes (an answer delivering more than
  // asked ends the read), and its end with the device's CRC-16 in p2.
  int GetLogDumpSize(int* size) override;
  int FlashlogRead(void* buffer, int size, int unused) override;
  int GetLogDumpExit(unsigned short& crc) override;
  // The whole dump into the host file under one lock, judged by CRC-16/GSM
  // against the device's; every failure after the size ends the dump once.
  bool LogExport(const char* path, int unused) override;
  bool LogExport(const wchar_t* path, int unused) override;

  // Rows of one exchange (km3_if_mcu_rows.cc).
  bool ResetEx(BootMode mode, int& result, int timeoutMs) override;
  bool GetResetResult(BootMode mode, int& result) override;
  bool Audio(int a, int b) override;
  bool Paire(int value) override;
  bool MicSwitch(int value) override;
  bool SetDeviceLedColor(DeviceLedColor color) override;
  bool SetSlaveLedColor(int slave, DeviceLedColor color) override;
  bool EnterFactoryMode(FactoryTestMode mode) override;
  bool GetEarMode(unsigned char& mode) override;
  bool SetBtTxOnSwitch(bool on) override;
  bool GetDeviceFwId(int& id) override;
  bool RccSetCurrHidMode(RccHidMode mode) override;
  bool GetDeviceUpgradeInProcessing(unsigned short& value) override;
  bool WearDetectCompensation() override;
  bool MicGainGet(MicSelectIndex mic, GainAccuracyMode& mode, short& gain) override;
  bool MicCalibReqSet(int value) override;
  bool ResetParam(DeviceParamType type, int value) override;
  bool GetParamResetable(DeviceParamType type, int x, int& result) override;
  bool DeviceLedCtrl(DeviceLedType led, bool on) override;
  bool GetBtStatus(BtStatusType type, int& status) override;
  bool MtdFlush(int partition, int value) override;
  bool MtdSetRomUID(unsigned long uid) override;
  bool MtdSetLock(int partition, int value) override;
  bool MtdCheck(int partition, unsigned int addr, unsigned int length, char kind, int* result) override;
  bool MtdDevCheckDone(int partition, unsigned long value) override;
  bool MtdSetRomInfo(McuRomInfo& info) override;
  bool MtdOffsetQuery(const char* name, int length, McuOffsetInfo* out) override;
  bool MtdSetFwupStart() override;
  bool MtdSetFwupEnd() override;
  bool MtdBatteryCalibrate(int value) override;
  // The name's first 52 bytes (zero-padded after its end); no reply awaited.
  bool SetHostType(HostType type, char* name) override;
  bool Poweroff() override;
  bool EnvGet(int id, char* value, int* size, int x, int unused) override;
  bool EnvSet(int id, const char* value, int length, int x) override;
  bool GetBattery(BatteryInfo& info) override;
  bool GetHeadSetBattery(BatteryInfo& info) override;
  bool GetHeadSetBatteryExt(BatteryInfoExt& info) override;
  bool GetWearDetectData(short* a, short* b, McuWearDetectData* data) override;
  bool WearDetectAfterCompasationData(McuAfterCompasationData* data) override;
  bool MicGainSet(MicSelectIndex mic, short gain, GainAccuracyMode mode, short& changed) override;
  bool MicCalibRspGet(MicCalibRspInfo& info) override;
  bool SetPeqParam(void* data, unsigned short length, void* answer, short size) override;
  bool GetDeviceType(DeviceType& type) override;
  bool GetDeviceEndpoint(DeviceRunMode mode, DeviceEndpoint& endpoint) override;
  bool DisplayCtrl(int display, int a, int b) override;
  // Display 1 only; any other fails without an exchange.
  bool DisplayGetBacklightStatus(int display, int& value) override;
  bool DisplayGetBacklightLevel(int display, int& value) override;
  bool DisplayGetMotionSensorAD(int display, int& value) override;
  bool DisplayGetStatus(int display, DisplayStatus& status) override;
  bool RccGetCurrHidMode(RccHidMode& mode) override;
  bool RccSetEnable(bool enable, RccHidMode mode) override;
  bool RemoteMmiGetList(RemoteMmiDefinitionList& list) override;
  bool RemoteMmiIsInFocus(RemoteMmiType type, int& focus) override;
  bool RemoteMmiGetFocus(int id, RemoteMmiType type, RemoteMmiPriority priority) override;
  bool RemoteMmiReleaseFocus(int id, RemoteMmiType type) override;
  bool RemoteMmiSetAction(int id, RemoteMmiType type, RemoteMmiActionOutput action) override;
  // Softphone and call control (km3_if_mcu_call.cc).
  bool SoftphoneAddIn(unsigned short& id, bool flag, Softphone& softphone) override;
  bool HeartBeat(unsigned short id, bool flag) override;
  bool CallAllocCid(unsigned short a, unsigned short b, CallIdSec& cid) override;
  bool GetHidModeSupportList(HidModeList list) override;
  bool CallSyncState(const CallState& state) override;
  bool CallGetState(CallState& state) override;
  // Awaits its answer for 5000 ms rather than without limit.
  bool SetSoftphoneSetting(int setting, SpSettingParam param) override;
  bool UpdateSophoneInfo(const SpUpdateInfo& info) override;
  // Video and extended-audio rows: not offered, false without a notice.
  bool SetMicVideoBind(int mic, const VideoSN& sn, bool on) override;
  bool GetMicVideoBind(int mic, VideoSN& sn, bool& on) override;
  bool SetVideoPresetByBindedMic(int mic) override;
  bool SetVideoDefaultConfig(VideoConfigMode mode, VideoDefaultConfig config) override;
  bool SetExtendAudioInput(ExtendAudioInputType type) override;
  bool GetExtendAudioInput(ExtendAudioInputType& type) override;
  bool SaveCameraPTZInfo(VideoPictureType picture, VideoConfigMode mode, VideoSN sn) override;

  // Bluetooth and pass-through (km3_if_mcu_bt.cc). A row that needs the
  // caller's address sends a bare frame without one and fails.
  bool BtCmd(const char* command) override;
  bool BtCtrl(unsigned char op, unsigned char* addr, bool flag) override;
  bool BtCtrl(unsigned char op, unsigned short value) override;
  bool BtSetExtInfo(BtExtInfo& info) override;
  bool BtGet(int index, BtDevList& list) override;
  bool BtGet(unsigned char* addr, BtDev& dev) override;
  bool BtGetExtInfo(unsigned char* addr, BtExtInfo& info) override;
  bool BtGetHidDfuSupport() override;
  bool BtSetSetting(unsigned char setting, bool on) override;
  bool BtGetSetting(unsigned char setting, bool& on) override;
  bool BtGetfeatures(BtFeatureInfo& features) override;
  bool BtIsSupportDataPassThough(BtPassthoughSupport& support) override;
  // Pass-through sends: no lock of their own (BeforePassThough holds it),
  // no status, no pause; true unless the answer fails or is 0xFFFF.
  bool BTPassthough(void* data, int length, int index) override;
  bool PassThough(void* data, int length, int index) override;
  // Never delivers: the answers of the device behind come as events.
  bool PassThoughRecv(void* data, int& length, int& index) override;
  bool PassthoughReq(Passthough& info) override;

  // The reply of `cmd`: its p1/p2 where asked and at most `size` payload
  // bytes; the payload length or -1 (time-out). Frames of other commands
  // and short ones are dropped; the queues are reset on every return. Below
  // 1 the first read waits without limit. Reseeds the C generator first.
  int McuRecv(uint8_t cmd, uint16_t* p1, uint16_t* p2, void* buffer, int size, int timeoutMs);
  // Sends one frame (no lock); whether the whole frame went out.
  bool McuSend(const McuReq& req);
  // The common exchange: lock, send, the reply of the same command, unlock,
  // status, pause. The reply's payload length, or -1.
  int McuExchange(const McuReq& req, const McuRsp& rsp);

 private:
  bool Hello();
  bool Greet();
  int Transact(const McuReq& req, const McuRsp& rsp);
  int Settle(int received);
  bool Fail();
  // One exchange of head values: the reply's p1/p2, judged by `accept`.
  enum class Judge { kAny, kP1Zero, kP1NonNegative, kP1One };
  bool Row(uint8_t cmd, uint16_t p1, uint16_t p2, Judge accept, uint16_t* p1Out = nullptr, uint16_t* p2Out = nullptr,
           int timeoutMs = 0);
  // One exchange with a request payload and a reply payload: the answer's
  // bytes (at most `size`) land in `into`; judged by p1 and by the bytes
  // that arrived (at least `need`, or exactly `size` when `exact`).
  struct RowSpec {
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    const void* payload = nullptr;
    int length = 0;
    void* into = nullptr;
    int size = 0;
    int need = 0;
    bool exact = false;
    Judge accept = Judge::kAny;
    uint16_t* p1Out = nullptr;
    uint16_t* p2Out = nullptr;
    int timeoutMs = 0;
  };
  bool Row(uint8_t cmd, const RowSpec& spec);
  // A frame under the lock with no reply awaited: whether it went out.
  bool Post(uint8_t cmd, uint16_t p1, const void* payload = nullptr, int length = 0);
  bool PassSend(const char* op, void* data, int length, int index);
  bool DisplayGet(int display, uint16_t which, int& value);
  bool m_OpeningByInfo = false;
  int m_ReplyBytes = -1;  // the last reply's payload length as it arrived
  std::unique_ptr<uint8_t[]> m_Tx;
  std::unique_ptr<uint8_t[]> m_Rx;
};

}  // namespace NS_USBLINK
