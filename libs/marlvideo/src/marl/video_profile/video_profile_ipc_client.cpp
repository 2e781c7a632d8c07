/*
 * Turns video profile calls into named requests on an IPC client. A method passes its own name,
 * plus a label and value when it has a parameter, to m_client and returns the typed result.
 * Nothing is checked, cached or logged in these methods, so ranges and defaults are left to
 * whoever answers. Signals are described by a table whose row pairs a name with a member of
 * VideoProfileSignals. The names and labels are a contract between both ends and must change
 * together.
 */
#include "marl/video_profile/video_profile_ipc_client.h"

namespace marl::video_profile {

namespace {
using app_communication::ipc::Named;
// The trailing slash is part of the value, and the request names below carry none of their own.
// Being a std::string at namespace scope, it is built during static initialisation, so a client
// must not be constructed from another source file's static initialiser.
const std::string kPath = "/marl/video_profile/VideoProfile/";
}  // namespace

// The table holds a single row, so the share mode change is the one signal this client knows by
// name. A new signal needs its own row here, with the label of its argument as the last item.
const std::vector<VideoProfileSignals_IpcClient::Row>& VideoProfileSignals_IpcClient::Rows() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first initialisation thread-safe.
  static const std::vector<Row> rows{
      Emit("onShareModeConfigChanged", &VideoProfileSignals::onShareModeConfigChanged, "mode")};
  return rows;
}

// The caller chooses the name, while the path is fixed for this interface.
VideoProfile_IpcClient::VideoProfile_IpcClient(const std::string& name) : m_client(name, kPath) {}

VideoProfile_IpcClient::~VideoProfile_IpcClient() = default;

// Shares ownership of the signals object with the caller through the std::shared_ptr instead of
// creating one here.
void VideoProfile_IpcClient::SetSignals(const std::shared_ptr<VideoProfileSignals>& signals) { m_client.SetSignals(signals); }

