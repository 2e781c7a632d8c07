// Firmware, companion program and PC-client upgrades from what the pod
// serves. Nothing downloaded is pushed, unpacked or run before the package
// verifier passed it: size, MD5 and CRC-32 from the boot information, and a
// detached Ed25519 signature.
//
// Where the signature comes from is this product's own design: the pod
// controller serves it as a second file, requested like the package with
// "<version>.sig" as its version, holding the 64-byte raw signature over the
// package's bytes. A controller that serves none ends the task with 900599
// "signature check not available".

#include <cstring>
#include <filesystem>
#include <system_error>

#include "marl/base/algorithm/version.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"
#include "marl/quenlo/package/pc_client_package.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "marl/quenlo/quenlo_impl.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::quenlo {
namespace {

namespace fs = std::filesystem;
using base::exception::MarlException;
using base::threading::Fiber;

// Codes carried by UpgradeInfo and MarlException: 900599 for a request, check or set-up step that
// failed, 902610 for a package that arrived incomplete or did not match its description, 902611
// for an install the pod did not complete. Success is the literal 900200.
constexpr int kFailed = 900599;
constexpr int kDownloadFailed = 902610;
constexpr int kInstallFailed = 902611;

// Compares six characters whatever the length of prefix, so callers pass prefixes of exactly six:
// "270.16.0.1.5" matches "270.16", while a text shorter than six characters matches none of them.
bool StartsWith6(const std::string& text, const char* prefix) { return std::strncmp(text.c_str(), prefix, 6) == 0; }

fs::path DownloadFolder() { return base::filesystem::GetAppWorkPath().Native() / "Launcher"; }

// The error_code overload keeps a missing file or a failed removal from throwing, so this can run
// both before a download and in the clean-up at a task's end.
void RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// What a task needs to fetch and check one package.
struct Download {
  // Held weakly because tasks copy the whole struct: a running download does not by itself keep
  // the client alive between steps, and each step locks it again and reports failure when it is
  // gone.
  std::weak_ptr<rpc_client::RpcClient> rpc;
  int id = 0;
  int platform = 0;
  int port = 0;
  std::string version;  // the request's version text
  fs::path file;
  rpc_client::ClientBootInfo boot;
  bool tls = false;
};

// The package's bytes (the count received, -1 without the RPC client).
long long FetchPackage(const Download& d, const char* name) {
  // The transfer runs on the worker executor, away from the logic executor where the calling task
  // lives. Callers must compare the returned count with archiveSize, since a short transfer is not
  // turned into an error here.
  return Fiber::Await(
      [d] {
        auto rpc = d.rpc.lock();
        return rpc ? rpc->DownloadFile("", d.port, d.file.string(), d.boot.archiveSize, d.tls) : -1LL;
      },
      Fiber::GetWorkerExecutor(), name);
}

// The package's signature beside it ("<file>.sig"); false when the
// controller serves none.
bool FetchSignature(const Download& d) {
  return Fiber::Await(
      [d] {
        auto rpc = d.rpc.lock();
        if (!rpc) return false;
        // Same platform and id as the package, with only the version text changed. The reply
        // brings a port of its own, so d.port is not used for the signature.
        rpc_client::DownloadRequestInfo request{d.platform, 0, d.id, d.version + ".sig"};
        const auto service = rpc->RequestDownload(request);
        if (service.error != 0) return false;
        // Anything but exactly 64 bytes counts as no signature, so a cut-off transfer of 40 bytes
        // ends as 900599 and not as 902610.
        return rpc->DownloadFile("", service.port, d.file.string() + ".sig", 64, d.tls) == 64;
      },
      Fiber::GetWorkerExecutor(), "download signature");
}

// 900200, 900599 (no signature to check) or 902610 (the package is not the
// one described and signed).
int VerifyPackage(const Download& d, const std::shared_ptr<base::log::Logger>& logger) {
  // Fetched before Verify is called, because Verify is given only the package's path and the
  // expected figures. Without a signature the package is refused before its size or sums are
  // looked at.
  if (!FetchSignature(d)) {
    logger->Warn("package refused: signature check not available");
    return kFailed;
  }
  base::security::PackageExpectation expect;
  expect.size = d.boot.archiveSize;
  expect.md5 = d.boot.md5;
  // The cast keeps the low 32 bits, so a checksum that arrived as -1 would be compared as
  // 4294967295.
  expect.crc32 = static_cast<uint32_t>(d.boot.archiveCRC32);
  const auto verdict = base::security::PackageVerifier::Verify(d.file.string(), expect);
  if (verdict.ok) return 900200;
  logger->Warn("package refused: {}", verdict.reason);
  // The code depends on the exact wording of the verifier's reason: if that text changes there, a
  // missing signature check would be reported as 902610 instead of 900599.
  return verdict.reason == "signature check not available" ? kFailed : kDownloadFailed;
}

}  // namespace

