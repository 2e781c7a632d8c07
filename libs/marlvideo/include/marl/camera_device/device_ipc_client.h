#pragma once
// The camera device module of another process, reached through the
// framework's app-communication module: one synchronous request per
// operation to "/marl/camera_device/Device/<operation>" on the caller's
// thread (requests catch nothing; the client logs nothing), and a
// subscriber, subscribed at construction to
// "/marl/camera_device/Device/GetSignals", re-emitting six device events on
// the set bound with SetSignals (notifications before that are dropped; the
// lost camera's synchronous event never travels). Destroying the client ends
// the subscription.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/camera_device/device.h"

namespace marl::camera_device {

class __attribute__((visibility("default"))) DeviceSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<DeviceSignals_IpcClient, DeviceSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The six handled names, onto the members of the same names.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Device_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit Device_IpcClient(const std::string& name);
  ~Device_IpcClient();
  Device_IpcClient(const Device_IpcClient&) = delete;
  Device_IpcClient& operator=(const Device_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<DeviceSignals>& signals);

  std::vector<DeviceInfo> GetCameras();
  void SetCameras(const std::vector<DeviceInfo>& infos);
  void SetMainCamera(const std::string& deviceId);
  DeviceInfo GetMainCamera();
  DeviceInfo GetCamera(const std::string& deviceId);
  void SetCameraName(const std::string& deviceId, const std::string& deviceName);
  void SetActiveSpeakerCamera(const std::string& deviceId);
  DeviceInfo GetActiveSpeakerCamera();
  std::string GetCurrentUsedCamera();
  void SetCurrentUsedCamera(const std::string& deviceId);
  DeviceInfo GetCurrentActualUsedCamera();
  void SetRoiEnableCamera(const std::string& deviceId, bool isEnable);
  void SetCameraMode(const std::string& deviceId, CameraMode mode);
  std::vector<TelepresenceCameraInfo> GetTelepresenceCameraInfos();
  void SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo& info);
  // "mode" and "cameras" of the reply, each read only when present.
  TelepresenceCameraInfo GetCurrentTelepresenceCameraInfo();

 private:
  app_communication::ipc::RequestClient<DeviceSignals_IpcClient> m_client;
};

}  // namespace marl::camera_device
