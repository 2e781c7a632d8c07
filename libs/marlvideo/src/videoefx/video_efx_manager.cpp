/*
 * Turns a JSON configuration into loaded effect libraries and registered effect groups, and gives
 * out effect modules for those groups. A public operation packs its arguments into a message, and
 * Send blocks until the manager's own thread has run the matching Deal slot, so the state flags
 * and the library and group managers are used from one thread here. Init creates that thread and
 * must come first; without it calls come back with 10010 or null. The life cycle runs once: after
 * a completed Uninit, a further Init is refused.
 */
#include "videoefx/video_efx_manager.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "rtckit/rtc_base/thread.h"
#include "videoefx/time_record_manager.h"
#include "videoefx/deal_message_handler.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/video_effect_module.h"

namespace videoefx {

namespace {

using Json = nlohmann::json;

// A missing key and a value of another type both give an empty text, which the callers treat as
// absent: a name of 5 is handled like no name at all.
std::string TextOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a value of whatever type as compact JSON text: an object stays {"a":1}, a string keeps
// its quotes, and a missing key reads the same as an explicit null. Invalid UTF-8 is replaced,
// because the library's default would throw.
std::string Serialised(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return "null";
  return found->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Checks only that the entry is an object; empty names are left for the caller to refuse. An
// effect is enabled by a literal true alone, so 1 or "true" leaves it off.
int GetVideoEffectLibDataFromJson(const Json& module, VideoEffectLibData& data, bool& enable) {
  if (!module.is_object()) {
    EFX_LOGI("Get Video Effect Lib Data From Json, module json not object");
    return -1;
  }
  data.name = TextOf(module, "name");
  data.lib_name = TextOf(module, "lib_name");
  data.init_config = Serialised(module, "init_config");
  data.start_config = Serialised(module, "start_config");
  const auto found = module.find("enable");
  enable = found != module.end() && found->is_boolean() && found->get<bool>();
  return 0;
}

// Builds a group's effect list in array order and adds its libraries to the map that the groups
// share, so when two groups name the same effect, the entry read last holds for both. Faulty
// entries are skipped and the rest still counts; modules that are no array leave the list empty.
void GetEffectGroupInfoFromJson(const std::string& groupName, const Json& modules,
                                std::map<std::string, VideoEffectLibData>& libs,
                                std::vector<EffectGroupItem>& effects) {
  if (groupName.empty()) {
    EFX_LOGI("Get Effect Group Info, Group Name Empty");
    return;
  }
  const char* name = groupName.c_str();
  effects.clear();
  if (!modules.is_array()) {
    EFX_LOGI("Get Effect Group Info name(%s), modules jsons not array, Clear Group Info", name);
    return;
  }
  const int size = static_cast<int>(modules.size());
  EFX_LOGI("Get Effect Group Info name(%s), modules jsons array size(%d)", name, size);
  int index = 0;
  for (const auto& module : modules) {
    const int at = index++;
    VideoEffectLibData data;
    bool enable = false;
    if (GetVideoEffectLibDataFromJson(module, data, enable) != 0) {
      EFX_LOGI("Get Effect Group Info name(%s), modules jsons array size(%d), index(%d) Get Effect Lib Data Failed",
               name, size, at);
      continue;
    }
    if (data.name.empty()) {
      EFX_LOGI("Get Effect Group Info name(%s), modules jsons array size(%d), index(%d) Module Name Empty", name, size,
               at);
      continue;
    }
    if (data.lib_name.empty()) {
      EFX_LOGI("Get Effect Group Info name(%s), modules jsons array size(%d), index(%d) Lib Name Empty", name, size,
               at);
      continue;
    }
    EFX_LOGI(
        "Get Effect Group Info name(%s), modules jsons array size(%d), index(%d) Module , Name(%s) Lib Name(%s), "
        "Enable(%d)",
        name, size, at, data.name.c_str(), data.lib_name.c_str(), enable ? 1 : 0);
    const std::string effect = data.name;
    libs[effect] = std::move(data);
    // A repeated effect replaces the earlier entry and takes the later place: a, b, a ends as b, a
    // with the flag of the second a. The list thus holds no name twice, and the search can stop at
    // the first hit, which it must, as erase invalidates the iterator.
    for (auto it = effects.begin(); it != effects.end(); ++it) {
      if (it->effect_name == effect) {
        effects.erase(it);
        break;
      }
    }
    effects.push_back({effect, enable});
  }
}

}  // namespace

namespace video_efx_manager_message {

// One synchronous message to the manager's thread: the data names the
// manager and carries the arguments (pointers into the caller's frame, safe
// as the send waits); the handler calls the manager's Deal slot and stores the
// result, which stays 10010 when the message is never handled.
class MessageDataWithResult : public rtc::MessageData {
 public:
  explicit MessageDataWithResult(VideoEfxManagerBase* manager) : target(manager) {}
  VideoEfxManagerBase* target;  // the manager
  int result = kMessageNotDelivered;
};

class InitMessageData : public MessageDataWithResult {
 public:
  InitMessageData(VideoEfxManagerBase* manager, std::string config)
      : MessageDataWithResult(manager), config(std::move(config)) {}
  std::string config;
};
class UninitMessageData : public MessageDataWithResult {
 public:
  using MessageDataWithResult::MessageDataWithResult;
};
class SetEffectConfigMessageData : public MessageDataWithResult {
 public:
  SetEffectConfigMessageData(VideoEfxManagerBase* manager, const std::string* effectName, const std::string* config)
      : MessageDataWithResult(manager), effectName(effectName), config(config) {}
  const std::string* effectName;
  const std::string* config;
};
class SetEffectEnableMessageData : public MessageDataWithResult {
 public:
  SetEffectEnableMessageData(VideoEfxManagerBase* manager, const std::string* groupName, const std::string* effectName,
                             int enable)
      : MessageDataWithResult(manager), groupName(groupName), effectName(effectName), enable(enable) {}
  const std::string* groupName;
  const std::string* effectName;
  int enable;
};
class IsEffectSupportMessageData : public MessageDataWithResult {
 public:
  IsEffectSupportMessageData(VideoEfxManagerBase* manager, const std::string* effectName,
                             const std::string* supportedEffect)
      : MessageDataWithResult(manager), effectName(effectName), supportedEffect(supportedEffect) {}
  const std::string* effectName;
  const std::string* supportedEffect;
};
class CreateEffectMessageData : public MessageDataWithResult {
 public:
  CreateEffectMessageData(VideoEfxManagerBase* manager, std::string groupName)
      : MessageDataWithResult(manager), groupName(std::move(groupName)) {}
  std::string groupName;
  // Filled in by the handler. It stays null when the message is not handled, so CreateEffect needs
  // no separate look at the result.
  IVideoEffectModule* module = nullptr;
};
class DestoryEffectMessageData : public MessageDataWithResult {
 public:
  DestoryEffectMessageData(VideoEfxManagerBase* manager, IVideoEffectModule* module)
      : MessageDataWithResult(manager), module(module) {}
  std::string name;
  IVideoEffectModule* module;
};
class GetFuncMessageData : public MessageDataWithResult {
 public:
  GetFuncMessageData(VideoEfxManagerBase* manager, const std::string* name)
      : MessageDataWithResult(manager), name(name) {}
  const std::string* name;
  void* function = nullptr;
};

class InitMessageHandler : public DealMessageHandler<InitMessageData> {
  int Deal(InitMessageData& d) override { return d.target->DealInit(d.config); }
};
class UninitMessageHandler : public DealMessageHandler<UninitMessageData> {
  int Deal(UninitMessageData& d) override {
    d.target->DealUninit();
    return 0;
  }
};
class SetEffectConfigMessageHandler : public DealMessageHandler<SetEffectConfigMessageData> {
  int Deal(SetEffectConfigMessageData& d) override {
    // The library manager's answer is dropped and 0 stored, as the public call returns nothing;
    // the enable handler below does the same.
    d.target->DealSetEffectConfig(std::string(*d.effectName), std::string(*d.config));
    return 0;
  }
};
class SetEffectEnableMessageHandler : public DealMessageHandler<SetEffectEnableMessageData> {
  int Deal(SetEffectEnableMessageData& d) override {
    d.target->DealSetEffectEnable(std::string(*d.groupName), std::string(*d.effectName), d.enable != 0);
    return 0;
  }
};
class IsEffectSupportMessageHandler : public DealMessageHandler<IsEffectSupportMessageData> {
  int Deal(IsEffectSupportMessageData& d) override {
    return d.target->DealIsEffectSupport(*d.effectName, *d.supportedEffect);
  }
};
class CreateEffectMessageHandler : public DealMessageHandler<CreateEffectMessageData> {
  int Deal(CreateEffectMessageData& d) override {
    d.module = d.target->DealCreateEffect(d.groupName);
    return 0;
  }
};
class DestoryEffectMessageHandler : public DealMessageHandler<DestoryEffectMessageData> {
  int Deal(DestoryEffectMessageData& d) override {
    if (d.module) {
      d.target->DealDestoryEffect(d.module);
      d.module = nullptr;
    }
    return 0;
  }
};
class GetFuncMessageHandler : public DealMessageHandler<GetFuncMessageData> {
  int Deal(GetFuncMessageData& d) override {
    d.function = d.target->DealGetFunc(*d.name);
    return 0;
  }
};

}  // namespace video_efx_manager_message

namespace message = video_efx_manager_message;

// Fills config and returns 0, or gives -1 for an empty text, -2 for one that is no JSON array and
// -3 for an empty array. Faulty groups are skipped one by one, so 0 is possible with no usable
// group at all.
int ParseEfxConfig(const std::string& text, EfxConfig& config) {
  if (text.empty()) {
    EFX_LOGI("Video Efx Manager, My Init Failed For efx manager json Empty");
    return -1;
  }
  // A text that is no JSON is no array either.
  Json root = Json::parse(text, nullptr, false, false);
  // With exceptions switched off, the parser marks bad input as discarded instead of throwing.
  // Comments inside the text count as bad input too.
  if (root.is_discarded() || !root.is_array()) {
    EFX_LOGI("Video Efx Manager, My Init Failed For efx manager json Paser Not Array");
    return -2;
  }
  EFX_LOGI("Video Efx Manager, My Init efx manager json Paser Array Size(%d)", static_cast<int>(root.size()));
  if (root.empty()) {
    EFX_LOGI("Video Efx Manager, My Init Failed For efx manager json Paser Array Empty");
    return -3;
  }
  int index = 0;
  for (const auto& group : root) {
    const int at = index++;
    if (!group.is_object()) {
      EFX_LOGI("Video Efx Manager, My Init, efx manager json index(%d) not object", at);
      continue;
    }
    const std::string name = TextOf(group, "name");
    EFX_LOGI("Video Efx Manager, My Init, efx manager json index(%d) name(%s)", at, name.c_str());
    if (name.empty()) {
      EFX_LOGI("Video Efx Manager, My Init, efx manager json index(%d) Group Name is empty ", at);
      continue;
    }
    // -1 stands for no usable rate. 30 is taken as it is; 3000000000 exceeds the int range and
    // 29.97 is no integer, so both leave -1. A negative integer such as -5 is kept.
    int rate = -1;
    const auto found = group.find("max_frame_rate");
    // The unsigned test has to come first: the JSON library also reports unsigned values as
    // integers, and one above the int64 range would turn negative if read through the other
    // branch.
    if (found != group.end() && found->is_number_unsigned()) {
      const auto value = found->get<uint64_t>();
      if (value <= INT32_MAX) rate = static_cast<int>(value);
    } else if (found != group.end() && found->is_number_integer()) {
      const auto value = found->get<int64_t>();
      if (value >= INT32_MIN && value <= INT32_MAX) rate = static_cast<int>(value);
    }
    EFX_LOGI("Video Efx Manager, My Init, efx manager json index(%d) name(%s), Max Frame Rate(%d)", at, name.c_str(),
             rate);
    // A group name that occurs again overwrites the earlier rate and effects, but the libraries
    // the earlier group added stay in config.libs.
    auto& entry = config.groups[name];
    entry.name = name;
    entry.max_frame_rate = rate;
    entry.effects.clear();
    const auto modules = group.find("modules");
    GetEffectGroupInfoFromJson(name, modules != group.end() ? *modules : Json(), config.libs, entry.effects);
  }
  return 0;
}

// Allocated once and not destroyed at program exit, so static destruction cannot pull it away from
// code still using it. Ending the worker thread is therefore up to Uninit.
VideoEfxManager& VideoEfxManager::Instance() {
  static auto* instance = new VideoEfxManager();
  return *instance;
}

VideoEfxManager::VideoEfxManager() = default;
VideoEfxManager::~VideoEfxManager() = default;

// Runs a message on the manager's thread and waits for it; without a thread it returns the preset
// 10010 at once. The running number, 1 to 0xFFFFFE and then 1 again, serves as the message id.
int VideoEfxManager::Send(rtc::MessageHandler& handler, message::MessageDataWithResult& data) {
  rtc::Thread* thread = nullptr;
  int count = 0;
  {
    std::lock_guard lock(m_threadMutex);
    m_sendCount = m_sendCount + 1 < 0xFFFFFF ? m_sendCount + 1 : 1;
    count = m_sendCount;
    // Only the pointer is fetched under the lock. Holding the lock during the blocking send would
    // make a Deal slot that came back into Send wait for its own caller.
    thread = m_workerThread.get();
  }
  if (thread == nullptr) {
    EFX_LOGI("Video Efx Manger Send Task Times(%d), Work Thread Null", count);
    return data.result;
  }
  thread->Send(rtc::Location("video_efx_manager", "Send Task"), &handler, static_cast<uint32_t>(count), &data);
  return data.result;
}

int VideoEfxManager::Init(const std::string& config) {
  EFX_LOGI("Video Efx Manager Init Begin, videoefx_version = %s, asan = %d", "1.0",
#if defined(__SANITIZE_ADDRESS__)
           1
#else
           0
#endif
  );
  {
    std::lock_guard lock(m_threadMutex);
    // Created under the lock, so two simultaneous Init calls share one thread. The name is set
    // before Start, as WebRTC expects.
    if (!m_workerThread) {
      EFX_LOGI("Video Efx Manager Init Create Work Thread");
      m_workerThread = rtc::Thread::CreateWithSocketServer();
      m_workerThread->SetName("VideoEfxManager", nullptr);
      m_workerThread->Start();
    }
  }
  message::InitMessageHandler handler;
  message::InitMessageData data(this, config);
  const int result = Send(handler, data);
  EFX_LOGI("Video Efx Manager Init End Result(%d)", result);
  return result;
}

void VideoEfxManager::Uninit() {
  EFX_LOGI("Video Efx Manager Uninit Begin");
  TimeRecordManager::Instance().Print("VideoEfxManager Uninit");
  {
    message::UninitMessageHandler handler;
    message::UninitMessageData data(this);
    Send(handler, data);
  }
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard lock(m_threadMutex);
    // Once the thread is moved out, later sends find none and return 10010. Stop waits for the
    // thread to finish, so it is called without the lock.
    thread = std::move(m_workerThread);
  }
  if (thread) thread->Stop();
  EFX_LOGI("Video Efx Manager Uninit End");
}

void VideoEfxManager::SetEffectConfig(const std::string& effectName, const std::string& config) {
  EFX_LOGI("Video Efx Manager Set Effect Config Begin, Effect Name(%s)", effectName.c_str());
  message::SetEffectConfigMessageHandler handler;
  message::SetEffectConfigMessageData data(this, &effectName, &config);
  Send(handler, data);
  EFX_LOGI("Video Efx Manager Set Effect Config End, Effect Name(%s)", effectName.c_str());
}

void VideoEfxManager::SetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) {
  EFX_LOGI("Video Efx Manager Set Effect Enable Begin, Group Name(%s) Effect Name(%s) Enable(%d)", groupName.c_str(),
           effectName.c_str(), enable ? 1 : 0);
  message::SetEffectEnableMessageHandler handler;
  message::SetEffectEnableMessageData data(this, &groupName, &effectName, enable ? 1 : 0);
  Send(handler, data);
  EFX_LOGI("Video Efx Manager Set Effect Enable End");
}