void QuenloImpl::SetPodFactsForTesting(const std::string& swVer, const std::string& hwVer, const std::string& mac,
                                       bool tls, bool pcUcp, bool pcByod) {
  m_deviceSwVer = swVer;
  m_hwVersion = hwVer;
  m_mac = mac;
  m_hostTls = tls;
  m_hostPcUcp = pcUcp;
  m_hostPcByod = pcByod;
}

int QuenloImpl::ClientPlatform() {
  bool position = false;
  if (m_rpcClient && m_rpcClient->IsSupportPositionVersion()) position = StartsWith6(m_hwVersion, "121.16");
  // The conditional binds more loosely than ||, so any one of the three facts gives 4. Hardware
  // "121.16.0.0.1" gives 4 when the client supports position versions; without that support and
  // with both host flags false it gives 2.
  return position || m_hostPcUcp || m_hostPcByod ? 4 : 2;
}

// Callers pass 1 for the firmware and ClientPlatform() for the PC client. A missing client or a
// non-zero error throws, so a returned value always has error 0; the firmware check turns the
// exception into "not needed", the other callers let it through.
rpc_client::ClientBootInfo QuenloImpl::RequestBootInfo(int platform) {
  if (!m_rpcClient) throw MarlException("GetBootInfo rpcClient is null", kFailed);
  rpc_client::ClientLoadingInfo request;
  request.platform = platform;
  request.deviceInfo.mac = m_mac;
  request.deviceInfo.hardwareVersion = m_hwVersion;
  request.deviceInfo.softVersion = m_deviceSwVer;
  m_logger->Info("get boot request, platform:{}, mac:{}, hardwareVersion:{}, softwareVersion:{}, softwareVersion:{}",
                 platform, m_mac, m_hwVersion, m_deviceSwVer, "");
  const auto boot = m_rpcClient->GetBootInfo(request);
  m_logger->Info(
      "get boot info, id:{}, source:{}, archiveSize:{}, archiveCRC32:{}, md5:{},  romVersion:{}, error:{}, "
      "hardwareVersion:{}",
      boot.id, boot.source, boot.archiveSize, boot.archiveCRC32, boot.md5, boot.romVersion, boot.error,
      boot.hardwareVersion);
  if (boot.error != 0) {
    m_logger->Warn("get boot info error:{}", boot.error);
    throw MarlException("get boot info failed", kFailed);
  }
  return boot;
}

int QuenloImpl::RequestDownloadPort(int id, int platform) {
  if (!m_rpcClient) throw MarlException("RequestDownload rpcClient is null", kFailed);
  // The version text is m_hwVersion, and the upgrade tasks put the same text in Download::version
  // so that the later ".sig" request names the same package.
  rpc_client::DownloadRequestInfo request{platform, 0, id, m_hwVersion};
  m_logger->Info("request download, type:{}, platform:{}, id:{}, version:{}", 0, platform, id, m_hwVersion);
  const auto service = m_rpcClient->RequestDownload(request);
  m_logger->Info("request download info,ret:{}, port:{}", service.error, service.port);
  if (service.error != 0) {
    m_logger->Warn("request download error:{}", service.error);
    throw MarlException("", kFailed);
  }
  return service.port;
}

