#include "marl/video/module/video_impl.h"
#include "marl/video_ai/video_ai_impl.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_manager.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/ranges.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/external_log.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/capture/capture.h"
#include "marl/video/capture/capture_log_sink.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/session/svc_session.h"
#include "marl/video_profile/video_profile.h"
#include "zxcapture/video_capture_interface.h"
#include "zrtc/global.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

namespace {

bool IsDetachedAppMode(const std::string& mode) { return mode == "transcode" || mode == "castScreenSlave"; }

std::string AppMode() { return marl::base::module::ModuleManager::GetInstance()->GetAppMode(); }

// The RTC engine's log lines, under the tag "third.zrtc".
void OnEngineLog(int32_t level, const char* text, int32_t length) {
  marl::base::log::WriteExternalLine("third.zrtc", level, text, length);
}

}  // namespace

VideoImpl::VideoImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_logger->Info("module on create");
  zrtc::Global::SetLogCallback(&OnEngineLog);
  m_agentShareTalkId = -1;
  m_framePool = std::make_shared<VideoFrameMemoryPool>();
  m_frameManager = std::make_shared<FrameManager>(m_framePool);
  m_sessionManager = std::make_shared<SessionManager>(m_framePool, m_frameManager);
  m_videoExecutor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.video", 1);
  m_captureExecutor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.capture_video", 1);
  m_sessionManager->SetExecutor(m_videoExecutor);
  m_streamManager = std::make_shared<VideoStreamManager>(m_frameManager, m_videoExecutor);
  m_efxFrameManager = std::make_shared<EfxVideoFrameManager>(m_frameManager);
  m_streamManager->SetEfxVideoFrameManager(m_efxFrameManager);
  VideoDumpManager::Instance()->SetSessionManager(m_sessionManager);
  const auto mode = AppMode();
  if (!IsDetachedAppMode(mode)) {
    try {
      m_captureModule = marl::base::module::ModuleManager::GetInstance()->Get<marl::capture::Capture>(true);
    } catch (const std::exception& error) {
      m_logger->Warn("error = [{}]", error.what());
    }
  }
}

VideoImpl::~VideoImpl() {
  m_logger->Info("module on destroy");
  // The session table goes with the module, not with the process-wide dump
  // manager.
  VideoDumpManager::Instance()->SetSessionManager(nullptr);
  if (m_streamDumpTimer) m_streamDumpTimer->Stop();
  if (m_feedTimer) m_feedTimer->Stop();
  m_moduleConnections.clear();
  m_previewConnections.clear();
  {
    std::lock_guard<std::mutex> lock(m_relayMutex);
    m_sessionRelays.clear();
  }
  m_sessionManager.reset();
  if (m_captureExecutor) m_captureExecutor->Stop();
  if (m_videoExecutor) m_videoExecutor->Stop();
}

VideoSignals& VideoImpl::GetSignals() { return m_videoSignals; }
RenderSignals& VideoImpl::GetRenderSignals() { return m_renderSignals; }
DataSignals& VideoImpl::GetDataSignals() { return m_dataSignals; }

namespace {

// "video.multi_preview.enable": every camera gets a preview of its own.
int MultiPreviewEnable() {
  int value = 0;
  if (!marl::base::profile::ProfileGet("video.multi_preview.enable", value)) value = 0;
  return value;
}

}  // namespace

void VideoImpl::OnCamerasAdded(const std::vector<marl::camera_device::DeviceInfo>& cameras) {
  const int enable = MultiPreviewEnable();
  m_logger->Info("VideoImpl::OnCamerasAdded video.multi_preview.enable= [{}]", enable);
  if (enable == 0) return;
  for (const auto& camera : cameras) AddCameraPreview(camera.vId);
}

void VideoImpl::OnCamerasRemoved(const std::vector<marl::camera_device::DeviceInfo>& cameras) {
  const int enable = MultiPreviewEnable();
  m_logger->Info("VideoImpl::OnCamerasRemoved video.multi_preview.enable= [{}]", enable);
  if (enable == 0) return;
  for (const auto& camera : cameras) m_sessionManager->RemoveCameraPreview(camera.vId);
}

