// The receiving half of a channel context: at most one receive transport per
// media application type, the receive rate evaluator whose acknowledgements
// leave through the host transport, and the FEC context every receiver
// decodes with. Reference counted; network thread only, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "nov_ctrl_recver.h"
#include "nov_media_recv_trpt.h"
#include "nov_trpt_api.h"
#include "rs_fec_fun.h"

namespace nov {

class NovRecvTrptContext : public IRecvTrptContextApi, public IRecvTrptOwnerApi, public INovCtrlRecvOwner {
 public:
  NovRecvTrptContext(const std::string& confid, uint64_t id, const NovTrptNegedFeature& feature);
  ~NovRecvTrptContext() override;

  // 10012 when the type already has a transport.
  CmResultCode CreateDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) override;
  // 10001 for an empty holder, 10011 for a transport this context does not hold.
  CmResultCode DestroyDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) override;
  uint64_t GetId() override { return _id; }
  CmResultCode CreateAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) override;
  CmResultCode DestroyAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) override;

  RsFecContext& GetRsFecContext() override { return _rsfec_ctx; }
  void UpdateLossRate(uint32_t loss) override { _rate_evaluate->UpdateLossRate(loss); }
  void UpdateRTTByEcho(const AckFields& ack, int64_t now) override;
  void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t length) override {
    _rate_evaluate->SetCCStat(header, now, length);
  }
  void FillRecvStatis(NetTrptStatis& st) override { _rate_evaluate->FillRecvStatis(st); }
  const NovTrptNegedFeature& GetNegedFeature() const override { return _feature; }
  void SendAck(const AckFields& ack, int64_t now) override;

  // The host transport, or null (logged).
  NovMediaRecvTrpt* GetHostEntity();
  INovRecvRateEvaluateApi* RateEvaluate() const { return _rate_evaluate.get(); }

 private:
  void CheckHost();

  std::map<int, CCmComAutoPtr<NovMediaRecvTrpt>> _trpts;
  RsFecContext _rsfec_ctx;
  std::unique_ptr<INovRecvRateEvaluateApi> _rate_evaluate;
  std::string _confid;
  uint64_t _id;
  NovTrptNegedFeature _feature;
};

}  // namespace nov
