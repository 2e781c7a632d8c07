// The desktop helpers against a real X server: windows of other processes,
// RandR monitors, stacking, mouse pass-through, pictures and the strict
// text conversions.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QDir>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/os/x11_input.h"
#include "beamora/testing/command.h"
#include "beamora/testing/dbus_mock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "marlui/desktop_permissions.h"
#include "platform/linux/desktop_helpers.h"
#include "xcb_probe.h"

namespace {

using beamora::testing::CreateTestWindow;
using beamora::testing::CreateTestWindowInChild;
using beamora::testing::TestWindow;
using beamora::testing::UiDisplayName;
using beamora::testing::WaitUntilUi;
using beamora::testing::WindowOptions;

// Gives the name expected for an untitled window. The kernel cuts it to 15 characters, and getline
// drops the trailing newline. The result is empty when the process is already gone.
std::string Comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The helpers' X connection on `display` for the scope.
class DisplayFor {
 public:
  // The current name is saved in the initialiser list, before the body replaces it.
  explicit DisplayFor(const std::string& display) : previous_(beamora::os::X11Connection::DisplayName()) {
    beamora::os::X11Connection::SetDisplayName(display);
  }
  // Restores the name on every way out, including a failed assertion, so later tests talk to the
  // shared display again.
  ~DisplayFor() { beamora::os::X11Connection::SetDisplayName(previous_); }

 private:
  std::string previous_;
};

// Fills in the two fields the tests vary. In these tests type 1 asks for a display's preview and
// type 2 for a window's, the same numbers the source list uses.
SharePreviewTaskParam Param(long long handle, int type) {
  SharePreviewTaskParam param;
  param.handle = handle;
  param.type = type;
  return param;
}

std::vector<ShareSourceInfo> WindowEntries() {
  std::vector<ShareSourceInfo> list;
  GetApplicationWindowList(list);
  return list;
}

// The pointer refers into `list` and is valid while that vector is alive and unchanged. Null means
// the window was not listed.
const ShareSourceInfo* Find(const std::vector<ShareSourceInfo>& list, long long handle) {
  for (const auto& entry : list)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

TEST(DesktopHelpersX, WindowListKeepsOnlyOtherProcessesNamedOrdinaryWindows) {
  Xcb x(UiDisplayName());
  ASSERT_TRUE(x.ok());
  enum class Tweak { kNone, kDock, kNoName };
  struct Row {
    const char* what;
    WindowOptions options;
    bool child;
    Tweak tweak;
    bool listed;
    std::string name;  // "" with `listed`: the owner's process name
  };
  // Places every window at the same spot, so the rows differ in name, size, override-redirect and
  // mapping, not in position.
  auto opts = [](std::string name, int w, int h, bool override_redirect = false, bool map = true) {
    WindowOptions o;
    o.name = std::move(name);
    o.x = 20;
    o.y = 20;
    o.width = w;
    o.height = h;
    o.override_redirect = override_redirect;
    o.map = map;
    return o;
  };
  // The size limit is 50 pixels on each side: 50x50 is listed, while 49x60 is dropped for its
  // width alone. An untitled window is still listed, under its process name, but one whose name
  // properties were removed is not. Markup in a title comes through unchanged.
  std::vector<Row> rows = {
      {"titled", opts("Quarterly report", 300, 200), true, Tweak::kNone, true, "Quarterly report"},
      {"untitled", opts("", 300, 200), true, Tweak::kNone, true, ""},
      {"40x40", opts("small", 40, 40), true, Tweak::kNone, false, ""},
      {"49x60", opts("narrow", 49, 60), true, Tweak::kNone, false, ""},
      {"50x50", opts("just big enough", 50, 50), true, Tweak::kNone, true, "just big enough"},
      {"own process", opts("mine", 300, 200), false, Tweak::kNone, false, ""},
      {"override-redirect", opts("popup", 300, 200, true), true, Tweak::kNone, false, ""},
      {"dock", opts("panel", 300, 200), true, Tweak::kDock, false, ""},
      {"unmapped", opts("hidden", 300, 200, false, false), true, Tweak::kNone, false, ""},
      {"no name property", opts("gone", 300, 200), true, Tweak::kNoName, false, ""},
      {"markup title", opts("<b>x</b>", 300, 200), true, Tweak::kNone, true, "<b>x</b>"},
  };
  // Keeps the windows open until the list has been read. Its order matches `rows`, so one index
  // serves both.
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const Row& row : rows) {
    // A window made in this process has our own pid and must be left out, so the rows that test
    // any other rule use a window owned by a child process.
    auto w = row.child ? CreateTestWindowInChild(UiDisplayName(), row.options)
                       : CreateTestWindow(UiDisplayName(), row.options);
    ASSERT_TRUE(w) << row.what;
    const auto id = static_cast<xcb_window_t>(w->id());
    if (row.tweak == Tweak::kDock) {
      const xcb_atom_t dock = x.Atom("_NET_WM_WINDOW_TYPE_DOCK");
      xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, id, x.Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    } else if (row.tweak == Tweak::kNoName) {
      // A title can sit in the older WM_NAME or in _NET_WM_NAME, so both are removed to leave the
      // window without a name.
      xcb_delete_property(x.c(), id, XCB_ATOM_WM_NAME);
      xcb_delete_property(x.c(), id, x.Atom("_NET_WM_NAME"));
    }
    windows.push_back(std::move(w));
  }
  // The changes above travel on this connection while the helpers read over their own. Without the
  // sync, the list could be taken before the server has applied them.
  x.Sync();
  const auto list = WindowEntries();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const ShareSourceInfo* entry = Find(list, static_cast<long long>(windows[i]->id()));
    EXPECT_EQ(entry != nullptr, row.listed) << row.what;
    if (!entry || !row.listed) continue;
    // A listed row with an empty name expects the owner's process name, for instance the child's
    // for "untitled".
    const std::string expected = row.name.empty() ? Comm(windows[i]->owner_pid()) : row.name;
    EXPECT_EQ(entry->name.toStdString(), expected) << row.what;
    EXPECT_FALSE(entry->name.isEmpty()) << row.what;
    EXPECT_EQ(entry->type, 2) << row.what;
    EXPECT_FALSE(entry->isDefault);
    EXPECT_EQ(entry->index, -1);
  }
}

