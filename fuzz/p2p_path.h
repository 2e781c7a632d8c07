#pragma once
// Two transport media of the P2P channel back to back, on the manual clock,
// with the fuzz input as the path between them: each step is one operation
// byte and its arguments (send a unit from either end; deliver, drop,
// reorder, duplicate or alter a datagram under way; inject a datagram of
// the input; move the clock; fire every timer). Each end delivers units no
// longer than the largest unit a peer may send or restore, and every step
// is bounded.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CmClock.h"
#include "CmMessageBlock.h"
#include "NovDataTrptMedium.h"
#include "fuzz_input.h"
#include "nov_fec_wrapper.h"
#include "nov_recv_trpt_context.h"
#include "nov_send_trpt_context.h"

namespace beamora::fuzz::p2p_path {

// The operation bytes, taken modulo kOps.
enum Op : uint8_t {
  kSendA,        // length byte: a unit of 1 + 4 x length bytes from A
  kSendB,        // the same from B
  kDeliverAB,    // the oldest datagram under way from A reaches B
  kDeliverBA,
  kDrop,         // side byte (bit 0: from B): the oldest is lost
  kReorder,      // side byte, place byte: the oldest moves back by place
  kDuplicate,    // side byte: the oldest is sent twice
  kAlter,        // side byte, offset byte, xor byte: one byte of the oldest changes
  kInject,       // side byte (bit 0: to A), u16 length, bytes: a datagram of the input
  kClock,        // ms byte: the clock moves on
  kTimers,       // every timer of both ends fires
  kFlush,        // everything under way arrives, both ways
  kOps,
};

using Bytes = std::vector<uint8_t>;

struct End;

struct Timer : nov::ITrptTimer {
  explicit Timer(End* e);
  ~Timer() override;
  int Schedule(int, int, uint32_t, nov::ITrptTimerSink* s) override {
    sink = s;
    return 0;
  }
  void Cancel() override { sink = nullptr; }
  End* end;
  nov::ITrptTimerSink* sink = nullptr;
};

struct End : p2p::NovDataTrptMedium {
  // The transports, and with them their timers, go before the members.
  ~End() override { StopTransports(); }
  int SendPduToNetwork(CCmMessageBlock& pdu) override { return Put(pdu); }
  int SendCtrlPduToNetwork(CCmMessageBlock& pdu, int64_t) override { return Put(pdu); }
  void DeliverMedia(CCmMessageBlock& data, int64_t) override {
    BEAMORA_FUZZ_CHECK(data.GetChainedLength() <= nov::NOVTRPT_MAX_UNITSIZE);
    ++delivered;
  }
  void DeliverSignalUnit(CCmMessageBlock&) override {}
  void NotifyNoData() override {}
  void NotifyNetRecved(int64_t) override {}
  void NotifyPeerHeard(int64_t) override {}
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& timer) override { timer = std::make_unique<Timer>(this); }

  int Put(CCmMessageBlock& pdu) {
    // A path holds a bounded number of datagrams; the rest are lost.
    const std::string flat = pdu.FlattenChained();
    if (out.size() < 512) out.push_back(Bytes(flat.begin(), flat.end()));
    return 0;
  }
  void Receive(const Bytes& datagram) {
    CCmMessageBlock tmp(datagram.empty() ? 1 : static_cast<uint32_t>(datagram.size()));
    if (!datagram.empty()) tmp.Write(datagram.data(), static_cast<uint32_t>(datagram.size()));
    CCmMessageBlock* mb = tmp.DuplicateChained();
    OnRecvNetData(*mb);
    mb->DestroyChained();
  }
  void Start(uint32_t kind) {
    p2p::MediumTrptConfig cfg;
    cfg.kind = kind;
    cfg.rate = 2000000;
    cfg.appsender = 1;
    CCmComAutoPtr<nov::ISendTrptContextApi> sctx;
    CCmComAutoPtr<nov::IRecvTrptContextApi> rctx;
    nov::ISendTrptContextApi::CreateInstance(sctx, {}, {0x111, 0});
    nov::IRecvTrptContextApi::CreateInstance(rctx, {}, {0x111, 0});
    StartSendTrpt(cfg, sctx.Get());
    StartRecvTrpt(cfg, rctx.Get());
  }

