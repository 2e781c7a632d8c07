// The SVC session's life: construction, Init with its handlers and timers,
// Start, Stop, Release and the direction; the engine relays, the share mode,
// subscription control, the HD cap, face focus and the engine forwarders.

#include "marl/video/session/svc_session.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/engine/zrtc_svc_engine.h"
#include "marl/video/session/abnormal_event.h"
#include "marl/video/session/subscribe_helper.h"
#include "marl/video/session/svc_switch.h"
#include "marl/video/session/video_sink.h"
#include "marl/video/stream/face_focus.h"
#include "marl/video_ai/video_ai.h"
#include "marl/video_setting/video_setting.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;
using marl::video::VideoType;

namespace {

constexpr const char* kEngineNull = "SvcEngine is null";
constexpr const char* kSettingNull = "VideoSetting is null";

int AsInt(VideoType type) { return static_cast<int>(type); }

// The sink's and face focus' view of the talk's subscriptions.
class HelperQueries final : public FaceFocusQueries, public SubscribeIdMap {
 public:
  explicit HelperQueries(std::weak_ptr<SubscribeHelper> helper) : m_helper(std::move(helper)) {}
  marl::video::SubscribeItem GetSubscribeInfo(int videoId) override {
    if (auto helper = m_helper.lock()) {
      for (const auto& item : helper->GetSubscribeList()) {
        if (item.videoId == videoId) return item;
      }
    }
    return {};
  }
  std::optional<bool> GetUserFaceFocus(int userId) override {
    auto helper = m_helper.lock();
    if (!helper) return std::nullopt;
    return helper->GetUserInfo(userId).faceFocus;
  }
  int GetLocalUserId() override {
    auto helper = m_helper.lock();
    return helper ? helper->CurrentUserInfo().userId : 0;
  }
  int MapUserId(int userId) const override {
    auto helper = m_helper.lock();
    return helper ? helper->GetRequestedId(userId) : userId;
  }

 private:
  std::weak_ptr<SubscribeHelper> m_helper;
};

std::shared_ptr<ISvcEngine> DefaultEngine(int talkId, VideoType type, std::shared_ptr<EventSink> sink,
                                          std::shared_ptr<marl::base::threading::Executor> executor) {
  return std::make_shared<zrtc_video_engine::ZrtcSvcEngine>(talkId, AsInt(type), std::move(sink),
                                                            std::move(executor));
}

}  // namespace

SvcSession::SvcSession(int talkId, VideoType type, const marl::video::VideoSessionInfo& info,
                       const std::shared_ptr<marl::base::threading::Executor>& executor,
                       const std::shared_ptr<VideoFrameMemoryPool>& framePool,
                       const std::shared_ptr<FrameManager>& frameManager, bool enableAi, SvcEngineFactory engineFactory)
    : VideoSession(talkId, type, executor, framePool, frameManager),
      m_sessionInfo(info),
      m_engineFactory(engineFactory ? std::move(engineFactory) : SvcEngineFactory(DefaultEngine)) {
  m_startParams.shareMode = -1;
  m_logger->Info("create svc session, talkId={} type={} zrtc={},enableAi={}", talkId, AsInt(type), true, enableAi);
  m_subscribeHelper = std::make_shared<SubscribeHelper>(talkId, type);
  m_abnormalEvent =
      std::make_shared<AbnormalEvent>(talkId, AsInt(type), info.meetingId, info.userId, info.meetingNumber);
  m_bEnableAi = enableAi;
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  m_videoAi = modules->TryGet<marl::video_ai::VideoAi>(true).lock();
  if (m_videoAi) {
    try {
      m_videoAi->InitEfxPublic();
    } catch (const std::exception& e) {
      m_logger->Warn("svc session, InitEfxPublic failed, talkId={} what={}", talkId, e.what());
    }
  }
  m_videoSetting = modules->TryGet<marl::video_setting::VideoSetting>(true).lock();
}

