#pragma once
// Km3If for the maker's Linux-based devices over one KM3 channel (HID or
// bulk). Every command is an exchange of a 16-byte head and a payload:
//   0 u16 message id, 2 u16 session, 4 u16 payload length (unread in
//   replies), 6 u16 p1, 8 u32 p2 (a signed result in replies), 12 u32 p3.
// A command takes the channel's exchange lock (refused: false, the status
// stays 1, busy), sends, waits for the reply on the request's class, then
// unlocks, stores status 0 or 2 in the channel and pauses 1 ms. Exchanges
// on one interface must not overlap; commands may come from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "km3/hid_raw_trans.h"
#include "km3/km3_if.h"
#include "usblink/hid_channel_km3.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

inline constexpr int kKm3Head = 16;
inline constexpr int kKm3MaxPayload = 65520;

// The shapes of one exchange.
enum class Km3Form {
  kSet,       // request, reply judged by the row
  kGet,       // head-only request, reply judged by the row
  kGetSized,  // kGet whose status says only whether the reply had the row's size; no pause
  kSendOnly,  // request, no reply read
  kHeartbeat, // request, then up to the time-out for any reply; only the send is judged, no pause
  kFlash,     // kSet without the exchange lock, the status and the pause
  kRecvOnly,  // nothing sent; the row's message awaited, judged by the row
};
struct Km3Wire {
  int cls;
  uint16_t id;
};
struct Km3Req {
  uint16_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t p3 = 0;
  const void* payload = nullptr;
  int length = 0;
};
enum class Km3Size { kAny, kExact, kUpTo };
enum class Km3Accept { kP2NonNegative, kP2Zero, kP2NonZero, kP2Positive, kP2Equals, kP2NotEquals, kAnyReply };
struct Km3Rsp {
  void* into = nullptr;
  int size = 0;
  Km3Size sizeRule = Km3Size::kAny;
  Km3Accept accept = Km3Accept::kP2NonNegative;
  int32_t expectP2 = 0;  // with kP2Equals, kP2NotEquals
  int32_t* p2Out = nullptr;  // written whenever a reply arrives
  uint32_t* p3Out = nullptr;
  bool session = false;  // only a reply with the request's session answers
  int* received = nullptr;  // the reply's payload length, at most `size`
  int* whole = nullptr;     // the reply's whole payload length, whatever `size` took
};
struct Km3Opt {
  int timeoutMs = 0;   // <= 0: fallbackMs (unless exact or minusOne)
  int fallbackMs = 0;  // 0: the reply time-out
  bool exact = false;  // timeoutMs as given; the channel waits without limit below 1
  bool pause = true;
  int delayMs = 0;  // a pause on the library clock between the send and the wait
  bool minusOne = false;  // only -1 selects fallbackMs; any other value as given
  std::function<void()> afterSend = nullptr;  // runs once the request went out, before the wait
};

class USBLINK_EXPORT Km3IfLinux : public Km3If {
 public:
  // Holds `channel`, or makes a HidChannelKm3 (sink, reportId, queue, value).
  Km3IfLinux(EventIf* sink, unsigned short reportId, uint8_t queue, std::shared_ptr<HidChannelKm3> channel,
             intptr_t value);
  virtual ~Km3IfLinux();

