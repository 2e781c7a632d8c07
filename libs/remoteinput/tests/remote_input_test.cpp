// The remote-input object: log hook, bookkeeping without transport, and keys
// injected into a real Xvfb server as its recorder window sees them.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "beamora/os/x11_desktop.h"
#include "corvane/remoteinput/remote_input.h"
#include "schema/remote_input_event.pb.h"
#include "log.h"
#include "event_processor.h"
#include "mac_keyboard_input.h"
#include "mac_mouse_input.h"

// Xlib last: its macros collide with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvane::remoteinput {
namespace {

using beamora::os::X11Connection;
using beamora::testing::InputRecorder;
using beamora::testing::RecordedInput;
using beamora::testing::XvfbServer;

std::mutex g_mutex;
std::vector<std::pair<int, std::string>> g_lines;
void Collect(int level, const std::string& message) {
  std::lock_guard lock(g_mutex);
  g_lines.emplace_back(level, message);
}

TEST(RemoteInputLog, CutsAtFiveHundredElevenAndPrintsWithoutHook) {
  SetLogCallback(&Collect);
  Log(2, "%s", std::string(600, 'x').c_str());
  Log(2, "%s", "");
  SetLogCallback(nullptr);
  {
    std::lock_guard lock(g_mutex);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].second.size(), 511u);
    g_lines.clear();
  }
  testing::internal::CaptureStdout();
  Log(2, "abc");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[2]abc\n");
}

TEST(RemoteInputLog, KeysymsAreTakenWhole) {
  EXPECT_EQ(NormaliseKeysym(0x61), 0x61u);
  EXPECT_EQ(NormaliseKeysym(0x01000041), 0x41u);        // Unicode 'A'
  EXPECT_EQ(NormaliseKeysym(0x0100FF0D), 0x0100FF0Du);  // never the function key 0xFF0D
  EXPECT_EQ(NormaliseKeysym(0x1008FF11), 0u);           // vendor
  EXPECT_EQ(NormaliseKeysym(0xFF0D), 0xFF0Du);
}

class RemoteInputKeys : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_server = XvfbServer::Start(&error).release();
    if (!s_server) s_error = error;
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (!s_server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + s_error);
    X11Connection::SetDisplayName(s_server->display_name());
    std::string error;
    recorder_ = InputRecorder::Start(s_server->display_name(), &error);
    ASSERT_TRUE(recorder_) << error;
  }
  std::vector<std::string> Keys() {
    if (X11Connection* c = X11Connection::ForCurrentThread()) c->Sync();
    auto events = recorder_->Take();
    EXPECT_TRUE(events);
    std::vector<std::string> out;
    for (const RecordedInput& e : events.value_or(std::vector<RecordedInput>{})) {
      if (e.kind == RecordedInput::Kind::kKeyPress) out.push_back("+" + std::to_string(e.detail));
      if (e.kind == RecordedInput::Kind::kKeyRelease) out.push_back("-" + std::to_string(e.detail));
    }
    return out;
  }

  static inline XvfbServer* s_server = nullptr;
  static inline std::string s_error;
  std::unique_ptr<InputRecorder> recorder_;
};

