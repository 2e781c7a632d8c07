// The camera device and capture IPC clients against testing/app_peer, a
// second process on the real app-communication module: the exact request
// bodies, the replies read, the notifications re-emitted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/call_log.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device_ipc_client.h"
#include "marl/camera_device/device_observer.h"
#include "marl/capture/capture_ipc_client.h"
#include "marl/capture/capture_observer.h"
#include "marl/video_profile/video_profile_ipc_client.h"
#include "marl/video_profile/video_profile_observer.h"

namespace {

using namespace marl::camera_device;
using beamora::testing::LogCapture;

const std::string kDevicePrefix = "/marl/camera_device/Device/";
const std::string kCapturePrefix = "/marl/capture/Capture/";
const std::string kProfilePrefix = "/marl/video_profile/VideoProfile/";

class DeviceIpcClientTest : public beamora::testing::AppPeerFixture {
 protected:
  DeviceIpcClientTest() : AppPeerFixture(kDevicePrefix) {}
};

const char* kCamera = R"({"deviceId":"cam-1","friendlyName":"Cam \u00e9","isMain":true,"mode":4})";

TEST_F(DeviceIpcClientTest, RequestsSendTheirBodiesAndReadTheirReplies) {
  Device_IpcClient client("");
  DeviceInfo named;
  named.deviceId = "cam-1";
  named.friendlyName = "Kamera \xc3\xa9";
  const std::string namedJson =
      R"({"deviceId":"cam-1","deviceName":"","dispatchType":0,"enableRoi":false,"friendlyName":"Kamera é","id":"",)"
      R"("isActiveSpeaker":false,"isFrameLayout":false,"isMain":false,"isVirtualCam":false,"mode":0,"position":0,)"
      R"("relateMainDeviceId":"","vId":0})";
  TelepresenceCameraInfo telepresence{4, {named}};
  const std::string infoBody = R"({"info":{"cameras":[)" + namedJson + R"(],"mode":4}})";
  const std::string camerasBody = R"({"infos":[)" + namedJson + "]}";
  ExpectRequestBodies(kDevicePrefix, {
      {"GetCameras", "[]", [&] { EXPECT_TRUE(client.GetCameras().empty()); }, "null"},
      {"GetCameras", (std::string("[") + kCamera + "]").c_str(),
       [&] {
         const auto cameras = client.GetCameras();
         ASSERT_EQ(cameras.size(), 1u);
         EXPECT_EQ(cameras[0].deviceId, "cam-1");
         EXPECT_EQ(cameras[0].friendlyName, "Cam \xc3\xa9");
         EXPECT_TRUE(cameras[0].isMain);
       },
       "null"},
      {"GetCameras", "{}", [&] { EXPECT_TRUE(client.GetCameras().empty()); }, "null"},
      {"SetCameras", "x", [&] { client.SetCameras({}); }, R"({"infos":[]})"},
      {"SetCameras", "x", [&] { client.SetCameras({named}); }, camerasBody.c_str()},
      {"SetMainCamera", "x", [&] { client.SetMainCamera("cam-1"); }, R"({"deviceId":"cam-1"})"},
      {"GetMainCamera", kCamera, [&] { EXPECT_EQ(client.GetMainCamera().deviceId, "cam-1"); }, "null"},
      {"GetCamera", "{}", [&] { EXPECT_EQ(client.GetCamera("cam-2").deviceId, ""); }, R"({"deviceId":"cam-2"})"},
      {"SetCameraName", "", [&] { client.SetCameraName("cam-1", "Front"); },
       R"({"deviceId":"cam-1","deviceName":"Front"})"},
      {"SetActiveSpeakerCamera", "x", [&] { client.SetActiveSpeakerCamera("cam-3"); }, R"({"deviceId":"cam-3"})"},
      {"GetActiveSpeakerCamera", "null", [&] { EXPECT_EQ(client.GetActiveSpeakerCamera(), DeviceInfo{}); }, "null"},
      {"GetCurrentUsedCamera", "\"cam-9\"", [&] { EXPECT_EQ(client.GetCurrentUsedCamera(), "cam-9"); }, "null"},
      {"GetCurrentUsedCamera", "7", [&] { EXPECT_EQ(client.GetCurrentUsedCamera(), ""); }, "null"},
      {"SetCurrentUsedCamera", "x", [&] { client.SetCurrentUsedCamera("cam-1"); }, R"({"deviceId":"cam-1"})"},
      {"GetCurrentActualUsedCamera", kCamera, [&] { EXPECT_EQ(client.GetCurrentActualUsedCamera().mode, CameraMode{4}); },
       "null"},
      {"SetRoiEnableCamera", "x", [&] { client.SetRoiEnableCamera("cam-1", true); },
       R"({"deviceId":"cam-1","isEnable":true})"},
      {"SetCameraMode", "x", [&] { client.SetCameraMode("cam-1", CameraMode{4}); }, R"({"deviceId":"cam-1","mode":4})"},
      {"GetTelepresenceCameraInfos", R"([{"mode":2,"cameras":[]},{"mode":4}])",
       [&] {
         const auto infos = client.GetTelepresenceCameraInfos();
         ASSERT_EQ(infos.size(), 2u);
         EXPECT_EQ(infos[1].mode, 4);
       },
       "null"},
      {"SetCurrentTelepresenceCameraInfo", "x", [&] { client.SetCurrentTelepresenceCameraInfo(telepresence); },
       infoBody.c_str()},
      {"GetCurrentTelepresenceCameraInfo", "{}",
       [&] { EXPECT_EQ(client.GetCurrentTelepresenceCameraInfo(), TelepresenceCameraInfo{}); }, "null"},
      {"GetCurrentTelepresenceCameraInfo", (std::string(R"({"mode":4,"cameras":[)") + kCamera + "]}").c_str(),
       [&] {
         const auto info = client.GetCurrentTelepresenceCameraInfo();
         EXPECT_EQ(info.mode, 4);
         ASSERT_EQ(info.cameras.size(), 1u);
         EXPECT_EQ(info.cameras[0].deviceId, "cam-1");
       },
       "null"},
  });
  // Text that is not UTF-8 is refused before anything is sent.
  const std::size_t before = peer.Requests(kDevicePrefix + "SetMainCamera").size();
  EXPECT_THROW(client.SetMainCamera("\xc3"), nlohmann::json::type_error);
  ASSERT_TRUE(peer.SetReply(kDevicePrefix + "GetCurrentUsedCamera", "\"x\""));
  EXPECT_EQ(client.GetCurrentUsedCamera(), "x");
  EXPECT_EQ(peer.Requests(kDevicePrefix + "SetMainCamera").size(), before);
}

struct TextObserver : DeviceObserver, marl::capture::CaptureObserver, beamora::testing::CallLog {
  void onCamerasChanged(const std::vector<DeviceInfo>& d) override { Add("changed " + Ids(d)); }
  void onCamerasAdded(const std::vector<DeviceInfo>& d) override { Add("added " + Ids(d)); }
  void onCamerasRemoved(const std::vector<DeviceInfo>& d) override { Add("removed " + Ids(d)); }
  void onCurrentUsedCameraChanged(const std::string& id) override { Add("current " + id); }
  void onMainCameraChanged(const DeviceInfo& a, const DeviceInfo& b) override {
    Add("main " + a.deviceId + ">" + b.deviceId);
  }
  void onCurrentTelepresenceCameraInfoChanged(const TelepresenceCameraInfo& a,
                                              const TelepresenceCameraInfo& b) override {
    Add("telepresence " + std::to_string(a.mode) + ">" + std::to_string(b.mode) + "/" +
        std::to_string(b.cameras.size()));
  }
  void onKeepAliveTimeOut() override { Add("keepAlive"); }
  static std::string Ids(const std::vector<DeviceInfo>& d) {
    std::string text = "[";
    for (const auto& i : d) text += i.deviceId + ";";
    return text + "]";
  }
};

TEST_F(DeviceIpcClientTest, NotificationsReachObserversOfTheBoundSetAndAreTraced) {
  LogCapture log;
  auto client = std::make_unique<Device_IpcClient>("");
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kDevicePrefix + "GetSignals"));
  const std::string path = kDevicePrefix + "GetSignals";
  auto signals = std::make_shared<DeviceSignals>();
  auto observer = std::make_shared<TextObserver>();
  DeviceSignalsRegister_AddObserver(*signals, std::static_pointer_cast<DeviceObserver>(observer));
  client->SetSignals(signals);
  ExpectNotificationCalls(path, {
      {std::string(R"({"signal":"onCamerasChanged","data":{"devices":[)") + kCamera + "]}}", "changed [cam-1;]"},
      {R"({"signal":"onCamerasAdded","data":{}})", "added []"},
      {R"({"signal":"onCamerasAdded","data":{"devices":5}})", "added []"},
      {R"({"signal":"onCamerasRemoved","data":{"devices":[{"deviceId":"a"},{"deviceId":"b"}]}})", "removed [a;b;]"},
      {R"({"signal":"onCurrentUsedCameraChanged","data":{"deviceId":"cam-2"}})", "current cam-2"},
      {R"({"signal":"onMainCameraChanged","data":{"newDevice":{"deviceId":"n"}}})", "main >n"},
      {R"({"signal":"onCurrentTelepresenceCameraInfoChanged","data":{"old":{"mode":2},"new":{"mode":4}}})",
       "telepresence 2>0/0"},
      {R"({"signal":"onCurrentTelepresenceCameraInfoChanged","data":{"old":{"mode":2},"data":{"mode":4,"cameras":[{}]}}})",
       "telepresence 2>4/1"},
      {R"({"signal":"onCurrentUsedCameraLost","data":{"deviceId":"x"}})", ""},
      {R"({"signal":"onCamerasChanged"})", ""},
      {"{not json", ""},
      {R"({"signal":"onCurrentUsedCameraChanged","data":{"deviceId":"last"}})", "current last"},
  }, [&] { return observer->Calls(); });
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onCurrentUsedCameraChanged={\"deviceId\":\"cam-2\"}"}),
            1);
  DeviceSignalsRegister_RemoveObserver(std::static_pointer_cast<DeviceObserver>(observer));
  client.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kDevicePrefix + "GetSignals"));
}

