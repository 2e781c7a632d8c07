#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "beamora/os/os_export.h"

typedef struct _XDisplay Display;
typedef struct xcb_connection_t xcb_connection_t;

namespace beamora::os {

// Why no X connection is available. Every X-backed operation answers one of
// these at once instead of waiting or ending the process.
enum class X11Status : int {
  kOk = 0,
  kNoDisplay = -1,       // no display name configured ($DISPLAY unset or empty)
  kConnectFailed = -2,   // no X server answers under that name
  kConnectionLost = -3,  // the server went away while connected
};

// An error the X server reported for one request.
struct BEAMORA_OS_EXPORT X11Error {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource_id = 0;
  unsigned long serial = 0;
};

// One X connection per thread. Xlib and xcb calls may be mixed on it (the
// xcb connection is the Xlib display's own). Protocol errors are recorded
// here instead of ending the process, and a lost server marks the connection
// broken (and is reopened on the next ForCurrentThread) instead of exiting.
//
// A connection belongs to the thread that obtained it: use it only there.
// It is closed when that thread ends.
class BEAMORA_OS_EXPORT X11Connection {
 public:
  // The calling thread's connection to the process's display (see
  // SetDisplayName), opened on first use; reopened when the display name
  // changed, the connection broke or the server closed it. Null, with
  // `*status` set, when no X server can be reached (kConnectionLost when the
  // thread's connection to that display was lost); that answer comes at once.
  static X11Connection* ForCurrentThread(X11Status* status = nullptr);

  // Display used by connections opened from now on; empty: $DISPLAY.
  // Thread-safe.
  static void SetDisplayName(const std::string& name);
  static std::string DisplayName();

  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection();

  Display* display() const { return display_; }
  xcb_connection_t* xcb() const;
  const std::string& display_name() const { return name_; }
  int default_screen() const;

  // True once the server connection failed; every later request is void.
  bool IsBroken() const;

  // Waits until the server has handled every request sent so far, so that
  // their errors are recorded. False when the connection is broken.
  bool Sync();
  // The first error recorded since the last call (clears it), after a Sync.
  std::optional<X11Error> TakeError();
  // Number of errors recorded since the connection opened.
  uint64_t ErrorCount() const { return error_count_; }

 private:
  X11Connection(Display* display, std::string name);
  friend struct X11ConnectionAccess;

  Display* display_;
  const std::string name_;
  bool broken_ = false;
  std::optional<X11Error> first_error_;
  uint64_t error_count_ = 0;
};

}  // namespace beamora::os