// Reads the offered upgrade ids by RPC, or from a downloaded file when that fails, and passes only
// if neither is below the pod's own. hwUpgradeId is written once ids were obtained, even if the
// check then fails; on the earlier returns the caller's value stays.
bool QuenloImpl::CheckUpgradeId(const std::string& hardwareVersion, const rpc_client::ClientBootInfo& bootInfo,
                                int& hwUpgradeId) {
  if (!m_rpcClient) {
    m_logger->Warn("check rom,rpc client is null");
    return false;
  }
  rpc_client::UpgradeIdInfo ids;
  try {
    ids = m_rpcClient->GetUpgradeIdInfo(hardwareVersion);
  } catch (...) {
    // An exception is treated like a failed answer, so it leads to the file method below instead
    // of ending the check.
    ids.ret = -1;
  }
  if (ids.ret >= 1) {
    m_logger->Info("GetUpgradeInfo, ret:{}, swUpgradeId:{}, hwUpgradeId:{}", ids.ret, ids.swUpgradeId, ids.hwUpgradeId);
  } else {
    m_logger->Warn("get upgrade info failed:{}, try another method", ids.ret);
    try {
      const int port = RequestDownloadPort(bootInfo.id, 1);
      // The worker gets a weak client and a copy of the TLS flag, so it touches no member of this
      // object from another thread.
      std::weak_ptr<rpc_client::RpcClient> rpc = m_rpcClient;
      const bool tls = m_hostTls;
      ids = Fiber::Await(
          [rpc, port, tls] {
            auto client = rpc.lock();
            return client ? client->GetUpgradeIdInfoByFile("", port, 100, tls) : rpc_client::UpgradeIdInfo{};
          },
          Fiber::GetWorkerExecutor(), "dpxdevice.GetUpgradeIdInfoByFile");
    } catch (...) {
      // Also catches the exception RequestDownloadPort throws: with neither source of ids
      // readable, the upgrade is not offered.
      return false;
    }
    if (ids.ret < 1) {
      m_logger->Warn("get upgrade info by file failed:{}", ids.ret);
      return false;
    }
    m_logger->Info("GetUpgradeIdInfoByFile, ret:{}, swUpgradeId:{}, hwUpgradeId:{}", ids.ret, ids.swUpgradeId,
                   ids.hwUpgradeId);
  }
  hwUpgradeId = ids.hwUpgradeId;
  // Without a cast transfer the pod's id is taken as -1, which any offered software id from -1
  // upwards satisfies.
  const int podSw = m_castTransfer ? m_castTransfer->GadgetGetUpgradeId() : -1;
  m_logger->Info("gadget get sw upgrade id:{}", podSw);
  // With hardware "270.16.0.1.5" the pod's id is 5, so an offered 4 is refused and 5 passes. A
  // text with fewer than four dots throws here, and that exception leaves this method.
  const int podHw = ReadVersionField(hardwareVersion);
  m_logger->Info("gadget get hw upgrade id:{}", podHw);
  const bool passed = ids.swUpgradeId >= podSw && ids.hwUpgradeId >= podHw;
  if (!passed) m_logger->Warn("upgradeId error");
  return passed;
}

bool QuenloImpl::IsDpxDeviceRomUpgradeNeeded() {
  m_logger->Info("is dpx device rom upgrade needed");
  rpc_client::ClientBootInfo boot;
  try {
    boot = RequestBootInfo(1);
  } catch (const MarlException&) {
    return false;
  }
  m_logger->Info("is dpx device rom upgrade needed, oldVersion:{}, newVersion:{}", m_deviceSwVer, boot.romVersion);
  // When the boot information carries a hardware version, its first six characters must equal the
  // pod's; the empty test keeps two empty texts from matching. When it carries none, only the
  // exact version named here fits.
  const bool fits = boot.hardwareVersionPresent
                        ? !boot.hardwareVersion.empty() && std::strncmp(boot.hardwareVersion.c_str(), m_hwVersion.c_str(), 6) == 0
                        : m_hwVersion == "81.0.0.0.0.0.0";
  // Only equality is tested, so an older firmware version also goes on; whether it may be
  // installed is left to the upgrade ids.
  if (!fits || boot.romVersion.empty() || boot.romVersion == m_deviceSwVer) {
    m_logger->Info("no need to upgrade rom version");
    return false;
  }
  int hwId = -1;
  const bool ok = CheckUpgradeId(m_hwVersion, boot, hwId);
  m_logger->Info("is rom upgrade needed:{}", ok);
  // Set before the return on a failed check, because IsPcClientUpgradeNeeded refuses with 902617
  // while it holds. hwId is still -1 when no ids were read, which limits all three families. With
  // hwId 1, "270.32" is limited but "270.16" is not.
  m_bLimitSwUpgrade = (StartsWith6(m_hwVersion, "270.16") && hwId <= 0) ||
                      (StartsWith6(m_hwVersion, "121.16") && hwId <= 0) ||
                      (StartsWith6(m_hwVersion, "270.32") && hwId <= 1);
  if (!ok) return false;
  // 1 is left by UpgradeDpxDeviceRom(false) and silences the offer until the user accepts; 2 is
  // left by an acceptance and reports through the exception, not the return value.
  if (m_iRomUpgradeChoice == 1) {
    m_logger->Info("need upgrade and user reject");
    return false;
  }
  if (m_iRomUpgradeChoice == 2) {
    m_logger->Info("need upgrade and user already accept");
    throw MarlException("need upgrade and user already accept", 902618);
  }
  return true;
}

