// Touch points become XTEST input on a real Xvfb server; a full-screen
// recorder window reports what the server delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_input.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/xvfb_server.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/touch_control/remote_ctrl_client.h"
#include "marl/touch_control/touch_injection.h"
#include "beamora/testing/wait.h"

namespace {

using beamora::os::X11Connection;
using beamora::os::X11InputInjector;
using beamora::testing::InputRecorder;
using beamora::testing::LogCapture;
using beamora::testing::RecordedInput;
using beamora::testing::XvfbServer;
using marl::touch_control::InjectTouchPoints;
using marl::touch_control::ResetTouchInjection;
using marl::touch_control::TouchPoint;
using namespace std::chrono_literals;

std::string Text(const RecordedInput& e) {
  return std::string(beamora::testing::InputKindName(e.kind)) + "@" + std::to_string(e.x) + "," +
         std::to_string(e.y) + (e.detail ? "#" + std::to_string(e.detail) : "");
}

// Waits until the server handled what this thread's connection sent.
void SyncThisThread() {
  if (X11Connection* c = X11Connection::ForCurrentThread()) c->Sync();
}

// One point per call, as the remote-input client hands them over.
void InjectEach(const std::vector<TouchPoint>& points) {
  for (const TouchPoint& p : points) InjectTouchPoints(&p, 1);
  SyncThisThread();
}

constexpr const char* kTrustLine = "accessibility prompt not available on this platform";

// The trust question is logged once per process, by whichever test of the
// program injects first: its capture lives from the program's start.
class TrustLog : public testing::Environment {
 public:
  void SetUp() override { log = std::make_unique<LogCapture>(8, kTrustLine); }
  void TearDown() override { log.reset(); }
  static inline std::unique_ptr<LogCapture> log;
};
[[maybe_unused]] auto* const kTrustLog = testing::AddGlobalTestEnvironment(new TrustLog);

class TouchInjectionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_log = new LogCapture;
    std::string error;
    s_server = XvfbServer::Start(&error).release();
    if (!s_server) s_error = error;
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
    delete s_log;
    s_log = nullptr;
  }

  void SetUp() override {
    if (!s_server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + s_error);
    X11Connection::SetDisplayName(s_server->display_name());
    std::string error;
    recorder_ = InputRecorder::Start(s_server->display_name(), &error);
    ASSERT_TRUE(recorder_) << error;
    ResetTouchInjection();
    // A parking place no case uses, so the first motion of each case shows.
    ASSERT_TRUE(X11InputInjector::MovePointer(1, 1));
    SyncThisThread();
    ASSERT_TRUE(recorder_->Take());
    clock_ = std::make_unique<marl::base::threading::FakeClock>();
    // A posted event ends the stretch without a usable display that a test
    // before may have left, so each case's first drop warns again.
    InjectEach({{0, 1, 1, 1}, {0, 1, 1, 0}});
    ResetTouchInjection();
    SyncThisThread();
    ASSERT_TRUE(recorder_->Take());
  }
  void TearDown() override {
    ResetTouchInjection();
    SyncThisThread();
    clock_.reset();
    X11Connection::SetDisplayName("");
  }

  std::vector<std::string> Recorded() {
    auto events = recorder_->Take();
    EXPECT_TRUE(events) << "the recorder's marker did not come back";
    std::vector<std::string> out;
    if (events) {
      for (const RecordedInput& e : *events) out.push_back(Text(e));
    }
    return out;
  }

  static inline XvfbServer* s_server = nullptr;
  static inline LogCapture* s_log = nullptr;
  static inline std::string s_error;
  std::unique_ptr<InputRecorder> recorder_;
  std::unique_ptr<marl::base::threading::FakeClock> clock_;
};