SvcSession::~SvcSession() {
  {
    // The session's own use of the converter (its sink holds another).
    std::lock_guard lock(m_videoAiMutex);
    if (m_videoAi) {
      try {
        m_videoAi->ReleaseMaskToGray();
      } catch (const std::exception& e) {
        m_logger->Warn("svc session, ReleaseMaskToGray failed, talkId={} what={}", m_talkId, e.what());
      }
    }
  }
  m_logger->Info("destroy svc session, talkId={} type={}", m_talkId, AsInt(m_type));
  StopAllTimers();
  m_svcConnections.clear();
  m_receiverConnections.clear();
  m_senderConnections.clear();
}

std::weak_ptr<SvcSession> SvcSession::Weak() { return std::static_pointer_cast<SvcSession>(shared_from_this()); }

std::shared_ptr<ISvcEngine> SvcSession::EngineOrThrow() const {
  auto engine = m_svcEngine;
  if (!engine) {
    m_logger->Warn(kEngineNull);
    throw MarlException(kEngineNull, 902802);
  }
  return engine;
}

void SvcSession::SetSubscribeMgr(std::shared_ptr<SubscribeMgr> mgr) {
  if (m_subscribeHelper) m_subscribeHelper->SetSubscribeMgr(std::move(mgr));
}

void SvcSession::Init() {
  VideoSession::Init();
  auto weak = Weak();

  auto input = std::make_shared<VideoInput>(m_talkId, m_type, m_frameManager, m_framePool, true, m_sessionInfo.userId,
                                            m_bEnableAi);
  input->SetCaptureExecutor(m_executor);
  m_svcConnections.emplace_back(input->onCaptureStartFailed.Connect([weak](int, VideoType, const std::string&) {
    if (auto self = weak.lock()) self->m_abnormalEvent->CheckCaptureFailed();
  }));
  m_svcConnections.emplace_back(input->onCaptureFailed.Connect([weak](int, VideoType) {
    if (auto self = weak.lock()) self->m_abnormalEvent->CheckCaptureFailed();
  }));
  m_svcConnections.emplace_back(
      input->onShareRect.Connect([weak](int talkId, int userId, const marl::video::ScreenRect& rect) {
        if (auto self = weak.lock()) self->onShareRectChanged(talkId, userId, rect);
      }));
  m_videoInput = input;

  m_subscribeHelper->Init();
  auto queries = std::make_shared<HelperQueries>(m_subscribeHelper);
  m_videoSink = std::make_shared<VideoSink>(m_talkId, m_type, m_framePool, m_frameManager, queries);
  m_videoSink->SetStreamIdEnable(m_bStreamIdEnable);
  m_faceFocus = std::make_shared<FaceFocus>(m_talkId, queries);

  auto eventSink = std::make_shared<EventSink>(m_talkId, AsInt(m_type));
  ConnectEventSink(eventSink);

  m_svcEngine = m_engineFactory(m_talkId, m_type, eventSink, m_executor);
  if (m_svcEngine) m_svcEngine->SetVideoSink(m_videoSink);
  ConnectSvcEngineSignal();

  if (m_videoSink) {
    m_svcConnections.emplace_back(m_videoSink->onVideoFrame.Connect(
        [weak](int talkId, int userId, const marl::video::VideoFrameProperties& properties,
               const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) {
          if (auto self = weak.lock()) self->OnVideoFrame(talkId, userId, properties, frame, engineFrame);
        }));
  }
  marl::base::profile::ProfileGet("video.gray.naface", m_bGrayNaFace);

  m_svcConnections.emplace_back(m_subscribeHelper->onSubscribeRequest.Connect(
      [weak](VideoType type, const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes) {
        auto self = weak.lock();
        if (self && type == self->m_type) self->OnSubscribeRequest(type, adds, removes);
      }));
  m_svcConnections.emplace_back(
      m_subscribeHelper->onSwitchSubscribeClear.Connect([weak](VideoType type, const std::vector<int>& ids) {
        auto self = weak.lock();
        if (self && type == self->m_type) self->SwitchSubscribe({}, ids);
      }));

  CreateTimers();
  m_logger->Info("Init end talkid {}", m_talkId);
}

