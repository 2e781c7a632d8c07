#pragma once
// The KM3 Linux device personality on the packet device: requests and
// replies of a 16-byte little-endian head (0 u16 message id, 2 u16 session,
// 4 u16 payload length, 6 u16 p1, 8 u32 p2 — a signed result in replies —,
// 12 u32 p3) and a payload of at most 65520 bytes; replies go on the
// request's class with its message id and session echoed. Written from the
// command tables; every request is logged decoded. Runs on the simulator's
// thread. Besides the rules a test adds, it answers GetVersion (0x0100),
// ResetEx (0x02CB: p3 = mode + 100), the feature and settings bitmaps
// (0x021E, 0x0228, 0x0244), the idle status (0x023A: p3 = 2 x p2) and the
// generic values (0x02BB, 0x02BD: p2 -1 for an unknown kind or a record not
// of 258 bytes); Reset, SetHostType and message id 0 get no reply; any
// other message id is answered with p2 = -1.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "beamora/testing/devsim/km3_device.h"
#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

struct Km3Request {
  int cls = 0;
  uint16_t id = 0;
  uint16_t session = 0;
  uint16_t length = 0;
  uint16_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t p3 = 0;
  std::vector<uint8_t> payload;
};

struct Km3Reply {
  uint16_t p1 = 0;
  int32_t p2 = 0;
  uint32_t p3 = 0;
  std::vector<uint8_t> payload;
};

enum class Km3LinuxFault {
  kDrop,          // no reply
  kDelay,         // the reply after `delayMs`
  kWrongSession,  // the reply with another session id
  kWrongIdFirst,  // a reply of another message id, then the right one
  kFailStatus,    // reply p2 = -1
};

class Km3LinuxDevice {
 public:
  // A rule answers a request, or sends nothing.
  using Rule = std::function<std::optional<Km3Reply>(const Km3Request&)>;

  explicit Km3LinuxDevice(int reportLen);
  // Install with Simulator::SetHandler; the device must outlive the handler.
  Simulator::Handler Handler() { return m_packets.Handler(); }

  // Replaces the rule of message id `id` (built-in or none).
  void On(uint16_t id, Rule rule);
  // The payload GetVersion answers with (64 bytes: two 32-byte texts).
  void SetVersion(std::vector<uint8_t> payload);
  // 258-byte values by kind, read by 0x02BB and written by 0x02BD.
  void SetGenericValue(int32_t kind, std::vector<uint8_t> value);
  std::vector<uint8_t> GenericValue(int32_t kind) const;
  // The 64-byte feature bitmap 0x021E answers, the 32-byte settings bitmap
  // and version 0x0228 answers; 0x0244's bitmap is kept.
  void SetFeatureBitmap(std::vector<uint8_t> bitmap);
  void SetSettingsBitmap(std::vector<uint8_t> bitmap, uint32_t version);
  std::vector<uint8_t> HostFeatureBitmap() const;
  // Spoils the next reply to `id`, once.
  void ScriptFault(uint16_t id, Km3LinuxFault fault, int delayMs = 0);
  std::vector<Km3Request> Requests() const;
  // The whole messages the host wrote, by class, as they arrived.
  std::vector<std::pair<int, std::vector<uint8_t>>> RawMessages() const { return m_packets.Received(); }
  void ClearRequests();

  static std::vector<uint8_t> Head(uint16_t id, uint16_t session, uint16_t p1, uint32_t p2, uint32_t p3,
                                   const std::vector<uint8_t>& payload);

 private:
  struct Fault {
    Km3LinuxFault fault;
    int delayMs;
  };
  std::vector<std::pair<int, std::vector<uint8_t>>> Answer(int cls, const std::vector<uint8_t>& message);
  void Builtins();

  Km3Device m_packets;
  mutable std::mutex m_mutex;
  std::map<uint16_t, Rule> m_rules;
  std::map<uint16_t, Fault> m_faults;
  std::vector<Km3Request> m_requests;
  std::vector<uint8_t> m_version;
  std::map<int32_t, std::vector<uint8_t>> m_generic;
  std::vector<uint8_t> m_features = std::vector<uint8_t>(64);
  std::vector<uint8_t> m_settings = std::vector<uint8_t>(32);
  uint32_t m_settingsVersion = 0;
  std::vector<uint8_t> m_hostFeatures;
};

}  // namespace beamora::testing::devsim
