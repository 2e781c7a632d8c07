// First-generation capture requests of the video module: capture on a
// session's video input, the preview, filters, blur, mirror, delivery streams
// and the capture frame-rate handler.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/capture/capture.h"
#include "marl/video/capture/capture_info.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/svc_session.h"

namespace marl::business::talk::media::video {

namespace {

// Takes the capture requests of a talk and passes them to the video input of its camera or share
// session, packed into a CaptureInfo where a camera or picture is the source. Frames and failures
// come back through handlers set up in ConnectInputRelays, which feed the module's signals. The
// preview runs on an input of the session manager instead, with handlers of its own. Share
// operations go to the capture module rather than the input when the talk uses the agent and that
// module exists. Blur and mirror are module-wide state that is pushed to the camera sessions.
bool IsTranscode() { return marl::base::module::ModuleManager::GetInstance()->GetAppMode() == "transcode"; }

// The source is a device id for a camera and a file path for a picture; only the kind tells the
// two apart. The values are set by position, so their order here must follow the fields of
// CaptureInfo.
CaptureInfo Request(const std::string& source, int32_t kind, const CaptureSpec& spec) {
  return CaptureInfo{source, kind, spec.maxWidth, spec.maxHeight, spec.maxFps};
}

// Copies element by element because long long and int64_t are distinct types on some platforms
// even at equal width, so one vector does not convert to the other.
std::vector<int64_t> Handles(const std::vector<long long>& list) { return {list.begin(), list.end()}; }

// The camera the user chose, asked of the camera device module at each
// request; its failures (no module, no camera) reach the caller.
std::string CurrentUsedCamera() {
  return marl::base::module::ModuleManager::GetInstance()->Get<marl::camera_device::Device>(false)->GetCurrentUsedCamera();
}

// The session is looked up anew at each request and nothing is cached, so a failed lookup reaches
// the caller of the request.
std::shared_ptr<VideoInput> InputOf(SessionManager& manager, int talkId, VideoType type) {
  return GetSessionVideoInput(GetSessionOrThrow(manager, talkId, type));
}

}  // namespace

// A failure of any kind counts as "no agent". A share request for a talk without a session
// therefore takes the direct path, where InputOf repeats the lookup and lets its exception out.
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

// The session is already chosen by the caller. PostVideoFrame finds it under a talk id worked out
// from the user, yet passes on the talk id it was given, so the two ids can differ.
void VideoImpl::PostFrameToInput(const std::shared_ptr<VideoSession>& session, int talkId, int userId, VideoType type,
                                 const VideoFrame& frame) {
  GetSessionVideoInput(session)->OnCaptureFrame(talkId, userId, type, frame);
}

void VideoImpl::PostCursorToInput(const std::shared_ptr<VideoSession>& session, int talkId, VideoType type,
                                  const CursorFrame& frame) {
  GetSessionVideoInput(session)->PostCursorFrame(talkId, type, frame);
}

// The handlers hold only a weak pointer, so connections kept in the relays list do not keep the
// module alive, and a frame that arrives after its end is dropped. The module must already be
// owned by a shared_ptr, or shared_from_this fails.
void VideoImpl::ConnectInputRelays(std::list<marl::base::threading::ScopedSignalConnection>& relays,
                                   const std::shared_ptr<VideoSession>& session) {
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  auto input = GetSessionVideoInput(session);
  relays.emplace_back(input->onCaptureFrame.Connect([weak](int talk, int source, VideoType type, const VideoFrame& frame) {
    auto self = weak.lock();
    if (!self) return;
    // The signal hands out a const frame, so the render rectangle is set on a copy. A 1280x720
    // picture gets right 1280 and bottom 720, while left and top stay as they came.
    VideoFrame copy = frame;
    copy.renderRect.right = copy.width;
    copy.renderRect.bottom = copy.height;
    // Camera frames take the way through OnLocalVideoFrame, which applies the gray mask of the
    // session before it raises its signals; other types go straight out.
    if (type != VideoType::Video) {
      self->m_videoSignals.onLocalStreamFrame(talk, type, copy);
    } else {
      self->OnLocalVideoFrame(talk, source, VideoType::Video, copy);
    }
  }));
  // Builds one handler per event code. The code is captured by value because the outer lambda's
  // parameter is gone by the time the input raises the signal.
  auto event = [weak](int code) {
    return [weak, code](int talk, VideoType type) {
      if (auto self = weak.lock()) self->EmitSessionEvent(talk, type, code);
    };
  };
  relays.emplace_back(input->onCaptureFailed.Connect(event(12)));
  relays.emplace_back(input->onCaptureResume.Connect(event(18)));
  relays.emplace_back(input->onCaptureMagFailed.Connect(event(20)));
  relays.emplace_back(input->onCapturePause.Connect(event(19)));
  relays.emplace_back(input->onVideoScreenInfo.Connect([weak](int talk, const VideoScreenInfo& info) {
    if (auto self = weak.lock()) self->m_videoSignals.onVideoScreenInfo(talk, info);
  }));
  relays.emplace_back(input->onCursorFrameNetData.Connect([weak](int talk, const std::vector<int8_t>& bytes) {
    if (auto self = weak.lock()) self->m_dataSignals.onCursorFrameNetData(talk, bytes);
  }));
  // SetCaptureMirrorType reaches only the sessions that exist when it is called, so an input
  // connected later has to be given the stored type here.
  input->SetCaptureMirrorType(m_captureMirrorType);
}

// The session lookup comes before the transcode check, so its failure reaches the caller in that
// mode too. When the session is found, transcode mode returns before any camera is asked for.
void VideoImpl::StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec) {
  if (RefuseInStreamIdMode("StartVideoCaptureWithCamera")) return;
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
  if (IsTranscode()) return;
  const std::string camera = CurrentUsedCamera();
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:start] deviceId:{}, maxWidth:{}, maxHeight:{}, maxFps:{}", talkId,
                 0, camera, spec.maxWidth, spec.maxHeight, spec.maxFps);
  GetSessionVideoInput(session)->StartVideoCapture(Request(camera, CaptureInfo::kCamera, spec));
}

