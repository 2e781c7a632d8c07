#include "marl/business/ultrasound/data_dump.h"

#include <new>

#include "marl/base/log/log_manager.h"

namespace marl::business::ultrasound {

DataDump::DataDump() : m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {
  try {
    m_data.reserve(kReservedSamples);
  } catch (const std::bad_alloc&) {
    // Grows on demand instead.
  }
}

void DataDump::AppendData(const std::vector<short>& block) noexcept {
  std::lock_guard lock(m_mutex);
  if (block.empty()) return;
  if (m_data.size() + block.size() > kMaxSamples) {
    if (!m_limitWarned) {
      m_limitWarned = true;
      try {
        m_logger->Warn("ultrasound dump full at {} samples, later blocks are not kept", m_data.size());
      } catch (...) {
      }
    }
    return;
  }
  try {
    m_data.insert(m_data.end(), block.begin(), block.end());
  } catch (...) {
    // insert at the end is all or nothing: the buffer keeps what it held.
  }
}

void DataDump::Clear() noexcept {
  std::lock_guard lock(m_mutex);
  m_data.clear();
  m_limitWarned = false;
}

std::vector<short> DataDump::Samples() const {
  std::lock_guard lock(m_mutex);
  return m_data;
}

std::size_t DataDump::Capacity() const {
  std::lock_guard lock(m_mutex);
  return m_data.capacity();
}

}  // namespace marl::business::ultrasound
