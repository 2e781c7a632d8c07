// The sending half of a channel context: at most one send transport per
// media application type, the rate evaluator that judges the whole path, the
// scheduler that turns its rate into byte budgets, and the FEC context every
// sender encodes with. It divides the evaluator's rate among its transports
// and passes their feedback up. Reference counted; network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nov_media_send_trpt.h"
#include "nov_rate_evaluate.h"
#include "nov_send_schedule.h"
#include "rs_fec_fun.h"

namespace nov {

// Sits between the transports and the shared rate machinery, implementing the owner interfaces
// through which its parts call back, so control runs both ways through one object. Loss reports,
// sent bits, the periodic work call and bitrate limits are forwarded unchanged to the evaluator,
// and the speed-up flag goes to the scheduler. Those forwards test no pointer, so the evaluator
// must exist before the first of them runs.
class NovSendTrptContext : public ISendTrptContextApi,
                           public ISendTrptOwner,
                           public INovCtrlSendOwner,
                           public INovSendScheduleOwner {
 public:
  NovSendTrptContext(const std::string& confid, uint64_t id, bool ownbneck, const NovTrptNegedFeature& feature);
  ~NovSendTrptContext() override;

  // 10012 when the type already has a transport.
  CmResultCode CreateDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) override;
  CmResultCode DestroyDataTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) override;
  uint64_t GetId() override { return _id; }
  CmResultCode CreateAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt, MEDTRPT_APP_TYPE type) override;
  CmResultCode DestroyAudioTrpt(CCmComAutoPtr<ITrptSendApi>& trpt) override;
  void SetExternalStreamBitrate(uint32_t bps) override { _rate_evaluate->SetExternalStreamBitrate(bps); }
  void SetMaxProbeNetRate(uint32_t bps) override { _rate_evaluate->SetMaxProbeNetRate(bps); }
  void SetSpeedUpSendFlag(bool speedup) override { _scheduler.SetSpeedUpSendFlag(speedup); }

  bool IsSendCacheEmpty(const MEDTRPT_APP_TYPE* types, uint32_t count) override;

  void OnUpdateConfigure(NovMediaSendTrpt* inst, bool istcp, bool bss) override;
  // Callers all get the same object by reference, so none may use it after this context is gone.
  RsFecContext& GetRsFecContext() override { return _rsfec_ctx; }
  void SetRelTcpFlag(bool on) override { _rate_evaluate->SetReliableTCPFlag(on); }
  void StartupEvaluate(StartupInfo& info) override { _rate_evaluate->Startup(info); }
  void WorkEvaluate(int64_t now) override { _rate_evaluate->Work(now); }
  void OnRecvLossRateAck(uint32_t loss, int64_t now) override { _rate_evaluate->OnRecvLossRateAck(loss, now); }
  void OnRecvNetAck(const ITrptRecvSink::NetAckInfo& ack) override;
  // Ownership stays with `_rate_evaluate`: the raw pointer must not be deleted, and it dangles
  // once this context is destroyed.
  INovSendRateEvaluateApi* GetRateEvaluate() override { return _rate_evaluate.get(); }
  void UpdateMediaRequestRate(int64_t now, uint32_t rate) override;
  void UpdateAppSender(int64_t now, NovMediaSendTrpt* inst, bool isnew) override;
  void AddSentBits(int64_t now, uint32_t bits) override { _rate_evaluate->AddSentBits(now, bits); }
  void ScheduleSend(int64_t now) override;
  void SetCoopActiveFlag(bool active, NovMediaSendTrpt* inst) override;
  const NovTrptNegedFeature& GetNegedFeature() const override { return _feature; }

  void OnProbeNotify(const Notify& n, int64_t now) override;
  bool IsPaceSendDelayed(int64_t now) override;
  void OnStartupProbe(uint32_t prate, int64_t now) override;

  NovMediaSendTrpt* GetHostEntity();
  // Returns the live scheduler, so a setting changed through it acts on this context at once.
  NovSendScheduler& Scheduler() { return _scheduler; }
  // Refers to the stored notification, whose contents change when `_last_notify` is next written;
  // copy it to keep a snapshot.
  const Notify& LastNotify() const { return _last_notify; }

 private:
  void CheckHost();
  std::vector<NovMediaSendTrpt*> ActiveSenders();
  void ReconfigureSchedule();
  void ProbeNotifyPriv(const std::vector<NovMediaSendTrpt*>& list, int64_t now);
  void SetSendScheduleRate(size_t appsize, bool adjust);
  void NotifyAudioSendNetInd(uint32_t rate);
  NovMediaSendTrpt* Find(MEDTRPT_APP_TYPE type);

  // Holds a counted pointer per type, so a transport lives at least as long as its entry. As the
  // first data member it is destroyed last, after the scheduler and the evaluator.
  std::map<int, CCmComAutoPtr<NovMediaSendTrpt>> _trpts;
  RsFecContext _rsfec_ctx;
  std::unique_ptr<INovSendRateEvaluateApi> _rate_evaluate;
  Notify _last_notify;
  std::string _confid;
  uint64_t _id;
  NovSendScheduler _scheduler;
  uint32_t _startup_prate = 0;
  uint32_t _aud_notify_rate = 0;
  bool _aud_probe_stopped = false;
  uint32_t _top_request_rate = 0;
  NovTrptNegedFeature _feature;
  bool _ownbneck;
};

}  // namespace nov
