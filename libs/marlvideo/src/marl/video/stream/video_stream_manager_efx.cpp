// The effects framework's configuration and the graph's effects filters.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video/efx/ai_effect_functions.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace {

constexpr const char* kDirectOut = "direct_out";

}  // namespace

bool VideoStreamManager::ReadEfxTestConfig(std::string& config) {
  std::string path;
  marl::base::profile::ProfileGet("video.efx.config_file", path);
  if (path.empty()) {
    m_logger->Info("Efx Test Json File Read Config Empty");
    return false;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    m_logger->Info("Efx Test Json File[{}] Not Exist", path);
    return false;
  }
  m_logger->Info("Efx Test Json File[{}] Exist, Use Test Json File", path);
  // A file that is not JSON would hand the framework a text it cannot use:
  // the given configuration goes on instead.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    config = marl::serialize::ToJsonString(marl::base::json::Parse(text.str()));
  } catch (const std::exception&) {
    m_logger->Warn("Efx Test Json File[{}] Not Valid, Use Given Config", path);
    return false;
  }
  return true;
}

void VideoStreamManager::InitEfx(const std::string& config) {
  m_logger->Info("InitEfxConfig, config:[{}]", config);
  efx::SetEfxLogCallback();
  std::string chosen = config;
  std::string test;
  if (ReadEfxTestConfig(test)) chosen = test;
  marl::base::threading::Fiber::Await([chosen] { efx::InitEfxModule(chosen); },
                                      marl::base::threading::Fiber::GetWorkerExecutor(), "VideoStreamManager.InitEfx");
  AiEffectFunctions::Instance().Init();
  // A repeated initialisation shuts the earlier processor down first.
  if (m_maskToGray) {
    m_maskToGray->Release();
    m_maskToGray->Destroy();
  }
  m_maskToGray = videoefx::VideoEfxCreateMaskToGray();
}

void VideoStreamManager::SetEffectConfig(const std::string& effectName, const std::string& config) {
  m_logger->Info("VideoStreamManager::SetEffectConfig, effectName = {}, config = {}", effectName, config);
  videoefx::VideoEfxSetEffectConfig(effectName.c_str(), config.c_str());
}

void VideoStreamManager::SetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) {
  m_logger->Info("VideoStreamManager::SetEffectEnable, groupName = {}, effectName = {}, isEnable= {}", groupName,
                 effectName, enable);
  videoefx::VideoEfxSetEffectEnable(groupName.c_str(), effectName.c_str(), enable);
}

std::vector<std::shared_ptr<EfxFilterStream>> VideoStreamManager::DirectOutFilters() const {
  std::vector<std::shared_ptr<EfxFilterStream>> filters;
  std::unordered_map<int, std::shared_ptr<VideoStream>> nodes;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    nodes = m_nodeMap;
  }
  for (const auto& [id, node] : nodes) {
    if (!node || node->GetStreamType() != VideoStreamType::EfxFilter) continue;
    auto efx = std::dynamic_pointer_cast<EfxFilterStream>(node);
    if (efx && efx->GetGroupName() == kDirectOut) filters.push_back(efx);
  }
  return filters;
}

void VideoStreamManager::LocalSetEffectConfig(const std::string& effectName, const std::string& config) {
  m_logger->Info("VideoStreamManager::LocalSetEffectConfig, effectName = {}, config = {}", effectName, config);
  SetEffectConfig(effectName, config);
  for (const auto& filter : DirectOutFilters()) filter->SetEffectConfig(effectName, config);
}

void VideoStreamManager::LocalSetEffectEnable(const std::string& effectName, bool enable) {
  m_logger->Info("VideoStreamManager::LocalSetEffectEnable, effectName = {}, isEnable = {}", effectName, enable);
  SetEffectEnable(kDirectOut, effectName, enable);
  for (const auto& filter : DirectOutFilters()) {
    if (enable) {
      filter->StartEffect(effectName);
    } else {
      filter->StopEffect(effectName);
    }
  }
}

void VideoStreamManager::LocalSetParam(const std::string& effectName, const std::string& param) {
  m_logger->Info("VideoStreamManager::LocalSetParam, effectName = {}, param = {}", effectName, param);
  for (const auto& filter : DirectOutFilters()) filter->SetParam(effectName, param);
}

bool VideoStreamManager::IsEffectSupport(const std::string& effectName, const std::string& supportEffect) {
  const bool result = videoefx::VideoEfxIsEffectSupport(effectName.c_str(), supportEffect.c_str()) == 0;
  m_logger->Info("VideoStreamManager::IsEffectSupport, effectName = {}, supportEffect = {}, result = {}", effectName,
                 supportEffect, result);
  return result;
}

}  // namespace marl::business::talk::media::video
