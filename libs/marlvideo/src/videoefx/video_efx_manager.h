#pragma once

// The front door of the effects framework: reads the effect configuration,
// has the libraries loaded and the groups registered, and makes and destroys
// group modules. Every operation runs, one at a time, on the manager's own
// thread; callers wait for it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"

namespace rtc {
class Thread;
class MessageHandler;
class MessageData;
}  // namespace rtc

namespace videoefx {

class IVideoEffectModule;
namespace video_efx_manager_message {
class MessageDataWithResult;
}  // namespace video_efx_manager_message

struct EffectGroupConfig {
  std::string name;
  int max_frame_rate = -1;
  std::vector<EffectGroupItem> effects;
};

struct EfxConfig {
  std::map<std::string, VideoEffectLibData> libs;
  std::map<std::string, EffectGroupConfig> groups;
};

// Reads the configuration's JSON text: 0, -1 empty, -2 not an array (not
// JSON included), -3 an empty array. Never throws.
int ParseEfxConfig(const std::string& text, EfxConfig& config);
constexpr int kInitAfterUninit = -10000;

class VideoEfxManagerBase {
 public:
  virtual ~VideoEfxManagerBase() = default;
  virtual int DealInit(const std::string& config) = 0;
  virtual void DealUninit() = 0;
  virtual int DealSetEffectConfig(const std::string& effectName, const std::string& config) = 0;
  virtual int DealSetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) = 0;
  virtual int DealIsEffectSupport(const std::string& effectName, const std::string& supportedEffect) = 0;
  virtual IVideoEffectModule* DealCreateEffect(const std::string& groupName) = 0;
  virtual void DealDestoryEffect(IVideoEffectModule* module) = 0;
  virtual void* DealGetFunc(const std::string& name) = 0;
};

class VideoEfxManager : public VideoEfxManagerBase {
 public:
  static VideoEfxManager& Instance();

  int Init(const std::string& config);
  void Uninit();
  void SetEffectConfig(const std::string& effectName, const std::string& config);
  void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable);
  int IsEffectSupport(const std::string& effectName, const std::string& supportedEffect);
  IVideoEffectModule* CreateEffect(const std::string& groupName);
  void DestoryEffect(IVideoEffectModule* module);
  void* GetFunc(const std::string& name);

  int DealInit(const std::string& config) override;
  void DealUninit() override;
  int DealSetEffectConfig(const std::string& effectName, const std::string& config) override;
  int DealSetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) override;
  int DealIsEffectSupport(const std::string& effectName, const std::string& supportedEffect) override;
  IVideoEffectModule* DealCreateEffect(const std::string& groupName) override;
  void DealDestoryEffect(IVideoEffectModule* module) override;
  void* DealGetFunc(const std::string& name) override;

 private:
  VideoEfxManager();
  ~VideoEfxManager() override;
  int MyInit(const std::string& config);
  // Sends `data` with `handler` to the worker thread and waits; the data's
  // result (10010 when nobody handled it).
  int Send(rtc::MessageHandler& handler, video_efx_manager_message::MessageDataWithResult& data);

  bool m_isInit = false;    // worker thread only
  bool m_isUninit = false;  // worker thread only
  int m_initResult = -1;
  std::string m_configText;
  std::mutex m_threadMutex;  // the worker thread and the send count
  std::unique_ptr<rtc::Thread> m_workerThread;
  int m_sendCount = 0;
};

}  // namespace videoefx