void SvcSession::ConnectEventSink(const std::shared_ptr<EventSink>& sink) {
  auto weak = Weak();
  auto callback = Fiber::GetCallbackExecutor();
  auto logic = Fiber::GetLogicExecutor();
  m_svcConnections.emplace_back(sink->onVideoEvent.Connect(
      [weak](marl::video::VideoEvent event) {
        if (auto self = weak.lock()) self->onVideoEvent(self->m_talkId, self->m_type, self->m_direction, event);
      },
      callback, "video.svc.onVideoEvent"));
  m_svcConnections.emplace_back(sink->onSfuCpuStatus.Connect(
      [weak](marl::video::SfuCpuStatus status) {
        if (auto self = weak.lock()) self->onSfuCpuStatus(self->m_talkId, status);
      },
      callback, "video.svc.onVideoEvent"));
  m_svcConnections.emplace_back(sink->onSendSizeChanged.Connect(
      [weak](int width, int height) {
        auto self = weak.lock();
        if (!self) return;
        self->m_logger->Info("update resolution, talkId={} type={} oldRes={}x{} newRes={}x{}", self->m_talkId,
                             AsInt(self->m_type), self->m_sendResolution.width, self->m_sendResolution.height, width,
                             height);
        self->m_sendResolution = {width, height};
      },
      callback, "video.svc.onSendSizeChanged"));
  const int talkId = m_talkId;
  const VideoType type = m_type;
  m_svcConnections.emplace_back(sink->onCaptureFrameRateChanged.Connect(
      [weak, talkId, type](int fps) {
        if (auto self = weak.lock()) self->onCaptureFrameRateChanged(talkId, type, fps);
      },
      callback, "video.svc.onCaptureFrameRateChanged"));
  m_svcConnections.emplace_back(sink->onIntelligentShareModeChanged.Connect(
      [weak](marl::video::ShareMode mode) {
        auto self = weak.lock();
        if (self && self->m_type == VideoType::Share) self->onIntelligentShareModeChanged(self->m_talkId, mode);
      },
      callback, "video.svc.onIntelligentShareModeChanged"));
  m_svcConnections.emplace_back(sink->onSendLowerResolution.Connect(
      [weak](int sw, int sh, int w, int h, zrtc::ResolutionLimitType reason) {
        if (auto self = weak.lock()) self->m_abnormalEvent->CheckSendLowerResolution(sw, sh, w, h, reason);
      },
      logic, "video.svc.onSendLowerResolution"));
  m_svcConnections.emplace_back(sink->onRecvLowerResolution.Connect(
      [weak](int user, int sw, int sh, int w, int h, zrtc::ResolutionLimitType reason) {
        if (auto self = weak.lock()) self->m_abnormalEvent->CheckRecvLowerResolution(user, sw, sh, w, h, reason);
      },
      logic, "video.svc.onSendLowerResolution"));
  m_svcConnections.emplace_back(sink->onSfuFirstFrameCost.Connect(
      [weak](marl::video::SfuFirstFrameCost cost) {
        auto self = weak.lock();
        if (!self) return;
        // Bounded: a caller that never asks must not grow the list forever.
        constexpr size_t kMaxCosts = 64;
        if (self->m_firstFrameCosts.size() >= kMaxCosts) {
          self->m_firstFrameCosts.erase(self->m_firstFrameCosts.begin());
        }
        self->m_firstFrameCosts.push_back(cost);
      },
      logic, "video.svc.onSfuFirstFrameCost"));
  m_svcConnections.emplace_back(sink->onForbidHardwareCodec.Connect(
      [weak]() {
        if (auto self = weak.lock()) self->OnForbidHardwareCodec();
      },
      logic, "video.svc.onForbidHardwareCodec"));
}

void SvcSession::CreateTimers() {
  auto weak = Weak();
  auto logic = Fiber::GetLogicExecutor();
  const auto thresholds = ReadNetworkThresholds();
  using std::chrono::seconds;
  m_abnormalEventTimer = std::make_shared<SteadyTimer>(
      SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->CheckAbnormalEvents();
          },
          "video.AbnormalEventTask"),
      logic, seconds(1), seconds(1), "video.AbnormalEventTask");
  m_bandwidthTimer = std::make_shared<SteadyTimer>(
      SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->CheckBandWidth();
          },
          "video.CheckBandWidth"),
      logic, seconds(10), seconds(10), "Video.GetBindWidthTimer");
  m_sendBadNetworkTimer = std::make_shared<SteadyTimer>(
      SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->m_bSendBadNetworkArmed = true;
          },
          "video.OnSendBadNetWork"),
      logic, seconds(std::max(0, thresholds.sendNetwork.time)), seconds(0), "Video.SendBadNetWorkTimeOutTimer");
  m_recvBadNetworkTimer = std::make_shared<SteadyTimer>(
      SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->m_bRecvBadNetworkArmed = true;
          },
          "video.OnRecvBadNetWork"),
      logic, seconds(std::max(0, thresholds.recvNetwork.time)), seconds(0), "Video.RecvBadNetWorkTimeOutTimer");
}

