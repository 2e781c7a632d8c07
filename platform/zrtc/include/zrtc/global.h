#pragma once

#include <cstdint>

namespace zrtc {

// Process-wide calls of the engine.
class Global {
 public:
  // Levels of the log callback: 1 debug, 2 info, 3 warning, 4 error. `text`
  // holds `length` bytes and is valid during the call.
  using LogCallback = void (*)(int32_t level, const char* text, int32_t length);

  // Every engine log line goes to `callback` from then on (null: none); once
  // this returns, the previous callback is not called again. A callback must
  // not call SetLogCallback.
  static void SetLogCallback(LogCallback callback);
  // Init and Cleanup pair up; the engine is ready between the first Init and
  // the last Cleanup. Each audio engine holds a count of its own until it is
  // destroyed. Answer 0; a Cleanup without a count only warns.
  static int32_t Init();
  static int32_t Cleanup();
  static bool IsInitialized();
  // The debug service is not available: -1, logged once.
  static int32_t EnableDbgService(bool on, int32_t port);

  // The engine's own lines, handed to the callback.
  static void Log(int32_t level, const char* text, int32_t length);
};

}  // namespace zrtc
