#pragma once
// A Bluetooth serial relay for the simulator, with SPP framings of its own.
// The host's pass-through data (the payload of a microcontroller's
// command 0x2e) carries frames for a Bluetooth device; the relay unpacks
// them, lets a microcontroller personality behind it answer the request
// frame inside, and packs the answer back in the same framing, as blocks the
// holder delivers as pass-through events (uid 7, id 63).
//
// Older SPP frame: DA DA DA DA, u16 BE length = 64*n + 3, seq, 0x44, 0x2C,
//   n 64-byte KM3 reports (C8, flags first/last + uid << 3, u16 LE len |
//   index << 10, 60 data bytes), XOR of everything before.
// Unified frame: DA DA DA DA, u16 BE length = payload + 7, seq, 0x88 (0xA8
//   for a command >= 256), cmd, p1 LE, p2 LE, payload, XOR. Replies: same
//   head to byte 8, byte 9 error code, p1/p2 at 10-13 when bit 3 of byte 7
//   is set, data after; events set bit 7 of byte 6.
// Bare reports: KM3 reports of the link's report size, zero-padded.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace beamora::testing::devsim {

class Km3McuDevice;

enum class SppLink { kOlder, kUnified, kBare };

class SppRelay {
 public:
  // `behind` answers the request frames; it must outlive the relay.
  SppRelay(Km3McuDevice& behind, SppLink link, int reportLen = 64);
  SppLink Link() const { return m_link; }
  // The 112-byte description the relay answers at open time: report size
  // at 35, unified limit at 37, version text at 39 ("2.0" for unified),
  // data protocol at 44 (1 for bare reports).
  std::vector<uint8_t> Description() const;
  // One block of pass-through data in; the blocks to deliver back.
  std::vector<std::vector<uint8_t>> Carry(const std::vector<uint8_t>& block);
  // Sender id of the answers' reports (older and bare framings).
  void SetReplyUid(int uid);
  // An event (id, body) delivered after the next answer.
  void QueueEvent(uint8_t id, std::vector<uint8_t> body);
  // Every answer block spoiled once as `Spoil` says.
  enum class Spoil { kNone, kChecksum, kErrorCode, kOverclaim };
  void SpoilNext(Spoil spoil);
  // The request frames the device behind received, whole.
  std::vector<std::vector<uint8_t>> Requests() const;

  static uint8_t Xor(const uint8_t* bytes, size_t n);
  static std::vector<std::vector<uint8_t>> Reports(const std::vector<uint8_t>& message, int reportLen, int uid);
  static std::vector<uint8_t> OlderFrame(uint8_t seq, const std::vector<std::vector<uint8_t>>& reports);
  static std::vector<uint8_t> UnifiedFrame(uint8_t seq, uint8_t flags, uint8_t cmd, uint8_t error,
                                           const std::vector<uint8_t>& body);

 private:
  std::vector<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request);
  void Collect(const uint8_t* report, size_t length);
  Km3McuDevice& m_behind;
  SppLink m_link;
  int m_reportLen;
  mutable std::mutex m_mutex;
  int m_uid = 0;
  uint8_t m_seq = 0;
  std::vector<uint8_t> m_collecting;
  std::vector<std::vector<uint8_t>> m_complete;
  std::optional<std::pair<uint8_t, std::vector<uint8_t>>> m_event;
  Spoil m_spoil = Spoil::kNone;
  std::vector<std::vector<uint8_t>> m_requests;
};

}  // namespace beamora::testing::devsim
