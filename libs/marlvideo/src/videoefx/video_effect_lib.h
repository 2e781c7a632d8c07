#pragma once

// One effect plug-in library: opened from its checked file, put through the
// handshake, with its entry points resolved; and one live instance of it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "videoefx/plugin_abi.h"

namespace videoefx {

class IVideoFrameBase;

// One configured effect library.
struct VideoEffectLibData {
  std::string name;      // effect name the library is registered under
  std::string lib_name;  // file name without extension
  std::string init_config;
  std::string start_config;
};

class VideoEffectHandle;

class VideoEffectLib {
 public:
  explicit VideoEffectLib(std::string libName);
  virtual ~VideoEffectLib();

  // 0, -1 not opened, -2 no ModuleInit, -3 no ModuleGetEncryptData, -4 wrong answer.
  int Load();
  void Unload();
  bool IsOpen() const { return m_handle != nullptr; }
  void* GetFunc(const std::string& name) const;
  int SetLogOutput(EfxPluginLogFunc function);
  int Init(const std::string& initConfig, const std::string& startConfig);
  void Uninit();
  void Quit();
  int IsEfxSupported(const char* query);
  void SetStartConfig(const std::string& config);
  std::unique_ptr<VideoEffectHandle> CreateInstance(const std::string& effectName, std::string& startConfig);

  const std::string& LibName() const { return m_libName; }

 private:
  bool Open();
  void SetStartConfigQuietly(const std::string& config);

  std::string m_libName;
  void* m_handle = nullptr;
  int m_fd = -1;
  std::string m_initConfig;
  mutable std::mutex m_startConfigMutex;  // replaced on the manager's thread, read on effect threads
  std::string m_startConfig;

  EfxModuleGetEncryptDataFunc m_moduleGetEncryptData = nullptr;
  EfxModuleSetLogOutputFunc m_moduleSetLogOutput = nullptr;
  EfxModuleInitFunc m_moduleInit = nullptr;
  EfxModuleUninitFunc m_moduleUninit = nullptr;
  EfxModuleQuitFunc m_moduleQuit = nullptr;
  EfxModuleIsEfxSupportedFunc m_moduleIsEfxSupported = nullptr;
  EfxModuleCreateInstanceFunc m_moduleCreateInstance = nullptr;
  EfxModuleDestoryInstanceFunc m_moduleDestoryInstance = nullptr;
  EfxStartFunc m_start = nullptr;
  EfxStopFunc m_stop = nullptr;
  EfxSetConfigFunc m_setConfig = nullptr;
  EfxSetParamFunc m_setParam = nullptr;
  EfxSetRequestFrameBufCallbackFunc m_setRequestFrameBufCallback = nullptr;
  EfxSetRequestExBufCallbackFunc m_setRequestExBufCallback = nullptr;
  EfxProcessFunc m_process = nullptr;
  EfxProcessExFunc m_processEx = nullptr;
};

// The entry points an instance needs, copied when it is created so per-frame
// calls need no look-up.
struct VideoEffectInstanceFuncs {
  EfxStartFunc start = nullptr;
  EfxStopFunc stop = nullptr;
  EfxSetConfigFunc setConfig = nullptr;
  EfxSetParamFunc setParam = nullptr;
  EfxSetRequestFrameBufCallbackFunc setRequestFrameBufCallback = nullptr;
  EfxSetRequestExBufCallbackFunc setRequestExBufCallback = nullptr;
  EfxProcessFunc process = nullptr;
  EfxProcessExFunc processEx = nullptr;
  EfxModuleDestoryInstanceFunc destoryInstance = nullptr;
};

class VideoEffectHandle {
 public:
  VideoEffectHandle(std::string effectName, void* instance, const VideoEffectInstanceFuncs& funcs);
  virtual ~VideoEffectHandle();
  VideoEffectHandle(const VideoEffectHandle&) = delete;
  VideoEffectHandle& operator=(const VideoEffectHandle&) = delete;

  int Start(const char* config);
  void Stop();
  int SetConfig(const char* config);
  int SetParam(const char* param);
  void SetRequestFrameBufCallback(EfxRequestFrameBufCallback function, void* callbackData);
  void SetRequestExBufCallback(EfxRequestExBufCallback function, void* callbackData);
  // -1 no frame, -2 neither ProcessEx nor Process, else the plug-in's result.
  int Process(IVideoFrameBase* frame, EfxProcessResultCallback result, void* callbackData);

 private:
  VideoEffectInstanceFuncs m_funcs;
  void* m_instance;
  std::string m_effectName;
};

// The registry of loaded libraries by effect name. Changed only while
// loading, on the effects manager's thread, before any effect runs.
class VideoEffectLibManager {
 public:
  static VideoEffectLibManager& Instance();

  int LoadLibs(const std::vector<VideoEffectLibData>& libs);
  int LoadLibsByMap(const std::map<std::string, VideoEffectLibData>& libs);
  void* GetFuncByName(const std::string& name);
  int SetEffectConfig(const std::string& effectName, const std::string& config);
  std::unique_ptr<VideoEffectHandle> CreateInstance(const std::string& effectName, std::string& startConfig);
  int IsEffectSupport(const std::string& effectName, const char* query);
  void QuitAllLibs();
  bool IsRegistered(const std::string& effectName) const { return m_entries.count(effectName) != 0; }

 private:
  struct Entry {
    VideoEffectLibData data;
    VideoEffectLib* lib = nullptr;  // never freed: plug-in code may still be reachable
  };

  VideoEffectLibManager() = default;

  std::map<std::string, Entry> m_entries;
  std::vector<VideoEffectLib*> m_superseded;  // replaced under their name, still open
};

// What the host hands plug-ins for their own lines.
int EffectPluginLog(int level, const char* text, int length);

}  // namespace videoefx