TEST_F(TouchInjectionTest, TrustQuestionIsAskedOncePerProcessAlsoForCountZero) {
  InjectTouchPoints(nullptr, 0);
  const TouchPoint none[1] = {};
  InjectTouchPoints(none, 0);
  InjectTouchPoints(none, -3);
  EXPECT_TRUE(TrustLog::log->WaitFor(kTrustLine));
  InjectEach({{0, 100, 100, 1}, {0, 100, 100, 0}});
  EXPECT_EQ(TrustLog::log->Count(kTrustLine), 1);
  EXPECT_TRUE(marl::touch_control::CheckAccessibilityTrust(false)) << "Xvfb has XTEST";
  EXPECT_TRUE(marl::touch_control::CheckAccessibilityTrust(true));
  EXPECT_EQ(TrustLog::log->Count(kTrustLine), 1);
  EXPECT_TRUE(marl::touch_control::SupportsMultiTouch());
  Recorded();
  InjectTouchPoints(none, 0);
  SyncThisThread();
  EXPECT_TRUE(Recorded().empty()) << "a count of 0 posts nothing";
}

struct SequenceCase {
  const char* name;
  std::vector<TouchPoint> points;
  std::vector<std::string> expected;
  bool held_after;
};

TEST_F(TouchInjectionTest, PointSequencesBecomePressMotionAndRelease) {
  const std::vector<SequenceCase> cases = {
      {"tap", {{0, 100, 100, 1}, {0, 100, 100, 0}}, {"motion@100,100", "press@100,100#1", "release@100,100#1"}, false},
      {"drag",
       {{0, 100, 100, 1}, {0, 150, 120, 1}, {0, 200, 140, 1}, {0, 200, 140, 0}},
       {"motion@100,100", "press@100,100#1", "motion@150,120", "motion@200,140", "release@200,140#1"},
       false},
      {"lift elsewhere",
       {{0, 300, 200, 1}, {0, 320, 210, 0}},
       {"motion@300,200", "press@300,200#1", "motion@320,210", "release@320,210#1"},
       false},
      {"two presses are a drag",
       {{0, 40, 50, 1}, {0, 60, 70, 1}},
       {"motion@40,50", "press@40,50#1", "motion@60,70"},
       true},
      {"lift without press", {{0, 50, 50, 0}}, {}, false},
      {"finger 1 only", {{1, 50, 50, 1}, {1, 60, 60, 1}, {1, 60, 60, 0}}, {}, false},
      {"finger 0 among others",
       {{1, 500, 500, 1}, {0, 100, 100, 1}, {2, 600, 600, 1}, {1, 510, 510, 0}, {0, 100, 100, 0}},
       {"motion@100,100", "press@100,100#1", "release@100,100#1"},
       false},
      {"beyond the X range is clamped",
       {{0, 70000, -70000, 1}, {0, 70000, -70000, 0}},
       {"motion@1279,0", "press@1279,0#1", "release@1279,0#1"},
       false},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    InjectEach(c.points);
    EXPECT_EQ(Recorded(), c.expected);
    auto pointer = beamora::testing::QueryPointerState(s_server->display_name());
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->button1, c.held_after);
    ResetTouchInjection();
    ASSERT_TRUE(X11InputInjector::MovePointer(1, 1));
    SyncThisThread();
    Recorded();
  }
}

struct DoubleClickCase {
  const char* name;
  int interval_ms;
  int dx;
  int dy;
  bool double_click;
};

TEST_F(TouchInjectionTest, SecondQuickTapNearbyIsADoubleClick) {
  const DoubleClickCase cases[] = {
      {"499 ms, 9 px", 499, 9, 0, true},
      {"same place at once", 0, 0, 0, true},
      {"squared distance 85", 300, 6, 7, true},
      {"500 ms", 500, 9, 0, false},
      {"10 px", 499, 10, 0, false},
      {"squared distance 100 on the diagonal", 10, 6, 8, false},
      {"a 32-bit square would wrap to 0", 10, 65536, 0, false},
  };
  for (const DoubleClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    s_log->Clear();
    const int x = 200, y = 300;
    InjectEach({{0, x, y, 1}, {0, x, y, 0}});
    clock_->Advance(std::chrono::milliseconds(c.interval_ms));
    const int x2 = x + c.dx, y2 = y + c.dy;
    InjectEach({{0, x2, y2, 1}, {0, x2, y2, 0}});
    const std::vector<std::string> events = Recorded();
    int presses = 0, releases = 0;
    for (const std::string& e : events) {
      presses += e.rfind("press@", 0) == 0;
      releases += e.rfind("release@", 0) == 0;
    }
    EXPECT_EQ(presses, 2) << "X sees two plain clicks; the toolkit infers the double click";
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(s_log->Count("double click at"), c.double_click ? 1 : 0);
    ResetTouchInjection();
  }
}

