#include "marl/business/talk/media/audio_state/src/realtime_thread.h"

#include <cstring>
#include <mutex>
#include <set>

#include "marl/base/platform/thread_util.h"

namespace marl::business::talk::media::audio_state {

void RequestRealtime(marl::base::log::Logger& logger, const std::string& what) {
  using marl::base::platform::RoundRobinResult;
  const auto answer = marl::base::platform::RequestRoundRobin();
  switch (answer.result) {
    case RoundRobinResult::kAlready:
      logger.Info("{} is SCHED_RR", what);
      return;
    case RoundRobinResult::kSet:
      logger.Info("{} is set to SCHED_RR", what);
      return;
    case RoundRobinResult::kRefused:
      break;
  }
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(what).second) return;
  }
  logger.Warn("{} could not be set to SCHED_RR: {}", what, std::strerror(answer.error));
}

}  // namespace marl::business::talk::media::audio_state
