#pragma once

#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

// Writes the capture module's lines under "marl.third.v_capture": severity 0
// at debug, 2 warning, 3 and 4 error, anything else info. Thread-safe.
class CaptureLogSink : public zrtc::zxcapture::ILogSink {
 public:
  void OnLogMessage(const char* message, zrtc::zxcapture::LogSeverity severity) override;
  void OnLogMessage(const char*) override {}
};

// The same sink under its second name.
class ZrtcLogSink final : public CaptureLogSink {};

}  // namespace marl::business::talk::media::video
