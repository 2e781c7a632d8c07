#include "marl/quenlo/quenlo_impl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/version.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/log_collector.h"
#include "marl/dpx_device/process_starter.h"
#include "marl/log_export/log_export.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "marl/quenlo/platform/volume_device.h"
#include "marl/quenlo/usb_monitor_impl.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::quenlo {
namespace {

using base::exception::MarlException;
using base::threading::Fiber;
namespace fs = std::filesystem;

constexpr int kFailed = 900599;

template <typename T>
std::shared_ptr<T> Lookup() {
  return base::module::ModuleManager::GetInstance()->TryGet<T>(true).lock();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const std::string& arg : args) wide.push_back(base::algorithm::ConvertWideString(arg));
  return wide;
}

std::mutex g_factoryMutex;
UsbMonitorFactory g_factory;

}  // namespace

const char* LauncherStartModeText(int mode) {
  switch (mode) {
    case daemon:
      return "daemon";
    case foreground:
      return "foreground";
    case no_param:
      return "no_param";
    default:
      return "invalid";
  }
}

std::shared_ptr<UsbMonitor> CreateUsbMonitor() {
  std::lock_guard lock(g_factoryMutex);
  return g_factory ? g_factory() : std::make_shared<UsbMonitorImpl>();
}

void SetUsbMonitorFactory(UsbMonitorFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

int ReadVersionField(const std::string& version) {
  std::size_t at = 0;
  for (int dots = 0; dots < 4; ++dots) {
    at = version.find('.', at);
    if (at == std::string::npos) throw MarlException("version field missing: " + version, kFailed);
    ++at;
  }
  if (at >= version.size() || !std::isdigit(static_cast<unsigned char>(version[at]))) {
    throw MarlException("version field not a number: " + version, kFailed);
  }
  long value = 0;
  for (; at < version.size() && std::isdigit(static_cast<unsigned char>(version[at])); ++at) {
    value = value * 10 + (version[at] - '0');
    if (value > 0x7fffffff) throw MarlException("version field too large: " + version, kFailed);
  }
  return static_cast<int>(value);
}

QuenloImpl::QuenloImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.dpxdevice")),
      m_volumeCheck([](const std::string& path, const std::string& serial) {
        return VolumeOnPod(path, serial);
      }) {}

QuenloImpl::~QuenloImpl() {
  // The hot-plug listener is shared: give back this module's hold.
  if (m_hotplugHeld) dpx_hid::hid_enum::CHidEnum::GetInstance()->Uninit();
}

void QuenloImpl::OnStart() {
  m_castTransfer = Lookup<cast_transfer::CastTransfer>();
  m_rpcClient = Lookup<rpc_client::RpcClient>();
  m_logExport = Lookup<log_export::LogExport>();
}

void QuenloImpl::OnStop() {
  m_connections.clear();
  m_detectConnections.clear();
  m_foregroundSleep.reset();
  StopDpxDeviceDetectTask();
}

void QuenloImpl::InstallLauncher() { throw MarlException("no impl", 902006); }

std::string QuenloImpl::CheckedAutorunApp() {
  if (!m_volumeCheck || !m_volumeCheck(m_currentVolumePath, m_deviceSn)) {
    m_logger->Warn("volume not on the pod, nothing started: {}", m_currentVolumePath);
    throw MarlException("volume not on the pod", kFailed);
  }
  const std::string app = GetAutorunAppPath(m_currentVolumePath);
  if (!base::filesystem::Path(app).Exists()) return app;  // the existence check reports it
  const auto verdict = base::security::PackageVerifier::VerifyTree(app);
  if (!verdict.ok) {
    m_logger->Warn("volume program refused: {}, {}", app, verdict.reason);
    const bool mismatch = verdict.reason.rfind("signature check not available", 0) != 0;
    throw MarlException(mismatch ? "signature mismatch" : "signature check not available", kFailed);
  }
  return app;
}

void QuenloImpl::StartLauncher(LauncherStartMode mode) {
  m_logger->Info("start launcher, mode:{}", static_cast<int>(mode));
  std::string bundle;
  std::vector<std::string> args;
  if (mode == daemon) {
    Fiber::SleepFor(std::chrono::seconds(1));
    if (base::ipc::IpcMutex::HeldByOther(GetLoaderMutexName())) {
      m_logger->Warn("daemon already running");
      throw MarlException("daemon already running", kFailed);
    }
    bundle = GetLauncherAppPath();
    args = {"daemon"};
  } else if (mode == foreground) {
    bundle = GetLauncherAppPath();
    args = {"foreground", "check_dp"};
  } else if (mode == no_param && !m_currentVolumePath.empty()) {
    bundle = CheckedAutorunApp();
  }
  if (bundle.empty() || !base::filesystem::Path(bundle).Exists()) {
    m_logger->Warn("start launcher:{}, exe no exist: {}", static_cast<int>(mode), bundle);
    throw MarlException("exe no exist", 902061);
  }
  dpx_device::StartProcess(base::filesystem::Path(bundle), Wide(args));
}

void QuenloImpl::EnsureUsbMonitor() {
  if (!m_usbMonitor) m_usbMonitor = CreateUsbMonitor();
}

void QuenloImpl::StartDpxDeviceDetectTask() {
  m_logger->Info("start dpx device detect task");
  if (!m_loaderMutex || !m_loaderMutex->IsOwner()) {
    auto mutex = std::make_unique<base::ipc::IpcMutex>();
    if (!mutex->Create(GetLoaderMutexName())) {
      // Another daemon holds the loader: this one does not watch.
      m_logger->Warn("create loader mutex failed");
      throw MarlException("daemon already running", kFailed);
    }
    m_loaderMutex = std::move(mutex);
  }
  m_logger->Info("create loader mutex success");

  SetAutoStart({"StartLoad", GetLauncherAppPath(), "daemon", true});
  SetAutoStart({"StartLoad", GetLegacyLauncherAppPath(), "daemon", false});

  EnsureUsbMonitor();
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  // A second start replaces the watch's connections: added ones would report
  // every volume twice.
  m_detectConnections.clear();
  if (m_usbMonitor) {
    m_detectConnections.emplace_back(m_usbMonitor->connect.Connect(
        [weak](const std::string& path, const std::string& product) {
          if (auto self = weak.lock()) self->OnUsbDeviceAdd(path, product);
        },
        Fiber::GetLogicExecutor(), "QuenloImpl.usb_monitor.connect"));
    m_detectConnections.emplace_back(m_usbMonitor->disconnect.Connect(
        [weak](const std::string& path) {
          if (auto self = weak.lock()) self->OnUsbDeviceRemove(path);
        },
        Fiber::GetLogicExecutor(), "QuenloImpl.usb_monitor.disconnect"));
    m_usbMonitor->StartDeviceMonitor();
  }
  m_detectConnections.emplace_back(base::platform::PlatformSleepWakeupEvent().Connect(
      [weak](bool sleeping) {
        auto self = weak.lock();
        if (self && !sleeping && self->m_usbMonitor) self->m_usbMonitor->CheckUsbState();
      },
      Fiber::GetLogicExecutor(), "daemon.onSystemSleepWakeup"));
}

void QuenloImpl::StopDpxDeviceDetectTask() {
  m_logger->Info("stop dpx device detect task");
  if (m_loaderMutex) {
    m_loaderMutex->Close();
    m_loaderMutex.reset();
  }
  if (m_usbMonitor) {
    m_usbMonitor->StopDeviceMonitor();
    m_detectConnections.clear();
    m_connections.clear();
  }
}

void QuenloImpl::OnUsbDeviceAdd(const std::string& path, const std::string& productName) {
  m_logger->Info("OnUsbDeviceAdd path:{}, productName:{}, currentPath:{}", path, productName, m_currentVolumePath);
  if (!m_currentVolumePath.empty()) m_logger->Warn("already exist path");
  m_currentVolumePath = path;
  m_deviceName = Lower(productName);
  m_signals.onDeviceAdd();
}

void QuenloImpl::OnUsbDeviceRemove(const std::string& path) {
  m_logger->Info("OnUsbDeviceRemove path:{}, currentPath:{}", path, m_currentVolumePath);
  if (m_currentVolumePath.empty() || m_currentVolumePath != path) return;
  m_currentVolumePath.clear();
  m_signals.onDeviceRemove();
}

void QuenloImpl::DetectDpxDevice() {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  // One connection, replaced by each call: more would disconnect and connect
  // the pod controller once per call at every sleep and wake.
  m_foregroundSleep.emplace(base::platform::PlatformSleepWakeupEvent().Connect(
      [weak](bool sleeping) {
        auto self = weak.lock();
        if (!self || !self->m_rpcClient) return;
        if (sleeping) {
          self->m_rpcClient->Disconnect();
        } else {
          self->m_rpcClient->Connect("");
        }
      },
      Fiber::GetLogicExecutor(), "foreground.onSystemSleepWakeup"));
  EnsureUsbMonitor();
  std::string name;
  if (m_usbMonitor) m_usbMonitor->GetFirstDevice(name);
  m_deviceName = Lower(name);
  m_logger->Info("detect dpx device done, name:{}", m_deviceName);
  if (m_deviceName.empty()) {
    m_deviceName = "dpx7";
    m_logger->Info("set device name to default: dpx7");
  }
}

bool QuenloImpl::CheckDpState() {
  m_logger->Info("CheckDpState isCheckEnable: {} ", m_checkDpEnabled);
  if (!m_checkDpEnabled) return false;
  if (auto promise = m_dpPromise) {
    if (!promise->WaitFor(std::chrono::seconds(5))) {
      m_logger->Warn("check dp state timeout");
      return false;
    }
    if (!m_dpFuture.valid()) m_dpFuture = promise->GetFuture().second.share();
    try {
      m_dpState = m_dpFuture.get();
    } catch (...) {
    }
  }
  m_logger->Info("CheckDpState ret: {} ", m_dpState);
  return m_dpState;
}

void QuenloImpl::SetCheckDpStateEnable(bool enable) {
  m_logger->Info("SetCheckDpStateEnable: {} ", enable);
  m_checkDpEnabled = enable;
}

void QuenloImpl::StartPcClient() {
  StartPcClient2(CheckDpState() ? std::vector<std::string>{"no_show", "active_daemon"}
                                : std::vector<std::string>{"active_daemon"});
}

void QuenloImpl::StartPcClient2(const std::vector<std::string>& args) {
  m_logger->Info("start pc_client");
  std::string client;
  std::string searched;
  if (m_bPcClientVersionLayout) {
    searched = GetPcClientVersionsDir();
    // The highest version folder holding a client, not the last listed: the
    // listing order is the file system's, so the last one may be an older client.
    std::string best;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(searched, ec)) {
      if (!entry.is_directory(ec)) continue;
      const std::string app = GetVersionedPcClientAppPath(entry.path().string());
      if (!base::filesystem::Path(app).Exists()) continue;
      const std::string name = entry.path().filename().string();
      if (best.empty() || base::algorithm::Version(name) > base::algorithm::Version(best)) {
        best = name;
        client = app;
      }
    }
  } else {
    searched = GetPcClientAppPath();
    if (base::filesystem::Path(searched).Exists()) client = searched;
  }
  if (client.empty()) {
    m_logger->Warn("there is no pc_client exe:{}", searched);
    throw MarlException("start pc_client failed", kFailed);
  }
  m_logger->Info("start pc_client:{}", client);
  dpx_device::StartProcess(base::filesystem::Path(client), Wide(args));
}

