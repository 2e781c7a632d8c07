#pragma once

namespace marl::base::module {

// Base of every framework module. The virtual slots, in this order, are a
// contract between libraries: the destructors, then OnStart, OnResume,
// OnPause, OnStop. The framework calls OnStart and OnStop on its logic
// executor (OnStart in creation order, OnStop in reverse order); the defaults
// do nothing. Default visibility, so that typeid and dynamic casts agree
// across libraries.
class __attribute__((visibility("default"))) Module {
 public:
  virtual ~Module();
  virtual void OnStart();
  virtual void OnResume();
  virtual void OnPause();
  virtual void OnStop();
};

}  // namespace marl::base::module
