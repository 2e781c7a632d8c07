#pragma once
// Joining and leaving a wireless network through NetworkManager on the
// system bus (a connection per operation, each call bounded by 2 s). The
// default Wi-Fi device is the first of GetDevices with DeviceType 2. The
// pass phrase travels only inside the connection settings of
// AddAndActivateConnection: never on a command line, never in a log.
// Blocks its caller (scan: up to 15 s, activation: up to 30 s, read from
// the injectable clock). Not shared between threads.

#include <chrono>
#include <functional>
#include <string>

#include "beamora/os/os_export.h"

namespace beamora::os {

class BEAMORA_OS_EXPORT NmWifi {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now` reads the clock of the bounds; `pause` waits between two looks.
  explicit NmWifi(Now now = {}, std::function<void()> pause = {});

  enum class Outcome {
    kSuccess,
    kFailure,
    kNotAvailable,  // no bus, no NetworkManager or no Wi-Fi device
  };

  static constexpr std::chrono::seconds kScanLimit{15};
  static constexpr std::chrono::seconds kActivationLimit{30};

  // A scan (directed at `ssid` when hidden; a busy refusal, NotAllowed, goes
  // straight to the join by name), then the first access point named `ssid`
  // of the cached results sorted ignoring case; when they show no names, a
  // directed scan and its first access point carrying the name. Success once
  // the active connection reaches state 2 (activated); state 4, an error or
  // the limit is a failure.
  Outcome Join(const std::string& ssid, const std::string& passphrase, bool hidden);
  // Deactivates the device's active connection when its network is `ssid`.
  Outcome Leave(const std::string& ssid);

  struct Current {
    Outcome state = Outcome::kNotAvailable;  // kFailure: not joined (or no name)
    std::string ssid;
  };
  Current CurrentNetwork();

 private:
  Now m_now;
  std::function<void()> m_pause;
};

}  // namespace beamora::os
