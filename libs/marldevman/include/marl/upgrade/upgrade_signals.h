#pragma once

// The upgrade module's signal block. Other modules and libraries connect to
// its members, and emit the talk events into it, by position: the members
// and their order are a contract. 1-5 and 9 are the upgrade observer's
// events, 6-8 feed the upgrade IPC server.

#include <string>

#include "marl/base/threading/async_signal.h"
#include "marl/upgrade/upgrade_records.h"

namespace marl::upgrade {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) UpgradeSignals {
  AsyncSignal<PackageInfo> onNewVersion;                // 1: a verified package to offer
  AsyncSignal<VersionUpdateInfo> onNewVersionFromStore;  // 2: the store check found a version
  AsyncSignal<int> onTalkStartEvent;                    // 3: a call started (-1: without id)
  AsyncSignal<int> onTalkStopEvent;                     // 4: a call ended
  AsyncSignal<int, int> onTalkReplaceEvent;             // 5: old id, new id
  AsyncSignal<bool> onBusyStatusChanged;                // 6: all calls ended
  AsyncSignal<PackageInfo> onNewVersionSlave;           // 7: a package for the slave application
  AsyncSignal<std::string> onUpgradeConfirmed;          // 8: the version the user confirmed
  AsyncSignal<int, std::string> onUpgradeFailure;       // 9: code, message
};

}  // namespace marl::upgrade