TEST_F(RemoteInputKeys, KeysymsTypeTheirKeysAndNothingStaysHeld) {
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  MacKeyboardInput probe(false);
  constexpr uint16_t kNoKey = MacKeyboardInput::kNoKey;
  const int a = probe.keyCodeOfKeysym(0x61);
  const int shift = probe.keyCodeOfKeysym(0xFFE1);
  const int bracket = probe.keyCodeOfKeysym(0x5B);
  ASSERT_TRUE(a != kNoKey && shift != kNoKey && bracket != kNoKey);
  // The shift level each keysym takes on its key (US placement).
  EXPECT_EQ(probe.modifiersOfKeysym(0x61), 0);
  EXPECT_EQ(probe.modifiersOfKeysym(0x41), 1);
  EXPECT_EQ(probe.keyCodeOfKeysym(0x7B), bracket);
  EXPECT_EQ(probe.modifiersOfKeysym(0x7B), 1);
  EXPECT_EQ(probe.keyCodeOfKeysym(0x1008FF11), kNoKey);
  EXPECT_EQ(probe.modifiersOfKeysym(0x1008FF11), MacKeyboardInput::kNoModifiers);
  const std::string A = std::to_string(a), S = std::to_string(shift), B = std::to_string(bracket);
  struct Row {
    uint32_t keysym;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {0x61, {"+" + A, "-" + A}},
      {0x41, {"+" + S, "+" + A, "-" + S, "-" + A}},  // 'A' through Shift
      {0x7B, {"+" + S, "+" + B, "-" + S, "-" + B}},  // '{' on the US '[' key
      {0x01000061, {"+" + A, "-" + A}},
      {0xFF0D, {"+36", "-36"}},  // Return
      {0x1008FF11, {}},          // vendor keysym: dropped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keysym);
    EXPECT_TRUE(input->InjectKeyEvent(row.keysym, row.keysym, true));
    EXPECT_TRUE(input->InjectKeyEvent(row.keysym, row.keysym, false));
    EXPECT_EQ(Keys(), row.expected);
  }
  // Held keys are let go when the object goes.
  EXPECT_TRUE(input->InjectKeyEvent(0x61, 0x61, true));
  EXPECT_TRUE(input->InjectKeyEvent(0xFFE1, 0xFFE1, true));  // a held modifier stays held
  Keys();
  auto held = beamora::testing::QueryPressedKeycodes(s_server->display_name());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 2u);
  RemoteInput::Destroy(input);
  RemoteInput::Destroy(nullptr);
  Keys();
  held = beamora::testing::QueryPressedKeycodes(s_server->display_name());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

class CountingTransport : public RemoteInputTransport {
 public:
  void Send(const uint8_t*, std::size_t) override { ++sends; }
  int sends = 0;
};

TEST_F(RemoteInputKeys, WithoutTransportOrAfterReset) {
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  const ScreenInfo info = input->GetScreenInfo();
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.shareMode, ShareMode_HighDefinition);
  EXPECT_FALSE(info.audioSharing);
  EXPECT_FALSE(input->SendMouse({}));
  EXPECT_TRUE(input->UpdateScreenInfo({}));
  EXPECT_TRUE(input->ModifyScreenInfo({}));
  EXPECT_TRUE(input->Ack({}));
  EXPECT_FALSE(input->SendClipboard("x"));
  SetLogCallback(&Collect);
  EXPECT_FALSE(input->SendKey({0x61, 12, false}));
  EXPECT_TRUE(input->ReleaseAllKeys());
  SetLogCallback(nullptr);
  {
    std::lock_guard lock(g_mutex);
    bool noted = false;
    for (auto& [level, line] : g_lines) noted |= line == "release of a key that was not pressed";
    EXPECT_TRUE(noted);
    g_lines.clear();
  }
  // Reset lets the sending half go before the receiving half, each named
  // before it goes; every line of a send and a receive is a trace line.
  auto transport = std::make_shared<CountingTransport>();
  EXPECT_TRUE(input->SetTransport(transport));
  SetLogCallback(&Collect);
  EXPECT_TRUE(input->SendMouse({1, 2, 3, 4, 5}));
  EXPECT_TRUE(input->InputData(std::make_shared<std::string>()));
  EXPECT_TRUE(input->InjectMouseEvent({0, 2, 3, 4, 5}));
  EXPECT_TRUE(input->Reset());
  SetLogCallback(nullptr);
  {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> reset;
    for (auto& [level, line] : g_lines) {
      EXPECT_EQ(level, 2) << line;
      if (line.find("reset") != std::string::npos || line.find("Reset") != std::string::npos) {
        reset.push_back(line.substr(0, line.find(' ')));
      }
    }
    EXPECT_EQ(reset, (std::vector<std::string>{"RemoteInput", "data_out", "event_processor", "RemoteInput"}));
    g_lines.clear();
  }
  EXPECT_EQ(transport->sends, 1);
  EXPECT_FALSE(input->InjectKeyEvent(0x61, 0x61, true));
  EXPECT_FALSE(input->InputData(std::make_shared<std::string>("x")));
  EXPECT_TRUE(input->StartMouseHook());
  RemoteInput::Destroy(input);
  EXPECT_TRUE(Keys().empty());
}