void VideoImpl::AddCameraPreview(int cameraId) {
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  auto input = m_sessionManager->AddCameraPreviews(cameraId);
  if (!input) return;
  m_previewConnections.emplace_back(
      input->onCaptureFrame.Connect([weak, cameraId](int, int, VideoType, const VideoFrame& frame) {
        auto self = weak.lock();
        if (!self) return;
        self->m_logger->Debug("onLocalPreviewFrame2 {} {}", cameraId, frame.frameId);
        self->m_videoSignals.onLocalPreviewFrame2(cameraId, frame);
      }));
}

void VideoImpl::OnShareModeConfigChanged(marl::video_profile::ShareMode mode) {
  m_logger->Info("VideoImpl::OnShareModeConfigChanged: mode[{}]", static_cast<int>(mode));
  for (const auto& session : m_sessionManager->GetSessionsByType(VideoType::Share)) {
    auto svc = std::dynamic_pointer_cast<SvcSession>(session);
    if (!svc) continue;
    // A session without its engine or setting refuses; the others still follow.
    try {
      svc->SetShareMode(static_cast<marl::video::ShareMode>(static_cast<int>(mode)));
    } catch (const std::exception& error) {
      m_logger->Warn("share mode not applied to talk {}: {}", svc->TalkId(), error.what());
    }
  }
}

