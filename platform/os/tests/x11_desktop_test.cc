#include "beamora/testing/fixture.h"
#include "beamora/os/x11_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/process.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::os {
namespace {

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::XvfbServer::Start(&error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE(std::string("Xvfb cannot start: ") + error);
    previous_ = X11Connection::DisplayName();
    X11Connection::SetDisplayName(server_->display_name());
  }
  void TearDown() override {
    if (server_) X11Connection::SetDisplayName(previous_);
  }
  std::unique_ptr<testing::XvfbServer> server_;
  std::string previous_;
};

// What a reparenting window manager leaves: a frame (child of the root)
// holding the client, which carries WM_STATE.
class FramedWindow {
 public:
  explicit FramedWindow(const std::string& display) {
    int screen_number = 0;
    c_ = xcb_connect(display.c_str(), &screen_number);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    frame_ = xcb_generate_id(c_);
    const uint32_t grey[] = {0x404040};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame_, screen->root, 100, 100, 220, 170, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, grey);
    client_ = xcb_generate_id(c_);
    const uint32_t red[] = {0xff0000};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, client_, frame_, 10, 20, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, red);
    const char name[] = "framed";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, client_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(name) - 1,
                        name);
    const xcb_atom_t wm_state = Atom("WM_STATE");
    const uint32_t state[] = {1, 0};  // NormalState
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, client_, wm_state, wm_state, 32, 2, state);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, client_, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c_, client_);
    xcb_map_window(c_, frame_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~FramedWindow() { xcb_disconnect(c_); }
  uint32_t client() const { return client_; }
  uint32_t frame() const { return frame_; }

  // What a window manager does to a frame and to the client inside it.
  void MoveFrame(int x, int y) { Configure(frame_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {uint32_t(x), uint32_t(y)}); }
  void ResizeClient(int width, int height) {
    Configure(client_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {uint32_t(width), uint32_t(height)});
  }
  void SetName(const std::string& name) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, client_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(name.size()), name.data());
    Sync();
  }

 private:
  xcb_atom_t Atom(const char* n) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(n)), n), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }
  void Configure(xcb_window_t w, uint16_t mask, std::initializer_list<uint32_t> values) {
    const std::vector<uint32_t> v(values);
    xcb_configure_window(c_, w, mask, v.data());
    Sync();
  }
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t frame_, client_;
};

TEST_F(X11DesktopTest, MonitorsAndPointer) {
  std::vector<X11Monitor> monitors;
  ASSERT_EQ(X11Desktop::Monitors(&monitors), X11Status::kOk);
  ASSERT_FALSE(monitors.empty());
  EXPECT_NE(monitors.front().id, 0u);
  EXPECT_EQ(monitors.front().width, server_->width());
  EXPECT_GE(monitors.front().max_width, monitors.front().width);
  ASSERT_TRUE(testing::WarpPointer(server_->display_name(), 33, 44));
  int x = 0, y = 0;
  ASSERT_TRUE(X11Desktop::QueryPointer(&x, &y));
  EXPECT_EQ(x, 33);
  EXPECT_EQ(y, 44);
  auto cursor = X11Desktop::CursorImage();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->pixels.size(), static_cast<size_t>(cursor->width) * cursor->height);
}

TEST_F(X11DesktopTest, ManagedClientsStandForTheirFrames) {
  FramedWindow framed(server_->display_name());
  testing::WindowOptions other;
  other.x = 600;
  other.y = 400;
  auto plain = testing::CreateTestWindowInChild(server_->display_name(), other);
  ASSERT_TRUE(plain);
  std::vector<X11Window> windows;
  ASSERT_EQ(X11Desktop::Windows(&windows), X11Status::kOk);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, plain->id());  // front to back
  EXPECT_EQ(windows[0].pid, plain->owner_pid());
  const X11Window& w = windows[1];
  EXPECT_EQ(w.id, framed.client());
  EXPECT_EQ(w.frame, framed.frame());
  EXPECT_EQ(w.name, "framed");
  EXPECT_EQ(w.pid, getpid());
  std::ifstream comm("/proc/self/comm");
  std::string own;
  std::getline(comm, own);
  EXPECT_EQ(w.owner_name, own);
  EXPECT_EQ(w.x, 110);
  EXPECT_EQ(w.y, 120);
  EXPECT_EQ(w.width, 200);
  EXPECT_EQ(w.height, 150);
  ASSERT_TRUE(X11Desktop::Describe(framed.client()));
  EXPECT_FALSE(X11Desktop::Describe(framed.frame()));
  // Relative to the client: the client and the window in front of it.
  ASSERT_EQ(X11Desktop::Windows(&windows, framed.client()), X11Status::kOk);
  EXPECT_EQ(windows.size(), 2u);

  // Composing the client alone: its pixels, not the frame's.
  std::vector<uint8_t> image(220 * 170 * 4);
  ASSERT_EQ(X11Desktop::Compose({framed.client()}, 100, 100, 220, 170, image.data(), 220 * 4),
            X11Desktop::ComposeResult::kOk);
  auto at = [&](int x, int y) {
    const uint8_t* p = &image[(static_cast<size_t>(y) * 220 + x) * 4];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  };
  EXPECT_EQ(at(20, 30), 0xffff0000u);
  EXPECT_EQ(at(2, 2), 0xff000000u);  // the frame is not part of it
}

