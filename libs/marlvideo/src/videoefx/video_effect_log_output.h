#pragma once

// The one log sink of the effects framework and of its plug-ins. Lines are
// formatted into one buffer made with the sink; the callback runs under the
// sink's mutex, so it must never log through the sink.

#include <mutex>

namespace videoefx {

using EffectLogCallback = void (*)(int level, const char* text, int length);

class VideoEffectLogOutput {
 public:
  static constexpr int kBufferSize = 4096;

  static VideoEffectLogOutput& Instance();

  void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A plug-in's line, handed on unchanged.
  int Output(int level, const char* text, int length);
  // Null silences the sink.
  void SetCallback(EffectLogCallback callback);

 private:
  VideoEffectLogOutput() = default;

  std::mutex m_mutex;
  EffectLogCallback m_callback = nullptr;
  char m_buffer[kBufferSize] = {};
};

}  // namespace videoefx

#define EFX_LOG(level, ...) ::videoefx::VideoEffectLogOutput::Instance().Print(level, __VA_ARGS__)
#define EFX_LOGI(...) EFX_LOG(2, __VA_ARGS__)
#define EFX_LOGW(...) EFX_LOG(3, __VA_ARGS__)
#define EFX_LOGE(...) EFX_LOG(4, __VA_ARGS__)
