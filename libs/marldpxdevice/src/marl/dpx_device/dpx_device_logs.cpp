// The pod's logs in feedback dumps and log exports: the pod's own log over
// HID (or the gadget) and the companion program's recent logs.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "marl/base/filesystem/app_path.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/dpx_device/log_collector.h"

namespace marl::dpx_device {
namespace {

namespace fs = std::filesystem;


bool EnsureFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  return fs::is_directory(folder, error);
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

std::string DpxDeviceImpl::DataDump() {
  std::lock_guard<marl::base::threading::FiberMutex> lock(m_dumpMutex);
  m_dumpPath = (marl::base::filesystem::GetAppWorkPath().Native() / "log" / "Corvane Pod").string();
  if (!EnsureFolder(m_dumpPath)) {
    m_logger->Warn("Hid log export failed, mkdir path fail. path:{}", m_dumpPath);
    return {};
  }
  CollectOldLanucherLogs(m_dumpPath);
  // The name stays "system.zip" for the feedback side, though the pod's archive is a tar.
  const bool exported = ExportDpxDeviceLog((fs::path(m_dumpPath) / "system.zip").string());
  return exported ? m_dumpPath : std::string();
}

void DpxDeviceImpl::DumpCleanup(int type) {
  if (type != 2 && type != 4 && type != 5) return;
  m_logger->Info("FeedbackSession::hid clean");
  std::lock_guard<marl::base::threading::FiberMutex> lock(m_dumpMutex);
  std::error_code error;
  if (m_dumpPath.empty() || !fs::exists(m_dumpPath, error)) return;
  fs::remove_all(m_dumpPath, error);
  if (error) m_logger->Warn("Hid log clear failed");
}

void DpxDeviceImpl::CollectOldLanucherLogs(const std::string& target) {
  if (target.empty()) {
    m_logger->Warn("CollectOldLanucherLogs fail, targetpath is empty.");
    return;
  }
  const std::string home = Home();
  if (home.empty()) {
    m_logger->Warn("CollectOldLanucherLogs fail ,strLogDir is Empty.");
    return;
  }
  CopyRecentLogs(home + "/Library/Application Support/Corvane Wireless Pellarc/log",
                 (fs::path(target) / "Lanucher_Log").string(), "CollectOldLanucherLogs");
}

void DpxDeviceImpl::CollectLog(const std::string& source, const std::string& target) {
  if (source.empty()) {
    m_logger->Warn("CollectLog fail ,strLogDir is Empty.");
    return;
  }
  CopyRecentLogs(source, target, "CollectLog");
}

void DpxDeviceImpl::CopyRecentLogs(const std::string& source, const std::string& target, const char* step) {
  CollectRecentLogs(m_logger, source, target, step);
}

void DpxDeviceImpl::CollectNewLauncherLogs(const std::string& target) {
  if (target.empty()) {
    m_logger->Warn("CollectNewLauncherLogs fail, targetpath is empty.");
    return;
  }
  try {
    const fs::path base = fs::path(Home()) / "Library" / "Application Support" / "Corvane Pod" / "Quenlo";
    for (const char* mode : {"daemon", "foreground", "no_param"}) {
      CollectLog(Home().empty() ? std::string() : (base / mode).string(),
                 (fs::path(target) / (std::string(mode) + "_Launcher_Log")).string());
    }
  } catch (const std::exception& e) {
    m_logger->Warn("CollectNewLauncherLogs exception occur:{}", e.what());
  }
}

void DpxDeviceImpl::OnLogExport(const std::string& folder) {
  m_logger->Info("onLogExport Export Log exportPath:{} ", folder);
  const fs::path pod = fs::path(folder) / "Corvane Pod";
  if (!EnsureFolder(pod)) {
    m_logger->Warn("onLogExport Hid log export failed, mkdir path fail. path:{}", pod.string());
    return;
  }
  CollectOldLanucherLogs(pod.string());
  const std::string file = (pod / "system.tar").string();
  const bool exported = ExportDpxDeviceLog(file);
  m_logger->Info("onLogExport Export Log filename:{} result:{}", file, exported);
  const fs::path launcher = fs::path(folder) / "Quenlo";
  if (!EnsureFolder(launcher)) {
    m_logger->Warn("onLogExport Hid log export failed, mkdir path fail. path:{}", launcher.string());
    return;
  }
  CollectNewLauncherLogs(launcher.string());
}

}  // namespace marl::dpx_device
