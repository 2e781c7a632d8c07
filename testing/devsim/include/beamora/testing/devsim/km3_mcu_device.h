#pragma once
// A KM3 microcontroller device for the simulator: on uid 0 of the KM3 packet
// device every message is a frame
//   0 u8 command, 1 u8 payload length mod 256, 2 u16 p1 LE, 4 u16 p2 LE, 6 payload
// answered with the same head (byte 0 the command). Command 0 with the
// 32-byte hello is echoed (or answered with scripted bytes); the version,
// reset, feature and setting bitmaps and idle status answer with the
// values the setters gave; an environment store by name answers the 54-byte record
// (0x03/0x04, names up to 16 characters) and the variable one (0x22/0x23);
// a log-dump area answers 0x45-0x47; a flash answers its partition list
// (0x08, 0x25), erase (0x0a), write (0x0b) and read (0x0c) at the
// address p1 << 16 | p2. A fault script spoils the next answer of a
// command, once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/devsim/km3_device.h"
#include "beamora/testing/devsim/spp_relay.h"

namespace beamora::testing::devsim {

struct McuFrame {
  uint8_t cmd = 0;
  uint8_t length = 0;
  uint16_t p1 = 0;
  uint16_t p2 = 0;
  std::vector<uint8_t> payload;
};

enum class McuFault {
  kOtherCommand,  // a frame of another command first, then the answer
  kShort,         // a 3-byte frame first, then the answer
  kSilent,        // no answer at all
};

class Km3McuDevice {
 public:
  explicit Km3McuDevice(int reportLen);
  // Install with Simulator::SetHandler; the device must outlive the handler.
  Simulator::Handler Handler() { return m_packets.Handler(); }

  static std::vector<uint8_t> Frame(uint8_t cmd, uint16_t p1, uint16_t p2, const std::vector<uint8_t>& payload);
  // The hello answered with these bytes instead of the echo.
  void SetHelloAnswer(std::vector<uint8_t> bytes);
  // Texts of the version answers: the two of command 0x01 (23 characters
  // each, at 0 and 24 of 54 bytes) and the one of 0x07 (64 bytes).
  void SetVersion(const std::string& first, const std::string& second, const std::string& third);
  void SetFeatureBitmap(std::vector<uint8_t> bitmap64);
  void SetSettingBitmap(std::vector<uint8_t> bitmap32, uint16_t version);
  void SetIdleStatus(int16_t status, uint16_t value);
  void ScriptFault(uint8_t cmd, McuFault fault);
  // Every later frame of `cmd` answered with this head and payload.
  void ScriptAnswer(uint8_t cmd, uint16_t p1, uint16_t p2, std::vector<uint8_t> payload = {});
  // Every later frame of `cmd` left unanswered.
  void ScriptSilence(uint8_t cmd);
  void SetEnv(const std::string& name, std::string value);
  std::string Env(const std::string& name) const;
  // Long-name answers claim this many value bytes more than they carry.
  void SetEnvOverclaim(uint16_t extra);
  // The partition list of 0x08 (20-byte records: name[12], addr, size) and
  // 0x25 (28-byte records: the same and four 16-bit version numbers).
  struct Partition {
    std::string name;
    uint32_t addr;
    uint32_t size;
    uint16_t version[4];
  };
  void SetPartitions(std::vector<Partition> partitions);
  // The log-dump area: its size (0x45, 4 bytes), its chunks (0x47, p1 the
  // count delivered, `overcount` more than asked when set) and its end
  // (0x46, p2 its CRC-16/GSM, spoiled when `badCrc`).
  void SetLogDump(std::vector<uint8_t> bytes, bool badCrc = false, uint16_t overcount = 0);
  static uint16_t Crc16Gsm(const std::vector<uint8_t>& bytes);
  // Flash bytes (0xFF where never written or erased).
  std::vector<uint8_t> Flash(uint32_t addr, size_t length) const;
  // One request frame answered as over the HID link (for a device reached
  // through a relay); nothing when it would not answer.
  std::optional<std::vector<uint8_t>> AnswerFrame(const std::vector<uint8_t>& frame);
  // Pass-through (0x2e) data carried by `relay` (which must outlive its
  // attachment), its answers as uid-7 events of id 63; the relay's
  // description answers 0x3f and `supportUid` with support 1 answers 0x30.
  void AttachRelay(SppRelay* relay, int supportUid = 0);
  // Every frame the host sent, decoded, by arrival.
  std::vector<McuFrame> Frames() const;

  // A devices file's "km3mcu" entry: {"reportLen": L, "version": [T0, T1, T2],
  // "hello": "<hex answer>", "spp": {"link": …, "version": [T0, T1]}} (the
  // last a Bluetooth device behind a relay of that link); null for a bad entry.
  static std::unique_ptr<Km3McuDevice> FromJson(const nlohmann::json& entry);

 private:
  Km3Device::Responder::result_type Answer(int uid, const std::vector<uint8_t>& message);
  Km3Device m_packets;
  mutable std::mutex m_mutex;
  std::optional<std::vector<uint8_t>> m_hello;
  std::vector<uint8_t> m_version1 = std::vector<uint8_t>(54, 0);
  std::vector<uint8_t> m_version7 = std::vector<uint8_t>(64, 0);
  std::vector<uint8_t> m_features = std::vector<uint8_t>(64, 0);
  std::vector<uint8_t> m_settings = std::vector<uint8_t>(32, 0);
  uint16_t m_settingVersion = 0;
  int16_t m_idleStatus = 0;
  uint16_t m_idleValue = 0;
  std::map<uint8_t, McuFault> m_faults;
  std::map<uint8_t, std::vector<uint8_t>> m_scripted;
  std::map<std::string, std::string> m_env;
  uint16_t m_overclaim = 0;
  std::map<uint32_t, uint8_t> m_flash;
  std::vector<Partition> m_partitions;
  std::vector<uint8_t> m_log;
  size_t m_logCursor = 0;
  bool m_logBadCrc = false;
  uint16_t m_logOvercount = 0;
  std::vector<McuFrame> m_frames;
  SppRelay* m_relay = nullptr;
  int m_relayUid = 0;
  // Declared last: the relay refers to the device behind it.
  std::unique_ptr<Km3McuDevice> m_behind;
  std::unique_ptr<SppRelay> m_ownedRelay;
};

}  // namespace beamora::testing::devsim
