#include "marl/base/http/http_multi_perform.h"

#include <curl/curl.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "factory_settings.h"
#include "marl/base/http/http_connection.h"

namespace http {

struct HttpMultiPerform::State {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::shared_ptr<HttpConnection>> queue;  // guarded by mutex
  bool stopped = false;                               // guarded by mutex
  bool inRun = false;                                 // guarded by mutex
  std::map<CURL*, std::shared_ptr<HttpConnection>> running;  // Run's thread only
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
        s.running.emplace(easy, std::move(connection));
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
      auto connection = std::move(found->second);
      s.running.erase(found);
      connection->Complete(result);
    }
    curl_multi_poll(s.multi, nullptr, 0, 1000, nullptr);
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
  for (auto& [easy, connection] : running) {
    curl_multi_remove_handle(s.multi, easy);
    connection->Complete(CURLE_ABORTED_BY_CALLBACK);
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