  std::deque<Bytes> out;
  std::set<Timer*> timers;
  size_t delivered = 0;
};

inline Timer::Timer(End* e) : end(e) { end->timers.insert(this); }
inline Timer::~Timer() { end->timers.erase(this); }


inline void Fire(End& end) {
  // A timer's sink may stop or start timers: each fires from a copy.
  const std::vector<Timer*> timers(end.timers.begin(), end.timers.end());
  for (Timer* t : timers) {
    if (end.timers.count(t) && t->sink) t->sink->OnTimerTrigger(t);
  }
}

// `kind` as the medium takes it: 1 audio, 2 video, 3 data, 4 and 5 cooperative.
inline int Run(const uint8_t* data, size_t size, uint32_t kind) {
  if (size > 64 * 1024) return 0;
  CmClock::SetManualForTesting(true);
  {
    End a, b;
    a.Start(kind);
    b.Start(kind);
    beamora::fuzz::StepReader in(data, size);
    uint32_t unit = 0;
    auto send = [&](End& from) {
      const size_t length = 1 + 4 * size_t{in.Byte()};
      std::string payload(length, '\0');
      for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(unit * 31 + i);
      ++unit;
      CCmMessageBlock block(static_cast<uint32_t>(length));
      block.Write(payload.data(), static_cast<uint32_t>(length));
      from.SendMediaData(block, nov::DataAttr{}, CmClock::NowMs());
    };
    auto deliver = [](End& from, End& to) {
      if (from.out.empty()) return;
      const Bytes d = std::move(from.out.front());
      from.out.pop_front();
      to.Receive(d);
    };
    for (int steps = 0; !in.Done() && steps < 4096; ++steps) {
      const uint8_t op = in.Byte() % kOps;
      switch (op) {
        case kSendA: send(a); break;
        case kSendB: send(b); break;
        case kDeliverAB: deliver(a, b); break;
        case kDeliverBA: deliver(b, a); break;
        case kDrop: {
          End& from = in.Byte() & 1 ? b : a;
          if (!from.out.empty()) from.out.pop_front();
          break;
        }
        case kReorder: {
          End& from = in.Byte() & 1 ? b : a;
          const size_t place = in.Byte();
          if (from.out.size() < 2) break;
          Bytes d = std::move(from.out.front());
          from.out.pop_front();
          from.out.insert(from.out.begin() + static_cast<std::ptrdiff_t>(std::min(place, from.out.size())), std::move(d));
          break;
        }
        case kDuplicate: {
          End& from = in.Byte() & 1 ? b : a;
          if (!from.out.empty() && from.out.size() < 512) from.out.push_front(from.out.front());
          break;
        }
        case kAlter: {
          End& from = in.Byte() & 1 ? b : a;
          const uint8_t offset = in.Byte();
          const uint8_t mask = in.Byte();
          if (!from.out.empty() && !from.out.front().empty()) {
            Bytes& d = from.out.front();
            d[offset % d.size()] ^= mask;
          }
          break;
        }
        case kInject: {
          End& to = in.Byte() & 1 ? a : b;
          size_t length = size_t{in.Byte()} << 8;
          length |= in.Byte();
          to.Receive(in.Take(std::min<size_t>(length, 1500)));
          break;
        }
        case kClock: CmClock::Advance(in.Byte()); break;
        case kTimers:
          Fire(a);
          Fire(b);
          break;
        case kFlush:
          for (int i = 0; i < 1024 && (!a.out.empty() || !b.out.empty()); ++i) {
            deliver(a, b);
            deliver(b, a);
          }
          break;
        default: break;
      }
    }
  }
  CmClock::SetManualForTesting(false);
  return 0;
}

}  // namespace beamora::fuzz::p2p_path
