// The remote-input object: local key injection and the message sender. The
// receiver is not part of this build, so received data answer false.

#include <atomic>
#include <map>
#include <memory>
#include <new>

#include "corvane/remoteinput/remote_input.h"
#include "log.h"
#include "remote_input_data_out.h"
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
    m_dataOut.reset();
    Log(2, "RemoteInput [%p] Reset End", static_cast<void*>(this));
    return true;
  }
  bool SetTransport(const std::shared_ptr<RemoteInputTransport>& transport) override {
    Log(2, "Control [%p] SetTransport [%p] data_out [%p] event_processor [%p] Begin", static_cast<void*>(this),
        static_cast<void*>(transport.get()), static_cast<void*>(m_dataOut.get()),
        m_processor ? static_cast<void*>(m_keyboard.get()) : nullptr);
    auto stream = std::make_shared<CExternalOutputStream>(transport);
    if (m_dataOut) {
      m_dataOut->SetOutputStream(stream);
    } else {
      m_dataOut = std::make_shared<RemoteInputDataOut>(stream);
    }
    Log(2, "Control [%p] SetTransport [%p] data_out [%p] End", static_cast<void*>(this),
        static_cast<void*>(transport.get()), static_cast<void*>(m_dataOut.get()));
    return true;
  }
  bool SetListener(const std::shared_ptr<RemoteInputListener>& listener) override {
    if (m_processor) m_listener = listener;
    return true;
  }
  bool SendMouse(const MouseEventData& data) override { return m_dataOut ? m_dataOut->SendMouse(data) : false; }
  bool SendWheel(const WheelEventData& data) override { return m_dataOut ? m_dataOut->SendWheel(data) : false; }
  bool SendKey(const KeyEventData& key) override {
    if (key.down) {
      m_pressedKeys[key.keycode] = key.keysym;
    } else if (m_pressedKeys.erase(key.keycode) == 0) {
      Log(2, "release of a key that was not pressed");
    }
    return m_dataOut ? m_dataOut->SendKey(key) : false;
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
  bool UpdateScreenInfo(const ScreenInfo& info) override {
    return m_dataOut ? m_dataOut->UpdateScreenInfo(info) : true;
  }
  bool ModifyScreenInfo(const ScreenInfoChange& info) override {
    return m_dataOut ? m_dataOut->ModifyScreenInfo(info) : true;
  }
  bool InputData(const std::shared_ptr<std::string>&) override { return false; }
  bool Ack(const AckData& ack) override { return m_dataOut ? m_dataOut->Ack(ack) : true; }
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
  std::shared_ptr<RemoteInputDataOut> m_dataOut;  // from the first SetTransport until Reset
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