class RecordingListener : public RemoteInputListener {
 public:
  void OnModifyScreenInfo(const ScreenInfoChange& info) override { modified.push_back(info.index); }
  void OnUpdateScreenInfo(const ScreenInfo& info) override { updated.push_back(info.count); }
  void OnAck(const AckData& ack) override { acks.push_back(ack.message); }
  void OnMouseHook() override {}
  std::vector<int> modified, updated;
  std::vector<std::string> acks;
};

std::shared_ptr<std::string> Wire(const std::function<void(eventdefine::RemoteInputEvent&)>& fill) {
  eventdefine::RemoteInputEvent e;
  fill(e);
  e.set_timestamp(1);
  return std::make_shared<std::string>(e.SerializeAsString());
}

// What the peer sends reaches this computer's pointer and keyboard, and the
// listener; a broken buffer is dropped and the next one read.
TEST_F(RemoteInputKeys, ReceivedEventsReachTheInjectorsAndTheListener) {
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  auto listener = std::make_shared<RecordingListener>();
  input->SetListener(listener);
  int width = 0, height = 0;
  ASSERT_EQ(beamora::os::X11Desktop::ScreenSize(&width, &height), beamora::os::X11Status::kOk);
  auto pointer = [&](int32_t buttons, int32_t x, int32_t y) {
    return Wire([=](eventdefine::RemoteInputEvent& e) {
      auto* m = e.mutable_mouseevent();
      m->set_buttons(buttons);
      m->set_x(x);
      m->set_y(y);
      m->set_width(1000);
      m->set_height(500);
    });
  };
  auto pointerEvents = [&] {
    if (X11Connection* c = X11Connection::ForCurrentThread()) c->Sync();
    std::vector<std::string> out;
    for (const RecordedInput& e : recorder_->Take().value_or(std::vector<RecordedInput>{})) {
      if (e.kind == RecordedInput::Kind::kButtonPress) out.push_back("+b" + std::to_string(e.detail));
      if (e.kind == RecordedInput::Kind::kButtonRelease) out.push_back("-b" + std::to_string(e.detail));
      if (e.kind == RecordedInput::Kind::kMotion) out.push_back(std::to_string(e.x) + "," + std::to_string(e.y));
    }
    return out;
  };

  // A press at the centre of the sample space lands at the screen's centre.
  EXPECT_TRUE(input->InputData(pointer(1, 500, 250)));
  EXPECT_TRUE(input->InputData(pointer(0, 500, 250)));
  const std::string centre = std::to_string(width / 2) + "," + std::to_string(height / 2);
  EXPECT_EQ(pointerEvents(), (std::vector<std::string>{centre, "+b1", "-b1"}));
  EXPECT_TRUE(input->InputData(pointer(4, 1000, 500)));  // the right button at the far corner
  EXPECT_TRUE(input->InputData(pointer(0, 1000, 500)));
  EXPECT_EQ(pointerEvents().back(), "-b3");
  EXPECT_TRUE(input->InputData(pointer(1, 1001, 10)));  // outside the space: dropped
  EXPECT_TRUE(pointerEvents().empty());
  // Without a sample space the position is taken unscaled.
  EXPECT_TRUE(input->InjectMouseEvent({0, 30, 40, 0, 0}));
  EXPECT_TRUE(input->InjectMouseEvent({0, 50, 60, 1000, 0}));
  EXPECT_EQ(pointerEvents(), (std::vector<std::string>{"30,40", "50,60"}));
  // One wheel click per axis.
  EXPECT_TRUE(input->InputData(Wire([](eventdefine::RemoteInputEvent& e) {
    e.mutable_wheelevent()->set_vertical(-3);
    e.mutable_wheelevent()->set_horizon(2);
  })));
  EXPECT_EQ(pointerEvents(), (std::vector<std::string>{"+b5", "-b5", "+b6", "-b6"}));

  // A key, then a broken buffer (dropped), then a key again.
  auto key = [](bool down) {
    return Wire([=](eventdefine::RemoteInputEvent& e) {
      e.mutable_keyevent()->set_keysym(0x61);
      e.mutable_keyevent()->set_keycode(0x61);
      e.mutable_keyevent()->set_down(down);
    });
  };
  MacKeyboardInput probe(false);
  const int a = probe.keyCodeOfKeysym(0x61);
  ASSERT_NE(a, MacKeyboardInput::kNoKey);
  const std::string A = std::to_string(a);
  EXPECT_TRUE(input->InputData(key(true)));
  EXPECT_TRUE(input->InputData(std::make_shared<std::string>("\xff\xff\xff")));
  EXPECT_TRUE(input->InputData(key(false)));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"+" + A, "-" + A}));

  EXPECT_TRUE(input->InputData(Wire([](eventdefine::RemoteInputEvent& e) {
    auto* u = e.mutable_updatescreeninfoevent();
    u->set_count(2);
    u->set_index(1);
    u->set_sharemode(eventdefine::ShareMode_Smooth);
  })));
  EXPECT_EQ(input->GetScreenInfo().count, 2);
  EXPECT_EQ(input->GetScreenInfo().shareMode, ShareMode_Smooth);
  EXPECT_TRUE(input->InputData(Wire([](eventdefine::RemoteInputEvent& e) { e.mutable_modifyscreeninfoevent()->set_index(4); })));
  EXPECT_TRUE(input->InputData(Wire([](eventdefine::RemoteInputEvent& e) { e.mutable_ackmsg()->set_message("done"); })));
  EXPECT_EQ(listener->updated, std::vector<int>{2});
  EXPECT_EQ(listener->modified, std::vector<int>{4});
  EXPECT_EQ(listener->acks, std::vector<std::string>{"done"});

  // Local pointer injection, and nothing held once the object goes.
  EXPECT_TRUE(input->InjectMouseEvent({1, 0, 0, 1000, 500}));
  RemoteInput::Destroy(input);
  EXPECT_EQ(pointerEvents(), (std::vector<std::string>{"0,0", "+b1", "-b1"}));
  const auto state = beamora::testing::QueryPointerState(s_server->display_name());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->button1);
}