TransferProgress QuenloImpl::GetUpgradeProgress() {
  if (!m_rpcClient) throw MarlException("", kFailed);
  const auto progress = m_rpcClient->GetTransferProgress();
  return {progress.transferredSize, progress.totalSize};
}

void QuenloImpl::SetDpxFactory() {
  m_logger->Info("set dpx factory ");
  if (!m_castTransfer) throw MarlException("reset factory failed, castTransfer is null", kFailed);
  if (!m_castTransfer->GadgetFactoryReset()) throw MarlException("reset factory failed", kFailed);
}

void QuenloImpl::SetLocalAppDataPath(const std::string& path) { m_logger->Info("SetLocalAppDataPath:{} ", path); }
void QuenloImpl::SetAppDataPath(const std::string& path) { m_logger->Info("SetAppDataPath:{} ", path); }
void QuenloImpl::SetApplicationSupportPath(const std::string& path) {
  m_logger->Info("SetApplicationSupportPath:{} ", path);
  SetAppSupportBasePath(path);
}

void QuenloImpl::OnLogExport(const std::string& exportPath) {
  m_logger->Info("onLogExport Export Log exportPath:{} ", exportPath);
  std::error_code ec;
  const fs::path pod = fs::path(exportPath) / "Corvane Pod";
  fs::create_directories(pod, ec);
  if (!fs::is_directory(pod, ec)) {
    m_logger->Warn("onLogExport Hid log export failed, mkdir path fail. path:{}", pod.string());
    return;
  }
  CollectOldLanucherLogs(pod.string());
  const std::string archive = (pod / "system.tar").string();
  const bool exported = ExportDpxDeviceLog(archive);
  m_logger->Info("onLogExport Export Log filename:{} result:{}", archive, exported);
  const fs::path quenlo = fs::path(exportPath) / "Quenlo";
  fs::create_directories(quenlo, ec);
  if (!fs::is_directory(quenlo, ec)) {
    m_logger->Warn("onLogExport Hid log export failed, mkdir path fail. path:{}", quenlo.string());
    return;
  }
  CollectNewLauncherLogs(quenlo.string());
}

