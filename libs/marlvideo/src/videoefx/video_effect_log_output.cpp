#include "videoefx/video_effect_log_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace videoefx {

VideoEffectLogOutput& VideoEffectLogOutput::Instance() {
  static auto* instance = new VideoEffectLogOutput();
  return *instance;
}

void VideoEffectLogOutput::Print(int level, const char* format, ...) {
  if (format == nullptr) return;
  std::lock_guard lock(m_mutex);
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(m_buffer, sizeof(m_buffer) - 1, format, args);
  va_end(args);
  if (written < 0) return;
  const int kept = std::min(written, kBufferSize - 2);
  m_buffer[kept] = '\0';
  if (m_callback) m_callback(level, m_buffer, kept + 1);
}

int VideoEffectLogOutput::Output(int level, const char* text, int length) {
  std::lock_guard lock(m_mutex);
  if (m_callback) m_callback(level, text, length);
  return 0;
}

void VideoEffectLogOutput::SetCallback(EffectLogCallback callback) {
  std::lock_guard lock(m_mutex);
  m_callback = callback;
}

}  // namespace videoefx
