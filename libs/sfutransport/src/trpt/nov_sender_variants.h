// The standard senders: real-time video generates FEC by group size, age
// and the time the group takes to leave at the present rate; data waits for
// a frame's units and adds FEC while the link is underused.
#pragma once

#include "nov_sender.h"

namespace nov {

class NovSenderRTVideo : public NovSender {
 public:
  NovSenderRTVideo(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now);
  ~NovSenderRTVideo() override;
  bool DetFECBy(int64_t now) override;
  bool SetFecGened(FecGenedCate& cate, uint32_t n, int64_t now) override;
};

class NovSenderData : public NovSender {
 public:
  NovSenderData(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now);
  ~NovSenderData() override;
  bool DetFECBy(int64_t now) override;
  bool SetFecGened(FecGenedCate& cate, uint32_t n, int64_t now) override;
  void CheckDataUnderload(int64_t now) override;

  bool Underload() const { return _underload; }

 private:
  bool _underload = false;
  float _underload_ratio = 0;
};

// The measured media ratio over every fifth generation; true when the owner
// is to be told. Shared by both variants.
bool MeasureFecRounds(TrptFecCtrl& ctrl, uint32_t common, uint32_t n);

}  // namespace nov