TEST(DesktopHelpersX, SourceListIsDisplaysThenTitleRowThenWindowsFrontToBack) {
  // Created first, so the second window ends up in front of it where they overlap.
  auto back = CreateTestWindowInChild(UiDisplayName(), {"back window", 10, 10, 300, 200});
  auto front = CreateTestWindowInChild(UiDisplayName(), {"front window", 40, 40, 300, 200});
  ASSERT_TRUE(back && front);
  std::vector<ShareSourceInfo> list;
  // An impossible start value, so the count of 1 below must come from the call.
  int displays = -5;
  EXPECT_TRUE(GetShareSourceList(list, true, false, true, false, displays));
  ASSERT_EQ(displays, 1);
  // One display, the title row and the two windows created here; other windows may add to this.
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0].type, 1);
  EXPECT_TRUE(list[0].name.isEmpty());
  // The display entry carries the same handle as the lookup by index, so either can be used to
  // find the screen again.
  EXPECT_EQ(list[0].handle, GetScreenInfoByIndex(0).handle);
  EXPECT_EQ(list[1].type, 8);
  EXPECT_EQ(list[1].handle, 0);
  std::vector<long long> order;
  for (size_t i = 2; i < list.size(); ++i) {
    EXPECT_EQ(list[i].type, 2);
    order.push_back(list[i].handle);
  }
  // The two windows are compared by position in the list, because other windows may stand before,
  // between or after them.
  const auto f = std::find(order.begin(), order.end(), static_cast<long long>(front->id()));
  const auto b = std::find(order.begin(), order.end(), static_cast<long long>(back->id()));
  ASSERT_NE(f, order.end());
  ASSERT_NE(b, order.end());
  // The list runs from front to back, so the window in front has the smaller index.
  EXPECT_LT(f, b);
  // Raising the rear window must bring it to the head of a fresh list, which shows that the order
  // follows the current stacking and not the order of creation.
  ASSERT_TRUE(back->Raise());
  list.clear();
  GetApplicationWindowList(list);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].handle, static_cast<long long>(back->id()));

  // Hard-code mode: mirrored then extended, the count untouched.
  list.clear();
  displays = 7;
  GetShareSourceList(list, true, true, true, true, displays);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, 7);
  EXPECT_EQ(list[1].type, 6);
  EXPECT_EQ(list[0].handle, 0);
  EXPECT_EQ(displays, 7);
}

