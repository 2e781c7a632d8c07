// The remote-input object: the message sender, the receiver that injects
// what the peer sends, and local injection.

#include <atomic>
#include <map>
#include <memory>
#include <new>

#include "corvane/remoteinput/remote_input.h"
#include "event_processor.h"
#include "log.h"
#include "remote_input_data_out.h"
#include "share_window_manager.h"

namespace corvane::remoteinput {

namespace {

class RemoteInputImpl final : public RemoteInput {
 public:
  RemoteInputImpl()
      : m_processor(std::make_shared<EventProcessor>()) {
    m_processor->CreateReader();
  }

  bool Reset() override {
    Log(2, "RemoteInput [%p] Reset Begin", static_cast<void*>(this));
    Log(2, "data_out [%p] reset", static_cast<void*>(m_dataOut.get()));
    m_dataOut.reset();
    Log(2, "event_processor [%p] reset", static_cast<void*>(m_processor.get()));
    m_processor.reset();
    Log(2, "RemoteInput [%p] Reset End", static_cast<void*>(this));
    return true;
  }
  bool SetTransport(const std::shared_ptr<RemoteInputTransport>& transport) override {
    Log(2, "Control [%p] SetTransport [%p] data_out [%p] event_processor [%p] Begin", static_cast<void*>(this),
        static_cast<void*>(transport.get()), static_cast<void*>(m_dataOut.get()),
        static_cast<void*>(m_processor.get()));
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
    if (m_processor) m_processor->SetListener(listener);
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
    auto& share = ShareWindowManager::GetInstance();
    if (share.UseLocalKeyboardLayout() == enable) return true;
    share.SetUseLocalKeyboardLayout(enable);
    if (m_processor) m_processor->RebuildKeyboard();
    return true;
  }
  bool SetWindowId(int64_t windowId, bool monitor) override {
    ShareWindowManager::GetInstance().SetWindowId(windowId, monitor);
    if (m_processor) m_processor->OnShareWindowChanged();
    return true;
  }
  ScreenInfo GetScreenInfo() override { return m_processor ? m_processor->GetScreenInfo() : ScreenInfo{}; }
  bool UpdateScreenInfo(const ScreenInfo& info) override {
    return m_dataOut ? m_dataOut->UpdateScreenInfo(info) : true;
  }
  bool ModifyScreenInfo(const ScreenInfoChange& info) override {
    return m_dataOut ? m_dataOut->ModifyScreenInfo(info) : true;
  }
  bool InputData(const std::shared_ptr<std::string>& data) override {
    return m_processor && data ? m_processor->InputData(data) : false;
  }
  bool Ack(const AckData& ack) override { return m_dataOut ? m_dataOut->Ack(ack) : true; }
  bool StartMouseHook() override {
    if (m_processor) m_processor->StartMouseHook();
    return true;
  }
  bool MouseHookOperation(int operation) override {
    if (m_processor) m_processor->MouseHookOperation(operation);
    return true;
  }
  bool SetMouseHookFlag(bool flag) override {
    if (m_processor) m_processor->SetMouseHookFlag(flag);
    return true;
  }
  bool SetWindowRect(const WindowRect& rect) override {
    ShareWindowManager::GetInstance().SetWindowRect(rect);
    return true;
  }
  bool InjectKeyEvent(uint32_t keysym, uint32_t keycode, bool down) override {
    return m_processor ? m_processor->InjectKeyEvent(keysym, keycode, down) : false;
  }
  bool InjectMouseEvent(const MouseEventData& data) override {
    return m_processor ? m_processor->InjectMouseEvent(data) : false;
  }

 private:
  std::shared_ptr<EventProcessor> m_processor;  // the only owner, until Reset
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
