#pragma once
// The upgrade service of the UI. Only what the consent window asks is
// declared here; the service itself comes with the update dialog. UI thread
// only.

class UpgradeService {
 public:
  UpgradeService(const UpgradeService&) = delete;
  UpgradeService& operator=(const UpgradeService&) = delete;

  // The process-wide service: the one made last and still alive; null while
  // none is.
  static UpgradeService* GetInstance();

  // Whether the last new-version record asks for a forced update; false
  // before any.
  virtual bool IsForceUpdate() const = 0;

 protected:
  UpgradeService();
  virtual ~UpgradeService();
};
