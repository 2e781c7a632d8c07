/*
 * Backs the video profile interface with stored settings and a few values held in memory for quick
 * answers. The private helpers write and read by string key for bool and int values, while device
 * performance rests on CPU figures and a table of limits. OnStart has to run before the in-memory
 * values mean anything; until then they hold the initialisers below, which are zero, false and a
 * null table. Listeners connect to a signals object that lives inside the module.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marl/video_profile/video_profile.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video_profile {

using marl::video_profile::DevicePerformanceLevel;
using marl::video_profile::DevicePerformanceLimit;
using marl::video_profile::DumpConfig;
using marl::video_profile::HardwareType;
using marl::video_profile::ShareMode;
using marl::video_profile::VideoProfileSignals;

// The video profile module over the framework's profile store. The CPU values
// and the performance limits are read once in OnStart and published whole;
// the hardware and frame-log switches are in-memory copies loaded there.
class VideoProfileImpl final : public marl::video_profile::VideoProfile,
                               public std::enable_shared_from_this<VideoProfileImpl> {
 public:
  // Both callables must be set before they are invoked, since calling an empty std::function
  // throws std::bad_function_call.
  struct CpuProbe {
    std::function<int()> maxFrequency;
    std::function<int()> counts;
  };

  // The class derives from enable_shared_from_this, so the object must already be owned by a
  // std::shared_ptr when shared_from_this is called; inside a constructor that call would throw
  // std::bad_weak_ptr.
  VideoProfileImpl();
  // With the CPU values of `probe` instead of the platform's.
  explicit VideoProfileImpl(CpuProbe probe);
  ~VideoProfileImpl() override;

  void OnStart() override;
  void OnStop() override;

  // Points into the module itself, so the result is not null and must not be used after the module
  // is gone.
  VideoProfileSignals* GetSignals() override { return &m_signals; }
  DevicePerformanceLevel GetDevicePerformanceLevel() override;
  void SetHardwareEnable(bool enable) override;
  bool GetHardwareEnable() override { return m_hardwareEnable.load(); }
  void SetYuv444Enable(bool enable) override;
  bool GetYuv444Enable() override;
  void SetYuv444StandardEnable(bool enable) override;
  bool GetYuv444StandardEnable() override;
  void SetShareModeConfig(ShareMode mode) override;
  ShareMode GetShareModeConfig() override;
  DumpConfig GetDumpConfig() override;
  void SetHardwareType(HardwareType type) override;
  HardwareType GetHardwareType() override;
  void SetH265EncodeEnable(bool enable) override;
  bool GetH265EncodeEnable() override;
  void SetUseHardwareCodec(bool enable) override;
  void Set4kShareEnable(bool enable) override;
  bool Get4kShareEnable() override;
  void Set4kMainStreamEnable(bool enable) override;
  bool Get4kMainStreamEnable() override;
  void SetFrameLevelRateCtrlEnable(bool enable) override;
  bool GetFrameLevelRateCtrlEnable() override;
  void SetHighPerformanceSubscribeMaxScore(int score) override;
  int GetHighPerformanceSubscribeMaxScore() override;
  void SetLowPerformanceSubscribeMaxScore(int score) override;
  int GetLowPerformanceSubscribeMaxScore() override;
  void SetSvcVisualControlEnable(bool enable) override;
  bool GetSvcVisualControlEnable() override;
  void Set1080P60FpsEnable(bool enable) override;
  bool Get1080P60FpsEnable() override;
  int GetVideoStreamFps() override;
  int GetShareStreamFps() override;
  void SetVideoStreamFps(int fps) override;
  void SetShareStreamFps(int fps) override;
  bool GetNamePlateEnable() override;
  void SetNamePlateEnable(bool enable) override;
  void SetFrameLogEnable(bool enable) override;
  bool GetFrameLogEnable() override { return m_frameLogEnable.load(); }
  void SetMaxFps(int fps) override;
  int GetMaxFps() override;
  void SetSmoothDataEnc720p1080pCoexist(bool enable) override;
  bool GetSmoothDataEnc720p1080pCoexist() override;
  void SetDocumentSoftwareEncoder(bool enable) override;
  bool GetDocumentSoftwareEncoder() override;
  void SetMediaCodecEnable(bool enable) override;
  bool GetMediaCodecEnable() override;

 private:
  using LimitMap = std::map<DevicePerformanceLevel, std::vector<DevicePerformanceLimit>>;

  void WriteBool(const std::string& key, bool value, const std::string& logLine);
  void WriteInt(const std::string& key, int value, const std::string& logLine);
  // The int read of `key` (preset `preset`), logged with `getName` unless empty.
  int ReadInt(const std::string& key, int preset, const char* getName);

  CpuProbe m_probe;
  // The two CPU values are separate atomics: loading both gives two valid numbers, but not one
  // consistent pair if a write falls between the loads.
  std::atomic<int> m_cpuMaxFrequency{0};
  std::atomic<int> m_cpuCounts{0};
  // Null until the first publish. A reader should load the pointer once and work on that copy,
  // which keeps its map alive even if a newer one is stored meanwhile. The map is const, so a
  // change means building and storing a new one.
  std::shared_ptr<const LimitMap> m_limits;  // read and published with std::atomic_load/store
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::atomic<bool> m_hardwareEnable{false};
  VideoProfileSignals m_signals;
  std::atomic<bool> m_frameLogEnable{false};
};

// The app types the module is registered for; the empty text is the main
// application.
const std::set<std::string>& VideoProfileAppTypes();

}  // namespace marl::business::talk::media::video_profile
