#include "beamora/os/x11_display_watcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <chrono>

#include "beamora/os/x11_connection.h"

namespace beamora::os {

X11DisplayWatcher::X11DisplayWatcher(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

X11DisplayWatcher::~X11DisplayWatcher() { Stop(); }

bool X11DisplayWatcher::Start() {
  if (thread_.joinable()) return state_ == 1;
  stop_ = false;
  state_ = 0;
  thread_ = std::thread([this] { Run(); });
  while (state_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (state_ < 0) {
    thread_.join();
    return false;
  }
  return true;
}

void X11DisplayWatcher::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void X11DisplayWatcher::Run() {
  // The thread's own connection: a private one, since no other code runs here.
  X11Connection* c = X11Connection::ForCurrentThread();
  Display* d = c ? c->display() : nullptr;
  int event_base = 0, error_base = 0;
  if (!d || !XRRQueryExtension(d, &event_base, &error_base)) {
    state_ = -1;
    return;
  }
  const Window root = RootWindow(d, c->default_screen());
  XRRSelectInput(d, root,
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  c->Sync();
  state_ = 1;
  while (!stop_ && !c->IsBroken()) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0 && poll(&p, 1, 100) <= 0) continue;
    bool changed = false;
    while (!stop_ && XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      XRRUpdateConfiguration(&e);
      if (e.type >= event_base && e.type <= event_base + RRNotify) changed = true;
    }
    if (changed && on_change_) on_change_();
  }
}

}  // namespace beamora::os
