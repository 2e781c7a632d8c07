/*
 * Stands in for the Video interface so that client code can be driven with no capture, codec or
 * network behind it. Each operation is a one-line override that hands its own name as a string,
 * then its arguments in declared order, to Handle of the ScriptedModule base, and returns what
 * Handle gives back. The class keeps no media state, so a start, a stop and a query affect one
 * another only as far as the test's script makes them. The three signal accessors take no part in
 * this: they return the public member objects directly, so a test and the code under test reach
 * the same ones.
 */
#pragma once

// A recording video module for the client-API tests: every operation records
// its name, its argument copies and its thread, then runs the script (see
// ScriptedModule). The signal blocks are the fake's own.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/video/video.h"

namespace marl::video::test {

// The override on each method makes the compiler reject a signature that has drifted from the
// interface. The name string has no such guard: a typing slip there still compiles, and the call
// then goes to Handle under a name no test looks for. When adding or renaming an operation, change
// the method and its string together.
class FakeVideo : public client_api::test::ScriptedModule<Video> {
 public:
  // These three accessors bypass Handle, so fetching a signal block adds no entry to the recorded
  // calls and runs no script. A test that checks the exact list of calls need not allow for them.
  VideoSignals& GetSignals() override { return signals; }
  RenderSignals& GetRenderSignals() override { return renderSignals; }
  DataSignals& GetDataSignals() override { return dataSignals; }

  // Public so that a test can use the blocks without going through the interface. The accessors
  // hand out references to these members, so the fake must outlive whoever holds one. As members
  // they are destroyed before the ScriptedModule base is.
  VideoSignals signals;
  RenderSignals renderSignals;
  DataSignals dataSignals;

