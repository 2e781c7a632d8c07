// The receiving half of the probe-bandwidth congestion control: follows the
// sender's state nibble, measures jitter and received rate per arriving
// media PDU, and answers with probe acknowledgements (sections 0x01 and
// 0x04) through its owner. Network thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nov_bneck_detectors.h"
#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"
#include "nov_trpt_statis.h"

namespace nov {

class INovCtrlRecvOwner {
 public:
  virtual ~INovCtrlRecvOwner() = default;
  virtual void SendAck(const AckFields& ack, int64_t now) = 0;
};

class INovRecvRateEvaluateApi {
 public:
  // The delay-gradient evaluator when the features hold TRPT_FEATURE_TCC,
  // else the control receiver; always 0.
  static CmResultCode CreateInstance(std::unique_ptr<INovRecvRateEvaluateApi>& out, INovCtrlRecvOwner* owner,
                                     const std::string& confid, uint64_t id, const NovTrptNegedFeature& feature);
  virtual ~INovRecvRateEvaluateApi() = default;
  virtual void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t pktlen) = 0;
  virtual void FillRecvStatis(NetTrptStatis& st) = 0;
  virtual void UpdateLossRate(uint32_t loss) = 0;
  virtual void SendProbeBWAck(uint32_t sendts, const ProbeAck& ack, int64_t now) = 0;
};

// The sender's TRPT_CC_STATUS as seen through the newest send times.
struct CStatContex {
  void SetStatTsc(uint8_t state, uint32_t tsc);
  void SetNewStatPriv(uint8_t state, uint32_t tsc);

  uint8_t cst = 0;
  uint32_t underline_tsc = 0;
  bool stchanged = false;
  uint8_t oldcst = 0;
};

class NovCtrlRecv : public INovRecvRateEvaluateApi {
 public:
  NovCtrlRecv(INovCtrlRecvOwner* owner, const std::string& confid, uint64_t tid);
  ~NovCtrlRecv() override = default;

  void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t pktlen) override;
  void FillRecvStatis(NetTrptStatis& st) override;
  void UpdateLossRate(uint32_t loss) override;
  void SendProbeBWAck(uint32_t sendts, const ProbeAck& ack, int64_t now) override;

  OneWayDelay _start_delay;
  RateCalculate _rate_calc;
  OneWayDelay _delay;
  CStatContex _stat;
  uint32_t _startup_cnt = 0;
  uint32_t _last_ts = 0;
  int64_t _last_now = 0;
  bool _ts_started = false;
  bool _startup_merged = false;
  JittBaseUpdater _updater;
  JitterRateCheck _rate_check;
  LostBottleneck _bottleneck;
  uint32_t loss = 0;
  std::string confid;
  uint64_t tid = 0;
  int64_t _last_log_ts = 0;
  INovCtrlRecvOwner* _owner = nullptr;

 protected:
  // Moves the delay base when the path's delay changed (Startup and Normal).
  void CheckUpdateJittBase(int64_t now, int32_t delta);
  // `_delay` (and the updater) measure from `_start_delay`'s base from now on.
  void MergeStartBase(const char* what);
};

}  // namespace nov
