// First-generation capture requests of the video module: capture on a
// session's video input, the preview, filters, blur, mirror, delivery streams
// and the capture frame-rate handler.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/capture/capture.h"
#include "marl/video/module/video_impl.h"

namespace marl::business::talk::media::video {

bool VideoImpl::IsUseAgent(int talkId) {
  bool answer = false;
  try {
    answer = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share)->UseAgent();
  } catch (...) {
    answer = false;
  }
  m_logger->Info("IsUseAgent = {}", answer);
  return answer;
}

void VideoImpl::PostFrameToInput(const std::shared_ptr<VideoSession>& session, int, int, VideoType, const VideoFrame&) {
  GetSessionVideoInput(session);
}

void VideoImpl::PostCursorToInput(const std::shared_ptr<VideoSession>& session, int, VideoType, const CursorFrame&) {
  GetSessionVideoInput(session);
}

void VideoImpl::ConnectInputRelays(std::list<marl::base::threading::ScopedSignalConnection>&,
                                   const std::shared_ptr<VideoSession>&) {}

void VideoImpl::StartVideoCaptureWithCamera(int talkId, const CaptureSpec&) {
  if (RefuseInStreamIdMode("StartVideoCaptureWithCamera")) return;
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
  if (marl::base::module::ModuleManager::GetInstance()->GetAppMode() == "transcode") return;
  GetSessionVideoInput(session);
}

void VideoImpl::StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) {
  if (RefuseInStreamIdMode("StartVideoCaptureWithImage")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:start] filePath:{}, maxWidth:{}, maxHeight:{}, maxFps:{}",
                 talkId, 0, filePath, spec.maxWidth, spec.maxHeight, spec.maxFps);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video));
}

void VideoImpl::StopVideoCapture(int talkId) {
  if (RefuseInStreamIdMode("StopVideoCapture")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:stop] ", talkId, 0);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video));
}

bool VideoImpl::IsVideoCaptureStart(int talkId) {
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video));
  return false;
}

void VideoImpl::CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec&,
                                                  int index) {
  if (RefuseInStreamIdMode("CustomStartVideoCaptureWithCamera")) return;
  m_logger->Info("custom start video capture with camera, talkId={}, deviceId={}, index={}", talkId, deviceId, index);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video));
}

void VideoImpl::StartCameraPreview(const CaptureSpec&) {
  if (RefuseInStreamIdMode("StartCameraPreview")) return;
  if (marl::base::module::ModuleManager::GetInstance()->GetAppMode() == "transcode") return;
}

void VideoImpl::StopCameraPreview() {
  if (RefuseInStreamIdMode("StopCameraPreview")) return;
  m_logger->Info("[talkId:0][type:{}][mod:capture][ev:stop]", 0);
  m_previewConnections.clear();
}

bool VideoImpl::IsCameraPreviewStart() { return false; }

void VideoImpl::StartShareCapture(int talkId, const ShareWindow& window) {
  if (RefuseInStreamIdMode("StartShareCapture")) return;
  m_logger->Info(
      "[talkId:{}][type:{}][mod:capture][ev:start] handle:{}, width:{}, height:{}, sampleRate:{}, coverImgFile:{}, "
      "clipRect:[{},{},{},{}], whiteBoardShare:{}, excludeAppWindow:{}, isMonitorFilterSelfProcess:{}, cursorSplit:{}",
      talkId, 1, window.handle, window.screenWidth, window.screenHeight, window.maxSampleRate, window.coverImgFile,
      window.clipRect.left, window.clipRect.top, window.clipRect.right, window.clipRect.bottom, window.whiteBoardShare,
      window.excludeAppWindow, window.isMonitorFilterSelfProcess, window.cursorSplit);
  m_videoSignals.onVideoHandleInfo(talkId, window.handle, window.singleWindowShare);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

void VideoImpl::StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec&) {
  if (RefuseInStreamIdMode("StartShareCaptureWithImage")) return;
  m_logger->Info("start share capture with image={}, talkId={}", filePath, talkId);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

void VideoImpl::StopShareCapture(int talkId) {
  if (RefuseInStreamIdMode("StopShareCapture")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:stop] ", talkId, 1);
  m_logger->Info("stop share capture, talkId={}", talkId);
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

bool VideoImpl::IsShareCaptureStart(int talkId) {
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
  return false;
}

void VideoImpl::SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) {
  if (RefuseInStreamIdMode("SetIncludeWindows")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetIncludeWindows] includeWindows:{}", talkId, 1,
                 fmt::join(includeWindows, ","));
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetIncludeWindows(includeWindows);
    return;
  }
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