TEST(DesktopHelpersX, TwoMonitorsAreTwoDisplaysInRandrOrder) {
  std::string error;
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  // A server of its own, because the monitors set up below would change the layout for every other
  // test on the shared display.
  auto server = beamora::testing::XvfbServer::Start(options, &error);
  if (!server) BEAMORA_FIXTURE_UNAVAILABLE("no Xvfb: " + error);
  // The first monitor on the server's output, the second without one.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--setmonitor", "left", "1280/338x720/190+0+0", "screen"},
                                               std::vector<std::string>{"--setmonitor", "right", "640/169x720/190+1280+0", "none"}}) {
    std::vector<std::string> argv{"xrandr", "-d", server->display_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = beamora::testing::RunCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  // Declared after the server, so it is destroyed first: the old display name is back before the
  // server stops.
  DisplayFor display(server->display_name());
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  EXPECT_EQ(GetScreenCount(), 2);
  ASSERT_EQ(monitors.size(), 2u);
  std::vector<ShareSourceInfo> list;
  GetScreenList(list);
  ASSERT_EQ(list.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // A display's handle is its monitor id, and its index is its place in the order RandR reports.
    EXPECT_EQ(list[i].handle, static_cast<long long>(monitors[i].id));
    EXPECT_EQ(GetScreenIndex(list[i].handle), i);
    EXPECT_EQ(GetScreenInfoByIndex(i).handle, list[i].handle);
  }
  EXPECT_EQ(GetScreenIndex(987654), -1);
  // An index outside 0 to 1 gives an entry of type -1 rather than a failure.
  EXPECT_EQ(GetScreenInfoByIndex(2).type, -1);
  EXPECT_EQ(GetScreenInfoByIndex(-1).type, -1);

  // Pixel size: raised to a display at least as wide, else unchanged.
  struct SizeRow {
    long long display;
    int w, h;
    int want_w, want_h;
  };
  const long long left = list[0].handle, right = list[1].handle;
  // Width and height are raised separately: 800x900 on the 1280x720 display becomes 1280x900. A
  // width of 1920 exceeds that display, so 1920x1080 stays as it is, and an unknown display
  // changes nothing.
  for (const SizeRow& r : {SizeRow{left, 1280, 720, 1280, 720}, SizeRow{left, 800, 600, 1280, 720},
                           SizeRow{left, 800, 900, 1280, 900}, SizeRow{left, 1920, 1080, 1920, 1080},
                           SizeRow{right, 640, 100, 640, 720}, SizeRow{right, 1280, 720, 1280, 720},
                           SizeRow{987654, 10, 10, 10, 10}}) {
    int w = r.w, h = r.h;
    GetScreenPixelSize(r.display, w, h);
    EXPECT_EQ(w, r.want_w) << r.display << " " << r.w << "x" << r.h;
    EXPECT_EQ(h, r.want_h) << r.display << " " << r.w << "x" << r.h;
  }

  // A preview of each display has its monitor's shape; an unknown one takes the first.
  auto shape = [](long long handle) {
    const QImage image = sharePreviewTask(Param(handle, 1)).second;
    return image.isNull() ? QSize() : image.size();
  };
  // The previews fit into 352x272 with their shape kept. For 1280x720 the width is the limit: 720
  // * 352 / 1280 = 198. For 640x720 it is the height: 640 * 272 / 720 = 241.8, cut to 241.
  EXPECT_EQ(shape(left), QSize(352, 198));
  EXPECT_EQ(shape(right), QSize(241, 272));
  EXPECT_EQ(shape(987654), QSize(352, 198));
}

TEST(DesktopHelpersX, ClosedWindowHasNullRectangleAndIsInvalid) {
  auto w = CreateTestWindowInChild(UiDisplayName(), {"closing", 30, 40, 220, 160});
  ASSERT_TRUE(w);
  // Kept as a plain number, because the checks below go on using it after the window is destroyed.
  const long long id = static_cast<long long>(w->id());
  EXPECT_TRUE(IsWindowValid(id));
  EXPECT_EQ(GetWindowRect(id), QRect(30, 40, 220, 160));
  // The window itself is activated: raised with the input focus.
  auto cover = CreateTestWindowInChild(UiDisplayName(), {"cover", 0, 0, 300, 300});
  ASSERT_TRUE(cover);
  EXPECT_TRUE(ActivateWindowOwner(id));
  // Being raised is not enough: the input focus must have moved to the window or into it.
  EXPECT_TRUE(beamora::os::X11InputInjector::FocusWithin(static_cast<uint32_t>(id)));
  std::vector<ShareSourceInfo> front;
  GetApplicationWindowList(front);
  ASSERT_FALSE(front.empty());
  EXPECT_EQ(front.front().handle, id);
  ASSERT_TRUE(w->Destroy());
  EXPECT_FALSE(IsWindowValid(id));
  const QRect gone = GetWindowRect(id);
  EXPECT_TRUE(gone.isNull());
  // A null QRect has its right and bottom edges one less than its left and top, so this pins the
  // position to 0,0 as well as the empty size.
  EXPECT_EQ(gone, QRect(QPoint(0, 0), QPoint(-1, -1)));
  // Filled beforehand, so a failed capture can be shown to leave the caller's image alone.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::green);
  EXPECT_FALSE(GetWindowPixmap(id, image));
  EXPECT_EQ(image.size(), QSize(4, 4));  // unchanged
  EXPECT_FALSE(ActivateWindowOwner(id));
  EXPECT_FALSE(ActivateWindowOwner(0));
}

TEST(DesktopHelpersX, WindowPreviewShowsTheWindowAloneFitted) {
  // Twice 352x272 in both directions, so the preview is exactly half size and a point in it maps
  // to the window by doubling.
  WindowOptions options{"pattern", 100, 50, 704, 544};
  options.quadrant_rgb = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  auto w = CreateTestWindowInChild(UiDisplayName(), options);
  // A window in front covers part of it; the preview still shows the window alone.
  auto cover = CreateTestWindowInChild(UiDisplayName(), {"cover", 100, 50, 200, 200, {0x202020, 0x202020, 0x202020, 0x202020}});
  ASSERT_TRUE(w && cover);
  const QImage preview = sharePreviewTask(Param(static_cast<long long>(w->id()), 2)).second;
  ASSERT_EQ(preview.size(), QSize(352, 272));
  EXPECT_EQ(preview.format(), QImage::Format_RGB32);
  struct Probe {
    int x, y;
    QRgb rgb;
  };
  // The last four points are the centres of the quadrants, at a quarter and three quarters of each
  // side. The two red ones lie beneath the cover: 30,30 is 60,60 in the window and 88,68 is
  // 176,136, so the cover's dark grey would show there if the screen were copied.
  for (const Probe& p : {Probe{30, 30, 0xff0000}, Probe{88, 68, 0xff0000}, Probe{264, 68, 0x00ff00},
                         Probe{88, 204, 0x0000ff}, Probe{264, 204, 0xffffff}}) {
    // The mask drops the alpha byte that QImage::pixel returns with the colour.
    EXPECT_EQ(preview.pixel(p.x, p.y) & 0xffffff, p.rgb) << p.x << "," << p.y;
  }
  // Written as PNG (read back through Qt's libpng reader); an unwritable path fails.
  const QString png = QDir::temp().filePath(QStringLiteral("window_preview.png"));
  ASSERT_TRUE(SaveImageAsPng(preview, png));
  const QImage read(png, "PNG");
  EXPECT_EQ(read.size(), preview.size());
  EXPECT_EQ(read.pixel(264, 204) & 0xffffff, 0xffffffu);
  EXPECT_FALSE(SaveImageAsPng(preview, QStringLiteral("/nonexistent-folder/x.png")));
  // A null image is refused even though the path can be written.
  EXPECT_FALSE(SaveImageAsPng(QImage(), QDir::temp().filePath(QStringLiteral("null.png"))));
  EXPECT_TRUE(sharePreviewTask(Param(0, 4)).second.isNull());
  // The picture is in the second half of the pair; the first is null for a window even when the
  // preview succeeds.
  EXPECT_TRUE(sharePreviewTask(Param(static_cast<long long>(w->id()), 2)).first.isNull());
}

TEST(DesktopHelpersX, OrderWindowBelowStacksDirectlyUnderTheTarget) {
  Xcb x(UiDisplayName());
  auto target = CreateTestWindowInChild(UiDisplayName(), {"target", 200, 200, 300, 200});
  auto other = CreateTestWindowInChild(UiDisplayName(), {"other", 250, 250, 300, 200});
  ASSERT_TRUE(target && other);
  QWidget frame;
  frame.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  frame.setGeometry(190, 190, 320, 220);
  frame.show();
  // Shown in Qt is not yet known to the X server, so the wait asks for both.
  ASSERT_TRUE(WaitUntilUi([&] { return frame.isVisible() && IsWindowValid(static_cast<long long>(frame.winId())); }));
  const auto target_id = static_cast<long long>(target->id());
  const auto own = static_cast<xcb_window_t>(frame.winId());
  // Stack lists windows from bottom to top, so the last entry is the topmost. The frame must have
  // arrived there first, or the move below would prove nothing.
  ASSERT_TRUE(WaitUntilUi([&] {
    const auto s = x.Stack();
    return !s.empty() && s.back() == own;
  }));
  // Asks whether the target is directly above the frame, not the other way round. With the frame
  // on top of everything the answer is no.
  EXPECT_FALSE(IsWindowDirectlyAbove(&frame, target_id));
  OrderWindowBelow(&frame, target_id);
  EXPECT_TRUE(IsWindowDirectlyAbove(&frame, target_id));
  const auto stack = x.Stack();
  const auto pos = std::find(stack.begin(), stack.end(), own);
  ASSERT_NE(pos, stack.end());
  // Checked before the next entry is read, since the frame could be the topmost window.
  ASSERT_NE(pos + 1, stack.end());
  EXPECT_EQ(*(pos + 1), static_cast<xcb_window_t>(target_id));
  OrderWindowBelow(&frame, target_id);  // already there: unchanged
  EXPECT_EQ(x.Stack(), stack);
  // The target now stands between the frame and this window, so "above" alone does not count.
  EXPECT_FALSE(IsWindowDirectlyAbove(&frame, static_cast<long long>(other->id())));
  EXPECT_FALSE(IsWindowDirectlyAbove(nullptr, target_id));

  // Level > 0 keeps it above, raised.
  SetWindowLevel(&frame, 1);
  // Raising the level also moves the frame from under the target to the top of the stack.
  EXPECT_EQ(x.Stack().back(), own);
  auto described = beamora::os::X11Desktop::Describe(own);
  ASSERT_TRUE(described);
  EXPECT_GT(described->layer, 0);
  SetWindowLevel(&frame, 0);
  described = beamora::os::X11Desktop::Describe(own);
  ASSERT_TRUE(described);
  // Going back to level 0 must clear the keep-above layer, not just lower the window.
  EXPECT_EQ(described->layer, 0);
}

// With a window manager that announces them, stacking and keep-above go to
// it as root messages; the test stands in for that window manager.
TEST(DesktopHelpersX, StackingRequestsGoToAWindowManagerThatAnnouncesThem) {
  // Created before the root window is redirected below: after that, mapping an ordinary window
  // would send a request to this test instead of showing it.
  auto lower = CreateTestWindowInChild(UiDisplayName(), {"lower", 10, 10, 200, 100});
  auto upper = CreateTestWindowInChild(UiDisplayName(), {"upper", 20, 20, 200, 100});
  ASSERT_TRUE(lower && upper);
  Xcb wm(UiDisplayName());
  const xcb_atom_t supported = wm.Atom("_NET_SUPPORTED");
  const xcb_atom_t restack = wm.Atom("_NET_RESTACK_WINDOW");
  const xcb_atom_t state = wm.Atom("_NET_WM_STATE");
  const xcb_atom_t above = wm.Atom("_NET_WM_STATE_ABOVE");
  const xcb_atom_t list[] = {restack, state, above};
  // The selection that makes a client the window manager. X grants it to one client at a time, so
  // the checked request fails if a real window manager is running.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_generic_error_t* error =
      xcb_request_check(wm.c(), xcb_change_window_attributes_checked(wm.c(), wm.root(), XCB_CW_EVENT_MASK, &mask));
  ASSERT_EQ(error, nullptr);
  // The helpers look here for what the window manager supports; these three atoms make them send
  // messages instead of acting on the windows themselves.
  xcb_change_property(wm.c(), XCB_PROP_MODE_REPLACE, wm.root(), supported, XCB_ATOM_ATOM, 32, 3, list);
  wm.Sync();
  struct Cleanup {
    Xcb& wm;
    xcb_atom_t supported;
    // Gives up the role and removes the announcement even after a failed assertion; otherwise
    // later tests would send requests that nobody answers. It is declared after `wm`, so the
    // connection is still open when this runs.
    ~Cleanup() {
      const uint32_t none = 0;
      xcb_change_window_attributes(wm.c(), wm.root(), XCB_CW_EVENT_MASK, &none);
      xcb_delete_property(wm.c(), wm.root(), supported);
      wm.Sync();
    }
  } cleanup{wm, supported};
  // Returns the first client message that arrives, or nothing when the wait runs out. Other
  // events, and further messages in the same batch, are thrown away, so call it once after each
  // request.
  auto next_message = [&]() -> std::optional<xcb_client_message_event_t> {
    wm.Sync();
    std::optional<xcb_client_message_event_t> found;
    WaitUntilUi([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(wm.c())) {
        // The top bit of the response type marks events sent by another client, as these are, and
        // has to be masked off before the comparison.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && !found)
          found = *reinterpret_cast<xcb_client_message_event_t*>(event);
        // xcb allocates every event with malloc and leaves it to the caller, so the message is
        // copied out before this.
        free(event);
      }
      return found.has_value();
    });
    return found;
  };
  const auto stack_before = wm.Stack();
  ASSERT_TRUE(beamora::os::X11Desktop::RestackBelow(static_cast<uint32_t>(upper->id()), static_cast<uint32_t>(lower->id())));
  auto message = next_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, restack);
  EXPECT_EQ(message->window, static_cast<xcb_window_t>(upper->id()));
  EXPECT_EQ(message->data.data32[0], 2u);  // from a pager
  EXPECT_EQ(message->data.data32[1], static_cast<uint32_t>(lower->id()));
  EXPECT_EQ(message->data.data32[2], static_cast<uint32_t>(XCB_STACK_MODE_BELOW));
  EXPECT_EQ(wm.Stack(), stack_before) << "the window manager restacks, not the client";

  for (bool keep : {true, false}) {
    ASSERT_TRUE(beamora::os::X11Desktop::SetKeepAbove(static_cast<uint32_t>(lower->id()), keep));
    message = next_message();
    ASSERT_TRUE(message) << keep;
    EXPECT_EQ(message->type, state);
    EXPECT_EQ(message->window, static_cast<xcb_window_t>(lower->id()));
    // In a _NET_WM_STATE message 1 adds the state and 0 removes it.
    EXPECT_EQ(message->data.data32[0], keep ? 1u : 0u);
    EXPECT_EQ(message->data.data32[1], above);
  }
  // Window 0 is refused in both calls, even with a window manager present.
  EXPECT_FALSE(beamora::os::X11Desktop::RestackBelow(0, static_cast<uint32_t>(lower->id())));
  EXPECT_FALSE(beamora::os::X11Desktop::SetKeepAbove(0, true));
}

