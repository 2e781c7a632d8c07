#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace zrtc::zxcapture::hwcapture::log {

// 1 failure, 2 warning, 3 progress.
using Level = int;
using Sink = std::function<void(Level, const std::string&)>;

// The process-wide mutex held around every write and every replacement.
std::mutex& LogMutex();
// Exchanges the sink with `handler` (never left empty: an empty handler is
// replaced by the default writer); `handler` then holds the previous sink.
// The caller holds LogMutex() around the exchange and the previous sink's
// destruction.
void SetLogSink(Sink& handler);
// Writes one line through the sink, under LogMutex().
void Write(Level level, const std::string& text);

}  // namespace zrtc::zxcapture::hwcapture::log