class CaptureIpcClientTest : public beamora::testing::AppPeerFixture {
 protected:
  CaptureIpcClientTest() : AppPeerFixture(kCapturePrefix) {}
};

TEST_F(CaptureIpcClientTest, ThreeRequestsAndTheKeepAliveEvent) {
  LogCapture log;
  auto client = std::make_unique<marl::capture::Capture_IpcClient>("");
  marl::video::ShareWindow window;
  const std::string windowBody = R"({"windows":)" + marl::base::json::ToJsonObject(window).dump() + "}";
  ExpectRequestBodies(kCapturePrefix, {
      {"OpenWindows", "true", [&] { EXPECT_TRUE(client->OpenWindows(window)); }, windowBody.c_str()},
      {"OpenWindows", "\"yes\"", [&] { EXPECT_FALSE(client->OpenWindows(window)); }, windowBody.c_str()},
      {"CloseWindows", "x", [&] { client->CloseWindows(); }, "null"},
      {"ConnectMainProcess", "x", [&] { client->ConnectMainProcess(4242); }, R"({"pid":4242})"},
  });

  ASSERT_TRUE(peer.WaitForLine("subscribed " + kCapturePrefix + "GetSignals"));
  auto signals = std::make_shared<marl::capture::CaptureSignals>();
  auto observer = std::make_shared<TextObserver>();
  marl::capture::CaptureSignalsRegister_AddObserver(*signals,
                                                    std::static_pointer_cast<marl::capture::CaptureObserver>(observer));
  client->SetSignals(signals);
  const std::string path = kCapturePrefix + "GetSignals";
  ASSERT_TRUE(peer.Publish(path, R"({"signal":"onKeepAliveTimeOut"})"));  // no data: nothing
  ASSERT_TRUE(peer.Publish(path, R"({"signal":"onCapturePause","data":{}})"));
  ASSERT_TRUE(peer.Publish(path, R"({"signal":"onKeepAliveTimeOut","data":{}})"));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Calls().size() == 1; }));
  EXPECT_EQ(observer->Calls(), std::vector<std::string>{"keepAlive"});
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onKeepAliveTimeOut={}"}), 1);
  marl::capture::CaptureSignalsRegister_RemoveObserver(std::static_pointer_cast<marl::capture::CaptureObserver>(observer));
}

