/*
 * Forwards the video interface to another process. Each request method pairs its arguments with
 * their names, passes them to m_client.Call under the method's own name, and returns the answer
 * converted to the declared type. In the other direction, the Rows tables tie signal names to
 * members of the signal interfaces, and the SetSignals family hands the client the objects that
 * own those signals. Records that contain memory addresses get a JSON conversion of their own,
 * which clears the addresses on reading, because a pointer from the other process means nothing
 * here.
 */
#include "marl/video/video_ipc_client.h"

namespace marl::video {

namespace {

// Zeroes the addresses a record read from another process holds: they name
// memory of that process, never of this one.
void ZeroPeerAddresses(MaskInfo& mask) { mask.data = 0; }
// Only the address is cleared. The size stays as received, so a reader must test `data` and not
// `size` before touching the bytes.
void ZeroPeerAddresses(CursorData& cursor) { cursor.data = 0; }
void ZeroPeerAddresses(CursorFrame& frame) { ZeroPeerAddresses(frame.data); }
// Covers each address the frame carries, including those in nested records and in the residual
// list. An address field added to VideoFrame has to be cleared here too, or the peer's value would
// reach callers looking like a usable pointer.
void ZeroPeerAddresses(VideoFrame& frame) {
  for (auto& plane : frame.planes) plane.data = 0;
  frame.hardwareBuffer = 0;
  ZeroPeerAddresses(frame.mask);
  ZeroPeerAddresses(frame.gray);
  // The whole record is reset rather than single fields, so nothing in userDatas survives the
  // trip, the mask address included.
  frame.userDatas = FrameUserData{};
  for (auto& residual : frame.residuals.residualsInfoArry) residual.buffer = 0;
}

}  // namespace

// True for a type that one of the overloads above accepts. They sit in an unnamed namespace, which
// argument-dependent lookup does not search, so a new overload must be declared above this point
// to be seen. A record that merely contains such a type does not qualify by itself; that is why
// the VideoFrame overload clears its mask and gray members explicitly.
template <typename T>
concept HoldsPeerAddresses = requires(T& value) { ZeroPeerAddresses(value); };

}  // namespace marl::video

namespace marl::app_communication::ipc {

// Records with addresses: written as they are, read with the addresses zeroed.
template <video::HoldsPeerAddresses T>
struct IpcJson<T> {
  // Addresses are written unchanged: they are valid in the process that writes them, and it is the
  // reading side that drops them.
  static nlohmann::json Write(const T& value) { return base::json::ToJsonObject(value); }
  // The order matters: the conversion fills the record, addresses included, and only then can they
  // be zeroed. Clearing first would let the received values overwrite the zeros.
  static void Read(const nlohmann::json& json, T& out) {
    base::json::FromJsonObject(json, out);
    video::ZeroPeerAddresses(out);
  }
};

}  // namespace marl::app_communication::ipc

