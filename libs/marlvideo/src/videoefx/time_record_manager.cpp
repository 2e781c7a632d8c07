/*
 * Keeps a group name and a time per key under one mutex and logs the whole table on demand.
 * SetGroupName and SetTime each create the record if the key is new, so either may come first;
 * Remove drops it.
 */
#include "videoefx/time_record_manager.h"

#include <chrono>
#include <string>

#include "videoefx/video_effect_log_output.h"

namespace videoefx {

TimeRecordManager& TimeRecordManager::Instance() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static auto* instance = new TimeRecordManager();
  return *instance;
}

void TimeRecordManager::SetGroupName(const void* key, const std::string& groupName) {
  std::lock_guard lock(m_mutex);
  m_records[key].groupName = groupName;
}

void TimeRecordManager::SetTime(const void* key, int64_t seconds) {
  std::lock_guard lock(m_mutex);
  // A SetTime after Remove brings the record back with an empty group name.
  m_records[key].time = seconds;
}

void TimeRecordManager::Remove(const void* key) {
  std::lock_guard lock(m_mutex);
  m_records.erase(key);
}

std::map<const void*, TimeRecordManager::Record> TimeRecordManager::Snapshot() {
  std::lock_guard lock(m_mutex);
  return m_records;
}

void TimeRecordManager::Print(const char* funcName) {
  // Works on a copy, so the mutex is not held while logging and other threads can go on recording.
  const auto records = Snapshot();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const char* name = funcName ? funcName : "";
  EFX_LOGI("Time record func name (%s) begin, now time(%s)", name, std::to_string(now).c_str());
  for (const auto& [key, record] : records) {
    EFX_LOGI("Time record ptr(%p) group_name(%s) time(%s)", key, record.groupName.c_str(),
             std::to_string(record.time).c_str());
  }
  EFX_LOGI("Time record func name (%s) end", name);
}

}  // namespace videoefx