// A still picture needs no camera, so neither the camera device module nor the transcode mode is
// consulted here.
void VideoImpl::StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) {
  if (RefuseInStreamIdMode("StartVideoCaptureWithImage")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:start] filePath:{}, maxWidth:{}, maxHeight:{}, maxFps:{}",
                 talkId, 0, filePath, spec.maxWidth, spec.maxHeight, spec.maxFps);
  InputOf(*m_sessionManager, talkId, VideoType::Video)->StartVideoCapture(Request(filePath, CaptureInfo::kPicture, spec));
}

void VideoImpl::StopVideoCapture(int talkId) {
  if (RefuseInStreamIdMode("StopVideoCapture")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:stop] ", talkId, 0);
  InputOf(*m_sessionManager, talkId, VideoType::Video)->StopCapture();
}

// A failed session lookup is thrown to the caller and does not read as "not started".
bool VideoImpl::IsVideoCaptureStart(int talkId) {
  return InputOf(*m_sessionManager, talkId, VideoType::Video)->HasCapture();
}

void VideoImpl::CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec,
                                                  int index) {
  if (RefuseInStreamIdMode("CustomStartVideoCaptureWithCamera")) return;
  m_logger->Info("custom start video capture with camera, talkId={}, deviceId={}, index={}", talkId, deviceId, index);
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Video);
  // An empty id picks the index-th other camera than the current one,
  // counted from 1 in the enumeration's order; none when there are fewer.
  std::string chosen = deviceId;
  // The camera module may be absent here, unlike in CurrentUsedCamera. The id then stays as given,
  // even if it is empty.
  auto device = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::camera_device::Device>(true).lock();
  if (chosen.empty() && device) {
    const std::string current = device->GetCurrentUsedCamera();
    int counted = 0;
    for (const auto& camera : EnumCameraList()) {
      // The current camera is skipped before counting, so it never uses up a number. With cameras
      // A, B, C and B in use, index 1 gives A and index 2 gives C. An index of 0 or below matches
      // nothing, as the first comparison is already with 1.
      if (camera.deviceId == current) continue;
      if (++counted == index) {
        chosen = camera.deviceId;
        break;
      }
    }
  }
  // When no camera was picked, the request still goes to the input, with an empty source.
  GetSessionVideoInput(session)->StartVideoCapture(Request(chosen, CaptureInfo::kCamera, spec));
}

