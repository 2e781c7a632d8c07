#pragma once
// The app-communication module's view of the other applications of this
// user: which of them serve now, when one starts or ends serving, and the
// profile they share. An application counts as started while its
// app-communication socket (see app_helper.h) accepts connections of this
// user.

#include <memory>
#include <string>
#include <vector>

#include "marl/base/marlbase_export.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::app_communication {

enum AppStateType : int {
  AppStateStarted = 0,
  AppStateEnded = 1,
};

struct __attribute__((visibility("default"))) AppCommunicationSignals {
  // application name ("main" for the empty one), AppStateType
  base::threading::AsyncSignal<std::string, int> onAppState;
};

class __attribute__((visibility("default"))) AppCommunication : public base::module::Module {
 public:
  ~AppCommunication() override = default;

  // The first call starts following the folder; states before it are not
  // reported.
  virtual AppCommunicationSignals& GetSignals() = 0;
  // The names of the applications serving now, sorted.
  virtual std::vector<std::string> GetStartedApps() = 0;
  // A value of the profile this user's applications share (a profile store
  // in the app-communication folder, its values written by the applications
  // that own them) as text; `defaultValue` when no application wrote `key`
  // or the store cannot be read. Any thread.
  virtual std::string GetAppProfile(const std::string& key, const std::string& defaultValue) = 0;
  // Writes `key` into the shared profile for the other applications; true
  // once it is on disk.
  virtual bool SetAppProfile(const std::string& key, const std::string& value) = 0;
};

namespace detail {
// The module over `folder` (empty: the user's private folder of
// app_helper.h). The framework makes one beside its AppHelper.
MARLBASE_EXPORT std::shared_ptr<AppCommunication> MakeAppCommunication(const std::string& folder = {});
}  // namespace detail

}  // namespace marl::app_communication