class VideoProfileIpcClientTest : public beamora::testing::AppPeerFixture {
 protected:
  VideoProfileIpcClientTest() : AppPeerFixture(kProfilePrefix) {}
};

// Setters send their argument under its name; getters read the whole reply
// (0 / false for one of another type).
TEST_F(VideoProfileIpcClientTest, EveryRequestAndItsReply) {
  using namespace marl::video_profile;
  VideoProfile_IpcClient client("");
  // clang-format off
  ExpectRequestBodies(kProfilePrefix, {
      {"GetDevicePerformanceLevel", "-1", [&] { EXPECT_EQ(static_cast<int>(client.GetDevicePerformanceLevel()), -1); }, "null"},
      {"SetHardwareEnable", "x", [&] { client.SetHardwareEnable(false); }, R"({"enable":false})"},
      {"GetHardwareEnable", "true", [&] { EXPECT_TRUE(client.GetHardwareEnable()); }, "null"},
      {"SetYuv444Enable", "x", [&] { client.SetYuv444Enable(false); }, R"({"enable":false})"},
      {"GetYuv444Enable", "true", [&] { EXPECT_TRUE(client.GetYuv444Enable()); }, "null"},
      {"SetYuv444StandardEnable", "x", [&] { client.SetYuv444StandardEnable(false); }, R"({"enable":false})"},
      {"GetYuv444StandardEnable", "true", [&] { EXPECT_TRUE(client.GetYuv444StandardEnable()); }, "null"},
      {"SetShareModeConfig", "x", [&] { client.SetShareModeConfig(ShareMode{2}); }, R"({"mode":2})"},
      {"GetShareModeConfig", "-1", [&] { EXPECT_EQ(static_cast<int>(client.GetShareModeConfig()), -1); }, "null"},
      {"GetDumpConfig", R"({"autoDumpPath":"/d","autoDumpSinceTalkStart":true})", [&] { EXPECT_EQ(client.GetDumpConfig(), (DumpConfig{true, "/d"})); }, "null"},
      {"GetDumpConfig", R"({"autoDumpPath":3})", [&] { EXPECT_EQ(client.GetDumpConfig(), DumpConfig{}); }, "null"},
      {"SetHardwareType", "x", [&] { client.SetHardwareType(HardwareType{2}); }, R"({"type":2})"},
      {"GetHardwareType", "-1", [&] { EXPECT_EQ(static_cast<int>(client.GetHardwareType()), -1); }, "null"},
      {"SetH265EncodeEnable", "x", [&] { client.SetH265EncodeEnable(true); }, R"({"enable":true})"},
      {"GetH265EncodeEnable", "true", [&] { EXPECT_TRUE(client.GetH265EncodeEnable()); }, "null"},
      {"SetUseHardwareCodec", "x", [&] { client.SetUseHardwareCodec(true); }, R"({"enable":true})"},
      {"Set4kShareEnable", "x", [&] { client.Set4kShareEnable(false); }, R"({"enable":false})"},
      {"Get4kShareEnable", "true", [&] { EXPECT_TRUE(client.Get4kShareEnable()); }, "null"},
      {"Set4kMainStreamEnable", "x", [&] { client.Set4kMainStreamEnable(false); }, R"({"enable":false})"},
      {"Get4kMainStreamEnable", "true", [&] { EXPECT_TRUE(client.Get4kMainStreamEnable()); }, "null"},
      {"SetFrameLevelRateCtrlEnable", "x", [&] { client.SetFrameLevelRateCtrlEnable(false); }, R"({"enable":false})"},
      {"GetFrameLevelRateCtrlEnable", "true", [&] { EXPECT_TRUE(client.GetFrameLevelRateCtrlEnable()); }, "null"},
      {"SetHighPerformanceSubscribeMaxScore", "x", [&] { client.SetHighPerformanceSubscribeMaxScore(31); }, R"({"score":31})"},
      {"GetHighPerformanceSubscribeMaxScore", "42", [&] { EXPECT_EQ(client.GetHighPerformanceSubscribeMaxScore(), 42); }, "null"},
      {"SetLowPerformanceSubscribeMaxScore", "x", [&] { client.SetLowPerformanceSubscribeMaxScore(33); }, R"({"score":33})"},
      {"GetLowPerformanceSubscribeMaxScore", "44", [&] { EXPECT_EQ(client.GetLowPerformanceSubscribeMaxScore(), 44); }, "null"},
      {"SetSvcVisualControlEnable", "x", [&] { client.SetSvcVisualControlEnable(false); }, R"({"enable":false})"},
      {"GetSvcVisualControlEnable", "true", [&] { EXPECT_TRUE(client.GetSvcVisualControlEnable()); }, "null"},
      {"Set1080P60FpsEnable", "x", [&] { client.Set1080P60FpsEnable(false); }, R"({"enable":false})"},
      {"Get1080P60FpsEnable", "true", [&] { EXPECT_TRUE(client.Get1080P60FpsEnable()); }, "null"},
      {"GetVideoStreamFps", "49", [&] { EXPECT_EQ(client.GetVideoStreamFps(), 49); }, "null"},
      {"GetShareStreamFps", "50", [&] { EXPECT_EQ(client.GetShareStreamFps(), 50); }, "null"},
      {"SetVideoStreamFps", "x", [&] { client.SetVideoStreamFps(41); }, R"({"fps":41})"},
      {"SetShareStreamFps", "x", [&] { client.SetShareStreamFps(42); }, R"({"fps":42})"},
      {"GetNamePlateEnable", "true", [&] { EXPECT_TRUE(client.GetNamePlateEnable()); }, "null"},
      {"SetNamePlateEnable", "x", [&] { client.SetNamePlateEnable(true); }, R"({"enable":true})"},
      {"SetFrameLogEnable", "x", [&] { client.SetFrameLogEnable(false); }, R"({"enable":false})"},
      {"GetFrameLogEnable", "true", [&] { EXPECT_TRUE(client.GetFrameLogEnable()); }, "null"},
      {"SetMaxFps", "x", [&] { client.SetMaxFps(47); }, R"({"fps":47})"},
      {"GetMaxFps", "58", [&] { EXPECT_EQ(client.GetMaxFps(), 58); }, "null"},
      {"SetSmoothDataEnc720p1080pCoexist", "x", [&] { client.SetSmoothDataEnc720p1080pCoexist(false); }, R"({"enable":false})"},
      {"GetSmoothDataEnc720p1080pCoexist", "true", [&] { EXPECT_TRUE(client.GetSmoothDataEnc720p1080pCoexist()); }, "null"},
      {"SetDocumentSoftwareEncoder", "x", [&] { client.SetDocumentSoftwareEncoder(false); }, R"({"enable":false})"},
      {"GetDocumentSoftwareEncoder", "true", [&] { EXPECT_TRUE(client.GetDocumentSoftwareEncoder()); }, "null"},
      {"SetMediaCodecEnable", "x", [&] { client.SetMediaCodecEnable(false); }, R"({"enable":false})"},
      {"GetMediaCodecEnable", "true", [&] { EXPECT_TRUE(client.GetMediaCodecEnable()); }, "null"},
      {"GetMaxFps", "\"30\"", [&] { EXPECT_EQ(client.GetMaxFps(), 0); }, "null"},
      {"GetHardwareEnable", "{}", [&] { EXPECT_FALSE(client.GetHardwareEnable()); }, "null"},
  });
  // clang-format on

  ASSERT_TRUE(peer.WaitForLine("subscribed " + kProfilePrefix + "GetSignals"));
  auto signals = std::make_shared<VideoProfileSignals>();
  struct ModeObserver : VideoProfileObserver {
    void onShareModeConfigChanged(ShareMode mode) override { modes.push_back(static_cast<int>(mode)); }
    std::vector<int> modes;  // the callback executor is the only writer
  };
  auto observer = std::make_shared<ModeObserver>();
  VideoProfileSignalsRegister_AddObserver(*signals, observer);
  client.SetSignals(signals);
  ASSERT_TRUE(peer.Publish(kProfilePrefix + "GetSignals", R"({"signal":"onShareModeConfigChanged","data":{"mode":5}})"));
  ASSERT_TRUE(peer.Publish(kProfilePrefix + "GetSignals", R"({"signal":"onShareModeConfigChanged","data":{"mode":1}})"));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    return marl::base::threading::Fiber::Sync([&] { return observer->modes.size(); },
                                              marl::base::threading::Fiber::GetCallbackExecutor(), "test.read") == 2;
  }));
  EXPECT_EQ(marl::base::threading::Fiber::Sync([&] { return observer->modes; },
                                               marl::base::threading::Fiber::GetCallbackExecutor(), "test.read"),
            (std::vector<int>{5, 1}));
  VideoProfileSignalsRegister_RemoveObserver(observer);
}

}  // namespace
