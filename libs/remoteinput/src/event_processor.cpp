#include "event_processor.h"

#include <google/protobuf/io/coded_stream.h>

#include "log.h"
#include "mac_keyboard_input.h"
#include "mac_mouse_input.h"
#include "schema/remote_input_event.pb.h"

namespace corvane::remoteinput {

void CBufferedInputStream::Push(std::shared_ptr<std::string> buffer) {
  m_total += buffer->size();
  m_queue.push_back(std::move(buffer));
}

bool CBufferedInputStream::Next(const void** data, int* size) {
  if (m_held) {
    m_held.reset();
    m_offset = 0;
  }
  if (m_queue.empty()) return false;
  m_held = std::move(m_queue.front());
  m_queue.pop_front();
  *data = m_held->data() + m_offset;
  *size = static_cast<int>(m_held->size() - m_offset);
  Log(2, "return next buffer total[%u] offsset[%u] return[%d]", static_cast<unsigned>(m_held->size()),
      static_cast<unsigned>(m_offset), *size);
  return true;
}

void CBufferedInputStream::BackUp(int count) {
  if (!m_held) return;
  const uint64_t size = m_held->size();
  if (m_offset + static_cast<uint64_t>(count) <= size) m_offset = size - static_cast<uint64_t>(count);
  if (m_offset < size) m_queue.push_front(m_held);
  m_held.reset();
}

bool CBufferedInputStream::Skip(int count) {
  m_offset += static_cast<uint64_t>(count);
  return true;
}

void CBufferedInputStream::Reset() {
  m_queue.clear();
  m_held.reset();
  m_offset = 0;
  m_total = 0;
}

StreamProtoInput::StreamProtoInput(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> input,
                                   std::weak_ptr<Callback> callback)
    : m_callback(std::move(callback)), m_input(std::move(input)) {
  Log(2, "StreamProtoInput [%p]", static_cast<void*>(this));
}

StreamProtoInput::~StreamProtoInput() { Log(2, "~StreamProtoInput [%p]", static_cast<void*>(this)); }

bool StreamProtoInput::ReadMessage() {
  const auto callback = m_callback.lock();
  if (!callback) return false;
  if (!m_pending) m_pending = callback->NewMessage();
  if (!m_pending) return false;
  bool parsed = false;
  {
    google::protobuf::io::CodedInputStream coded(m_input.get());
    parsed = m_pending->ParseFromCodedStream(&coded) && coded.ConsumedEntireMessage();
  }
  if (!parsed) {
    callback->OnReadError();
    return false;
  }
  const auto message = std::move(m_pending);  // the next read makes a new one
  return callback->OnMessage(message);
}

EventProcessor::EventProcessor()
    : m_keyboard(std::make_shared<MacKeyboardInput>()), m_mouse(std::make_shared<MacMouseInput>()) {
  m_screen.shareMode = ShareMode_HighDefinition;
}

EventProcessor::~EventProcessor() {
  Log(2, "~EventProcessor [%p]", static_cast<void*>(this));
  std::lock_guard lock(m_readerMutex);
  m_reader.reset();
  m_keyboard.reset();
  m_mouse.reset();
}

void EventProcessor::CreateReader() {
  std::lock_guard lock(m_readerMutex);
  m_reader = std::make_unique<StreamProtoInput>(m_input, weak_from_this());
}

bool EventProcessor::InputData(std::shared_ptr<std::string> data) {
  std::lock_guard lock(m_readerMutex);
  if (data) m_input->Push(std::move(data));
  while (m_reader && m_reader->ReadMessage()) {
  }
  return true;
}

std::shared_ptr<google::protobuf::MessageLite> EventProcessor::NewMessage() {
  return std::make_shared<eventdefine::RemoteInputEvent>();
}

bool EventProcessor::OnReadError() {
  Log(2, "Read command failed. Report channel broken.");
  m_input->Reset();
  return true;
}

bool EventProcessor::OnMessage(const std::shared_ptr<google::protobuf::MessageLite>& message) {
  return Dispatch(static_cast<const eventdefine::RemoteInputEvent&>(*message));
}

bool EventProcessor::Dispatch(const eventdefine::RemoteInputEvent& e) {
  using E = eventdefine::RemoteInputEvent;
  auto listener = [this] {
    std::lock_guard lock(m_listenerMutex);
    return m_listener.lock();
  };
  switch (e.event_case()) {
    case E::kMouseEvent: {
      const auto& m = e.mouseevent();
      if (m_mouse) m_mouse->SimulateMouseEvent({m.buttons(), m.x(), m.y(), m.width(), m.height()});
      return true;
    }
    case E::kWheelEvent:
      if (m_mouse) m_mouse->SimulateWheelEvent(e.wheelevent().horizon(), e.wheelevent().vertical(), {0, 0});
      return true;
    case E::kKeyEvent:
      if (m_keyboard) {
        m_keyboard->SimulateKeyEvent(static_cast<uint32_t>(e.keyevent().keysym()),
                                     static_cast<uint32_t>(e.keyevent().keycode()), e.keyevent().down());
      }
      return true;
    case E::kKeyboardLayout:
      if (m_keyboard) m_keyboard->SetKeyboardLayout(e.keyboardlayout().enable());
      return true;
    case E::kBlurEvent:
      if (m_keyboard) m_keyboard->OnBlur(e.blurevent().enable());
      return true;
    case E::kUpdateScreenInfoEvent: {
      const auto& u = e.updatescreeninfoevent();
      ScreenInfo copy;
      {
        std::lock_guard lock(m_screenMutex);
        m_screen = {u.index(), u.count(), static_cast<ShareMode>(u.sharemode()), u.audiosharing()};
        copy = m_screen;
      }
      if (auto l = listener()) l->OnUpdateScreenInfo(copy);
      return true;
    }
    case E::kModifyScreenInfoEvent: {
      const auto& m = e.modifyscreeninfoevent();
      if (auto l = listener()) l->OnModifyScreenInfo({m.index(), static_cast<ShareMode>(m.sharemode()), m.audiosharing()});
      return true;
    }
    case E::kAckMsg:
      if (auto l = listener()) {
        l->OnAck({e.ackmsg().bizcode(), e.ackmsg().message()});
        return false;
      }
      return true;
    default:  // nothing, or a clipboard event
      return false;
  }
}

void EventProcessor::SetListener(const std::shared_ptr<RemoteInputListener>& listener) {
  std::lock_guard lock(m_listenerMutex);
  m_listener = listener;
}

ScreenInfo EventProcessor::GetScreenInfo() const {
  std::lock_guard lock(m_screenMutex);
  return m_screen;
}

void EventProcessor::RebuildKeyboard() {
  Log(2, "deal kb change");
  std::lock_guard lock(m_readerMutex);
  m_keyboard.reset();  // releases what the old one held
  m_keyboard = std::make_shared<MacKeyboardInput>();
}

void EventProcessor::StartMouseHook() {
  std::lock_guard lock(m_readerMutex);
  if (!m_mouse) return;
  std::weak_ptr<EventProcessor> weak = std::static_pointer_cast<EventProcessor>(shared_from_this());
  m_mouse->SetHookCallback([weak] {
    const auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<RemoteInputListener> listener;
    {
      std::lock_guard listenerLock(self->m_listenerMutex);
      listener = self->m_listener.lock();
    }
    if (listener) listener->OnMouseHook();
  });
  m_mouse->StartHook();
}

void EventProcessor::MouseHookOperation(int operation) {
  std::lock_guard lock(m_readerMutex);
  if (m_mouse) m_mouse->HookOperation(operation);
}

void EventProcessor::SetMouseHookFlag(bool flag) {
  std::lock_guard lock(m_readerMutex);
  if (m_mouse) m_mouse->SetHookFlag(flag);
}

void EventProcessor::OnShareWindowChanged() {
  std::lock_guard lock(m_readerMutex);
  if (m_mouse) m_mouse->OnShareWindowChanged();
}

bool EventProcessor::InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down) {
  std::lock_guard lock(m_readerMutex);
  if (!m_keyboard) return false;
  m_keyboard->SimulateKeyEvent(keysym, keycode, down);
  return true;
}

bool EventProcessor::InjectMouseEvent(const MouseEventData& data) {
  std::lock_guard lock(m_readerMutex);
  if (!m_mouse) return false;
  m_mouse->SimulateMouseEvent(data);
  return true;
}

}  // namespace corvane::remoteinput
