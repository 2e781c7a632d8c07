#pragma once

// When each effect chain's suffix handler entered its consumer's callback,
// printed at shutdown to find a chain stuck in its consumer.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace videoefx {

class TimeRecordManager {
 public:
  struct Record {
    std::string groupName;
    int64_t time = 0;  // wall-clock seconds; 0 while outside the callback
  };

  static TimeRecordManager& Instance();

  void SetGroupName(const void* key, const std::string& groupName);
  void SetTime(const void* key, int64_t seconds);
  void Remove(const void* key);
  void Print(const char* funcName);
  std::map<const void*, Record> Snapshot();

 private:
  TimeRecordManager() = default;

  std::mutex m_mutex;
  std::map<const void*, Record> m_records;
};

}  // namespace videoefx
