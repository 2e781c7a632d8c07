#pragma once

// The BYOD module: forwards the interface's operations to its session
// manager and its driver module and turns their events into ByodSignals.
// Until Start it has neither; every operation then answers its default, and
// the manager operations log "<operation>: manager is null!". Runs on the
// framework's logic executor (client-API tasks) and in cast connect's tasks;
// takes no locks: the manager and driver handles are copied per call, so a
// running call keeps them alive.

#include <memory>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/byod/byod.h"
#include "marl/byod/driver.h"

namespace marl::byod {

class SessionManage;

class ByodImpl : public Byod, public std::enable_shared_from_this<ByodImpl> {
 public:
  ByodImpl();
  ~ByodImpl() override;

  void OnStart() override;
  void OnResume() override {}
  void OnStop() override {}

  ByodSignals& GetSignals() override { return *m_signals; }
  void InitByod(const ByodParam& param) override;
  void UnInitByod() override;
  std::vector<ByodHostCapability> GetByodHostCapability() override;
  bool GetByodAvailable() override;
  void StartByod(const std::string& hostIp) override;
  void StopByod() override;
  ByodChannelType GetByodType() override;
  void SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host) override;
  ByodCapability GetByodCapability() override;
  void ControlByod(const std::string& hostIp, const ByodStatusInfo& status) override;
  ByodState GetByodState() override;
  bool CreateServer(const NetInfo& info) override;
  void ReleaseServer() override;
  bool GetDriverInstalled() override;
  void StartInstallDriver() override;
  DriverInstallState GetInstallState() override;
  void SetShareAudioEnable(bool enable) override;
  int GetAudioTalkId() override;
  void InitDriver() override;
  void UnInitDriver() override;
  bool IsSupportByod() override;
  bool SetDebugPlaybackData(bool enable) override;
  bool SetDebugCapData(bool enable) override;
  bool GetAudioDriverInstalled() override;
  void StartInstallAudioDriver() override;
  bool SetAudioDevice(const std::string& name) override;
  bool ConnectByodServer(const ChannelInfo& info) override;
  bool DisconnectByodServer() override;
  void SetHardAudioEnable(bool enable) override;
  bool GetHardAudioEnable() override;
  bool HasCameraPermissions() override;
  InstallExtensionError GetCameraInstallResult() override;
  ByodAvailableState GetByodAvailableState() override;
  void SetHostByodMode(bool enable) override;
  void SetByodConnectingHandle(long long handle, ByodChannelType type) override;
  void StartDriver() override;
  void StopDriver() override;
  // Looks the driver up, makes a fresh manager and wires ten (seven without
  // a driver) connections. Refused while started; after Stop it runs again
  // from a clean slate.
  void Start() override;
  // Stops the manager's sessions; keeps the manager, the driver and the
  // module's connections.
  void Stop() override;
  bool IsSupportDriver() override;

  std::shared_ptr<SessionManage> GetSessionManage() const { return m_manage; }
  std::size_t ConnectionCount() const { return m_connections.size(); }

 private:
  // The manager for one call, or empty after the warning "<operation>: manager is null!".
  std::shared_ptr<SessionManage> Manage(const char* operation) const;

  std::shared_ptr<base::log::Logger> m_logger;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<ByodSignals> m_signals;
  std::shared_ptr<SessionManage> m_manage;
  std::shared_ptr<Driver> m_driver;
  DriverInstallState m_installState = InstallNone;
  bool m_started = false;
};

}  // namespace marl::byod
