#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_frame_types.h"
#include "zrtc/video_switch.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// The switched media of one remote user, republished per packet as a
// MediaDataFrame (pointing into the caller's bytes) on the switcher's thread.
// Relays only while "general.local_mss.enable" was on at construction.
class SvcSwitchReceiver final : public zrtc::ISwitchReceiver {
 public:
  SvcSwitchReceiver(int talkId, int userId);
  ~SvcSwitchReceiver() override;

  int OnSwitchMediaData(const uint8_t* data, int length, const zrtc::SwitchMediaInfo& info) override;

  int TalkId() const;
  int UserId() const;
  bool LocalMssEnabled() const { return m_localMssEnable; }

  std::shared_ptr<marl::base::threading::Signal<void(const marl::video::MediaDataFrame&)>> onMediaData;

 private:
  int m_talkId;
  int m_userId;
  int m_packets = 0;
  mutable std::mutex m_talkMutex;
  mutable std::mutex m_userMutex;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_localMssEnable = false;
};

// Self-subscription requests and command data for one user id, from the
// switcher's thread. Command data is relayed only while
// "general.local_mss.enable" was on at construction; self-subscriptions
// always are, as an action whose id is a per-process sequence number.
class SvcSwitchSender final : public zrtc::ISwitchSender {
 public:
  SvcSwitchSender(int talkId, int userId);
  ~SvcSwitchSender() override;

  int OnSwitchSelfSubscribe(const std::vector<zrtc::SwitchSubscribeRequest>& entries) override;
  int OnSwitchCmdData(const uint8_t* data, int length) override;

  int TalkId() const;
  int UserId() const { return m_userId; }

  std::shared_ptr<marl::base::threading::Signal<void(const marl::video::DataBuffer&)>> onCmdData;
  marl::base::threading::AsyncSignal<marl::video::SwitchSubscribeAction> onSelfSubscribe;

 private:
  int m_talkId;
  const int m_userId;
  int m_packets = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  mutable std::mutex m_idMutex;
  bool m_localMssEnable = false;
};

}  // namespace marl::business::talk::media::video
