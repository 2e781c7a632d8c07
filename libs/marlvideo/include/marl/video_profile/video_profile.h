#pragma once

// The video profile module: typed front for the video switches and limits kept
// in the profile store, and the computer's device performance level. Other
// modules call it directly by virtual slot, so the order below (getters before
// setters where written so, the setter without getter, the media-codec pair at
// the end) is a contract between deliverables. Operations never fail and may
// be called from any thread; GetHardwareEnable and GetFrameLogEnable answer an
// in-memory copy loaded at OnStart (frame paths call them).

#include <cstdint>
#include <string>
#include <tuple>

#include "marl/base/json/json_fields.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::video_profile {

enum class ShareMode : int32_t { kDocument = 0, kSmooth = 1, kIntelligent = 2 };

enum class DevicePerformanceLevel : int32_t { kInvalid = -1, kVeryLow = 0, kLow = 1, kMedium = 2, kHigh = 3 };

// Stored and answered unchanged; 0 when never set.
enum class HardwareType : int32_t { kNone = 0 };

struct __attribute__((visibility("default"))) DumpConfig {
  bool autoDumpSinceTalkStart = false;
  std::string autoDumpPath;
  bool operator==(const DumpConfig&) const = default;
};
constexpr auto JsonFields(const DumpConfig*) {
  using marl::base::json::Field;
  using R = DumpConfig;
  return std::tuple{Field("autoDumpSinceTalkStart", &R::autoDumpSinceTalkStart),
                    Field("autoDumpPath", &R::autoDumpPath)};
}

// One limit of a level: the minimum CPU maximum frequency (MHz) and core count.
struct __attribute__((visibility("default"))) DevicePerformanceLimit {
  int32_t frequency = 0;
  int32_t core = 0;
  bool operator==(const DevicePerformanceLimit&) const = default;
};

// Other modules connect to the one member directly.
struct __attribute__((visibility("default"))) VideoProfileSignals {
  // Emitted by SetShareModeConfig on the caller's thread with the value as set.
  marl::base::threading::AsyncSignal<ShareMode> onShareModeConfigChanged;
};

class __attribute__((visibility("default"))) VideoProfile : public marl::base::module::Module {
 public:
  virtual VideoProfileSignals* GetSignals() = 0;                       // 6
  // The highest level one of whose limits the computer meets (a level without
  // usable limits matches at once); kInvalid before OnStart or when none does.
  virtual DevicePerformanceLevel GetDevicePerformanceLevel() = 0;      // 7
  virtual void SetHardwareEnable(bool enable) = 0;                     // 8
  virtual bool GetHardwareEnable() = 0;                                // 9
  virtual void SetYuv444Enable(bool enable) = 0;                       // 10
  virtual bool GetYuv444Enable() = 0;                                  // 11
  virtual void SetYuv444StandardEnable(bool enable) = 0;               // 12
  virtual bool GetYuv444StandardEnable() = 0;                          // 13
  // Stores and emits the value unchanged; the getter answers 1 and 2 as
  // stored and 0 for every other value.
  virtual void SetShareModeConfig(ShareMode mode) = 0;                 // 14
  virtual ShareMode GetShareModeConfig() = 0;                          // 15
  virtual DumpConfig GetDumpConfig() = 0;                              // 16
  virtual void SetHardwareType(HardwareType type) = 0;                 // 17
  virtual HardwareType GetHardwareType() = 0;                          // 18
  virtual void SetH265EncodeEnable(bool enable) = 0;                   // 19
  virtual bool GetH265EncodeEnable() = 0;                              // 20
  virtual void SetUseHardwareCodec(bool enable) = 0;                   // 21
  virtual void Set4kShareEnable(bool enable) = 0;                      // 22
  virtual bool Get4kShareEnable() = 0;                                 // 23
  virtual void Set4kMainStreamEnable(bool enable) = 0;                 // 24
  virtual bool Get4kMainStreamEnable() = 0;                            // 25
  virtual void SetFrameLevelRateCtrlEnable(bool enable) = 0;           // 26
  virtual bool GetFrameLevelRateCtrlEnable() = 0;                      // 27
  virtual void SetHighPerformanceSubscribeMaxScore(int score) = 0;     // 28
  virtual int GetHighPerformanceSubscribeMaxScore() = 0;               // 29
  virtual void SetLowPerformanceSubscribeMaxScore(int score) = 0;      // 30
  virtual int GetLowPerformanceSubscribeMaxScore() = 0;                // 31
  virtual void SetSvcVisualControlEnable(bool enable) = 0;             // 32
  virtual bool GetSvcVisualControlEnable() = 0;                        // 33
  virtual void Set1080P60FpsEnable(bool enable) = 0;                   // 34
  virtual bool Get1080P60FpsEnable() = 0;                              // 35
  virtual int GetVideoStreamFps() = 0;                                 // 36
  virtual int GetShareStreamFps() = 0;                                 // 37
  virtual void SetVideoStreamFps(int fps) = 0;                         // 38
  virtual void SetShareStreamFps(int fps) = 0;                         // 39
  virtual bool GetNamePlateEnable() = 0;                               // 40
  virtual void SetNamePlateEnable(bool enable) = 0;                    // 41
  virtual void SetFrameLogEnable(bool enable) = 0;                     // 42
  virtual bool GetFrameLogEnable() = 0;                                // 43
  virtual void SetMaxFps(int fps) = 0;                                 // 44
  virtual int GetMaxFps() = 0;                                         // 45
  virtual void SetSmoothDataEnc720p1080pCoexist(bool enable) = 0;      // 46
  virtual bool GetSmoothDataEnc720p1080pCoexist() = 0;                 // 47
  virtual void SetDocumentSoftwareEncoder(bool enable) = 0;            // 48
  virtual bool GetDocumentSoftwareEncoder() = 0;                       // 49
  virtual void SetMediaCodecEnable(bool enable) = 0;                   // 50
  virtual bool GetMediaCodecEnable() = 0;                              // 51
};

}  // namespace marl::video_profile
