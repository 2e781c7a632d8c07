#pragma once

// One touch-control task: the transport the room's touch data arrive on and
// the remote-control client(s) that inject them.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
namespace marl::tcp_server {
class TcpServer;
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
  // Logs the rectangle and keeps it unless it is empty (false, warned).
  bool StoreHardcoded(const ScreenRect& rect, marl::base::log::Logger& logger);

  const int m_iCastId;
  std::atomic<int> m_iTalkId{0};
  mutable std::mutex m_infoMutex;  // m_info: localPort is written while the module reads
  RemoteInputInfo m_info;
  long long m_captureHandle = 0;
  bool m_captureIsDesktop = false;
  ScreenRect m_hardcoded;  // the last valid one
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

// Version 2: the computer listens on a TCP server of the TCP server module
// (the first free port of "share.touch.port") and keeps one client per
// accepted room connection.
class PcClientV2Session final : public TouchSession, public std::enable_shared_from_this<PcClientV2Session> {
 public:
  PcClientV2Session(int castId, const RemoteInputInfo& info,
                    const InjectorFactory& injectors = RemoteCtrlClient::DefaultInjectors);
  bool StartTask() override;
  bool StopTask() override;
  bool SetHardcodedScreenInfo(const ScreenRect& rect) override;
  void DealVideoWindowId(long long handle, bool isDesktop) override;
  virtual ~PcClientV2Session();

  long long ServerChannelId() const { return m_iTouchControlChannelId; }

  // The ports of a "share.touch.port" text: the integers of its "port"
  // array in order; empty for anything else.
  static std::vector<int> ParsePorts(const std::string& text);

 private:
  void RegisterSignals();
  void OnOpen(int channelId, long long clientHandle);
  void OnClose(long long clientHandle);
  void OnRecvData(long long clientHandle, const std::string& data);
  void DealVideoScreenInfo(int talkId, const marl::video::VideoScreenInfo& info);
  // Where the room must connect from; empty: any address.
  std::string ExpectedPeer() const;

  InjectorFactory m_injectors;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::video::Video> m_video;
  std::shared_ptr<marl::tcp_server::TcpServer> m_tcpServer;
  std::vector<marl::base::threading::SignalConnection> m_connections;
  std::atomic<long long> m_iTouchControlChannelId{0};
  std::mutex m_clientsMutex;  // m_mapCtrlInfo: data arrive on the logic executor, StopTask anywhere
  std::map<long long, std::shared_ptr<RemoteCtrlClient>> m_mapCtrlInfo;
  std::optional<marl::video::VideoScreenInfo> m_lastReport;  // handed to later clients
};

// The screen report of a hard-coded cast: both areas the given rectangle.
marl::video::VideoScreenInfo HardcodedScreenInfo(const ScreenRect& rect);

}  // namespace marl::touch_control
