#include "zxcapture/video/capture_log_sink.h"

namespace zrtc::zxcapture {

CaptureLogSink& CaptureLogSink::Instance() {
  static CaptureLogSink* instance = new CaptureLogSink();
  return *instance;
}

void CaptureLogSink::SetTarget(ILogSink* target) {
  target_.store(target);
  bool expected = false;
  if (added_.compare_exchange_strong(expected, true)) {
    rtc::LogMessage::LogToDebug(static_cast<rtc::LoggingSeverity>(5));
    rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
  }
}

void CaptureLogSink::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  if (ILogSink* target = target_.load()) {
    target->OnLogMessage(message.c_str(), static_cast<LogSeverity>(severity));
  }
}

void CaptureLogSink::OnLogMessage(const std::string& message) {
  if (ILogSink* target = target_.load()) {
    target->OnLogMessage(message.c_str());
  }
}

void SetLogCallback(ILogSink* sink) { CaptureLogSink::Instance().SetTarget(sink); }

int zxCapture_Init(const char* /*config*/) {
  RTC_LOG(LS_INFO) << "Mod Video Capture, Init Begin.";
  RTC_LOG(LS_INFO) << "Mod Video Capture Version: " << "\"release-1.2.32\"";
  RTC_LOG(LS_INFO) << "Mod Video Capture, Init End";
  return 0;
}

int zxCapture_Uninit(const char* /*config*/) {
  RTC_LOG(LS_INFO) << "Mod Video Capture, Uninit";
  return 0;
}

}  // namespace zrtc::zxcapture
