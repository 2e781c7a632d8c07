#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/cast_transfer/cast_transfer_parts.h"

namespace marl::cast_transfer::discovery {

// Port and group of the multicast-DNS traffic and the timing of announcements
// and discovery runs, read from the profile at each SendMDNS2 and
// StartDeviceDiscovery.
struct MdnsSettings {
  static constexpr const char* kPortKey = "cast_transfer.mdns.port";
  static constexpr const char* kGroupKey = "cast_transfer.mdns.group";
  // Seconds after which the UI stops a discovery run itself; the run's own
  // timer gives it kDiscoveryGrace more.
  static constexpr const char* kDiscoveryTimeKey = "cast.device_discovery.time";
  static constexpr int kDefaultDiscoveryTimeSeconds = 3;
  static constexpr std::chrono::milliseconds kDiscoveryGrace{2000};

  uint16_t port = 5353;
  std::string group = "224.0.0.251";
  std::chrono::milliseconds announceInterval{1000};
  std::chrono::milliseconds queryInterval{1000};
  std::chrono::milliseconds discoveryTime{5000};

  static MdnsSettings FromProfile();
};

// The multicast-DNS part of the module.
//
// Announcements: one kept MDNSInfo per slot (socket type 0, and one slot for
// every other value). SendMDNS2 keeps the record, then announces it on a
// thread of its own as an unsolicited response every announceInterval,
// unicast to hostIp:port and to group:port through the interface of
// localIp; a new SendMDNS2 for the slot replaces the announcement. A localIp
// that is no IPv4 text, or a socket that cannot be opened from it, fails the
// announcement (logged; the record stays kept). StopSendMDNS ends it and
// keeps the record.
//
// Discovery: a run opens one socket on every local IPv4 address, sends a
// PTR query for the room service type to group:port every queryInterval and
// takes the devices of the answers (unique by address). The run ends by
// StopDeviceDiscovery, which copies the devices found into the list that
// GetCastDeviceInfo answers, or by its timer after discoveryTime, which does
// the same and raises onDeviceDiscoveryFinish (900200 "Discovery finish"
// with at least one device, else 900408 "Discovery timeout"). The devices of
// the last run stay until the next StartDeviceDiscovery or
// ClearCastDeviceInfo, so a stop after the timer still finds them.
//
// Thread-safe; the signals are raised from the run's thread.
class MdnsWrapperImpl final : public MdnsWrapper {
 public:
  MdnsWrapperImpl();
  // Overrides the profile's settings (tests).
  explicit MdnsWrapperImpl(MdnsSettings settings);
  ~MdnsWrapperImpl() override;

  void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) override;
  void StopSendMDNS(SocketType socketType) override;
  MDNSInfo GetCurrentMDNSInfo(SocketType socketType) override;
  bool StartDeviceDiscovery() override;
  void StopDeviceDiscovery() override;
  std::vector<CastDeviceInfo> GetCastDeviceInfo() override;
  void ClearCastDeviceInfo() override;

 private:
  class Announcer;
  class DiscoveryRun;

  MdnsSettings Settings() const;
  static int Slot(SocketType socketType) { return socketType == SocketType::Bsd ? 0 : 1; }
  void AddDevices(const std::vector<CastDeviceInfo>& devices);
  // The run's timer ended it: keep its devices and raise the finish event.
  void RunFinished();

  const bool m_fixedSettings;
  const MdnsSettings m_settings;

  std::mutex m_slotMutex;
  MDNSInfo m_kept[2];
  std::unique_ptr<Announcer> m_announcers[2];

  // Start and stop of discovery runs, one at a time; m_mutex guards the data.
  std::mutex m_runControl;
  std::mutex m_mutex;
  std::unique_ptr<DiscoveryRun> m_run;
  bool m_running = false;
  std::vector<CastDeviceInfo> m_found;
  std::vector<CastDeviceInfo> m_list;

};

}  // namespace marl::cast_transfer::discovery