// The checks and requests up to the task throw to the caller; from the task on, the outcome comes
// only through onUpgradeInfoChanged.
void QuenloImpl::UpgradeDpxDeviceRom(bool accept) {
  if (!accept) {
    m_logger->Info("no upgrade, maybe next time");
    m_iRomUpgradeChoice = 1;
    return;
  }
  m_logger->Info("upgrade dpx device rom");
  if (m_romUpgradeRunning) {
    // One firmware upgrade at a time: both would write the same download.
    m_signals.onUpgradeInfoChanged(UpgradeInfo{2, 4, kFailed});
    throw MarlException("upgrade already running", kFailed);
  }
  m_iRomUpgradeChoice = 2;
  // The answer stands whatever follows: a later check that still finds the
  // firmware needed reports the accepted offer (902618).
  Download d;
  // Both requests can throw, so they come before m_romUpgradeRunning is set: a failure here leaves
  // the next attempt possible.
  d.boot = RequestBootInfo(1);
  d.port = RequestDownloadPort(d.boot.id, 1);
  std::error_code ec;
  // The error code is ignored because the is_directory test below decides, which also covers a
  // folder that already exists.
  fs::create_directories(DownloadFolder(), ec);
  if (!fs::is_directory(DownloadFolder(), ec)) throw MarlException("", kFailed);
  // Placed after the checks that throw, since only the task switches the keep-alive on again.
  if (m_rpcClient) m_rpcClient->EnableKeepAliveTimer(false);
  d.file = DownloadFolder() / "dpx5rom.data";
  // Leftovers of an earlier run are removed so that neither an old package nor an old signature
  // can be taken for this download's.
  RemoveFile(d.file);
  RemoveFile(d.file.string() + ".sig");
  d.rpc = m_rpcClient;
  d.id = d.boot.id;
  d.platform = 1;
  d.version = m_hwVersion;
  d.tls = m_hostTls;
  m_romUpgradeRunning = true;
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  std::weak_ptr<cast_transfer::CastTransfer> cast = m_castTransfer;
  Fiber::Async(
      [weak, cast, d] {
        auto self = weak.lock();
        if (!self) return;
        // The first field is 2 for firmware and 1 for the PC client; the second goes 1
        // downloading, 2 installing, then 3 done or 4 failed. Starting as failed means an
        // exception that cuts the work short still reports 900599.
        UpgradeInfo end{2, 4, kFailed};
        try {
          self->SetDpxLedModeByGadget(0);
          self->m_signals.onUpgradeInfoChanged(UpgradeInfo{2, 1, 900200});
          const long long got = FetchPackage(d, "download rom");
          // A negative count fails even if archiveSize were negative too. With an archiveSize of
          // 1000, 999 received bytes end as 902610 without asking for a signature.
          if (got < 0 || got != d.boot.archiveSize) {
            self->m_logger->Warn("download failed, size:{}, downloaded:{}", d.boot.archiveSize, got);
            end = {2, 4, kDownloadFailed};
          } else if (const int verified = VerifyPackage(d, self->m_logger); verified != 900200) {
            end = {2, 4, verified};
          } else {
            self->m_signals.onUpgradeInfoChanged(UpgradeInfo{2, 2, 900200});
            const std::string file = d.file.string();
            // A cast transfer that is gone by now gives false, which is reported as 902611 like an
            // install the pod refused.
            const bool installed = Fiber::Await(
                [cast, file] {
                  auto transfer = cast.lock();
                  return transfer && transfer->UpgradeDevice(file, "/tmp/back/DPX5.rom");
                },
                Fiber::GetWorkerExecutor(), "install rom");
            self->m_logger->Info("install rom ret:{}", installed);
            end = installed ? UpgradeInfo{2, 3, 900200} : UpgradeInfo{2, 4, kInstallFailed};
          }
        } catch (const std::exception& e) {
          self->m_logger->Warn("upgrade rom failed: {}", e.what());
        }
        // The trouble light for a download that failed; a failed install keeps the normal light.
        if (end.upgradeState == 4 && end.code != kInstallFailed) self->SetDpxLedModeByGadget(4);
        self->m_signals.onUpgradeInfoChanged(end);
        RemoveFile(d.file);
        RemoveFile(d.file.string() + ".sig");
        // The keep-alive was off for the download only: the controller's link is watched again.
        if (auto rpc = d.rpc.lock()) rpc->EnableKeepAliveTimer(true);
        // Cleared last, so a new upgrade cannot start while this one still deletes the files both
        // would use.
        self->m_romUpgradeRunning = false;
      },
      Fiber::GetLogicExecutor(), "upgrade rom");
}

