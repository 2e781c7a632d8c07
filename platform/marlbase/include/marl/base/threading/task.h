#pragma once

#include <functional>
#include <string>
#include <utility>

#include "marl/base/marlbase_export.h"

namespace marl::base::threading {

// A named unit of work a timer runs. Run is called on the timer's executor;
// Drop when the executor discards a due run unrun.
class MARLBASE_EXPORT Task {
 public:
  virtual ~Task();
  virtual void Run() = 0;
  virtual void Drop() {}
  virtual const std::string& Name() const = 0;
};

// A function under a name, with an optional function for a dropped run.
class MARLBASE_EXPORT SimpleTask final : public Task {
 public:
  SimpleTask(std::function<void()> function, std::string name, std::function<void()> dropped = {});
  ~SimpleTask() override;

  void Run() override;
  void Drop() override;
  const std::string& Name() const override { return m_name; }

 private:
  std::function<void()> m_function;
  std::string m_name;
  std::function<void()> m_dropped;
};

}  // namespace marl::base::threading
