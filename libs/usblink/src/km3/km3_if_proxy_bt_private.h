#pragma once
// Km3If over a Bluetooth serial pass-through: a held interface (the relay)
// carries microcontroller request frames to a Bluetooth device in one of
// three framings chosen at open from what the relay reports, and hands what
// comes back to this object's OnMessage on its receive thread, which checks
// and reassembles it, then queues replies for the command waiting on them and
// forwards device events to the sink. A failed command is seen by its result
// only: GetLastError answers 0.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "km3/km3_if.h"
#include "usblink/os_lock.h"
#include "usblink/os_message_h.h"

namespace NS_USBLINK {

class USBLINK_EXPORT Km3IfProxyBTPrivate : public Km3If, public OSMessageH, public OSCritical {
 public:
  explicit Km3IfProxyBTPrivate(EventIf* sink);
  ~Km3IfProxyBTPrivate() override;

  struct MsgCache {
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> data;  // the message and a zero byte
  };
  enum : int { kOlderSpp = 0, kBareReports = 1 };
  static constexpr int kReplyMs = 5000;

  bool Open(std::shared_ptr<Km3If> relay) override;
  bool IsOpen() override;
  bool Close() override;
  int GetLastError() override;
  int OnMessage(const void* data, int length, int timeoutMs) override;

  bool GetVersion(Version& version) override;
  bool Reset(BootMode mode) override;
  bool Poweroff() override;
  bool EnvGet(const char* name, char* value, int env, int timeoutMs) override;
  bool EnvSet(const char* name, const char* value, int env) override;
  bool EnvGetLarge(const char* name, char* value, int env, int timeoutMs) override;
  bool EnvSetLarge(const char* name, const char* value, int env) override;
  bool MtdGetInfo(MtdInfo& info) override;
  bool MtdGetInfoExt(MtdInfo& info) override;
  bool MtdErase(int partition, unsigned long addr, unsigned long length) override;
  bool MtdFlush(int partition, int value) override;
  int MtdWrite(int partition, unsigned long addr, const void* data, unsigned long length, bool flag) override;
  int MtdRead(int partition, unsigned long addr, void* buffer, unsigned long length, bool flag) override;
  bool MtdDevCheckDone(int partition, unsigned long value) override;
  bool MtdSetRomInfo(McuRomInfo& info) override;
  bool MtdSetRomUID(unsigned long uid) override;
  bool MtdOffsetQuery(const char* name, int length, McuOffsetInfo* out) override;
  bool MtdSetFwupStart() override;
  bool MtdSetFwupEnd() override;
  bool MtdGetUpgradeOffsetInfo(HidOffsetInfo& info) override;
  bool MtdSendRomMd5Info(HidMd5Info& info) override;
  bool BtGet(int index, BtDevList& list) override;
  bool GetBattery(int& a, int& b) override;
  bool GetBattery(BatteryInfo& info) override;
  bool GetHeadSetBattery(BatteryInfo& info, unsigned int& value) override;
  bool GetHeadSetBattery(BatteryInfo& info) override;
  bool SetBatteryCalibration(short value) override;
  bool SetBusyLight(BusylightStatus status) override;
  bool GetBusyLight(BusylightStatus& status) override;
  bool Audio(int a, int b) override;
  bool MicSwitch(int value) override;
  bool SetDeviceLedColor(DeviceLedColor color) override;
  bool EnterFactoryMode(FactoryTestMode mode) override;
  bool GetResetResult(BootMode mode, int& result) override;
  bool GetFeatures(DeviceFeatures& features) override;
  bool GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) override;
  bool GetIdleStatus(int which, DeviceStatus& status) override;
  bool GetDeviceUpgradeInProcessing(unsigned short& value) override;
  bool GetUpgradeReady(int& value) override;
  bool GetUpgradeBatteryLow(int& value) override;
  bool ResetParam(DeviceParamType type, int value) override;
  bool GetParamResetable(DeviceParamType type, int value, int& result) override;
  bool SetPeqParam(void* data, unsigned short length, void* answer, short size) override;
  bool MtdCertificateWrite(char* data, int length) override;
  bool MtdCertificateRead(char* buffer, int length) override;
  int GetLogDumpSize(int* size) override;
  int GetLogDumpExit(unsigned short& crc) override;
  bool LogExport(const char* path, int unused) override;
  bool LogExport(const wchar_t* path, int unused) override;
  // The dump in chunks of `chunk` (raised to 255, at most 1024) until `size`
  // bytes arrived or an answer delivers none; the bytes copied. An answer
  // delivering more than asked ends the read (`*over` set).
  int ReadLog(void* buffer, int size, int chunk, bool* over = nullptr);

