#include "marl/video_profile/video_profile_impl.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <utility>

#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/platform/cpu_info.h"
#include "marl/base/profile/profile.h"
#include "marl/video_profile/share_settings.h"

namespace marl::business::talk::media::video_profile {

using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;

namespace {

// One level's limits from the JSON text of `key`; empty when missing or unusable.
std::vector<DevicePerformanceLimit> ReadLimits(const std::string& key, marl::base::log::Logger& logger) {
  std::vector<DevicePerformanceLimit> limits;
  std::string text;
  if (!ProfileGet(key, text)) {
    logger.Warn("System device performance levels get failed");
    return limits;
  }
  const auto value = nlohmann::json::parse(text, nullptr, false, false);
  if (value.is_null()) return limits;
  if (!value.is_array()) {
    const std::string what = std::string("[json.exception.type_error.302] type must be array, but is ") +
                             (value.is_discarded() ? "discarded" : value.type_name());
    marl::base::log::LogManager::GetCommonLogger("marl.base.json")
        ->Warn("GetJsonValue raise exception: what:[{}]", what);
    return limits;
  }
  for (const auto& element : value) {
    DevicePerformanceLimit limit;
    marl::base::json::GetJsonValue(element, "frequency", limit.frequency);
    marl::base::json::GetJsonValue(element, "core", limit.core);
    limits.push_back(limit);
  }
  return limits;
}

}  // namespace

VideoProfileImpl::VideoProfileImpl()
    : VideoProfileImpl(CpuProbe{marl::base::platform::GetCpuMaxFrequency, marl::base::platform::GetCpuCounts}) {}

VideoProfileImpl::VideoProfileImpl(CpuProbe probe)
    : m_probe(std::move(probe)), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_profile")) {}

VideoProfileImpl::~VideoProfileImpl() = default;

void VideoProfileImpl::OnStart() {
  const std::pair<DevicePerformanceLevel, const char*> levels[] = {
      {DevicePerformanceLevel::kVeryLow, "meeting.device_performance.very_low"},
      {DevicePerformanceLevel::kLow, "meeting.device_performance.low"},
      {DevicePerformanceLevel::kMedium, "meeting.device_performance.medium"},
      {DevicePerformanceLevel::kHigh, "meeting.device_performance.high"},
  };
  auto limits = std::make_shared<LimitMap>();
  for (const auto& [level, key] : levels) limits->emplace(level, ReadLimits(key, *m_logger));
  m_cpuMaxFrequency = m_probe.maxFrequency ? m_probe.maxFrequency() : 0;
  m_cpuCounts = m_probe.counts ? m_probe.counts() : 0;
  std::atomic_store(&m_limits, std::shared_ptr<const LimitMap>(std::move(limits)));

  int hardware = 0;
  const bool hardwareFound = ProfileGet("video.hardware_enable", hardware);
  m_logger->Info("VideoProfileImpl::OnStart get enable result = [{}], hardware = [{}]", hardwareFound, hardware);
  m_hardwareEnable = hardware != 0;
  int frameLog = 0;
  const bool frameLogFound = ProfileGet("video.frame_log_enable", frameLog);
  m_logger->Info("VideoProfileImpl::OnStart get enable result = [{}], frame_log_enable = [{}]", frameLogFound,
                 frameLog);
  m_frameLogEnable = frameLog != 0;
}

void VideoProfileImpl::OnStop() {}

DevicePerformanceLevel VideoProfileImpl::GetDevicePerformanceLevel() {
  const auto limits = std::atomic_load(&m_limits);
  if (!limits || limits->empty()) {
    m_logger->Warn("Device performance levels not set");
    return DevicePerformanceLevel::kInvalid;
  }
  const int frequency = m_cpuMaxFrequency;
  const int cores = m_cpuCounts;
  for (auto level : {DevicePerformanceLevel::kHigh, DevicePerformanceLevel::kMedium, DevicePerformanceLevel::kLow,
                     DevicePerformanceLevel::kVeryLow}) {
    auto it = limits->find(level);
    if (it == limits->end() || it->second.empty()) {
      m_logger->Info("Device performance match with not set, sys: [{}] [{}], level: [{}]", frequency, cores,
                     static_cast<int>(level));
      return level;
    }
    for (const auto& limit : it->second) {
      if (frequency >= limit.frequency && cores >= limit.core) {
        m_logger->Info("Device performance match, limit: [{}] [{}], sys: [{}] [{}], level: [{}]", limit.frequency,
                       limit.core, frequency, cores, static_cast<int>(level));
        return level;
      }
    }
  }
  return DevicePerformanceLevel::kInvalid;
}

void VideoProfileImpl::WriteBool(const std::string& key, bool value, const std::string& logLine) {
  m_logger->Info(logLine);
  ProfileSet(key, value);
}

void VideoProfileImpl::WriteInt(const std::string& key, int value, const std::string& logLine) {
  m_logger->Info(logLine);
  ProfileSet(key, value);
}

int VideoProfileImpl::ReadInt(const std::string& key, int preset, const char* getName) {
  int value = preset;
  ProfileGet(key, value);
  if (getName != nullptr) m_logger->Info("{}: [{}]", getName, value);
  return value;
}

void VideoProfileImpl::SetHardwareEnable(bool enable) {
  m_logger->Info("VideoProfileImpl::SetHardwareEnable = [{}]", enable);
  m_hardwareEnable = enable;
  ProfileSet("video.hardware_enable", enable);
}

void VideoProfileImpl::SetYuv444Enable(bool enable) {
  WriteBool("video.enable_yuv444_send", enable, fmt::format("{}: [{}]", "SetYuv444Enable", enable));
}

bool VideoProfileImpl::GetYuv444Enable() {
  bool value = false;
  ProfileGet("video.enable_yuv444_send", value);
  return value;
}

void VideoProfileImpl::SetYuv444StandardEnable(bool enable) {
  WriteBool("video.h265_yuv444_standard", enable, fmt::format("{}: [{}]", "SetYuv444StandardEnable", enable));
}

bool VideoProfileImpl::GetYuv444StandardEnable() {
  bool value = false;
  ProfileGet("video.h265_yuv444_standard", value);
  return value;
}

void VideoProfileImpl::SetShareModeConfig(ShareMode mode) {
  WriteInt(kShareModeKey, static_cast<int>(mode), fmt::format("SetShareModeConfig: [{}]", static_cast<int>(mode)));
  m_signals.onShareModeConfigChanged(mode);
}

ShareMode VideoProfileImpl::GetShareModeConfig() {
  return static_cast<ShareMode>(ReadShareMode(ReadInt(kShareModeKey, 0, "GetShareModeConfig")));
}

DumpConfig VideoProfileImpl::GetDumpConfig() {
  DumpConfig config;
  ProfileGet("video.dump.auto_dump_since_talk_start", config.autoDumpSinceTalkStart);
  ProfileGet("video.dump.auto_dump_path", config.autoDumpPath);
  m_logger->Info("GetDumpConfig, autoDumpPath={} autoDumpSinceTalkStart={}", config.autoDumpPath,
                 config.autoDumpSinceTalkStart);
  return config;
}

void VideoProfileImpl::SetHardwareType(HardwareType type) {
  WriteInt("video.hardware_type", static_cast<int>(type),
           fmt::format("[mod:config][ev:SetHardwareType] type:{}", static_cast<int>(type)));
}

HardwareType VideoProfileImpl::GetHardwareType() {
  return static_cast<HardwareType>(ReadInt("video.hardware_type", 0, nullptr));
}

void VideoProfileImpl::SetH265EncodeEnable(bool enable) {
  WriteBool("video.h265_encode_enable", enable, fmt::format("SetH265EncodeEnable: [{}]", enable));
}
bool VideoProfileImpl::GetH265EncodeEnable() {
  return ReadInt("video.h265_encode_enable", 1, "GetH265EncodeEnable") != 0;
}

void VideoProfileImpl::SetUseHardwareCodec(bool enable) {
  WriteBool("video.use_hardware_codec", enable, fmt::format("SetUseHardwareCodec, enable = {}", enable));
}

void VideoProfileImpl::Set4kShareEnable(bool enable) {
  WriteBool("video.4kshare_enable", enable, fmt::format("Set4kShareEnable: [{}]", enable));
}
bool VideoProfileImpl::Get4kShareEnable() { return ReadInt("video.4kshare_enable", 0, "Get4kShareEnable") != 0; }

void VideoProfileImpl::Set4kMainStreamEnable(bool enable) {
  WriteBool("video.4k_mainstream_enable", enable,
            fmt::format("[mod:config][ev:Set4kMainStreamEnable] enable:{}", enable));
}
bool VideoProfileImpl::Get4kMainStreamEnable() {
  return ReadInt("video.4k_mainstream_enable", 0, "Get4kMainStreamEnable") != 0;
}

void VideoProfileImpl::SetFrameLevelRateCtrlEnable(bool enable) {
  WriteBool("video.frame_level_rate_ctrl_enable", enable, fmt::format("SetFrameLevelRateCtrlEnable: [{}]", enable));
}
bool VideoProfileImpl::GetFrameLevelRateCtrlEnable() {
  return ReadInt("video.frame_level_rate_ctrl_enable", 1, "GetFrameLevelRateCtrlEnable") != 0;
}

void VideoProfileImpl::SetHighPerformanceSubscribeMaxScore(int score) {
  WriteInt("video.subscribe.max_score.high_performance", score,
           fmt::format("SetHighPerformanceSubscribeMaxScore: {}", score));
}
int VideoProfileImpl::GetHighPerformanceSubscribeMaxScore() {
  return ReadInt("video.subscribe.max_score.high_performance", 0, nullptr);
}

void VideoProfileImpl::SetLowPerformanceSubscribeMaxScore(int score) {
  WriteInt("video.subscribe.max_score.low_performance", score,
           fmt::format("SetLowPerformanceSubscribeMaxScore: {}", score));
}
int VideoProfileImpl::GetLowPerformanceSubscribeMaxScore() {
  return ReadInt("video.subscribe.max_score.low_performance", 0, nullptr);
}

void VideoProfileImpl::SetSvcVisualControlEnable(bool enable) {
  WriteBool("video.svc_visual_control_enable", enable, fmt::format("SetSvcVisualControlEnable: [{}]", enable));
}
bool VideoProfileImpl::GetSvcVisualControlEnable() {
  return ReadInt("video.svc_visual_control_enable", 0, "GetSvcVisualControlEnable") != 0;
}

void VideoProfileImpl::Set1080P60FpsEnable(bool enable) {
  WriteBool("video.1080p60fps_enable", enable, fmt::format("Set1080P60FpsEnable: [{}]", enable));
}
bool VideoProfileImpl::Get1080P60FpsEnable() {
  return ReadInt("video.1080p60fps_enable", 0, "Get1080P60FpsEnable") != 0;
}

int VideoProfileImpl::GetVideoStreamFps() { return ReadInt(kVideoStreamFpsKey, 0, "GetVideoStreamFps"); }
int VideoProfileImpl::GetShareStreamFps() { return ReadInt(kShareStreamFpsKey, 0, "GetShareStreamFps"); }
void VideoProfileImpl::SetVideoStreamFps(int fps) {
  WriteInt(kVideoStreamFpsKey, fps, fmt::format("SetVideoStreamFps: [{}]", fps));
}
void VideoProfileImpl::SetShareStreamFps(int fps) {
  WriteInt(kShareStreamFpsKey, fps, fmt::format("SetShareStreamFps: [{}]", fps));
}

bool VideoProfileImpl::GetNamePlateEnable() {
  return ReadInt(kNamePlateEnableKey, 0, "GetNamePlateEnable") != 0;
}
void VideoProfileImpl::SetNamePlateEnable(bool enable) {
  WriteBool(kNamePlateEnableKey, enable, fmt::format("SetNamePlateEnable: [{}]", enable));
}

void VideoProfileImpl::SetFrameLogEnable(bool enable) {
  m_logger->Info("SetFrameLogEnable: [{}]", enable);
  m_frameLogEnable = enable;
  ProfileSet("video.frame_log_enable", enable);
}

void VideoProfileImpl::SetMaxFps(int fps) { WriteInt("video.max_fps", fps, fmt::format("SetMaxFps: [{}]", fps)); }
int VideoProfileImpl::GetMaxFps() { return ReadInt("video.max_fps", 60, "GetMaxFps"); }

void VideoProfileImpl::SetSmoothDataEnc720p1080pCoexist(bool enable) {
  WriteBool("video.smooth_data_enc_720p_1080p", enable,
            fmt::format("SetSmoothDataEnc720p1080pCoexist: [{}]", enable));
}
bool VideoProfileImpl::GetSmoothDataEnc720p1080pCoexist() {
  return ReadInt("video.smooth_data_enc_720p_1080p", 0, "GetSmoothDataEnc720p1080pCoexist") != 0;
}

void VideoProfileImpl::SetDocumentSoftwareEncoder(bool enable) {
  WriteBool("video.document_software_encoder", enable, fmt::format("SetDocumentSoftwareEncoder: [{}]", enable));
}
bool VideoProfileImpl::GetDocumentSoftwareEncoder() {
  return ReadInt("video.document_software_encoder", 0, "GetDocumentSoftwareEncoder") != 0;
}

void VideoProfileImpl::SetMediaCodecEnable(bool enable) {
  WriteBool("video.media_codec_enable", enable, fmt::format("SetMediaCodecEnable: [{}]", enable));
}
bool VideoProfileImpl::GetMediaCodecEnable() {
  return ReadInt("video.media_codec_enable", 1, "GetMediaCodecEnable") != 0;
}

const std::set<std::string>& VideoProfileAppTypes() {
  static const std::set<std::string> types{"zm",        "ovo",   "zmt",      "zmr",      "ovoPhone", "whiteBoard",
                                           "castScreen", "osd",  "hardware", "agent",    "zmk",      "zmrSlave",
                                           "transcode", "castScreenSlave", "assist", ""};
  return types;
}

}  // namespace marl::business::talk::media::video_profile