TEST_F(TouchInjectionTest, FirstReleaseAfterResetIsNeverADoubleClick) {
  s_log->Clear();
  InjectEach({{0, 200, 200, 1}, {0, 200, 200, 0}});
  clock_->Advance(std::chrono::milliseconds(10));
  ResetTouchInjection();
  InjectEach({{0, 200, 200, 1}, {0, 200, 200, 0}});
  clock_->Advance(std::chrono::milliseconds(10));
  InjectEach({{0, 200, 200, 1}, {0, 200, 200, 0}});
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"motion@200,200", "press@200,200#1", "release@200,200#1",
                                                  "motion@200,200", "press@200,200#1", "release@200,200#1",
                                                  "motion@200,200", "press@200,200#1", "release@200,200#1"}));
  EXPECT_EQ(s_log->Count("double click at"), 1) << "only the third tap follows a release";
}

TEST_F(TouchInjectionTest, ResetAfterUnreleasedPressReleasesWhereTheFingerWas) {
  InjectEach({{0, 250, 260, 1}, {0, 270, 280, 1}});
  auto held = beamora::testing::QueryPointerState(s_server->display_name());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->button1);
  ResetTouchInjection();
  SyncThisThread();
  EXPECT_EQ(Recorded(),
            (std::vector<std::string>{"motion@250,260", "press@250,260#1", "motion@270,280", "release@270,280#1"}));
  auto after = beamora::testing::QueryPointerState(s_server->display_name());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->button1);
  EXPECT_EQ(after->x, 270);
  EXPECT_EQ(after->y, 280);
  ResetTouchInjection();
  SyncThisThread();
  EXPECT_TRUE(Recorded().empty()) << "a reset with the button up posts nothing";
}

TEST_F(TouchInjectionTest, WithoutADisplayNothingIsPostedAndOneWarningLogged) {
  std::string error;
  auto gone = XvfbServer::Start(&error);
  ASSERT_TRUE(gone) << error;
  const std::string gone_name = gone->display_name();
  gone->Stop();
  s_log->Clear();
  X11Connection::SetDisplayName(gone_name);
  EXPECT_FALSE(marl::touch_control::CheckAccessibilityTrust(false));
  EXPECT_EQ(X11InputInjector::Availability(), beamora::os::InputInjectionStatus::kConnectFailed);
  EXPECT_FALSE(X11InputInjector::MovePointer(10, 10));
  InjectEach({{0, 400, 400, 1}, {0, 410, 400, 1}, {0, 410, 400, 0}, {0, 400, 400, 1}, {0, 400, 400, 0}});
  EXPECT_EQ(s_log->Count({"touch injection not available", "events dropped"}), 1);

  X11Connection::SetDisplayName(s_server->display_name());
  EXPECT_TRUE(Recorded().empty());
  EXPECT_TRUE(marl::touch_control::CheckAccessibilityTrust(false));
  InjectEach({{0, 100, 100, 1}, {0, 100, 100, 0}});
  EXPECT_EQ(Recorded().size(), 3u) << "injection resumes once the display answers";
}

TEST_F(TouchInjectionTest, ServerWithoutXTestIsNotAvailable) {
  XvfbServer::Options options;
  options.extra_arguments = {"-extension", "XTEST"};
  std::string error;
  auto plain = XvfbServer::Start(options, &error);
  if (!plain) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb without XTEST cannot start: " + error);
  std::unique_ptr<InputRecorder> plain_recorder = InputRecorder::Start(plain->display_name(), &error);
  ASSERT_TRUE(plain_recorder) << error;
  s_log->Clear();
  X11Connection::SetDisplayName(plain->display_name());
  EXPECT_EQ(X11InputInjector::Availability(), beamora::os::InputInjectionStatus::kNoXTest);
  EXPECT_FALSE(marl::touch_control::CheckAccessibilityTrust(false));
  InjectEach({{0, 400, 400, 1}, {0, 400, 400, 0}});
  EXPECT_EQ(s_log->Count({"touch injection not available", "XTEST", "events dropped"}), 1);
  auto nothing = plain_recorder->Take();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  X11Connection::SetDisplayName(s_server->display_name());
  ResetTouchInjection();
}

