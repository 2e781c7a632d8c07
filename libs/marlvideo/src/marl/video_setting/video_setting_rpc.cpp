/*
 * Wraps the IPC client of the video settings in a class that owns both the client and the signals
 * object given to it. The methods forward their arguments and results unchanged, so checks and
 * conversions happen further down the path.
 */
#include "marl/video_setting/video_setting_rpc.h"

#include "marl/video_setting/video_setting_ipc_client.h"

namespace media::video_setting {

using marl::video::PortraitResolution;
using marl::video::ShareMode;
using marl::video::ShareResolution;

VideoSettingRpc::VideoSettingRpc()
    : m_signals(std::make_shared<marl::video_setting::VideoSettingSignals>()),
      m_client(std::make_shared<marl::video_setting::VideoSetting_IpcClient>("")) {
  // Done in the body because both members exist by then, whatever their order of declaration.
  // Without this step the client would not be given the signals object that this class holds.
  m_client->SetSignals(m_signals);
}

VideoSettingRpc::~VideoSettingRpc() = default;

// clang-format off
void VideoSettingRpc::SetShareModeConfig(ShareMode mode) { m_client->SetShareModeConfig(mode); }
// The call goes on to VideoSetting_IpcClient, which names the request; nothing is remembered here
// between calls.
ShareMode VideoSettingRpc::GetShareModeConfig() { return m_client->GetShareModeConfig(); }
void VideoSettingRpc::SetPortraitResolution(PortraitResolution resolution) { m_client->SetPortraitResolution(resolution); }
PortraitResolution VideoSettingRpc::GetPortraitResolution() { return m_client->GetPortraitResolution(); }
void VideoSettingRpc::SetShareResolution(ShareResolution resolution) { m_client->SetShareResolution(resolution); }
ShareResolution VideoSettingRpc::GetShareResolution() { return m_client->GetShareResolution(); }
void VideoSettingRpc::SetTelepresenceConfig(bool enable) { m_client->SetTelepresenceConfig(enable); }
bool VideoSettingRpc::GetTelepresenceConfig() { return m_client->GetTelepresenceConfig(); }
int VideoSettingRpc::GetVideoStreamFps() { return m_client->GetVideoStreamFps(); }
int VideoSettingRpc::GetShareStreamFps() { return m_client->GetShareStreamFps(); }
void VideoSettingRpc::SetVideoStreamFps(int fps) { m_client->SetVideoStreamFps(fps); }
void VideoSettingRpc::SetShareStreamFps(int fps) { m_client->SetShareStreamFps(fps); }
// clang-format on

}  // namespace media::video_setting