// Listings are repeated every frame: a process renamed between two of them
// is listed under its new name.
TEST_F(X11DesktopTest, OwnerNamesAreReadAgainForEachListing) {
  FramedWindow framed(server_->display_name());
  auto ownerOf = [&](uint32_t id) {
    std::vector<X11Window> windows;
    EXPECT_EQ(X11Desktop::Windows(&windows), X11Status::kOk);
    for (const auto& w : windows)
      if (w.id == id) return w.owner_name;
    return std::string("<not listed>");
  };
  std::string own;
  std::getline(std::ifstream("/proc/self/comm") >> std::ws, own);
  EXPECT_EQ(ownerOf(framed.client()), own);
  for (const char* name : {"renamed-owner", "again"}) {
    std::ofstream("/proc/self/comm") << name;
    EXPECT_EQ(ownerOf(framed.client()), name);
  }
  std::ofstream("/proc/self/comm") << own;
  EXPECT_EQ(ownerOf(framed.client()), own);
}

TEST_F(X11DesktopTest, VanishedWindowsAreNotDescribed) {
  auto window = testing::CreateTestWindowInChild(server_->display_name(), testing::WindowOptions());
  ASSERT_TRUE(window);
  const uint32_t id = static_cast<uint32_t>(window->id());
  ASSERT_TRUE(X11Desktop::Describe(id));
  window.reset();
  EXPECT_FALSE(X11Desktop::Describe(id));
  std::vector<uint8_t> image(64 * 64 * 4);
  EXPECT_EQ(X11Desktop::Compose({id}, 0, 0, 64, 64, image.data(), 64 * 4), X11Desktop::ComposeResult::kOk);
}

