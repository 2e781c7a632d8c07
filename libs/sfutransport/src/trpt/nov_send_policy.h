// Send policies between a media send transport and its sender: `PaceSend`
// queues media, FEC and retransmissions and releases them within each
// tick's budget, holding media by the configured delay and dropping less
// important media under backlog; `TinySend` hands every packet on at once.
// Network thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "nov_fec_wrapper.h"
#include "nov_list_opt.h"
#include "nov_trpt_api.h"
#include "nov_trpt_statis.h"

namespace nov {

using AutoDataBlock = NovListOpt<NovGenedPacket>;

struct SendInput {
  int64_t now = 0;
  bool spup = false;
  uint32_t slen = 0;
};

struct SendOutput {
  uint32_t _sent_len = 0;
  uint32_t _cached_cnt = 0;
  bool _empty = false;  // the queue was empty on entry
  bool _held = false;   // media was held back by the configured delay
};

class INovSendPolicySink {
 public:
  virtual ~INovSendPolicySink() = default;
  // Takes over the packet's block.
  virtual void OnTinySend(NovGenedPacket& pkt, int64_t now) = 0;
  virtual void OnPaceSendDelayedSerious(bool delayed) = 0;
  virtual uint32_t GetSendRate() const = 0;
};

class INovSendPolicyApi {
 public:
  virtual ~INovSendPolicyApi() = default;
  virtual void GetPacketToSend(const SendInput& in, AutoDataBlock& out, SendOutput& output) = 0;
  virtual void StopFecProbe(uint16_t& sequ, bool& deleted) = 0;
  // The caller keeps its block; a copy is queued.
  virtual void SavePacket(int64_t now, CCmMessageBlock& block, const DataAttr& attr) = 0;
  // The policy takes over the packets' blocks.
  virtual void SaveFecBy(std::vector<NovGenedPacket>& fecs, int64_t now) = 0;
  virtual void SaveNackBy(NovListOpt<NovGenedPacket>& nacks, int64_t now) = 0;
  virtual void ClearBufferByConfigureChange(uint16_t& sequ, bool& deleted) = 0;
  virtual void SetDelayed(int32_t delay, int64_t now) = 0;
  virtual bool PaceSendDelayed(int64_t now) = 0;
  virtual bool FindCacheNackBlock(uint16_t sequ) = 0;
  virtual void GetDataLenBySending(uint32_t& first, uint32_t& total) = 0;
  virtual uint32_t GetAvgDelayMills() = 0;
  virtual bool CacheBufferSpace() = 0;
  virtual void DropByNetCongested() = 0;
};

// Refuses media above a priority threshold while the queue's oldest media
// waits too long; the threshold falls further when the wait keeps growing.
class DropLowProrityPolicy {
 public:
  void SetDropThreshold(int32_t base, int32_t threshold);
  // One tick's step: outcome 1 started, 2 stopped, 3 threshold lowered,
  // 4 threshold restored, 0 nothing.
  void UpdateDelay(int32_t wait, int64_t now, int32_t& outcome);
  bool CheckNeedDrop(int32_t priority);
  void Reset();

  bool _dropping = false;
  int64_t _changed_tick = 0;
  int32_t _base_delay = 180;
  int32_t _delayed = 0;
  int32_t _drop_count = 0;
  int32_t _init_threshold = 0;
  int32_t _cur_threshold = 0;
};

class PaceSend : public INovSendPolicyApi {
 public:
  PaceSend(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app);
  ~PaceSend() override = default;

  void GetPacketToSend(const SendInput& in, AutoDataBlock& out, SendOutput& output) override;
  void StopFecProbe(uint16_t& sequ, bool& deleted) override;
  void SavePacket(int64_t now, CCmMessageBlock& block, const DataAttr& attr) override;
  void SaveFecBy(std::vector<NovGenedPacket>& fecs, int64_t now) override;
  void SaveNackBy(NovListOpt<NovGenedPacket>& nacks, int64_t now) override;
  void ClearBufferByConfigureChange(uint16_t& sequ, bool& deleted) override;
  void SetDelayed(int32_t delay, int64_t now) override;
  bool PaceSendDelayed(int64_t now) override;
  bool FindCacheNackBlock(uint16_t sequ) override;
  void GetDataLenBySending(uint32_t& first, uint32_t& total) override;
  uint32_t GetAvgDelayMills() override { return _stay_stat._avg; }
  bool CacheBufferSpace() override { return _cache.Empty(); }
  void DropByNetCongested() override {}

  void ClearCaches() { _cache.Clear(); }
  int32_t MaximalStayInBuffer(int64_t now) const;
  uint32_t GetNACKFECBlocks() const;
  int32_t CalculateMediaDelayMills(int64_t now) const;
  void CheckSeriousDelay(int32_t wait);
  void SendInBuffer(uint32_t budget, AutoDataBlock& out, SendOutput& output, int64_t now);
  void SpeedupSend(uint32_t n, AutoDataBlock& out);
  void DropWithLowPrority(int32_t threshold);

  INovSendPolicySink* _sink = nullptr;
  NovListOpt<NovGenedPacket> _cache;
  ScalarCalculate _stay_stat;
  bool _serious_delayed = false;
  uint32_t _congest_avg_mills = 0;
  int32_t _serious_delay_mills = 1200;
  MEDTRPT_APP_TYPE _app_type;
  uint32_t _last_sent_ts = 0;
  int32_t _stat_window_mills = 1600;
  bool _stat_logged = false;
  int64_t _last_stat_log_tick = 0;
  DropLowProrityPolicy _drop_policy;
  int32_t _delayed_mills = 0;
  int64_t _delayed_set_tick = 0;

 private:
  // Moves the head element to `out`.
  void MoveHead(AutoDataBlock& out);
};

class PaceSendRTVideo : public PaceSend {
 public:
  PaceSendRTVideo(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app);
  // While seriously delayed every number counts as queued: nothing is retransmitted.
  bool FindCacheNackBlock(uint16_t sequ) override;
  void DropByNetCongested() override { DropAllMedias(); }
  void DropAllMedias();
};

class PaceSendData : public PaceSend {
 public:
  PaceSendData(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app);
  void DropByNetCongested() override { DropByData(); }
  void DropByData();
};

class PaceSendCoop : public PaceSend {
 public:
  PaceSendCoop(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app);
  void DropByNetCongested() override;
};

class TinySend : public INovSendPolicyApi {
 public:
  TinySend(uint32_t rate, INovSendPolicySink* sink);

  void GetPacketToSend(const SendInput&, AutoDataBlock&, SendOutput&) override {}
  void StopFecProbe(uint16_t&, bool&) override {}
  void SavePacket(int64_t now, CCmMessageBlock& block, const DataAttr& attr) override;
  void SaveFecBy(std::vector<NovGenedPacket>& fecs, int64_t now) override;
  void SaveNackBy(NovListOpt<NovGenedPacket>& nacks, int64_t now) override;
  void ClearBufferByConfigureChange(uint16_t&, bool&) override {}
  void SetDelayed(int32_t, int64_t) override {}
  bool PaceSendDelayed(int64_t) override { return false; }
  bool FindCacheNackBlock(uint16_t) override { return false; }
  void GetDataLenBySending(uint32_t& first, uint32_t& total) override { first = total = 0; }
  uint32_t GetAvgDelayMills() override { return 0; }
  bool CacheBufferSpace() override { return false; }
  void DropByNetCongested() override {}

  INovSendPolicySink* _sink = nullptr;
};

}  // namespace nov
