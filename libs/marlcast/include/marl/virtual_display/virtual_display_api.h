/*
 * Gives callers two routes to the virtual-display module: VirtualDisplayApi queues an operation
 * and answers through a callback, while the free functions of the same names block and return the
 * answer in a Response. Events flow the other way, from the module's signal block to a
 * VirtualDisplayEventObserver. Observers are passed as weak_ptr, which does not keep them alive,
 * so the caller must hold its own shared_ptr for as long as it wants events.
 */
#pragma once

// The client facade of the virtual-display module, on the frame of CastApi
// (see marl/cast/cast_api.h): monitor and job names "virtual_display<Method>"
// under "marl.virtual_display"; the synchronous functions as those of
// marl/cast/cast_sync_api.h (5 s, monitor "<Function>").

#include <memory>

#include "marl/cast/cast_api.h"
#include "marl/cast/marlcast_export.h"
#include "marl/response.h"
#include "marl/virtual_display/virtual_display.h"

namespace marl::virtual_display {

using marl::cast::ResultCallback;
using marl::cast::ValueCallback;

// No virtual destructor: the first event takes the first slot.
class MARLCAST_EXPORT VirtualDisplayEventObserver {
 public:
  // The state alone does not tell success: DriverInstallStateFinished (2) counts as a successful
  // end only together with success true. The empty body lets an observer override just the events
  // it needs.
  virtual void onDriverInstallState(DriverInstallState /*state*/, bool /*success*/) {}
  virtual void onDriverNeedReboot() {}

 protected:
  // Protected, so an observer cannot be deleted through this base; it is destroyed as its own
  // type. Making it virtual here would move the event slots.
  ~VirtualDisplayEventObserver() = default;
};

// Connects both members under "VirtualDisplayEventObserver.<event>" on the
// callback executor; logs "addObserver, observer=[<address>]" under
// "marl.virtual_display".
MARLCAST_EXPORT void VirtualDisplaySignalsRegister_AddObserver(
    VirtualDisplaySignals& signals, const std::weak_ptr<VirtualDisplayEventObserver>& observer);

class MARLCAST_EXPORT VirtualDisplayApi {
 public:
  VirtualDisplayApi() = delete;

  static void StartTask(const ValueCallback<bool>& callback) noexcept;
  static void StopTask(const ValueCallback<bool>& callback) noexcept;
  static void GetVirtualDisplayEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetVirtualDisplayEnable(bool enable, const ValueCallback<bool>& callback) noexcept;
  static void GetVirtualDisplayDriverInstalled(const ValueCallback<bool>& callback) noexcept;
  static void SetVirtualDisplayDriverInstall(const ValueCallback<bool>& callback) noexcept;
  // A failed lookup also delivers 0, so test the code for 900200 before using the handle.
  static void GetVirtualDisplayMonitorHandle(const ValueCallback<long long>& callback) noexcept;
  static void GetVirtualDisplayHardwareCursorSupport(const ValueCallback<bool>& callback) noexcept;
  static void GetVirtualDisplayDriverNeedUpdate(const ValueCallback<bool>& callback) noexcept;
  static void VirtualDisplayPlugOut(const ValueCallback<bool>& callback) noexcept;
  static void IsSupportVirtualDisplay(const ValueCallback<bool>& callback) noexcept;
  static void GetDisplayLayoutMode(const ValueCallback<DisplayLayoutMode>& callback) noexcept;
  // Single (0) is not an accepted mode, although GetDisplayLayoutMode can report it; pass Clone
  // (1) or Extend (2).
  static void SetDisplayLayoutMode(DisplayLayoutMode mode, const ValueCallback<bool>& callback) noexcept;

  static void AddVirtualDisplayEventObserver(const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept;
  static void RemoveVirtualDisplayEventObserver(const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept;
};

MARLCAST_EXPORT void AddVirtualDisplayEventObserver(const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept;
MARLCAST_EXPORT void RemoveVirtualDisplayEventObserver(
    const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept;
// Do not call these blocking forms from a VirtualDisplayApi callback or an observer event: both
// run on framework executors, where the answer is 900400 at once.
MARLCAST_EXPORT Response<bool> StartTask() noexcept;
MARLCAST_EXPORT Response<bool> StopTask() noexcept;
MARLCAST_EXPORT Response<bool> GetVirtualDisplayEnable() noexcept;
MARLCAST_EXPORT Response<bool> SetVirtualDisplayEnable(bool enable) noexcept;
MARLCAST_EXPORT Response<bool> GetVirtualDisplayDriverInstalled() noexcept;
// A 902007 here ends only the wait and does not show that the installation failed;
// onDriverInstallState reports its progress.
MARLCAST_EXPORT Response<bool> SetVirtualDisplayDriverInstall() noexcept;
MARLCAST_EXPORT Response<long long> GetVirtualDisplayMonitorHandle() noexcept;
MARLCAST_EXPORT Response<bool> GetVirtualDisplayHardwareCursorSupport() noexcept;
MARLCAST_EXPORT Response<bool> GetVirtualDisplayDriverNeedUpdate() noexcept;
MARLCAST_EXPORT Response<bool> VirtualDisplayPlugOut() noexcept;
MARLCAST_EXPORT Response<bool> IsSupportVirtualDisplay() noexcept;
MARLCAST_EXPORT Response<DisplayLayoutMode> GetDisplayLayoutMode() noexcept;
MARLCAST_EXPORT Response<bool> SetDisplayLayoutMode(DisplayLayoutMode mode) noexcept;

}  // namespace marl::virtual_display
