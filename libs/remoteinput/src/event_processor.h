#pragma once

// The receiving half of the remote-input object: buffers from the peer are
// queued, parsed as one RemoteInputEvent each (a fresh coded stream per
// read, so no byte limit is ever reached) and dispatched to the injectors
// and the caller's listener.

#include <google/protobuf/io/zero_copy_stream.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/remoteinput/remote_input.h"
#include "x11_keyboard_input.h"
#include "x11_mouse_input.h"

namespace eventdefine {
class RemoteInputEvent;
}

namespace corvane::remoteinput {

// A zero-copy input stream over a queue of received buffers.
class CBufferedInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  void Push(std::shared_ptr<std::string> buffer);
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return static_cast<int64_t>(m_total); }
  void Reset();

 private:
  std::deque<std::shared_ptr<std::string>> m_queue;
  std::shared_ptr<std::string> m_held;
  uint64_t m_offset = 0;
  uint64_t m_total = 0;
};

class EventProcessor {
 public:
  explicit EventProcessor(bool useLocalLayout);
  ~EventProcessor();

  // Queues the buffer and dispatches what it holds; true.
  bool InputData(std::shared_ptr<std::string> data);
  void SetListener(const std::shared_ptr<RemoteInputListener>& listener);
  ScreenInfo GetScreenInfo() const;
  // Builds the keyboard injector anew (releasing what the old one held).
  void RebuildKeyboard(bool useLocalLayout);
  bool InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down);
  bool InjectMouseEvent(const MouseEventData& data);

 private:
  // One message from every byte queued; false when there was none or it
  // did not parse (the queue is then dropped).
  bool ReadMessage();
  // Whether to go on reading.
  bool OnMessage(const eventdefine::RemoteInputEvent& event);

  std::mutex m_readerMutex;  // reading and dispatch
  CBufferedInputStream m_input;
  std::unique_ptr<X11KeyboardInput> m_keyboard;
  std::unique_ptr<X11MouseInput> m_mouse;
  std::mutex m_listenerMutex;
  std::weak_ptr<RemoteInputListener> m_listener;
  mutable std::mutex m_screenMutex;
  ScreenInfo m_screen;
};

}  // namespace corvane::remoteinput
