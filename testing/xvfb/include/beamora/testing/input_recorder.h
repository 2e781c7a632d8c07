#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beamora::testing {

// One input event the X server delivered to the recorder's window.
struct RecordedInput {
  enum class Kind { kMotion, kButtonPress, kButtonRelease, kKeyPress, kKeyRelease };
  Kind kind = Kind::kMotion;
  int x = 0;  // root coordinates
  int y = 0;
  int detail = 0;     // button number or keycode; 0 for motion
  uint32_t time = 0;  // server time, ms
};

const char* InputKindName(RecordedInput::Kind kind);

// A full-screen override-redirect window on its own connection that selects
// button, motion and key events and records them from a reader thread.
class InputRecorder {
 public:
  // Null, with `*error` set, when the display cannot be reached.
  static std::unique_ptr<InputRecorder> Start(const std::string& display_name, std::string* error = nullptr);
  ~InputRecorder();
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // The events recorded so far that Take has not returned.
  std::vector<RecordedInput> Events() const;
  // Sends a marker event to the window and waits for it: every event the
  // server generated before (for a request some client saw answered, such as
  // an XSync after injecting) is then recorded. Returns those events and
  // forgets them; nullopt when the marker did not arrive within `limit`.
  std::optional<std::vector<RecordedInput>> Take(std::chrono::milliseconds limit = std::chrono::seconds(5));

  struct State;

 private:
  explicit InputRecorder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// XQueryPointer on the root: position and whether Button1 is held.
struct PointerState {
  int x = 0;
  int y = 0;
  bool button1 = false;
};
std::optional<PointerState> QueryPointerState(const std::string& display_name);

// XQueryKeymap: the keycodes held down now.
std::optional<std::vector<int>> QueryPressedKeycodes(const std::string& display_name);

// A client of its own that holds the server (GrabServer) from Start until it
// is destroyed: meanwhile the server handles no other client's requests, so
// a call that waits for the server cannot return.
class ServerGrab {
 public:
  // Null, with `*error` set, when the display cannot be reached.
  static std::unique_ptr<ServerGrab> Start(const std::string& display_name, std::string* error = nullptr);
  ~ServerGrab();
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  explicit ServerGrab(void* connection) : connection_(connection) {}
  void* connection_;
};

}  // namespace beamora::testing