TEST(DesktopHelpersX, MousePassesThroughToTheWindowBelow) {
  std::string error;
  auto recorder = beamora::testing::InputRecorder::Start(UiDisplayName(), &error);
  if (!recorder) BEAMORA_FIXTURE_UNAVAILABLE("no input recorder: " + error);
  Xcb x(UiDisplayName());
  QWidget glass;
  glass.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  // Covers x 300 to 499 and y 300 to 449, so the clicks at 400,370 fall inside it.
  glass.setGeometry(300, 300, 200, 150);
  glass.show();
  const auto own = static_cast<xcb_window_t>(glass.winId());
  // Until the glass is on top, a click could reach the window below for the wrong reason.
  ASSERT_TRUE(WaitUntilUi([&] {
    const auto s = x.Stack();
    return !s.empty() && s.back() == own;
  }));
  // Counts the rectangles of the input shape. With none left, the pointer goes through the window
  // although it is still drawn.
  auto input_rectangles = [&] { return x.ShapeRectangles(own, XCB_SHAPE_SK_INPUT); };
  EXPECT_GT(input_rectangles(), 0);
  // Returns the presses the recorder received: 0 means the glass took the click, 1 that it reached
  // the window below.
  auto click = [&] { return ClickAndCountPresses(x, *recorder, 400, 370); };
  EXPECT_EQ(click(), 0);  // the glass takes it
  SetWindowIgnoresMouseEvents(&glass, true);
  ASSERT_TRUE(WaitUntilUi([&] { return input_rectangles() == 0; }));
  EXPECT_EQ(click(), 1);
  // Switching back must restore the input shape, so the glass takes clicks again.
  SetWindowIgnoresMouseEvents(&glass, false);
  ASSERT_TRUE(WaitUntilUi([&] { return input_rectangles() > 0; }));
  EXPECT_EQ(click(), 0);
}