// 0 means supported, which is how the effect wrapper reads the same library query; 10010 means
// that the manager had no thread to ask.
int VideoEfxManager::IsEffectSupport(const std::string& effectName, const std::string& supportedEffect) {
  EFX_LOGI("Video Efx Manager Is Effect Support Begin, Effect Name(%s)", effectName.c_str());
  message::IsEffectSupportMessageHandler handler;
  message::IsEffectSupportMessageData data(this, &effectName, &supportedEffect);
  const int result = Send(handler, data);
  EFX_LOGI("Video Efx Manager Is Effect Support End, Effect Name(%s) Result(%d)", effectName.c_str(), result);
  return result;
}

// The caller gets a bare pointer and has to give it back through DestoryEffect. Null covers an
// empty group name, a failed module Init and a manager without a thread alike.
IVideoEffectModule* VideoEfxManager::CreateEffect(const std::string& groupName) {
  if (groupName.empty()) return nullptr;
  EFX_LOGI("Video Efx Manager Create Effect Begin, Group Name(%s)", groupName.c_str());
  message::CreateEffectMessageHandler handler;
  message::CreateEffectMessageData data(this, groupName);
  Send(handler, data);
  IVideoEffectModule* module = data.module;
  EFX_LOGI("Video Efx Manager Create Effect End, Group Name(%s) Module(%p)", groupName.c_str(),
           static_cast<void*>(module));
  return module;
}

