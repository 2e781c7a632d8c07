#include "beamora/os/desktop_access.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "beamora/os/x11_connection.h"

namespace beamora::os {

bool CanCaptureScreen() {
  X11Connection* connection = X11Connection::ForCurrentThread();
  if (!connection) return false;
  xcb_connection_t* c = connection->xcb();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return false;
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~0u), &error);
  const bool ok = reply && !error;
  std::free(reply);
  std::free(error);
  return ok;
}

namespace {

struct SourceQuery {
  bool done = false;
  bool found = false;
};

// One query of the source list, bounded by `limit`; false when PulseAudio
// did not answer in time.
bool AskPulse(std::chrono::milliseconds limit, bool* found) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "beamora-capture-probe");
  SourceQuery query;
  bool answered = false;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pa_operation* op = nullptr;
    while (!query.done) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      if (state == PA_CONTEXT_READY && !op) {
        op = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto* q = static_cast<SourceQuery*>(data);
              if (eol != 0) {
                q->done = true;
                return;
              }
              if (info && info->monitor_of_sink == PA_INVALID_INDEX) q->found = true;
            },
            &query);
        if (!op) break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        break;
      }
    }
    answered = query.done;
    if (op) pa_operation_unref(op);
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  *found = query.found;
  return answered;
}

bool AlsaHasCapture() {
  std::ifstream pcm("/proc/asound/pcm");
  std::string line;
  while (std::getline(pcm, line)) {
    if (line.find("capture") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool HasAudioCaptureSource() {
  bool found = false;
  if (AskPulse(std::chrono::milliseconds(1000), &found)) return found;
  return AlsaHasCapture();
}

bool SetScreenSaverSuspended(bool suspend) {
  X11Connection* connection = X11Connection::ForCurrentThread();
  if (!connection) return false;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(connection->display(), &event_base, &error_base)) return false;
  XScreenSaverSuspend(connection->display(), suspend ? True : False);
  return connection->Sync();
}

}  // namespace beamora::os
