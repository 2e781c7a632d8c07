#pragma once
// The casting pod's KM3 face: a KM3 Linux device that answers what the pod
// keeps, in the pod's own byte layouts. Device value 32 is the base
// record (byte 2 bit 0 virtual network; byte 6 bit 0 hard audio, bit 1
// positioner, bit 2 hard BYOD; zero-padded texts: name 10-29, MAC 30-49,
// hardware version 50-69, firmware version 70-89, addresses of 16 bytes
// from 90: computer, router, mask, pod); value 64 the DP state (byte 2);
// value 34, the LED mode, is kept as written. The variable "SN_ZX" is the
// serial number; "net.cfg" (kind 12), "host.conf" (13), "wpa_supplicant.conf"
// (14) and "udhcpd_wbr0.conf" (17) are served as their texts. Collection
// (kind 0) makes the collectable file and reports event 95 (request number
// at body offset 0, status at 4, done at 8, name[128] at 28; 172 bytes) on
// class 7 after the scenario's delay; the TLS check (0x02C8, step 5)
// answers the scripted block.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/devsim/km3_linux_device.h"
#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

struct PodScenario {
  bool bSupportVnet = false;
  bool bSupportHardAudio = false;
  bool bSupportHardByod = false;
  bool bPositionerType = false;
  std::string devName = "Corvane Pod";
  std::string mac = "00:11:22:33:44:55";
  std::string hwVersion = "271.32.1";
  std::string fwVersion = "1.0.0";
  std::string localIp;
  std::string routerIp;
  std::string maskIp;
  std::string dpxIp;
  std::string serial = "SIM0001";  // "SN_ZX"
  bool dpOn = false;
  // Absent: the pod has no such file (the pull fails).
  std::optional<std::string> netCfg = std::string("hostdevice=Corvane Room\n");
  std::optional<std::string> hostConf = std::string();
  std::optional<std::string> wpaConf = std::string();
  std::optional<std::string> udhcpdConf;
  // The file collection gathers; its event after `collectDelayMs` (-1: never),
  // with `collectStatus`. `collectStaleFirst` sends an event of another
  // request number first.
  std::string collectName = "/tmp/collect/system.tar";
  std::vector<uint8_t> collectBytes;
  int collectDelayMs = 0;
  int32_t collectStatus = 0;
  bool collectStaleFirst = false;
  // The TLS check's answer: the data behind a length field (`tlsLength`, the
  // data's length when unset); `tlsFails` answers a failure status.
  std::vector<uint8_t> tlsReply;
  std::optional<uint32_t> tlsLength;
  bool tlsFails = false;

  // The "km3" object of a scenario file: the names above as keys
  // ("collectBytes" and "tlsReply" as hex, the files as texts, "collectFile"
  // a host path whose bytes are collected); false for a bad entry.
  static bool FromJson(const nlohmann::json& km3, PodScenario* out);
  // Device value 32 as the pod sends it.
  std::vector<uint8_t> BaseValue() const;
};

// A scenario file (`pod_scenario.json`) describes one pod once, one object
// per face: "km3" (PodScenario::FromJson, required); "gadget", the pod's
// vendor interface as a USB device of its own ({"pid": P, "serial": S} and
// what GadgetDevice::Configure reads); "vnet", the pod on the computer's
// virtual-network link (PodSimulator's options, read by the pod_simulator
// program and by tests that run the pod's network in process).
struct PodScenarioFile {
  PodScenario km3;
  nlohmann::json gadget;  // null: the pod has no gadget face
  nlohmann::json vnet;    // null: the pod has no virtual-network face
  // False when the file is no JSON object, its "km3" face is missing or bad,
  // or a present face is no object.
  static bool Read(const std::string& path, PodScenarioFile* out);
};

class PodDevice {
 public:
  // Serves the pod's KM3 interface at `path` ("sim:<device>/km3") of `sim`,
  // which must outlive this object.
  PodDevice(Simulator& sim, std::string path, PodScenario scenario, int reportLen = 1024);
  ~PodDevice();
  PodDevice(const PodDevice&) = delete;
  PodDevice& operator=(const PodDevice&) = delete;

  Km3LinuxDevice& Km3() { return m_device; }
  // The boot modes of the reset requests (0x020B), in order.
  std::vector<uint32_t> Resets() const;
  // The LED modes written as value 34 (byte 2), in order.
  std::vector<int> LedModes() const;
  // The request numbers collection was asked for, in order.
  std::vector<uint32_t> CollectRequests() const;
  // The TLS data the host sent last (length field and data).
  std::vector<uint8_t> LastTlsData() const;

 private:
  void Rules();
  void SendEvent(const std::vector<uint8_t>& message);
  std::vector<uint8_t> CollectEvent(uint32_t request, int32_t status) const;

  Simulator& m_sim;
  std::string m_path;
  PodScenario m_scenario;
  int m_reportLen;
  Km3LinuxDevice m_device;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::vector<int> m_leds;
  std::vector<uint32_t> m_collects;
  std::vector<uint8_t> m_lastTls;
  std::vector<std::thread> m_later;
};

}  // namespace beamora::testing::devsim
