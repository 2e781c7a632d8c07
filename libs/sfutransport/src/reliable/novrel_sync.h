// The send queue and the receive side of the reliable transport.
#pragma once

#include <cstdint>

#include "nov_list_opt.h"
#include "nov_reliable_api.h"
#include "novrel_data_unit.h"

namespace nov {

// a precedes b in the wrapping 32-bit sequence space.
inline bool RelSeqBefore(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) > 0x80000000u; }

using RelUnitQueue = NovListOpt<ReliableDataUnit>;

class RelSendSide {
 public:
  // Cuts the message into units and queues them; the message is consumed.
  CmResultCode SendDataBlock(CCmMessageBlock& aMessage, int64_t aNow);
  void Insert(std::unique_ptr<ReliableDataUnit> aUnit);

  RelUnitQueue _queue;
  int32_t quelen = 0;
  uint32_t _next_sequ = 1;
};

class RelRecvSide {
 public:
  // Units further ahead than this are dropped: a peer has at most its
  // window in flight.
  static constexpr uint32_t kMaxAhead = 1024;
  // The longest message a peer can send: 65534 fragments of at most a full
  // unit each. Fragments are acknowledged as they come, so a longer train
  // (which no sender makes) can only be dropped.
  static constexpr uint32_t kMaxFragments = 0xFFFE;
  static constexpr uint64_t kMaxMessage = uint64_t{kMaxFragments} * RELUDP_MAX_PKTLEN;

  explicit RelRecvSide(IRelUdpRecverOwner* aOwner) : _owner(aOwner) {}

  void Init();
  void Clear();
  CmResultCode DetExpectedRecvSequId(uint32_t& aExpected, bool& aGap) const;
  void OnReceiveData(CCmMessageBlock& aDatagram, int64_t aNow, bool aStopped);
  void WorkLoop(int64_t aNow);
  size_t QueueSize() const { return _ooo.Count(); }
  uint32_t RecvedCont() const { return recved_cont; }

 private:
  void OnRecvAppData(std::unique_ptr<ReliableDataUnit> aUnit, uint32_t aSequ);
  void HandleAppData(std::unique_ptr<ReliableDataUnit> aUnit);
  void CheckTriggerAck(int64_t aNow);
  void Acknowledge(int64_t aNow);

  IRelUdpRecverOwner* _owner;
  RelUnitQueue _ooo;
  int64_t _ooo_bytes = 0;
  uint32_t recved_cont = 0;
  uint32_t recvsync = 0;
  bool _synced = false;
  bool _ack_pending = false;
  int64_t _ack_start = 0;
  int32_t _ack_counter = 0;
  RelUnitQueue _frage_ctx;
  uint64_t _frage_bytes = 0;
  uint32_t _frage_count = 0;
  uint64_t _dropped_ahead = 0;
  uint64_t _dropped_long = 0;
};

}  // namespace nov
