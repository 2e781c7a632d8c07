// The video IPC client against testing/app_peer: every request's exact body
// and its reply read, the addresses of replies zeroed, the video events
// re-emitted and the render and data subscriptions that never emit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/call_log.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"
#include "marl/video/video_api.h"
#include "marl/video/video_ipc_client.h"
#include "marl/video/video_observer.h"

namespace {

using namespace marl::video;
using beamora::testing::LogCapture;

const std::string kPrefix = "/marl/video/Video/";

class VideoIpcClientTest : public beamora::testing::AppPeerFixture {
 protected:
  VideoIpcClientTest() : AppPeerFixture(kPrefix) {}
};

// Arguments are distinct per place (ints 11, 12, ..., enumerations 2 / 1 by
// place, texts their own names), records their defaults (a subscription's
// share mode is -1, unknown); getters read a reply of their type.
TEST_F(VideoIpcClientTest, EveryRequestSendsItsBody) {
  Video_IpcClient client("");
  DumpParams dumpParams;
  dumpParams.userIds = {5};
  StpFrame stpFrame;
  stpFrame.data = {1, -2, 3};
  MaskInfo mask;
  mask.data = 77;  // sent as held
  // clang-format off
  ExpectRequestBodies(kPrefix, {
      {"GetVideoStatsOfUser", R"({})", [&] { EXPECT_EQ(client.GetVideoStatsOfUser(11, VideoType{1}, 13), VideoChannelStats{}); }, R"({"talkId":11,"type":1,"userId":13})"},
      {"AllocVideoFrame", R"({})", [&] { EXPECT_EQ(client.AllocVideoFrame(PixelFormat{2}, 12, 13), VideoFrame{}); }, R"({"format":2,"height":13,"width":12})"},
      {"GetSendingResolution", R"({})", [&] { EXPECT_EQ(client.GetSendingResolution(11, VideoType{1}), Resolution{}); }, R"({"talkId":11,"type":1})"},
      {"SetSvcMaxResolution", R"(x)", [&] { client.SetSvcMaxResolution(11, 12); }, R"({"maxHeight":12,"maxWidth":11})"},
      {"Subscribe", R"(x)", [&] { client.Subscribe(11, VideoType{1}, {}, {}); }, R"({"subscribes":[],"talkId":11,"type":1,"unsubscribes":[]})"},
      {"GetSubscribeList", R"({})", [&] { EXPECT_EQ(client.GetSubscribeList(11, VideoType{1}), std::vector<SubscribeItem>{}); }, R"({"talkId":11,"type":1})"},
      {"SetSubscribeEnable", R"(x)", [&] { client.SetSubscribeEnable(11, true); }, R"({"enable":true,"talkId":11})"},
      {"IsSubscribeEnable", R"(true)", [&] { EXPECT_TRUE(client.IsSubscribeEnable(11)); }, R"({"talkId":11})"},
      {"StartVideoCaptureWithCamera", R"(x)", [&] { client.StartVideoCaptureWithCamera(11, CaptureSpec{}); }, R"({"spec":{"maxFps":0,"maxHeight":0,"maxWidth":0},"talkId":11})"},
      {"StartVideoCaptureWithImage", R"(x)", [&] { client.StartVideoCaptureWithImage(11, "filePath", CaptureSpec{}); }, R"({"filePath":"filePath","spec":{"maxFps":0,"maxHeight":0,"maxWidth":0},"talkId":11})"},
      {"StopVideoCapture", R"(x)", [&] { client.StopVideoCapture(11); }, R"({"talkId":11})"},
      {"IsVideoCaptureStart", R"(true)", [&] { EXPECT_TRUE(client.IsVideoCaptureStart(11)); }, R"({"talkId":11})"},
      {"StartCameraPreview", R"(x)", [&] { client.StartCameraPreview(CaptureSpec{}); }, R"({"spec":{"maxFps":0,"maxHeight":0,"maxWidth":0}})"},
      {"StopCameraPreview", R"(x)", [&] { client.StopCameraPreview(); }, R"(null)"},
      {"IsCameraPreviewStart", R"(true)", [&] { EXPECT_TRUE(client.IsCameraPreviewStart()); }, R"(null)"},
      {"StartShareCapture", R"(x)", [&] { client.StartShareCapture(11, ShareWindow{}); }, R"({"talkId":11,"window":{"captureDelay":false,"clipRect":{"bottom":0,"left":0,"right":0,"top":0},"coverImgFile":"","cursorSplit":false,"excludeAppWindow":false,"handle":0,"isMonitorFilterSelfProcess":false,"maxSampleRate":0,"screenHeight":0,"screenWidth":0,"singleWindowShare":false,"whiteBoardShare":false}})"},
      {"StartShareCaptureWithImage", R"(x)", [&] { client.StartShareCaptureWithImage(11, "filePath", CaptureSpec{}); }, R"({"filePath":"filePath","spec":{"maxFps":0,"maxHeight":0,"maxWidth":0},"talkId":11})"},
      {"SetIncludeWindows", R"(x)", [&] { client.SetIncludeWindows(11, {1LL << 40, 2}); }, R"({"includeWindows":[1099511627776,2],"talkId":11})"},
      {"StopShareCapture", R"(x)", [&] { client.StopShareCapture(11); }, R"({"talkId":11})"},
      {"IsShareCaptureStart", R"(true)", [&] { EXPECT_TRUE(client.IsShareCaptureStart(11)); }, R"({"talkId":11})"},
      {"CustomStartVideoCaptureWithCamera", R"(x)", [&] { client.CustomStartVideoCaptureWithCamera(11, "deviceId", CaptureSpec{}, 14); }, R"({"deviceId":"deviceId","index":14,"spec":{"maxFps":0,"maxHeight":0,"maxWidth":0},"talkId":11})"},
      {"StartCaptureBlur", R"(x)", [&] { client.StartCaptureBlur(); }, R"(null)"},
      {"StopCaptureBlur", R"(x)", [&] { client.StopCaptureBlur(); }, R"(null)"},
      {"SubscribeLocal", R"(x)", [&] { client.SubscribeLocal(11, VideoType{1}, SubscribeItem{}); }, R"({"subscribe":{"displayHeight":0,"displayWidth":0,"fps":0,"height":0,"isPreSubscribe":false,"isTelepresence":false,"shareMode":-1,"subjectId":"","videoId":0,"width":0},"talkId":11,"type":1})"},
      {"SetCaptureMirrorType", R"(x)", [&] { client.SetCaptureMirrorType(CaptureMirrorType{2}); }, R"({"type":2})"},
      {"StartDeliveryStream", R"(x)", [&] { client.StartDeliveryStream(11); }, R"({"talkId":11})"},
      {"UpdateLocalStreamParm", R"(x)", [&] { client.UpdateLocalStreamParm(11, VideoType{1}, 13, 14, 15); }, R"({"frameRate":15,"height":14,"talkId":11,"type":1,"width":13})"},
      {"StopDeliveryStream", R"(x)", [&] { client.StopDeliveryStream(11); }, R"({"talkId":11})"},
      {"SetFaceDetectEnable", R"(x)", [&] { client.SetFaceDetectEnable(true, "s\xc3\xa9"); }, R"({"enable":true,"modelDir":"sé"})"},
      {"NotifyCaptureBlurStart", R"(x)", [&] { client.NotifyCaptureBlurStart(); }, R"(null)"},
      {"NotifyCaptureBlurStop", R"(x)", [&] { client.NotifyCaptureBlurStop(); }, R"(null)"},
      {"SetNotNecessaryWindows", R"(x)", [&] { client.SetNotNecessaryWindows(11, {1LL << 40, 2}); }, R"({"notNecessaryWindows":[1099511627776,2],"talkId":11})"},
      {"SetNotFilterProcess", R"(x)", [&] { client.SetNotFilterProcess(11, {1LL << 40, 2}); }, R"({"process":[1099511627776,2],"talkId":11})"},
      {"GetEncodeResolution", R"({})", [&] { EXPECT_EQ(client.GetEncodeResolution(11, VideoType{1}), Resolution{}); }, R"({"talkId":11,"type":1})"},
      {"StartDump", R"(x)", [&] { client.StartDump(11, dumpParams); }, R"({"dumpParams":{"dumpH26X":false,"dumpYuv":false,"duration":{"duration":0,"type":0},"path":"","type":0,"userIds":[5]},"talkId":11})"},
      {"StopDump", R"(x)", [&] { client.StopDump(11, VideoType{1}, 13); }, R"({"talkId":11,"type":1,"userId":13})"},
      {"SetDumpConfig", R"(x)", [&] { client.SetDumpConfig(DumpConfig{}); }, R"({"dumpConfig":{"autoDumpPath":"","autoDumpSinceTalkStart":false}})"},
      {"GetDumpConfig", R"({})", [&] { EXPECT_EQ(client.GetDumpConfig(), DumpConfig{}); }, R"(null)"},
      {"InitEfxConfig", R"(x)", [&] { client.InitEfxConfig("config"); }, R"({"config":"config"})"},
      {"LocalSetEffectConfig", R"(x)", [&] { client.LocalSetEffectConfig("effectName", "config"); }, R"({"config":"config","effectName":"effectName"})"},
      {"LocalSetEffectEnable", R"(x)", [&] { client.LocalSetEffectEnable("effectName", true); }, R"({"effectName":"effectName","isEnable":true})"},
      {"LocalSetParam", R"(x)", [&] { client.LocalSetParam("effectName", "param"); }, R"({"effectName":"effectName","param":"param"})"},
      {"SetEffectConfig", R"(x)", [&] { client.SetEffectConfig("effectName", "config"); }, R"({"config":"config","effectName":"effectName"})"},
      {"SetEffectEnable", R"(x)", [&] { client.SetEffectEnable("groupName", "effectName", true); }, R"({"effectName":"effectName","groupName":"groupName","isEnable":true})"},
      {"IsEffectSupport", R"(true)", [&] { EXPECT_TRUE(client.IsEffectSupport("effectName", "supportEffect")); }, R"({"effectName":"effectName","supportEffect":"supportEffect"})"},
      {"InstanceStartEffect", R"(x)", [&] { client.InstanceStartEffect(11, 12, "groupName", "effectName"); }, R"({"effectName":"effectName","groupName":"groupName","talkId":11,"videoId":12})"},
      {"InstanceStopEffect", R"(x)", [&] { client.InstanceStopEffect(11, 12, "groupName", "effectName"); }, R"({"effectName":"effectName","groupName":"groupName","talkId":11,"videoId":12})"},
      {"InstanceSetConfig", R"(x)", [&] { client.InstanceSetConfig(11, 12, "groupName", "effectName", "config"); }, R"({"config":"config","effectName":"effectName","groupName":"groupName","talkId":11,"videoId":12})"},
      {"InstanceSetParam", R"(x)", [&] { client.InstanceSetParam(11, 12, "groupName", "effectName", "param"); }, R"({"effectName":"effectName","groupName":"groupName","param":"param","talkId":11,"videoId":12})"},
      {"InstanceIsEffectStart", R"(true)", [&] { EXPECT_TRUE(client.InstanceIsEffectStart(11, 12, "groupName", "effectName")); }, R"({"effectName":"effectName","groupName":"groupName","talkId":11,"videoId":12})"},
      {"CreateSvcSession", R"(x)", [&] { client.CreateSvcSession(11, VideoType{1}, VideoSessionInfo{}); }, R"({"info":{"clientUsageType":0,"enableHdSmoothShare":false,"joinTime":0,"mainStream4KEnable":false,"maxBandwidth":0,"maxHeight":0,"maxSmoothShareHeight":0,"maxSmoothShareWidth":0,"maxWidth":0,"meetingId":"","meetingNumber":"","secretLevel":0,"subscribeConfig":{"downMaxBandwidth":0,"isHighPerformance":false,"maxMainStreamSize":{"height":0,"width":0},"maxShareSize":{"height":0,"width":0}},"svcVisualConfig":{"svcDownMaxBandwidth":0,"svcUpMaxBandwidth":0,"svcUpNegotiationMode":0,"svcUpPortraitResolution":0,"svcUpShareResolution":0},"uhdEncodeStrategy":0,"userId":0},"talkId":11,"type":1})"},
      {"ReleaseSession", R"(x)", [&] { client.ReleaseSession(11, VideoType{1}); }, R"({"talkId":11,"type":1})"},
      {"StartVideoSession", R"(x)", [&] { client.StartVideoSession(11, MediaDirection{1}); }, R"({"direction":1,"talkId":11})"},
      {"StopVideoSession", R"(x)", [&] { client.StopVideoSession(11); }, R"({"talkId":11})"},
      {"UpdateVideoSession", R"(x)", [&] { client.UpdateVideoSession(11, MediaDirection{1}); }, R"({"direction":1,"talkId":11})"},
      {"IsVideoSessionStart", R"(true)", [&] { EXPECT_TRUE(client.IsVideoSessionStart(11)); }, R"({"talkId":11})"},
      {"StartShareSession", R"(x)", [&] { client.StartShareSession(11, ShareConfig{}); }, R"({"config":{"direction":0,"shareMode":0},"talkId":11})"},
      {"StopShareSession", R"(x)", [&] { client.StopShareSession(11); }, R"({"talkId":11})"},
      {"UpdateShareSession", R"(x)", [&] { client.UpdateShareSession(11, ShareConfig{}); }, R"({"config":{"direction":0,"shareMode":0},"talkId":11})"},
      {"IsShareSessionStart", R"(true)", [&] { EXPECT_TRUE(client.IsShareSessionStart(11)); }, R"({"talkId":11})"},
      {"GetVideoStats", R"({})", [&] { EXPECT_EQ(client.GetVideoStats(11, VideoType{1}), VideoStreamStats{}); }, R"({"talkId":11,"type":1})"},
      {"GetVideoSendReport", R"({})", [&] { EXPECT_EQ(client.GetVideoSendReport(11, 12, VideoType{2}), VideoSendMetrics{}); }, R"({"talkId":11,"type":2,"userId":12})"},
      {"GetVideoRecvReport", R"({})", [&] { EXPECT_EQ(client.GetVideoRecvReport(11, VideoType{1}), VideoRecvMetrics{}); }, R"({"talkId":11,"type":1})"},
      {"GetSvcMaxResolution", R"({})", [&] { EXPECT_EQ(client.GetSvcMaxResolution(), Resolution{}); }, R"(null)"},
      {"EnumCameraList", R"({})", [&] { EXPECT_EQ(client.EnumCameraList(), std::vector<marl::camera_device::DeviceInfo>{}); }, R"(null)"},
      {"IsCaptureBlur", R"(true)", [&] { EXPECT_TRUE(client.IsCaptureBlur()); }, R"(null)"},
      {"GetSignalBarLevel", R"(42)", [&] { EXPECT_EQ(client.GetSignalBarLevel(11), 42); }, R"({"talkId":11})"},
      {"GetPrivateCapabilitySetting", R"("r")", [&] { EXPECT_EQ(client.GetPrivateCapabilitySetting(), "r"); }, R"(null)"},
      {"GetMssAddr", R"("r")", [&] { EXPECT_EQ(client.GetMssAddr(11, VideoType{1}), "r"); }, R"({"talkId":11,"type":1})"},
      {"GetVideoFramePoolSize", R"(42)", [&] { EXPECT_EQ(client.GetVideoFramePoolSize(), 42); }, R"(null)"},
      {"GetVideoCursorHideState", R"(true)", [&] { EXPECT_TRUE(client.GetVideoCursorHideState(11, 12)); }, R"({"talkId":11,"userId":12})"},
      {"GetVideoCursorData", R"({})", [&] { EXPECT_EQ(client.GetVideoCursorData(11, 12), CursorData{}); }, R"({"talkId":11,"userId":12})"},
      {"GetVideoCursorFrame", R"({})", [&] { EXPECT_EQ(client.GetVideoCursorFrame(11, 12), CursorFrame{}); }, R"({"talkId":11,"userId":12})"},
      {"DecodePipMaskInfo", R"({})", [&] { EXPECT_EQ(client.DecodePipMaskInfo(mask, 12, 13), MaskInfo{}); }, R"({"frameHeight":13,"frameWidth":12,"mask":{"data":77,"dataLen":0,"hasValidInfo":false,"height":0,"stride":0,"width":0}})"},
      {"DestoryPipMaskInfo", R"(x)", [&] { client.DestoryPipMaskInfo(1LL << 40); }, R"({"gray":1099511627776})"},
      {"SetCaptureQualityTimeInterval", R"(x)", [&] { client.SetCaptureQualityTimeInterval(11); }, R"({"millisecond":11})"},
      {"GetCaptureQuality", R"("r")", [&] { EXPECT_EQ(client.GetCaptureQuality(), "r"); }, R"(null)"},
      {"AddMultiStreamTalkId", R"(x)", [&] { client.AddMultiStreamTalkId(11, 12); }, R"({"mainTalkId":11,"multiTalkId":12})"},
      {"RemoveMultiStreamTalkId", R"(x)", [&] { client.RemoveMultiStreamTalkId(11, 12); }, R"({"mainTalkId":11,"multiTalkId":12})"},
      {"GetResolutionLevelScore", R"(42)", [&] { EXPECT_EQ(client.GetResolutionLevelScore(11, ResolutionLevel{1}), 42); }, R"({"resolutionLevel":1,"talkId":11})"},
      {"GetRealSubscribeScore", R"(42)", [&] { EXPECT_EQ(client.GetRealSubscribeScore(11), 42); }, R"({"talkId":11})"},
      {"GetDownBandwidthInfo", R"({})", [&] { EXPECT_EQ(client.GetDownBandwidthInfo(11), DownBandwidthInfo{}); }, R"({"talkId":11})"},
      {"RecvVideoStpFrame", R"(x)", [&] { client.RecvVideoStpFrame(11, VideoType{1}, stpFrame); }, R"({"frame":{"codec":0,"count":0,"data":[1,-2,3],"height":0,"spliceData":[],"timestamp":0,"vid":0,"width":0},"talkId":11,"type":1})"},
      {"AddInputDeviceId", R"(x)", [&] { client.AddInputDeviceId(11, "deviceId"); }, R"({"deviceId":"deviceId","multiTalkId":11})"},
      {"SetStreamIdEnable", R"(x)", [&] { client.SetStreamIdEnable(true); }, R"({"enable":true})"},
      {"GetStreamIdEnable", R"(true)", [&] { EXPECT_TRUE(client.GetStreamIdEnable()); }, R"(null)"},
      {"StartCameraCapture", R"(x)", [&] { client.StartCameraCapture("deviceId", CameraInfo{}); }, R"({"cameraInfo":{"maxFps":0,"maxHeight":0,"maxWidth":0},"deviceId":"deviceId"})"},
      {"StopCameraCapture", R"(x)", [&] { client.StopCameraCapture("deviceId"); }, R"({"deviceId":"deviceId"})"},
      {"StartShareCapture2", R"(x)", [&] { client.StartShareCapture2(ShareInfo{}); }, R"({"shareInfo":{"captureDelay":false,"clipRect":{"bottom":0,"left":0,"right":0,"top":0},"coverImgFile":"","cursorSplit":false,"excludeAppWindow":false,"handle":0,"isMonitorFilterSelfProcess":false,"maxSampleRate":0,"screenHeight":0,"screenWidth":0,"singleWindowShare":false,"whiteBoardShare":false}})"},
      {"StopShareCapture2", R"(x)", [&] { client.StopShareCapture2(); }, R"(null)"},
      {"StartImageCapture", R"(x)", [&] { client.StartImageCapture("filePath", ImageInfo{}); }, R"({"filePath":"filePath","imageInfo":{"maxHeight":0,"maxWidth":0}})"},
      {"StopImageCapture", R"(x)", [&] { client.StopImageCapture("filePath"); }, R"({"filePath":"filePath"})"},
      {"SetExcludeWindows", R"(x)", [&] { client.SetExcludeWindows({1LL << 40, 2}); }, R"({"excludeWindows":[1099511627776,2]})"},
      {"SetIncludeWindows2", R"(x)", [&] { client.SetIncludeWindows2({1LL << 40, 2}); }, R"({"includeWindows":[1099511627776,2]})"},
      {"StartCameraPreview2", R"("r")", [&] { EXPECT_EQ(client.StartCameraPreview2("deviceId"), "r"); }, R"({"deviceId":"deviceId"})"},
      {"StopCameraPreview2", R"(x)", [&] { client.StopCameraPreview2("deviceId"); }, R"({"deviceId":"deviceId"})"},
      {"IsCameraCaptureStarted", R"(true)", [&] { EXPECT_TRUE(client.IsCameraCaptureStarted("deviceId")); }, R"({"deviceId":"deviceId"})"},
      {"IsImageCaptureStarted", R"(true)", [&] { EXPECT_TRUE(client.IsImageCaptureStarted("filePath")); }, R"({"filePath":"filePath"})"},
      {"IsCameraUsed", R"(true)", [&] { EXPECT_TRUE(client.IsCameraUsed("deviceId")); }, R"({"deviceId":"deviceId"})"},
      {"StartCameraStream", R"("r")", [&] { EXPECT_EQ(client.StartCameraStream(11, "deviceId"), "r"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"StopCameraStream", R"(x)", [&] { client.StopCameraStream(11, "deviceId"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"StartCameraShare", R"("r")", [&] { EXPECT_EQ(client.StartCameraShare(11, "deviceId"), "r"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"StopCameraShare", R"(x)", [&] { client.StopCameraShare(11, "deviceId"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"StartShareStream", R"("r")", [&] { EXPECT_EQ(client.StartShareStream(11), "r"); }, R"({"talkId":11})"},
      {"StopShareStream", R"(x)", [&] { client.StopShareStream(11); }, R"({"talkId":11})"},
      {"IsShareCaptureStarted", R"(true)", [&] { EXPECT_TRUE(client.IsShareCaptureStarted()); }, R"(null)"},
      {"StartFrameLayoutPreview", R"("r")", [&] { EXPECT_EQ(client.StartFrameLayoutPreview(FrameLayoutInfo{}), "r"); }, R"({"layoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0}})"},
      {"StopFrameLayoutPreview", R"(x)", [&] { client.StopFrameLayoutPreview(FrameLayoutInfo{}); }, R"({"layoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0}})"},
      {"StartFrameLayoutStream", R"("r")", [&] { EXPECT_EQ(client.StartFrameLayoutStream(11, FrameLayoutInfo{}), "r"); }, R"({"layoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0},"talkId":11})"},
      {"StopFrameLayoutStream", R"(x)", [&] { client.StopFrameLayoutStream(11, FrameLayoutInfo{}); }, R"({"layoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0},"talkId":11})"},
      {"UpdateFrameLayout2", R"(x)", [&] { client.UpdateFrameLayout2(FrameLayoutInfo{}, FrameLayoutInfo{}); }, R"({"layoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0},"oldLayoutInfo":{"frameRate":0,"height":0,"positionInfoList":[],"width":0}})"},
      {"GetRemoteStreamId", R"(["a","b"])", [&] { EXPECT_EQ(client.GetRemoteStreamId(11, {}, VideoType{2}), (std::vector<std::string>{"a", "b"})); }, R"({"talkId":11,"userIds":[],"videoType":2})"},
      {"GetPeerStreamId", R"("r")", [&] { EXPECT_EQ(client.GetPeerStreamId(11, VideoType{1}), "r"); }, R"({"talkId":11,"videoType":1})"},
      {"GetShareStreamId", R"("r")", [&] { EXPECT_EQ(client.GetShareStreamId(11), "r"); }, R"({"talkId":11})"},
      {"GetCameraPreviewStreamId", R"("r")", [&] { EXPECT_EQ(client.GetCameraPreviewStreamId("deviceId"), "r"); }, R"({"deviceId":"deviceId"})"},
      {"GetCameraStreamId", R"("r")", [&] { EXPECT_EQ(client.GetCameraStreamId(11, "deviceId"), "r"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"GetCameraShareStreamId", R"("r")", [&] { EXPECT_EQ(client.GetCameraShareStreamId(11, "deviceId"), "r"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"GetImageStreamId", R"("r")", [&] { EXPECT_EQ(client.GetImageStreamId(11, "filePath"), "r"); }, R"({"filePath":"filePath","talkId":11})"},
      {"GetFrameLayoutPreviewStreamId", R"("r")", [&] { EXPECT_EQ(client.GetFrameLayoutPreviewStreamId(), "r"); }, R"(null)"},
      {"GetFrameLayoutStreamId", R"("r")", [&] { EXPECT_EQ(client.GetFrameLayoutStreamId(11), "r"); }, R"({"talkId":11})"},
      {"StartImageStream", R"("r")", [&] { EXPECT_EQ(client.StartImageStream(11, "filePath"), "r"); }, R"({"filePath":"filePath","talkId":11})"},
      {"StopImageStream", R"(x)", [&] { client.StopImageStream(11, "filePath"); }, R"({"filePath":"filePath","talkId":11})"},
      {"SetLocalFocusSubscribeItem", R"(x)", [&] { client.SetLocalFocusSubscribeItem(11, SubscribeItem{}); }, R"({"subscribe":{"displayHeight":0,"displayWidth":0,"fps":0,"height":0,"isPreSubscribe":false,"isTelepresence":false,"shareMode":-1,"subjectId":"","videoId":0,"width":0},"talkId":11})"},
      {"GetVideoCursorFrame2", R"({})", [&] { EXPECT_EQ(client.GetVideoCursorFrame2("streamId"), CursorFrame{}); }, R"({"streamId":"streamId"})"},
      {"GetVideoCursorHideState2", R"(true)", [&] { EXPECT_TRUE(client.GetVideoCursorHideState2("streamId")); }, R"({"streamId":"streamId"})"},
      {"PauseCameraShare", R"(x)", [&] { client.PauseCameraShare(11, "deviceId"); }, R"({"deviceId":"deviceId","talkId":11})"},
      {"ResumeCameraShare", R"(x)", [&] { client.ResumeCameraShare(11, "deviceId"); }, R"({"deviceId":"deviceId","talkId":11})"},
  });
  // clang-format on
  // Text that is not UTF-8 is refused before anything is sent.
  const std::size_t before = peer.Requests(kPrefix + "StopCameraCapture").size();
  EXPECT_THROW(client.StopCameraCapture("\xff"), nlohmann::json::type_error);
  client.IsCameraUsed("after");
  EXPECT_EQ(peer.Requests(kPrefix + "StopCameraCapture").size(), before);
}

// Replies read by the records' readers: members present are taken, the rest
// keep their defaults, addresses of the serving process read as 0.
TEST_F(VideoIpcClientTest, RepliesAreReadMemberByMemberWithAddressesZeroed) {
  Video_IpcClient client("");
  // clang-format off
  ExpectRequestBodies(kPrefix, {
      {"GetSendingResolution", R"({"width":640})", [&] { EXPECT_EQ(client.GetSendingResolution(1, VideoType{0}), (Resolution{640, 0})); }, R"({"talkId":1,"type":0})"},
      {"GetDumpConfig", R"({"autoDumpPath":"/d","autoDumpSinceTalkStart":true})", [&] { EXPECT_EQ(client.GetDumpConfig(), (DumpConfig{true, "/d"})); }, "null"},
      {"GetDownBandwidthInfo", R"({"downMaxBandwidth":900})", [&] { EXPECT_EQ(client.GetDownBandwidthInfo(1), (DownBandwidthInfo{900, 0})); }, R"({"talkId":1})"},
      {"GetSubscribeList", R"([{"videoId":3,"subjectId":"é"},{}])", [&] {
         const auto list = client.GetSubscribeList(1, VideoType{0});
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0].videoId, 3);
         EXPECT_EQ(list[0].subjectId, "\xc3\xa9");
         EXPECT_EQ(list[1], SubscribeItem{});
       }, R"({"talkId":1,"type":0})"},
      {"GetSubscribeList", "null", [&] { EXPECT_TRUE(client.GetSubscribeList(1, VideoType{0}).empty()); }, R"({"talkId":1,"type":0})"},
      {"EnumCameraList", R"([{"deviceId":"cam-1","isMain":true}])", [&] {
         const auto cameras = client.EnumCameraList();
         ASSERT_EQ(cameras.size(), 1u);
         EXPECT_EQ(cameras[0].deviceId, "cam-1");
         EXPECT_TRUE(cameras[0].isMain);
       }, "null"},
      {"GetVideoStats", R"({"type":1,"recvList":[{"userId":4},{"userId":5,"predictedRtt":9}],"send":{"bitRate":300}})", [&] {
         const auto stats = client.GetVideoStats(1, VideoType{1});
         EXPECT_EQ(stats.type, VideoType{1});
         EXPECT_EQ(stats.send.bitRate, 300);
         ASSERT_EQ(stats.recvList.size(), 2u);
         EXPECT_EQ(stats.recvList[0].userId, 4);
         EXPECT_EQ(stats.recvList[1].predictedRtt, 9);
       }, R"({"talkId":1,"type":1})"},
      {"GetVideoSendReport", R"({"sendNetInfo":{"rtt":12}})", [&] {
         const auto report = client.GetVideoSendReport(1, 2, VideoType{0});
         EXPECT_EQ(report.sendNetInfo.rtt, 12);
         EXPECT_TRUE(report.sendStreamInfo.videoEncodeInfos.empty());
       }, R"({"talkId":1,"type":0,"userId":2})"},
      {"GetVideoRecvReport", R"({"avgEvaGrade":2.5,"recvStreamInfo":{"videoDecodeInfos":[{"codecType":"h264","evaGrade":1.5}]}})", [&] {
         const auto report = client.GetVideoRecvReport(1, VideoType{0});
         EXPECT_FLOAT_EQ(report.avgEvaGrade, 2.5f);
         ASSERT_EQ(report.recvStreamInfo.videoDecodeInfos.size(), 1u);
         EXPECT_EQ(report.recvStreamInfo.videoDecodeInfos[0].codecType, "h264");
       }, R"({"talkId":1,"type":0})"},
      {"AllocVideoFrame", R"({"frameId":9,"format":1,"planes":[{"data":4096,"len":16,"stride":4}],"height":2,"width":3})", [&] {
         const auto frame = client.AllocVideoFrame(PixelFormat{1}, 3, 2);
         EXPECT_EQ(frame.frameId, 9);
         ASSERT_EQ(frame.planes.size(), 1u);
         EXPECT_EQ(frame.planes[0], (VideoPlane{0, 16, 4}));
         EXPECT_EQ(frame.height, 2);
         EXPECT_EQ(frame.width, 3);
         EXPECT_TRUE(frame.faceInfos.empty());
         EXPECT_TRUE(frame.residuals.residualsInfoArry.empty());
         EXPECT_TRUE(frame.dynamicRegion.dynamicRegion.empty());
         EXPECT_EQ(frame.colorAspects, ColorAspects{});
         EXPECT_EQ(frame.mask, MaskInfo{});
       }, R"({"format":1,"height":2,"width":3})"},
      {"AllocVideoFrame", R"({"planes":{"data":1},"hardwareBuffer":5,"mask":{"data":6,"dataLen":8},"gray":{"data":7},)"
                          R"("userDatas":{"userDatas":1,"roiDatas":2,"maskData":3},)"
                          R"("residuals":{"residualsInfoArry":[{"buffer":8,"bufferLen":2}]},"faceInfos":[{"faceId":2,"faceRoi":{"right":5}}]})", [&] {
         const auto frame = client.AllocVideoFrame(PixelFormat{1}, 3, 2);
         EXPECT_TRUE(frame.planes.empty());
         EXPECT_EQ(frame.hardwareBuffer, 0);
         EXPECT_EQ(frame.mask.data, 0);
         EXPECT_EQ(frame.mask.dataLen, 8);
         EXPECT_EQ(frame.gray.data, 0);
         EXPECT_EQ(frame.userDatas, FrameUserData{});
         ASSERT_EQ(frame.residuals.residualsInfoArry.size(), 1u);
         EXPECT_EQ(frame.residuals.residualsInfoArry[0], (ResidualInfo{0, 2, 0}));
         ASSERT_EQ(frame.faceInfos.size(), 1u);
         EXPECT_EQ(frame.faceInfos[0].faceRoi.right, 5);
       }, R"({"format":1,"height":2,"width":3})"},
      {"GetVideoCursorData", R"({"data":140000000000,"size":64})", [&] { EXPECT_EQ(client.GetVideoCursorData(1, 2), (CursorData{0, 64})); }, R"({"talkId":1,"userId":2})"},
      {"GetVideoCursorFrame", R"({"frameId":3,"visible":true,"hotSpotX":4})", [&] {
         const auto frame = client.GetVideoCursorFrame(1, 2);
         EXPECT_EQ(frame.frameId, 3);
         EXPECT_TRUE(frame.visible);
         EXPECT_EQ(frame.hotSpotX, 4);
         EXPECT_EQ(frame.data, CursorData{});
       }, R"({"talkId":1,"userId":2})"},
      {"GetVideoCursorFrame2", R"({"data":{"data":77,"size":5},"monitorWidth":1920})", [&] {
         const auto frame = client.GetVideoCursorFrame2("s");
         EXPECT_EQ(frame.data, (CursorData{0, 5}));
         EXPECT_EQ(frame.monitorWidth, 1920);
       }, R"({"streamId":"s"})"},
      {"DecodePipMaskInfo", R"({"hasValidInfo":true,"data":99,"width":8})", [&] {
         const auto gray = client.DecodePipMaskInfo(MaskInfo{}, 16, 9);
         EXPECT_TRUE(gray.hasValidInfo);
         EXPECT_EQ(gray.data, 0);
         EXPECT_EQ(gray.width, 8);
       }, R"({"frameHeight":9,"frameWidth":16,"mask":{"data":0,"dataLen":0,"hasValidInfo":false,"height":0,"stride":0,"width":0}})"},
      {"GetSvcMaxResolution", R"("wide")", [&] { EXPECT_EQ(client.GetSvcMaxResolution(), Resolution{}); }, "null"},
      {"IsCaptureBlur", "1.5", [&] { EXPECT_FALSE(client.IsCaptureBlur()); }, "null"},
      {"GetVideoFramePoolSize", R"("7")", [&] { EXPECT_EQ(client.GetVideoFramePoolSize(), 0); }, "null"},
      {"GetRemoteStreamId", R"({"a":1})", [&] { EXPECT_TRUE(client.GetRemoteStreamId(1, {}, VideoType{0}).empty()); }, R"({"talkId":1,"userIds":[],"videoType":0})"},
  });
  // clang-format on
}

struct VideoEvents : VideoObserver, beamora::testing::CallLog {
  static std::string N(int v) { return std::to_string(v); }
  template <typename E>
  static std::string E_(E v) { return std::to_string(static_cast<int>(v)); }
  static std::string Rect(const ScreenRect& r) { return N(r.left) + "," + N(r.top) + "," + N(r.right) + "," + N(r.bottom); }
  static std::string Info(const VideoScreenInfo& i) {
    return Rect(i.appRect) + "/" + Rect(i.appRectInMonitor) + "/" + (i.rectChanged ? "t" : "f");
  }
  static std::string List(const std::vector<int>& l) {
    std::string text = "[";
    for (int v : l) text += N(v) + ";";
    return text + "]";
  }
  void onVideoEvent(int t, VideoType y, MediaDirection d, VideoEvent e) override { Add("event " + N(t) + E_(y) + E_(d) + E_(e)); }
  void onSessionStarted(int t, VideoType y, MediaDirection d) override { Add("started " + N(t) + E_(y) + E_(d)); }
  void onSessionStopped(int t, VideoType y, MediaDirection d) override { Add("stopped " + N(t) + E_(y) + E_(d)); }
  void onSessionJoined(int t, VideoType y, MediaDirection d) override { Add("joined " + N(t) + E_(y) + E_(d)); }
  void onSessionLeaved(int t, VideoType y) override { Add("leaved " + N(t) + E_(y)); }
  void onSessionRecovering(int t, VideoType y, MediaDirection d) override { Add("recovering " + N(t) + E_(y) + E_(d)); }
  void onSessionBroken(int t, VideoType y, MediaDirection d) override { Add("broken " + N(t) + E_(y) + E_(d)); }
  void onSubscribeEnable(int t, bool e) override { Add("subscribeEnable " + N(t) + N(e)); }
  void onVideoScreenInfo(int t, const VideoScreenInfo& i) override { Add("screen " + N(t) + " " + Info(i)); }
  void onVideoEnhanceCacheInitFinish(int t, SfuCpuStatus s) override { Add("enhance " + N(t) + E_(s)); }
  void onSfuCpuStatus(int t, SfuCpuStatus s) override { Add("cpu " + N(t) + E_(s)); }
  void onShareSmoothConfigChanged(bool e) override { Add("smooth " + N(e)); }
  void onVideoCursorHideState(int t, int u, bool e) override { Add("cursorHide " + N(t) + N(u) + N(e)); }
  void onShareCursorHideState(int t, int u, bool e) override { Add("shareCursorHide " + N(t) + N(u) + N(e)); }
  void onUpdateCaptureFrameRate(int t, VideoType y, int f) override { Add("rate " + N(t) + E_(y) + " " + N(f)); }
  void onShareModeConfigChanged(ShareMode m) override { Add("mode " + E_(m)); }
  void onSubscribeRequest(int t, VideoType y, const std::vector<int>& a, const std::vector<int>& r) override {
    Add("request " + N(t) + E_(y) + List(a) + List(r));
  }
  void onCameraCaptureFailed(const std::string& id) override { Add("cameraFailed " + id); }
  void onShareCaptureFailed() override { Add("shareFailed"); }
  void onShareCapturePause() override { Add("pause"); }
  void onShareCaptureResume() override { Add("resume"); }
  void onImageCaptureFailed(const std::string& path) override { Add("imageFailed " + path); }
  void onVideoScreenInfo2(const VideoScreenInfo& i) override { Add("screen2 " + Info(i)); }
  void onCursorHideStateChanged(const std::string& s, bool e) override { Add("cursorState " + s + N(e)); }
  void onVideoHandleInfo(int t, long long h, bool d) override { Add("handle " + N(t) + " " + std::to_string(h) + N(d)); }
};

struct RenderHeard : RenderObserver, DataObserver, beamora::testing::CallLog {
  bool onGetVideoFrameData(int, VideoType, int, PixelFormat, long long, int, int) override {
    Add("render");
    return true;
  }
  VideoStreamStats getVideoStatsFromOb(int, VideoType) override {
    Add("data");
    return {};
  }
};

TEST_F(VideoIpcClientTest, VideoNotificationsReachObserversAndRenderAndDataNeverEmit) {
  LogCapture log;
  auto client = std::make_unique<Video_IpcClient>("");
  for (const char* suffix : {"GetSignals", "GetRenderSignals", "GetDataSignals"}) {
    ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + suffix));
  }
  const std::string path = kPrefix + "GetSignals";
  // Before a set is bound: dropped without a trace line. The unparsable
  // marker behind it on the same connection shows when it has been handled.
  ASSERT_TRUE(peer.Publish(path, R"({"signal":"onShareCapturePause","data":{}})"));
  ASSERT_TRUE(peer.Publish(path, "marker"));
  ASSERT_TRUE(log.WaitFor({"notification of path:[" + path + "] dropped"}));
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]"}), 0);
  auto signals = std::make_shared<VideoSignals>();
  auto render = std::make_shared<RenderSignals>();
  auto data = std::make_shared<DataSignals>();
  auto observer = std::make_shared<VideoEvents>();
  auto other = std::make_shared<RenderHeard>();
  VideoSignalsRegister_AddObserver(*signals, std::static_pointer_cast<VideoObserver>(observer));
  RenderSignalsRegister_AddObserver(*render, std::static_pointer_cast<RenderObserver>(other));
  DataSignalsRegister_AddObserver(*data, std::static_pointer_cast<DataObserver>(other));
  client->SetSignals(signals);
  client->SetRenderSignals(render);
  client->SetDataSignals(data);
  for (const char* suffix : {"GetRenderSignals", "GetDataSignals"}) {
    for (const char* name : {"onGetVideoFrameData", "getVideoStatsFromOb", "onVideoEvent"}) {
      ASSERT_TRUE(peer.Publish(kPrefix + suffix, std::string(R"({"signal":")") + name + R"(","data":{"talkId":1}})"));
    }
  }
  // clang-format off
  ExpectNotificationCalls(path, {
      {R"({"signal":"onVideoEvent","data":{"talkId":3,"type":1,"direction":2,"event":4}})", "event 3124"},
      {R"({"signal":"onVideoEvent","data":{"talkId":3}})", "event 3000"},
      {R"({"signal":"onSessionStarted","data":{"talkId":1,"type":1,"direction":3}})", "started 113"},
      {R"({"signal":"onSessionStopped","data":{"talkId":1,"type":0,"direction":1}})", "stopped 101"},
      {R"({"signal":"onSessionJoined","data":{"talkId":2,"type":1,"direction":2}})", "joined 212"},
      {R"({"signal":"onSessionLeaved","data":{"talkId":3,"type":1,"direction":2}})", "leaved 31"},
      {R"({"signal":"onSessionRecovering","data":{"talkId":4,"direction":1}})", "recovering 401"},
      {R"({"signal":"onSessionBroken","data":{"talkId":5,"type":1,"direction":1}})", "broken 511"},
      {R"({"signal":"onSubscribeEnable","data":{"talkId":6,"enable":true}})", "subscribeEnable 61"},
      {R"({"signal":"onVideoScreenInfo","data":{"talkId":7,"info":{"rectChanged":true}}})", "screen 7 0,0,0,0/0,0,0,0/t"},
      {R"({"signal":"onVideoScreenInfo","data":{"talkId":7,"info":{"appRect":{"left":1,"top":2,"right":3,"bottom":4},"appRectInMonitor":{"right":9}}}})",
       "screen 7 1,2,3,4/0,0,9,0/f"},
      {R"({"signal":"onVideoEnhanceCacheInitFinish","data":{"talkId":8,"status":1}})", "enhance 81"},
      {R"({"signal":"onSfuCpuStatus","data":{"talkId":9,"status":2}})", "cpu 92"},
      {R"({"signal":"onShareSmoothConfigChanged","data":{"enable":true}})", "smooth 1"},
      {R"({"signal":"onVideoCursorHideState","data":{"talkId":1,"userId":2,"enable":true}})", "cursorHide 121"},
      {R"({"signal":"onShareCursorHideState","data":{"talkId":3,"userId":4,"enable":false}})", "shareCursorHide 340"},
      {R"({"signal":"onUpdateCaptureFrameRate","data":{"talkId":5,"type":1,"frameRate":30}})", "rate 51 30"},
      {R"({"signal":"onShareModeConfigChanged","data":{"mode":7}})", "mode 7"},
      {R"({"signal":"onSubscribeRequest","data":{"talkId":1,"type":1,"adds":[5,3,4]}})", "request 11[5;3;4;][]"},
      {R"({"signal":"onSubscribeRequest","data":{"talkId":1,"adds":{"a":1},"removes":[2]}})", "request 10[][2;]"},
      {R"({"signal":"onCameraCaptureFailed","data":{"deviceId":"cam-\u00e9"}})", "cameraFailed cam-\xc3\xa9"},
      {R"({"signal":"onShareCaptureFailed","data":{}})", "shareFailed"},
      {R"({"signal":"onShareCapturePause","data":{}})", "pause"},
      {R"({"signal":"onShareCaptureResume","data":[1]})", "resume"},
      {R"({"signal":"onImageCaptureFailed","data":{"filePath":"/p.png"}})", "imageFailed /p.png"},
      {R"({"signal":"onVideoScreenInfo2","data":{"videoScreenInfo":{"appRect":{"bottom":8}}}})", "screen2 0,0,0,8/0,0,0,0/f"},
      {R"({"signal":"onCursorHideStateChanged","data":{"streamId":"st","enable":true}})", "cursorState st1"},
      {R"({"signal":"onVideoHandleInfo","data":{"talkId":2,"handle":1099511627776,"isDesktop":true}})", "handle 2 10995116277761"},
      // Dropped: a case-different name, a synchronous member, no data, not JSON.
      {R"({"signal":"onvideoevent","data":{"talkId":1}})", ""},
      {R"({"signal":"onVideoFrame","data":{"talkId":1}})", ""},
      {R"({"signal":"onShareCapturePause"})", ""},
      {"{oops", ""},
      {R"({"signal":"onShareCaptureResume","data":{}})", "resume"},
  }, [&] { return observer->Calls(); });
  // clang-format on
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onShareCapturePause={}"}), 1);
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", "GetRenderSignals/"}), 0);
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", "GetDataSignals/"}), 0);
  EXPECT_TRUE(other->Calls().empty());
  client.reset();
  for (const char* suffix : {"GetSignals", "GetRenderSignals", "GetDataSignals"}) {
    EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + suffix));
  }
}

// A peer that ends while a request waits for its answer: the caller gets
// the app-communication module's error, not a default value.
TEST_F(VideoIpcClientTest, APeerEndingMidRequestReachesTheCallerAsItsError) {
  Video_IpcClient client("");
  ASSERT_TRUE(peer.SetReply(kPrefix + "IsSubscribeEnable", "<end>"));
  try {
    client.IsSubscribeEnable(11);
    ADD_FAILURE() << "the request answered without a peer";
  } catch (const marl::base::exception::MarlException& error) {
    EXPECT_EQ(error.Code(), marl::base::result::kBadRequest);
    EXPECT_STREQ(error.what(), "app communication target not reachable");
  }
  EXPECT_TRUE(peer.WaitForLine("ending"));
  EXPECT_THROW(client.IsCameraPreviewStart(), marl::base::exception::MarlException);
}

}  // namespace
