// The send transport of cooperative content (types 3 and 4): joins the
// context's scheduler when content arrives and leaves it after 12 s without
// content once nothing is queued or unacknowledged, reports its measured
// rate to the context, and tells its sink when the application must hold
// back (too much accepted and unsent, or too much unacknowledged) and when
// it may send again. Network thread only.
#pragma once

#include <cstdint>

#include "nov_media_send_trpt.h"

namespace nov {

class NovCoopSendTrapt : public NovMediaSendTrpt {
 public:
  static constexpr uint32_t kBlockSaveLen = 0x300000;
  static constexpr size_t kBlockNackCount = 0xc000;
  static constexpr uint32_t kResumeSaveLen = 0x180000;
  static constexpr size_t kResumeNackCount = 0x6000;
  static constexpr int64_t kIdleMs = 12001;

  NovCoopSendTrapt(ISendTrptOwner* owner, MEDTRPT_APP_TYPE type);

  // Content must carry priority 0 (10001 otherwise); a block longer than
  // the configured maximum is refused as by the media transport. Blocking
  // never refuses content: it is reported through the sink.
  CmResultCode SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) override;
  uint32_t GetCoopUseRate() const override { return _use_rate; }
  bool IsCoopActive() const override { return _active; }

  uint32_t SaveLen() const { return _save_len; }
  bool Blocked() const { return _blocked; }

 protected:
  void ProcessBySendLoop(const NovGenedPacket& packet, TRPT_CC_STATUS& cst) override;
  void OnTimerProcessPriv(int64_t now) override;

 private:
  size_t NackQueueSize() const;
  void MonitorRate(size_t nackq, int64_t now);

  uint32_t _save_len = 0;
  bool _blocked = false;
  bool _active = false;
  int64_t _last_data = 0;
  uint32_t _use_rate = 0;
  uint32_t _down_count = 0;
};

}  // namespace nov