void VideoImpl::StartCameraPreview(const CaptureSpec& spec) {
  if (RefuseInStreamIdMode("StartCameraPreview")) return;
  // Returns before the camera module is asked, so a transcode process needs no camera for this
  // call.
  if (IsTranscode()) return;
  const std::string camera = CurrentUsedCamera();
  m_logger->Info("[talkId:0][type:{}][mod:capture][ev:start] camera, deviceId:{}, maxWidth:{}, maxHeight:{}, maxFps:{}",
                 0, camera, spec.maxWidth, spec.maxHeight, spec.maxFps);
  // This input belongs to no talk. The handlers are connected and the mirror type is set before
  // StartPreview, so the first frame or an early failure already finds them in place.
  auto input = m_sessionManager->GetVideoInput();
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  m_previewConnections.emplace_back(
      input->onCaptureFrame.Connect([weak, camera](int, int, VideoType, const VideoFrame& frame) {
        auto self = weak.lock();
        if (!self) return;
        VideoFrame copy = frame;
        copy.renderRect.right = copy.width;
        copy.renderRect.bottom = copy.height;
        // Only this signal gets the copy with the full-size render rectangle; the one after it
        // gets the frame as the input delivered it.
        self->m_videoSignals.onLocalPreviewFrame(copy);
        self->m_videoSignals.onLocalPreviewFrame2(-1, frame);
      }));
  // Uses the same code 12 that the session relays use for a failed capture, but raises the video
  // event signal directly, with no media direction, instead of going through EmitSessionEvent.
  m_previewConnections.emplace_back(input->onCaptureFailed.Connect([weak](int talk, VideoType type) {
    if (auto self = weak.lock()) {
      self->m_videoSignals.onVideoEvent(talk, type, MediaDirection::None, static_cast<VideoEvent>(12));
    }
  }));
  input->SetCaptureMirrorType(m_captureMirrorType);
  input->StartPreview(Request(camera, CaptureInfo::kCamera, spec));
}

void VideoImpl::StopCameraPreview() {
  if (RefuseInStreamIdMode("StopCameraPreview")) return;
  m_logger->Info("[talkId:0][type:{}][mod:capture][ev:stop]", 0);
  // The connections are dropped before the input is released, the reverse of the order in which
  // StartCameraPreview takes them.
  m_previewConnections.clear();
  m_sessionManager->ReleaseVideoInput();
}

// Without a preview input the answer is false, not an exception.
bool VideoImpl::IsCameraPreviewStart() {
  auto input = m_sessionManager->FindVideoInput();
  return input && input->HasCapture();
}