void SvcSession::StopAllTimers() {
  for (auto* timer : {&m_abnormalEventTimer, &m_bandwidthTimer, &m_sendBadNetworkTimer, &m_recvBadNetworkTimer}) {
    if (*timer) (*timer)->Stop();
  }
}

bool SvcSession::TimerStarted(const std::string& name) const {
  for (const auto* timer : {&m_abnormalEventTimer, &m_bandwidthTimer, &m_sendBadNetworkTimer, &m_recvBadNetworkTimer}) {
    if (*timer && (*timer)->Name() == name) return (*timer)->Started();
  }
  return false;
}

void SvcSession::ConnectSvcEngineSignal() {
  auto engine = m_svcEngine;
  if (!engine) return;
  auto weak = Weak();
  m_svcConnections.emplace_back(engine->onChannelConfig.Connect([weak](const marl::video::ChannelConfig& config) {
    if (auto self = weak.lock()) self->onChannelConfig(self->m_talkId, self->m_type, config);
  }));
  m_svcConnections.emplace_back(engine->onChannelLeave.Connect([weak]() {
    if (auto self = weak.lock()) self->onChannelLeave(self->m_talkId, self->m_type);
  }));
  m_svcConnections.emplace_back(
      engine->onSubscribe.Connect([weak](const marl::video::SubscribeCollection& collection) {
        if (auto self = weak.lock()) self->onSubscribe(self->m_talkId, self->m_type, collection);
      }));
  m_svcConnections.emplace_back(engine->onSendVideoNetData.Connect([weak](const marl::video::MediaDataFrame& frame) {
    if (auto self = weak.lock()) self->onSendVideoNetData(self->m_talkId, self->m_type, frame);
  }));
  m_svcConnections.emplace_back(
      engine->onSendVideoNetSignal.Connect([weak](const marl::video::DataBuffer& data, int user) {
        if (auto self = weak.lock()) self->onSendVideoNetSignal(self->m_talkId, self->m_type, data, user);
      }));
}

