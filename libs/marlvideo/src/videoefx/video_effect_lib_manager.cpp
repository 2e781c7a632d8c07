/*
 * Loads the configured effect libraries, registers them by effect name and forwards requests made
 * by name to the matching library. An entry is registered only after Load and Init have both
 * succeeded; a failing one is undone and skipped. Look-ups in m_entries take no lock, so loading
 * has to be finished before effect threads create instances.
 */
#include <memory>

#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_log_output.h"

namespace videoefx {

// Never deleted, so no destructor runs at process exit while plug-in code may still be using the
// registry.
VideoEffectLibManager& VideoEffectLibManager::Instance() {
  static auto* instance = new VideoEffectLibManager();
  return *instance;
}

// A bad entry costs only itself: it is logged and the loop goes on. The result is 0 in any case,
// so IsRegistered is the way to see whether a name is available.
int VideoEffectLibManager::LoadLibs(const std::vector<VideoEffectLibData>& libs) {
  EFX_LOGI("Video Effect Lib Manager Load Libs, Size(%d)", static_cast<int>(libs.size()));
  int index = 0;
  for (const auto& data : libs) {
    // Counted before any check can skip the entry, so the logged index is the position in the
    // list. If the second of three entries has no name, the third is still logged as 2.
    const int at = index++;
    const char* name = data.name.c_str();
    const char* libName = data.lib_name.c_str();
    if (data.name.empty()) {
      EFX_LOGI("Video Effect Lib Manager Load Libs Failed For name empty, Index(%d)", at);
      continue;
    }
    if (data.lib_name.empty()) {
      EFX_LOGI("Video Effect Lib Manager Load Libs Failed For lib name empty, Index(%d), name(%s)", at, name);
      continue;
    }
    EFX_LOGI("Video Effect Lib Manager Load Libs, Index(%d), name(%s), Lib name(%s)", at, name, libName);
    auto lib = std::make_unique<VideoEffectLib>(data.lib_name);
    if (lib->Load() != 0) {
      EFX_LOGI("Video Effect Lib Manager Load Libs, Index(%d), name(%s), Lib name(%s) Failed For Load Lib Failed", at,
               name, libName);
      // Load may fail with the library already open, and the destructor does not close it. Unload
      // also copes with a library that never opened.
      lib->Unload();
      continue;
    }
    // Comes before Init so that lines written during ModuleInit already reach the host's log. The
    // result is ignored because the entry point is optional.
    lib->SetLogOutput(&EffectPluginLog);
    if (lib->Init(data.init_config, data.start_config) != 0) {
      EFX_LOGI("Video Effect Lib Manager Load Libs, Index(%d), name(%s), Lib name(%s) Failed For ModuleInit Failed",
               at, name, libName);
      // Gives the plug-in a chance to release what a failed ModuleInit had set up. It has to
      // precede Unload, which clears the pointer it calls through.
      lib->Uninit();
      lib->Unload();
      continue;
    }
    EFX_LOGI("Video Effect Lib Manager Load Libs, Index(%d), name(%s), Lib name(%s) Succeeded", at, name, libName);
    // A replaced entry's library stays open and kept: its code may still run.
    auto found = m_entries.find(data.name);
    // Saves the old pointer before the assignment below overwrites it. When two entries of one
    // list share a name, the later one is registered and the earlier one ends up here.
    if (found != m_entries.end()) m_superseded.push_back(found->second.lib);
    m_entries[data.name] = Entry{data, lib.release()};
  }
  return 0;
}

// The map's keys are not used for registration; data.name is. They do set the loading order, so if
// the records under "a" and "b" carry the same name, the one under "b" wins.
int VideoEffectLibManager::LoadLibsByMap(const std::map<std::string, VideoEffectLibData>& libs) {
  EFX_LOGI("Video Effect Lib Manager Load Libs By Map, Size(%d)", static_cast<int>(libs.size()));
  std::vector<VideoEffectLibData> list;
  list.reserve(libs.size());
  for (const auto& [key, data] : libs) list.push_back(data);
  return LoadLibs(list);
}

// The name is that of an exported function, not of an effect. Libraries are asked in order of
// effect name and the first that has it answers, so a function several plug-ins export comes from
// the first of them.
void* VideoEffectLibManager::GetFuncByName(const std::string& name) {
  if (name.empty()) {
    EFX_LOGI("Video Effect Lib Manager, Get Func By Name(%s) Failed For Name Null", name.c_str());
    return nullptr;
  }
  for (const auto& [effect, entry] : m_entries) {
    if (void* function = entry.lib->GetFunc(name)) {
      EFX_LOGI("Video Effect Lib Manager, Get Func By Name(%s) succeed lib_name(%s).", name.c_str(),
               entry.data.lib_name.c_str());
      return function;
    }
  }
  EFX_LOGI("Video Effect Lib Manager, Get Func By Name(%s) Failed Not Found Func", name.c_str());
  return nullptr;
}

int VideoEffectLibManager::SetEffectConfig(const std::string& effectName, const std::string& config) {
  const char* name = effectName.c_str();
  EFX_LOGI("Video Effect Lib Manager Set Effect Config, Effect Name(%s)", name);
  const auto found = m_entries.find(effectName);
  if (found == m_entries.end()) {
    EFX_LOGI("Video Effect Lib Manager Set Effect Config, Effect Name(%s) Failed For Not Found EffectLib", name);
    return -1;
  }
  found->second.data.start_config = config;
  // The library's copy is the one CreateInstance uses; the line above keeps the registry's record
  // in step with it.
  found->second.lib->SetStartConfig(config);
  EFX_LOGI("Video Effect Lib Manager Set Effect Config, Effect Name(%s) Succeeded", name);
  return 0;
}

// Null means an unknown name or a Start that failed; startConfig is then unchanged.
std::unique_ptr<VideoEffectHandle> VideoEffectLibManager::CreateInstance(const std::string& effectName,
                                                                         std::string& startConfig) {
  EFX_LOGI("Video Effect Lib Manager Create Instance, Effect Name(%s)", effectName.c_str());
  const auto found = m_entries.find(effectName);
  if (found == m_entries.end()) {
    EFX_LOGI("Video Effect Lib Manager Create Instance, Effect Name(%s) Failed For Not Found", effectName.c_str());
    return nullptr;
  }
  return found->second.lib->CreateInstance(effectName, startConfig);
}

// -1 covers both an unregistered effect and a library without ModuleIsEfxSupported.
int VideoEffectLibManager::IsEffectSupport(const std::string& effectName, const char* query) {
  const char* name = effectName.c_str();
  EFX_LOGI("Video Effect Lib Manager Is Effect Support, Effect Name(%s)", name);
  const auto found = m_entries.find(effectName);
  if (found == m_entries.end()) {
    EFX_LOGI("Video Effect Lib Manager Is Effect Support, Effect Name(%s) Not Found", name);
    return -1;
  }
  const int result = found->second.lib->IsEfxSupported(query);
  EFX_LOGI("Video Effect Lib Manager Is Effect Support, Effect Name(%s) Result(%d)", name, result);
  return result;
}

// The libraries stay open and registered afterwards.
void VideoEffectLibManager::QuitAllLibs() {
  EFX_LOGI("Video Effect Lib Manager, All Lib Quit Begin.");
  for (const auto& [effect, entry] : m_entries) entry.lib->Quit();
  EFX_LOGI("Video Effect Lib Manager, All Lib Quit End.");
}

}  // namespace videoefx