// Whether the server's own keymap gives `keycode` the keysym at some level.
bool KeycodeCarries(Display* display, int keycode, uint32_t keysym) {
  for (int level = 0; level < 4; ++level) {
    if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, level) == keysym) return true;
  }
  return false;
}

// Function, cursor, keypad and modifier keysyms reach keys the server itself
// labels with them (keypad navigation goes to the navigation keys).
TEST_F(RemoteInputKeys, SpecialKeysReachTheKeysTheServerLabelsWithThem) {
  Display* display = XOpenDisplay(s_server->display_name().c_str());
  ASSERT_NE(display, nullptr);
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  struct Row {
    uint32_t keysym;
    uint32_t label;  // what the server's keymap calls the key
  };
  const Row rows[] = {
      {0xFF0D, 0xFF0D}, {0xFFFF, 0xFFFF}, {0xFF08, 0xFF08}, {0xFF1B, 0xFF1B}, {0xFF52, 0xFF52},
      {0xFF95, 0xFF50},  // KP_Home on Home
      {0xFF9B, 0xFF56},  // KP_Page_Down on Page_Down
      {0xFFB5, 0xFFB5}, {0xFFB0, 0xFFB0}, {0xFF8D, 0xFF8D}, {0xFFAF, 0xFFAF}, {0xFFBD, 0xFFBD},
      {0xFFBE, 0xFFBE}, {0xFFC9, 0xFFC9},  // F1, F12
      // F13 and F20 go to the keyboard's F13 and F20 keys, which the
      // server's default keymap labels XF86Tools and XF86AudioMicMute.
      {0xFFCA, 0x1008FF81}, {0xFFD1, 0x1008FFB2},
      {0xFFE9, 0xFFE9}, {0xFFE2, 0xFFE2}, {0xFFEB, 0xFFEB}, {0xFFE4, 0xFFE4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keysym);
    EXPECT_TRUE(input->InjectKeyEvent(row.keysym, 0, true));
    EXPECT_TRUE(input->InjectKeyEvent(row.keysym, 0, false));
    const auto keys = Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].substr(1), keys[1].substr(1));
    EXPECT_TRUE(KeycodeCarries(display, std::stoi(keys[0].substr(1)), row.label)) << keys[0];
  }
  RemoteInput::Destroy(input);
  XCloseDisplay(display);
}

