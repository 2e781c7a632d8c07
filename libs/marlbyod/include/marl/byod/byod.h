/*
 * Declares the abstract operations and event block through which the BYOD module is driven.
 * ByodApi queues a task per call, finds the module by this type and runs the operation of the same
 * name. Direct results come back as return values, while later changes arrive through the signals.
 */
#pragma once

// The BYOD module's interface. Neighbour libraries call it by virtual slot,
// so the order below is a contract: the module base (0-5), GetSignals (6),
// then the operations. Calls run on the framework's logic executor.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/byod/byod_signals.h"
#include "marl/byod/byod_types.h"

namespace marl::byod {

class __attribute__((visibility("default"))) Byod : public marl::base::module::Module {
 public:
  // Returned by reference so that observers connect to the block the module emits from; a copy
  // would miss its events. ByodApi::AddObserver takes it on its caller's thread.
  virtual ByodSignals& GetSignals() = 0;
  virtual void InitByod(const ByodParam& param) = 0;
  virtual void UnInitByod() = 0;
  virtual std::vector<ByodHostCapability> GetByodHostCapability() = 0;
  virtual bool GetByodAvailable() = 0;
  virtual void StartByod(const std::string& hostIp) = 0;
  virtual void StopByod() = 0;
  virtual ByodChannelType GetByodType() = 0;
  // A handle below 1 ends the session of that channel type.
  virtual void SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host) = 0;
  virtual ByodCapability GetByodCapability() = 0;
  virtual void ControlByod(const std::string& hostIp, const ByodStatusInfo& status) = 0;
  virtual ByodState GetByodState() = 0;
  // A default NetInfo has serverKind 0, so it only releases the current server; serverKind 1
  // starts one.
  virtual bool CreateServer(const NetInfo& info) = 0;
  // The synchronous wrapper waits for this without its usual 5 s limit, so a slow release holds
  // the calling thread.
  virtual void ReleaseServer() = 0;
  virtual bool GetDriverInstalled() = 0;
  virtual void StartInstallDriver() = 0;
  virtual DriverInstallState GetInstallState() = 0;
  virtual void SetShareAudioEnable(bool enable) = 0;
  virtual int GetAudioTalkId() = 0;
  virtual void InitDriver() = 0;
  virtual void UnInitDriver() = 0;
  virtual bool IsSupportByod() = 0;
  virtual bool SetDebugPlaybackData(bool enable) = 0;
  virtual bool SetDebugCapData(bool enable) = 0;
  virtual bool GetAudioDriverInstalled() = 0;
  virtual void StartInstallAudioDriver() = 0;
  virtual bool SetAudioDevice(const std::string& name) = 0;
  virtual bool ConnectByodServer(const ChannelInfo& info) = 0;
  virtual bool DisconnectByodServer() = 0;
  virtual void SetHardAudioEnable(bool enable) = 0;
  virtual bool GetHardAudioEnable() = 0;
  virtual bool HasCameraPermissions() = 0;
  virtual InstallExtensionError GetCameraInstallResult() = 0;
  virtual ByodAvailableState GetByodAvailableState() = 0;
  virtual void SetHostByodMode(bool enable) = 0;
  virtual void SetByodConnectingHandle(long long handle, ByodChannelType type) = 0;
  virtual void StartDriver() = 0;
  virtual void StopDriver() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Slot 46, counting from GetSignals at 6; an operation inserted earlier would shift the later
  // slots under callers already built.
  virtual bool IsSupportDriver() = 0;
};

}  // namespace marl::byod
