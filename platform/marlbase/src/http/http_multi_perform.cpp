#include "marl/base/http/http_multi_perform.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "factory_settings.h"
#include "marl/base/http/http_connection.h"

namespace http {

namespace {

using Steady = std::chrono::steady_clock;

// Young transfers first: a transfer that has received this much is bulk, and
// its receiving pauses while any other transfer is younger than kYoung, and
// for kLinger after one ended (its caller's next request is on its way). A
// pause that short gaps interrupt ends after kLongestPause in all; the bulk
// transfer then receives for kShortestRun before it may pause again. A small
// request does not wait behind a download's stream (on this thread, in the
// server and for the processor), and a download still moves while small
// requests follow each other.
constexpr curl_off_t kBulkBytes = curl_off_t{1} << 20;
constexpr auto kYoung = std::chrono::milliseconds(200);
constexpr auto kLinger = std::chrono::milliseconds(20);
constexpr auto kLongestPause = std::chrono::milliseconds(500);
constexpr auto kShortestRun = std::chrono::milliseconds(100);
constexpr auto kLongestWait = std::chrono::milliseconds(1000);

struct Running {
  std::shared_ptr<HttpConnection> connection;
  Steady::time_point started;
  bool paused = false;
  bool pausing = false;              // within a pause, gaps included
  Steady::time_point pauseBegan;     // of that pause
  Steady::time_point resumed;        // last end of a pause or gap
  Steady::time_point receivesUntil;  // after a pause that ran its course
};

bool IsBulk(CURL* easy) {
  curl_off_t received = 0;
  return curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && received >= kBulkBytes;
}

// Pauses and resumes the bulk transfers; the longest the engine may wait
// before it has to look again.
std::chrono::milliseconds Pace(std::map<CURL*, Running>& running, Steady::time_point smallEnded) {
  const auto now = Steady::now();
  auto next = now + kLongestWait;
  std::vector<std::pair<CURL*, Running*>> bulk;
  bool young = now - smallEnded < kLinger;
  if (young) next = smallEnded + kLinger;
  for (auto& [easy, transfer] : running) {
    if (transfer.pausing || IsBulk(easy)) {
      bulk.emplace_back(easy, &transfer);
    } else if (now - transfer.started < kYoung) {
      young = true;
      next = std::min(next, transfer.started + kYoung);
    }
  }
  for (auto& [easy, transfer] : bulk) {
    Running& t = *transfer;
    // A gap that lasted a whole run ends the pause.
    if (t.pausing && !t.paused && now - t.resumed >= kShortestRun) t.pausing = false;
    if (t.paused) {
      const bool overdue = now - t.pauseBegan >= kLongestPause;
      if (young && !overdue) {
        next = std::min(next, t.pauseBegan + kLongestPause);
        continue;
      }
      t.paused = false;
      t.resumed = now;
      if (overdue) {
        t.pausing = false;
        t.receivesUntil = now + kShortestRun;
      }
      curl_easy_pause(easy, CURLPAUSE_CONT);
    } else if (young) {
      if (now < t.receivesUntil) {
        next = std::min(next, t.receivesUntil);
        continue;
      }
      if (!t.pausing) {
        t.pausing = true;
        t.pauseBegan = now;
      }
      t.paused = true;
      next = std::min(next, t.pauseBegan + kLongestPause);
      curl_easy_pause(easy, CURLPAUSE_RECV);
    }
  }
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Steady::duration::zero()));
}

}  // namespace

struct HttpMultiPerform::State {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::shared_ptr<HttpConnection>> queue;  // guarded by mutex
  bool stopped = false;                               // guarded by mutex
  bool inRun = false;                                 // guarded by mutex
  std::map<CURL*, Running> running;                   // Run's thread only
  Steady::time_point smallEnded;                      // Run's thread only: the last end of a transfer not bulk
};

HttpMultiPerform::HttpMultiPerform() : m_state(std::make_unique<State>()) {
  detail::GlobalInit();
  m_state->multi = curl_multi_init();
}

HttpMultiPerform::~HttpMultiPerform() {
  End();
  if (m_state->multi != nullptr) curl_multi_cleanup(m_state->multi);
}

void HttpMultiPerform::Add(std::shared_ptr<HttpConnection> connection) {
  if (!connection) return;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->stopped) {
      m_state->queue.push_back(std::move(connection));
      connection = nullptr;
    }
  }
  if (connection) {
    connection->Complete(CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  curl_multi_wakeup(m_state->multi);
}

void HttpMultiPerform::Run() {
  State& s = *m_state;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopped || s.inRun) return;
    s.inRun = true;
  }
  std::deque<std::shared_ptr<HttpConnection>> incoming;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stopped) break;
      incoming.swap(s.queue);
    }
    for (auto& connection : incoming) {
      const int code = connection->Prepare();
      CURL* easy = static_cast<CURL*>(connection->GetHandle());
      if (code == CURLE_OK && curl_multi_add_handle(s.multi, easy) == CURLM_OK) {
        s.running.emplace(easy, Running{std::move(connection), Steady::now()});
      } else {
        connection->Complete(code == CURLE_OK ? CURLE_FAILED_INIT : code);
      }
    }
    incoming.clear();
    int active = 0;
    curl_multi_perform(s.multi, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = s.running.find(message->easy_handle);
      const int result = message->data.result;
      curl_multi_remove_handle(s.multi, message->easy_handle);
      if (found == s.running.end()) continue;
      if (!found->second.pausing && !IsBulk(message->easy_handle)) s.smallEnded = Steady::now();
      auto connection = std::move(found->second.connection);
      s.running.erase(found);
      connection->Complete(result);
    }
    curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(Pace(s.running, s.smallEnded).count()), nullptr);
  }
  End();
}

void HttpMultiPerform::Stop() {
  std::deque<std::shared_ptr<HttpConnection>> queued;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopped = true;
    if (!m_state->inRun) queued.swap(m_state->queue);  // otherwise Run ends them itself
  }
  curl_multi_wakeup(m_state->multi);
  for (auto& connection : queued) connection->Complete(CURLE_ABORTED_BY_CALLBACK);
}

void HttpMultiPerform::Shutdown() { Stop(); }

void HttpMultiPerform::End() {
  State& s = *m_state;
  // Only Run's thread (or the destructor, when no Run is left) reaches here.
  auto running = std::move(s.running);
  s.running.clear();
  for (auto& [easy, transfer] : running) {
    curl_multi_remove_handle(s.multi, easy);
    transfer.connection->Complete(CURLE_ABORTED_BY_CALLBACK);
  }
  std::deque<std::shared_ptr<HttpConnection>> queued;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopped = true;
    s.inRun = false;
    queued.swap(s.queue);
  }
  for (auto& connection : queued) connection->Complete(CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace http