// The peer's Shift is let go for a key that needs none and pressed again
// after it; a key that needs Shift uses the held one; Control stays held.
TEST_F(RemoteInputKeys, PeerModifiersAreTrackedAroundEachKey) {
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  MacKeyboardInput probe(false);
  const int a = probe.keyCodeOfKeysym(0x61), c = probe.keyCodeOfKeysym(0x63);
  ASSERT_TRUE(a != MacKeyboardInput::kNoKey && c != MacKeyboardInput::kNoKey);
  const std::string A = std::to_string(a), C = std::to_string(c);
  EXPECT_TRUE(input->InjectKeyEvent(0xFFE1, 0, true));  // Shift_L
  EXPECT_EQ(Keys(), std::vector<std::string>{"+50"});
  EXPECT_TRUE(input->InjectKeyEvent(0x61, 0, true));
  EXPECT_TRUE(input->InjectKeyEvent(0x61, 0, false));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"-50", "+" + A, "+50", "-" + A}));
  EXPECT_TRUE(input->InjectKeyEvent(0x41, 0, true));
  EXPECT_TRUE(input->InjectKeyEvent(0x41, 0, false));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"+" + A, "-" + A}));
  EXPECT_TRUE(input->InjectKeyEvent(0xFFE1, 0, false));
  EXPECT_TRUE(input->InjectKeyEvent(0xFFE3, 0, true));  // Control_L
  EXPECT_TRUE(input->InjectKeyEvent(0x63, 0, true));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"-50", "+37", "+" + C}));
  auto held = beamora::testing::QueryPressedKeycodes(s_server->display_name());
  ASSERT_TRUE(held);
  std::sort(held->begin(), held->end());
  EXPECT_EQ(*held, (std::vector<int>{37, c}));
  RemoteInput::Destroy(input);
  Keys();
  held = beamora::testing::QueryPressedKeycodes(s_server->display_name());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