void SvcSession::Start(const SessionStartParam& param) {
  m_logger->Info("start svc session, talkId={} type={} direction={} hardwareType={} enableHardware = [{}]", m_talkId,
                 AsInt(m_type), static_cast<int>(param.direction), param.hardwareType, param.enableHardware);
  auto engine = EngineOrThrow();
  if (IsStarted()) {
    m_logger->Warn("svc session is started already");
    return;
  }
  m_direction = param.direction;
  m_startParams = param;

  SvcJoinParam join;
  join.meetingId = m_sessionInfo.meetingId;
  join.userId = m_sessionInfo.userId;
  join.direction = param.direction;
  join.maxWidth = m_sessionInfo.maxWidth;
  join.maxHeight = m_sessionInfo.maxHeight;
  join.maxSmoothShareWidth = m_sessionInfo.maxSmoothShareWidth;
  join.maxSmoothShareHeight = m_sessionInfo.maxSmoothShareHeight;
  join.maxBandwidth = m_sessionInfo.maxBandwidth;
  join.faceDetect = param.faceDetect;
  join.faceDetectModelDir = param.faceDetectModelDir;
  join.enableHardware = param.enableHardware;
  join.hardwareType = param.hardwareType;
  join.enableHdSmoothShare = m_sessionInfo.enableHdSmoothShare;
  join.uhdEncodeStrategy = static_cast<int>(m_sessionInfo.uhdEncodeStrategy);
  join.mainStream4KEnable = m_sessionInfo.mainStream4KEnable;
  join.svcVisualConfig = m_sessionInfo.svcVisualConfig;
  join.secretLevel = static_cast<int>(m_sessionInfo.secretLevel);
  join.clientUsageType = static_cast<int>(m_sessionInfo.clientUsageType);
  bool yuv444Send = false;
  bool yuv444Recv = false;
  bool psnr = true;
  int hardwareCodec = 0;
  marl::base::profile::ProfileGet("video.enable_yuv444_send", yuv444Send);
  marl::base::profile::ProfileGet("video.enable_yuv444_recv", yuv444Recv);
  marl::base::profile::ProfileGet("video.enable_psnr_feature", psnr);
  marl::base::profile::ProfileGet("video.use_hardware_codec", hardwareCodec);
  m_logger->Info("enable YUV444 [send {} recv {}]", yuv444Send, yuv444Recv);
  m_logger->Info("enable psnr [{}]", psnr);
  join.yuv444Send = yuv444Send;
  join.yuv444Recv = yuv444Recv;
  join.psnrFeature = psnr;
  join.hardwareCodec = hardwareCodec != 0;

  auto setting = m_videoSetting;
  if (!setting) {
    m_logger->Warn(kSettingNull);
    throw MarlException(kSettingNull, 902802);
  }
  join.shareMode = param.shareMode;
  if (setting->GetShareModeConfig() == marl::video::ShareMode::Intelligent &&
      param.direction != marl::video::MediaDirection::Recv) {
    m_logger->Info("intelligent share enable, use shareMode 2");
    join.shareMode = 2;
    m_startParams.shareMode = 2;
  }
  join.videoStreamFps = setting->GetVideoStreamFps();
  join.shareStreamFps = setting->GetShareStreamFps();

  const int result = engine->Join(join);
  if (result != 0) {
    // A failed join leaves the input idle: nothing to forward to.
    m_logger->Warn("svc session join failed, talkId={} type={} result={}", m_talkId, AsInt(m_type), result);
    return;
  }
  if (m_videoInput) {
    m_videoInput->StartForward();
    m_videoInput->SetFaceDetect(param.faceDetect);
    m_videoInput->SetEngineFrameInput(engine->GetVideoEngine());
  }
  OnSessionStart();
  StartAutoDump();
  if (m_subscribeHelper->GetSubscribeCount() != 0) {
    m_logger->Info("subscribe from cache after session start.");
    engine->UpdateSubscribe(m_subscribeHelper->GetSubscribeList(), {});
  }
  if (m_type == VideoType::Share) {
    onShareModeChanged(m_talkId, VideoType::Share, static_cast<marl::video::ShareMode>(join.shareMode),
                       marl::video::ShareMode::Unknown);
  }
  m_abnormalEventTimer->Start();
  if (m_type == VideoType::Video) {
    m_bandwidthTimer->Start();
    m_sendBadNetworkTimer->Start();
    m_recvBadNetworkTimer->Start();
  }
}

void SvcSession::Stop() {
  m_logger->Info("stop svc session, talkId={} type={}", m_talkId, AsInt(m_type));
  m_subscribeHelper->ClearSubscribeInfos();
  if (auto engine = m_svcEngine) {
    if (m_videoInput) m_videoInput->StopForward();
    engine->Leave();
  } else {
    m_logger->Warn(kEngineNull);
  }
  OnSessionStop();
  // A left conference is no longer checked.
  StopAllTimers();
}

void SvcSession::Release() {
  m_logger->Info("release svc session, talkId={} type={}", m_talkId, AsInt(m_type));
  if (IsStarted()) Stop();
  m_svcEngine.reset();
  m_videoSink.reset();
  if (m_videoInput) {
    m_videoInput->Release();
    m_videoInput.reset();
  }
}

void SvcSession::UpdateDirection(marl::video::MediaDirection direction) {
  auto engine = EngineOrThrow();
  m_direction = direction;
  m_startParams.direction = direction;
  engine->UpdateDirection(direction);
}

// Share mode, subscription control, HD cap and face focus.

