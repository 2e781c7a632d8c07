#pragma once
// The UI log (marlui::log) written into the framework's loggers, so that
// testing/support's LogCapture reads UI and framework lines alike.

#include "marlui/log.h"

namespace beamora::testing {

// Registers itself as the UI log's backend for its lifetime. Each line goes
// to the framework logger of its tag at the matching level, as
// "<text> (<file:line>)". Any thread.
class UiLogSink : public marlui::log::LogWrapperInterface {
 public:
  UiLogSink();
  ~UiLogSink();
  UiLogSink(const UiLogSink&) = delete;
  UiLogSink& operator=(const UiLogSink&) = delete;

  void WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) override;
};

}  // namespace beamora::testing
