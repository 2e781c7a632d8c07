#pragma once
// Reading in tests what the UI log (marlui::log) wrote.

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "marlui/log.h"

namespace beamora::testing {

// Registers itself as the UI log's backend for its lifetime (unregisters at
// the end) and keeps every line. Lines may arrive from any thread; every
// method is thread-safe.
class UiLogCapture : public marlui::log::LogWrapperInterface {
 public:
  struct Line {
    int level;
    std::string tag;
    std::string text;
  };

  UiLogCapture();
  ~UiLogCapture();
  UiLogCapture(const UiLogCapture&) = delete;
  UiLogCapture& operator=(const UiLogCapture&) = delete;

  void WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) override;

  std::vector<Line> Lines() const;
  // Lines of `tag` (any tag when empty) whose text contains every one of `parts`.
  int Count(std::string_view tag, std::initializer_list<std::string_view> parts) const;
  int Count(std::string_view text) const { return Count({}, {text}); }
  bool Contains(std::string_view text) const { return Count(text) > 0; }
  // Lines of exactly this level, tag and text.
  int CountExact(int level, std::string_view tag, std::string_view text) const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace beamora::testing