void VideoImpl::StartShareCapture(int talkId, const ShareWindow& window) {
  if (RefuseInStreamIdMode("StartShareCapture")) return;
  m_logger->Info(
      "[talkId:{}][type:{}][mod:capture][ev:start] handle:{}, width:{}, height:{}, sampleRate:{}, coverImgFile:{}, "
      "clipRect:[{},{},{},{}], whiteBoardShare:{}, excludeAppWindow:{}, isMonitorFilterSelfProcess:{}, cursorSplit:{}",
      talkId, 1, window.handle, window.screenWidth, window.screenHeight, window.maxSampleRate, window.coverImgFile,
      window.clipRect.left, window.clipRect.top, window.clipRect.right, window.clipRect.bottom, window.whiteBoardShare,
      window.excludeAppWindow, window.isMonitorFilterSelfProcess, window.cursorSplit);
  // Raised before the session lookup, so listeners learn of the window handle even if the lookup
  // then throws and no capture starts.
  m_videoSignals.onVideoHandleInfo(talkId, window.handle, window.singleWindowShare);
  auto session = GetSessionOrThrow(*m_sessionManager, talkId, VideoType::Share);
  // The cursor split switch in the second argument is the session's own; the one inside the window
  // description travels separately with it.
  GetSessionVideoInput(session)->StartShareCapture(window, session->GetEnableCursorSplit());
}

// The picture goes through StartVideoCapture of the share session's input, not through
// StartShareCapture, which is for windows.
void VideoImpl::StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) {
  if (RefuseInStreamIdMode("StartShareCaptureWithImage")) return;
  m_logger->Info("start share capture with image={}, talkId={}", filePath, talkId);
  InputOf(*m_sessionManager, talkId, VideoType::Share)->StartVideoCapture(Request(filePath, CaptureInfo::kPicture, spec));
}

// Has two ways to stop. With the agent and a capture module, the module closes its windows on the
// video executor and the input is not touched. Otherwise the share session's input stops its own
// capture.
void VideoImpl::StopShareCapture(int talkId) {
  if (RefuseInStreamIdMode("StopShareCapture")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:stop] ", talkId, 1);
  if (IsUseAgent(talkId) && m_captureModule) {
    // Stored before CloseWindows is run, so that code reached from the closing already finds the
    // talk id.
    m_agentShareTalkId = talkId;
    std::weak_ptr<VideoImpl> weak = shared_from_this();
    marl::base::threading::Fiber::Await(
        [weak] {
          // The task takes no strong reference; if the module is gone when it runs, nothing is
          // closed.
          if (auto self = weak.lock()) self->m_captureModule->CloseWindows();
        },
        m_videoExecutor, "video.StopShareCapture");
    return;
  }
  m_logger->Info("stop share capture, talkId={}", talkId);
  InputOf(*m_sessionManager, talkId, VideoType::Share)->StopCapture();
}

bool VideoImpl::IsShareCaptureStart(int talkId) {
  return InputOf(*m_sessionManager, talkId, VideoType::Share)->HasCapture();
}

void VideoImpl::SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) {
  if (RefuseInStreamIdMode("SetIncludeWindows")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetIncludeWindows] includeWindows:{}", talkId, 1,
                 fmt::join(includeWindows, ","));
  // The capture module takes the list as it came, while the input path needs the handles
  // converted. Only one of the two receives the list.
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetIncludeWindows(includeWindows);
    return;
  }
  InputOf(*m_sessionManager, talkId, VideoType::Share)->SetIncludeWindows(Handles(includeWindows));
}

void VideoImpl::SetNotNecessaryWindows(int talkId, const std::vector<long long>& windows) {
  if (RefuseInStreamIdMode("SetNotNecessaryWindows")) return;
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetNotNecessaryWindows] notNecessaryWindows:{}", talkId, 1,
                 fmt::join(windows, ","));
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetNotNecessaryWindows(windows);
    return;
  }
  InputOf(*m_sessionManager, talkId, VideoType::Share)->SetNotNecessaryWindows(Handles(windows));
}

// Takes the same two paths as the window lists above, but is not refused in stream-id mode.
void VideoImpl::SetNotFilterProcess(int talkId, const std::vector<long long>& process) {
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:SetNotFilterProcess] process:{}", talkId, 1,
                 fmt::join(process, ","));
  if (IsUseAgent(talkId) && m_captureModule) {
    m_captureModule->SetNotFilterProcess(process);
    return;
  }
  InputOf(*m_sessionManager, talkId, VideoType::Share)->SetNotFilterProcess(Handles(process));
}