// Has to be called before Uninit: the deletion happens on the manager's thread, and without that
// thread the module is left as it is. Afterwards the pointer is only printed as an address, not
// dereferenced.
void VideoEfxManager::DestoryEffect(IVideoEffectModule* module) {
  if (module == nullptr) return;
  EFX_LOGI("Video Efx Manager Destory Effect Begin, Module(%p)", static_cast<void*>(module));
  message::DestoryEffectMessageHandler handler;
  message::DestoryEffectMessageData data(this, module);
  Send(handler, data);
  EFX_LOGI("Video Efx Manager Destory Effect End, Module(%p)", static_cast<void*>(module));
}

// Null can mean that the library manager returned null for the name or that no manager thread was
// there to ask; the return value alone does not tell which.
void* VideoEfxManager::GetFunc(const std::string& name) {
  EFX_LOGI("Video Efx Manager Get Func Begin, Name(%s)", name.c_str());
  message::GetFuncMessageHandler handler;
  message::GetFuncMessageData data(this, &name);
  Send(handler, data);
  void* function = data.function;
  EFX_LOGI("Video Efx Manager Get Func End, Name(%s) Result(%p)", name.c_str(), function);
  return function;
}

// The first call decides for good: m_isInit is set before MyInit runs and stays set when it fails,
// so a second Init returns the first result even if its configuration is a different one.
int VideoEfxManager::DealInit(const std::string& config) {
  EFX_LOGI("Video Efx Manager Deal Init Last Statue is_init(%d), is_uninit(%d), init_result(%d) Begin.", m_isInit,
           m_isUninit, m_initResult);
  if (m_isUninit) return kInitAfterUninit;
  if (!m_isInit) {
    m_isInit = true;
    m_initResult = MyInit(config);
    EFX_LOGI("Video Efx Manager Deal Init Last Statue is_init(%d), is_uninit(%d), init_result(%d) End.", m_isInit,
             m_isUninit, m_initResult);
  }
  return m_initResult;
}

