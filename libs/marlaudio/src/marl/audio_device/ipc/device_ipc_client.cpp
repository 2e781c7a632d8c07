/*
 * Forwards the device interface over IPC to the endpoint whose name is given at construction. A
 * request method joins its operation name to a common path, sends its arguments under text names
 * and returns the answer converted to its own result type. Signals come the other way: the
 * constructor subscribes a signals client under the same name, and a table ties event names to the
 * members of DeviceSignals. SetSignals supplies the object those members belong to.
 */
#include "marl/audio_device/device_ipc_client.h"

namespace marl::audio_device {

namespace {
using app_communication::ipc::Named;
// The closing slash matters because operation names are appended directly: "GetSpeakers" becomes
// "/marl/audio_device/Device/GetSpeakers".
const std::string kPath = "/marl/audio_device/Device/";
}  // namespace

// Each row joins an event name, a signal member and the names of the signal's arguments. The names
// follow the order of the signal's parameters, so onMicrophoneSet lists "deviceId" before
// "reason", and onBluetoothDeviceConnectFailed lists none.
const std::vector<DeviceSignals_IpcClient::Row>& DeviceSignals_IpcClient::Rows() {
  using S = DeviceSignals;
  // Built on the first call and shared by all clients, so a row must hold nothing that belongs to
  // one instance. The members are pointers to members, not bound to an object.
  static const std::vector<Row> rows{
      Emit("onMicrophonesChanged", &S::onMicrophonesChanged, "devices"),
      Emit("onSpeakersChanged", &S::onSpeakersChanged, "devices"),
      Emit("onCurrentUsedMicrophoneChanged", &S::onCurrentUsedMicrophoneChanged, "deviceId"),
      Emit("onMicrophoneSet", &S::onMicrophoneSet, "deviceId", "reason"),
      Emit("onCurrentUsedSpeakerChanged", &S::onCurrentUsedSpeakerChanged, "deviceId"),
      Emit("onSpeakerSet", &S::onSpeakerSet, "deviceId", "reason"),
      Emit("onSelectSpeakerChanged", &S::onSelectSpeakerChanged, "deviceId"),
      Emit("onSelectMicrophoneChanged", &S::onSelectMicrophoneChanged, "deviceId"),
      Emit("onOutputDeviceListChanged", &S::onOutputDeviceListChanged, "devices"),
      Emit("onOutputDeviceChanged", &S::onOutputDeviceChanged, "device"),
      Emit("onOutputDeviceStatusChanged", &S::onOutputDeviceStatusChanged, "status"),
      Emit("onBluetoothDeviceConnectFailed", &S::onBluetoothDeviceConnectFailed),
  };
  return rows;
}

Device_IpcClient::Device_IpcClient(const std::string& name)
    : m_name(name), m_signals(std::make_shared<DeviceSignals_IpcClient>(name)) {
  // Runs during construction, so the subscription is requested before a caller can reach
  // SetSignals. The path is built like that of a request, with "GetSignals" as the operation.
  m_signals->Subscribe(kPath + "GetSignals");
}

Device_IpcClient::~Device_IpcClient() = default;

// Only passes the object on; the subscription made in the constructor is not repeated when the
// signals are replaced.
void Device_IpcClient::SetSignals(const std::shared_ptr<DeviceSignals>& signals) { m_signals->SetSignals(signals); }

// R cannot be deduced and must be written at each call, while the argument types follow from the
// Named values. The template is defined in this source file, so its uses belong here too.
template <typename R, typename... T>
R Device_IpcClient::Call(const char* operation, const app_communication::ipc::Arg<T>&... args) {
  // Returning a void call is valid in a function whose result is void, so requests without an
  // answer share this helper.
  return app_communication::ipc::Call<R>(m_name, kPath + operation, args...);
}

// One row per request, in the order of the exported device functions.
// clang-format off
std::vector<DeviceInfo> Device_IpcClient::GetMicrophones() { return Call<std::vector<DeviceInfo>>("GetMicrophones"); }
std::vector<DeviceInfo> Device_IpcClient::GetSpeakers() { return Call<std::vector<DeviceInfo>>("GetSpeakers"); }
// The operation and argument names are plain texts that the compiler does not compare with the
// method, so renaming a method or parameter here leaves the request unchanged. The key is "infos"
// for both list setters, and the operation alone tells microphones from speakers.
void Device_IpcClient::SetMicrophones(const std::vector<DeviceInfo>& infos) { Call<void>("SetMicrophones", Named("infos", infos)); }
void Device_IpcClient::SetSpeakers(const std::vector<DeviceInfo>& infos) { Call<void>("SetSpeakers", Named("infos", infos)); }
std::string Device_IpcClient::GetCurrentUsedMicrophone() { return Call<std::string>("GetCurrentUsedMicrophone"); }
std::string Device_IpcClient::GetCurrentUsedSpeaker() { return Call<std::string>("GetCurrentUsedSpeaker"); }
DeviceInfo Device_IpcClient::GetSystemUsedMic() { return Call<DeviceInfo>("GetSystemUsedMic"); }
DeviceInfo Device_IpcClient::GetSystemUsedSpk() { return Call<DeviceInfo>("GetSystemUsedSpk"); }
void Device_IpcClient::SetCurrentUsedMicrophone(const std::string& deviceId) { Call<void>("SetCurrentUsedMicrophone", Named("deviceId", deviceId)); }
// Sends a number under the same key, "deviceId", that the method above uses for a text id. The
// separate operation name keeps the two forms apart.
void Device_IpcClient::SetCurrentUsedMicrophoneDevice(int deviceId) { Call<void>("SetCurrentUsedMicrophoneDevice", Named("deviceId", deviceId)); }
void Device_IpcClient::SetCurrentUsedSpeaker(const std::string& deviceId) { Call<void>("SetCurrentUsedSpeaker", Named("deviceId", deviceId)); }
// The id belongs to the opposite kind of device: DeviceImpl takes a speaker's id here and looks
// for the microphone of the same hardware. GetMatchedSpeaker takes a microphone's id in the same
// way.
DeviceInfo Device_IpcClient::GetMatchedMicrophone(const std::string& deviceId) { return Call<DeviceInfo>("GetMatchedMicrophone", Named("deviceId", deviceId)); }
DeviceInfo Device_IpcClient::GetMatchedSpeaker(const std::string& deviceId) { return Call<DeviceInfo>("GetMatchedSpeaker", Named("deviceId", deviceId)); }
bool Device_IpcClient::IsBuiltInAecAvailable() { return Call<bool>("IsBuiltInAecAvailable"); }
bool Device_IpcClient::IsBuiltInAgcAvailable() { return Call<bool>("IsBuiltInAgcAvailable"); }
bool Device_IpcClient::IsBuiltInAnsAvailable() { return Call<bool>("IsBuiltInAnsAvailable"); }
void Device_IpcClient::EnableBuiltInAec(bool enable) { Call<void>("EnableBuiltInAec", Named("enable", enable)); }
void Device_IpcClient::EnableBuiltInAgc(bool enable) { Call<void>("EnableBuiltInAgc", Named("enable", enable)); }
void Device_IpcClient::EnableBuiltInAns(bool enable) { Call<void>("EnableBuiltInAns", Named("enable", enable)); }
DeviceInfo Device_IpcClient::GetCurrentActualUsedMicrophone() { return Call<DeviceInfo>("GetCurrentActualUsedMicrophone"); }
DeviceInfo Device_IpcClient::GetCurrentActualUsedSpeaker() { return Call<DeviceInfo>("GetCurrentActualUsedSpeaker"); }
bool Device_IpcClient::IsActualSpeakerDefault() { return Call<bool>("IsActualSpeakerDefault"); }
bool Device_IpcClient::IsAecAvailable() { return Call<bool>("IsAecAvailable"); }
// Both values are shorts, so swapping them would still compile; the names "streamType" and
// "volume" are what tell them apart in the request.
void Device_IpcClient::SetSystemStreamVolume(short streamType, short volume) { Call<void>("SetSystemStreamVolume", Named("streamType", streamType), Named("volume", volume)); }
short Device_IpcClient::GetSystemStreamVolume(short streamType) { return Call<short>("GetSystemStreamVolume", Named("streamType", streamType)); }
short Device_IpcClient::GetSystemStreamMaxVolume(short streamType) { return Call<short>("GetSystemStreamMaxVolume", Named("streamType", streamType)); }
short Device_IpcClient::GetSystemStreamMinVolume(short streamType) { return Call<short>("GetSystemStreamMinVolume", Named("streamType", streamType)); }
void Device_IpcClient::UpdateBluetoothPermissionStatus(bool status) { Call<void>("UpdateBluetoothPermissionStatus", Named("status", status)); }
void Device_IpcClient::UpdateMicrophonePermissionStatus(bool status) { Call<void>("UpdateMicrophonePermissionStatus", Named("status", status)); }
void Device_IpcClient::UpdateSystemCallPermissionStatus(bool status) { Call<void>("UpdateSystemCallPermissionStatus", Named("status", status)); }
// The result type is the enumeration itself, so the answer is converted inside the IPC call and
// needs no cast here.
AudioDeviceStatus Device_IpcClient::GetOutputDeviceConnectStatus() { return Call<AudioDeviceStatus>("GetOutputDeviceConnectStatus"); }
int Device_IpcClient::GetCurrentMicSampleRate() { return Call<int>("GetCurrentMicSampleRate"); }
// Asks about the device named by its id, whereas GetCurrentMicSampleRate sends no id and leaves
// the choice of microphone to the answering side.
int Device_IpcClient::GetMicSampleRate(const std::string& deviceId) { return Call<int>("GetMicSampleRate", Named("deviceId", deviceId)); }
// clang-format on

}  // namespace marl::audio_device
