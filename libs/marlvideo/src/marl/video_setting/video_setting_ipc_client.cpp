/*
 * Offers the video setting interface over IPC by turning a method call into a request that carries
 * the method's name and, for setters, one labelled value. Results come back in the type given to
 * Call, and no value is checked or kept here. The row table does the same naming job for the
 * signals.
 */
#include "marl/video_setting/video_setting_ipc_client.h"

namespace marl::video_setting {

namespace {
using app_communication::ipc::Named;
using marl::video::PortraitResolution;
using marl::video::ShareMode;
using marl::video::ShareResolution;
// Differs from the video profile client's path, which keeps requests with equal names, such as
// SetShareModeConfig, apart.
const std::string kPath = "/marl/video_setting/VideoSetting/";
}  // namespace

const std::vector<VideoSettingSignals_IpcClient::Row>& VideoSettingSignals_IpcClient::Rows() {
  using S = VideoSettingSignals;
  // A row joins the signal's name, the member to raise and the argument's label. The resolution
  // signals share the label "resolution" yet carry different enum types, so the member pointer has
  // to match the name.
  static const std::vector<Row> rows{
      Emit("onShareSmoothConfigChanged", &S::onShareSmoothConfigChanged, "enable"),
      Emit("onShareModeConfigChanged", &S::onShareModeConfigChanged, "mode"),
      Emit("onPortraitResolutionChanged", &S::onPortraitResolutionChanged, "resolution"),
      Emit("onShareResolutionChanged", &S::onShareResolutionChanged, "resolution"),
      Emit("onTelepresenceConfigChanged", &S::onTelepresenceConfigChanged, "enable"),
  };
  return rows;
}

VideoSetting_IpcClient::VideoSetting_IpcClient(const std::string& name) : m_client(name, kPath) {}

VideoSetting_IpcClient::~VideoSetting_IpcClient() = default;

// The client and the caller share the object, so listeners can connect to it through the caller's
// pointer.
void VideoSetting_IpcClient::SetSignals(const std::shared_ptr<VideoSettingSignals>& signals) { m_client.SetSignals(signals); }

// One row per request, in the interface's order.
// clang-format off
void VideoSetting_IpcClient::SetShareModeConfig(ShareMode mode) { m_client.Call<void>("SetShareModeConfig", Named("mode", mode)); }
// The template argument has to be the declared return type, as it tells Call what to produce.
ShareMode VideoSetting_IpcClient::GetShareModeConfig() { return m_client.Call<ShareMode>("GetShareModeConfig"); }
void VideoSetting_IpcClient::SetPortraitResolution(PortraitResolution resolution) { m_client.Call<void>("SetPortraitResolution", Named("resolution", resolution)); }
PortraitResolution VideoSetting_IpcClient::GetPortraitResolution() { return m_client.Call<PortraitResolution>("GetPortraitResolution"); }
void VideoSetting_IpcClient::SetShareResolution(ShareResolution resolution) { m_client.Call<void>("SetShareResolution", Named("resolution", resolution)); }
ShareResolution VideoSetting_IpcClient::GetShareResolution() { return m_client.Call<ShareResolution>("GetShareResolution"); }
void VideoSetting_IpcClient::SetTelepresenceConfig(bool enable) { m_client.Call<void>("SetTelepresenceConfig", Named("enable", enable)); }
bool VideoSetting_IpcClient::GetTelepresenceConfig() { return m_client.Call<bool>("GetTelepresenceConfig"); }
int VideoSetting_IpcClient::GetVideoStreamFps() { return m_client.Call<int>("GetVideoStreamFps"); }
int VideoSetting_IpcClient::GetShareStreamFps() { return m_client.Call<int>("GetShareStreamFps"); }
// Sends the number as given: 15 goes out as fps = 15.
void VideoSetting_IpcClient::SetVideoStreamFps(int fps) { m_client.Call<void>("SetVideoStreamFps", Named("fps", fps)); }
void VideoSetting_IpcClient::SetShareStreamFps(int fps) { m_client.Call<void>("SetShareStreamFps", Named("fps", fps)); }
// clang-format on

}  // namespace marl::video_setting