// Parses into a local object first, so a refused text changes nothing but m_configText. Libraries
// are loaded before the groups are announced; if loading fails, no group is registered.
int VideoEfxManager::MyInit(const std::string& config) {
  EFX_LOGI("Video Efx Mananger My Init");
  m_configText = config;
  EfxConfig parsed;
  const int parse = ParseEfxConfig(config, parsed);
  if (parse != 0) return parse;
  const int loaded = VideoEffectLibManager::Instance().LoadLibsByMap(parsed.libs);
  if (loaded != 0) {
    EFX_LOGI("Video Efx Manager, My Init Failed For Effect Lib Manager Load(%d) Failed", loaded);
    return loaded;
  }
  for (const auto& [name, group] : parsed.groups) {
    VideoEffectGroupManager::Instance().AddEffectGroupInfo(name, group.max_frame_rate, group.effects);
  }
  EFX_LOGI("Video Efx Mananger My Init Succeeded");
  return 0;
}

void VideoEfxManager::DealUninit() {
  EFX_LOGI("Video Efx Manager Deal Uninit Last Statue is_init(%d), is_uninit(%d), init_result(%d) Begin.", m_isInit,
           m_isUninit, m_initResult);
  // Does nothing a second time or before any Init; in the latter case m_isUninit stays false, so
  // Init remains possible. A failed Init still counts as one and is torn down here.
  if (m_isUninit || !m_isInit) return;
  m_isInit = false;
  m_isUninit = true;
  // Effects may still be running on the group threads, so those stop before the libraries they use
  // are quit.
  VideoEffectGroupManager::Instance().StopAllWorkThread();
  VideoEffectLibManager::Instance().QuitAllLibs();
  EFX_LOGI("Video Efx Manager Deal Uninit Last Statue is_init(%d), is_uninit(%d), init_result(%d) End.", m_isInit,
           m_isUninit, m_initResult);
}

