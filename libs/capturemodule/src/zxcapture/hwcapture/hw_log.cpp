#include "zxcapture/hwcapture/hw_log.h"

#include <cstdio>

namespace zrtc::zxcapture::hwcapture::log {

namespace {

void DefaultWriter(Level, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Sink& TheSink() {
  static Sink* sink = new Sink(DefaultWriter);  // lives until the process ends
  return *sink;
}

}  // namespace

std::mutex& LogMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

void SetLogSink(Sink& handler) {
  if (!handler) handler = DefaultWriter;
  TheSink().swap(handler);
}

void Write(Level level, const std::string& text) {
  std::lock_guard<std::mutex> guard(LogMutex());
  TheSink()(level, text);
}

}  // namespace zrtc::zxcapture::hwcapture::log
