#pragma once
// The UI-SDK service's handler: each call drives the application's own
// windows on the UI thread, as a user's clicks would, and answers a code:
// 0 done, 4 wrong page or no main window, -1 a needed widget missing,
// 5 no discovery entry at the index, 6 discovery not started / not running,
// 7 already casting / not casting, 8 BYOD not started / not active,
// 9 handle 0 or not listed, no extended display.

#include <functional>

#include "beamora_thrift/Beamora.h"

class CUISDKBeamoraServerImpl : public beamora_thrift::BeamoraIf {
 public:
  // Called on RPC connection threads. Every call but Exit blocks until the UI
  // thread has run its work (no time-out; shutdown answers -1 instead, see
  // SetStopping); results start at -1, so work that never ran is no success.
  void Exit() override;
  void GetNotify(std::string& _return) override;
  int32_t ShowPairingWindow() override;
  int32_t ShowMainWindow() override;
  int32_t PairByCode(const std::string& pairCode) override;
  int32_t PairByDiscoverResult(int32_t index) override;
  int32_t UnPair() override;
  int32_t StartDeviceDiscover() override;
  int32_t StopDeviceDiscover() override;
  void GetDeviceDiscoverResult(beamora_thrift::DiscoverResponse& _return) override;
  int32_t StartByod() override;
  int32_t StopByod() override;
  void IsInByod(beamora_thrift::BoolResponse& _return) override;
  void GetCaptureSource(beamora_thrift::CaptureSourceResponse& _return) override;
  int32_t StartCast(int64_t handle) override;
  int32_t StartVirtualDisplayCast() override;
  int32_t SwitchCast(int64_t handle) override;
  int32_t SwitchVirtualDisplayCast() override;
  int32_t StopCast() override;
  void IsInCast(beamora_thrift::BoolResponse& _return) override;

  // Runs `work` on the Qt application's thread and returns when it ran (at
  // once when called there). Nothing runs without an application object or
  // while stopping.
  static void RunOnUiThread(const std::function<void()>& work);
  // Queues `work` for the UI thread and returns at once.
  static void PostToUiThread(std::function<void()> work);
  // The main window exists and shows `page` (0 pairing, 1 pod device, 2 projection).
  static bool IsOnPage(int page);

  // Set first at unload: from then on every call answers -1 without queuing,
  // work queued earlier does nothing, and Exit is ignored.
  static void SetStopping(bool stopping);
  static bool IsStopping();
};