namespace {
// Reaches only the camera sessions that exist now; nothing is kept here for sessions created
// later.
void SetHd(SessionManager& manager, bool enable) {
  for (auto& session : manager.GetSessionsByType(VideoType::Video)) session->EnableHdResolution(enable);
}
}  // namespace

// The flag makes repeated starts harmless, since HD is switched off only on the change from false
// to true. It is set after the sessions are told, so if that throws, the next start tries again.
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

// Shares its flag with StartCaptureBlur, so starts are not counted. After StartCaptureBlur and
// NotifyCaptureBlurStart, a single stop from either pair turns HD back on, and a second stop does
// nothing.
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
  // Stored first because ConnectInputRelays and StartCameraPreview read it for later inputs; the
  // calls below bring the inputs that already exist up to date.
  m_captureMirrorType = static_cast<int>(type);
  for (auto& session : m_sessionManager->GetSessionsByType(VideoType::Video)) {
    GetSessionVideoInput(session)->SetCaptureMirrorType(m_captureMirrorType);
  }
  // The preview input hangs on no session, so the loop above does not reach it.
  if (auto input = m_sessionManager->FindVideoInput()) input->SetCaptureMirrorType(m_captureMirrorType);
}

// Each type is handled by itself, so a talk with only a camera session starts just that one, and a
// talk with neither is passed over without an error.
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

// A missing session leaves only the log line behind; the parameters are not kept for a later one.
void VideoImpl::UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) {
  m_logger->Info("UpdateLocalStreamParm, talkId={}, is share={}", talkId, type == VideoType::Share);
  if (auto session = m_sessionManager->GetSession(talkId, type)) session->UpdateLocalStreamParm(width, height, frameRate);
}

// Only the switch is passed to the stream manager here; the model directory is just stored,
// together with the switch.
void VideoImpl::SetFaceDetectEnable(bool enable, const std::string& modelDir) {
  m_logger->Info("set face detect,enable:{},modelDir:{}", enable, modelDir);
  m_streamManager->SetFaceDetectEnable(enable);
  m_faceDetectEnable = enable;
  m_faceDetectModelDir = modelDir;
}

// Routes a new share frame rate to whoever does the capturing. With stream ids on, that is the
// capture module if it exists and the cursor is split, else the stream manager. With them off, it
// is the capture module if it exists and the talk uses the agent, else the session's input.
void VideoImpl::OnCaptureFrameRateChanged(int talkId, VideoType type, int frameRate) {
  if (type != VideoType::Share) return;
  auto session = m_sessionManager->GetSvcSession(talkId, VideoType::Share);
  // Without an SVC share session nothing is updated and listeners are not told.
  if (!session) return;
  m_logger->Info("OnCaptureFrameRateChanged, talkId={} type={} frameRate={}", talkId, 1, frameRate);
  if (GetStreamIdEnable()) {
    if (m_captureModule && m_streamManager->IsShareCursorSplit()) {
      m_captureModule->UpdateCaptureFrameRate(frameRate);
    } else {
      m_streamManager->UpdateCaptureFrameRate(frameRate);
    }
  } else if (m_captureModule && IsUseAgent(talkId)) {
    m_captureModule->UpdateCaptureFrameRate(frameRate);
  } else {
    GetSessionVideoInput(session)->UpdateCaptureFrameRate(frameRate);
  }
  // Raised after the rate was handed on, whichever of the four branches took it.
  m_videoSignals.onUpdateCaptureFrameRate(talkId, VideoType::Share, frameRate);
}

// Only sets the id on the input and starts no capture; without a camera session the call has no
// effect.
void VideoImpl::AddInputDeviceId(int multiTalkId, const std::string& deviceId) {
  if (auto session = m_sessionManager->GetSession(multiTalkId, VideoType::Video)) {
    GetSessionVideoInput(session)->SetInputDeviceId(deviceId);
  }
}

}  // namespace marl::business::talk::media::video
