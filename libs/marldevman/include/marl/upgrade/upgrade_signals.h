#pragma once

// The upgrade module's event block, in the order of the upgrade observer's
// events. The talk events are emitted into it by other modules (-1: a talk
// without id).

#include <string>

#include "marl/base/threading/async_signal.h"

namespace marl::upgrade {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) UpgradeSignals {
  AsyncSignal<> onNewVersion;
  AsyncSignal<> onNewVersionFromStore;
  AsyncSignal<int> onTalkStartEvent;
  AsyncSignal<int> onTalkStopEvent;
  AsyncSignal<int, int> onTalkReplaceEvent;
  AsyncSignal<int, std::string> onUpgradeFailure;
};

}  // namespace marl::upgrade
