/*
 * Turns frame rate, freeze, size and capture readings for one talk and stream type into reports
 * for the abnormal event module. Black screen and freeze checks need a bad state to last, which
 * RunCompleted measures, and they upload only while the last reconnect status is kReconnected.
 * Lower resolution reports are limited by a time span, and a capture failure is uploaded once.
 * There is no timer here: time is looked at only when a check is called, so a run cannot complete
 * without further readings. No locks are taken either, so callers must not overlap their calls.
 */
#include "marl/video/session/abnormal_event.h"

#include <chrono>
#include <utility>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"

namespace marl::business::talk::media::video {

namespace {

// The text is uploaded as the reason field, so a change of wording changes the report data. A
// value outside 0 to 2 gives an empty string, and the field is still sent.
std::string ReasonText(zrtc::ResolutionLimitType reason) {
  switch (static_cast<int>(reason)) {
    case 0: return "unknow";
    case 1: return "CPU performance limit";
    case 2: return "bandwith limit";
    default: return "";
  }
}

std::string SizeText(int width, int height) { return std::to_string(width) + "*" + std::to_string(height); }

}  // namespace

AbnormalEvent::AbnormalEvent(int talkId, int type, const std::string& meetingId, int userId,
                             const std::string& meetingNumber, std::function<int64_t()> nowMs)
    : m_talkId(talkId),
      m_type(type),
      m_meetingId(meetingId),
      m_userId(userId),
      m_meetingNumber(meetingNumber),
      m_now(std::move(nowMs)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  // The checks call m_now without testing it, so an empty function has to be replaced here. The
  // default gives milliseconds since the epoch; a clock passed in must also count in milliseconds,
  // as kRunMs and kResolutionSpanMs are compared with its differences.
  if (!m_now) {
    m_now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // The lookup is made once. If it yields null, Upload drops every report for the life of this
  // object, while the checks go on logging and keeping their state.
  m_module = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::abnormal_event::AbnormalEvent>(true).lock();
}

AbnormalEvent::~AbnormalEvent() = default;

marl::abnormal_event::AbnormalReport AbnormalEvent::Report(const std::string& id) const {
  marl::abnormal_event::AbnormalReport report;
  report.kind = "Abnormal";
  report.name = id;
  // Without a meeting id the number and the user id are left out too, so a report carries either
  // all three fields or none of them.
  if (!m_meetingId.empty()) {
    report.fields["meeting_id"] = m_meetingId;
    report.fields["meeting_num"] = m_meetingNumber;
    report.fields["user_id"] = std::to_string(m_userId);
  }
  return report;
}

void AbnormalEvent::Upload(const marl::abnormal_event::AbnormalReport& report) {
  if (m_module) m_module->ReportAbnormal(report);
}

// Measures how long a bad state has lasted, with 0 in start meaning that no run is open. If the
// first bad reading comes at 5000, start becomes 5000, and the first call at or after 5000 +
// kRunMs returns true. Start then goes back to 0, so the next bad reading opens a new run. Callers
// set start to 0 on a good reading, which makes the run continuous.
bool AbnormalEvent::RunCompleted(int64_t& start) {
  const int64_t now = m_now();
  if (start == 0) start = now;
  if (now - start < kRunMs) return false;
  start = 0;
  return true;
}

void AbnormalEvent::CheckSendBlackScreen(int fps) {
  m_logger->Debug("AbnormalEvent::CheckSendBlackScreen: talkId:{}, type:{}, fps:{}", m_talkId, m_type, fps);
  // Only type 0 stops after its first completed run. Other types keep measuring and can report
  // again after each further run.
  if (m_sendBlackReported && m_type == 0) return;
  if (fps != 0) {
    m_sendBlackStart = 0;
    return;
  }
  if (!RunCompleted(m_sendBlackStart)) return;
  m_sendBlackReported = true;
  if (m_reconnectStatus != kReconnected) return;
  const auto report = Report(Id("VideoUpBlackAbnormal", "ShareUpBlackAbnormal"));
  m_logger->Info("AbnormalEvent::CheckSendBlackScreen, uploadId:{}", report.name);
  Upload(report);
}

void AbnormalEvent::CheckRecvBlackScreen(int userId, int fps) {
  m_logger->Debug("AbnormalEvent::CheckRecvBlackScreen: talkId:{}, type:{}, userId:{}, fps:{}", m_talkId, m_type,
                  userId, fps);
  // Here the stop applies to every type, but separately for each user, so one user's black screen
  // does not hide another's.
  if (m_recvBlackReported.count(userId)) return;
  auto& start = m_recvBlackStart[userId];
  if (fps != 0) {
    start = 0;
    return;
  }
  if (!RunCompleted(start)) return;
  // The user is marked before the status test, so a run that completes while disconnected counts
  // as handled and is not uploaded later.
  m_recvBlackReported.insert(userId);
  if (m_reconnectStatus != kReconnected) return;
  const auto report = Report(Id("VideoDownBlackAbnormal", "ShareDownBlackAbnormal"));
  m_logger->Info("AbnormalEvent::CheckRecvBlackScreen, uploadId:{}, userId:{}", report.name, userId);
  Upload(report);
}

void AbnormalEvent::UploadRecvBlackScreen(const std::string& event) {
  auto report = Report(Id("VideoDownBlackAbnormal", "ShareDownBlackAbnormal"));
  m_logger->Info("AbnormalEvent::UploadRecvBlackScreen, event:{}", event);
  // Only this event is uploaded; others end at the log line. The call states a known cause, so it
  // goes by neither run time nor reconnect status.
  if (event != "forbid_hardware_codec") return;
  report.fields["reason"] = "Device don't support hardware codec.";
  Upload(report);
}

void AbnormalEvent::CheckRecvFrozen(int userId, int width, int height, int frozenRate) {
  m_logger->Debug("AbnormalEvent::CheckRecvFrozen: talkId:{}, type:{}, userId:{}, width:{}, height:{}, frozenRate:{}",
                  m_talkId, m_type, userId, width, height, frozenRate);
  auto& start = m_frozenStart[userId];
  // A run needs a rate above 40 and at least 921600 pixels. 1280x720 at 41 counts, while 960x540
  // (518400 pixels) resets the run at any rate. The cast comes before the multiplication so that
  // large sizes do not overflow int.
  if (frozenRate <= 40 || static_cast<int64_t>(width) * height < 1280 * 720) {
    start = 0;
    return;
  }
  // A completed run does not stop later ones, so a freeze that goes on is reported again after
  // another kRunMs.
  if (!RunCompleted(start)) return;
  m_frozenReported.insert(userId);
  if (m_reconnectStatus != kReconnected) return;
  auto report = Report(Id("VideoDownLagAbnormal", "ShareDownLagAbnormal"));
  report.fields["value"] = std::to_string(frozenRate);
  report.fields["object"] = std::to_string(userId);
  report.fields["width"] = std::to_string(width);
  report.fields["height"] = std::to_string(height);
  m_logger->Info("AbnormalEvent::CheckRecvFrozen, uploadId:{}, userId:{}, width:{}, height:{}, frozenRate:{}",
                 report.name, userId, width, height, frozenRate);
  Upload(report);
}

void AbnormalEvent::CheckCaptureFailed() {
  m_logger->Debug("AbnormalEvent::CheckCaptureFailed: talkId:{}, type:{}", m_talkId, m_type);
  if (m_captureFailureReported) {
    m_logger->Warn("AbnormalEvent::CheckCaptureFailed, uploaded, talkId:{}, type:{}", m_talkId, m_type);
    return;
  }
  const auto report = Report(Id("VideoCaptureAbnormal", "ShareFailedAbnormal"));
  m_logger->Info("AbnormalEvent::CheckCaptureFailed, talkId:{}, type:{}, uploadId:{}", m_talkId, m_type, report.name);
  Upload(report);
  m_captureFailureReported = true;
}

void AbnormalEvent::CheckSendLowerResolution(int subWidth, int subHeight, int sendWidth, int sendHeight,
                                             zrtc::ResolutionLimitType reason) {
  m_logger->Debug(
      "AbnormalEvent::CheckSendLowerResolution: talkId:{}, type:{}, subWidth:{}, subHeight:{}, sendWidth:{}, "
      "sendHeight:{}",
      m_talkId, m_type, subWidth, subHeight, sendWidth, sendHeight);
  const int64_t now = m_now();
  // Key 0 holds the last send report and key 1 the last receive report, so the two directions are
  // limited separately. A fresh entry skips the span test, which lets the first report through at
  // once.
  auto [it, fresh] = m_lastResolutionReport.emplace(0, 0);
  if (!fresh && now - it->second < kResolutionSpanMs) return;
  // Updated only when a report goes out, so suppressed calls do not lengthen the wait.
  it->second = now;
  auto report = Report(Id("VideoUpLowerResolutionAbnormal", "ShareUpLowerResolutionAbnormal"));
  report.fields["advance_resolution"] = SizeText(subWidth, subHeight);
  report.fields["practical_resolution"] = SizeText(sendWidth, sendHeight);
  report.fields["reason"] = ReasonText(reason);
  m_logger->Info("AbnormalEvent::CheckSendLowerResolution, talkId:{}, type:{}, uploadId:{}", m_talkId, m_type,
                 report.name);
  Upload(report);
}

void AbnormalEvent::CheckRecvLowerResolution(int userId, int subWidth, int subHeight, int recvWidth, int recvHeight,
                                             zrtc::ResolutionLimitType reason) {
  m_logger->Debug(
      "AbnormalEvent::CheckRecvLowerResolution: talkId:{}, type:{}, userId:{}, subWidth:{}, subHeight:{}, "
      "recvWidth:{}, recvHeight:{}",
      m_talkId, m_type, userId, subWidth, subHeight, recvWidth, recvHeight);
  const int64_t now = m_now();
  // The key does not include the user, so a report about one user also holds back those about
  // others until the span has passed.
  auto [it, fresh] = m_lastResolutionReport.emplace(1, 0);
  if (!fresh && now - it->second < kResolutionSpanMs) return;
  it->second = now;
  auto report = Report(Id("VideoDownLowerResolutionAbnormal", "ShareDownLowerResolutionAbnormal"));
  report.fields["advance_resolution"] = SizeText(subWidth, subHeight);
  report.fields["practical_resolution"] = SizeText(recvWidth, recvHeight);
  report.fields["reason"] = ReasonText(reason);
  report.fields["object"] = std::to_string(userId);
  m_logger->Info("AbnormalEvent::CheckRecvLowerResolution, talkId:{}, type:{}, uploadId:{}", m_talkId, m_type,
                 report.name);
  Upload(report);
}

void AbnormalEvent::OnReconnectStatusChange(int status) {
  m_logger->Info("AbnormalEvent::OnReconnectStatusChange, talkId:{}, type:{}, status:{}", m_talkId, m_type, status);
  // Only stored for the black screen and freeze checks to read when a run completes. Runs already
  // open keep their start time across a status change.
  m_reconnectStatus = status;
}

}  // namespace marl::business::talk::media::video