void VideoImpl::OnStart() {
  m_logger->Info("module on start");
  const auto mode = AppMode();
  m_logger->Info("appMode {}", mode);
  if (!IsDetachedAppMode(mode)) {
    try {
      m_cameraDevice = marl::base::module::ModuleManager::GetInstance()->Get<marl::camera_device::Device>(true);
    } catch (...) {
      m_cameraDevice.reset();
    }
    if (!m_cameraDevice) m_logger->Info("device module not find");
  }
  m_videoProfile = marl::base::module::ModuleManager::GetInstance()->Get<marl::video_profile::VideoProfile>(true);
  StartWatchdog();
  StartVideoStreamDump();
  m_streamManager->Init();
  if (auto ai = std::dynamic_pointer_cast<video_ai::VideoAi>(
          marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_ai::VideoAi>().lock())) {
    ai->SetFrameManager(m_frameManager);
  }
  m_streamDumpTimer->Start();
  zrtc::Global::Init();

  std::weak_ptr<VideoImpl> weak = shared_from_this();
  if (mode != "agent" && m_captureModule) {
    auto& signals = m_captureModule->GetSignals();
    m_moduleConnections.emplace_back(
        signals.onCaptureFrame.Connect([weak](int, VideoType type, const VideoFrame& frame) {
          auto self = weak.lock();
          if (!self) return;
          Fiber::Async(
              [self, type, frame] {
                if (self->GetStreamIdEnable()) {
                  self->PostShareFrame(frame);
                } else {
                  self->PostVideoFrame(self->m_agentShareTalkId, 1, VideoFrameProperties{type, 0, false}, frame);
                }
              },
              self->m_captureExecutor, "onCaptureFrame.PostVideoFrame");
        }));
    m_moduleConnections.emplace_back(
        signals.onCaptureCursorFrame.Connect([weak](int, VideoType type, const CursorFrame& cursor) {
          auto self = weak.lock();
          if (!self) return;
          // The task takes the emitter's `data` buffer over and frees it (a
          // dropped task frees it too).
          std::shared_ptr<void> image(reinterpret_cast<void*>(static_cast<intptr_t>(cursor.data.data)), &std::free);
          Fiber::Async(
              [self, type, cursor, image]() mutable {
                if (self->GetStreamIdEnable()) {
                  self->PostCursorFrame2(cursor);
                } else {
                  self->PostCursorFrame(self->m_agentShareTalkId, 1, VideoFrameProperties{type, 0, false}, cursor);
                }
                image.reset();
              },
              Fiber::GetWorkerExecutor(), "onCaptureFrame.PostCursorFrame");
        }));
    auto eventRelay = [weak](int code) {
      return [weak, code](int, VideoType type) {
        if (auto self = weak.lock()) self->EmitSessionEvent(self->m_agentShareTalkId, type, code);
      };
    };
    m_moduleConnections.emplace_back(signals.onCapturePause.Connect(eventRelay(19)));
    m_moduleConnections.emplace_back(signals.onCaptureResume.Connect(eventRelay(18)));
    m_moduleConnections.emplace_back(signals.onCaptureMagFailed.Connect(eventRelay(20)));
    m_moduleConnections.emplace_back(signals.onCaptureFailed.Connect(eventRelay(12)));
    m_moduleConnections.emplace_back(
        signals.onCaptureScreenInfo.Connect([weak](int talkId, VideoType, const VideoScreenInfo& info) {
          auto self = weak.lock();
          if (!self) return;
          if (self->GetStreamIdEnable()) {
            self->m_videoSignals.onVideoScreenInfo2(info);
          } else {
            self->m_videoSignals.onVideoScreenInfo(talkId, info);
          }
        }));
  }
  m_moduleConnections.emplace_back(m_frameManager->frame_released_signal.Connect(
      [weak](long long frameId) {
        if (auto self = weak.lock()) self->m_videoSignals.onReleaseVideoFrame(frameId);
      }));
  if (m_cameraDevice) {
    using Cameras = std::vector<marl::camera_device::DeviceInfo>;
    auto& cameraSignals = m_cameraDevice->GetSignals();
    m_moduleConnections.emplace_back(cameraSignals.onCamerasAdded.Connect(
        [weak](const Cameras& cameras) {
          if (auto self = weak.lock()) self->OnCamerasAdded(cameras);
        },
        Fiber::GetLogicExecutor(), "video.onCamerasAdded"));
    m_moduleConnections.emplace_back(cameraSignals.onCamerasRemoved.Connect(
        [weak](const Cameras& cameras) {
          if (auto self = weak.lock()) self->OnCamerasRemoved(cameras);
        },
        Fiber::GetLogicExecutor(), "video.onCamerasRemoved"));
  }
  {
    auto efx = std::make_shared<VideoEfxManager>(m_framePool, m_efxFrameManager);
    {
      std::lock_guard<std::mutex> lock(m_videoEfxMutex);
      m_videoEfxManager = efx;
    }
    // Received frames leave the effects manager, processed or passed by, here.
    m_moduleConnections.emplace_back(efx->efx_frame_signal.Connect(
        [weak](int talk, int user, const VideoFrameProperties& properties, const VideoFrame& frame) {
          if (properties.source != 1) return;
          if (auto self = weak.lock()) self->m_videoSignals.onVideoFrame(talk, user, properties, frame);
        }));
    m_sessionManager->SetEfxManager(efx);
  }
  if (m_cameraDevice) {
    const auto cameras = m_cameraDevice->GetCameras();
    if (cameras.empty()) {
      AddCameraPreview(-1);
    } else {
      OnCamerasAdded(cameras);
    }
  }
  m_moduleConnections.emplace_back(m_videoProfile->GetSignals()->onShareModeConfigChanged.Connect(
      [weak](marl::video_profile::ShareMode mode) {
        if (auto self = weak.lock()) self->OnShareModeConfigChanged(mode);
      },
      Fiber::GetLogicExecutor(), "video.OnShareModeConfigChanged"));
  m_sessionManager->SetDumpConfig(GetDumpConfig());
  // The size relays post to the logic executor, where the sessions are made,
  // restarted and released: run on the emitting or the callback thread, a
  // resize met a session's release there.
  m_moduleConnections.emplace_back(m_streamManager->onRotateStreamSizeChanged->Connect(
      [weak](int width, int height, RotationMode mode) {
        Fiber::Async(
            [weak, width, height, mode] {
              auto self = weak.lock();
              if (!self) return;
              for (const auto& session : self->m_sessionManager->GetAllSessions()) {
                if (session) session->OnRotationChanged(width, height, mode);
              }
            },
            Fiber::GetLogicExecutorNoexcept(), "VideoStreamManager.onRotateStreamSizeChanged");
      }));
  m_moduleConnections.emplace_back(m_streamManager->onSubscribeStreamRequest->Connect(
      [weak](int talkId, VideoType type, const std::vector<int>& added, const std::vector<int>& removed) {
        if (auto self = weak.lock()) self->OnSubscribeStreamRequest(talkId, type, added, removed);
      }));
  const auto callback = Fiber::GetCallbackExecutor();
  m_moduleConnections.emplace_back(m_streamManager->onCameraCaptureFailed.Connect(
      [weak](const std::string& id) {
        if (auto self = weak.lock()) self->m_videoSignals.onCameraCaptureFailed(id);
      },
      callback, "VideoStreamManager.onCameraCaptureFailed"));
  m_moduleConnections.emplace_back(m_streamManager->onImageCaptureFailed.Connect(
      [weak](const std::string& path) {
        if (auto self = weak.lock()) self->m_videoSignals.onImageCaptureFailed(path);
      },
      callback, "VideoStreamManager.onImageCaptureFailed"));
  m_moduleConnections.emplace_back(m_streamManager->onShareCaptureFailed.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_videoSignals.onShareCaptureFailed();
      },
      callback, "VideoStreamManager.onShareCaptureFailed"));
  m_moduleConnections.emplace_back(m_streamManager->onShareCaptureResume.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_videoSignals.onShareCaptureResume();
      },
      callback, "VideoStreamManager.onShareCaptureResume"));
  m_moduleConnections.emplace_back(m_streamManager->onShareCapturePause.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_videoSignals.onShareCapturePause();
      },
      callback, "VideoStreamManager.onShareCapturePause"));
  m_moduleConnections.emplace_back(m_streamManager->onVideoScreenInfo.Connect(
      [weak](const VideoScreenInfo& info) {
        if (auto self = weak.lock()) self->m_videoSignals.onVideoScreenInfo2(info);
      },
      callback, "VideoStreamManager.onVideoScreenInfo"));
  m_moduleConnections.emplace_back(m_streamManager->onWindowSizeChanged.Connect(
      [weak](const Resolution& size) {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& session : self->m_sessionManager->GetAllSessions()) {
          if (session) session->OnWindowSizeChanged(size);
        }
      },
      Fiber::GetLogicExecutor(), "VideoStreamManager.onWindowSizeChanged"));
}

