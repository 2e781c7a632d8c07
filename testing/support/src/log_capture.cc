/*
 * Keeps log lines written during an object's lifetime so that tests can search them or wait for
 * them. A sink added to the framework's log formats each message and appends it to a Store, which
 * the capture's methods read under the store's mutex. Sink and capture share ownership of the
 * store, so a message still being handled finds it alive.
 */
#include "beamora/testing/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "marl/base/log/log_sink.h"

namespace beamora::testing {

struct LogCapture::Store {
  Store(std::size_t limit, std::string only) : capacity(limit), keepOnly(std::move(only)) {}
  const std::size_t capacity;
  const std::string keepOnly;
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::deque<std::string> lines;

  // Counts the lines that contain every part, in any order; with no parts each line counts. The
  // caller must hold the mutex.
  int CountLocked(std::initializer_list<std::string_view> parts) const {
    int count = 0;
    for (const auto& line : lines) {
      bool all = true;
      for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
      count += all ? 1 : 0;
    }
    return count;
  }
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::Store> store) : m_store(std::move(store)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    const std::string_view line(formatted.data(), formatted.size());
    // Filtered before storing, so unwanted lines never push wanted ones out of the limited store.
    if (!m_store->keepOnly.empty() && line.find(m_store->keepOnly) == std::string_view::npos) return;
    {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      m_store->lines.emplace_back(line);
      // The oldest line goes first: with a capacity of 3, the fourth line removes the first.
      if (m_store->lines.size() > m_store->capacity) m_store->lines.pop_front();
    }
    m_store->added.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogCapture::Store> m_store;
};

}  // namespace

LogCapture::LogCapture(std::size_t capacity) : LogCapture(capacity, std::string()) {}

// A capacity of 0 is raised to 1, so the newest line is still kept.
LogCapture::LogCapture(std::size_t capacity, std::string keepOnly)
    : m_store(std::make_shared<Store>(capacity == 0 ? 1 : capacity, std::move(keepOnly))) {
  auto sink = std::make_shared<CaptureSink>(m_store);
  marl::base::log::AddSink(sink);
  m_sink = sink;
}

LogCapture::~LogCapture() { marl::base::log::RemoveSink(std::static_pointer_cast<CaptureSink>(m_sink)); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(m_store->mutex);
  return {m_store->lines.begin(), m_store->lines.end()};
}

std::string LogCapture::All() const {
  std::lock_guard<std::mutex> lock(m_store->mutex);
  std::string all;
  // No separator is added: each line keeps whatever ending the formatter gave it.
  for (const auto& line : m_store->lines) all += line;
  return all;
}

int LogCapture::Count(std::initializer_list<std::string_view> parts) const {
  std::lock_guard<std::mutex> lock(m_store->mutex);
  return m_store->CountLocked(parts);
}

bool LogCapture::WaitFor(std::initializer_list<std::string_view> parts, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_store->mutex);
  // The condition is checked before waiting, so a line already stored answers at once.
  return m_store->added.wait_for(lock, limit, [&] { return m_store->CountLocked(parts) > 0; });
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_store->mutex);
  m_store->lines.clear();
}

}  // namespace beamora::testing
