/*
 * Routes log lines of four levels, 1 for debug up to 4 for errors, to Global::Log, and counts
 * dropped audio by kind.
 */
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "marl/base/log/log_thinning.h"
#include "zrtc/global.h"

namespace zrtc {

inline void LogAt(int32_t level, std::string_view text) {
  // The length travels with the pointer, so the text need not end in a null byte.
  Global::Log(level, text.data(), static_cast<int32_t>(text.size()));
}
inline void LogDebug(std::string_view text) { LogAt(1, text); }
inline void LogInfo(std::string_view text) { LogAt(2, text); }
inline void LogWarning(std::string_view text) { LogAt(3, text); }
inline void LogError(std::string_view text) { LogAt(4, text); }

// Counts what is dropped, by kind ("late or duplicate", "jitter buffer
// full", ...), logging each kind thinned. Not thread-safe.
class DropCounts {
 public:
  void Add(const std::string& kind) {
    // Counted before the thinning check, so a logged line shows the total including drops that
    // were not logged.
    const int64_t n = ++m_counts[kind];
    if (marl::base::log::LogThinning::ShouldLog(static_cast<uint64_t>(n))) LogWarning("audio dropped: " + kind + " (" + std::to_string(n) + ")");
  }
  int64_t Get(const std::string& kind) const {
    // Uses find because operator[] would insert the kind.
    auto it = m_counts.find(kind);
    return it == m_counts.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, int64_t> m_counts;
};

}  // namespace zrtc
