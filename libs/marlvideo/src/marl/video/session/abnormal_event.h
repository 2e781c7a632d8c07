#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "zrtc/video_engine.h"

namespace marl::abnormal_event {
class AbnormalEvent;
struct AbnormalReport;
}  // namespace marl::abnormal_event
namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// An SVC session's detector of picture problems worth one report to the
// framework's abnormal-event module: black pictures sent or received and
// frozen reception lasting 10 s (uploaded only while the SFU channel status
// is 501, reconnected), a capture failure (once), and send or receive sizes
// below the requested ones (at most one report per side each 300 s). Video
// sessions (type 0) use the "Video…" report ids, the others "Share…". Each
// mark lasts the session: a video session reports a sent black picture once,
// a user's received black pictures once, a user's frozen reception once.
// Called on the logic executor only; no lock of its own.
class AbnormalEvent : public std::enable_shared_from_this<AbnormalEvent> {
 public:
  static constexpr int64_t kRunMs = 10000;
  static constexpr int64_t kResolutionSpanMs = 300000;
  static constexpr int kReconnected = 501;

  // `nowMs`: wall-clock milliseconds (the system clock when empty).
  AbnormalEvent(int talkId, int type, const std::string& meetingId, int userId, const std::string& meetingNumber,
                std::function<int64_t()> nowMs = {});
  ~AbnormalEvent();

  void CheckSendBlackScreen(int fps);
  void CheckRecvBlackScreen(int userId, int fps);
  void UploadRecvBlackScreen(const std::string& event);
  void CheckRecvFrozen(int userId, int width, int height, int frozenRate);
  void CheckCaptureFailed();
  void CheckSendLowerResolution(int subWidth, int subHeight, int sendWidth, int sendHeight,
                                zrtc::ResolutionLimitType reason);
  void CheckRecvLowerResolution(int userId, int subWidth, int subHeight, int recvWidth, int recvHeight,
                                zrtc::ResolutionLimitType reason);
  void OnReconnectStatusChange(int status);

 private:
  std::string Id(const char* video, const char* share) const { return m_type == 0 ? video : share; }
  marl::abnormal_event::AbnormalReport Report(const std::string& id) const;
  void Upload(const marl::abnormal_event::AbnormalReport& report);
  // True once a run of `start` has lasted kRunMs (the run then restarts).
  bool RunCompleted(int64_t& start);

  const int m_talkId;
  const int m_type;
  const std::string m_meetingId;
  const int m_userId;
  const std::string m_meetingNumber;
  std::shared_ptr<marl::abnormal_event::AbnormalEvent> m_module;
  std::function<int64_t()> m_now;
  int64_t m_sendBlackStart = 0;
  bool m_sendBlackReported = false;
  std::set<int> m_recvBlackReported;  // user ids
  std::unordered_map<int, int64_t> m_recvBlackStart;
  std::set<int> m_frozenReported;
  std::unordered_map<int, int64_t> m_frozenStart;
  std::unordered_map<int, int64_t> m_lastResolutionReport;  // 0 send side, 1 receive side
  bool m_captureFailureReported = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  int m_reconnectStatus = kReconnected;
};

}  // namespace marl::business::talk::media::video
