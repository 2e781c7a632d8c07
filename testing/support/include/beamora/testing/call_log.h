#pragma once
// What an observer under test heard, one text per call, from any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace beamora::testing {

class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

}  // namespace beamora::testing