TEST(DesktopHelpers, PermissionsAndSystemTests) {
  // The microphone is undecided until the user's consent answers for it: a
  // request waits for that answer, as on a system prompt.
  ForgetMicrophoneAnswerForTest();
  EXPECT_TRUE(IsMicrophoneAccessUndetermined());
  EXPECT_FALSE(hasMicrophonePermission());
  // -1 stands for no answer yet, 0 for refused and 1 for granted. Atomic, because the request
  // thread writes it while this one polls.
  std::atomic<int> answered{-1};
  // The request blocks until the answer is given further down, so it needs a thread of its own.
  std::thread request([&] { answered = RequestMicrophoneAccess() ? 1 : 0; });
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return answered.load() >= 0; }, std::chrono::milliseconds(300)));
  AnswerMicrophoneAccess(true);
  // Joined before `answered` is read, so the result is final.
  request.join();
  EXPECT_FALSE(IsMicrophoneAccessUndetermined());
  // Consent alone is not enough, and the machine may have no capture source, so the two results
  // are compared with each other and not with a fixed value.
  EXPECT_EQ(answered.load() == 1, hasMicrophonePermission()) << "granted when a capture source exists";
  EXPECT_EQ(RequestCameraAndMicrophoneAccess(), hasMicrophonePermission());
  AnswerMicrophoneAccess(false);
  EXPECT_FALSE(hasMicrophonePermission());
  // Returns at once on this thread, because the refusal has already decided the question.
  EXPECT_FALSE(RequestMicrophoneAccess());
  RequestScreenCaptureAccess();
  EXPECT_FALSE(IsMacOS13OrLater());
  EXPECT_FALSE(IsMacOS15OrLater());
  EXPECT_EQ(IsRunningAsRoot(), geteuid() == 0);
  // 0 and 1 force the result and -1 returns to the real user id. The opposite of the real state is
  // forced, so the test works both as root and as an ordinary user.
  SetRunningAsRootForTest(geteuid() == 0 ? 0 : 1);
  EXPECT_EQ(IsRunningAsRoot(), geteuid() != 0);
  SetRunningAsRootForTest(-1);
  EXPECT_EQ(IsRunningAsRoot(), geteuid() == 0);
  EXPECT_FALSE(ConnectWifiByCommand("wlan0", "Net", "secret"));
  EXPECT_TRUE(DisconnectWifi("Net"));
}

