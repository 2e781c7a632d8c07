// The congestion controller of the sending side: estimates the rate the
// path carries from the peer's acknowledgements and loss reports, steps
// through start-up rates, probes with extra FEC traffic, drains after signs
// of congestion, and tells its owner the rate to send at. One per send
// transport context; network thread only, its owner's notifications run
// inside its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nov_bneck_detectors.h"
#include "nov_features.h"
#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"
#include "pbw_stat_context.h"

namespace nov {

// Receives the decisions of the evaluator, which holds it by raw pointer and does not delete it,
// so it has to outlive the evaluator. NovSendRateEvaluate tolerates a null owner and then just
// drops the notifications.
class INovCtrlSendOwner {
 public:
  // With _speedup false, _rate is the plain rate to send at and _spratio is 0; with it true, _rate
  // is the rate of a probe that is starting. _valid is false by default and set on each
  // notification NovSendRateEvaluate sends.
  struct Notify {
    uint32_t _rate = 0;
    bool _speedup = false;
    float _spratio = 0;
    bool _valid = false;
  };
  virtual ~INovCtrlSendOwner() = default;
  virtual void OnProbeNotify(const Notify& n, int64_t now) = 0;
  // Called when a start-up step begins, including the early jump caused by a large media request.
  virtual void OnStartupProbe(uint32_t prate, int64_t now) = 0;
  virtual bool IsPaceSendDelayed(int64_t now) = 0;
};

// The config pointer may be null and is read only during Startup, not kept. Null or an empty step
// list means that start-up probing is skipped.
struct StartupInfo {
  const RateConfig* config = nullptr;
  uint32_t rate = 0;
  int64_t now = 0;
  bool reliable = false;
  bool bservs = false;
};

class INovSendRateEvaluateApi {
 public:
  // The delay-gradient evaluator with TRPT_FEATURE_TCC, else the
  // probe-bandwidth one; always 0.
  static CmResultCode CreateInstance(std::unique_ptr<INovSendRateEvaluateApi>& out, INovCtrlSendOwner* owner,
                                     const std::string& confid, uint64_t tid, const NovTrptNegedFeature& feature);
  virtual ~INovSendRateEvaluateApi() = default;
  virtual void Startup(const StartupInfo& info) = 0;
  virtual void Work(int64_t now) = 0;
  virtual TRPT_CC_STATUS GetCCStatus() const = 0;
  virtual uint32_t GetRTT() const = 0;
  virtual uint32_t GetMaxProbeNetRate() const = 0;
  virtual bool IsBottneckSatisfied() const = 0;
  virtual bool ProbeBWDrainStat() const = 0;
  virtual bool IsSendSuspended() const = 0;
  virtual uint32_t GetAckedRecvRate() const = 0;
  virtual uint32_t GetBottneckRate() const = 0;
  virtual NOV_PBW_INDIACTION GetPBWIndication() const = 0;
  virtual void FillSendStatis(NetTrptStatis& st) const = 0;
  virtual void AddSentBits(int64_t now, uint32_t bits) = 0;
  virtual void SetExternalStreamBitrate(uint32_t rate) = 0;
  virtual void OnRecvNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) = 0;
  virtual void OnRecvLossRateAck(uint32_t loss, int64_t now) = 0;
  virtual void UpdateMediaRequestRate(uint32_t rate, int64_t now) = 0;
  virtual void SetMaxProbeNetRate(uint32_t rate) = 0;
  virtual void SetRecvMediaTime(int64_t now) = 0;
  virtual uint32_t GetRecvMediaElapsed(int64_t now) const = 0;
  virtual void UpdateBaseTrptReliable(bool tcp) = 0;
  virtual void SetReliableTCPFlag(bool flag) = 0;
  virtual bool IsNormalStatus() const = 0;
};

// Keeps the measurements and the state that the getters expose. It changes no state by itself;
// that is left to the derived evaluator.
class NovSendRateEvaluateBase : public INovSendRateEvaluateApi {
 public:
  NovSendRateEvaluateBase(INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid)
      : _owner(owner), _confid(confid), _tid(tid) {}

  TRPT_CC_STATUS GetCCStatus() const override { return _cst; }
  uint32_t GetRTT() const override { return _rtt; }
  uint32_t GetMaxProbeNetRate() const override { return _max_probe_rate; }
  bool IsBottneckSatisfied() const override { return _bneck_rate == 0 || _bneck_rate >= _max_probe_rate; }
  bool ProbeBWDrainStat() const override { return _cst == TCCST_DRAIN; }
  bool IsSendSuspended() const override { return false; }
  uint32_t GetAckedRecvRate() const override { return _acked_rate; }
  uint32_t GetBottneckRate() const override { return _bneck_rate; }
  NOV_PBW_INDIACTION GetPBWIndication() const override;
  void AddSentBits(int64_t, uint32_t bits) override { _sent_bits += bits; }
  void SetRecvMediaTime(int64_t now) override { _recv_media_tick = now; }
  // Subtracting in 32 bits gives the right elapsed time even when the low halves of the ticks
  // wrap, as long as the gap itself fits in 32 bits.
  uint32_t GetRecvMediaElapsed(int64_t now) const override {
    return static_cast<uint32_t>(now) - static_cast<uint32_t>(_recv_media_tick);
  }
  void UpdateBaseTrptReliable(bool tcp) override;
  void SetReliableTCPFlag(bool) override {}
  bool IsNormalStatus() const override { return _cst == TCCST_NORMAL; }