namespace marl::video {

namespace {
using app_communication::ipc::Named;
// Given to the client in the constructor together with the service name; it ends in a slash, while
// the request names carry none.
const std::string kPath = "/marl/video/Video/";
}  // namespace

// Each row ties a signal's name to the VideoSignals member and then lists names for its arguments,
// in the order the signal takes them. The names are plain strings, so a misspelt one still
// compiles. Signals without arguments, such as onShareCapturePause, have no names after the
// member.
const std::vector<VideoSignals_IpcClient::Row>& VideoSignals_IpcClient::Rows() {
  using S = VideoSignals;
  // Built on the first call and then shared, so the returned reference stays valid between calls.
  // Similar rows are not interchangeable: onSessionLeaved has no direction although its neighbours
  // do, and onVideoScreenInfo2 carries one record in place of a talk id and an info.
  static const std::vector<Row> rows{
      Emit("onVideoEvent", &S::onVideoEvent, "talkId", "type", "direction", "event"),
      Emit("onSessionStarted", &S::onSessionStarted, "talkId", "type", "direction"),
      Emit("onSessionStopped", &S::onSessionStopped, "talkId", "type", "direction"),
      Emit("onSessionJoined", &S::onSessionJoined, "talkId", "type", "direction"),
      Emit("onSessionLeaved", &S::onSessionLeaved, "talkId", "type"),
      Emit("onSessionRecovering", &S::onSessionRecovering, "talkId", "type", "direction"),
      Emit("onSessionBroken", &S::onSessionBroken, "talkId", "type", "direction"),
      Emit("onSubscribeEnable", &S::onSubscribeEnable, "talkId", "enable"),
      Emit("onVideoScreenInfo", &S::onVideoScreenInfo, "talkId", "info"),
      Emit("onVideoEnhanceCacheInitFinish", &S::onVideoEnhanceCacheInitFinish, "talkId", "status"),
      Emit("onSfuCpuStatus", &S::onSfuCpuStatus, "talkId", "status"),
      Emit("onShareSmoothConfigChanged", &S::onShareSmoothConfigChanged, "enable"),
      Emit("onVideoCursorHideState", &S::onVideoCursorHideState, "talkId", "userId", "enable"),
      Emit("onShareCursorHideState", &S::onShareCursorHideState, "talkId", "userId", "enable"),
      Emit("onUpdateCaptureFrameRate", &S::onUpdateCaptureFrameRate, "talkId", "type", "frameRate"),
      Emit("onShareModeConfigChanged", &S::onShareModeConfigChanged, "mode"),
      Emit("onSubscribeRequest", &S::onSubscribeRequest, "talkId", "type", "adds", "removes"),
      Emit("onCameraCaptureFailed", &S::onCameraCaptureFailed, "deviceId"),
      Emit("onShareCaptureFailed", &S::onShareCaptureFailed),
      Emit("onShareCapturePause", &S::onShareCapturePause),
      Emit("onShareCaptureResume", &S::onShareCaptureResume),
      Emit("onImageCaptureFailed", &S::onImageCaptureFailed, "filePath"),
      Emit("onVideoScreenInfo2", &S::onVideoScreenInfo2, "videoScreenInfo"),
      Emit("onCursorHideStateChanged", &S::onCursorHideStateChanged, "streamId", "enable"),
      Emit("onVideoHandleInfo", &S::onVideoHandleInfo, "talkId", "handle", "isDesktop"),
  };
  return rows;
}

// The table is empty, so no render signal is tied to a member here. It is still a static, because
// the function returns a reference that must outlive the call.
const std::vector<RenderSignals_IpcClient::Row>& RenderSignals_IpcClient::Rows() {
  static const std::vector<Row> rows;
  return rows;
}

// Empty like the render table; a row added here would need the signal's name, its member and its
// argument names, as in the video table.
const std::vector<DataSignals_IpcClient::Row>& DataSignals_IpcClient::Rows() {
  static const std::vector<Row> rows;
  return rows;
}

// The order of the two names matters: GetRenderSignals is at position 0 and GetDataSignals at
// position 1, matching the indexes that SetRenderSignals and SetDataSignals use as template
// arguments. Reordering the list means changing those indexes as well.
Video_IpcClient::Video_IpcClient(const std::string& name) : m_client(name, kPath, {"GetRenderSignals", "GetDataSignals"}) {}

Video_IpcClient::~Video_IpcClient() = default;

// The main signal object has a setter of its own; the two further ones below are chosen by index.
void Video_IpcClient::SetSignals(const std::shared_ptr<VideoSignals>& signals) { m_client.SetSignals(signals); }
// Index 0 is the place of GetRenderSignals in the constructor's list.
void Video_IpcClient::SetRenderSignals(const std::shared_ptr<RenderSignals>& signals) {
  m_client.SetMoreSignals<0>(signals);
}
// Index 1 is the place of GetDataSignals in the constructor's list.
void Video_IpcClient::SetDataSignals(const std::shared_ptr<DataSignals>& signals) {
  m_client.SetMoreSignals<1>(signals);
}

// One row per request, in the interface's order.
// clang-format off
VideoChannelStats Video_IpcClient::GetVideoStatsOfUser(int talkId, VideoType type, int userId) { return m_client.Call<VideoChannelStats>("GetVideoStatsOfUser", Named("talkId", talkId), Named("type", type), Named("userId", userId)); }
// The answer describes a frame but gives no access to its pixels: the plane addresses and the
// hardware buffer come back as 0. Fields that are not addresses, such as the frame id and the
// size, are kept as received.
VideoFrame Video_IpcClient::AllocVideoFrame(PixelFormat format, int width, int height) { return m_client.Call<VideoFrame>("AllocVideoFrame", Named("format", format), Named("width", width), Named("height", height)); }
Resolution Video_IpcClient::GetSendingResolution(int talkId, VideoType type) { return m_client.Call<Resolution>("GetSendingResolution", Named("talkId", talkId), Named("type", type)); }
void Video_IpcClient::SetSvcMaxResolution(int maxWidth, int maxHeight) { m_client.Call<void>("SetSvcMaxResolution", Named("maxWidth", maxWidth), Named("maxHeight", maxHeight)); }
// Additions and removals travel in one request. Both lists are always passed, even when empty, so
// a call that only removes still sends an empty `subscribes`.
void Video_IpcClient::Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes) { m_client.Call<void>("Subscribe", Named("talkId", talkId), Named("type", type), Named("subscribes", subscribes), Named("unsubscribes", unsubscribes)); }
// The list is returned by value, so editing it changes nothing on the other side; changes go
// through Subscribe.
std::vector<SubscribeItem> Video_IpcClient::GetSubscribeList(int talkId, VideoType type) { return m_client.Call<std::vector<SubscribeItem>>("GetSubscribeList", Named("talkId", talkId), Named("type", type)); }
void Video_IpcClient::SetSubscribeEnable(int talkId, bool enable) { m_client.Call<void>("SetSubscribeEnable", Named("talkId", talkId), Named("enable", enable)); }
bool Video_IpcClient::IsSubscribeEnable(int talkId) { return m_client.Call<bool>("IsSubscribeEnable", Named("talkId", talkId)); }
void Video_IpcClient::StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec) { m_client.Call<void>("StartVideoCaptureWithCamera", Named("talkId", talkId), Named("spec", spec)); }
// Only the path is sent, never the image itself, so it has to make sense to the process that
// receives the request.
void Video_IpcClient::StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) { m_client.Call<void>("StartVideoCaptureWithImage", Named("talkId", talkId), Named("filePath", filePath), Named("spec", spec)); }
void Video_IpcClient::StopVideoCapture(int talkId) { m_client.Call<void>("StopVideoCapture", Named("talkId", talkId)); }
bool Video_IpcClient::IsVideoCaptureStart(int talkId) { return m_client.Call<bool>("IsVideoCaptureStart", Named("talkId", talkId)); }
// Has no talk id, unlike StartVideoCaptureWithCamera, which takes the same CaptureSpec.
// StopCameraPreview and IsCameraPreviewStart have none either.
void Video_IpcClient::StartCameraPreview(const CaptureSpec& spec) { m_client.Call<void>("StartCameraPreview", Named("spec", spec)); }
void Video_IpcClient::StopCameraPreview() { m_client.Call<void>("StopCameraPreview"); }
bool Video_IpcClient::IsCameraPreviewStart() { return m_client.Call<bool>("IsCameraPreviewStart"); }
void Video_IpcClient::StartShareCapture(int talkId, const ShareWindow& window) { m_client.Call<void>("StartShareCapture", Named("talkId", talkId), Named("window", window)); }
void Video_IpcClient::StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) { m_client.Call<void>("StartShareCaptureWithImage", Named("talkId", talkId), Named("filePath", filePath), Named("spec", spec)); }
// The windows are passed as 64-bit numbers. SetIncludeWindows2 further down sends the same list
// without a talk id and is a separate request.
void Video_IpcClient::SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) { m_client.Call<void>("SetIncludeWindows", Named("talkId", talkId), Named("includeWindows", includeWindows)); }
void Video_IpcClient::StopShareCapture(int talkId) { m_client.Call<void>("StopShareCapture", Named("talkId", talkId)); }
bool Video_IpcClient::IsShareCaptureStart(int talkId) { return m_client.Call<bool>("IsShareCaptureStart", Named("talkId", talkId)); }
// Differs from StartVideoCaptureWithCamera in naming the device itself and adding an index.
void Video_IpcClient::CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index) { m_client.Call<void>("CustomStartVideoCaptureWithCamera", Named("talkId", talkId), Named("deviceId", deviceId), Named("spec", spec), Named("index", index)); }
void Video_IpcClient::StartCaptureBlur() { m_client.Call<void>("StartCaptureBlur"); }
void Video_IpcClient::StopCaptureBlur() { m_client.Call<void>("StopCaptureBlur"); }
// Takes a single item named `subscribe`, whereas Subscribe takes a list named `subscribes`; the
// two names must not be mixed up.
void Video_IpcClient::SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe) { m_client.Call<void>("SubscribeLocal", Named("talkId", talkId), Named("type", type), Named("subscribe", subscribe)); }
// Here `type` is a CaptureMirrorType, while in most neighbouring requests the same name carries a
// VideoType, so its meaning depends on the request.
void Video_IpcClient::SetCaptureMirrorType(CaptureMirrorType type) { m_client.Call<void>("SetCaptureMirrorType", Named("type", type)); }
void Video_IpcClient::StartDeliveryStream(int talkId) { m_client.Call<void>("StartDeliveryStream", Named("talkId", talkId)); }
// The last three arguments are all ints, and the compiler will not notice a swap. With 1280, 720,
// 15 the request carries width 1280, height 720 and frameRate 15. The spelling "Parm" is part of
// the request name and has to stay.
void Video_IpcClient::UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) { m_client.Call<void>("UpdateLocalStreamParm", Named("talkId", talkId), Named("type", type), Named("width", width), Named("height", height), Named("frameRate", frameRate)); }
void Video_IpcClient::StopDeliveryStream(int talkId) { m_client.Call<void>("StopDeliveryStream", Named("talkId", talkId)); }
// The model directory is sent in both cases, also when `enable` is false.
void Video_IpcClient::SetFaceDetectEnable(bool enable, const std::string& modelDir) { m_client.Call<void>("SetFaceDetectEnable", Named("enable", enable), Named("modelDir", modelDir)); }
// A request of its own, not another spelling of StartCaptureBlur; the same holds for the two stop
// calls.
void Video_IpcClient::NotifyCaptureBlurStart() { m_client.Call<void>("NotifyCaptureBlurStart"); }
void Video_IpcClient::NotifyCaptureBlurStop() { m_client.Call<void>("NotifyCaptureBlurStop"); }
void Video_IpcClient::SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows) { m_client.Call<void>("SetNotNecessaryWindows", Named("talkId", talkId), Named("notNecessaryWindows", notNecessaryWindows)); }
void Video_IpcClient::SetNotFilterProcess(int talkId, const std::vector<long long>& process) { m_client.Call<void>("SetNotFilterProcess", Named("talkId", talkId), Named("process", process)); }
Resolution Video_IpcClient::GetEncodeResolution(int talkId, VideoType type) { return m_client.Call<Resolution>("GetEncodeResolution", Named("talkId", talkId), Named("type", type)); }
// StartDump packs its choices into a DumpParams, but StopDump names the type and user directly, so
// a caller has to keep those two values to stop a dump.
void Video_IpcClient::StartDump(int talkId, const DumpParams& dumpParams) { m_client.Call<void>("StartDump", Named("talkId", talkId), Named("dumpParams", dumpParams)); }
void Video_IpcClient::StopDump(int talkId, VideoType type, int userId) { m_client.Call<void>("StopDump", Named("talkId", talkId), Named("type", type), Named("userId", userId)); }
void Video_IpcClient::SetDumpConfig(const DumpConfig& dumpConfig) { m_client.Call<void>("SetDumpConfig", Named("dumpConfig", dumpConfig)); }
DumpConfig Video_IpcClient::GetDumpConfig() { return m_client.Call<DumpConfig>("GetDumpConfig"); }
// The configuration is passed on as text; nothing here parses or checks it, and the same is true
// of the config and param strings in the effect requests below.
void Video_IpcClient::InitEfxConfig(const std::string& config) { m_client.Call<void>("InitEfxConfig", Named("config", config)); }
// The Local requests and their counterparts without the prefix are separate requests, even where
// the arguments are the same. Both arguments here are strings, so their order needs care.
void Video_IpcClient::LocalSetEffectConfig(const std::string& effectName, const std::string& config) { m_client.Call<void>("LocalSetEffectConfig", Named("effectName", effectName), Named("config", config)); }
void Video_IpcClient::LocalSetEffectEnable(const std::string& effectName, bool isEnable) { m_client.Call<void>("LocalSetEffectEnable", Named("effectName", effectName), Named("isEnable", isEnable)); }
void Video_IpcClient::LocalSetParam(const std::string& effectName, const std::string& param) { m_client.Call<void>("LocalSetParam", Named("effectName", effectName), Named("param", param)); }
void Video_IpcClient::SetEffectConfig(const std::string& effectName, const std::string& config) { m_client.Call<void>("SetEffectConfig", Named("effectName", effectName), Named("config", config)); }
// Takes a group name ahead of the effect name, which LocalSetEffectEnable does not have.
void Video_IpcClient::SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable) { m_client.Call<void>("SetEffectEnable", Named("groupName", groupName), Named("effectName", effectName), Named("isEnable", isEnable)); }
bool Video_IpcClient::IsEffectSupport(const std::string& effectName, const std::string& supportEffect) { return m_client.Call<bool>("IsEffectSupport", Named("effectName", effectName), Named("supportEffect", supportEffect)); }
// The Instance requests share one way of addressing an effect: talk id, video id, group name,
// effect name, in that order. The config and param variants append their text as a last argument.
void Video_IpcClient::InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) { m_client.Call<void>("InstanceStartEffect", Named("talkId", talkId), Named("videoId", videoId), Named("groupName", groupName), Named("effectName", effectName)); }
void Video_IpcClient::InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) { m_client.Call<void>("InstanceStopEffect", Named("talkId", talkId), Named("videoId", videoId), Named("groupName", groupName), Named("effectName", effectName)); }
void Video_IpcClient::InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config) { m_client.Call<void>("InstanceSetConfig", Named("talkId", talkId), Named("videoId", videoId), Named("groupName", groupName), Named("effectName", effectName), Named("config", config)); }
void Video_IpcClient::InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param) { m_client.Call<void>("InstanceSetParam", Named("talkId", talkId), Named("videoId", videoId), Named("groupName", groupName), Named("effectName", effectName), Named("param", param)); }
// The only Instance request that returns something; the start, stop and set calls give the caller
// no result, so this is the way to ask for the state.
bool Video_IpcClient::InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName) { return m_client.Call<bool>("InstanceIsEffectStart", Named("talkId", talkId), Named("videoId", videoId), Named("groupName", groupName), Named("effectName", effectName)); }
// Creating and releasing are both keyed by talk id and type. The start, stop and update calls for
// video sessions take no type, and the share session calls have names of their own.
void Video_IpcClient::CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info) { m_client.Call<void>("CreateSvcSession", Named("talkId", talkId), Named("type", type), Named("info", info)); }
void Video_IpcClient::ReleaseSession(int talkId, VideoType type) { m_client.Call<void>("ReleaseSession", Named("talkId", talkId), Named("type", type)); }
void Video_IpcClient::StartVideoSession(int talkId, MediaDirection direction) { m_client.Call<void>("StartVideoSession", Named("talkId", talkId), Named("direction", direction)); }
void Video_IpcClient::StopVideoSession(int talkId) { m_client.Call<void>("StopVideoSession", Named("talkId", talkId)); }
void Video_IpcClient::UpdateVideoSession(int talkId, MediaDirection direction) { m_client.Call<void>("UpdateVideoSession", Named("talkId", talkId), Named("direction", direction)); }
bool Video_IpcClient::IsVideoSessionStart(int talkId) { return m_client.Call<bool>("IsVideoSessionStart", Named("talkId", talkId)); }
// StartShareSession and UpdateShareSession both send a complete ShareConfig, so an update has no
// way of marking which fields changed.
void Video_IpcClient::StartShareSession(int talkId, const ShareConfig& config) { m_client.Call<void>("StartShareSession", Named("talkId", talkId), Named("config", config)); }
void Video_IpcClient::StopShareSession(int talkId) { m_client.Call<void>("StopShareSession", Named("talkId", talkId)); }
void Video_IpcClient::UpdateShareSession(int talkId, const ShareConfig& config) { m_client.Call<void>("UpdateShareSession", Named("talkId", talkId), Named("config", config)); }
bool Video_IpcClient::IsShareSessionStart(int talkId) { return m_client.Call<bool>("IsShareSessionStart", Named("talkId", talkId)); }
VideoStreamStats Video_IpcClient::GetVideoStats(int talkId, VideoType type) { return m_client.Call<VideoStreamStats>("GetVideoStats", Named("talkId", talkId), Named("type", type)); }
// The user id comes before the type here, but after it in GetVideoStatsOfUser. Each value is
// paired with its name, so what counts is that the right variable stands beside each name.
VideoSendMetrics Video_IpcClient::GetVideoSendReport(int talkId, int userId, VideoType type) { return m_client.Call<VideoSendMetrics>("GetVideoSendReport", Named("talkId", talkId), Named("userId", userId), Named("type", type)); }
VideoRecvMetrics Video_IpcClient::GetVideoRecvReport(int talkId, VideoType type) { return m_client.Call<VideoRecvMetrics>("GetVideoRecvReport", Named("talkId", talkId), Named("type", type)); }
Resolution Video_IpcClient::GetSvcMaxResolution() { return m_client.Call<Resolution>("GetSvcMaxResolution"); }
// A copy of the list as it was when answered; cameras attached later show up only in a new call.
std::vector<marl::camera_device::DeviceInfo> Video_IpcClient::EnumCameraList() { return m_client.Call<std::vector<marl::camera_device::DeviceInfo>>("EnumCameraList"); }
bool Video_IpcClient::IsCaptureBlur() { return m_client.Call<bool>("IsCaptureBlur"); }
int Video_IpcClient::GetSignalBarLevel(int talkId) { return m_client.Call<int>("GetSignalBarLevel", Named("talkId", talkId)); }
std::string Video_IpcClient::GetPrivateCapabilitySetting() { return m_client.Call<std::string>("GetPrivateCapabilitySetting"); }
std::string Video_IpcClient::GetMssAddr(int talkId, VideoType type) { return m_client.Call<std::string>("GetMssAddr", Named("talkId", talkId), Named("type", type)); }
int Video_IpcClient::GetVideoFramePoolSize() { return m_client.Call<int>("GetVideoFramePoolSize"); }
bool Video_IpcClient::GetVideoCursorHideState(int talkId, int userId) { return m_client.Call<bool>("GetVideoCursorHideState", Named("talkId", talkId), Named("userId", userId)); }
// The bytes of the cursor image are not reachable through the result: its address is 0 although
// its size may not be.
CursorData Video_IpcClient::GetVideoCursorData(int talkId, int userId) { return m_client.Call<CursorData>("GetVideoCursorData", Named("talkId", talkId), Named("userId", userId)); }
// Its address sits in the nested cursor data, which the CursorFrame overload clears by calling the
// one for CursorData. Position, visibility and hot spot arrive unchanged.
CursorFrame Video_IpcClient::GetVideoCursorFrame(int talkId, int userId) { return m_client.Call<CursorFrame>("GetVideoCursorFrame", Named("talkId", talkId), Named("userId", userId)); }
// The one request that both sends and returns a record with an address. The mask goes out with its
// `data` as given, and the answer comes back with `data` set to 0.
MaskInfo Video_IpcClient::DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight) { return m_client.Call<MaskInfo>("DecodePipMaskInfo", Named("mask", mask), Named("frameWidth", frameWidth), Named("frameHeight", frameHeight)); }
// The value goes out as a plain number, not inside a record, so the clearing of addresses does not
// apply to it. The request name keeps its odd spelling, which has to match on both sides.
void Video_IpcClient::DestoryPipMaskInfo(long long gray) { m_client.Call<void>("DestoryPipMaskInfo", Named("gray", gray)); }
// The interval is in milliseconds, so two seconds are passed as 2000.
void Video_IpcClient::SetCaptureQualityTimeInterval(int millisecond) { m_client.Call<void>("SetCaptureQualityTimeInterval", Named("millisecond", millisecond)); }
std::string Video_IpcClient::GetCaptureQuality() { return m_client.Call<std::string>("GetCaptureQuality"); }
// Both ids are ints and the main one comes first: 5, 6 sends mainTalkId 5 and multiTalkId 6.
// RemoveMultiStreamTalkId uses the same order.
void Video_IpcClient::AddMultiStreamTalkId(int mainTalkId, int multiTalkId) { m_client.Call<void>("AddMultiStreamTalkId", Named("mainTalkId", mainTalkId), Named("multiTalkId", multiTalkId)); }
void Video_IpcClient::RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) { m_client.Call<void>("RemoveMultiStreamTalkId", Named("mainTalkId", mainTalkId), Named("multiTalkId", multiTalkId)); }
// Asks for the score of one given level, while GetRealSubscribeScore takes only the talk id.
int Video_IpcClient::GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel) { return m_client.Call<int>("GetResolutionLevelScore", Named("talkId", talkId), Named("resolutionLevel", resolutionLevel)); }
int Video_IpcClient::GetRealSubscribeScore(int talkId) { return m_client.Call<int>("GetRealSubscribeScore", Named("talkId", talkId)); }
DownBandwidthInfo Video_IpcClient::GetDownBandwidthInfo(int talkId) { return m_client.Call<DownBandwidthInfo>("GetDownBandwidthInfo", Named("talkId", talkId)); }
// Despite its name this sends a frame out from the caller. StpFrame has no ZeroPeerAddresses
// overload, so it does not use the address-clearing conversion.
void Video_IpcClient::RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame) { m_client.Call<void>("RecvVideoStpFrame", Named("talkId", talkId), Named("type", type), Named("frame", frame)); }
void Video_IpcClient::AddInputDeviceId(int multiTalkId, const std::string& deviceId) { m_client.Call<void>("AddInputDeviceId", Named("multiTalkId", multiTalkId), Named("deviceId", deviceId)); }
void Video_IpcClient::SetStreamIdEnable(bool enable) { m_client.Call<void>("SetStreamIdEnable", Named("enable", enable)); }
bool Video_IpcClient::GetStreamIdEnable() { return m_client.Call<bool>("GetStreamIdEnable"); }
// Camera capture is keyed by the device id alone and has no talk id; the talk enters only with
// StartCameraStream and StartCameraShare below.
void Video_IpcClient::StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo) { m_client.Call<void>("StartCameraCapture", Named("deviceId", deviceId), Named("cameraInfo", cameraInfo)); }
void Video_IpcClient::StopCameraCapture(const std::string& deviceId) { m_client.Call<void>("StopCameraCapture", Named("deviceId", deviceId)); }
// The 2 belongs to the request name and sets it apart from StartShareCapture, which takes a talk
// id and a window. StopShareCapture2 is its counterpart and takes no arguments.
void Video_IpcClient::StartShareCapture2(const ShareInfo& shareInfo) { m_client.Call<void>("StartShareCapture2", Named("shareInfo", shareInfo)); }
void Video_IpcClient::StopShareCapture2() { m_client.Call<void>("StopShareCapture2"); }
// The file path is also the key: StopImageCapture and IsImageCaptureStarted take the path, not an
// id, so the caller should keep the string it started with.
void Video_IpcClient::StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo) { m_client.Call<void>("StartImageCapture", Named("filePath", filePath), Named("imageInfo", imageInfo)); }
void Video_IpcClient::StopImageCapture(const std::string& filePath) { m_client.Call<void>("StopImageCapture", Named("filePath", filePath)); }
void Video_IpcClient::SetExcludeWindows(const std::vector<long long>& excludeWindows) { m_client.Call<void>("SetExcludeWindows", Named("excludeWindows", excludeWindows)); }
void Video_IpcClient::SetIncludeWindows2(const std::vector<long long>& includeWindows) { m_client.Call<void>("SetIncludeWindows2", Named("includeWindows", includeWindows)); }
// Returns a string, but stopping goes by device id, so the result is not what StopCameraPreview2
// expects.
std::string Video_IpcClient::StartCameraPreview2(const std::string& deviceId) { return m_client.Call<std::string>("StartCameraPreview2", Named("deviceId", deviceId)); }
void Video_IpcClient::StopCameraPreview2(const std::string& deviceId) { m_client.Call<void>("StopCameraPreview2", Named("deviceId", deviceId)); }
bool Video_IpcClient::IsCameraCaptureStarted(const std::string& deviceId) { return m_client.Call<bool>("IsCameraCaptureStarted", Named("deviceId", deviceId)); }
bool Video_IpcClient::IsImageCaptureStarted(const std::string& filePath) { return m_client.Call<bool>("IsImageCaptureStarted", Named("filePath", filePath)); }
// Not the same question as IsCameraCaptureStarted, though both take just the device id; each is
// answered by its own request.
bool Video_IpcClient::IsCameraUsed(const std::string& deviceId) { return m_client.Call<bool>("IsCameraUsed", Named("deviceId", deviceId)); }
// The talk id and device id together name the stream, and StopCameraStream needs the same pair
// rather than the returned string.
std::string Video_IpcClient::StartCameraStream(int talkId, const std::string& deviceId) { return m_client.Call<std::string>("StartCameraStream", Named("talkId", talkId), Named("deviceId", deviceId)); }
void Video_IpcClient::StopCameraStream(int talkId, const std::string& deviceId) { m_client.Call<void>("StopCameraStream", Named("talkId", talkId), Named("deviceId", deviceId)); }
// Sharing a camera is kept apart from streaming it: a share is stopped with StopCameraShare, and
// can be paused and resumed by the requests at the end.
std::string Video_IpcClient::StartCameraShare(int talkId, const std::string& deviceId) { return m_client.Call<std::string>("StartCameraShare", Named("talkId", talkId), Named("deviceId", deviceId)); }
void Video_IpcClient::StopCameraShare(int talkId, const std::string& deviceId) { m_client.Call<void>("StopCameraShare", Named("talkId", talkId), Named("deviceId", deviceId)); }
std::string Video_IpcClient::StartShareStream(int talkId) { return m_client.Call<std::string>("StartShareStream", Named("talkId", talkId)); }
void Video_IpcClient::StopShareStream(int talkId) { m_client.Call<void>("StopShareStream", Named("talkId", talkId)); }
// Has no talk id, whereas IsShareCaptureStart asks about one talk.
bool Video_IpcClient::IsShareCaptureStarted() { return m_client.Call<bool>("IsShareCaptureStarted"); }
// StopFrameLayoutPreview takes a layout again and not the returned string, so the caller needs to
// keep the layout record.
std::string Video_IpcClient::StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) { return m_client.Call<std::string>("StartFrameLayoutPreview", Named("layoutInfo", layoutInfo)); }
void Video_IpcClient::StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) { m_client.Call<void>("StopFrameLayoutPreview", Named("layoutInfo", layoutInfo)); }
std::string Video_IpcClient::StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) { return m_client.Call<std::string>("StartFrameLayoutStream", Named("talkId", talkId), Named("layoutInfo", layoutInfo)); }
void Video_IpcClient::StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) { m_client.Call<void>("StopFrameLayoutStream", Named("talkId", talkId), Named("layoutInfo", layoutInfo)); }
// The old layout comes first. Both arguments have the same type, so swapping them compiles and
// would send the new layout as the one to be replaced.
void Video_IpcClient::UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo) { m_client.Call<void>("UpdateFrameLayout2", Named("oldLayoutInfo", oldLayoutInfo), Named("layoutInfo", layoutInfo)); }
// Takes several users and returns several strings. Nothing here checks that the two lists have the
// same length, so compare sizes before pairing entries by index.
std::vector<std::string> Video_IpcClient::GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType) { return m_client.Call<std::vector<std::string>>("GetRemoteStreamId", Named("talkId", talkId), Named("userIds", userIds), Named("videoType", videoType)); }
std::string Video_IpcClient::GetPeerStreamId(int talkId, VideoType videoType) { return m_client.Call<std::string>("GetPeerStreamId", Named("talkId", talkId), Named("videoType", videoType)); }
std::string Video_IpcClient::GetShareStreamId(int talkId) { return m_client.Call<std::string>("GetShareStreamId", Named("talkId", talkId)); }
std::string Video_IpcClient::GetCameraPreviewStreamId(const std::string& deviceId) { return m_client.Call<std::string>("GetCameraPreviewStreamId", Named("deviceId", deviceId)); }
// Uses the same talk and device pair as StartCameraStream, while GetCameraShareStreamId uses that
// of StartCameraShare; the ids come from two different requests.
std::string Video_IpcClient::GetCameraStreamId(int talkId, const std::string& deviceId) { return m_client.Call<std::string>("GetCameraStreamId", Named("talkId", talkId), Named("deviceId", deviceId)); }
std::string Video_IpcClient::GetCameraShareStreamId(int talkId, const std::string& deviceId) { return m_client.Call<std::string>("GetCameraShareStreamId", Named("talkId", talkId), Named("deviceId", deviceId)); }
std::string Video_IpcClient::GetImageStreamId(int talkId, const std::string& filePath) { return m_client.Call<std::string>("GetImageStreamId", Named("talkId", talkId), Named("filePath", filePath)); }
// Takes neither a talk id nor a layout, unlike GetFrameLayoutStreamId, which asks for one talk.
std::string Video_IpcClient::GetFrameLayoutPreviewStreamId() { return m_client.Call<std::string>("GetFrameLayoutPreviewStreamId"); }
std::string Video_IpcClient::GetFrameLayoutStreamId(int talkId) { return m_client.Call<std::string>("GetFrameLayoutStreamId", Named("talkId", talkId)); }
// Keyed by talk id and file path, as are StopImageStream and GetImageStreamId, so the path must be
// passed in the same form each time.
std::string Video_IpcClient::StartImageStream(int talkId, const std::string& filePath) { return m_client.Call<std::string>("StartImageStream", Named("talkId", talkId), Named("filePath", filePath)); }
void Video_IpcClient::StopImageStream(int talkId, const std::string& filePath) { m_client.Call<void>("StopImageStream", Named("talkId", talkId), Named("filePath", filePath)); }
void Video_IpcClient::SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe) { m_client.Call<void>("SetLocalFocusSubscribeItem", Named("talkId", talkId), Named("subscribe", subscribe)); }
// Finds the cursor by stream id in place of talk and user id. The result is again a CursorFrame,
// so the address of its image is 0 here too.
CursorFrame Video_IpcClient::GetVideoCursorFrame2(const std::string& streamId) { return m_client.Call<CursorFrame>("GetVideoCursorFrame2", Named("streamId", streamId)); }
bool Video_IpcClient::GetVideoCursorHideState2(const std::string& streamId) { return m_client.Call<bool>("GetVideoCursorHideState2", Named("streamId", streamId)); }
// Pause and resume identify the share by the same talk and device pair that StartCameraShare
// takes.
void Video_IpcClient::PauseCameraShare(int talkId, const std::string& deviceId) { m_client.Call<void>("PauseCameraShare", Named("talkId", talkId), Named("deviceId", deviceId)); }
void Video_IpcClient::ResumeCameraShare(int talkId, const std::string& deviceId) { m_client.Call<void>("ResumeCameraShare", Named("talkId", talkId), Named("deviceId", deviceId)); }
// clang-format on

}  // namespace marl::video
