#pragma once

// The room's touch and key data of one touch-control connection: the parser
// of the three frame modes, the mapping from the encoded frame onto the
// captured screen area, tap steadying, and the client whose capture thread
// injects what arrives.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "marl/touch_control/touch_control_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::base::log {
class Logger;
}

namespace corvane::remoteinput {
class RemoteInput;
}

namespace marl::touch_control {

// 13 bytes on the wire; x and y in 1/10000 of the encoded frame before
// mapping, in screen pixels after.
struct TouchEvent {
  uint32_t id = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t action = 0;  // 0 released, 1 pressed or moved
};

struct KeyFields {
  uint32_t key_sym = 0;  // a Linux input key code
  uint32_t key_code = 0;
  uint32_t down = 0;
};

// The X11 keysym of a Linux input key code; 0 for keys without one.
uint32_t ConvertLinuxCoreKeyToX11Key(uint32_t linuxKey);

// Cuts buffered bytes into touch events and key messages. Frame mode 0:
// 13-byte records; 1 and 2: 12-byte headers (type, payload length) and
// payloads, deciphered with AES-OFB when a key is set. Not thread-safe.
class TouchFrameParser {
 public:
  // Touch and key payloads are 32 bytes at most; a declared length that never
  // arrives would hold every later byte in an unbounded buffer.
  static constexpr uint32_t kMaxPayload = 4096;
  static constexpr std::size_t kMaxBuffered = 64 * 1024;

  enum class Kind { kNone, kTouch, kKey, kSkipped, kOverflow };
  struct Item {
    Kind kind = Kind::kNone;
    TouchEvent touch;
    KeyFields key;
  };

  explicit TouchFrameParser(int frameMode) : m_frameMode(frameMode) {}
  // Hex text of the AES key; empty for clear text. Text that is not a key of
  // 16, 24 or 32 bytes makes every message undecipherable.
  void SetKey(const std::string& hexKey);
  bool HasKey() const { return m_hasKey; }
  // False (and nothing appended) when the buffer would pass kMaxBuffered.
  bool Append(const void* data, std::size_t size);
  void Clear() { m_buffer.clear(); }
  std::size_t Buffered() const { return m_buffer.size(); }
  // kNone: no complete record or message. kSkipped: one malformed message was
  // removed. kOverflow: a declared length above kMaxPayload (nothing removed).
  Item Next();

 private:
  int m_frameMode;
  bool m_hasKey = false;
  std::string m_key;  // key bytes; empty with m_hasKey set when the text was unusable
  std::vector<uint8_t> m_buffer;
};

enum ScaleType : int {
  SCALE_TYPE_NO_CHANGED = 0,
  SCALE_TYPE_FULL_WIDTH = 1,
  SCALE_TYPE_FULL_HEIGHT = 2,
  SCALE_TYPE_FULL_WIDTH_HEIGHT = 3,
};

struct TouchRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const TouchRect&) const = default;
};

// Where the picture lies inside the encoded frame and where the captured
// area lies on the screen.
class TouchMapping {
 public:
  explicit TouchMapping(TransformMode mode) : m_mode(mode) {}
  void SetCodeInfo(int width, int height) { m_code = {0, 0, width, height}; }
  // False, and the previous mapping kept, for an empty area: its scaling
  // divides by a zero width or height and turns the result into an int
  // (undefined), and every touch would be mapped by it.
  bool Update(const marl::video::ScreenRect& appRectInMonitor);
  // Screen point of a touch, or nothing when it lies outside 0-10000 or in a
  // black edge. The point is kept inside the captured area once one is known.
  std::optional<std::pair<int32_t, int32_t>> Map(int32_t x, int32_t y) const;

  int ScaleType() const { return m_scaleType; }
  const TouchRect& Src() const { return m_src; }
  const TouchRect& Dst() const { return m_dst; }
  const TouchRect& Code() const { return m_code; }
  float SrcMinusCodeScale() const { return m_scaleDiff; }
  bool CodeDefaulted() const { return m_codeDefaulted; }
  bool Compared() const { return m_compared; }  // the aspect ratios were compared

 private:
  TransformMode m_mode;
  int m_scaleType = SCALE_TYPE_NO_CHANGED;
  TouchRect m_src, m_dst, m_code;
  int m_normWidth = 1920;
  int m_normHeight = 1080;
  float m_scaleDiff = 0;
  bool m_codeDefaulted = false;
  bool m_compared = false;
};

// Moves the release of a short tap, and a quick second press near it, onto
// the first press's point.
class TapSteadier {
 public:
  void Reset() { *this = TapSteadier(); }
  void Apply(TouchEvent& event, uint64_t nowMs);
  // The event as injected, at `timeMs`.
  void Record(const TouchEvent& event, uint64_t timeMs);

 private:
  struct Mark {
    int64_t id = -1;
    uint64_t time = 0;
    int32_t x = -1;
    int32_t y = -1;
    int action = 255;
  };
  Mark m_tap, m_prev;
};

// One room connection's input. PushData may come from any thread; the
// capture thread parses, maps and injects.
class RemoteCtrlClient {
 public:
  struct Injectors {
    std::function<void(const TouchEvent&)> touch;
    std::function<void()> resetTouch;
    // Empty: keys go to the client's own remote-input object.
    std::function<void(uint32_t keysym, uint32_t keycode, bool down)> key;
  };
  // The cast library's pointer injection and the remote-input library's keys.
  static Injectors DefaultInjectors();

  RemoteCtrlClient(int frameMode, TransformMode mode, Injectors injectors = DefaultInjectors());
  virtual ~RemoteCtrlClient();
  RemoteCtrlClient(const RemoteCtrlClient&) = delete;
  RemoteCtrlClient& operator=(const RemoteCtrlClient&) = delete;

  void updateCodeInfo(int width, int height);
  void SetKey(const std::string& hexKey);
  void UpdateScreenInfo(const marl::video::VideoScreenInfo& info);
  void PushData(const void* data, std::size_t size);
  bool StartCaptureThread();
  bool StopCaptureThread();

  // Called (outside the client's lock) when the room sent a length no
  // message can have; frame modes 1 and 2 only. Without it the buffer is
  // cleared.
  void SetOnProtocolError(std::function<void()> handler);

 private:
  void CaptureLoop();
  std::optional<TouchEvent> ReadEvent(bool& protocolError);
  void ReleaseKeys();
  void Key(uint32_t keysym, bool down);

  const int m_frameMode;
  Injectors m_injectors;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  TouchFrameParser m_parser;
  TouchMapping m_mapping;
  std::set<uint32_t> m_pressedKeys;
  corvane::remoteinput::RemoteInput* m_remoteInput = nullptr;  // owned
  std::function<void()> m_onProtocolError;
  std::atomic<bool> m_run{false};
  std::unique_ptr<std::thread> m_thread;
  std::atomic<int> m_threadId{0};
};

}  // namespace marl::touch_control