void VideoImpl::SetNotNecessaryWindows(int talkId, const std::vector<long long>& windows) {
  if (RefuseInStreamIdMode("SetNotNecessaryWindows")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetNotNecessaryWindows] notNecessaryWindows:{}", talkId, 1,
                 fmt::join(windows, ","));
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetNotNecessaryWindows(windows);
    return;
  }
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

void VideoImpl::SetNotFilterProcess(int talkId, const std::vector<long long>& process) {
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetNotFilterProcess] process:{}", talkId, 1,
                 fmt::join(process, ","));
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetNotFilterProcess(process);
    return;
  }
  GetSessionVideoInput(GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share));
}

namespace {
void SetHd(SessionManager& manager, bool enable) {
  for (auto& session : manager.GetSessionsByType(VideoType::Video)) session->SetHdResolutionEnable(enable);
}
}  // namespace

void VideoImpl::StartCaptureBlur() {
  m_logger->Info("start capture blur");
  if (!m_isCaptureBlur) SetHd(*m_sessionManager, false);
  m_isCaptureBlur = true;
}

void VideoImpl::StopCaptureBlur() {
  m_logger->Info("stop capture blur");
  if (m_isCaptureBlur) SetHd(*m_sessionManager, true);
  m_isCaptureBlur = false;
}

void VideoImpl::NotifyCaptureBlurStart() {
  m_logger->Info("NotifyCaptureBlurStart, m_isCaptureBlur={}", m_isCaptureBlur);
  if (!m_isCaptureBlur) SetHd(*m_sessionManager, false);
  m_isCaptureBlur = true;
}

void VideoImpl::NotifyCaptureBlurStop() {
  m_logger->Info("NotifyCaptureBlurStop, m_isCaptureBlur={}", m_isCaptureBlur);
  if (m_isCaptureBlur) SetHd(*m_sessionManager, true);
  m_isCaptureBlur = false;
}

bool VideoImpl::IsCaptureBlur() { return m_isCaptureBlur; }

void VideoImpl::SetCaptureMirrorType(CaptureMirrorType type) {
  m_logger->Info("videoimpl, set capture mirror type={}", static_cast<int>(type));
  m_captureMirrorType = static_cast<int>(type);
  for (auto& session : m_sessionManager->GetSessionsByType(VideoType::Video)) GetSessionVideoInput(session);
}

void VideoImpl::StartDeliveryStream(int talkId) {
  for (auto type : {VideoType::Video, VideoType::Share}) {
    if (auto session = m_sessionManager->GetSession(talkId, type)) session->StartDeliveryStream();
  }
}

void VideoImpl::StopDeliveryStream(int talkId) {
  for (auto type : {VideoType::Video, VideoType::Share}) {
    if (auto session = m_sessionManager->GetSession(talkId, type)) session->StopDeliveryStream();
  }
}

void VideoImpl::UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) {
  m_logger->Info("UpdateLocalStreamParm, talkId={}, is share={}", talkId, type == VideoType::Share);
  if (auto session = m_sessionManager->GetSession(talkId, type)) session->UpdateLocalStreamParm(width, height, frameRate);
}

void VideoImpl::SetFaceDetectEnable(bool enable, const std::string& modelDir) {
  m_logger->Info("set face detect,enable:{},modelDir:{}", enable, modelDir);
  m_logger->Info("stream graph not available: {}", "SetFaceDetectEnable");
  m_faceDetectEnable = enable;
  m_faceDetectModelDir = modelDir;
}

void VideoImpl::OnCaptureFrameRateChanged(int talkId, VideoType type, int frameRate) {
  if (type != VideoType::Share) return;
  // The handler acts on an SVC share session only; none exists in this
  // library yet, so the lookup ends it.
  m_sessionManager->GetSession(talkId, VideoType::Share);
  (void)frameRate;
}

void VideoImpl::AddInputDeviceId(int multiTalkId, const std::string&) {
  if (auto session = m_sessionManager->GetSession(multiTalkId, VideoType::Video)) GetSessionVideoInput(session);
}

}  // namespace marl::business::talk::media::video
