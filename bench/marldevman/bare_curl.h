#pragma once
// The benchmarks' anchor client: a bare libcurl easy handle.

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace beamora::bench {

inline size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// An easy handle that trusts `caPem` (copied in) and discards what it receives.
inline CURL* BareEasy(const std::string& caPem) {
  CURL* easy = curl_easy_init();
  curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  return easy;
}

// The floor of a request run on an engine thread: a bare multi loop on a
// thread of its own, each easy handle handed over under a lock with the
// multi handle's wake-up and its result handed back through a future. The
// same two hand-offs as a caller waiting for the engine, nothing else.
class BareWorker {
 public:
  BareWorker() : m_multi(curl_multi_init()), m_thread([this] { Loop(); }) {}
  ~BareWorker() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    curl_multi_wakeup(m_multi);
    m_thread.join();
    curl_multi_cleanup(m_multi);
  }
  BareWorker(const BareWorker&) = delete;
  BareWorker& operator=(const BareWorker&) = delete;

  CURLcode Perform(CURL* easy) {
    std::future<CURLcode> done;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_next = easy;
      m_result = std::promise<CURLcode>();
      done = m_result.get_future();
    }
    curl_multi_wakeup(m_multi);
    return done.get();
  }

 private:
  void Loop() {
    CURL* current = nullptr;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) break;
        if (current == nullptr && m_next != nullptr) {
          current = std::exchange(m_next, nullptr);
          curl_multi_add_handle(m_multi, current);
        }
      }
      int running = 0;
      curl_multi_perform(m_multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(m_multi, message->easy_handle);
        current = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result.set_value(code);
      }
      if (current == nullptr || running > 0) curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    if (current != nullptr) curl_multi_remove_handle(m_multi, current);
  }

  CURLM* m_multi;
  std::mutex m_mutex;
  CURL* m_next = nullptr;
  std::promise<CURLcode> m_result;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace beamora::bench