void SvcSession::SetShareMode(marl::video::ShareMode mode) {
  auto engine = EngineOrThrow();
  m_logger->Info("SetShareMode, talkId={} oldShareMode={} shareMode={}", m_talkId, m_startParams.shareMode,
                 static_cast<int>(mode));
  auto setting = m_videoSetting;
  if (!setting) {
    m_logger->Warn(kSettingNull);
    throw MarlException(kSettingNull, 902802);
  }
  if (setting->GetShareModeConfig() == marl::video::ShareMode::Intelligent &&
      m_direction != marl::video::MediaDirection::Recv) {
    m_logger->Info("intelligent share enable, use shareMode 2");
    mode = marl::video::ShareMode::Intelligent;
  }
  const int previous = m_startParams.shareMode;
  if (static_cast<int>(mode) == previous) return;
  m_startParams.shareMode = static_cast<int>(mode);
  engine->UpdateShareMode(mode, 0);
  auto list = m_subscribeHelper->GetSubscribeList();
  m_logger->Info("subscribe from cache after shareMode changed.");
  if (!list.empty() && !m_bSwitchSubscribe) engine->UpdateSubscribe(list, {});
  onShareModeChanged(m_talkId, m_type, mode, static_cast<marl::video::ShareMode>(previous));
}

bool SvcSession::SetSubscribeEnable(bool enable) {
  auto engine = EngineOrThrow();
  m_logger->Info("set subscribe enable, talkId={} type={} enable={}", m_talkId, AsInt(m_type), enable);
  if (enable == m_bSubscribeEnable) return false;
  m_bSubscribeEnable = enable;
  if (!IsStarted()) return true;
  if (enable) {
    engine->UpdateSubscribe(m_subscribeHelper->GetSubscribeList(), {});
  } else {
    engine->UpdateSubscribe({}, m_subscribeHelper->GetSubscribeIds());
  }
  return true;
}

void SvcSession::RequestSubscribe(const std::vector<marl::video::SubscribeItem>& adds,
                                  const std::vector<int>& removes) {
  // Face focus hears of the request once, when the helper's answer comes
  // back through Subscribe.
  m_subscribeHelper->Subscribe(adds, removes);
}

std::vector<marl::video::SubscribeItem> SvcSession::GetSubscribeList() const {
  return m_subscribeHelper->GetSubscribeList();
}

int SvcSession::GetResolutionLevelScore(marl::video::ResolutionLevel level) const {
  return m_subscribeHelper->GetResolutionLevelScore(level);
}

int SvcSession::GetRealSubscribeScore() const { return m_subscribeHelper->GetRealSubscribeScore(); }

marl::video::DownBandwidthInfo SvcSession::GetDownBandwidthInfo() const {
  auto [downMax, real] = m_subscribeHelper->GetDownBandwidthInfo();
  return {downMax, real};
}

void SvcSession::SetUserInfos(const std::vector<marl::video::UserInfo>& users) {
  m_subscribeHelper->SetUserInfos(users);
}

void SvcSession::UpdateUserInfos(const std::vector<marl::video::UserInfo>& users, const std::vector<int>& removes) {
  m_subscribeHelper->UpdateUserInfos(users, removes);
}

void SvcSession::SetInteractCooperationMode(marl::video::InteractCooperationMode mode) {
  m_subscribeHelper->SetInteractCooperationMode(mode);
}

void SvcSession::EnableHdResolution(bool open) {
  auto engine = m_svcEngine;
  if (!open) {
    m_logger->Info("Video close hd resolution, width: {}, height: {}", m_sessionInfo.maxWidth, m_sessionInfo.maxHeight);
    if (m_sessionInfo.maxHeight >= 1080 && m_sessionInfo.maxWidth >= 1920) {
      m_bHdResolutionClosed = true;
      m_hdLastWidth = m_sessionInfo.maxWidth;
      m_hdLastHeight = m_sessionInfo.maxHeight;
      m_sessionInfo.maxWidth = 1280;
      m_sessionInfo.maxHeight = 720;
      if (engine) engine->UpdateMaxEncodeSize(1280, 720);
    }
    return;
  }
  m_logger->Info("Video open hd resolution, changed: {}", m_bHdResolutionClosed);
  if (!m_bHdResolutionClosed) return;
  m_logger->Info("Video close hd resolution, last width: {}, height: {}", m_hdLastWidth, m_hdLastHeight);
  m_bHdResolutionClosed = false;
  if (engine) engine->UpdateMaxEncodeSize(m_hdLastWidth, m_hdLastHeight);
  m_sessionInfo.maxWidth = m_hdLastWidth;
  m_sessionInfo.maxHeight = m_hdLastHeight;
}