  // The module's operations, in the interface's order.
  VideoChannelStats GetVideoStatsOfUser(int a0, VideoType a1, int a2) override { return Handle<VideoChannelStats>("GetVideoStatsOfUser", a0, a1, a2); }
  // Handle<void> still passes the arguments on, but there is nothing to return. The two leading
  // ints have the same type, so swapping them in the forwarding would compile and show up only as
  // a wrong record.
  void PostVideoFrame(int a0, int a1, const VideoFrameProperties& a2, const VideoFrame& a3) override { Handle<void>("PostVideoFrame", a0, a1, a2, a3); }
  void PostCursorFrame(int a0, int a1, const VideoFrameProperties& a2, const CursorFrame& a3) override { Handle<void>("PostCursorFrame", a0, a1, a2, a3); }
  // No count is kept here: adding and releasing a reference are two independent calls. A test for
  // balanced references has to compare the recorded calls by their first argument, for instance
  // one add and one release that both carry 42.
  void AddFrameReference(long long a0, UserSource a1) override { Handle<void>("AddFrameReference", a0, a1); }
  void ReleaseFrameReference(long long a0, UserSource a1) override { Handle<void>("ReleaseFrameReference", a0, a1); }
  // Nothing is allocated by this override; the frame is whatever Handle<VideoFrame> yields. The
  // return type is spelled out in the angle brackets because C++ cannot deduce it from the
  // arguments. Code under test that writes into the frame therefore depends on what the script
  // supplies.
  VideoFrame AllocVideoFrame(PixelFormat a0, int a1, int a2) override { return Handle<VideoFrame>("AllocVideoFrame", a0, a1, a2); }
  Resolution GetSendingResolution(int a0, VideoType a1) override { return Handle<Resolution>("GetSendingResolution", a0, a1); }
  // Takes two ints, while GetSvcMaxResolution further down answers with a Resolution. Nothing here
  // carries the values over, so a test that sets 1280 and 720 and wants them back must script the
  // getter.
  void SetSvcMaxResolution(int a0, int a1) override { Handle<void>("SetSvcMaxResolution", a0, a1); }
  // The item list and the int list are passed whole, in one call. A subscription to three items is
  // thus one recorded call with a three-element vector, not three calls, and an empty list is
  // forwarded like any other.
  void Subscribe(int a0, VideoType a1, const std::vector<SubscribeItem>& a2, const std::vector<int>& a3) override { Handle<void>("Subscribe", a0, a1, a2, a3); }
  // Does not look at earlier Subscribe calls. A client that reads the list back after subscribing
  // sees what the script answers, which the test has to keep in step with the subscriptions
  // itself.
  std::vector<SubscribeItem> GetSubscribeList(int a0, VideoType a1) override { return Handle<std::vector<SubscribeItem>>("GetSubscribeList", a0, a1); }
  void SetSubscribeEnable(int a0, bool a1) override { Handle<void>("SetSubscribeEnable", a0, a1); }
  // The answer does not follow from SetSubscribeEnable. Setting true and then asking gives true
  // only if the script says so.
  bool IsSubscribeEnable(int a0) override { return Handle<bool>("IsSubscribeEnable", a0); }
  // A start is accepted at any time as far as this class goes: a second start without a stop, or a
  // stop without a start, is forwarded like the first. Order is for the test to check from the
  // records.
  void StartVideoCaptureWithCamera(int a0, const CaptureSpec& a1) override { Handle<void>("StartVideoCaptureWithCamera", a0, a1); }
  void StartVideoCaptureWithImage(int a0, const std::string& a1, const CaptureSpec& a2) override { Handle<void>("StartVideoCaptureWithImage", a0, a1, a2); }
  void StopVideoCapture(int a0) override { Handle<void>("StopVideoCapture", a0); }
  // Code that polls this before starting or stopping takes its branch from the scripted bool, so a
  // test can reach either branch without having made the matching start call.
  bool IsVideoCaptureStart(int a0) override { return Handle<bool>("IsVideoCaptureStart", a0); }
  void StartCameraPreview(const CaptureSpec& a0) override { Handle<void>("StartCameraPreview", a0); }
  void StopCameraPreview() override { Handle<void>("StopCameraPreview"); }
  bool IsCameraPreviewStart() override { return Handle<bool>("IsCameraPreviewStart"); }
  // Takes a ShareWindow, while the image variant below it takes a string and a CaptureSpec. The
  // two have separate names, so a test can tell which source the client chose from the name alone.
  void StartShareCapture(int a0, const ShareWindow& a1) override { Handle<void>("StartShareCapture", a0, a1); }
  void StartShareCaptureWithImage(int a0, const std::string& a1, const CaptureSpec& a2) override { Handle<void>("StartShareCaptureWithImage", a0, a1, a2); }
  // The ids arrive as one vector of long long and their order is passed on unchanged. A comparison
  // with an expected vector is therefore sensitive to order: {3, 5} does not equal {5, 3}.
  void SetIncludeWindows(int a0, const std::vector<long long>& a1) override { Handle<void>("SetIncludeWindows", a0, a1); }
  void StopShareCapture(int a0) override { Handle<void>("StopShareCapture", a0); }
  bool IsShareCaptureStart(int a0) override { return Handle<bool>("IsShareCaptureStart", a0); }
  // The only camera start in this group with an int after the CaptureSpec. It has a name of its
  // own, so it is not mistaken for StartVideoCaptureWithCamera in the records.
  void CustomStartVideoCaptureWithCamera(int a0, const std::string& a1, const CaptureSpec& a2, int a3) override { Handle<void>("CustomStartVideoCaptureWithCamera", a0, a1, a2, a3); }
  void StartCaptureBlur() override { Handle<void>("StartCaptureBlur"); }
  void StopCaptureBlur() override { Handle<void>("StopCaptureBlur"); }
  // There is no counter here, so two calls in a row differ only if the script makes them differ. A
  // test whose client needs distinct ids must hand out a new number each time, say 1 and then 2.
  long long GetFrameId() override { return Handle<long long>("GetFrameId"); }
  void SubscribeLocal(int a0, VideoType a1, const SubscribeItem& a2) override { Handle<void>("SubscribeLocal", a0, a1, a2); }
  void SetCaptureMirrorType(CaptureMirrorType a0) override { Handle<void>("SetCaptureMirrorType", a0); }
  void StartDeliveryStream(int a0) override { Handle<void>("StartDeliveryStream", a0); }
  // Three ints of the same type end the list, so only their position tells them apart. Keep the
  // forwarding in the order a2, a3, a4; the compiler would accept any other.
  void UpdateLocalStreamParm(int a0, VideoType a1, int a2, int a3, int a4) override { Handle<void>("UpdateLocalStreamParm", a0, a1, a2, a3, a4); }
  void StopDeliveryStream(int a0) override { Handle<void>("StopDeliveryStream", a0); }
  void SetFaceDetectEnable(bool a0, const std::string& a1) override { Handle<void>("SetFaceDetectEnable", a0, a1); }
  // Forwarded under its own name and not turned into StartCaptureBlur. A test that expects one of
  // the two must name that one, since neither call implies the other here.
  void NotifyCaptureBlurStart() override { Handle<void>("NotifyCaptureBlurStart"); }
  void NotifyCaptureBlurStop() override { Handle<void>("NotifyCaptureBlurStop"); }
  void SetNotNecessaryWindows(int a0, const std::vector<long long>& a1) override { Handle<void>("SetNotNecessaryWindows", a0, a1); }
  void SetNotFilterProcess(int a0, const std::vector<long long>& a1) override { Handle<void>("SetNotFilterProcess", a0, a1); }
  Resolution GetEncodeResolution(int a0, VideoType a1) override { return Handle<Resolution>("GetEncodeResolution", a0, a1); }
  void StartDump(int a0, const DumpParams& a1) override { Handle<void>("StartDump", a0, a1); }
  void StopDump(int a0, VideoType a1, int a2) override { Handle<void>("StopDump", a0, a1, a2); }
  // The config goes no further than Handle. GetDumpConfig below is a separate call with a separate
  // answer, so a round trip through the pair has to be scripted.
  void SetDumpConfig(const DumpConfig& a0) override { Handle<void>("SetDumpConfig", a0); }
  DumpConfig GetDumpConfig() override { return Handle<DumpConfig>("GetDumpConfig"); }
  void InitEfxConfig(const std::string& a0) override { Handle<void>("InitEfxConfig", a0); }
  // The Local calls and their counterparts below stay apart by name even where the parameters
  // agree: LocalSetEffectConfig and SetEffectConfig both take two strings. The enable calls differ
  // in shape as well, one string and a bool here against two strings and a bool there.
  void LocalSetEffectConfig(const std::string& a0, const std::string& a1) override { Handle<void>("LocalSetEffectConfig", a0, a1); }
  void LocalSetEffectEnable(const std::string& a0, bool a1) override { Handle<void>("LocalSetEffectEnable", a0, a1); }
  void LocalSetParam(const std::string& a0, const std::string& a1) override { Handle<void>("LocalSetParam", a0, a1); }
  void SetEffectConfig(const std::string& a0, const std::string& a1) override { Handle<void>("SetEffectConfig", a0, a1); }
  void SetEffectEnable(const std::string& a0, const std::string& a1, bool a2) override { Handle<void>("SetEffectEnable", a0, a1, a2); }
  bool IsEffectSupport(const std::string& a0, const std::string& a1) override { return Handle<bool>("IsEffectSupport", a0, a1); }
  // Start and stop have the same parameter list, so the name string is all that separates their
  // records. A line copied from one to the other without changing the string would report a stop
  // as a start.
  void InstanceStartEffect(int a0, int a1, const std::string& a2, const std::string& a3) override { Handle<void>("InstanceStartEffect", a0, a1, a2, a3); }
  void InstanceStopEffect(int a0, int a1, const std::string& a2, const std::string& a3) override { Handle<void>("InstanceStopEffect", a0, a1, a2, a3); }
  // InstanceSetConfig and InstanceSetParam also share one signature, with three strings in a row.
  // The strings must keep their positions, because exchanging two of them is not a type error.
  void InstanceSetConfig(int a0, int a1, const std::string& a2, const std::string& a3, const std::string& a4) override { Handle<void>("InstanceSetConfig", a0, a1, a2, a3, a4); }
  void InstanceSetParam(int a0, int a1, const std::string& a2, const std::string& a3, const std::string& a4) override { Handle<void>("InstanceSetParam", a0, a1, a2, a3, a4); }
  bool InstanceIsEffectStart(int a0, int a1, const std::string& a2, const std::string& a3) override { return Handle<bool>("InstanceIsEffectStart", a0, a1, a2, a3); }
  // The AVC call takes a VideoStreamInfo and the SVC call a VideoSessionInfo, while ReleaseSession
  // serves as a release with only the int and the VideoType. The record of a release therefore
  // does not tell which of the two creates came before.
  void CreateAvcSession(int a0, VideoType a1, const VideoStreamInfo& a2) override { Handle<void>("CreateAvcSession", a0, a1, a2); }
  void CreateSvcSession(int a0, VideoType a1, const VideoSessionInfo& a2) override { Handle<void>("CreateSvcSession", a0, a1, a2); }
  void ReleaseSession(int a0, VideoType a1) override { Handle<void>("ReleaseSession", a0, a1); }
  // Start and update both carry a MediaDirection, and the stop carries only the int. An update
  // with no earlier start is forwarded too, so a wrong order in the client shows in the sequence
  // of records and not as a failure here.
  void StartVideoSession(int a0, MediaDirection a1) override { Handle<void>("StartVideoSession", a0, a1); }
  void StopVideoSession(int a0) override { Handle<void>("StopVideoSession", a0); }
  void UpdateVideoSession(int a0, MediaDirection a1) override { Handle<void>("UpdateVideoSession", a0, a1); }
  bool IsVideoSessionStart(int a0) override { return Handle<bool>("IsVideoSessionStart", a0); }
  void StartShareSession(int a0, const ShareConfig& a1) override { Handle<void>("StartShareSession", a0, a1); }
  void StopShareSession(int a0) override { Handle<void>("StopShareSession", a0); }
  void UpdateShareSession(int a0, const ShareConfig& a1) override { Handle<void>("UpdateShareSession", a0, a1); }
  bool IsShareSessionStart(int a0) override { return Handle<bool>("IsShareSessionStart", a0); }
  // A different operation from GetVideoStatsOfUser, with a different result type: VideoStreamStats
  // here, VideoChannelStats there. Scripts for the two are not interchangeable.
  VideoStreamStats GetVideoStats(int a0, VideoType a1) override { return Handle<VideoStreamStats>("GetVideoStats", a0, a1); }
  // The VideoType is the third argument here but the second in GetVideoRecvReport below, because
  // this one has an additional int before it. A test that reads arguments by position must allow
  // for the shift.
  VideoSendMetrics GetVideoSendReport(int a0, int a1, VideoType a2) override { return Handle<VideoSendMetrics>("GetVideoSendReport", a0, a1, a2); }
  VideoRecvMetrics GetVideoRecvReport(int a0, VideoType a1) override { return Handle<VideoRecvMetrics>("GetVideoRecvReport", a0, a1); }
  Resolution GetSvcMaxResolution() override { return Handle<Resolution>("GetSvcMaxResolution"); }
  // The element type comes from the camera_device namespace, hence the full qualification. No
  // device is looked up on the machine, so the list can be the same on every host, including an
  // empty one for the case of no camera.
  std::vector<marl::camera_device::DeviceInfo> EnumCameraList() override { return Handle<std::vector<marl::camera_device::DeviceInfo>>("EnumCameraList"); }
  bool IsCaptureBlur() override { return Handle<bool>("IsCaptureBlur"); }
  // The int is returned as it comes, with no range check or clamping, so a test can also feed
  // values that the client would not normally expect.
  int GetSignalBarLevel(int a0) override { return Handle<int>("GetSignalBarLevel", a0); }
  std::string GetPrivateCapabilitySetting() override { return Handle<std::string>("GetPrivateCapabilitySetting"); }
  std::string GetMssAddr(int a0, VideoType a1) override { return Handle<std::string>("GetMssAddr", a0, a1); }
  int GetVideoFramePoolSize() override { return Handle<int>("GetVideoFramePoolSize"); }
  // The hide state, the cursor data and the cursor frame are three separate queries with the same
  // two ints. Nothing keeps their answers consistent, so a test that needs a coherent cursor
  // scripts all three.
  bool GetVideoCursorHideState(int a0, int a1) override { return Handle<bool>("GetVideoCursorHideState", a0, a1); }
  CursorData GetVideoCursorData(int a0, int a1) override { return Handle<CursorData>("GetVideoCursorData", a0, a1); }
  CursorFrame GetVideoCursorFrame(int a0, int a1) override { return Handle<CursorFrame>("GetVideoCursorFrame", a0, a1); }
  MaskInfo DecodePipMaskInfo(const MaskInfo& a0, int a1, int a2) override { return Handle<MaskInfo>("DecodePipMaskInfo", a0, a1, a2); }
  // The spelling in the string follows the method name letter for letter. A test has to search for
  // DestoryPipMaskInfo, and correcting only one of the two places would break the match between
  // method and record.
  void DestoryPipMaskInfo(long long a0) override { Handle<void>("DestoryPipMaskInfo", a0); }
  void SetCaptureQualityTimeInterval(int a0) override { Handle<void>("SetCaptureQualityTimeInterval", a0); }
  std::string GetCaptureQuality() override { return Handle<std::string>("GetCaptureQuality"); }
  void SetRemoteInputState(int a0, bool a1) override { Handle<void>("SetRemoteInputState", a0, a1); }
  void SetUserInfos(int a0, const std::vector<UserInfo>& a1) override { Handle<void>("SetUserInfos", a0, a1); }
  // Differs from SetUserInfos by a further vector of ints. The update is not merged into an
  // earlier list: each call hands on just what it was given.
  void UpdateUserInfos(int a0, const std::vector<UserInfo>& a1, const std::vector<int>& a2) override { Handle<void>("UpdateUserInfos", a0, a1, a2); }
  void SetShareMode(int a0, ShareMode a1) override { Handle<void>("SetShareMode", a0, a1); }
  ShareMode GetShareMode(int a0) override { return Handle<ShareMode>("GetShareMode", a0); }
  void CreateSession(int a0) override { Handle<void>("CreateSession", a0); }
  void DestroySession(int a0) override { Handle<void>("DestroySession", a0); }
  // The frame parameters match those of PostVideoFrame, but there is one leading int instead of
  // two, so the properties are the second argument here and the third there.
  void SendVideoFrame(int a0, const VideoFrameProperties& a1, const VideoFrame& a2) override { Handle<void>("SendVideoFrame", a0, a1, a2); }
  void AddSessionUser(int a0, int a1, const VideoCodec& a2) override { Handle<void>("AddSessionUser", a0, a1, a2); }
  void RemoveSessionUser(int a0, int a1) override { Handle<void>("RemoveSessionUser", a0, a1); }
  // The payload is passed as a whole byte vector, with zero bytes and an empty vector forwarded
  // like any other content. A test can compare it byte for byte.
  void DeliverySessionUserData(int a0, int a1, DataType a2, const std::vector<unsigned char>& a3) override { Handle<void>("DeliverySessionUserData", a0, a1, a2, a3); }
  std::vector<UserSignalData> GetVideoRemoteSignalLevel(int a0) override { return Handle<std::vector<UserSignalData>>("GetVideoRemoteSignalLevel", a0); }
  void SetFaceFocusEnable(bool a0) override { Handle<void>("SetFaceFocusEnable", a0); }
  void SetCurrentLayout(int a0, int a1) override { Handle<void>("SetCurrentLayout", a0, a1); }
  // The setter and the getter below use the same AiFaceSetting type and the same leading int, but
  // share no storage. Reading back a setting for talk 5 after setting it for 5 still depends on
  // the script.
  void SetAiFaceSetting(int a0, const AiFaceSetting& a1) override { Handle<void>("SetAiFaceSetting", a0, a1); }
  AiFaceSetting GetAiFaceSetting(int a0) override { return Handle<AiFaceSetting>("GetAiFaceSetting", a0); }
  void SetLocalPlayVideoInfo(int a0, const std::vector<LocalPlayVideo>& a1) override { Handle<void>("SetLocalPlayVideoInfo", a0, a1); }
  void SetCurrentUserInfo(int a0, const UserInfo& a1) override { Handle<void>("SetCurrentUserInfo", a0, a1); }
  // The result is only the bool. The long long is forwarded as a number, and this override itself
  // writes no picture anywhere, so a true answer does not mean that pixels were delivered unless
  // the script has done that.
  bool GetVideoFrame(int a0, VideoType a1, int a2, PixelFormat a3, long long a4, int a5, int a6) override { return Handle<bool>("GetVideoFrame", a0, a1, a2, a3, a4, a5, a6); }
  void SetInteractCooperationMode(int a0, InteractCooperationMode a1) override { Handle<void>("SetInteractCooperationMode", a0, a1); }
  // Adding the same pair twice gives two calls, since no set is kept here. Duplicates made by the
  // client therefore stay visible to the test.
  void AddMultiStreamTalkId(int a0, int a1) override { Handle<void>("AddMultiStreamTalkId", a0, a1); }
  void RemoveMultiStreamTalkId(int a0, int a1) override { Handle<void>("RemoveMultiStreamTalkId", a0, a1); }
  std::vector<SfuFirstFrameCost> GetFirstFrameTimeInfo(int a0, VideoType a1) override { return Handle<std::vector<SfuFirstFrameCost>>("GetFirstFrameTimeInfo", a0, a1); }
  int GetResolutionLevelScore(int a0, ResolutionLevel a1) override { return Handle<int>("GetResolutionLevelScore", a0, a1); }
  int GetRealSubscribeScore(int a0) override { return Handle<int>("GetRealSubscribeScore", a0); }
  DownBandwidthInfo GetDownBandwidthInfo(int a0) override { return Handle<DownBandwidthInfo>("GetDownBandwidthInfo", a0); }
  // Has the shape of Subscribe but takes SwitchSubscribeItem elements. SwitchCmdSubscribe below
  // takes two vectors of int, which the compiler cannot tell apart, so their order in the
  // forwarding matters there.
  void SwitchSubscribe(int a0, VideoType a1, const std::vector<SwitchSubscribeItem>& a2, const std::vector<int>& a3) override { Handle<void>("SwitchSubscribe", a0, a1, a2, a3); }
  void SwitchVideoFrameArrive(int a0, int a1, VideoType a2, const MediaDataFrame& a3) override { Handle<void>("SwitchVideoFrameArrive", a0, a1, a2, a3); }
  void SwitchCmdSubscribe(int a0, VideoType a1, const std::vector<int>& a2, const std::vector<int>& a3) override { Handle<void>("SwitchCmdSubscribe", a0, a1, a2, a3); }
  // DataBuffer1 is a different type from the DataBuffer that the Notify calls below take. Code
  // that reads this argument back must name the right one.
  void SwitchVideoCmdArrive(int a0, int a1, VideoType a2, const DataBuffer1& a3) override { Handle<void>("SwitchVideoCmdArrive", a0, a1, a2, a3); }
  VideoSessionInfo GetVideoInfo(int a0, VideoType a1) override { return Handle<VideoSessionInfo>("GetVideoInfo", a0, a1); }
  void UpdateSfuReconnectStatus(int a0, VideoType a1, SfuChannelReconnectedStatus a2) override { Handle<void>("UpdateSfuReconnectStatus", a0, a1, a2); }
  // The Notify calls run from the client into the module, so they are recorded like the other
  // operations. They do not touch the signal members; an event for the client has to be raised on
  // those by the test.
  void NotifyChannelJoin(int a0, VideoType a1, SfuErrorCode a2, const DataBuffer& a3) override { Handle<void>("NotifyChannelJoin", a0, a1, a2, a3); }
  void NotifyChannelStatus(int a0, VideoType a1, SfuChannelReconnectedStatus a2, SfuErrorCode a3) override { Handle<void>("NotifyChannelStatus", a0, a1, a2, a3); }
  // Takes a plain int where NotifyChannelJoin has an SfuErrorCode, and has the same parameters as
  // NotifyMediaCache further down. Only the name tells these two apart.
  void NotifyChannelLeft(int a0, VideoType a1, int a2) override { Handle<void>("NotifyChannelLeft", a0, a1, a2); }
  void NotifySubscribeResponse(int a0, VideoType a1, SfuErrorCode a2, int a3, const DataBuffer& a4) override { Handle<void>("NotifySubscribeResponse", a0, a1, a2, a3, a4); }
  void NotifySelfSubscribe(int a0, VideoType a1, const std::vector<SfuSelfSubscribedInfoUnit>& a2) override { Handle<void>("NotifySelfSubscribe", a0, a1, a2); }
  void NotifyBitrateSuggest(int a0, VideoType a1, const SfuNetworkSuggestInfo& a2) override { Handle<void>("NotifyBitrateSuggest", a0, a1, a2); }
  // The receive and the send variant both take SfuNetStatistics, whereas NotifySendReport uses
  // SfuNetSendStatistics. Swapping the first two in the client is no type error, so a test should
  // check the name and not just the values.
  void NotifyRecvNetStatistics(int a0, VideoType a1, const SfuNetStatistics& a2) override { Handle<void>("NotifyRecvNetStatistics", a0, a1, a2); }
  void NotifySendNetStatistics(int a0, VideoType a1, const SfuNetStatistics& a2) override { Handle<void>("NotifySendNetStatistics", a0, a1, a2); }
  void NotifySendReport(int a0, VideoType a1, const SfuNetSendStatistics& a2) override { Handle<void>("NotifySendReport", a0, a1, a2); }
  void NotifyMediaCache(int a0, VideoType a1, int a2) override { Handle<void>("NotifyMediaCache", a0, a1, a2); }
  // One of two overloads, and both are passed to Handle under the same string. This one has five
  // arguments, MediaData third; the other has four, a byte vector third. A script or check for
  // PushVideoNetData must be ready for both shapes, because the name alone does not say which was
  // called.
  void PushVideoNetData(int a0, VideoType a1, const MediaData& a2, int a3, long long a4) override { Handle<void>("PushVideoNetData", a0, a1, a2, a3, a4); }
  void PushVideoNetSignal(int a0, VideoType a1, const DataBuffer& a2) override { Handle<void>("PushVideoNetSignal", a0, a1, a2); }
  void PushVideoNetData(int a0, VideoType a1, const std::vector<unsigned char>& a2, NetStreamType a3) override { Handle<void>("PushVideoNetData", a0, a1, a2, a3); }
  void NotifyMssAddrReport(int a0, VideoType a1, const std::string& a2, SfuAttendServerType a3) override { Handle<void>("NotifyMssAddrReport", a0, a1, a2, a3); }
  void NotifyMediaSync(int a0, VideoType a1, const std::vector<SfuTimestampInfo>& a2) override { Handle<void>("NotifyMediaSync", a0, a1, a2); }
  // The longest mix of lists and ints here: a vector, an int, a vector, an int after the two
  // leading arguments. The ints at positions four and six have the same type and are held apart by
  // position only.
  SfuTimestampInfoResult GetMediaSync(int a0, VideoType a1, const std::vector<SfuTimestampInfo>& a2, int a3, const std::vector<int>& a4, int a5) override { return Handle<SfuTimestampInfoResult>("GetMediaSync", a0, a1, a2, a3, a4, a5); }
  // RequestKeyFrameToPeer and RequestKeyFrame take the same arguments. No picture is made for
  // either, so a fake that is to answer with an IDR has to do so from its script.
  void RequestKeyFrameToPeer(int a0, VideoType a1) override { Handle<void>("RequestKeyFrameToPeer", a0, a1); }
  void RequestKeyFrame(int a0, VideoType a1) override { Handle<void>("RequestKeyFrame", a0, a1); }
  void RecvVideoStpFrame(int a0, VideoType a1, const StpFrame& a2) override { Handle<void>("RecvVideoStpFrame", a0, a1, a2); }
  void AddInputDeviceId(int a0, const std::string& a1) override { Handle<void>("AddInputDeviceId", a0, a1); }
  void SetStreamIdEnable(bool a0) override { Handle<void>("SetStreamIdEnable", a0); }
  bool GetStreamIdEnable() override { return Handle<bool>("GetStreamIdEnable"); }
  void StartCameraCapture(const std::string& a0, const CameraInfo& a1) override { Handle<void>("StartCameraCapture", a0, a1); }
  void StopCameraCapture(const std::string& a0) override { Handle<void>("StopCameraCapture", a0); }
  // The operations ending in 2 keep that digit in the string as well. Without it, this call would
  // be recorded as StartShareCapture, which has an int and a ShareWindow where this one has a
  // single ShareInfo.
  void StartShareCapture2(const ShareInfo& a0) override { Handle<void>("StartShareCapture2", a0); }
  void StopShareCapture2() override { Handle<void>("StopShareCapture2"); }
  void StartImageCapture(const std::string& a0, const ImageInfo& a1) override { Handle<void>("StartImageCapture", a0, a1); }
  void StopImageCapture(const std::string& a0) override { Handle<void>("StopImageCapture", a0); }
  void SetExcludeWindows(const std::vector<long long>& a0) override { Handle<void>("SetExcludeWindows", a0); }
  void SetIncludeWindows2(const std::vector<long long>& a0) override { Handle<void>("SetIncludeWindows2", a0); }
  // Returns a string, unlike StartCameraPreview, which returns nothing. GetCameraPreviewStreamId
  // below is answered on its own, so a test that wants both to agree must script the same text for
  // the two.
  std::string StartCameraPreview2(const std::string& a0) override { return Handle<std::string>("StartCameraPreview2", a0); }
  void StopCameraPreview2(const std::string& a0) override { Handle<void>("StopCameraPreview2", a0); }
  bool IsCameraCaptureStarted(const std::string& a0) override { return Handle<bool>("IsCameraCaptureStarted", a0); }
  bool IsImageCaptureStarted(const std::string& a0) override { return Handle<bool>("IsImageCaptureStarted", a0); }
  bool IsCameraUsed(const std::string& a0) override { return Handle<bool>("IsCameraUsed", a0); }
  void PostVideoFrame2(const std::string& a0, const VideoFrame& a1) override { Handle<void>("PostVideoFrame2", a0, a1); }
  // The stream and the share variant have the same parameters and result type. Stopping takes the
  // int and the same kind of string as starting did, not the string that the start returned, as
  // far as the signatures show.
  std::string StartCameraStream(int a0, const std::string& a1) override { return Handle<std::string>("StartCameraStream", a0, a1); }
  void StopCameraStream(int a0, const std::string& a1) override { Handle<void>("StopCameraStream", a0, a1); }
  std::string StartCameraShare(int a0, const std::string& a1) override { return Handle<std::string>("StartCameraShare", a0, a1); }
  void StopCameraShare(int a0, const std::string& a1) override { Handle<void>("StopCameraShare", a0, a1); }
  std::string StartShareStream(int a0) override { return Handle<std::string>("StartShareStream", a0); }
  void StopShareStream(int a0) override { Handle<void>("StopShareStream", a0); }
  bool IsShareCaptureStarted() override { return Handle<bool>("IsShareCaptureStarted"); }
  void PostShareFrame(const VideoFrame& a0) override { Handle<void>("PostShareFrame", a0); }
  std::string StartFrameLayoutPreview(const FrameLayoutInfo& a0) override { return Handle<std::string>("StartFrameLayoutPreview", a0); }
  // Stops take the whole FrameLayoutInfo rather than a returned string, so a test can check that
  // the client passes the same layout to the stop as to the start.
  void StopFrameLayoutPreview(const FrameLayoutInfo& a0) override { Handle<void>("StopFrameLayoutPreview", a0); }
  std::string StartFrameLayoutStream(int a0, const FrameLayoutInfo& a1) override { return Handle<std::string>("StartFrameLayoutStream", a0, a1); }
  void StopFrameLayoutStream(int a0, const FrameLayoutInfo& a1) override { Handle<void>("StopFrameLayoutStream", a0, a1); }
  // Both arguments have the same type. Their order is carried over as declared, and a swap by the
  // client is visible only by comparing the two recorded layouts.
  void UpdateFrameLayout2(const FrameLayoutInfo& a0, const FrameLayoutInfo& a1) override { Handle<void>("UpdateFrameLayout2", a0, a1); }
  // Takes a list of ints and gives back a list of strings. The lengths are not checked against
  // each other, so a script can answer three ints with two strings to try the client on a short
  // reply.
  std::vector<std::string> GetRemoteStreamId(int a0, const std::vector<int>& a1, VideoType a2) override { return Handle<std::vector<std::string>>("GetRemoteStreamId", a0, a1, a2); }
  std::string GetPeerStreamId(int a0, VideoType a1) override { return Handle<std::string>("GetPeerStreamId", a0, a1); }
  std::string GetShareStreamId(int a0) override { return Handle<std::string>("GetShareStreamId", a0); }
  std::string GetCameraPreviewStreamId(const std::string& a0) override { return Handle<std::string>("GetCameraPreviewStreamId", a0); }
  std::string GetCameraStreamId(int a0, const std::string& a1) override { return Handle<std::string>("GetCameraStreamId", a0, a1); }
  std::string GetCameraShareStreamId(int a0, const std::string& a1) override { return Handle<std::string>("GetCameraShareStreamId", a0, a1); }
  std::string GetImageStreamId(int a0, const std::string& a1) override { return Handle<std::string>("GetImageStreamId", a0, a1); }
  std::string GetFrameLayoutPreviewStreamId() override { return Handle<std::string>("GetFrameLayoutPreviewStreamId"); }
  std::string GetFrameLayoutStreamId(int a0) override { return Handle<std::string>("GetFrameLayoutStreamId", a0); }
  std::string StartImageStream(int a0, const std::string& a1) override { return Handle<std::string>("StartImageStream", a0, a1); }
  void StopImageStream(int a0, const std::string& a1) override { Handle<void>("StopImageStream", a0, a1); }
  void PostImageFrame(const std::string& a0, const VideoFrame& a1) override { Handle<void>("PostImageFrame", a0, a1); }
  void SetLocalFocusSubscribeItem(int a0, const SubscribeItem& a1) override { Handle<void>("SetLocalFocusSubscribeItem", a0, a1); }
  bool GetVideoFrame2(const std::string& a0, PixelFormat a1, long long a2, int a3, int a4) override { return Handle<bool>("GetVideoFrame2", a0, a1, a2, a3, a4); }
  void PostCursorFrame2(const CursorFrame& a0) override { Handle<void>("PostCursorFrame2", a0); }
  CursorFrame GetVideoCursorFrame2(const std::string& a0) override { return Handle<CursorFrame>("GetVideoCursorFrame2", a0); }
  bool GetVideoCursorHideState2(const std::string& a0) override { return Handle<bool>("GetVideoCursorHideState2", a0); }
  // PostShareFrame does not feed this call: the frame posted last is not remembered here, and the
  // answer comes from Handle.
  VideoFrame GetLastShareFrame() override { return Handle<VideoFrame>("GetLastShareFrame"); }
  void PauseCameraShare(int a0, const std::string& a1) override { Handle<void>("PauseCameraShare", a0, a1); }
  void ResumeCameraShare(int a0, const std::string& a1) override { Handle<void>("ResumeCameraShare", a0, a1); }
  std::string GetLastShareStreamId() override { return Handle<std::string>("GetLastShareStreamId"); }
  void CreateCustomSession(int a0, VideoType a1) override { Handle<void>("CreateCustomSession", a0, a1); }
  void ReleaseCustomSession(int a0, VideoType a1) override { Handle<void>("ReleaseCustomSession", a0, a1); }
  // The receive and the send variant share their parameters; the bypass variant has no
  // CustomStreamInfo. The three release calls below then look alike, so a release of the wrong
  // kind shows only in the recorded name.
  std::string CreateRecvStream(int a0, VideoType a1, int a2, const CustomStreamInfo& a3) override { return Handle<std::string>("CreateRecvStream", a0, a1, a2, a3); }
  std::string CreateSendStream(int a0, VideoType a1, int a2, const CustomStreamInfo& a3) override { return Handle<std::string>("CreateSendStream", a0, a1, a2, a3); }
  std::string CreateBypassStream(int a0, VideoType a1, int a2) override { return Handle<std::string>("CreateBypassStream", a0, a1, a2); }
  void ReleaseRecvStream(int a0, VideoType a1, int a2) override { Handle<void>("ReleaseRecvStream", a0, a1, a2); }
  void ReleaseSendStream(int a0, VideoType a1, int a2) override { Handle<void>("ReleaseSendStream", a0, a1, a2); }
  void ReleaseBypassStream(int a0, VideoType a1, int a2) override { Handle<void>("ReleaseBypassStream", a0, a1, a2); }
  void PostCustomSessionVideoFrame(int a0, VideoType a1, int a2, const VideoFrame& a3) override { Handle<void>("PostCustomSessionVideoFrame", a0, a1, a2, a3); }
  // Inserts one int before the bytes compared with the PushVideoNetData overload that takes a byte
  // vector. The payload is therefore the fourth argument here, not the third.
  void PushCustomSessionVideoNetData(int a0, VideoType a1, int a2, const std::vector<unsigned char>& a3, NetStreamType a4) override { Handle<void>("PushCustomSessionVideoNetData", a0, a1, a2, a3, a4); }
  void PushCursorNetData(int a0, const std::vector<unsigned char>& a1) override { Handle<void>("PushCursorNetData", a0, a1); }
  void PushCustomSessionCursorNetData(int a0, int a1, int a2, const std::vector<unsigned char>& a3) override { Handle<void>("PushCustomSessionCursorNetData", a0, a1, a2, a3); }
  void SetCaptureFrameRate(int a0, int a1) override { Handle<void>("SetCaptureFrameRate", a0, a1); }
  void SetSwitchSubscribe(int a0, VideoType a1, bool a2) override { Handle<void>("SetSwitchSubscribe", a0, a1, a2); }
  // The encode and the decode list are separate answers. A test can offer a codec in one and leave
  // it out of the other to see how the client chooses.
  std::vector<VideoCodec> GetAvcEncodeList() override { return Handle<std::vector<VideoCodec>>("GetAvcEncodeList"); }
  std::vector<VideoCodec> GetAvcDecodeList() override { return Handle<std::vector<VideoCodec>>("GetAvcDecodeList"); }
  void SetAvcNetworkInfo(int a0, VideoType a1, const AvcNetworkInfo& a2) override { Handle<void>("SetAvcNetworkInfo", a0, a1, a2); }
  void PostRemoteCursorFrame(int a0, int a1, VideoType a2, const CursorFrame& a3) override { Handle<void>("PostRemoteCursorFrame", a0, a1, a2, a3); }
};

}  // namespace marl::video::test
