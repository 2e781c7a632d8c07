#pragma once

// One touch-control task: the transport the room's touch data arrive on and
// the remote-control client(s) that inject them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/touch_control/remote_ctrl_client.h"
#include "marl/touch_control/touch_control_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::video {
class Video;
}

namespace marl::touch_control {

// What a session's remote-control clients inject through.
using InjectorFactory = std::function<RemoteCtrlClient::Injectors()>;

class TouchSession {
 public:
  TouchSession(int castId, const RemoteInputInfo& info) : m_iCastId(castId), m_info(info) {}

  virtual bool StartTask() = 0;
  virtual bool StopTask() = 0;
  virtual bool SetHardcodedScreenInfo(const ScreenRect& rect) {
    (void)rect;
    return false;
  }
  virtual void DealVideoWindowId(long long handle, bool isDesktop) {
    (void)handle;
    (void)isDesktop;
  }

  int CastId() const { return m_iCastId; }
  int TalkId() const { return m_iTalkId; }
  void SetTalkId(int talkId) { m_iTalkId = talkId; }
  RemoteInputInfo Info() const {
    std::lock_guard lock(m_infoMutex);
    return m_info;
  }

 protected:
  ~TouchSession() = default;

  const int m_iCastId;
  std::atomic<int> m_iTalkId{0};
  mutable std::mutex m_infoMutex;  // m_info: localPort is written while the module reads
  RemoteInputInfo m_info;
  long long m_captureHandle = 0;
  bool m_captureIsDesktop = false;
};

// Versions 1 and 3: the computer connects out on a cast-transfer data
// channel and one client takes the bytes.
class ChannelTouchSession : public TouchSession, public std::enable_shared_from_this<ChannelTouchSession> {
 public:
  bool StartTask() override;
  bool StopTask() override;
  bool SetHardcodedScreenInfo(const ScreenRect& rect) override;
  void DealVideoWindowId(long long handle, bool isDesktop) override;
  virtual ~ChannelTouchSession();

  long long ChannelId() const { return m_channelId; }

 protected:
  ChannelTouchSession(int castId, const RemoteInputInfo& info, int version, const char* tag,
                      const InjectorFactory& injectors);

 private:
  void DealVideoScreenInfo(int talkId, const marl::video::VideoScreenInfo& info);
  void RegisterSignals();

  const int m_version;  // 1 or 3
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::video::Video> m_video;
  std::vector<marl::base::threading::SignalConnection> m_connections;
  ScreenRect m_hardcoded;
  std::atomic<long long> m_channelId{0};
  std::unique_ptr<RemoteCtrlClient> m_client;
};

class PcClientV1Session final : public ChannelTouchSession {
 public:
  PcClientV1Session(int castId, const RemoteInputInfo& info,
                    const InjectorFactory& injectors = RemoteCtrlClient::DefaultInjectors);
};

class PcClientV3Session final : public ChannelTouchSession {
 public:
  PcClientV3Session(int castId, const RemoteInputInfo& info,
                    const InjectorFactory& injectors = RemoteCtrlClient::DefaultInjectors);
};

// The screen report of a hard-coded cast: both areas the given rectangle.
marl::video::VideoScreenInfo HardcodedScreenInfo(const ScreenRect& rect);

}  // namespace marl::touch_control
