#pragma once
// The live service: the UI's glue to device management. Only what the
// consent window calls is declared here; the service itself comes with the
// device-management UI. UI thread only.

#include "marl/devman/devman_records.h"

class LiveService {
 public:
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // The process-wide service: the one made last and still alive; null while
  // none is (callers then skip it).
  static LiveService* GetInstance();

  // Marks the user's consent to the user agreement and initialises the
  // upgrade service.
  virtual void SetAgreementAccepted() = 0;

  // The other-information record as last collected (empty before).
  const marl::devman::OtherInfo& GetOtherInfo() const { return m_otherInfo; }

 protected:
  LiveService();
  virtual ~LiveService();

  marl::devman::OtherInfo m_otherInfo;
};