void VideoImpl::OnStop() {
  m_logger->Info("module on stop");
  m_sessionManager->ReleaseVideoInput();
  if (m_streamDumpTimer) m_streamDumpTimer->Stop();
  StopWatchdog();
  m_streamManager->Uninit();
  // The managers and the stream connections stay until destruction.
  m_moduleConnections.clear();
  zrtc::Global::Cleanup();
}

// The watchdog is fed from the video executor at a third of its limit (every
// 10 s of 30 s): a blocked executor stops the feeding and the watchdog fires.
void VideoImpl::StartWatchdog() {
  m_logger->Info("start video watchdog");
  auto* manager = marl::base::watchdog::WatchdogManager::GetInstance();
  m_watchdog = manager->CreateWatchdog(30s);
  std::weak_ptr<VideoImpl> weakSelf = shared_from_this();
  std::weak_ptr<marl::base::watchdog::Watchdog> weakWatchdog = m_watchdog;
  m_moduleConnections.emplace_back(m_watchdog->onTimeout.Connect([weakSelf, weakWatchdog](std::chrono::nanoseconds elapsed) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->m_logger->Warn("Video executor stuck for {}ms:\n{}",
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                         marl::base::watchdog::WatchdogManager::GetInstance()->GetDiagnoseInfo());
    if (auto watchdog = weakWatchdog.lock()) watchdog->Start();
  }));
  m_watchdog->Start();
  const auto feedPeriod = m_watchdog->Limit() / 3;
  m_feedTimer = std::make_shared<marl::base::threading::SteadyTimer>(m_videoExecutor, feedPeriod,
                                                                     std::chrono::nanoseconds(0), "video.feed.timer");
  std::weak_ptr<marl::base::threading::SteadyTimer> weakTimer = m_feedTimer;
  auto watchdog = m_watchdog;
  m_feedTimer->SetTask(marl::base::threading::SimpleTask(
      [watchdog, weakTimer] {
        if (auto timer = weakTimer.lock()) {
          watchdog->Feed();
          timer->Start();
        }
      },
      "video.feed.task"));
  m_feedTimer->Start();
}