void SvcSession::SetCurrentLayout(int layout) {
  if (IsStreamIdEnable()) return;
  m_logger->Info("SetCurrentLayout layout {}", layout);
  if (m_faceFocus) m_faceFocus->SetCurrentLayout(layout);
}

void SvcSession::SetLocalPlayVideoInfo(const std::vector<marl::video::LocalPlayVideo>& videos) {
  if (IsStreamIdEnable()) return;
  if (m_faceFocus) m_faceFocus->SetFocusUsers(videos);
}

void SvcSession::SetFaceFocusEnable(bool enable) {
  if (IsStreamIdEnable()) return;
  m_logger->Info("SetFaceFocusEnable enable {}", enable);
  if (m_faceFocus) m_faceFocus->SetFaceFocusEnable(enable);
}

void SvcSession::SetCurrentUserInfo(const marl::video::UserInfo& info) {
  m_currentUserInfo = info;
  m_subscribeHelper->SetCurrentUserInfo(info);
}

int SvcSession::MapToRequested(int userId) const {
  auto helper = m_subscribeHelper;
  return helper ? helper->GetRequestedId(userId) : userId;
}

void SvcSession::OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                              const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) {
  marl::video::VideoFrame copy = frame;
  int user = userId;
  if (!IsStreamIdEnable()) {
    auto focus = m_faceFocus;
    if (focus && static_cast<int>(properties.type) == 0) {
      std::vector<FocusRoi> faces;
      if (engineFrame) {
        zrtc::LocalRoi* rois = nullptr;
        int32_t count = 0;
        uint8_t flag = 0;
        engineFrame->GetLocalRois(&rois, &count, &flag);
        for (int32_t i = 0; rois && i < count && i < 64; ++i) {
          FocusRoi roi;
          roi.x = rois[i].x;
          roi.y = rois[i].y;
          roi.width = rois[i].width;
          roi.height = rois[i].height;
          roi.faceId = static_cast<int32_t>(rois[i].identify & 0xffffffff);
          faces.push_back(roi);
        }
      }
      copy.renderRect = focus->CropRemoteFrame(userId, copy, faces);
    }
    user = MapToRequested(userId);
  }
  onVideoFrame(talkId, user, properties, copy);
}

// Delivery stream controls and the SFU forwarders.

int SvcSession::StartDeliveryStream() { return EngineOrThrow()->StartDeliveryStream(); }

int SvcSession::UpdateLocalStreamParm(int width, int height, int frameRate) {
  return EngineOrThrow()->UpdateLocalStream(width, height, frameRate);
}

int SvcSession::StopDeliveryStream() { return EngineOrThrow()->StopDeliveryStream(); }

void SvcSession::NotifyChannelJoin(marl::video::SfuErrorCode code, const marl::video::DataBuffer& data) {
  if (auto engine = m_svcEngine) engine->OnJoin(code, data);
}
void SvcSession::NotifyChannelStatus(marl::video::SfuChannelReconnectedStatus status, marl::video::SfuErrorCode code) {
  if (auto engine = m_svcEngine) engine->OnReconnect(status, code);
}
void SvcSession::NotifyChannelLeft(int reason) {
  if (auto engine = m_svcEngine) engine->OnLeave(reason);
}
void SvcSession::NotifySubscribeResponse(marl::video::SfuErrorCode code, int ccid,
                                         const marl::video::DataBuffer& data) {
  if (auto engine = m_svcEngine) engine->OnSubscribe(code, ccid, data);
}
void SvcSession::NotifySelfSubscribe(const std::vector<marl::video::SfuSelfSubscribedInfoUnit>& units) {
  if (auto engine = m_svcEngine) engine->OnSelfSubscribe(units);
}
void SvcSession::NotifyBitrateSuggest(const marl::video::SfuNetworkSuggestInfo& info) {
  if (auto engine = m_svcEngine) engine->OnBitrateSuggest(info);
}
void SvcSession::NotifyRecvNetStatistics(const marl::video::SfuNetStatistics& stats) {
  if (auto engine = m_svcEngine) engine->OnRecvNetStatistics(stats);
}
void SvcSession::NotifySendNetStatistics(const marl::video::SfuNetStatistics& stats) {
  if (auto engine = m_svcEngine) engine->OnSendNetStatistics(stats);
}
void SvcSession::NotifySendReport(const marl::video::SfuNetSendStatistics& report) {
  if (auto engine = m_svcEngine) engine->OnSendReport(report);
}
void SvcSession::NotifyMediaCache(int ms) {
  if (auto engine = m_svcEngine) engine->OnReportMediaCache(ms);
}
void SvcSession::PushVideoNetData(const marl::video::MediaData& data, int a, long long b) {
  if (auto engine = m_svcEngine) engine->PushVideoNetData(data, a, b);
}
void SvcSession::PushVideoNetSignal(const marl::video::DataBuffer& data) {
  if (auto engine = m_svcEngine) engine->PushVideoNetSignal(data);
}
void SvcSession::NotifyMssAddrReport(const std::string& address, marl::video::SfuAttendServerType type) {
  if (auto engine = m_svcEngine) engine->SetMssAddr(address, type);
}
void SvcSession::NotifyMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos) {
  if (auto engine = m_svcEngine) engine->NotifyMediaSync(infos);
}