int VideoEfxManager::DealSetEffectConfig(const std::string& effectName, const std::string& config) {
  EFX_LOGI("Video Efx Manager, Deal Set Effect Config Effect Name(%s)", effectName.c_str());
  return VideoEffectLibManager::Instance().SetEffectConfig(effectName, config);
}

int VideoEfxManager::DealSetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) {
  EFX_LOGI("Video Efx Manager, Deal Set Effect Enable Group Name(%s) Effect Name(%s) Enable(%d)", groupName.c_str(),
           effectName.c_str(), enable ? 1 : 0);
  return VideoEffectGroupManager::Instance().SetEffectEnable(groupName, effectName, enable ? 1 : 0);
}

int VideoEfxManager::DealIsEffectSupport(const std::string& effectName, const std::string& supportedEffect) {
  EFX_LOGI("Video Efx Manager, Deal Is Effect Support Effect Name(%s)", effectName.c_str());
  return VideoEffectLibManager::Instance().IsEffectSupport(effectName, supportedEffect.c_str());
}

IVideoEffectModule* VideoEfxManager::DealCreateEffect(const std::string& groupName) {
  if (groupName.empty()) {
    EFX_LOGI("Video Efx Manager, Deal Create Effect Group Name Empty");
    return nullptr;
  }
  const char* name = groupName.c_str();
  EFX_LOGI("Video Efx Manager, Deal Create Effect(%s) ", name);
  // The unique_ptr frees the module on the failure path; release hands it over only after Init has
  // succeeded. Uninit runs even after a failed Init, to undo whatever part of it was done.
  auto module = std::make_unique<VideoEffectModuleImpl>();
  const int result = module->Init(groupName);
  if (result != 0) {
    EFX_LOGI("Video Efx Manager, Deal Create Effect(%s) Failed, Effect Module Instance Init Failed Result(%d)", name,
             result);
    module->Uninit();
    return nullptr;
  }
  EFX_LOGI("Video Efx Manager, Deal Create Effect(%s) Succeeded", name);
  return module.release();
}

void VideoEfxManager::DealDestoryEffect(IVideoEffectModule* module) {
  EFX_LOGI("Video Efx Manager, Deal Destory Effect(%p) Begin", static_cast<void*>(module));
  if (module == nullptr) return;
  // The cast is unchecked and holds because DealCreateEffect makes modules of this one class;
  // another implementation of the interface must not be passed in. Uninit precedes the delete, as
  // the module's destructor does no stopping.
  auto* impl = static_cast<VideoEffectModuleImpl*>(module);
  impl->Uninit();
  delete impl;
  EFX_LOGI("Video Efx Manager, Deal Destory Effect(%p) End", static_cast<void*>(module));
}

void* VideoEfxManager::DealGetFunc(const std::string& name) {
  EFX_LOGI("Video Efx Manager, Deal Get Func Name(%s)", name.c_str());
  void* function = VideoEffectLibManager::Instance().GetFuncByName(name);
  EFX_LOGI("Video Efx Manager, Deal Get Func Name(%s), Result(%p)", name.c_str(), function);
  return function;
}

}  // namespace videoefx
