#pragma once
// The account module's interface: the signed-in account's own folder, its
// login information and its state changes. No module of this system
// registers it; callers look it up with TryGet and go without one.

#include <cstdint>
#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::grand_account {

// Only 0 and 2 are relied on (the user folder may have changed).
using AccountState = int32_t;

// What the face search needs of the login. The record may carry
// credentials: it is never written to a log.
struct LoginInfo {
  std::string faceDbPartyId;
};

struct GrandAccountSignals {
  // (previous state, new state), delivered on the executor given at Connect.
  base::threading::AsyncSignal<AccountState, AccountState> onAccountStateChange;
};

class __attribute__((visibility("default"))) GrandAccount : public base::module::Module {
 public:
  ~GrandAccount() override = default;

  // The current account's folder as text; the caller appends its own parts.
  virtual std::string GetUserFolder() = 0;
  virtual GrandAccountSignals& GetSignals() = 0;
  // The current login; the empty record while nobody is signed in.
  virtual LoginInfo GetLoginInfo() { return {}; }
};

}  // namespace marl::grand_account
