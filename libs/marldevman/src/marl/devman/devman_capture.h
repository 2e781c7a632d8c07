#pragma once
// The status reports of one pushed capture session: "start" at once,
// "proceed" every interval on the logic executor until the server's verdict
// or the session's time limit ends them, "stop" when the module stops it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/timer.h"
#include "marl/devman/devman_client_records.h"

namespace marl::common::devman {

// The settings a pushed configuration file carries: the text members of the
// JSON object held as text in its "extraSetting"; the names of members of
// another type go to `ignored`. Nothing for a file that is not such a document.
std::map<std::string, std::string> ReadExtraSettings(const std::string& file, std::vector<std::string>& ignored);

class TaskProgress : public std::enable_shared_from_this<TaskProgress> {
 public:
  using Reporter = std::function<ResponseSessionStatus(const std::string& sessionId, const std::string& status)>;

  // `limit`: how long the session may run before it ends as if the server had said so.
  TaskProgress(std::string sessionId, Reporter reporter, std::chrono::seconds limit = std::chrono::hours(1));
  ~TaskProgress();

  void SetFinishCallback(std::function<void()> callback) { m_finishCallback = std::move(callback); }
  void Start();
  void Proceed();
  void Stop();

 private:
  int m_interval = 5;  // s
  std::shared_ptr<base::threading::SteadyTimer> m_timer;
  Reporter m_reporter;
  std::function<void()> m_finishCallback;
  std::string m_sessionId;
  int64_t m_ticksLeft;
};

}  // namespace marl::common::devman