// One row per request, in the interface's order.
// clang-format off
DevicePerformanceLevel VideoProfile_IpcClient::GetDevicePerformanceLevel() { return m_client.Call<DevicePerformanceLevel>("GetDevicePerformanceLevel"); }
// Pattern for the setters: SetHardwareEnable(true) becomes the request "SetHardwareEnable" with
// the label "enable" and the value true. Call<void> gives nothing back, so the caller gets no
// return value that tells whether the setting took effect.
void VideoProfile_IpcClient::SetHardwareEnable(bool enable) { m_client.Call<void>("SetHardwareEnable", Named("enable", enable)); }
// Goes through the client on every call, unlike VideoProfileImpl, which answers the same question
// from an atomic.
bool VideoProfile_IpcClient::GetHardwareEnable() { return m_client.Call<bool>("GetHardwareEnable"); }
void VideoProfile_IpcClient::SetYuv444Enable(bool enable) { m_client.Call<void>("SetYuv444Enable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetYuv444Enable() { return m_client.Call<bool>("GetYuv444Enable"); }
void VideoProfile_IpcClient::SetYuv444StandardEnable(bool enable) { m_client.Call<void>("SetYuv444StandardEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetYuv444StandardEnable() { return m_client.Call<bool>("GetYuv444StandardEnable"); }
// The enum is passed as it is, without a cast to int, so its conversion is left to the IPC layer.
// The label "mode" is also the one used in the signal row above.
void VideoProfile_IpcClient::SetShareModeConfig(ShareMode mode) { m_client.Call<void>("SetShareModeConfig", Named("mode", mode)); }
ShareMode VideoProfile_IpcClient::GetShareModeConfig() { return m_client.Call<ShareMode>("GetShareModeConfig"); }
// The whole structure comes back as the result of one request; this class has no setter to go with
// it.
DumpConfig VideoProfile_IpcClient::GetDumpConfig() { return m_client.Call<DumpConfig>("GetDumpConfig"); }
void VideoProfile_IpcClient::SetHardwareType(HardwareType type) { m_client.Call<void>("SetHardwareType", Named("type", type)); }
HardwareType VideoProfile_IpcClient::GetHardwareType() { return m_client.Call<HardwareType>("GetHardwareType"); }
void VideoProfile_IpcClient::SetH265EncodeEnable(bool enable) { m_client.Call<void>("SetH265EncodeEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetH265EncodeEnable() { return m_client.Call<bool>("GetH265EncodeEnable"); }
// Has no getter of its own; GetHardwareEnable sends a different request and belongs to
// SetHardwareEnable.
void VideoProfile_IpcClient::SetUseHardwareCodec(bool enable) { m_client.Call<void>("SetUseHardwareCodec", Named("enable", enable)); }
void VideoProfile_IpcClient::Set4kShareEnable(bool enable) { m_client.Call<void>("Set4kShareEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get4kShareEnable() { return m_client.Call<bool>("Get4kShareEnable"); }
void VideoProfile_IpcClient::Set4kMainStreamEnable(bool enable) { m_client.Call<void>("Set4kMainStreamEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get4kMainStreamEnable() { return m_client.Call<bool>("Get4kMainStreamEnable"); }
void VideoProfile_IpcClient::SetFrameLevelRateCtrlEnable(bool enable) { m_client.Call<void>("SetFrameLevelRateCtrlEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetFrameLevelRateCtrlEnable() { return m_client.Call<bool>("GetFrameLevelRateCtrlEnable"); }
// The high and low limits travel as two independent requests, and their order relative to each
// other is not compared here.
void VideoProfile_IpcClient::SetHighPerformanceSubscribeMaxScore(int score) { m_client.Call<void>("SetHighPerformanceSubscribeMaxScore", Named("score", score)); }
int VideoProfile_IpcClient::GetHighPerformanceSubscribeMaxScore() { return m_client.Call<int>("GetHighPerformanceSubscribeMaxScore"); }
void VideoProfile_IpcClient::SetLowPerformanceSubscribeMaxScore(int score) { m_client.Call<void>("SetLowPerformanceSubscribeMaxScore", Named("score", score)); }
int VideoProfile_IpcClient::GetLowPerformanceSubscribeMaxScore() { return m_client.Call<int>("GetLowPerformanceSubscribeMaxScore"); }
void VideoProfile_IpcClient::SetSvcVisualControlEnable(bool enable) { m_client.Call<void>("SetSvcVisualControlEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetSvcVisualControlEnable() { return m_client.Call<bool>("GetSvcVisualControlEnable"); }
void VideoProfile_IpcClient::Set1080P60FpsEnable(bool enable) { m_client.Call<void>("Set1080P60FpsEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::Get1080P60FpsEnable() { return m_client.Call<bool>("Get1080P60FpsEnable"); }
int VideoProfile_IpcClient::GetVideoStreamFps() { return m_client.Call<int>("GetVideoStreamFps"); }
int VideoProfile_IpcClient::GetShareStreamFps() { return m_client.Call<int>("GetShareStreamFps"); }
// The frame rate is sent unchanged: 30 goes out as fps = 30, and zero or a negative number would
// go out just the same.
void VideoProfile_IpcClient::SetVideoStreamFps(int fps) { m_client.Call<void>("SetVideoStreamFps", Named("fps", fps)); }
void VideoProfile_IpcClient::SetShareStreamFps(int fps) { m_client.Call<void>("SetShareStreamFps", Named("fps", fps)); }
bool VideoProfile_IpcClient::GetNamePlateEnable() { return m_client.Call<bool>("GetNamePlateEnable"); }
void VideoProfile_IpcClient::SetNamePlateEnable(bool enable) { m_client.Call<void>("SetNamePlateEnable", Named("enable", enable)); }
void VideoProfile_IpcClient::SetFrameLogEnable(bool enable) { m_client.Call<void>("SetFrameLogEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetFrameLogEnable() { return m_client.Call<bool>("GetFrameLogEnable"); }
void VideoProfile_IpcClient::SetMaxFps(int fps) { m_client.Call<void>("SetMaxFps", Named("fps", fps)); }
int VideoProfile_IpcClient::GetMaxFps() { return m_client.Call<int>("GetMaxFps"); }
// The request name repeats the method's spelling letter for letter, capitals and digits included;
// a rename in C++ alone leaves the string behind without a compile error.
void VideoProfile_IpcClient::SetSmoothDataEnc720p1080pCoexist(bool enable) { m_client.Call<void>("SetSmoothDataEnc720p1080pCoexist", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetSmoothDataEnc720p1080pCoexist() { return m_client.Call<bool>("GetSmoothDataEnc720p1080pCoexist"); }
void VideoProfile_IpcClient::SetDocumentSoftwareEncoder(bool enable) { m_client.Call<void>("SetDocumentSoftwareEncoder", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetDocumentSoftwareEncoder() { return m_client.Call<bool>("GetDocumentSoftwareEncoder"); }
void VideoProfile_IpcClient::SetMediaCodecEnable(bool enable) { m_client.Call<void>("SetMediaCodecEnable", Named("enable", enable)); }
bool VideoProfile_IpcClient::GetMediaCodecEnable() { return m_client.Call<bool>("GetMediaCodecEnable"); }
// clang-format on

}  // namespace marl::video_profile
