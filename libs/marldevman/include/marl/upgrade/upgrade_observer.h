#pragma once
// The observer of the upgrade module's events: members 1 to 5 and 9 of
// UpgradeSignals, in that order; the master/slave members (6 to 8) reach no
// observer. Events are delivered on the framework's callback executor; an
// observer is held weakly, and one destroyed without removal is skipped.

#include <memory>
#include <string>

#include "marl/upgrade/upgrade_records.h"
#include "marl/upgrade/upgrade_signals.h"

namespace marl::upgrade {

class UpgradeObserver {
 public:
  virtual void onNewVersion(const PackageInfo& /*info*/) {}
  virtual void onNewVersionFromStore(const VersionUpdateInfo& /*info*/) {}
  virtual void onTalkStartEvent(int /*talkId*/) {}
  virtual void onTalkStopEvent(int /*talkId*/) {}
  virtual void onTalkReplaceEvent(int /*oldTalkId*/, int /*newTalkId*/) {}
  virtual void onUpgradeFailure(int /*bizCode*/, const std::string& /*message*/) {}

 protected:
  ~UpgradeObserver() = default;
};

// Connects the six members to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.upgrade"); an expired observer
// connects nothing.
__attribute__((visibility("default"))) void UpgradeSignalsRegister_AddObserver(
    UpgradeSignals& signals, const std::weak_ptr<UpgradeObserver>& observer);

}  // namespace marl::upgrade
