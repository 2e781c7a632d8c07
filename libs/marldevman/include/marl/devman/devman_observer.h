#pragma once
// The observer of the device-management module's registration state and
// switch. Both events are delivered on the framework's callback executor; an
// observer is held weakly, and one destroyed without removal is skipped.

#include <memory>

#include "marl/devman/devman.h"

namespace marl::devman {

class DevmanObserver {
 public:
  virtual void onRegisterStateChanged(RegisterState /*state*/) {}
  virtual void onDevmanEnableChanged(bool /*enable*/) {}

 protected:
  ~DevmanObserver() = default;
};

// Connects onRegisterStateChanged and onDevmanEnableChanged of `signals` to
// the observer, filed under its address ("addObserver, observer=[..]" on
// "marl.devman"); an expired observer connects nothing.
__attribute__((visibility("default"))) void DevmanSignalsRegister_AddObserver(
    DevmanSignals& signals, const std::weak_ptr<DevmanObserver>& observer);

}  // namespace marl::devman
