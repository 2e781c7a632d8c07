#pragma once
// The library's trace lines, kept while the object lives (a handler at the
// given threshold, no time prefix); the previous handler is not restored:
// each capture installs its own.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "usblink/tracer.h"

namespace usblink_test {

class TraceCapture {
 public:
  explicit TraceCapture(NS_USBLINK::LOG_TRACE level = NS_USBLINK::LOG_DEBUG) {
    NS_USBLINK::TraceHandlerInstall(
        [this](int lineLevel, const char* text, unsigned long length) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_lines.push_back({lineLevel, std::string(text, length)});
        },
        level, false);
  }
  ~TraceCapture() {
    NS_USBLINK::Tracer::Instance().Install(nullptr);
    NS_USBLINK::Tracer::Instance().SetLevel(0);
  }
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }
  int Count(std::string_view part, int level = -1) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& line : m_lines) n += line.text.find(part) != std::string::npos && (level < 0 || line.level == level);
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace usblink_test