TEST(DesktopHelpers, TextConversionsAreStrict) {
  struct Wide {
    const char* what;
    std::wstring in;
    std::string out;
  };
  // wchar_t has 32 bits on Linux, so one element is one code point and a surrogate is an error
  // even as half of a pair. A single bad element empties the whole result: a, 0xD800, b gives ""
  // and not "ab". A NUL ends the text without an error, so a, NUL, b gives "a".
  const std::vector<Wide> wide = {
      {"ascii", L"Room 1", "Room 1"},
      {"two, three and four bytes", std::wstring{L'\u00e9', L'\u20ac', static_cast<wchar_t>(0x1F600)},
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, ""},
      {"low surrogate", std::wstring{static_cast<wchar_t>(0xDFFF)}, ""},
      {"negative", std::wstring{L'a', static_cast<wchar_t>(-1)}, ""},
      {"beyond the code space", std::wstring{static_cast<wchar_t>(0x110000)}, ""},
      {"byte-order mark kept", std::wstring{static_cast<wchar_t>(0xFEFF), L'x'}, "\xef\xbb\xbfx"},
      {"NUL stops", std::wstring{L'a', L'\0', L'b'}, "a"},
      {"empty", L"", ""},
  };
  for (const Wide& row : wide) EXPECT_EQ(WideToUtf8(row.in), row.out) << row.what;

  struct Narrow {
    const char* what;
    std::string in;
    std::wstring out;
  };
  // As strict in the other direction. The overlong e0 80 af would decode to "/", ed a0 80 to the
  // surrogate 0xD800 and f4 90 80 80 to 0x110000, one past the last code point; all are refused
  // with an empty result. The split literals stop a hex escape from swallowing the letter after
  // it, and the NUL row passes its length so that the string really holds three characters.
  const std::vector<Narrow> narrow = {
      {"ascii", "Room 1", L"Room 1"},
      {"multi-byte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       std::wstring{L'\u00e9', L'\u20ac', static_cast<wchar_t>(0x1F600)}},
      {"stray continuation", "a\x80" "b", L""},
      {"0xC0", "\xc0\x80", L""},
      {"0xC1", "\xc1\xbf", L""},
      {"0xF5", "\xf5\x80\x80\x80", L""},
      {"0xFF", "a\xff", L""},
      {"cut sequence", "a\xe2\x82", L""},
      {"cut at the end", "\xf0\x9f\x98", L""},
      {"lead without continuation", "\xe2" "ab", L""},
      {"encoded surrogate", "\xed\xa0\x80", L""},
      {"overlong three bytes", "\xe0\x80\xaf", L""},
      {"beyond the code space", "\xf4\x90\x80\x80", L""},
      {"byte-order mark kept", "\xef\xbb\xbfx", std::wstring{static_cast<wchar_t>(0xFEFF), L'x'}},
      {"NUL stops", std::string("a\0b", 3), L"a"},
  };
  for (const Narrow& row : narrow) EXPECT_EQ(Utf8ToWide(row.in), row.out) << row.what;

  // The values sit on both sides of each change in encoded length: 0x7F and 0x80 for one and two
  // bytes, 0x7FF and 0x800 for two and three, 0xFFFF and 0x10000 for three and four, with 0x10FFFF
  // as the last valid code point.
  for (const std::wstring& text : {std::wstring(L"Konferenzraum \u00c4"), std::wstring{static_cast<wchar_t>(0x10FFFF)},
                                   std::wstring{static_cast<wchar_t>(0x7F), static_cast<wchar_t>(0x80),
                                                static_cast<wchar_t>(0x7FF), static_cast<wchar_t>(0x800),
                                                static_cast<wchar_t>(0xFFFF), static_cast<wchar_t>(0x10000)}})
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);

  // An SSID that cannot be converted joins nothing.
  EXPECT_FALSE(ConnectWifi(std::wstring{static_cast<wchar_t>(0xD800)}, L"pw", true));
}

TEST(DesktopHelpersWifi, WithoutNetworkManagerNothingIsJoined) {
  // Puts the helpers in front of a bus on which NetworkManager does not answer, so the result does
  // not depend on the machine's own network service.
  beamora::testing::DbusMock mock;
  if (!mock.StartBusOnly()) BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
  EXPECT_FALSE(ConnectWifi(L"Room", L"secret", false));
  EXPECT_FALSE(ConnectWifi(L"Room", L"secret", true));
  // Leaving a network reports success here, unlike joining one.
  EXPECT_TRUE(DisconnectWifi("Room"));
}

}  // namespace
