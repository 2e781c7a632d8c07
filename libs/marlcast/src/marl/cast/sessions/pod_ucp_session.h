#pragma once

// The session of a USB casting pod that is a UCP client of this computer's
// TLS UCP server (protocol type 2, pod flag set, filed under the pod's client
// handle), steered with "/dpxctl/v1/..." messages that are sent without
// awaiting answers. HARDWARE_CODED: starts and stops the pod's share with the
// button-mode toggle, follows its reported screen state (a fresh cast id per
// start), offers the computer's V2 touch server on the virtual network, mutes
// the pod's share audio with the voice switch and maps its link reports into
// the connection state. SOFTWARE_CODED: the pod's button becomes a button
// action and the pod is told whether the computer's own cast runs.
//
// Threads: operations and the receive handler run on the framework's logic
// executor without a lock; touch work runs on the worker executor and reads
// the cast id and screen size as atomics. The audio start body carries the
// SRTP key line and is never logged.

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/touch_control/touch_control_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::touch_control {
class TouchControl;
}

namespace marl::cast {

class PodUcpSession : public CastSession, public std::enable_shared_from_this<PodUcpSession> {
 public:
  PodUcpSession(long long handle, int kind, bool onPod);
  ~PodUcpSession() override;

  marl::base::threading::AsyncSignal<CastState> onCastStateChanged;
  marl::base::threading::AsyncSignal<> onCastButtonModeAction;
  marl::base::threading::AsyncSignal<bool> onCastAudioShareStateChanged;
  marl::base::threading::AsyncSignal<int> onUpdateCastId;
  marl::base::threading::AsyncSignal<int, bool> onReqTouchServerAction;

  void Init() override;
  void UnInit() override;
  void SetCastId(int castId) override;
  void SetClientHandle(long long clientHandle) override;
  void UpdateCastType(CastType type) override;
  void SetSoftCastState(bool on) override;
  bool StartCast() override;
  bool StopCast(bool notify) override;
  bool SetEnableCastVoice(bool enable) override;
  bool ReConnect() override;
  void DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                   const std::string& key) override;

  void DealUcpRecvData(long long clientHandle, const marl::cast_transfer::UcpMessageInfo& message);
  // Worker executor.
  void DealReqTouchControlAction(int castId, bool create);

  // {"code":0,"reverse_control":<found>[,"iocontrol":{"touch":…,"keyboard":…}]}.
  static std::string MakeTouchCapabilityBody(const marl::touch_control::RemoteInputInfoResult& task);

  CastType GetCastType() const { return m_castType; }
  CastState GetCastState() const { return m_castState; }
  int GetScreenWidth() const { return m_iScreenWidth.load(); }
  int GetScreenHeight() const { return m_iScreenHeight.load(); }

 private:
  bool Send(const char* sender, const std::string& url, const std::string& body, bool& sent);
  bool QueryHardScreenShareMuteStatus();
  bool QueryHardScreenShareStatus();
  bool SetHardScreenShareStatus(bool start);
  bool SetHardScreenShareMuteStatus(bool mute);
  bool NotifyTouchControlInfo(const marl::touch_control::RemoteInputInfoResult& task);
  void ParseNotifyStatusUpdate(const marl::cast_transfer::UcpMessageInfo& message);
  void ParseQueryStatusReport(const marl::cast_transfer::UcpMessageInfo& message);
  std::string ParseSoftWareCapability(const marl::cast_transfer::UcpMessageInfo& message);
  void ScreenStarted();
  void ScreenStopped();
  void UpdateHardScreenSize(int width, int height);
  void UpdateCastState(CastState state, bool notify, bool force);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::touch_control::TouchControl> m_touchControl;
  std::atomic<int> m_iScreenWidth{1920};
  std::atomic<int> m_iScreenHeight{1080};
  std::atomic<int> m_aCastId{0};
  std::atomic<long long> m_aHandle;  // the client handle, read by the touch work too
  std::string m_strLastScreenState;  // the pod's last "screen_state" report
};

}  // namespace marl::cast
