/*
 * Keeps the detector's settings in two places: five atomics that ApplyWord and ZeroSettings write
 * and the hooks read without a lock, and four strings that are copied in and out under m_mutex.
 * Callers get copies, so none keeps a reference into locked data.
 */
#include "config_manager.h"

namespace zxleakwatch {

// Constant-initialised to zero, so a hook called during process start-up finds both switches off
// and forwards.
constinit std::atomic<std::uint32_t> g_limitSize{0};
constinit std::atomic<std::uint32_t> g_stackDepth{0};
constinit std::atomic<std::uint32_t> g_hookSwitch{0};
constinit std::atomic<std::uint32_t> g_mappingSwitch{0};
constinit std::atomic<std::uint32_t> g_mode{0};

constinit CConfigManager g_ConfigManager;

void CConfigManager::ApplyWord(std::uint32_t word) {
  const ConfigWord decoded = DecodeWord(word);
  g_limitSize.store(decoded.limitSize);
  g_stackDepth.store(decoded.stackDepth);
  g_mode.store(decoded.mode);
  // The switches last: they arm the hooks.
  g_mappingSwitch.store(decoded.mappingSwitch);
  g_hookSwitch.store(decoded.hookSwitch);
}

void CConfigManager::ZeroSettings() {
  // Switches go first, the reverse of ApplyWord: newly called hooks already forward when the limit
  // and depth fall to zero.
  g_hookSwitch.store(0);
  g_mappingSwitch.store(0);
  g_limitSize.store(0);
  g_stackDepth.store(0);
  g_mode.store(0);
}

ConfigWord CConfigManager::Settings() const {
  return {g_limitSize.load(), g_stackDepth.load(), g_hookSwitch.load(), g_mappingSwitch.load(), g_mode.load()};
}

void CConfigManager::SetProduct(const char* name, const char* version) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Null becomes an empty string, for which print_common writes no line.
  m_productname = name ? name : "";
  m_version = version ? version : "";
}

void CConfigManager::SetSystemVersion(const char* version) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_sysversion = version ? version : "";
}

void CConfigManager::SetReportFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_reportFolder = folder;
}

std::string CConfigManager::ReportFolder() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_reportFolder;
}

void CConfigManager::Product(std::string& name, std::string& version, std::string& sysversion) {
  std::lock_guard<std::mutex> hold(m_mutex);
  name = m_productname;
  version = m_version;
  sysversion = m_sysversion;
}

}  // namespace zxleakwatch
