/*
 * Ties the module interface to the per-cast sessions. TouchControlImpl implements TouchControl and
 * holds a TouchSessionManager, whose methods largely mirror its own; the manager keeps the
 * sessions in a map beside the last monitor and capture data. Both constructors take an injector
 * factory, defaulting to RemoteCtrlClient::DefaultInjectors, so another way of injecting input can
 * be passed in.
 */
#pragma once

// The touch-control module: one touch session per cast id.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "marl/touch_control/touch_control.h"
#include "marl/touch_control/touch_session.h"

namespace marl::base::log {
class Logger;
}

namespace marl::touch_control {

class TouchSessionManager {
 public:
  explicit TouchSessionManager(InjectorFactory injectors = RemoteCtrlClient::DefaultInjectors);

  bool CreateTouchControlTask(int castId, const RemoteInputInfo& info);
  bool DestroyTouchControlTask(int castId);
  RemoteInputInfoResult GetTouchControlTaskInfo(int castId);
  bool SetDpxMonitorInfo(long long handle, const ScreenRect& rect);
  void UpdateTouchControlTalkId(int castId, int talkId);
  void SetCaptureTargetInfo(int talkId, long long handle, bool isDesktop);
  void ClearAllSession();

 private:
  // TouchSession's destructor is protected and not virtual, so the result must start as a
  // shared_ptr of the concrete session type. Its stored deleter then destroys the whole object,
  // even when the last owner is a base pointer.
  std::shared_ptr<TouchSession> MakeSession(int castId, const RemoteInputInfo& info);

  InjectorFactory m_injectors;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::mutex m_mutex;
  std::unordered_map<int, std::shared_ptr<TouchSession>> m_sessions;
  ScreenRect m_monitorRect;
  long long m_monitorHandle = 0;
  long long m_captureHandle = 0;
  bool m_captureIsDesktop = false;
};

// Must be owned by a shared_ptr before shared_from_this is called; otherwise that call throws.
class TouchControlImpl : public TouchControl, public std::enable_shared_from_this<TouchControlImpl> {
 public:
  explicit TouchControlImpl(InjectorFactory injectors = RemoteCtrlClient::DefaultInjectors);

  void OnStart() override;
  void OnStop() override;

  TouchControlSignals& GetSignals() override { return m_signals; }
  bool CreateTouchControlTask(int castId, const RemoteInputInfo& info) override;
  bool DestroyTouchControlTask(int castId) override;
  bool UpdateTouchControlCodecInfo(int castId, const RemoteInputCodecInfo& info) override;
  RemoteInputInfoResult GetTouchControlTaskInfo(int castId) override;
  bool SetDpxMonitorInfo(long long monitorHandle, const ScreenRect& rect) override;
  void UpdateTouchControlTalkId(int castId, int talkId) override;
  void SetCaptureTargetInfo(int talkId, long long captureHandle, bool wholeDisplay) override;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  TouchControlSignals m_signals;
  std::shared_ptr<TouchSessionManager> m_manager;
};

}  // namespace marl::touch_control