  TRPT_CC_STATUS _cst = TCCST_NONE;
  uint32_t _rtt = 0;
  // Starts at the largest value so that the first sample always replaces it.
  uint32_t _min_rtt = 4294967295u;
  int64_t _recv_media_tick = 0;
  uint32_t _acked_loss = 0;
  uint32_t _acked_rate = 0;
  INovCtrlSendOwner* _owner;
  uint32_t _bneck_rate = 0;
  uint32_t _max_probe_rate = 3145728;
  uint32_t _send_rate = 0;
  // Grows with AddSentBits and is emptied when MeasureSendRate closes a window.
  uint32_t _sent_bits = 0;
  int64_t _srate_tick = 0;
  bool _srate_started = false;
  int64_t _srate_window = 1000;
  bool _reliable = false;
  std::string _confid;
  uint64_t _tid;
};

class NovSendRateEvaluate : public NovSendRateEvaluateBase {
 public:
  // Marks an average without samples. The first sample then replaces it outright; blending it in
  // would give a huge average.
  static constexpr uint32_t kNoSample = 16777215;

  NovSendRateEvaluate(INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid);

  void Startup(const StartupInfo& info) override;
  void Work(int64_t now) override;
  bool IsBottneckSatisfied() const override;
  void FillSendStatis(NetTrptStatis& st) const override;
  void SetExternalStreamBitrate(uint32_t rate) override;
  void OnRecvNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) override;
  void OnRecvLossRateAck(uint32_t loss, int64_t now) override;
  void UpdateMediaRequestRate(uint32_t rate, int64_t now) override;
  void SetMaxProbeNetRate(uint32_t rate) override;

  // Changes the state and restarts its timer without telling the owner, unlike EnterNormalStatus,
  // so the caller has to send the notification.
  void SetStatus(TRPT_CC_STATUS st, int64_t now) {
    _cst = st;
    _status_tick = now;
  }
  void NotifyProbeBW(uint32_t rate, int64_t now, bool speedup, float spratio);
  void EnterNormalStatus(int64_t now);
  void UpdateBottneckRate(uint32_t rate);
  uint32_t ModifyRate(uint32_t rate) const;
  void DetDrain(int jitt, uint32_t loss, int64_t now);
  uint32_t GetPBWObservalInterval() const;
  static uint32_t GetOverloadRate(uint32_t rate, uint32_t div, uint32_t least);
  void ResetNormalStatus(int64_t now);
  void EnterProbeBWStatus(int64_t now);

  struct StartupStep {
    uint32_t rate = 0;
    int32_t duration = 2000;
  };

  bool _localnet = false;
  // The estimate left after the external stream is taken off, as last computed, whether or not it
  // was announced.
  uint32_t _dyn_bneck_rate = 0;
  std::vector<StartupStep> _startup_steps;
  uint32_t _startup_rate_idx = 0;
  // The rate given to Startup. It survives changes of _max_probe_rate so that SetMaxProbeNetRate
  // can restore it when called with 0.
  uint32_t _target_rate = 3145728;
  uint32_t _media_req_rate = 0;
  // Start of the current state, or of the current step during start-up; step and drain times are
  // measured from it.
  int64_t _status_tick = 0;
  int64_t _work_tick = 0;
  int32_t _drain_period = 0;
  int32_t _ack_jitt = 0;
  // Both averages cover only the time since the last entry into the normal state, which resets
  // them.
  uint32_t _avg_loss = kNoSample;
  int32_t _avg_jitt = static_cast<int32_t>(kNoSample);
  JitterRateCheck _startup_jitt_check;
  LostBottleneck _startup_loss_check;
  // Spaces out the probes of the normal state. Until the gate is set for the first time, a probe
  // may pass at once.
  bool _probe_gate_set = false;
  int64_t _probe_gate_tick = 0;
  bool _high_loss = false;
  int64_t _high_loss_tick = 0;
  PBWStatContext _pbw_ctx;
  // A second, longer timer used only for jitter-flagged acknowledgements; it runs independently of
  // the gate and is not reset on entering the normal state.
  bool _jitt_win_started = false;
  int64_t _jitt_win_tick = 0;
  bool _jitt_win_probed = false;
  uint32_t _deccnt = 0;
  int64_t _log_tick;
  uint32_t _external_rate = 0;
  uint32_t _whole_rate = 0;
  bool _bservs = false;
  // Follows the last SetMaxProbeNetRate call, even one that leaves the ceiling unchanged, and
  // makes IsBottneckSatisfied false while set.
  bool _max_configured = false;

 protected:
  void MeasureSendRate(int64_t now);
  void Decrease(uint32_t rate, int jitt, int64_t now);
  void StartProbe(int32_t cause, uint32_t rate, int32_t interval, float ratio, uint32_t loss, int32_t jitt,
                  int64_t now);
  void Notify(uint32_t rate, bool speedup, float ratio, int64_t now);
  void ProcessStartup(int64_t now);
  void ProcessBottneckAtStartup(int64_t now, bool pratelow, uint32_t prate);
  void AckAtStartup(const ProbeAck& ack, int64_t now);
  void AckAtNormal(const ProbeAck& ack, int64_t now);
  void AckAtProbeBW(int64_t now, uint32_t recvrate);
};

}  // namespace nov