void VideoImpl::StopWatchdog() {
  m_logger->Info("stop video watchdog");
  if (m_watchdog) m_watchdog->Stop();
  m_watchdog.reset();
  if (m_feedTimer) m_feedTimer->Stop();
  m_feedTimer.reset();
}

void VideoImpl::StartVideoStreamDump() {
  m_streamDumpStrand =
      std::make_shared<marl::base::threading::StrandExecutor>("marl.video.videoStreamDump", Fiber::GetWorkerExecutor());
  std::weak_ptr<VideoImpl> weak = shared_from_this();
  marl::base::threading::SimpleTask task(
      [weak] {
        if (auto self = weak.lock()) self->RunVideoStreamDump();
      },
      "video.VideoStreamDumpTask");
  m_streamDumpTimer =
      std::make_shared<marl::base::threading::SteadyTimer>(task, m_streamDumpStrand, 10s, 10s, "video.videoStreamDumpTimer");
}

void VideoImpl::RunVideoStreamDump() {
  m_framePool->Clean();
  m_framePool->Dump();
  m_frameManager->AnalyzeFrameManagerMemory();
  m_frameManager->ReclaimUnreferenced();
  m_streamManager->DumpVideoStreamInfo();
}

void VideoImpl::EmitSessionEvent(int talkId, VideoType type, int code) {
  auto session = m_sessionManager->GetSession(talkId, type);
  if (!session) return;
  m_videoSignals.onVideoEvent(talkId, type, session->Direction(), static_cast<VideoEvent>(code));
}

bool VideoImpl::RefuseInStreamIdMode(const char* operation) {
  if (!GetStreamIdEnable()) return false;
  m_logger->Warn("don't support {}", operation);
  return true;
}

void VideoImpl::SetDumpConfig(const DumpConfig& dumpConfig) {
  m_logger->Info("SetDumpConfig, autoDumpPath={} autoDumpSinceTalkStart={}", dumpConfig.autoDumpPath,
                 dumpConfig.autoDumpSinceTalkStart);
  std::error_code error;
  if (!std::filesystem::exists(dumpConfig.autoDumpPath, error)) {
    m_logger->Warn("path [{}] not exists", dumpConfig.autoDumpPath);
    throw MarlException("path not exists", 902061);
  }
  marl::base::profile::ProfileSet("video.dump.auto_dump_since_talk_start", dumpConfig.autoDumpSinceTalkStart);
  marl::base::profile::ProfileSet("video.dump.auto_dump_path", dumpConfig.autoDumpPath);
  m_sessionManager->SetDumpConfig(dumpConfig);
}

void VideoImpl::StartDump(int talkId, const DumpParams& dumpParams) {
  m_logger->Info("StartDump, talkId={} path={} type={} userIds={} durationType={} duration={} dumpYUV={} dumpH26x={}",
                 talkId, dumpParams.path, static_cast<int>(dumpParams.type), fmt::join(dumpParams.userIds, ","),
                 static_cast<int>(dumpParams.duration.type), dumpParams.duration.duration, dumpParams.dumpYuv,
                 dumpParams.dumpH26X);
  VideoDumpManager::Instance()->StartDump(talkId, dumpParams);
}

void VideoImpl::StopDump(int talkId, VideoType type, int userId) {
  VideoDumpManager::Instance()->StopDump(talkId, static_cast<int>(type), userId);
}

DumpConfig VideoImpl::GetDumpConfig() {
  auto profile = m_videoProfile;
  if (!profile) profile = marl::base::module::ModuleManager::GetInstance()->Get<marl::video_profile::VideoProfile>(true);
  auto config = profile->GetDumpConfig();
  return DumpConfig{config.autoDumpSinceTalkStart, config.autoDumpPath};
}

}  // namespace marl::business::talk::media::video
