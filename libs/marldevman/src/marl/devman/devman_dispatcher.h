#pragma once
// The dispatcher of the device-management family: resolves the management
// server's services ("devman") for the module.

#include "marl/dispatcher/dispatcher.h"

namespace marl::common::devman {

class DevmanDispatcher : public dispatcher::Dispatcher {
 public:
  DevmanDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
};

}  // namespace marl::common::devman
