#pragma once

// The remote-input object: made by RemoteInput::Create, freed by
// RemoteInput::Destroy. It starts no threads; every operation runs on the
// caller's thread and throws nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/remoteinput/remoteinput_export.h"

namespace corvane::remoteinput {

enum ShareMode : int32_t { ShareMode_Smooth = 0, ShareMode_HighDefinition = 1 };

struct MouseEventData {
  int32_t buttons = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;  // the coordinate space of x and y
  int32_t height = 0;
};
struct WheelEventData {
  int32_t horizon = 0;
  int32_t vertical = 0;
};
struct KeyEventData {
  int32_t keysym = 0;
  int32_t keycode = 0;
  bool down = false;
};
struct ScreenInfo {
  int32_t index = 0;
  int32_t count = 0;
  ShareMode shareMode = ShareMode_HighDefinition;
  bool audioSharing = false;
};
struct ScreenInfoChange {
  int32_t index = 0;
  ShareMode shareMode = ShareMode_HighDefinition;
  bool audioSharing = false;
};
struct AckData {
  int32_t bizCode = 0;
  std::string message;
};
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class RemoteInputTransport {
 public:
  virtual ~RemoteInputTransport() = default;
  virtual void Send(const uint8_t* data, std::size_t size) = 0;
};

class RemoteInputListener {
 public:
  virtual ~RemoteInputListener() = default;
  virtual void OnModifyScreenInfo(const ScreenInfoChange& info) = 0;
  virtual void OnUpdateScreenInfo(const ScreenInfo& info) = 0;
  virtual void OnAck(const AckData& ack) = 0;
  virtual void OnMouseHook() = 0;
};

// The operations' order is part of the contract with callers.
class REMOTEINPUT_EXPORT RemoteInput {
 public:
  // Null (logged) when the object cannot be made.
  static RemoteInput* Create() noexcept;
  // Null is ignored.
  static void Destroy(RemoteInput* object) noexcept;

  virtual bool Reset() = 0;
  virtual bool SetTransport(const std::shared_ptr<RemoteInputTransport>& transport) = 0;
  virtual bool SetListener(const std::shared_ptr<RemoteInputListener>& listener) = 0;
  virtual bool SendMouse(const MouseEventData& data) = 0;
  virtual bool SendWheel(const WheelEventData& data) = 0;
  virtual bool SendKey(const KeyEventData& data) = 0;
  virtual bool ReleaseAllKeys() = 0;
  virtual bool SendClipboard(const std::string& content) = 0;
  virtual bool EnableServerKeyboardLayout(bool enable) = 0;
  virtual bool SetWindowId(int64_t windowId, bool monitor) = 0;
  virtual ScreenInfo GetScreenInfo() = 0;
  virtual bool UpdateScreenInfo(const ScreenInfo& info) = 0;
  virtual bool ModifyScreenInfo(const ScreenInfoChange& info) = 0;
  virtual bool InputData(const std::shared_ptr<std::string>& data) = 0;
  virtual bool Ack(const AckData& ack) = 0;
  virtual bool StartMouseHook() = 0;
  virtual bool MouseHookOperation(int operation) = 0;
  virtual bool SetMouseHookFlag(bool flag) = 0;
  virtual bool SetWindowRect(const WindowRect& rect) = 0;
  // Injects the key on this computer, looked up by its keysym.
  virtual bool InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down) = 0;
  virtual bool InjectMouseEvent(const MouseEventData& data) = 0;
  virtual ~RemoteInput() = default;
};

using LogCallback = void (*)(int level, const std::string& message);
// Replaces the process-wide log hook; null prints "[level]message" lines to
// standard output. Returns 0.
REMOTEINPUT_EXPORT int SetLogCallback(LogCallback callback);

}  // namespace corvane::remoteinput