Window FocusOf(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// Window mode: a pointer sample brings the shared window the focus (directly
// without a window manager, through _NET_ACTIVE_WINDOW when one lists it),
// and keys are posted only while it holds the focus.
TEST_F(RemoteInputKeys, SharedWindowTakesTheFocusAndKeysWaitForIt) {
  const std::string name = s_server->display_name();
  Display* display = XOpenDisplay(name.c_str());
  ASSERT_NE(display, nullptr);
  beamora::testing::WindowOptions options;
  options.x = 40;
  options.y = 30;
  auto window = beamora::testing::CreateTestWindow(name, options);
  ASSERT_TRUE(window);
  const auto id = static_cast<Window>(window->id());
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  RemoteInput* input = RemoteInput::Create();
  ASSERT_NE(input, nullptr);
  MacKeyboardInput probe(false);
  const int a = probe.keyCodeOfKeysym(0x61);
  ASSERT_NE(a, MacKeyboardInput::kNoKey);
  auto held = [&] { return beamora::testing::QueryPressedKeycodes(name).value_or(std::vector<int>{-1}); };

  input->SetWindowId(static_cast<int64_t>(id), false);
  input->InjectKeyEvent(0x61, 0, true);  // not focused: dropped
  Keys();
  EXPECT_TRUE(held().empty());

  EXPECT_TRUE(input->InjectMouseEvent({0, 50, 50, 100, 100}));
  if (X11Connection* c = X11Connection::ForCurrentThread()) c->Sync();
  EXPECT_EQ(FocusOf(display), id);
  EXPECT_TRUE(input->InjectKeyEvent(0x61, 0, true));
  Keys();
  EXPECT_EQ(held(), std::vector<int>{a});
  EXPECT_TRUE(input->InjectKeyEvent(0x61, 0, false));
  Keys();
  EXPECT_TRUE(held().empty());

  // A window manager listing _NET_ACTIVE_WINDOW is asked instead.
  const Window root = DefaultRootWindow(display);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(input->InjectMouseEvent({0, 60, 60, 100, 100}));
  XEvent request{};
  const bool asked = beamora::testing::WaitUntil([&] {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == ClientMessage && e.xclient.message_type == active) {
        request = e;
        return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(request.xclient.window, id);
  EXPECT_EQ(request.xclient.format, 32);
  EXPECT_EQ(request.xclient.data.l[0], 2);
  EXPECT_NE(FocusOf(display), id);  // the manager decides; nothing was forced
  input->InjectKeyEvent(0x61, 0, true);
  Keys();
  EXPECT_TRUE(held().empty());

  XDeleteProperty(display, root, supported);
  XSelectInput(display, root, NoEventMask);
  XSync(display, False);
  input->SetWindowId(0, true);
  RemoteInput::Destroy(input);
  XCloseDisplay(display);
}

// The reader parses every queued byte as one message: concatenated messages
// merge, a cut inside a field is a read error, a gone callback stops reading.
TEST(StreamProtoInput, ReadsAllQueuedBytesAsOneMessage) {
  struct Callback : StreamProtoInput::Callback {
    bool OnMessage(const std::shared_ptr<google::protobuf::MessageLite>& m) override {
      messages.push_back(static_cast<const eventdefine::RemoteInputEvent&>(*m));
      return true;
    }
    bool OnReadError() override {
      ++errors;
      return true;
    }
    std::shared_ptr<google::protobuf::MessageLite> NewMessage() override {
      return std::make_shared<eventdefine::RemoteInputEvent>();
    }
    std::vector<eventdefine::RemoteInputEvent> messages;
    int errors = 0;
  };
  auto callback = std::make_shared<Callback>();
  auto stream = std::make_shared<CBufferedInputStream>();
  StreamProtoInput reader(stream, callback);
  auto key = [](bool down) {
    return Wire([=](eventdefine::RemoteInputEvent& e) {
      e.mutable_keyevent()->set_keysym(0x61);
      e.mutable_keyevent()->set_down(down);
    });
  };
  stream->Push(key(true));
  stream->Push(key(false));  // down false is not on the wire: the press stays
  EXPECT_TRUE(reader.ReadMessage());
  ASSERT_EQ(callback->messages.size(), 1u);
  EXPECT_TRUE(callback->messages[0].keyevent().down());
  EXPECT_TRUE(reader.ReadMessage());  // an empty queue: a message without member
  EXPECT_EQ(callback->messages.back().event_case(), eventdefine::RemoteInputEvent::EVENT_NOT_SET);
  stream->Push(std::make_shared<std::string>("\x08\xe8\x07\x12", 4));
  EXPECT_FALSE(reader.ReadMessage());
  EXPECT_EQ(callback->errors, 1);
  const auto count = callback->messages.size();
  callback.reset();
  const auto last = key(true);
  stream->Push(last);
  EXPECT_FALSE(reader.ReadMessage());
  const void* data = nullptr;
  int size = 0;
  ASSERT_TRUE(stream->Next(&data, &size));  // nothing consumed
  EXPECT_EQ(size, static_cast<int>(last->size()));
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace corvane::remoteinput
