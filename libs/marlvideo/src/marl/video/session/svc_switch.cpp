#include "marl/video/session/svc_switch.h"

#include <atomic>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::video {

namespace {

bool LocalMssProfile() {
  int value = 0;
  marl::base::profile::ProfileGet("general.local_mss.enable", value);
  return value != 0;
}

long long NextActionId() {
  static std::atomic<long long> next{1};
  return next.fetch_add(1);
}

}  // namespace

SvcSwitchReceiver::SvcSwitchReceiver(int talkId, int userId)
    : onMediaData(std::make_shared<marl::base::threading::Signal<void(const marl::video::MediaDataFrame&)>>()),
      m_talkId(talkId),
      m_userId(userId),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_logger->Info("SvcSwitchReceiver={} Construction, talkId={} userId={}", static_cast<const void*>(this), talkId,
                 userId);
  m_localMssEnable = LocalMssProfile();
}

SvcSwitchReceiver::~SvcSwitchReceiver() {
  m_logger->Info("SvcSwitchReceiver={} DisConstruction", static_cast<const void*>(this));
  onMediaData.reset();
}

int SvcSwitchReceiver::TalkId() const {
  std::lock_guard lock(m_talkMutex);
  return m_talkId;
}

int SvcSwitchReceiver::UserId() const {
  std::lock_guard lock(m_userMutex);
  return m_userId;
}

int SvcSwitchReceiver::OnSwitchMediaData(const uint8_t* data, int length, const zrtc::SwitchMediaInfo& info) {
  if (!m_localMssEnable) return 0;
  marl::video::MediaDataFrame frame;
  frame.datas.push_back({static_cast<long long>(reinterpret_cast<uintptr_t>(data)), length, 0});
  frame.priority = static_cast<int>(info.priority);
  frame.timestamp = static_cast<long long>(info.timestamp);
  frame.keyFlag = info.keyFlag ? 1 : 0;
  frame.cursorImageFlag = info.cursorImageFlag ? 1 : 0;
  if (m_packets % 30 == 0) {
    m_logger->Debug(
        "receiver={} talkId={} userId={} on switch media data, timestamp={} cursorImageFlag={} keyFlag={} "
        "priority={}",
        static_cast<const void*>(this), TalkId(), UserId(), frame.timestamp, frame.cursorImageFlag, frame.keyFlag,
        frame.priority);
  }
  ++m_packets;
  if (auto signal = onMediaData) (*signal)(frame);
  return 0;
}

SvcSwitchSender::SvcSwitchSender(int talkId, int userId)
    : onCmdData(std::make_shared<marl::base::threading::Signal<void(const marl::video::DataBuffer&)>>()),
      m_talkId(talkId),
      m_userId(userId),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_logger->Info("SvcSwitchSender={} Construction, talkId={} userId={}", static_cast<const void*>(this), talkId,
                 userId);
  m_localMssEnable = LocalMssProfile();
}

SvcSwitchSender::~SvcSwitchSender() {
  m_logger->Info("SvcSwitchSender={} DisConstruction", static_cast<const void*>(this));
  onCmdData.reset();
}

int SvcSwitchSender::TalkId() const {
  std::lock_guard lock(m_idMutex);
  return m_talkId;
}

int SvcSwitchSender::OnSwitchSelfSubscribe(const std::vector<zrtc::SwitchSubscribeRequest>& entries) {
  m_logger->Info("OnSwitchSelfSubscribe = {}", static_cast<const void*>(this));
  marl::video::SwitchSubscribeEntry entry;
  entry.id = NextActionId();
  for (const auto& request : entries) {
    entry.infos.push_back({request.values[0], request.values[1], request.values[2], request.values[3]});
  }
  marl::video::SwitchSubscribeAction action;
  action.entries.push_back(std::move(entry));
  onSelfSubscribe(action);
  return 0;
}

int SvcSwitchSender::OnSwitchCmdData(const uint8_t* data, int length) {
  // One line for the first packet and every 100th: the switcher sends many.
  if (m_packets % 100 == 0) {
    m_logger->Info("SvcSwitchSender={} OnSwitchCmdData, local_mss_enable= {}", static_cast<const void*>(this),
                   m_localMssEnable);
  }
  if (!m_localMssEnable) {
    ++m_packets;
    return 0;
  }
  if (m_packets % 30 == 0) m_logger->Debug("sender={} on recv switch cmd data", static_cast<const void*>(this));
  ++m_packets;
  marl::video::DataBuffer buffer{static_cast<long long>(reinterpret_cast<uintptr_t>(data)), length};
  if (auto signal = onCmdData) (*signal)(buffer);
  return 0;
}

}  // namespace marl::business::talk::media::video