bool QuenloImpl::ExportDpxDeviceLog(const std::string& path) {
  m_logger->Info("export dpx device log:{}", path);
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak, path] {
        auto self = weak.lock();
        return self && self->m_castTransfer && self->m_castTransfer->GadgetExportLog(path);
      },
      Fiber::GetWorkerExecutor(), "dpxdevice.ExportDpxDeviceLog");
}

void QuenloImpl::CollectOldLanucherLogs(const std::string& targetPath) {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  Fiber::Await(
      [weak, targetPath] {
        if (auto self = weak.lock()) self->CollectLog(GetLegacyLogDir(), (fs::path(targetPath) / "Lanucher_Log").string());
      },
      Fiber::GetWorkerExecutor(), "collect old Lanucher log");
}

void QuenloImpl::CollectNewLauncherLogs(const std::string& targetPath) {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  Fiber::Await(
      [weak, targetPath] {
        auto self = weak.lock();
        if (!self) return;
        const fs::path parent = base::filesystem::GetAppWorkPath().Native().parent_path();
        self->CollectLog((parent / "daemon").string(), (fs::path(targetPath) / "daemon_Log").string());
        self->CollectLog((parent / "no_param").string(), (fs::path(targetPath) / "no_param_Log").string());
      },
      Fiber::GetWorkerExecutor(), "collect quenlo log");
}

void QuenloImpl::CollectLog(const std::string& strLogDir, const std::string& strTargetPath) {
  if (strLogDir.empty()) {
    m_logger->Warn("CollectLog fail ,strLogDir is Empty.");
    return;
  }
  dpx_device::CollectRecentLogs(m_logger, strLogDir, strTargetPath, "CollectLog");
}

}  // namespace marl::quenlo