TEST_F(TouchInjectionTest, WithoutAnyXDisplayInjectionIsNotAvailable) {
  X11Connection::SetDisplayName("");
  const char* saved = getenv("DISPLAY");
  const std::string restore = saved ? saved : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-beamora-test", 1);
  EXPECT_EQ(X11InputInjector::Availability(), beamora::os::InputInjectionStatus::kWaylandOnly);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(X11InputInjector::Availability(), beamora::os::InputInjectionStatus::kNoDisplay);
  EXPECT_FALSE(X11InputInjector::LeftButton(true));
  if (saved) setenv("DISPLAY", restore.c_str(), 1);
  X11Connection::SetDisplayName(s_server->display_name());
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(TouchInjectionTest, TwoThreadsInjectingKeepTheStateWhole) {
  constexpr int kTaps = 200;
  auto tapper = [](int x) {
    for (int i = 0; i < kTaps; ++i) {
      const TouchPoint down{0, x, 100 + (i % 25) * 20, 1};
      const TouchPoint up{0, x, 100 + (i % 25) * 20, 0};
      InjectTouchPoints(&down, 1);
      InjectTouchPoints(&up, 1);
    }
    SyncThisThread();
  };
  std::thread a([&] {
    X11Connection::SetDisplayName(s_server->display_name());
    tapper(300);
  });
  std::thread b([&] { tapper(700); });
  a.join();
  b.join();
  const std::vector<std::string> events = Recorded();
  int presses = 0, releases = 0;
  for (const std::string& e : events) {
    presses += e.rfind("press@", 0) == 0;
    releases += e.rfind("release@", 0) == 0;
  }
  EXPECT_GE(presses, kTaps);
  EXPECT_EQ(presses, releases) << "every press the state posted was released";
  auto pointer = beamora::testing::QueryPointerState(s_server->display_name());
  ASSERT_TRUE(pointer);
  EXPECT_FALSE(pointer->button1);
}

// What one thread posted is handled by the server before another thread may
// post: while another client holds the server, a press does not return, and
// it is delivered once the server is let go.
TEST_F(TouchInjectionTest, APostIsHandledBeforeTheCallReturns) {
  std::atomic<bool> ready{false}, go{false}, returned{false};
  std::thread poster([&] {
    EXPECT_TRUE(X11InputInjector::Available());  // this thread's connection, before the server is held
    ready = true;
    while (!go) std::this_thread::yield();
    const TouchPoint down{0, 400, 300, 1};
    InjectTouchPoints(&down, 1);
    returned = true;
  });
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return ready.load(); }, 5s));
  std::string error;
  auto grab = beamora::testing::ServerGrab::Start(s_server->display_name(), &error);
  EXPECT_TRUE(grab) << error;
  go = true;
  if (grab) {
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return returned.load(); }, 500ms))
        << "the press returned while the server handled nothing";
  }
  grab.reset();
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return returned.load(); }, 5s));
  poster.join();
  InjectEach({{0, 400, 300, 0}});
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"motion@400,300", "press@400,300#1", "release@400,300#1"}));
}

