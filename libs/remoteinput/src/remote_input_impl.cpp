// The remote-input object. This build injects locally; the message sender
// and receiver are not part of it, so sending and received data answer as
// an object without transport does.

#include <atomic>
#include <map>
#include <memory>
#include <new>

#include "corvane/remoteinput/remote_input.h"
#include "log.h"
#include "x11_keyboard_input.h"

namespace corvane::remoteinput {

namespace {

// Process-wide: whether keys follow this computer's layout.
std::atomic<bool> g_useLocalKeyboardLayout{false};

class RemoteInputImpl final : public RemoteInput {
 public:
  RemoteInputImpl() : m_keyboard(std::make_unique<X11KeyboardInput>(g_useLocalKeyboardLayout.load())) {}

  bool Reset() override {
    Log(2, "RemoteInput [%p] Reset Begin", static_cast<void*>(this));
    Log(2, "event_processor [%p] reset", static_cast<void*>(m_keyboard.get()));
    m_keyboard.reset();
    m_processor = false;
    Log(2, "RemoteInput [%p] Reset End", static_cast<void*>(this));
    return true;
  }
  bool SetTransport(const std::shared_ptr<RemoteInputTransport>&) override { return false; }
  bool SetListener(const std::shared_ptr<RemoteInputListener>& listener) override {
    if (m_processor) m_listener = listener;
    return true;
  }
  bool SendMouse(const MouseEventData&) override { return false; }
  bool SendWheel(const WheelEventData&) override { return false; }
  bool SendKey(const KeyEventData& key) override {
    if (key.down) {
      m_pressedKeys[key.keycode] = key.keysym;
    } else if (m_pressedKeys.erase(key.keycode) == 0) {
      Log(2, "release of a key that was not pressed");
    }
    return false;
  }
  bool ReleaseAllKeys() override {
    Log(2, "ReleaseAllKeys");
    while (!m_pressedKeys.empty()) {
      const auto first = *m_pressedKeys.begin();
      SendKey({first.second, first.first, false});
    }
    return true;
  }
  bool SendClipboard(const std::string&) override { return false; }
  bool EnableServerKeyboardLayout(bool enable) override {
    if (g_useLocalKeyboardLayout.exchange(enable) == enable) return true;
    if (m_processor) {
      m_keyboard.reset();  // releases what the old one held
      m_keyboard = std::make_unique<X11KeyboardInput>(enable);
    }
    return true;
  }
  bool SetWindowId(int64_t, bool) override { return true; }
  ScreenInfo GetScreenInfo() override { return {}; }
  bool UpdateScreenInfo(const ScreenInfo&) override { return true; }
  bool ModifyScreenInfo(const ScreenInfoChange&) override { return true; }
  bool InputData(const std::shared_ptr<std::string>&) override { return false; }
  bool Ack(const AckData&) override { return true; }
  bool StartMouseHook() override { return true; }
  bool MouseHookOperation(int) override { return true; }
  bool SetMouseHookFlag(bool) override { return true; }
  bool SetWindowRect(const WindowRect&) override { return true; }
  bool InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down) override {
    if (!m_processor || !m_keyboard) return false;
    m_keyboard->SimulateKeyEvent(keysym, keycode, down);
    return true;
  }
  bool InjectMouseEvent(const MouseEventData&) override { return false; }

 private:
  bool m_processor = true;
  std::unique_ptr<X11KeyboardInput> m_keyboard;
  std::weak_ptr<RemoteInputListener> m_listener;
  std::map<int32_t, int32_t> m_pressedKeys;  // keycode -> keysym
};

}  // namespace

RemoteInput* RemoteInput::Create() noexcept {
  RemoteInput* object = nullptr;
  try {
    object = new RemoteInputImpl();
  } catch (const std::bad_alloc&) {
    Log(2, "RemoteInput Create failed: out of memory");
    return nullptr;
  }
  Log(2, "RemoteInput Create Impl [%p]", static_cast<void*>(object));
  return object;
}

void RemoteInput::Destroy(RemoteInput* object) noexcept {
  if (!object) return;
  Log(2, "RemoteInput Destroy Impl [%p]", static_cast<void*>(object));
  delete object;
}

}  // namespace corvane::remoteinput
