#include "marl/video_profile/video_profile_ipc_client.h"

namespace marl::video_profile {

namespace {
using app_communication::ipc::Named;
const std::string kPath = "/marl/video_profile/VideoProfile/";
}  // namespace

const std::vector<VideoProfileSignals_IpcClient::Row>& VideoProfileSignals_IpcClient::Rows() {
  static const std::vector<Row> rows{
      Emit("onShareModeConfigChanged", &VideoProfileSignals::onShareModeConfigChanged, "mode")};
  return rows;
}

VideoProfile_IpcClient::VideoProfile_IpcClient(const std::string& name)
    : m_name(name), m_signals(std::make_shared<VideoProfileSignals_IpcClient>(name)) {
  m_signals->Subscribe(kPath + "GetSignals");
}

VideoProfile_IpcClient::~VideoProfile_IpcClient() = default;

void VideoProfile_IpcClient::SetSignals(const std::shared_ptr<VideoProfileSignals>& signals) {
  m_signals->SetSignals(signals);
}

template <typename R, typename... T>
R VideoProfile_IpcClient::Call(const char* operation, const app_communication::ipc::Arg<T>&... args) {
  return app_communication::ipc::Call<R>(m_name, kPath + operation, args...);
}

// One row per request, in the interface's order.
// clang-format off
DevicePerformanceLevel VideoProfile_IpcClient::GetDevicePerformanceLevel() { return Call<DevicePerformanceLevel>("GetDevicePerformanceLevel"); }
void VideoProfile_IpcClient::SetHardwareEnable(bool enable) { Call<void>("SetHardwareEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetHardwareEnable() { return Call<bool>("GetHardwareEnable"); }
void VideoProfile_IpcClient::SetYuv444Enable(bool enable) { Call<void>("SetYuv444Enable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetYuv444Enable() { return Call<bool>("GetYuv444Enable"); }
void VideoProfile_IpcClient::SetYuv444StandardEnable(bool enable) { Call<void>("SetYuv444StandardEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetYuv444StandardEnable() { return Call<bool>("GetYuv444StandardEnable"); }
void VideoProfile_IpcClient::SetShareModeConfig(ShareMode mode) { Call<void>("SetShareModeConfig", Named("mode", mode)); }
ShareMode VideoProfile_IpcClient::GetShareModeConfig() { return Call<ShareMode>("GetShareModeConfig"); }
DumpConfig VideoProfile_IpcClient::GetDumpConfig() { return Call<DumpConfig>("GetDumpConfig"); }
void VideoProfile_IpcClient::SetHardwareType(HardwareType type) { Call<void>("SetHardwareType", Named("type", type)); }
HardwareType VideoProfile_IpcClient::GetHardwareType() { return Call<HardwareType>("GetHardwareType"); }
void VideoProfile_IpcClient::SetH265EncodeEnable(bool enable) { Call<void>("SetH265EncodeEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetH265EncodeEnable() { return Call<bool>("GetH265EncodeEnable"); }
void VideoProfile_IpcClient::SetUseHardwareCodec(bool enable) { Call<void>("SetUseHardwareCodec", Named("enable", enable)); }
void VideoProfile_IpcClient::Set4kShareEnable(bool enable) { Call<void>("Set4kShareEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get4kShareEnable() { return Call<bool>("Get4kShareEnable"); }
void VideoProfile_IpcClient::Set4kMainStreamEnable(bool enable) { Call<void>("Set4kMainStreamEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get4kMainStreamEnable() { return Call<bool>("Get4kMainStreamEnable"); }
void VideoProfile_IpcClient::SetFrameLevelRateCtrlEnable(bool enable) { Call<void>("SetFrameLevelRateCtrlEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetFrameLevelRateCtrlEnable() { return Call<bool>("GetFrameLevelRateCtrlEnable"); }
void VideoProfile_IpcClient::SetHighPerformanceSubscribeMaxScore(int score) { Call<void>("SetHighPerformanceSubscribeMaxScore", Named("score", score)); }
int VideoProfile_IpcClient::GetHighPerformanceSubscribeMaxScore() { return Call<int>("GetHighPerformanceSubscribeMaxScore"); }
void VideoProfile_IpcClient::SetLowPerformanceSubscribeMaxScore(int score) { Call<void>("SetLowPerformanceSubscribeMaxScore", Named("score", score)); }
int VideoProfile_IpcClient::GetLowPerformanceSubscribeMaxScore() { return Call<int>("GetLowPerformanceSubscribeMaxScore"); }
void VideoProfile_IpcClient::SetSvcVisualControlEnable(bool enable) { Call<void>("SetSvcVisualControlEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetSvcVisualControlEnable() { return Call<bool>("GetSvcVisualControlEnable"); }
void VideoProfile_IpcClient::Set1080P60FpsEnable(bool enable) { Call<void>("Set1080P60FpsEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get1080P60FpsEnable() { return Call<bool>("Get1080P60FpsEnable"); }
int VideoProfile_IpcClient::GetVideoStreamFps() { return Call<int>("GetVideoStreamFps"); }
int VideoProfile_IpcClient::GetShareStreamFps() { return Call<int>("GetShareStreamFps"); }
void VideoProfile_IpcClient::SetVideoStreamFps(int fps) { Call<void>("SetVideoStreamFps", Named("fps", fps)); }
void VideoProfile_IpcClient::SetShareStreamFps(int fps) { Call<void>("SetShareStreamFps", Named("fps", fps)); }
bool VideoProfile_IpcClient::GetNamePlateEnable() { return Call<bool>("GetNamePlateEnable"); }
void VideoProfile_IpcClient::SetNamePlateEnable(bool enable) { Call<void>("SetNamePlateEnable", Named("enable", enable)); }
void VideoProfile_IpcClient::SetFrameLogEnable(bool enable) { Call<void>("SetFrameLogEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetFrameLogEnable() { return Call<bool>("GetFrameLogEnable"); }
void VideoProfile_IpcClient::SetMaxFps(int fps) { Call<void>("SetMaxFps", Named("fps", fps)); }
int VideoProfile_IpcClient::GetMaxFps() { return Call<int>("GetMaxFps"); }
void VideoProfile_IpcClient::SetSmoothDataEnc720p1080pCoexist(bool enable) { Call<void>("SetSmoothDataEnc720p1080pCoexist", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetSmoothDataEnc720p1080pCoexist() { return Call<bool>("GetSmoothDataEnc720p1080pCoexist"); }
void VideoProfile_IpcClient::SetDocumentSoftwareEncoder(bool enable) { Call<void>("SetDocumentSoftwareEncoder", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetDocumentSoftwareEncoder() { return Call<bool>("GetDocumentSoftwareEncoder"); }
void VideoProfile_IpcClient::SetMediaCodecEnable(bool enable) { Call<void>("SetMediaCodecEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetMediaCodecEnable() { return Call<bool>("GetMediaCodecEnable"); }
// clang-format on

}  // namespace marl::video_profile
