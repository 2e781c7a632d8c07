#include "marl/video_setting/video_setting_ipc_client.h"

namespace marl::video_setting {

namespace {
using app_communication::ipc::Named;
using marl::video::PortraitResolution;
using marl::video::ShareMode;
using marl::video::ShareResolution;
const std::string kPath = "/marl/video_setting/VideoSetting/";
}  // namespace

const std::vector<VideoSettingSignals_IpcClient::Row>& VideoSettingSignals_IpcClient::Rows() {
  using S = VideoSettingSignals;
  static const std::vector<Row> rows{
      Emit("onShareSmoothConfigChanged", &S::onShareSmoothConfigChanged, "enable"),
      Emit("onShareModeConfigChanged", &S::onShareModeConfigChanged, "mode"),
      Emit("onPortraitResolutionChanged", &S::onPortraitResolutionChanged, "resolution"),
      Emit("onShareResolutionChanged", &S::onShareResolutionChanged, "resolution"),
      Emit("onTelepresenceConfigChanged", &S::onTelepresenceConfigChanged, "enable"),
  };
  return rows;
}

VideoSetting_IpcClient::VideoSetting_IpcClient(const std::string& name)
    : m_name(name), m_signals(std::make_shared<VideoSettingSignals_IpcClient>(name)) {
  m_signals->Subscribe(kPath + "GetSignals");
}

VideoSetting_IpcClient::~VideoSetting_IpcClient() = default;

void VideoSetting_IpcClient::SetSignals(const std::shared_ptr<VideoSettingSignals>& signals) {
  m_signals->SetSignals(signals);
}

template <typename R, typename... T>
R VideoSetting_IpcClient::Call(const char* operation, const app_communication::ipc::Arg<T>&... args) {
  return app_communication::ipc::Call<R>(m_name, kPath + operation, args...);
}

// One row per request, in the interface's order.
// clang-format off
void VideoSetting_IpcClient::SetShareModeConfig(ShareMode mode) { Call<void>("SetShareModeConfig", Named("mode", mode)); }
ShareMode VideoSetting_IpcClient::GetShareModeConfig() { return Call<ShareMode>("GetShareModeConfig"); }
void VideoSetting_IpcClient::SetPortraitResolution(PortraitResolution resolution) { Call<void>("SetPortraitResolution", Named("resolution", resolution)); }
PortraitResolution VideoSetting_IpcClient::GetPortraitResolution() { return Call<PortraitResolution>("GetPortraitResolution"); }
void VideoSetting_IpcClient::SetShareResolution(ShareResolution resolution) { Call<void>("SetShareResolution", Named("resolution", resolution)); }
ShareResolution VideoSetting_IpcClient::GetShareResolution() { return Call<ShareResolution>("GetShareResolution"); }
void VideoSetting_IpcClient::SetTelepresenceConfig(bool enable) { Call<void>("SetTelepresenceConfig", Named("enable", enable)); }
bool VideoSetting_IpcClient::GetTelepresenceConfig() { return Call<bool>("GetTelepresenceConfig"); }
int VideoSetting_IpcClient::GetVideoStreamFps() { return Call<int>("GetVideoStreamFps"); }
int VideoSetting_IpcClient::GetShareStreamFps() { return Call<int>("GetShareStreamFps"); }
void VideoSetting_IpcClient::SetVideoStreamFps(int fps) { Call<void>("SetVideoStreamFps", Named("fps", fps)); }
void VideoSetting_IpcClient::SetShareStreamFps(int fps) { Call<void>("SetShareStreamFps", Named("fps", fps)); }
// clang-format on

}  // namespace marl::video_setting