// The remote-control client with its own injectors: a framed key and a
// centre tap from the room reach the server as a key and a click.
TEST_F(TouchInjectionTest, RoomKeyAndTapThroughTheRemoteControlClient) {
  clock_.reset();  // the capture loop's tap rules on real time
  // The remote-input library keeps its own X connections: they follow
  // $DISPLAY, set before any thread of the case starts.
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  ::setenv("DISPLAY", s_server->display_name().c_str(), 1);
  struct Restore {
    bool had;
    std::string value;
    ~Restore() { had ? ::setenv("DISPLAY", value.c_str(), 1) : ::unsetenv("DISPLAY"); }
  } restore{previous != nullptr, saved};
  auto be32 = [](uint32_t v) {
    std::string s;
    marl::base::algorithm::AppendBigEndian32(s, v);
    return s;
  };
  auto frame = [&](uint32_t type, const std::string& payload) {
    return be32(0) + be32(type) + be32(static_cast<uint32_t>(payload.size())) + payload;
  };
  std::vector<RecordedInput> seen;
  {
    marl::touch_control::RemoteCtrlClient client(1, marl::touch_control::FillBlackEdge);
    client.updateCodeInfo(640, 480);
    marl::video::VideoScreenInfo info;
    info.appRectInMonitor = {0, 0, 640, 480};
    client.UpdateScreenInfo(info);
    ASSERT_TRUE(client.StartCaptureThread());
    const std::string bytes = frame(1, be32(30) + be32(0) + be32(1)) + frame(1, be32(30) + be32(0) + be32(0)) +
                              frame(0, be32(1) + be32(0) + be32(5000) + be32(5000)) +
                              frame(0, be32(0) + be32(0) + be32(5000) + be32(5000));
    client.PushData(bytes.data(), bytes.size());
    auto has = [&](RecordedInput::Kind kind) {
      for (const auto& e : seen)
        if (e.kind == kind) return true;
      return false;
    };
    EXPECT_TRUE(beamora::testing::WaitUntil([&] {
      if (auto events = recorder_->Take(std::chrono::milliseconds(500))) seen.insert(seen.end(), events->begin(), events->end());
      return has(RecordedInput::Kind::kKeyRelease) && has(RecordedInput::Kind::kButtonRelease);
    }));
  }
  std::vector<std::string> keys, buttons;
  for (const auto& e : seen) {
    if (e.kind == RecordedInput::Kind::kKeyPress || e.kind == RecordedInput::Kind::kKeyRelease) keys.push_back(Text(e));
    if (e.kind == RecordedInput::Kind::kButtonPress || e.kind == RecordedInput::Kind::kButtonRelease)
      buttons.push_back(Text(e));
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].substr(0, keys[0].find('@')), "key-press");
  EXPECT_NE(keys[0].find("#38"), std::string::npos) << keys[0];  // 'a' of the evdev keymap
  EXPECT_EQ(buttons, (std::vector<std::string>{"press@320,240#1", "release@320,240#1"}));
}

// Stopping a client while the room holds a finger and a key down lets both go.
TEST_F(TouchInjectionTest, StoppingTheClientReleasesWhatTheRoomHeld) {
  clock_.reset();
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  ::setenv("DISPLAY", s_server->display_name().c_str(), 1);
  struct Restore {
    bool had;
    std::string value;
    ~Restore() { had ? ::setenv("DISPLAY", value.c_str(), 1) : ::unsetenv("DISPLAY"); }
  } restore{previous != nullptr, saved};
  auto be32 = [](uint32_t v) {
    std::string s;
    marl::base::algorithm::AppendBigEndian32(s, v);
    return s;
  };
  const std::string display = s_server->display_name();
  {
    marl::touch_control::RemoteCtrlClient client(0, marl::touch_control::FillBlackEdge);
    ASSERT_TRUE(client.StartCaptureThread());
    const std::string press = be32(0) + be32(5000) + be32(5000) + std::string(1, '\1');
    client.PushData(press.data(), press.size());
    ASSERT_TRUE(beamora::testing::WaitUntil([&] {
      auto pointer = beamora::testing::QueryPointerState(display);
      return pointer && pointer->button1;
    }));
  }
  auto pointer = beamora::testing::QueryPointerState(display);
  ASSERT_TRUE(pointer);
  EXPECT_FALSE(pointer->button1);
  {
    marl::touch_control::RemoteCtrlClient client(1, marl::touch_control::FillBlackEdge);
    ASSERT_TRUE(client.StartCaptureThread());
    const std::string key = be32(0) + be32(1) + be32(12) + be32(30) + be32(0) + be32(1);  // KEY_A down
    client.PushData(key.data(), key.size());
    ASSERT_TRUE(beamora::testing::WaitUntil([&] {
      auto held = beamora::testing::QueryPressedKeycodes(display);
      return held && !held->empty();
    }));
  }
  auto held = beamora::testing::QueryPressedKeycodes(display);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

}  // namespace
