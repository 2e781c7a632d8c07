/*
 * Runs a function on its own thread and ends it in two steps: the end of the body fulfils a
 * promise, and Stop waits for that promise before it joins. Start, Take and Stop take no lock, so
 * an owner used from several threads guards them itself. EnterNetThread runs on the new thread and
 * sets its scheduling and name.
 */
#include "marl/audio/net_thread.h"

#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "marl/base/platform/thread_util.h"

namespace marl::business::talk::media::audio {

NetThread::~NetThread() {
  try {
    Stop();
  } catch (...) {
  }
}

void NetThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return;
  auto ended = std::make_shared<marl::base::threading::Promise<void>>();
  try {
    m_thread = std::thread([body = std::move(body), ended] {
      try {
        body();
      } catch (...) {
      }
      // Reached even when the body throws; otherwise Stop would wait for a promise that nobody
      // fulfils.
      ended->SetValue();
    });
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
  m_ended = std::move(ended);
}

NetThread NetThread::Take() {
  NetThread taken;
  taken.m_thread = std::move(m_thread);
  taken.m_ended = std::move(m_ended);
  return taken;
}

void NetThread::Stop() {
  if (!m_thread.joinable()) return;
  // A thread cannot join itself. This case arises when the receive loop drops the last reference
  // to its owner and the owner's destructor stops the thread.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    m_ended.reset();
    return;
  }
  // A fiber wait on a stopping executor ends early with an exception; the
  // join below then blocks instead.
  try {
    if (m_ended) m_ended->Get();
  } catch (...) {
  }
  m_thread.join();
  m_ended.reset();
}

void EnterNetThread(marl::base::log::Logger& logger, const std::string& kind, const std::string& threadName) {
  using marl::base::platform::RoundRobinResult;
  const auto answer = marl::base::platform::RequestRoundRobin();
  if (answer.result == RoundRobinResult::kAlready) {
    logger.Info("{} thread is SCHED_RR.", kind);
  } else if (answer.result == RoundRobinResult::kSet) {
    logger.Info("{} thread is set to SCHED_RR.", kind);
  } else {
    static std::mutex mutex;
    static std::set<std::string> told;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      first = told.insert(kind).second;
    }
    if (first) logger.Info("{} thread keeps its policy: {}", kind, std::strerror(answer.error));
  }
  marl::base::platform::SetThreadName(threadName);
}

}  // namespace marl::business::talk::media::audio