bool QuenloImpl::IsLauncherUpgradeNeeded() {
  // No pod volume and no launcher on it are both exceptions, so false means only that the two
  // versions were compared.
  if (m_currentVolumePath.empty()) {
    m_logger->Warn("no dpx device");
    throw MarlException("", kFailed);
  }
  const std::string app = GetAutorunAppPath(m_currentVolumePath);
  if (!base::filesystem::Path(app).Exists()) {
    m_logger->Warn("there is no new launcher in the dpx device, path:{}", app);
    throw MarlException("there is no new launcher in the dpx device", kFailed);
  }
  const std::string oldVersion = entry2::Entry2::GetProductVersion();
  const std::string newVersion = GetBundleVersion(app);
  // Strictly lower: equal versions need no upgrade, and neither does an installed launcher newer
  // than the pod's.
  const bool needed = base::algorithm::Version(oldVersion) < base::algorithm::Version(newVersion);
  m_logger->Info("is launcher upgrade needed, oldVersion:{}, newVersion:{}, ret:{}", oldVersion, newVersion, needed);
  return needed;
}

void QuenloImpl::UpgradeLauncher() {
  m_logger->Info("upgrade launcher");
  StartLauncher(no_param);
}

bool QuenloImpl::IsPcClientUpgradeNeeded() {
  // The limit comes from the last firmware check that got as far as the upgrade ids, so
  // IsDpxDeviceRomUpgradeNeeded has to run first for it to count.
  if (m_bLimitSwUpgrade) {
    m_logger->Warn("isLimitSwUpgrade");
    throw MarlException("isLimitSwUpgrade", 902617);
  }
  m_logger->Info("IsPcClientUpgradeNeeded");
  const int platform = ClientPlatform();
  const auto boot = RequestBootInfo(platform);
  const auto package = ReadPcClientVersionFile(boot.versionFile, GetPlatformName());
  // UpgradePcClient reads this flag to choose its install folder, so this check has to run before
  // it; until then the flag is false and the single PC-client folder is used.
  m_bPcClientVersionLayout = platform == 4;
  std::string folder;
  if (m_bPcClientVersionLayout) {
    // The version becomes a path part, so an empty one is replaced to keep the comparison from
    // running on the folder that holds all versions.
    const std::string version = package.version.empty() ? "0.0.0.0" : package.version;
    if (!IsPcClientVersion(version)) throw MarlException("version refused", kFailed);
    folder = (fs::path(GetPcClientVersionsDir()) / version).string();
  } else {
    folder = GetPcClientDir();
  }
  const auto files = package.files;
  return Fiber::Await([files, folder] { return ComparePcClientFiles(files, folder); }, Fiber::GetWorkerExecutor(),
                      "check pcclient version");
}

