#pragma once
// A KM3 packet device for the simulator, framed apart from the client's code:
// report id 0xC8; flags bit 0 first, 1 last, 2 scrambled, 3-7 uid; u16 LE
// with the payload length in bits 0-9 and the packet index in bits 10-15;
// payload from byte 4; every packet at the full report length. It collects
// the host's messages per uid and answers each with its uid's scripted
// reply (an echo without one), then any scripted event (uid 7). It never
// scrambles. A fault script spoils the next reply of a uid, once.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

// What a fault script does to one reply, and the framing error a host
// reading it meets (the reader's error numbers).
enum class Km3Fault {
  kDrop,            // no reply at all
  kDelay,           // the reply after `delayMs`, on the simulator's thread
  kCorrupt,         // every payload byte inverted; the framing stays valid
  kShortPacket,     // a 3-byte packet first: shorter than the head (-1)
  kOversize,        // the length field claims more than the report holds (-2)
  kWrongReportId,   // report id 0xC9 (-3)
  kOtherUid,        // a continuation of another uid inside the reply (-4)
  kBadIndex,        // the second packet's index skipped (-5)
  kRestart,         // the second packet restarts at index 0 without the first flag (-6)
  kOrphan,          // the first packet left out (-7)
  kClose,           // the connection closed instead of the reply
};

class Km3Device {
 public:
  explicit Km3Device(int reportLen) : m_reportLen(reportLen) {}
  // Messages (uid, bytes) answering one whole message of `uid`; in place of
  // the scripted replies, called on the simulator's thread.
  using Responder = std::function<std::vector<std::pair<int, std::vector<uint8_t>>>(int uid, const std::vector<uint8_t>& message)>;
  void SetResponder(Responder responder);
  void Script(int uid, std::vector<uint8_t> reply);
  // An event message (16-bit id, 16-bit body length, body) after each reply to `uid`.
  void ScriptEvent(int uid, std::vector<uint8_t> event);
  void ScriptFault(int uid, Km3Fault fault, int delayMs = 0);
  // The messages the host sent, whole, by arrival.
  std::vector<std::pair<int, std::vector<uint8_t>>> Received() const;
  // Install with Simulator::SetHandler; the device must outlive the handler.
  Simulator::Handler Handler();

  static std::vector<std::vector<uint8_t>> Encode(int reportLen, int uid, const std::vector<uint8_t>& message);

 private:
  void OnPacket(const Port& port, const std::vector<uint8_t>& packet);
  struct Spoiler {
    Km3Fault fault;
    int delayMs;
  };
  // Sends `packets` spoiled as `spoiler` says; false when nothing more may follow.
  static bool SendSpoiled(const Port& port, std::vector<std::vector<uint8_t>> packets, int uid, const Spoiler& spoiler);
  std::map<int, Spoiler> m_faults;
  Responder m_responder;
  int m_reportLen;
  mutable std::mutex m_mutex;
  std::map<int, std::vector<uint8_t>> m_replies;
  std::map<int, std::vector<uint8_t>> m_events;
  std::map<int, std::vector<uint8_t>> m_collecting;
  std::vector<std::pair<int, std::vector<uint8_t>>> m_received;
};

}  // namespace beamora::testing::devsim
