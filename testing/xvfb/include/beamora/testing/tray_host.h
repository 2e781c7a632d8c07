#pragma once
// A system tray host (Debian's trayer, an XEmbed tray) on an X display.

#include <sys/types.h>

#include <memory>
#include <string>

namespace beamora::testing {

// Starts trayer on `display` (NO_AT_BRIDGE=1 in its environment) and
// returns once the display's "_NET_SYSTEM_TRAY_S0" selection has an owner.
// The destructor stops exactly this trayer, by its process id.
class TrayHost {
 public:
  // Null, with `*error` saying why, when trayer is missing or no tray
  // appeared within `timeout_ms`.
  static std::unique_ptr<TrayHost> Start(const std::string& display, std::string* error = nullptr,
                                         int timeout_ms = 10000);
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  ~TrayHost();

  pid_t pid() const { return pid_; }
  // The X window owning the tray selection (0 when none).
  unsigned long OwnerWindow() const;
  void Stop();

 private:
  TrayHost(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

  pid_t pid_;
  std::string display_;
};

}  // namespace beamora::testing