void SvcSession::UpdateSfuReconnectStatus(marl::video::SfuChannelReconnectedStatus status) {
  if (m_abnormalEvent) m_abnormalEvent->OnReconnectStatusChange(static_cast<int>(status));
}

std::string SvcSession::AutoDumpFolderName() const {
  return DumpFolderName(m_sessionInfo.meetingNumber, m_sessionInfo.joinTime);
}

void SvcSession::StartAutoDump() {
  auto engine = EngineOrThrow();
  if (!m_autoDumpConfig.enable) {
    engine->StopDump();
    return;
  }
  std::error_code error;
  const std::filesystem::path base = std::filesystem::u8path(m_autoDumpConfig.path);
  if (m_autoDumpConfig.path.empty() || !std::filesystem::exists(base, error)) {
    m_logger->Warn("StartAutoDump, path [{}] not exists", m_autoDumpConfig.path);
    return;
  }
  const auto folder = base / AutoDumpFolderName();
  if (!std::filesystem::exists(folder, error)) std::filesystem::create_directories(folder, error);
  engine->StartDump(folder.string());
}

void SvcSession::SetEngineDumpPath(const marl::video::DumpParams&) {
  if (auto engine = m_svcEngine) engine->ReservedQuery();
}

void SvcSession::MaskToGray(marl::video::VideoFrame& frame) {
  if (IsStreamIdEnable()) return;
  int displayWidth = 0;
  int displayHeight = 0;
  if (auto focus = m_faceFocus) {
    frame.renderRect = focus->GetFocusCrop(frame);
    const auto local = focus->GetUserFocusInfo(FaceFocus::kLocalId);
    displayWidth = local.displayWidth;
    displayHeight = local.displayHeight;
  }
  std::lock_guard lock(m_videoAiMutex);
  if (!m_videoAi || m_bGrayNaFace) return;
  auto& mask = frame.mask;
  auto& gray = frame.gray;
  if (!mask.hasValidInfo || mask.data == 0 || mask.dataLen <= 0) return;
  if (displayWidth > 0 && displayHeight > 0 && displayHeight < gray.height && displayWidth < gray.width) {
    gray.width = displayWidth;
    gray.height = displayHeight;
    gray.stride = displayWidth;
    gray.dataLen = displayWidth * displayHeight;
  }
  if (m_videoAi->MaskToGray(mask, gray) == 0) gray.hasValidInfo = true;
  m_logger->Debug(
      "MaskToGray session talkId={} mask.width={} mask.height={} mask.dataSize={} gray.width={} gray.height={} "
      "gray.dataSize={} gray.hasValidInfo={}",
      m_talkId, mask.width, mask.height, mask.dataLen, gray.width, gray.height, gray.dataLen, gray.hasValidInfo);
}

int SvcSession::RequestKeyFrame() {
  m_logger->Warn("SvcEngine not support request key frame");
  return -1;
}

}  // namespace marl::business::talk::media::video
