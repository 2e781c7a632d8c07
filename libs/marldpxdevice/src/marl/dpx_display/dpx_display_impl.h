#pragma once
// The pod display module: every 3 s, on an executor of its own, the first
// monitor whose name starts with "Corvane"; a change of its handle or
// rectangle goes to cast connect.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/dpx_display/dpx_display.h"

namespace marl::cast_connect {
class CastConnect;
}

namespace marl::dpx_display {

// The pod's screen among named monitors: the first whose name starts with
// "Corvane" (case kept); handle 0 and an empty rectangle when none.
struct PodScreen {
  long long handle = 0;
  ScreenRect rect;
};
struct NamedScreen {
  long long handle = 0;
  std::string name;
  ScreenRect rect;
};
PodScreen FindPodScreen(const std::vector<NamedScreen>& screens);

class DpxDisplayImpl : public DpxDisplay, public std::enable_shared_from_this<DpxDisplayImpl> {
 public:
  DpxDisplayImpl();
  ~DpxDisplayImpl() override;

  void OnStart() override;
  void OnStop() override {}
  bool StartTask() override;
  bool StopTask() override;
  ScreenRectResult GetDpxDisplayScreenRect() override;

 private:
  void InitTimerTask();
  void CheckDisplay();
  void NotifyScreenInfoChanged(long long handle, const ScreenRect& rect);

  bool m_bInit = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_connect::CastConnect> m_spCastConnect;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_spCheckTimer;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_spCheckExecutor;
  std::mutex m_rectMutex;
  ScreenRect m_stLastRect;
  long long m_pLastHandle = 0;
};

}  // namespace marl::dpx_display