// The window list and the cursor are kept from the server's
// events between listings: every change shows in the next answers.
TEST_F(X11DesktopTest, ListingsFollowEveryChangeOfTheDesktop) {
  FramedWindow framed(server_->display_name());
  testing::WindowOptions spec;
  spec.x = 50;
  spec.y = 60;
  auto plain = testing::CreateTestWindowInChild(server_->display_name(), spec);
  ASSERT_TRUE(plain);
  const uint32_t id = static_cast<uint32_t>(plain->id());
  auto find = [&](uint32_t window) -> std::optional<X11Window> {
    std::vector<X11Window> windows;
    EXPECT_EQ(X11Desktop::Windows(&windows), X11Status::kOk);
    for (const auto& w : windows)
      if (w.id == window) return w;
    return std::nullopt;
  };
  auto at = [&](uint32_t window, int x, int y, int width, int height) {
    return testing::WaitUntil([&] {
      auto w = find(window);
      return w && w->x == x && w->y == y && w->width == width && w->height == height;
    });
  };
  auto front = [&] {
    std::vector<X11Window> windows;
    X11Desktop::Windows(&windows);
    return windows.empty() ? 0u : windows.front().id;
  };
  ASSERT_TRUE(at(id, 50, 60, 200, 150));
  ASSERT_TRUE(at(framed.client(), 110, 120, 200, 150));
  ASSERT_EQ(front(), id);

  // Moved, resized, renamed.
  ASSERT_TRUE(plain->Move(300, 210));
  EXPECT_TRUE(at(id, 300, 210, 200, 150)) << "a moved window";
  ASSERT_TRUE(plain->Resize(120, 90));
  EXPECT_TRUE(at(id, 300, 210, 120, 90)) << "a resized window";
  framed.MoveFrame(400, 20);
  EXPECT_TRUE(at(framed.client(), 410, 40, 200, 150)) << "a client moves with its frame";
  framed.ResizeClient(180, 100);
  EXPECT_TRUE(at(framed.client(), 410, 40, 180, 100)) << "a client resized inside its frame";
  ASSERT_TRUE(plain->SetName("renamed"));
  EXPECT_TRUE(testing::WaitUntil([&] { return find(id) && find(id)->name == "renamed"; }));
  framed.SetName("framed again");
  EXPECT_TRUE(testing::WaitUntil([&] {
    auto d = X11Desktop::Describe(framed.client());
    return d && d->name == "framed again";
  }));

  // Restacked.
  xcb_connection_t* c = xcb_connect(server_->display_name().c_str(), nullptr);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, framed.frame(), XCB_CONFIG_WINDOW_STACK_MODE, &above);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  EXPECT_TRUE(testing::WaitUntil([&] { return front() == framed.client(); })) << "raised";
  ASSERT_TRUE(plain->Raise());
  EXPECT_TRUE(testing::WaitUntil([&] { return front() == id; })) << "raised again";

  // Unmapped, mapped, destroyed; a new window.
  ASSERT_TRUE(plain->Unmap());
  EXPECT_TRUE(testing::WaitUntil([&] { return !find(id); })) << "an unmapped window is not listed";
  auto hidden = X11Desktop::Describe(id);
  ASSERT_TRUE(hidden) << "but described";
  EXPECT_FALSE(hidden->viewable);
  ASSERT_TRUE(plain->Map());
  EXPECT_TRUE(at(id, 300, 210, 120, 90)) << "mapped again";
  spec.x = 700;
  auto added = testing::CreateTestWindowInChild(server_->display_name(), spec);
  ASSERT_TRUE(added);
  EXPECT_TRUE(at(static_cast<uint32_t>(added->id()), 700, 60, 200, 150)) << "a new window";
  ASSERT_TRUE(plain->Destroy());
  EXPECT_TRUE(testing::WaitUntil([&] { return !find(id) && !X11Desktop::Describe(id); })) << "destroyed";

  // A display added and removed.
  std::vector<X11Monitor> monitors;
  ASSERT_EQ(X11Desktop::Monitors(&monitors), X11Status::kOk);
  const size_t before = monitors.size();
  auto xrandr = [&](const std::string& arguments) {
    int status = -1;
    testing::ShellOutput("DISPLAY=" + server_->display_name() + " xrandr " + arguments + " 2>&1", &status);
    return status == 0;
  };
  auto listed = [&](const std::string& name, int x) {
    X11Desktop::Monitors(&monitors);
    for (const auto& m : monitors)
      if (m.name == name && m.x == x) return true;
    return false;
  };
  ASSERT_TRUE(xrandr("--setmonitor \"Corvane Side\" 640/169x360/95+100+50 none"));
  EXPECT_TRUE(testing::WaitUntil([&] { return listed("Corvane Side", 100); })) << "a display added";
  ASSERT_TRUE(xrandr("--delmonitor \"Corvane Side\""));
  EXPECT_TRUE(testing::WaitUntil([&] {
    X11Desktop::Monitors(&monitors);
    return monitors.size() == before && !listed("Corvane Side", 100);
  })) << "a display removed";

  // The cursor over a window that shows its own.
  testing::CursorImage cursor;
  cursor.width = 12;
  cursor.height = 10;
  ASSERT_TRUE(added->SetCursor(cursor));
  ASSERT_TRUE(testing::WarpPointer(server_->display_name(), 20, 20));
  const auto plainCursor = X11Desktop::CursorImage();
  ASSERT_TRUE(plainCursor);
  ASSERT_TRUE(testing::WarpPointer(server_->display_name(), 750, 100));
  EXPECT_TRUE(testing::WaitUntil([&] {
    auto now = X11Desktop::CursorImage();
    return now && now->width == 12 && now->height == 10;
  })) << "the window's cursor";
  ASSERT_TRUE(testing::WarpPointer(server_->display_name(), 20, 20));
  EXPECT_TRUE(testing::WaitUntil([&] {
    auto now = X11Desktop::CursorImage();
    return now && now->width == plainCursor->width && now->pixels == plainCursor->pixels;
  })) << "the root's cursor again";
}

}  // namespace
}  // namespace beamora::os