void QuenloImpl::UpgradePcClient() {
  m_logger->Info("upgrade pc_client");
  if (m_pcUpgradeRunning) {
    m_signals.onUpgradeInfoChanged(UpgradeInfo{1, 4, kFailed});
    throw MarlException("upgrade already running", kFailed);
  }
  const int platform = ClientPlatform();
  Download d;
  d.boot = RequestBootInfo(platform);
  const auto package = ReadPcClientVersionFile(d.boot.versionFile, GetPlatformName());
  // The version names a folder: only a plain version is taken.
  std::string install;
  if (m_bPcClientVersionLayout) {
    if (!IsPcClientVersion(package.version)) {
      m_logger->Warn("pc_client version refused:{}", package.version);
      throw MarlException("version refused", kFailed);
    }
    install = (fs::path(GetPcClientVersionsDir()) / package.version).string();
  } else {
    install = GetPcClientDir();
  }
  // Asked for only after the version was accepted, so a refused version requests no download.
  d.port = RequestDownloadPort(d.boot.id, platform);
  std::error_code ec;
  fs::create_directories(DownloadFolder(), ec);
  if (!fs::is_directory(DownloadFolder(), ec)) throw MarlException("", kFailed);
  if (m_rpcClient) m_rpcClient->EnableKeepAliveTimer(false);
  d.file = DownloadFolder() / "pc_client.data";
  RemoveFile(d.file);
  RemoveFile(d.file.string() + ".sig");
  d.rpc = m_rpcClient;
  d.id = d.boot.id;
  d.platform = platform;
  d.version = m_hwVersion;
  d.tls = m_hostTls;
  // Copied so that a later IsPcClientUpgradeNeeded cannot change the layout under the running
  // task.
  const bool versioned = m_bPcClientVersionLayout;
  m_pcUpgradeRunning = true;
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  Fiber::Async(
      [weak, d, install, versioned, files = package.files] {
        auto self = weak.lock();
        if (!self) return;
        UpgradeInfo end{1, 4, kFailed};
        try {
          self->m_signals.onUpgradeInfoChanged(UpgradeInfo{1, 1, 900200});
          const long long got = FetchPackage(d, "download pcclient");
          if (got < 0 || got != d.boot.archiveSize) {
            self->m_logger->Warn("download failed, size:{}, downloaded:{}", d.boot.archiveSize, got);
            end = {1, 4, kDownloadFailed};
          } else if (const int verified = VerifyPackage(d, self->m_logger); verified != 900200) {
            end = {1, 4, verified};
          } else {
            self->m_logger->Info("download success: {}", d.file.string());
            self->m_signals.onUpgradeInfoChanged(UpgradeInfo{1, 2, 900200});
            std::error_code ec;
            // Only the parent is created; the install folder itself is left to the unpacking. If
            // the parent cannot be made, end keeps its 900599.
            fs::create_directories(fs::path(install).parent_path(), ec);
            if (!fs::is_directory(fs::path(install).parent_path(), ec)) {
              self->m_logger->Warn("make dir[{}] failed", install);
            } else {
              self->m_logger->Warn("installPath:{}", install);
              const std::string file = d.file.string();
              const std::string downloads = DownloadFolder().string();
              const int code = Fiber::Await(
                  [file, install, files, downloads] { return UnpackPcClientPackage(file, install, files, downloads); },
                  Fiber::GetWorkerExecutor(), "extract pcclient");
              if (code != 900200) {
                self->m_logger->Warn("Extractor failed [file:{}], code:{}", file, code);
                end = {1, 4, code};
              } else {
                self->m_logger->Info("Extractor success [file:{}]", file);
                OpenPcClientPermissions(install);
                end = {1, 3, 900200};
                // Older versions go only after the new one was unpacked, so a failed upgrade
                // leaves them in place. The single-folder layout has no others to remove.
                if (versioned) RemoveOldPcClientVersions(install, GetPcClientVersionsDir());
              }
            }
          }
        } catch (const std::exception& e) {
          self->m_logger->Warn("upgrade pc_client failed: {}", e.what());
        }
        self->m_signals.onUpgradeInfoChanged(end);
        RemoveFile(d.file);
        RemoveFile(d.file.string() + ".sig");
        // The keep-alive was off for the download only: the controller's link is watched again.
        if (auto rpc = d.rpc.lock()) rpc->EnableKeepAliveTimer(true);
        self->m_pcUpgradeRunning = false;
      },
      Fiber::GetLogicExecutor(), "upgrade pcclient");
}

}  // namespace marl::quenlo
