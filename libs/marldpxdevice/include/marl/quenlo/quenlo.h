#pragma once
// The pod companion launcher module: starts the companion application, runs
// the daemon's pod detect task, connects the foreground instance to the pod
// and serves its upgrades. The order of the virtual operations is the
// contract with the client API.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::quenlo {

enum LauncherStartMode : int32_t { daemon = 1, foreground = 2, no_param = 3 };

// "daemon", "foreground", "no_param"; "invalid" for any other value.
const char* LauncherStartModeText(int mode);

struct TransferProgress {
  int64_t transferredSize = -1;
  int64_t totalSize = -1;
};

// upgradeType 1 PC client, 2 firmware; upgradeState 1 download started,
// 2 downloaded and installing, 3 done, 4 failed (code the failure).
struct UpgradeInfo {
  int32_t upgradeType = 0;
  int32_t upgradeState = 0;
  int32_t code = 0;
};

// connectionState 0 nothing yet, 2 not connected, 3 connecting, 4 connected,
// 5 failed; bizCode the code that goes with it.
struct ConnectionInfo {
  int32_t connectionState = 0;
  int32_t bizCode = 0;
};

struct QuenloSignals {
  base::threading::AsyncSignal<const UpgradeInfo&> onUpgradeInfoChanged;
  base::threading::AsyncSignal<> onDeviceAdd;
  base::threading::AsyncSignal<> onDeviceRemove;
  base::threading::AsyncSignal<const ConnectionInfo&> onConnectionInfoChanged;
};

class __attribute__((visibility("default"))) Quenlo : public base::module::Module {
 public:
  ~Quenlo() override = default;
  virtual QuenloSignals& GetSignals() = 0;                             // 6
  virtual void InstallLauncher() = 0;                                  // 7
  virtual void StartLauncher(LauncherStartMode mode) = 0;              // 8
  virtual void StartDpxDeviceDetectTask() = 0;                         // 9
  virtual void StopDpxDeviceDetectTask() = 0;                          // 10
  virtual bool IsLauncherUpgradeNeeded() = 0;                          // 11
  virtual void UpgradeLauncher() = 0;                                  // 12
  virtual void DetectDpxDevice() = 0;                                  // 13
  virtual std::string GetDpxDeviceName() = 0;                          // 14
  virtual std::string GetDpxDeviceSn() = 0;                            // 15
  virtual std::string GetDpxDeviceSwVer() = 0;                         // 16
  virtual void ConnectToDpxDevice() = 0;                               // 17
  virtual void DisconnectFromDpxDevice() = 0;                          // 18
  virtual bool IsDpxDeviceRomUpgradeNeeded() = 0;                      // 19
  virtual void UpgradeDpxDeviceRom(bool accept) = 0;                   // 20
  virtual bool IsPcClientUpgradeNeeded() = 0;                          // 21
  virtual void UpgradePcClient() = 0;                                  // 22
  virtual void StartPcClient() = 0;                                    // 23
  virtual TransferProgress GetUpgradeProgress() = 0;                   // 24
  virtual void SetDpxFactory() = 0;                                    // 25
  virtual void SetLocalAppDataPath(const std::string& path) = 0;       // 26
  virtual void SetAppDataPath(const std::string& path) = 0;            // 27
  virtual void SetApplicationSupportPath(const std::string& path) = 0; // 28
  virtual bool CheckDpState() = 0;                                     // 29
  virtual void SetCheckDpStateEnable(bool enable) = 0;                 // 30
  virtual void StartPcClient2(const std::vector<std::string>& args) = 0;  // 31
};

}  // namespace marl::quenlo
