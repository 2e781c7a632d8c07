#pragma once
// The ultrasound module: listens through the microphone for a room's share
// code played as tones, keeps the rooms it heard, and can play a key. The
// client API calls the operations by virtual slot, so the order is a
// contract: the module base (0-5), GetSignals (6), then
// SetUltrasoundSendEnable (7) to InitDetector (19). Failures are thrown as
// MarlException.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/ultrasound/ultrasound_signals.h"
#include "marl/ultrasound/ultrasound_types.h"

namespace marl::ultrasound {

class __attribute__((visibility("default"))) Ultrasound : public marl::base::module::Module {
 public:
  virtual UltrasoundSignals& GetSignals() = 0;
  // "ultrasound.send.enable", false when never stored: plays the key.
  virtual void SetUltrasoundSendEnable(bool enable) = 0;
  // "ultrasound.recv.enable", true when never stored: only stored.
  virtual void SetUltrasoundRecvEnable(bool enable) = 0;
  // "ultrasound.confirm.enable", false when never stored: only stored.
  virtual void SetShareConfirmEnable(bool enable) = 0;
  virtual bool GetUltrasoundSendEnable() = 0;
  virtual bool GetUltrasoundRecvEnable() = 0;
  virtual bool GetShareConfirmEnable() = 0;
  virtual void StartUltrasoundDetect() = 0;
  virtual void StopUltrasoundDetect() = 0;
  virtual std::vector<ShareDeviceInfo> GetShareDeviceInfo() = 0;
  virtual void ClearShareDeviceInfo() = 0;
  virtual std::vector<DetectInfo> GetDetectInfo() = 0;
  virtual void ClearDetectInfo() = 0;
  virtual void InitDetector() = 0;
};

}  // namespace marl::ultrasound
