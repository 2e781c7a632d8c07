// Shares one send context's byte budget among its media application types:
// three cores (types 0 and 1, type 2, types 3 and 4) take turns by time
// slices proportional to their weight, and the applications of one core
// split its budget. Called on the send context's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"

namespace nov {

constexpr uint32_t MAPPTYPE_MAX = 5;
constexpr uint32_t NOVSCH_APPARR_NUM = 4;

class INovSendScheduleOwner {
 public:
  virtual ~INovSendScheduleOwner() = default;
  // True when no listed type that has a send transport has anything waiting.
  virtual bool IsSendCacheEmpty(const MEDTRPT_APP_TYPE* types, uint32_t count) = 0;
};

struct ScheduleOutput {
  MEDTRPT_APP_TYPE _types[NOVSCH_APPARR_NUM] = {};
  uint32_t _count = 0;
  int32_t _budget = 0;
  bool _switched_with_spend = false;
};

class NovScheduleCore {
 public:
  struct Atom {
    bool _enabled = false;
    MEDTRPT_APP_TYPE _type = MEDTRPT_APP_VIDEO;
    uint32_t _factor = 1;
  };
  struct CouldSendPara {
    struct In {
      MEDTRPT_APP_TYPE type;
      uint32_t min_bytes;
      uint32_t want_bytes;
    };
    struct Out {
      MEDTRPT_APP_TYPE type;
      uint32_t bytes;
    };
    uint32_t _budget = 0;
    std::vector<In> _input;
    std::vector<Out> _output;
  };

  // True when the core was disabled (it is now enabled with this atom) or
  // the atom could not be added; false after adding it to an enabled core.
  bool Enable(uint32_t factor, MEDTRPT_APP_TYPE type);
  // True when the core has no application left and is disabled.
  bool Disable(MEDTRPT_APP_TYPE type);
  void UpdateFactor(MEDTRPT_APP_TYPE type, uint32_t factor);
  void GetAppToSend(CouldSendPara& para);
  uint32_t GetActiveApt(MEDTRPT_APP_TYPE* types) const;
  bool IsAtomExisted(MEDTRPT_APP_TYPE type) const;
  bool GetNextValidIndex(unsigned int& index, unsigned int start) const;
  void SwitchActive();

  int32_t _slice = 0;
  int32_t _used = 0;
  int32_t comspend = 0;
  uint32_t _total_factor = 1;
  bool _enabled = false;
  uint32_t _active_idx = 0;
  uint32_t _active_elem_num = 0;
  Atom _apparr[NOVSCH_APPARR_NUM];

 private:
  void Recount();
};

class NovSendScheduler {
 public:
  static constexpr uint32_t kMinRate = 98304;

  NovSendScheduler();

  void UpdateRate(uint32_t rate, bool netwell);
  int32_t DetBurstLen();
  void AddApp(MEDTRPT_APP_TYPE type, uint32_t factor);
  void RemoveApp(MEDTRPT_APP_TYPE type);
  void UpdateAppFactor(MEDTRPT_APP_TYPE type, uint32_t factor);
  uint32_t GetSendFactor(MEDTRPT_APP_TYPE type) const;
  void ResetStatus();
  // The caller zeroes `output`; it stays empty when nothing may be sent now.
  void Scheduling(ScheduleOutput& output, int64_t now, TRPT_CC_STATUS cst);
  void GetAppToSend(NovScheduleCore::CouldSendPara& para);
  void ScheduledDone(int32_t left, int64_t now);
  void ForceNextSchedule(int64_t now);
  int32_t SelectNextScheduleCore();
  void SwitchPrivate();
  void AssignTimeSlice();
  bool DetGoodCore(NovScheduleCore& core);
  int32_t ModiyComponsedLen(int32_t len) const;
  void SetSpeedUpSendFlag(bool speedup);

  NovScheduleCore _cores[3];
  int32_t curidx = 0;
  int32_t firstidx = 0;
  uint32_t _rate = 0x280000;
  int64_t sendtick = 0;
  bool _switched = false;
  int32_t _appnum = 0;
  int32_t burstlen = 0;
  INovSendScheduleOwner* _owner = nullptr;
  uint32_t loop = 0;
  uint32_t force = 0;
  bool _speedup = true;
  bool _has_data = false;
  bool netwell = true;

 private:
  uint32_t Kbps() const { return (_rate + 500) / 1000; }
  uint32_t Allowance(int64_t ms) const { return static_cast<uint32_t>((Kbps() * static_cast<uint64_t>(ms)) >> 3); }
  void MoveTurn();
};

}  // namespace nov