  bool Open(const char* path, bool exclusive) override;
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage, unsigned short usage,
            bool exclusive) override;
  bool IsOpen() override;
  bool Close() override;
  bool GetVersion(Version& version) override;
  bool Reset(BootMode mode) override;
  bool ResetEx(BootMode mode, int& value, int timeoutMs) override;
  bool SetHostType(HostType type, char* text) override;
  bool SendUserData(char* text, int cls) override;
  // Counts above 10000 are refused.
  bool SendCountData(int count, int cls) override;
  bool GetFeatures(DeviceFeatures& features) override;
  bool SetFeatures(HostFeatures& features) override;
  bool GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) override;
  bool GetIdleStatus(int value, DeviceStatus& status) override;
  // The device families (battery, LEDs, audio, camera parameters, call
  // control, remote MMI, contacts and the rest): one exchange each.
  // The 4 KB block: a name of 512 characters or more is refused (a cut
  // name would name another value), the value cut at 4095; Env4Get takes
  // the value only from a whole answer naming `name`.
  bool Env4Set(const char* name, const char* value, int env) override;
  bool Env4Get(const char* name, char* value, int env, int delay) override;
  bool UserEnvGet(const char* name, char* value) override;
  bool UserEnvSet(const char* name, const char* value) override;
  bool UserEnvGetLarge(const char* name, char* value) override;
  bool UserEnvSetLarge(const char* name, const char* value) override;
  bool GetBattery(int& a, int& b) override;
  bool GetBattery(BatteryInfo& info) override;
  bool Setmode(int mode) override;
  bool Gettouchkey(int key, void* buffer, int length) override;
  bool GetResource(int id, ResourceInfo& info) override;
  bool EnterFactoryMode(FactoryTestMode mode) override;
  bool GetResetResult(BootMode mode, int& result) override;
  bool SetAuxMShareSwitch(int value) override;
  bool GetAuxMShareSwitch(int& value) override;
  bool SetBackBrightnessLevel(int level) override;
  bool GetBackBrightnessLevel(int& level) override;
  bool GetCountryVersion(CountryVersions& versions) override;
  bool SetVirtualKey(VirtualKeyType key, VirtualKeyAction action) override;
  bool SetDeviceLedColor(DeviceLedColor color) override;
  bool SetDeviceLedEnable(bool on) override;
  bool SetDeviceLedBlink(const LedBlink& blink) override;
  bool SetSlaveLedColor(int slave, DeviceLedColor color) override;
  bool SetSlaveLedEnable(int slave, bool on) override;
  bool SetSlaveLedBlink(int slave, const LedBlink& blink) override;
  bool Audio(int a, int b) override;
  bool AudioMode(int a, int b) override;
  bool SetMuteMode(int mode) override;
  bool GetMuteMode(int& mode) override;
  bool SetMicMute(int mic, int mute) override;
  bool GetMicMute(int mic, int& mute) override;
  // The time-out reaches the reply wait as given (below 1: no limit).
  bool GetMicList(MicList& list, int timeoutMs) override;
  bool AudioSetAEC(int value) override;
  bool AudioGetAEC(int& value) override;
  bool AudioSetEQ(int value) override;
  bool AudioGetEQ(int& value) override;
  bool CameraSetParam(char* block, int length, int timeoutMs) override;
  // The answer of this request's session, as long as `block`, with its first
  // byte; the time-out reaches the reply wait as given (below 1: no limit).
  bool CameraGetParam(char* block, int length, int timeoutMs) override;
  bool CameraSnapshot(int id, CameraSnapshotInfo& info, int timeoutMs, bool flag) override;
  bool SetSingleCameraOutputStream(int a, int b) override;
  bool GetCameraListByFunctionType(FunctionType type, CameraList& list) override;
  bool RccSetCurrHidMode(RccHidMode mode) override;
  bool RccGetCurrHidMode(RccHidMode& mode) override;
  bool RccExtendTel(ExtendTel& tel) override;
  bool SetBusyLight(BusylightStatus status) override;
  bool GetBusyLight(BusylightStatus& status) override;
  bool SetTerminal(TerminalStatus status, int value) override;
  bool GetTerminal(TerminalStatus& status, int value) override;
  bool RemoteMmiGetList(RemoteMmiDefinitionList& list) override;
  bool RemoteMmiIsInFocus(RemoteMmiType type, int& focus) override;
  bool RemoteMmiGetFocus(int id, RemoteMmiType type, RemoteMmiPriority priority) override;
  bool RemoteMmiReleaseFocus(int id, RemoteMmiType type) override;
  bool RemoteMmiSetAction(int id, RemoteMmiType type, RemoteMmiActionOutput output) override;
  bool RingtonePlay(int tone) override;
  bool ContactGetInfoList(ContactInfoList& list) override;
  bool ContactSetInfoList(ContactInfoList& list) override;
  bool ContactSetCurrent(ContactInfos info, unsigned short index) override;
  // One block: the head record and the entries, at most 102 of them; a
  // block that does not fit a message is not sent and fails.
  bool ContactSyncSetData(unsigned short sync, const ContactSyncInfo& info, std::vector<ContactData> const& contacts,
                          int timeoutMs) override;
  bool ContactRefreshFinish(unsigned short sync) override;
  bool GetDevGenericValue(DevValueType kind, DevGenericValue& value) override;
  bool SetDevGenericValue(DevValueType kind, DevGenericValue& value) override;
  bool GetDevGenericValueExt(DevValueType kind, int index, DevGenericValue& value) override;
  bool SetDevGenericValueExt(DevValueType kind, int index, DevGenericValue& value) override;
  int GetLastError() override;

  // Typed pulls: 0 success, 1 a bad or mismatched descriptor, 2 the host file
  // written in part, 10082 no host path, 10084 the host file not opened,
  // 10085 stopped by the callback or a failed block loop, 10086 any other
  // failure (a size announced above kMaxAnnouncedBytes among them).
  int FilePull(FileTypeR type, const char* deviceName, const char* hostPath, std::function<bool(float)> progress) override;
  int FilePull(FileTypeR type, const char* deviceName, const wchar_t* hostPath,
               std::function<bool(float)> progress) override;
  int FilePull(FileTypeR type, const std::string& deviceName, std::string& out,
               std::function<bool(float)> progress) override;
  bool CollectDevFile(FileTypeR type, unsigned int value) override;
  // Reply p2 must be 5 and out.rawSize at most 6144; waits exactly `timeoutMs`
  // (below 1: without limit).
  bool VerifyTlsInfoData(const ConfigVerifyTlsData& in, ConfigVerifyTlsData& out, int timeoutMs) override;
  // Callers quote what they pass as arguments: the text runs in the device's shell.
  bool Shell(int timeoutMs, const char* format, ...) override __attribute__((format(printf, 3, 4)));
  bool FileExist(const char* path) override;
  // The device's descriptor (even a negative one), -1 on failure.
  int FileOpen(const char* path, int* size, int flags, int mode) override;
  int FileClose(int fd) override;
  int FileSeek(int fd, long offset, int whence) override;
  // Bytes moved, in chunks of 2048 under one lock.
  int FileRead(int fd, void* buffer, int size) override;
  int FileWrite(int fd, const void* data, int size) override;
  // Appends the entries of `directory` (type letter, then the name); the
  // directory reaches the device's shell as one quoted word. CR or LF in it:
  // false.
  bool FileGetList(std::vector<std::string>& list, const char* directory) override;
  // The pass-through period: the exchange lock taken (six tries, 200 ms
  // apart on the library clock while the device is busy) and kept until
  // AfterPassThough, so this process's other commands wait.
  bool BeforePassThough() override;
  bool AfterPassThough() override;
  bool PassThough(void* data, int length, int unused) override;
  bool GetProductId(ProdectId& id) override;
  bool GetAtsMac(AtsMac& mac) override;
  bool SetAtsMac(const AtsMac& mac) override;
  bool GetDeviceType(DeviceType& type) override;
  bool GetDeviceFwId(int& id) override;
  bool GetDeviceEndpoint(DeviceRunMode mode, DeviceEndpoint& endpoint) override;
  // `value` must hold 2016 bytes (names up to 31 characters) or 1920.
  bool EnvGet(const char* name, char* value, int env, int timeoutMs) override;
  // Succeeds on any reply; a negative p2 is only logged.
  bool EnvSet(const char* name, const char* value, int env) override;
  bool DeleteDevFile(FileTypeR type, const char* name) override;

  // Wi-Fi on message 0x0230, p2 the operation; the records are the device's
  // and carried unread. WifiDeleteCfg and WifiSetSsid read 33 bytes from
  // their argument, WifiSetPwd 65; a null argument is refused.
  bool WifiOn() override;
  bool WifiOff() override;
  bool WifiIsOn(int& on) override;
  bool WifiStartScan() override;
  bool WifiStopScan() override;
  bool WifiConnect(char index, WifiNwAuth& auth) override;
  bool WifiDisconnect(char index) override;
  bool WifiAPOn() override;
  bool WifiAPOff() override;
  bool WifiAPIsOn(int& on) override;
  bool WifiGetApID(char* ssid, int value, char* id) override;
  bool WifiGetApInfoList(WifiApInfoList& list, int timeoutMs) override;
  bool WifiGetApInfo(char index, WifiApInfo& info) override;
  bool WifiGetApUserInfo(char index, WifiApUserInfo& info) override;
  bool WifiForgetAp(char index) override;
  bool WifiGetIp(WifiIpInfo& info) override;
  bool WifiGetSavedInfo(WifiSavedInfoList& list) override;
  bool WifiDeleteCfg(unsigned char* ssid) override;
  bool WifiNetStatus(bool& connected) override;
  bool WifiApConnect(WifiSavedInfo& info) override;
  bool WifiApChanged() override;
  bool WifiGetSsid(WifiSsidInfo& ssid) override;
  bool WifiSetSsid(unsigned char* ssid) override;
  bool WifiGetPwd(WifiPwdInfo& pwd) override;
  bool WifiSetPwd(unsigned char* pwd) override;
  bool WifiGetChannel(int& channel) override;
  bool WifiSetChannel(unsigned char channel) override;
  bool WifiGetChannellist(WifiChannelList& list) override;
  bool WifiIsSupportApBandWidth(int& supported) override;
  bool WifiGetApBandWidthList(ApBandWidthList& list) override;
  bool WifiSetCurrentApBandWidth(int bandwidth) override;
  bool WifiGetCurrentApBandWidth(int& bandwidth) override;
  bool WifiGetAdapterMac(WifiAdapterMacInfo& mac) override;

  // DECT, slave devices, headset base and attached device.
  bool GetDect(DectDev& dect) override;
  bool SlaveGetInfo() override;
  bool SlaveGetBatery() override;
  bool SlaveScan(int value) override;
  bool SlaveGetScanStatus(int& status) override;
  bool SlaveGetDectDongleStatus(int& status) override;
  bool SlaveUnRegister(unsigned int id) override;
  bool SlaveSearch(unsigned int id, int value) override;
  bool SlaveUpgrade(const SlaveUpgradeList& list) override;
  // `status` goes out in p2 and comes back as the reply's p2, unjudged.
  bool SlaveRequireUpgradeStatus(int& status) override;
  bool SlaveCameraSetParam(int slave, char* data, int length, int timeoutMs) override;
  bool SlaveReset(int slave, int mode) override;
  bool SlaveGetRomCacheInfo(int slave, SlaveRomInfo& info) override;
  bool SlaveAudioDumpStart() override;
  bool SlaveAudioDumpStop() override;
  bool GetAudioDump(int timeoutMs) override;
  bool GetAudioDumpDone(int timeoutMs) override;
  // Implemented with the slave-device commands it belongs to rather than left
  // to the base default.
  bool GetHeadSetBattery(BatteryInfo& battery) override;
  bool GetBaseConnectState(BaseHeadsetState& state) override;
  bool GetAttachDevVersion(Version& version) override;

  // The audio dump: `sink` gets every message of class 28 from the start
  // (possibly before it returns) until AudioDumpStop returns. A second start
  // before the stop is refused.
  bool AudioDumpStart(HidRawTransIf* sink) override;
  // Stops any dump; `sink` is not used.
  bool AudioDumpStop(HidRawTransIf* sink) override;
  // Files an adapter for `sink` under `channelClass`; empty (refused) while
  // one is filed there. Start and stop of raw streams must not overlap.
  std::shared_ptr<HidRawTrans> AddHidRawTrasn(unsigned short channelClass, HidRawTransIf* sink);
  // Takes the adapter out of the table; empty when none is filed.
  std::shared_ptr<HidRawTrans> RemoveHidRawTrasn(unsigned short channelClass);

  // The host's local time by the device shell ("date -s MMDDhhmmYYYY.ss")
  // or as a calendar record; SetDevTime stores its arguments unchanged
  // (years since 1900, months from 0).
  bool SyncTime() override;
  bool SyncDevTime() override;
  bool SetDevTime(int year, int month, int day, int hour, int minute, int second) override;
  // "syslog.log_level" in environment 17.
  bool LogSetLevel(int level) override;
  bool LogGetLevel(int& level) override;

  // Softphone and call control.
  bool SoftphoneAddIn(unsigned short& cid, bool flag, Softphone& softphone) override;
  // True once the head is written; an answer is waited for up to 100 ms.
  bool HeartBeat(unsigned short id, bool flag) override;
  bool CallAllocCid(unsigned short a, unsigned short b, CallIdSec& cid) override;
  // Only the result tells: the device's list lands in the copy.
  bool GetHidModeSupportList(HidModeList list) override;
  bool CallSyncState(const CallState& state) override;
  bool CallGetState(CallState& state) override;
  bool SetSoftphoneSetting(int id, SpSettingParam param) override;
  bool RccSetEnable(bool on, RccHidMode mode) override;
  bool UpdateSophoneInfo(const SpUpdateInfo& info) override;

  // Audio settings, cameras and extra camera units (class 8), video
  // bindings. Getters of a record send the caller's record and answer into
  // it; CameraGetFps and SlaveCameraGetFps wait without limit.
  bool AudioSetNoiseShield(int level) override;
  bool AudioGetNoiseShield(int& level) override;
  bool AudioSetMicGain(int gain) override;
  bool AudioGetMicGain(int& gain) override;
  bool SetVoiceProcessState(bool on) override;
  bool GetVoiceProcessState(bool& on) override;
  bool SetExtendAudioInput(ExtendAudioInputType type) override;
  bool GetExtendAudioInput(ExtendAudioInputType& type) override;
  bool SetHDMIOutPut(int on) override;
  bool GetHDMIOutPut(int& on) override;
  bool NotifyUVCFormat(unsigned int value, UvcStreamFormat format) override;
  bool CheckTalkStatus(int& status) override;
  bool GetAudioGain(AudioGain& gain, int timeoutMs) override;
  bool SetAudioGain(AudioGain gain, int timeoutMs) override;
  bool SetAudioInput(AudioInput input) override;
  bool SetTouchControl(TouchControlType type) override;
  bool SetCameraAndMicLinkage(int value) override;
  bool GetCameraAndMicLinkage(int& value) override;
  bool SetDeviceSleepSwitch(int value) override;
  bool GetDeviceSleepSwitch(int& value) override;
  bool CameraSetFps(FpsMode mode) override;
  bool CameraGetFps(FpsMode& mode) override;
  bool CameraSetPrivacyCoverStatus(int status) override;
  bool CameraGetPrivacyCoverStatus() override;
  bool CameraSetOff(int a, int b) override;
  bool CameraSetupOsd(const CameraOsd& osd) override;
  bool CameraSetLayout(const SurfaceLayout* layout) override;
  bool CameraGetLayout(SurfaceLayout& layout) override;
  bool CameraFollowingShotSetVideoId(unsigned int id) override;
  bool CameraFollowingShotGetVideoId(int& id) override;
  bool CameraFollowingShotSetRoi(const FollowingShotRoi& roi) override;
  bool CameraFollowingShotGetRoi(FollowingShotRoi& roi) override;
  bool CameraSetDetailedPIPParam(const PIPDetailedParam& param) override;
  bool CameraGetDetailedPIPParam(PIPDetailedParam& param) override;
  bool CameraSetRatablePIPParam(const PIPRatableParam& param) override;
  bool CameraGetRatablePIPParam(PIPRatableParam& param) override;
  bool GetPIPPanoramicParam(int& value) override;
  bool SetPIPPanoramicParam(const int& value) override;
  bool GetFadingInOutParam(int& value) override;
  bool SetFadingInOutParam(const int& value) override;
  bool GetDoubleCascadeMode(DoubleCascadeMode& mode) override;
  bool SetDoubleCascadeMode(DoubleCascadeMode mode) override;
  bool GetMultiMachMRDeploy(MultiMachMRDeploy& deploy) override;
  bool SetMultiMachMRDeploy(MultiMachMRDeploy deploy) override;
  bool MicSetPairTaskParam(const PairTaskParams& params) override;
  bool MicSetPairTaskConfigData(const PairTaskConfigData& data) override;
  bool GetVisionParam(VisionParam& param) override;
  bool SetVisionParam(VisionParam param) override;
  bool GetCustomColortemp(DevColortemp& temp) override;
  bool SetCustomColortemp(const DevColortemp& temp) override;
  bool SyncColorTemperature() override;
  bool ReadColorTemperature(ColorTemperature& temp) override;
  bool SaveCameraPTZInfo(VideoPictureType picture, VideoConfigMode mode, VideoSN sn) override;
  bool SetRoiSegmentInfos(RoiSegAllInfo info) override;
  bool GetRoiSegmentInfos(RoiSegAllInfo& info) override;
  bool SetRoiMptzPosInfo(RoiMptzPosInfo info) override;
  bool SlaveCameraSetFps(int slave, FpsMode mode) override;
  bool SlaveCameraGetFps(int slave, FpsMode& mode) override;
  bool SlaveCameraSetOff(int slave, int a, char b) override;
  bool SlaveCameraSetupOsd(int slave, const CameraOsd& osd) override;
  bool SlaveCameraSetPrivacyCoverStatus(int slave, int status) override;
  bool SlaveCameraGetPrivacyCoverStatus(int slave) override;
  bool SlaveCameraFollowingShotSetVideoID(int slave, unsigned int id) override;
  bool SlaveCameraFollowingShotGetVideoID(int slave, int& id) override;
  bool SlaveCameraFollowingShotSetRoi(int slave, const FollowingShotRoi& roi) override;
  bool SlaveCameraFollowingShotGetRoi(int slave, FollowingShotRoi& roi) override;
  bool SlaveCameraSetDetailedPIPParam(int slave, const PIPDetailedParam& param) override;
  bool SlaveCameraGetDetailedPIPParam(int slave, PIPDetailedParam& param) override;
  bool SlaveCameraSetRatablePIPParam(int slave, const PIPRatableParam& param) override;
  bool SlaveCameraGetRatablePIPParam(int slave, PIPRatableParam& param) override;
  bool GetPIPPanoramicParamExt(int index, int& value) override;
  bool SetPIPPanoramicParamExt(int index, const int& value) override;
  bool GetFadingInOutParamExt(int index, int& value) override;
  bool SetFadingInOutParamExt(int index, const int& value) override;
  bool SetRoiSegmentInfosExt(int index, RoiSegAllInfo info) override;
  bool GetRoiSegmentInfosExt(int index, RoiSegAllInfo& info) override;
  bool SetRoiMptzPosInfoExt(int index, RoiMptzPosInfo info) override;
  bool SetMicVideoBind(int index, const VideoSN& sn, bool flag) override;
  bool GetMicVideoBind(int index, VideoSN& sn, bool& flag) override;
  bool SetVideoPresetByBindedMic(int index) override;
  bool SetVideoDefaultConfig(VideoConfigMode mode, VideoDefaultConfig config) override;

  // The capability record (class 31, 16 bytes within 100 ms) and what it
  // tells: the stream classes offered and the class-6 numbering of the
  // stream set-up commands.
  bool Capacity() override;
  bool GetNewDbg() override;
  int GetReportLen() override;
  bool IsSupportAEC() override;
  // The debug TTY on class 29, no lock; the prefix goes ahead only in the
  // class-6 numbering. True when the channel took all of `data`.
  bool SendTty(const void* data, int length, const void* prefix, int prefixLength) override;

  // The serial stream (class 29) and the network tunnel (class 30) beside
  // the commands. TtySetup: 1 when switched on, else 0; `handler` is class
  // 29's message handler from before the request until it is switched off
  // or refused. NetSetup files an adapter for `sink` under class 30 once the
  // device accepted (a second start replaces the filed one); switching off
  // (or a refusal) takes it out.
  bool TtyCan() override;
  int TtySetup(bool on, OSMessageH* handler, int setting) override;
  int TtySend(const void* data, int length, int arg, int prefix) override;
  int TtyRecv(void* buffer, int length, int timeoutMs) override;
  bool NetCan() override;
  bool NetSetup(bool on, HidRawTransIf* sink, int timeoutMs) override;
  bool NetSetLink(int a, int b) override;
  // True when exactly `length` bytes arrived and reply p3 is not 0.
  bool NetGetLink(void* record, int length) override;
  // Six bytes each way.
  bool NetSetMac(const unsigned char* mac, int timeoutMs) override;
  bool NetGetMac(unsigned char* mac, int timeoutMs) override;
  int NetSend(const void* data, int length, int arg) override;
  int NetRecv(void* buffer, int length, int timeoutMs) override;

  // Flash on class 3: no exchange lock, no status, no pause; the caller
  // keeps other exchanges of this interface out meanwhile.
  bool MtdUpgradeStart() override;
  bool MtdUpgradeEnd() override;
  // Needs 200 bytes or more with 0x6993 at byte 32; `info` stays zero otherwise.
  bool MtdGetInfo(MtdInfo& info) override;
  bool MtdGetInfoExt(MtdInfo& info) override;
  bool MtdSetLock(int part, int lock) override;
  // `length` when the device answered without payload, else 0.
  int MtdWrite(int part, unsigned long offset, const void* data, unsigned long length, bool flag) override;
  // The bytes received when they are as many as reply p3 says, else -1.
  int MtdRead(int part, unsigned long offset, void* buffer, unsigned long length, bool flag) override;
  bool MtdErase(int part, unsigned long offset, unsigned long length) override;
  bool MtdFlush(int part, int mode) override;
  bool MtdCheck(int part, unsigned int a, unsigned int b, char kind, int* result) override;
  // Not offered by these devices: false, nothing sent, no notice.
  bool MtdDevCheckDone(int part, unsigned long value) override;
  bool MtdSetRomInfo(McuRomInfo& info) override;
  bool MtdCertificateWrite(char* data, int length) override;
  bool MtdCertificateRead(char* data, int length) override;
  bool BulkRead(const void* data, unsigned long length) override;
  // The payload length once written whole (no lock, no reply), else -1.
  int BulkWrite(const void* data, unsigned long length) override;
  // The device's verdict on `crc` (0: it matches), -1 when no reply came.
  int BulkCrcCheck(unsigned int crc) override;
  // The next update event (message 0x0072 on class 7), read where the
  // channel keeps no queues; `timeoutMs` < 0: the reply time-out, 0: no limit.
  bool BulkRecvUpdateEvent(EventInfo& event, int timeoutMs) override;

  // The Bluetooth controller (class 2) and its adapters and remote devices
  // (class 9: the adapter in p2, an address as its 8 bytes). The records are
  // the device's and carried unread; buffers given with a length get at most
  // that many bytes.
  bool BtCmd(const char* text) override;
  bool BtCtrl(unsigned char cmd, unsigned char* addr, bool flag) override;
  bool BtCtrl(unsigned char cmd, unsigned short value) override;
  bool BtSetExtInfo(BtExtInfo& info) override;
  bool BtGet(int index, BtDevList& list) override;
  bool BtGet(unsigned char* addr, BtDev& dev) override;
  bool BtGetExtInfo(unsigned char* addr, BtExtInfo& info) override;
  bool BtSetSetting(unsigned char item, bool on) override;
  bool BtGetSetting(unsigned char item, bool& on) override;
  bool BtGetfeatures(BtFeatureInfo& info) override;
  // `handler` (an OSMessageH) gets the pass-through events.
  bool SetPTEventHandle(void* handler) override;
  bool BtSetPower(int adapter, bool on) override;
  bool BtSetName(int adapter, BtName name) override;
  bool BtGetProperty(int adapter, AdapterProperty& property) override;
  bool BtGetPairedDeviceSum(int adapter, int& count) override;
  bool BtGetPairedDevices(int adapter, unsigned char* buffer, int length) override;
  bool BtScanDevice(int adapter, bool on) override;
  bool BtDevIsPaired(int adapter, long long addr) override;
  bool BtDevPair(int adapter, long long addr) override;
  bool BtDevUnpair(int adapter, long long addr) override;
  bool BtDevDelete(int adapter, long long addr) override;
  bool BtDevIsConnected(int adapter, long long addr) override;
  bool BtDevGetAddr(int adapter, BtDevAddr& record) override;
  bool BtDevSetAlias(int adapter, BtDevName& name) override;
  bool BtDevGetProperty(int adapter, long long addr, BtDeviceProperty& property) override;
  bool BtDevIsCorvaneDevice(int adapter, long long addr) override;
  bool BtRegisterStart(int adapter, BtDevAddr& record) override;
  bool BtRegisterStart2(int adapter, BtRegisterParam param) override;
  bool BtRegisterStop(int adapter, long long addr) override;
  bool BtGenGetServiceSum(int adapter, long long addr, int& count) override;
  bool BtGenGetServices(int adapter, long long addr, unsigned char* buffer, int length) override;
  bool BtGenGetPropertyHandles(int adapter, BtDevServiceId id, unsigned char* buffer, int length) override;
  bool BtGenGetProperty(int adapter, BtDevPropertyHandle handle, BtGenericProperty& property) override;
  bool BtGenGetPropertyEnumItem(int adapter, BtDevPropertyHandle handle, unsigned char* buffer, int length) override;
  bool BtGenIsValidValue(int adapter, BtGenericValue value) override;
  bool BtGenSetProperty(int adapter, BtGenericValue value) override;
  bool BtGenSetPropertyNotify(int adapter, BtGenericPropertyNotify notify) override;
  bool BtGetAllowMatchMax(int adapter, int& max) override;
  // -1 in `status` whenever the result is false.
  bool BtGetAdapterStatus(int adapter, int& status) override;

  // Whole files between host and device paths, the lock held for the whole
  // copy. FilePullData: `length` is the capacity on entry and the bytes read
  // on return.
  bool FilePush(const char* hostPath, const char* devicePath) override;
  bool FilePush(const wchar_t* hostPath, const char* devicePath) override;
  bool FilePull(const char* hostPath, const char* devicePath) override;
  bool FilePull(const wchar_t* hostPath, const char* devicePath) override;
  bool FilePushData(char* data, unsigned int length, const char* devicePath) override;
  bool FilePullData(char* buffer, unsigned int* length, const char* devicePath) override;
  // The device's logs archived by its shell and copied to `hostPath`; the
  // archive is removed from the device either way.
  bool LogExport(const char* hostPath, int shellTimeoutMs) override;
  bool LogExport(const wchar_t* hostPath, int shellTimeoutMs) override;
  // The device's result (0 or more), 1 on failure.
  int FileCheck(FileTypeR type, const FileCheckInfo& info, int timeoutMs) override;

  // CA certificates: the host file is pushed to "/tmp/<its name>", then
  // installed; a negative device answer lands in `err`.
  bool CertInstall(const wchar_t* path, CaCertType type, CaCertError& err) override;
  bool CertInstall(const char* path, CaCertType type, CaCertError& err) override;
  bool CertGetInfoList(CaCertInfoList& list) override;
  bool CertDelete(int index) override;
  // The TLS steps on 0x02C8: the device answers each with its step number.
  bool GetTlsCsr(ConfigTlsData& out, int timeoutMs) override;
  bool SendTlsCsr(int index, const ConfigTlsData& in) override;
  bool GetTlsCertificate(int index, ConfigTlsData& out) override;
  bool SendTlsCertificate(const ConfigTlsData& in) override;
  bool GetDevIp(MainIpInfo& info) override;
  bool PassthoughReq(Passthough& request) override;
  bool SetPassthroughControl(PassthroughCtrl control) override;
  bool GetPassthroughControl(PassthroughCtrl control, int& value) override;
  bool DeviceLedCtrl(DeviceLedType led, bool on) override;
  // Appends at most one entry per id asked for.
  bool GetDeviceSensorValue(const std::vector<DeviceSensorInfo>& ids, std::vector<DeviceSensorInfo>& values) override;
  bool SetDisplayBurnInTest(bool on) override;
  bool GetBtStatus(BtStatusType type, int& value) override;
  bool WifiAuthTest(AuthTestCmd cmd) override;
  bool BtAuthTest(AuthTestCmd cmd) override;
  bool SetupTestProcess() override;
  // On class 10; `out` gets at most `outSize` bytes of the answer. Prints
  // the text once sent and the answer once back. `timeoutMs` -1: the reply time-out, any other as
  // given (below 1: no limit).
  bool SendTestCmd(const std::string& cmd, char* out, int outSize, int timeoutMs) override;
  // The typed pull on class 10, without the retry.
  int TestFilePull(FileTypeR type, const char* deviceName, const char* hostPath,
                   std::function<bool(float)> progress) override;
  bool Poweroff() override;

  // The other environment forms: the 164-byte mini record (31 + 131
  // characters), the large record (1023 + 16383) or, on 64-byte reports,
  // the chunked exchange of 3076-byte records under one lock (at most 16383
  // characters and 16 continuations back), values by id (at most 256
  // bytes), and the slave devices' records. A returned name must be the one
  // asked for. `delay` is a pause between a request and the wait for its reply.
  bool EnvGetMini(const char* name, char* value, int env, int timeoutMs) override;
  bool EnvSetMini(const char* name, const char* value, int env) override;
  bool EnvGetLarge(const char* name, char* value, int env, int delay) override;
  // Succeeds on any reply (to every message, chunked).
  bool EnvSetLarge(const char* name, const char* value, int env) override;
  bool EnvGet(int id, char* buffer, int* length, int unused, int delay) override;
  bool EnvSet(int id, const char* data, int length, int unused) override;
  bool SlaveEnvSetMini(int slave, const char* name, const char* value, int env) override;
  bool SlaveEnvGetMini(int slave, const char* name, char* value, int env, int timeoutMs) override;
  bool SlaveEnvGet(int slave, const char* name, char* value, int env, int timeoutMs) override;
  bool SlaveEnvSet(int slave, const char* name, const char* value, int env) override;
  // The 84-byte proxy connection record, carried unread.
  bool ProxySetConnect(int value, void* record) override;
  bool ProxyGetConnect(int* value, void* record) override;

  // Slave devices and the attached device on class 8: the slave records
  // (4608 bytes: 511 + 4095 characters), the attached device's (2048: 31 +
  // 2015; its results are reply p2, or -3 when none came or the name does
  // not fit), the slaves' feature and settings bitmaps and the
  // session-matched camera parameter read (the first byte must come back).
  bool SlaveSetEnv(int slave, const char* name, const char* value, int flag) override;
  bool SlaveGetEnv(int slave, const char* name, char* value, int flag, int timeoutMs) override;
  int SetAttachDevEnv(const char* name, char* value, int flag, int unused) override;
  int GetAttachDevEnv(const char* name, char* value, int flag, int timeoutMs) override;
  bool SlaveGetFeature(int slave, DeviceFeatures& features) override;
  bool SlaveGetSettings(int slave, DeviceSettings& settings, DeviceSettingVersion& version) override;
  bool SlaveCameraGetParam(int slave, char* data, int length, int timeoutMs) override;

  // Typed pushes: 63K blocks for type 0, else 4K; the finish carries the
  // CRC-32 of the data (0 after a failure). 0 success, 10082 no source,
  // 10084 the host file not opened, 10085 stopped by the callback, 10086 a
  // failed step, else the device's finish result.
  int FilePush(FileTypeW type, const char* hostPath, std::function<bool(float)> progress) override;
  int FilePush(FileTypeW type, const wchar_t* hostPath, std::function<bool(float)> progress) override;
  int FilePush(FileTypeW type, const std::string& deviceName, const std::string& data,
               std::function<bool(float)> progress) override;
  // The steps of a typed push; `deviceName` null: no name goes out.
  bool FilePushPrepare(FileTypeW type, bool big, const char* deviceName, int* fd);
  bool FilePushBlock(int fd, int blockKind, const uint8_t* block, int size);
  // Blocks from `read` (up to the asked count, 0 at the end) until `total` bytes went.
  int FilePushWrite(int fd, bool big, int64_t total, const std::function<size_t(uint8_t*, size_t)>& read,
                    const std::function<bool(float)>& progress, uint32_t* crc);
  int FilePushFinish(int fd, uint32_t crc, bool interrupted);

  // The steps of a typed pull; `cls` 2, or 10 for the test pull.
  bool FilePullPrepare(FileTypeR type, const char* deviceName, int* fd, int* size, int cls);
  // 0 when `size` bytes arrived into `data`; a block holding more than the
  // announced size is a protocol error (10085). With `crc`: on 0, the CRC-32
  // of those bytes.
  int FilePullRead(int fd, uint8_t* data, int size, int blockKind, const std::function<bool(float)>& progress, int cls,
                   uint32_t* crc = nullptr);
  // 0 with the device's CRC-32, 1 for another descriptor, 10086 otherwise.
  int FilePullFinish(int fd, uint32_t* crc, bool interrupted, int cls);

  // The payload length sent, or -1 (over 65520 bytes: nothing is written).
  int MsgSend(int cls, uint16_t id, uint16_t p1, uint32_t p2, uint32_t p3, const void* payload, int length,
              uint32_t* sessionOut);
  // The reply's payload length, or -1 after the time-out (library clock).
  // Frames of another id, or of another session when one is expected, are
  // dropped and the wait goes on; the queues are reset after the last read.
  int MsgRecv(int* cls, int* expectedId, uint32_t* p1Out, uint32_t* p2Out, uint32_t* p3Out, void* buffer, int size,
              int timeoutMs, uint32_t* expectedSession);
  bool MsgSet(int cls, uint16_t id, uint16_t p1, uint32_t p2, uint32_t p3, const void* payload, int length,
              int timeoutMs);
  bool MsgGet(int cls, uint16_t id, uint32_t* p1, uint32_t* p2, uint32_t* p3, void* buffer, int size, int timeoutMs);

  // One command of the pattern above; false on any failure.
  bool Run(const char* op, Km3Form form, Km3Wire wire, const Km3Req& req, const Km3Rsp& rsp, Km3Opt opt = {});

  std::shared_ptr<HidChannelKm3> Channel() const { return m_Channel; }

 private:
  bool HaveChannel(const char* op) const;
  // An environment record: its name field and size, a second accepted reply
  // size (0: none), and the rule on reply p2.
  struct EnvShape {
    int nameField;
    int total;
    int shortTotal = 0;
    Km3Accept accept = Km3Accept::kAnyReply;
  };
  // `p2Out` gets reply p2 whenever a reply came.
  bool EnvNamedGet(const char* op, Km3Wire wire, const Km3Req& head, const EnvShape& shape, const char* name,
                   char* value, Km3Opt opt, int32_t* p2Out = nullptr);
  bool EnvNamedSet(const char* op, Km3Wire wire, const Km3Req& head, int nameField, int total, const char* name,
                   const char* value, Km3Accept accept, Km3Opt opt = {}, int32_t* p2Out = nullptr);
  // Whether large values go chunked (64-byte reports); false without the HID information.
  bool LargeEnvChunked(const char* op, bool* chunked);
  struct PullOutcome {
    bool prepared = false;
    int size = 0;
    int blockKind = 0;
    bool negativeDescriptor = false;
    bool crcMismatch = false;
  };
  // One typed pull pass into `bytes` (block kind < 0: chosen by the size),
  // the CRC compared; 0 or a result code.
  int PullPass(const char* op, FileTypeR type, const char* deviceName, int blockKind,
               const std::function<bool(float)>& progress, std::string* bytes, PullOutcome* outcome,
               int cls = 2);
  static int WriteHostFile(const char* hostPath, const std::string& bytes);
  // Takes the exchange lock; false when refused (the channel set status 1).
  bool Lock();
  // Unlocks, stores the status, pauses.
  bool Finish(bool ok, bool pause = true);
  int TimeoutOf(const Km3Opt& opt) const;
  uint16_t NextSession();

  std::shared_ptr<HidChannelKm3> m_Channel;
  uint16_t m_ReplyMs = 1000;
  uint16_t m_LockMs = 1500;
  // The device's capability record in the first 16 bytes; read without the exchange lock.
  mutable std::mutex m_CapabilityMutex;
  uint8_t m_Capability[64] = {};
  bool CapabilityBit(int byte, int bit) const;
  // A command with a class-6 form: that form when the capability record selects it.
  Km3Wire NewDbgWire(uint16_t oldId, uint16_t newId) const;
  // Session ids come from this interface's own generator, seeded once from
  // the clock: reseeding the C generator at every receive would reset
  // every other user of rand() in the process, and rand() is not safe
  // across threads.
  std::mutex m_SessionMutex;
  std::minstd_rand m_Sessions;
  // Request and reply areas; used under the exchange lock.
  std::unique_ptr<uint8_t[]> m_Tx;
  std::unique_ptr<uint8_t[]> m_Rx;
  // Adapters by class; each stays alive while the channel may call it.
  std::map<unsigned short, std::shared_ptr<HidRawTrans>> m_RawTable;
  // The whole payload length of the last reply MsgRecv took (it copies at
  // most the caller's size); under the exchange lock.
  int m_ReplyBytes = -1;
};

}  // namespace NS_USBLINK
