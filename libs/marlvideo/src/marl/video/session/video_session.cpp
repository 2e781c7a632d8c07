#include "marl/video/session/video_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/video/session/video_sink.h"

namespace marl::business::talk::media::video {

namespace {
constexpr const char* kUseAgentKey = "general.remote_desktop.use_agent";

bool ReadUseAgent() {
  bool value = false;
  marl::base::profile::UserProfileGet(kUseAgentKey, value);
  return value;
}
}  // namespace

bool SessionCursorState::UpdateIfChanged(int userId, const marl::video::CursorFrame& frame) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
  const size_t size = frame.data.size > 0 && bytes ? static_cast<size_t>(frame.data.size) : 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_cache.find(userId);
  if (it != m_cache.end() && it->second.image->size() == size &&
      (size == 0 || std::memcmp(it->second.image->data(), bytes, size) == 0)) {
    return false;
  }
  if (it == m_cache.end() && size == 0) return false;
  auto image = std::make_shared<std::vector<uint8_t>>(bytes, bytes + size);
  if (it != m_cache.end() && it->second.handedOut) {
    const auto& old = it->second.image;
    bool known = std::any_of(m_retired.begin(), m_retired.end(), [&](const auto& kept) { return *kept == *old; });
    if (!known) m_retired.push_back(old);
  }
  Entry entry{frame, image, false};
  entry.frame.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(image->data()));
  entry.frame.data.size = static_cast<int>(size);
  m_cache[userId] = std::move(entry);
  return true;
}

marl::video::CursorFrame SessionCursorState::HandOut(int userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_cache.find(userId);
  if (it == m_cache.end()) return {};
  it->second.handedOut = true;
  return it->second.frame;
}

bool SessionCursorState::IsHidden(int userId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_hidden.find(userId);
  return it != m_hidden.end() && it->second;
}

void SessionCursorState::SetHidden(int userId, bool hidden) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hidden[userId] = hidden;
}

std::vector<int> SessionCursorState::ShowAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int> users;
  for (auto& [user, hidden] : m_hidden) {
    hidden = false;
    users.push_back(user);
  }
  return users;
}

bool SessionCursorState::RemoteInput() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_remoteInput;
}

void SessionCursorState::SetRemoteInput(bool state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_remoteInput = state;
}

std::size_t SessionCursorState::RetiredCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_retired.size();
}

VideoSession::VideoSession(int talkId, marl::video::VideoType type,
                           const std::shared_ptr<marl::base::threading::Executor>& executor,
                           const std::shared_ptr<VideoFrameMemoryPool>& framePool,
                           const std::shared_ptr<FrameManager>& frameManager)
    : m_talkId(talkId),
      m_type(type),
      m_framePool(framePool),
      m_frameManager(frameManager),
      m_profileService(marl::base::profile::ProfileManager::GetService()),
      m_executor(executor),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")),
      m_createdAtMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()) {}

VideoSession::~VideoSession() = default;

void VideoSession::Init() {
  std::weak_ptr<VideoSession> weak = shared_from_this();
  try {
    auto device = marl::base::module::ModuleManager::GetInstance()->Get<marl::camera_device::Device>();
    m_cameraChangedConnection = device->GetSignals().onCurrentUsedCameraChanged.Connect(
        [weak](const std::string& deviceId) {
          if (auto self = weak.lock()) self->OnCameraChanged(deviceId);
        },
        marl::base::threading::Fiber::GetCallbackExecutor(), "video.init.onCurrentUsedCameraChanged");
  } catch (const marl::base::exception::MarlException&) {
    m_logger->Info("device module not found");
  }
  m_connections.emplace_back(m_profileService->onProfileChanged.Connect(
      [weak](const std::string&, const std::string& key) {
        if (auto self = weak.lock()) self->OnProfileChanged(key);
      },
      marl::base::threading::Fiber::GetLogicExecutor(), "video.OnProfileChanged"));
  m_bUseAgent = ReadUseAgent();
  m_logger->Info("VideoSession useAgent={}", m_bUseAgent);
}

void VideoSession::OnCameraChanged(const std::string& deviceId) {
  if (m_cameraDeviceId.empty() && !deviceId.empty()) {
    EmitVideoEvent(static_cast<marl::video::VideoEvent>(9));
  } else if (!m_cameraDeviceId.empty() && deviceId.empty()) {
    EmitVideoEvent(static_cast<marl::video::VideoEvent>(10));
  }
  m_cameraDeviceId = deviceId;
  m_logger->Info("video session, update deviceId=[{}], talkId=[{}] type=[{}]", deviceId, m_talkId,
                 static_cast<int>(m_type));
}

void VideoSession::OnProfileChanged(const std::string& key) {
  if (key != kUseAgentKey || m_type != marl::video::VideoType::Share || m_bStarted) return;
  m_bUseAgent = ReadUseAgent();
  m_logger->Info("OnProfileChanged useAgent change to {}", m_bUseAgent);
}

void VideoSession::PushVideoNetData(const std::vector<uint8_t>&, marl::video::NetStreamType) {}

std::map<int, int> VideoSession::GetRemoteSignalLevel() { return {}; }

void VideoSession::OnSessionStart() {
  m_bStarted = true;
  m_logger->Info("on session start, talkId={} type={}", m_talkId, static_cast<int>(m_type));
}

void VideoSession::OnSessionStop() {
  m_bStarted = false;
  m_bUseAgent = ReadUseAgent();
  m_logger->Info("on session stop, talkId={} type={} useAgent={}", m_talkId, static_cast<int>(m_type), m_bUseAgent);
  EmitVideoEvent(static_cast<marl::video::VideoEvent>(1));
}

void VideoSession::UpdateSendResolution(const marl::video::Resolution& resolution) {
  m_logger->Info("update resolution, talkId={} type={} oldRes={}x{} newRes={}x{}", m_talkId, static_cast<int>(m_type),
                 m_sendResolution.width, m_sendResolution.height, resolution.width, resolution.height);
  m_sendResolution = resolution;
}

void VideoSession::EmitVideoEvent(marl::video::VideoEvent event) { onVideoEvent(m_talkId, m_type, m_direction, event); }

void VideoSession::EmitCpuStatus(marl::video::SfuCpuStatus status) { onSfuCpuStatus(m_talkId, status); }

int VideoSession::CalcSignalStrength(const marl::video::VideoStreamStats& stats) {
  int level = stats.send.enable ? std::min(stats.send.signalStrength, 3) : 3;
  for (const auto& recv : stats.recvList) level = std::min(level, recv.signalStrength);
  return level;
}

}  // namespace marl::business::talk::media::video
