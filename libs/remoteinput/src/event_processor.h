#pragma once

// The receiving half of the remote-input object: buffers from the peer are
// queued, parsed as one RemoteInputEvent each (a fresh coded stream per
// read, so no byte limit is ever reached) and dispatched to the injectors
// and the caller's listener.

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message_lite.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/remoteinput/remote_input.h"
#include "keyboard_input.h"
#include "mouse_input.h"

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

// Reads one message from every byte its stream holds and hands it to the
// callback. Each read parses through a coded stream of its own.
class StreamProtoInput {
 public:
  class Callback : public std::enable_shared_from_this<Callback> {
   public:
    virtual ~Callback() = default;
    // Whether to read on.
    virtual bool OnMessage(const std::shared_ptr<google::protobuf::MessageLite>& message) = 0;
    virtual bool OnReadError() = 0;
    // A fresh message of the type to parse.
    virtual std::shared_ptr<google::protobuf::MessageLite> NewMessage() = 0;
  };

  StreamProtoInput(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> input, std::weak_ptr<Callback> callback);
  ~StreamProtoInput();
  StreamProtoInput(const StreamProtoInput&) = delete;
  StreamProtoInput& operator=(const StreamProtoInput&) = delete;

  // False when the callback is gone, the bytes did not parse (after
  // OnReadError) or OnMessage asked to stop.
  bool ReadMessage();

 private:
  std::weak_ptr<Callback> m_callback;
  std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> m_input;
  std::shared_ptr<google::protobuf::MessageLite> m_pending;  // kept after a failed parse
};

// Shared-owned: CreateReader must follow construction.
class EventProcessor : public StreamProtoInput::Callback {
 public:
  EventProcessor();
  ~EventProcessor() override;
  // Makes the reader over the input buffer with this processor as callback.
  void CreateReader();

  // Queues the buffer and dispatches what it holds; true.
  bool InputData(std::shared_ptr<std::string> data);
  void SetListener(const std::shared_ptr<RemoteInputListener>& listener);
  ScreenInfo GetScreenInfo() const;
  // Builds the keyboard injector anew (releasing what the old one held); it
  // reads ShareWindowManager's keyboard-layout flag.
  void RebuildKeyboard();
  bool InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down);
  bool InjectMouseEvent(const MouseEventData& data);
  // The pointer hook: its callback reports to the listener, if still there.
  void StartMouseHook();
  void MouseHookOperation(int operation);
  void SetMouseHookFlag(bool flag);
  void OnShareWindowChanged();

 private:
  bool OnMessage(const std::shared_ptr<google::protobuf::MessageLite>& message) override;
  // Drops every byte still queued.
  bool OnReadError() override;
  std::shared_ptr<google::protobuf::MessageLite> NewMessage() override;
  bool Dispatch(const eventdefine::RemoteInputEvent& event);

  std::mutex m_readerMutex;  // reading and dispatch
  std::shared_ptr<CBufferedInputStream> m_input = std::make_shared<CBufferedInputStream>();
  std::unique_ptr<StreamProtoInput> m_reader;
  std::shared_ptr<KeyboardInput> m_keyboard;
  std::shared_ptr<MouseInput> m_mouse;
  std::mutex m_listenerMutex;
  std::weak_ptr<RemoteInputListener> m_listener;
  mutable std::mutex m_screenMutex;
  ScreenInfo m_screen;
};

}  // namespace corvane::remoteinput
