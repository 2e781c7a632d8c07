#pragma once
// Run-time settings of the detector: the switches the hooks read on every
// call are lock-free globals valid before any constructor runs; the strings
// live in the settings object under its lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zxleakwatch {

// Decoded configuration word: limit bits 0-15, depth 16-20, hook switch 22,
// mapping switch 23, mode 24-25; bits 21 and 26-31 are ignored.
struct ConfigWord {
  std::uint32_t limitSize;
  std::uint32_t stackDepth;
  std::uint32_t hookSwitch;
  std::uint32_t mappingSwitch;
  std::uint32_t mode;
};

constexpr ConfigWord DecodeWord(std::uint32_t word) {
  return {word & 0xFFFFu, (word >> 16) & 31u, (word >> 22) & 1u, (word >> 23) & 1u, (word >> 24) & 3u};
}

extern constinit std::atomic<std::uint32_t> g_limitSize;
extern constinit std::atomic<std::uint32_t> g_stackDepth;
extern constinit std::atomic<std::uint32_t> g_hookSwitch;
extern constinit std::atomic<std::uint32_t> g_mappingSwitch;
extern constinit std::atomic<std::uint32_t> g_mode;

class CConfigManager {
 public:
  void lock() { m_mutex.lock(); }
  void unLock() { m_mutex.unlock(); }

  // Arms the hooks with the word's values.
  void ApplyWord(std::uint32_t word);
  // Zeroes limit, depth, both switches and mode (disarms every hook).
  void ZeroSettings();
  ConfigWord Settings() const;

  void SetProduct(const char* name, const char* version);
  void SetSystemVersion(const char* version);
  void SetReportFolder(const std::string& folder);
  std::string ReportFolder();
  // productname, version, sysversion, copied under the lock.
  void Product(std::string& name, std::string& version, std::string& sysversion);

 private:
  std::mutex m_mutex;
  std::string m_productname;
  std::string m_version;
  std::string m_sysversion;
  std::string m_reportFolder;
};

extern CConfigManager g_ConfigManager;

}  // namespace zxleakwatch
