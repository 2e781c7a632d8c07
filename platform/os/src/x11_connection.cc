#include "beamora/os/x11_connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace beamora::os {

namespace {

std::mutex g_name_mutex;
std::string g_display_name;  // guarded by g_name_mutex
std::once_flag g_handlers_once;

thread_local std::unique_ptr<X11Connection> t_connection;
// The live connection of this thread, for the error handlers. Plain, so it
// stays readable while thread-local destructors run.
thread_local X11Connection* t_owner = nullptr;

// True when the server closed its end: a stopped server, possibly replaced
// by a new one under the same display name.
bool PeerClosed(Display* display) {
  pollfd p{ConnectionNumber(display), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

struct X11ConnectionAccess {
  static X11Connection* Create(Display* display, std::string name) {
    return new X11Connection(display, std::move(name));
  }
  // The connection of this thread when `display` is it. Xlib calls the
  // handlers on the thread that uses the display, which is its owner.
  static X11Connection* Owner(Display* display) {
    X11Connection* c = t_owner;
    return c && c->display_ == display ? c : nullptr;
  }
  static void RecordError(Display* display, const XErrorEvent& event) {
    X11Connection* c = Owner(display);
    if (!c) return;
    ++c->error_count_;
    if (!c->first_error_) {
      X11Error e;
      e.error_code = event.error_code;
      e.request_code = event.request_code;
      e.minor_code = event.minor_code;
      e.resource_id = event.resourceid;
      e.serial = event.serial;
      c->first_error_ = e;
    }
  }
  static void MarkBroken(Display* display) {
    if (X11Connection* c = Owner(display)) c->broken_ = true;
  }
};

namespace {

int OnXError(Display* display, XErrorEvent* event) {
  X11ConnectionAccess::RecordError(display, *event);
  return 0;
}

int OnXIOError(Display* display) {
  X11ConnectionAccess::MarkBroken(display);
  return 0;
}

// Returning from here (instead of exiting, Xlib's default) leaves the display
// unusable but the process running.
void OnXIOErrorExit(Display* display, void*) { X11ConnectionAccess::MarkBroken(display); }

void InstallHandlers() {
  XInitThreads();
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
}

}  // namespace

X11Connection::X11Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {
  XSetIOErrorExitHandler(display_, OnXIOErrorExit, nullptr);
  t_owner = this;
}

X11Connection::~X11Connection() {
  if (t_owner == this) t_owner = nullptr;
  // Closing a broken display is safe: Xlib only frees its memory then.
  XCloseDisplay(display_);
}

void X11Connection::SetDisplayName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  g_display_name = name;
}

std::string X11Connection::DisplayName() {
  {
    std::lock_guard<std::mutex> lock(g_name_mutex);
    if (!g_display_name.empty()) return g_display_name;
  }
  const char* env = std::getenv("DISPLAY");
  return env ? env : "";
}

X11Connection* X11Connection::ForCurrentThread(X11Status* status) {
  const std::string name = DisplayName();
  X11Connection* current = t_connection.get();
  if (current && !current->IsBroken() && current->name_ == name && !PeerClosed(current->display_)) {
    if (status) *status = X11Status::kOk;
    return current;
  }
  const bool was_broken =
      current && current->name_ == name && (current->IsBroken() || PeerClosed(current->display_));
  t_connection.reset();
  if (name.empty()) {
    if (status) *status = X11Status::kNoDisplay;
    return nullptr;
  }
  std::call_once(g_handlers_once, InstallHandlers);
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    if (status) *status = was_broken ? X11Status::kConnectionLost : X11Status::kConnectFailed;
    return nullptr;
  }
  t_connection.reset(X11ConnectionAccess::Create(display, name));
  if (status) *status = X11Status::kOk;
  return t_connection.get();
}

xcb_connection_t* X11Connection::xcb() const { return XGetXCBConnection(display_); }

int X11Connection::default_screen() const { return DefaultScreen(display_); }

bool X11Connection::IsBroken() const {
  return broken_ || xcb_connection_has_error(XGetXCBConnection(display_)) != 0;
}

bool X11Connection::Sync() {
  if (IsBroken()) return false;
  XSync(display_, False);
  return !IsBroken();
}

std::optional<X11Error> X11Connection::TakeError() {
  std::optional<X11Error> e = first_error_;
  first_error_.reset();
  return e;
}

}  // namespace beamora::os
