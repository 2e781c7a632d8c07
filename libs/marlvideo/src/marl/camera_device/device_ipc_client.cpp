/*
 * Carries camera device requests over the app's IPC and turns incoming notifications into signals.
 * Each request method is one m_client.Call: the text names the operation, Named attaches the
 * arguments by name, and the template argument is the type the answer is read as. In the other
 * direction, Rows pairs notification names with members of DeviceSignals, and SetSignals hands the
 * client the block they belong to.
 */
#include "marl/camera_device/device_ipc_client.h"

namespace marl::camera_device {

namespace {
using app_communication::ipc::Named;
// Built during static initialisation, so a Device_IpcClient must not be constructed by another
// file's static initialiser, which may run earlier.
const std::string kPath = "/marl/camera_device/Device/";
}  // namespace

const std::vector<DeviceSignals_IpcClient::Row>& DeviceSignals_IpcClient::Rows() {
  using S = DeviceSignals;
  // Built once, on the first call, so the returned reference stays good while the program runs.
  // The texts after a member name the data fields for the signal's arguments, in argument order:
  // for onMainCameraChanged, "oldDevice" gives the first and "newDevice" the second. Swapped texts
  // would still compile.
  static const std::vector<Row> rows{
      Emit("onCamerasChanged", &S::onCamerasChanged, "devices"),
      Emit("onCamerasAdded", &S::onCamerasAdded, "devices"),
      Emit("onCamerasRemoved", &S::onCamerasRemoved, "devices"),
      Emit("onCurrentUsedCameraChanged", &S::onCurrentUsedCameraChanged, "deviceId"),
      Emit("onMainCameraChanged", &S::onMainCameraChanged, "oldDevice", "newDevice"),
      // The new value travels under "data" inside the notification's data.
      Emit("onCurrentTelepresenceCameraInfoChanged", &S::onCurrentTelepresenceCameraInfoChanged, "old", "data"),
  };
  return rows;
}

Device_IpcClient::Device_IpcClient(const std::string& name) : m_client(name, kPath) {}

Device_IpcClient::~Device_IpcClient() = default;

void Device_IpcClient::SetSignals(const std::shared_ptr<DeviceSignals>& signals) { m_client.SetSignals(signals); }

// One row per request, in the interface's order.
// clang-format off
std::vector<DeviceInfo> Device_IpcClient::GetCameras() { return m_client.Call<std::vector<DeviceInfo>>("GetCameras"); }
// The quoted argument names are part of the message, the C++ parameter names are not: a parameter
// may be renamed freely, a text only together with the side that reads it.
void Device_IpcClient::SetCameras(const std::vector<DeviceInfo>& infos) { m_client.Call<void>("SetCameras", Named("infos", infos)); }
void Device_IpcClient::SetMainCamera(const std::string& deviceId) { m_client.Call<void>("SetMainCamera", Named("deviceId", deviceId)); }
DeviceInfo Device_IpcClient::GetMainCamera() { return m_client.Call<DeviceInfo>("GetMainCamera"); }
DeviceInfo Device_IpcClient::GetCamera(const std::string& deviceId) { return m_client.Call<DeviceInfo>("GetCamera", Named("deviceId", deviceId)); }
void Device_IpcClient::SetCameraName(const std::string& deviceId, const std::string& deviceName) { m_client.Call<void>("SetCameraName", Named("deviceId", deviceId), Named("deviceName", deviceName)); }
void Device_IpcClient::SetActiveSpeakerCamera(const std::string& deviceId) { m_client.Call<void>("SetActiveSpeakerCamera", Named("deviceId", deviceId)); }
DeviceInfo Device_IpcClient::GetActiveSpeakerCamera() { return m_client.Call<DeviceInfo>("GetActiveSpeakerCamera"); }
std::string Device_IpcClient::GetCurrentUsedCamera() { return m_client.Call<std::string>("GetCurrentUsedCamera"); }
void Device_IpcClient::SetCurrentUsedCamera(const std::string& deviceId) { m_client.Call<void>("SetCurrentUsedCamera", Named("deviceId", deviceId)); }
DeviceInfo Device_IpcClient::GetCurrentActualUsedCamera() { return m_client.Call<DeviceInfo>("GetCurrentActualUsedCamera"); }
void Device_IpcClient::SetRoiEnableCamera(const std::string& deviceId, bool isEnable) { m_client.Call<void>("SetRoiEnableCamera", Named("deviceId", deviceId), Named("isEnable", isEnable)); }
void Device_IpcClient::SetCameraMode(const std::string& deviceId, CameraMode mode) { m_client.Call<void>("SetCameraMode", Named("deviceId", deviceId), Named("mode", mode)); }
std::vector<TelepresenceCameraInfo> Device_IpcClient::GetTelepresenceCameraInfos() { return m_client.Call<std::vector<TelepresenceCameraInfo>>("GetTelepresenceCameraInfos"); }
void Device_IpcClient::SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo& info) { m_client.Call<void>("SetCurrentTelepresenceCameraInfo", Named("info", info)); }
TelepresenceCameraInfo Device_IpcClient::GetCurrentTelepresenceCameraInfo() { return m_client.Call<TelepresenceCameraInfo>("GetCurrentTelepresenceCameraInfo"); }
// clang-format on

}  // namespace marl::camera_device
