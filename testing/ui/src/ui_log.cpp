/*
 * Collects UI log lines in memory so that a test can copy or count them. The object is the log's
 * backend from construction to destruction, and one mutex guards the list between writing and
 * reading threads. The destructor registers null, not a backend that was there before.
 */
#include "beamora/testing/ui_log.h"

namespace beamora::testing {

UiLogCapture::UiLogCapture() { marlui::log::LogWrapperManager::registerLogWrapperImpl(this); }

UiLogCapture::~UiLogCapture() { marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr); }

void UiLogCapture::WriteLog(int level, std::string_view tag, std::string_view, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_lines.push_back({level, std::string(tag), text});
}

std::vector<UiLogCapture::Line> UiLogCapture::Lines() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, which the caller can walk without the lock while new lines arrive.
  return m_lines;
}

int UiLogCapture::Count(std::string_view tag, std::initializer_list<std::string_view> parts) const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const Line& line : m_lines) {
    if (!tag.empty() && line.tag != tag) continue;
    bool all = true;
    // The order of the parts does not matter, and with no parts each line of the tag counts.
    for (std::string_view part : parts) all = all && line.text.find(part) != std::string::npos;
    count += all ? 1 : 0;
  }
  return count;
}

int UiLogCapture::CountExact(int level, std::string_view tag, std::string_view text) const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const Line& line : m_lines) count += line.level == level && line.tag == tag && line.text == text ? 1 : 0;
  return count;
}

void UiLogCapture::Clear() {
  std::lock_guard lock(m_mutex);
  m_lines.clear();
}

}  // namespace beamora::testing
