#include "beamora/os/desktop_access.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "beamora/os/audio_devices.h"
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
  const AudioDeviceList list = ListAudioDevices();
  if (!list.available) return AlsaHasCapture();
  for (const AudioDevice& device : list.devices) {
    if (device.direction == AudioDirection::kInput && !device.monitor) return true;
  }
  return false;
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