  // The SPP framings. Each returns the frame's length, or -1.
  static uint8_t CheckSum(const uint8_t* bytes, int length);
  static int PackSppHdr(uint8_t* out, int room, uint8_t seq, const uint8_t* reports, int count);
  static int PackSppHdrUnified(uint8_t* out, int room, uint8_t seq, uint16_t cmd, uint16_t p1, uint16_t p2,
                               const void* payload, int length);
  // The report inside an older frame (offset and size), or -1.
  static int UnpackSppData(const uint8_t* block, int length, int* reportSize);
  bool KM3HdrVerify(const uint8_t* report, int size);

  // The command exchange: the reply's payload length, -1 when the send
  // failed, -2 after the time-out (an SPP link sends once more first).
  int MCUMsgSendAndRecv(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length, uint16_t* p1Out,
                        uint16_t* p2Out, void* into, int size, int timeoutMs);
  bool MCUMsgSend(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length);
  int MCUMsgRecv(uint8_t cmd, uint16_t* p1Out, uint16_t* p2Out, void* into, int size, int timeoutMs);
  uint16_t Sequence() const { return m_Seq; }
  void SetSequence(uint16_t seq) { m_Seq = seq; }
  bool Greeted() const { return m_Flags & 1; }

 private:
  struct Channel {
    std::weak_ptr<Km3If> relay;
  };
  int DataProto() const { return m_Desc[44]; }
  bool Unified() const;
  int ReportSize() const;
  bool Gate() const;
  bool Hello();
  bool Carry(const uint8_t* frame, int length, std::shared_ptr<Km3If>& relay);
  bool ProcessSppKm3Proto(const uint8_t* message, int length);
  bool ProcessSppKm3UnifiedProto(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length);
  bool ProcessKm3Proto(const uint8_t* message, int length);
  int ParseMsg(const uint8_t* block, int length);
  int ParseMsgUnified(const uint8_t* block, int length);
  void Queue(const uint8_t* message, int length);
  void SendEvent(const uint8_t* message, int length);
  void ResetRx();
  int MsgRecv(uint8_t* buffer, int size, int timeoutMs);
  // A gated one-exchange row: the reply's payload length or a negative value.
  int Ask(uint8_t cmd, uint16_t p1 = 0, uint16_t p2 = 0, void* into = nullptr, int size = 0, uint16_t* p1Out = nullptr,
          uint16_t* p2Out = nullptr, int timeoutMs = kReplyMs, const void* payload = nullptr, int length = 0);

  std::unique_ptr<Channel> m_Channel;
  uint8_t m_Flags = 0;
  uint16_t m_Seq = 0;
  std::shared_ptr<std::deque<std::shared_ptr<MsgCache>>> m_Queue;
  std::unique_ptr<uint8_t[]> m_Rx;
  OSSemaphore m_Ready;
  int32_t m_Received = 0;
  int32_t m_Index = 0;
  int32_t m_Offset = 0;
  std::atomic<int32_t> m_Uid{-1};
  std::atomic<EventIf*> m_Sink;
  uint8_t m_Desc[112] = {};
};

}  // namespace NS_USBLINK
