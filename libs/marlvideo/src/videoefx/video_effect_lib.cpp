/*
 * Opens an effect plug-in with dlopen, has it answer a random challenge, resolves its entry points
 * and then drives it through them. The order is Load, SetLogOutput, Init, then CreateInstance,
 * with Uninit and Unload at the end. CreateInstance reads the start configuration under a lock,
 * because another thread may replace it, and returns a VideoEffectHandle that owns one plug-in
 * instance. The handle carries its own copies of the function pointers, so it must be destroyed
 * before Unload closes the library.
 */
#include "videoefx/video_effect_lib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "videoefx/plugin_file.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/video_frame_base.h"

namespace videoefx {

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Draws a new number from 1 to 65535 for each load, so a plug-in has to work out its answer and
// cannot return a stored one.
int NewChallenge() {
  std::random_device device;
  std::uniform_int_distribution<int> range(1, 65535);
  return range(device);
}

// Gives null when the library does not export the name. The cast is unchecked, so F has to match
// the plug-in's real signature exactly.
template <typename F>
F Resolve(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

// Plug-ins get this as a plain function pointer, which carries no object, so it finds the log
// output through the singleton.
int EffectPluginLog(int level, const char* text, int length) {
  return VideoEffectLogOutput::Instance().Output(level, text, length);
}

VideoEffectLib::VideoEffectLib(std::string libName) : m_libName(std::move(libName)) {}

// Closes nothing, so Unload has to run first. A handle still set here means the library stays
// mapped after its owner is gone.
VideoEffectLib::~VideoEffectLib() {
  if (m_handle != nullptr) EFX_LOGE("Video Effect Lib Destory, Lib Module Not Null");
}

// Sets m_handle and m_fd only after the loaded library has been matched with the checked file, so
// a false result leaves both members as they were.
bool VideoEffectLib::Open() {
  if (!IsValidPluginName(m_libName)) {
    EFX_LOGE("effect library rejected: %s", m_libName.c_str());
    return false;
  }
  std::string error;
  const int fd = OpenTrustedPlugin(m_libName, error);
  if (fd < 0) {
    EFX_LOGE("Open Lib Error (%s)", error.c_str());
    return false;
  }
  // Loading through the descriptor, for example /proc/self/fd/42 for descriptor 42, makes the
  // loader read the file that was opened above. A second look-up by file name could find a
  // different file put there in the meantime.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes a missing symbol fail here and not in the middle of a frame. RTLD_LOCAL keeps
  // the exports private, which matters because plug-ins share entry-point names such as ModuleInit
  // and Start.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    // dlerror may return null, which must not reach a %s.
    if (reason != nullptr) {
      EFX_LOGE("Open Lib Error (%s)", reason);
    } else {
      EFX_LOGE("Open Lib Error ( Null )");
    }
    // Nothing was loaded under this number, so it may be closed and used again.
    close(fd);
    return false;
  }
  // The loader knows a library by the path it was opened under and answers a
  // later open of an equal path with it. Descriptors of opened libraries are
  // therefore never closed (a reused number would alias another library), and
  // what loaded must be the very file that was checked.
  struct link_map* map = nullptr;
  struct stat loaded {};
  struct stat checked {};
  // Device and inode number together identify a file whatever path leads to it. The chain stops at
  // the first failure, so map is not read after a failed dlinfo, and the two stat results are
  // compared only when both calls have filled them.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      stat(map->l_name, &loaded) != 0 || fstat(fd, &checked) != 0 || loaded.st_dev != checked.st_dev ||
      loaded.st_ino != checked.st_ino) {
    EFX_LOGE("Open Lib Error (%s)", "the loaded library is not the checked file");
    dlclose(handle);
    return false;
  }
  m_handle = handle;
  m_fd = fd;
  return true;
}

// ModuleInit and ModuleGetEncryptData are required and checked one by one; the rest is looked up
// only after the challenge has been answered. Results -2 to -4 leave the library open, so the
// caller has to follow a failure with Unload, as LoadLibs does.
int VideoEffectLib::Load() {
  if (m_handle != nullptr) return 0;
  const char* name = m_libName.c_str();
  if (!Open()) {
    EFX_LOGE("Video Effect Lib Load Lib(%s) Failed", name);
    return -1;
  }
  m_moduleInit = Resolve<EfxModuleInitFunc>(m_handle, "ModuleInit");
  if (m_moduleInit == nullptr) {
    EFX_LOGE("Video Effect Lib Load Lib(%s) Failed For Get Module Init Func Null", name);
    return -2;
  }
  m_moduleGetEncryptData = Resolve<EfxModuleGetEncryptDataFunc>(m_handle, "ModuleGetEncryptData");
  if (m_moduleGetEncryptData == nullptr) {
    EFX_LOGE("Video Effect Lib Load Lib(%s) Failed For Get Encrypt Data Func Null", name);
    return -3;
  }
  const int challenge = NewChallenge();
  // Host and plug-in must reach the same value from the number just drawn and the address at which
  // this library's ModuleInit was loaded. That is why ModuleInit is resolved before the challenge.
  const int expected = EfxChallengeAnswer(challenge, reinterpret_cast<const void*>(m_moduleInit));
  if (m_moduleGetEncryptData(challenge) != expected) {
    EFX_LOGE("Video Effect Lib Load Lib(%s) Failed Encrypt Data Check Failed", name);
    return -4;
  }
  // From here on a missing entry point does not fail the load. The methods that use these pointers
  // test them for null and then report an error code or do nothing. A library without Start, for
  // instance, loads, but CreateInstance then gets -1 from Start and returns null.
  m_moduleSetLogOutput = Resolve<EfxModuleSetLogOutputFunc>(m_handle, "ModuleSetLogOutput");
  m_moduleUninit = Resolve<EfxModuleUninitFunc>(m_handle, "ModuleUninit");
  m_moduleQuit = Resolve<EfxModuleQuitFunc>(m_handle, "ModuleQuit");
  m_moduleIsEfxSupported = Resolve<EfxModuleIsEfxSupportedFunc>(m_handle, "ModuleIsEfxSupported");
  m_moduleCreateInstance = Resolve<EfxModuleCreateInstanceFunc>(m_handle, "ModuleCreateInstance");
  m_moduleDestoryInstance = Resolve<EfxModuleDestoryInstanceFunc>(m_handle, "ModuleDestoryInstance");
  m_start = Resolve<EfxStartFunc>(m_handle, "Start");
  m_stop = Resolve<EfxStopFunc>(m_handle, "Stop");
  m_setConfig = Resolve<EfxSetConfigFunc>(m_handle, "SetConfig");
  m_setParam = Resolve<EfxSetParamFunc>(m_handle, "SetParam");
  m_setRequestFrameBufCallback = Resolve<EfxSetRequestFrameBufCallbackFunc>(m_handle, "SetRequestFrameBufCallback");
  m_setRequestExBufCallback = Resolve<EfxSetRequestExBufCallbackFunc>(m_handle, "SetRequestExBufCallback");
  EFX_LOGI("Video Effect Lib Load Lib(%s) ex buf callback %s", name, TrueFalse(m_setRequestExBufCallback != nullptr));
  m_process = Resolve<EfxProcessFunc>(m_handle, "Process");
  m_processEx = Resolve<EfxProcessExFunc>(m_handle, "ProcessEx");
  EFX_LOGI("Video Effect Lib Load Lib(%s) ProcessEx %s", name, TrueFalse(m_processEx != nullptr));
  EFX_LOGI("Video Effect Lib Load Lib(%s) Succeeded", name);
  return 0;
}

// Clears the pointers along with the handle, so that none is left pointing into unmapped code.
// Works after a partly failed Load and on a library that was never opened. The name and the
// configurations are kept.
void VideoEffectLib::Unload() {
  m_moduleGetEncryptData = nullptr;
  m_moduleSetLogOutput = nullptr;
  m_moduleInit = nullptr;
  m_moduleUninit = nullptr;
  m_moduleQuit = nullptr;
  m_moduleIsEfxSupported = nullptr;
  m_moduleCreateInstance = nullptr;
  m_moduleDestoryInstance = nullptr;
  m_start = nullptr;
  m_stop = nullptr;
  m_setConfig = nullptr;
  m_setParam = nullptr;
  m_setRequestFrameBufCallback = nullptr;
  m_setRequestExBufCallback = nullptr;
  m_process = nullptr;
  m_processEx = nullptr;
  if (m_handle != nullptr) {
    dlclose(m_handle);
    m_handle = nullptr;
  }
  // m_fd stays open: see Open.
  m_fd = -1;
}

// Finds any exported symbol, not just the entry points Load knows. The pointer is valid only while
// the library stays open.
void* VideoEffectLib::GetFunc(const std::string& name) const {
  if (m_handle == nullptr) {
    EFX_LOGE("Video Effect Lib, Lib Name(%s), Get Func(%s) Failed For Lib Null", m_libName.c_str(), name.c_str());
    return nullptr;
  }
  if (name.empty()) {
    EFX_LOGE("Video Effect Lib, Lib Name(%s), Get Func(%s) Failed For Func Name Empty", m_libName.c_str(),
             name.c_str());
    return nullptr;
  }
  return dlsym(m_handle, name.c_str());
}

// Returns -1 without the entry point, otherwise the plug-in's own result.
int VideoEffectLib::SetLogOutput(EfxPluginLogFunc function) {
  EFX_LOGI("Video Effect Lib, Lib Name(%s), set_log_callback (%s), Set Log(%s)", m_libName.c_str(),
           TrueFalse(m_moduleSetLogOutput != nullptr), TrueFalse(function != nullptr));
  const int result = m_moduleSetLogOutput ? m_moduleSetLogOutput(function) : -1;
  EFX_LOGI("Video Effect Lib, Lib Name(%s), set_log_callback result = %d.", m_libName.c_str(), result);
  return result;
}

int VideoEffectLib::Init(const std::string& initConfig, const std::string& startConfig) {
  EFX_LOGI("Video Effect Lib , Lib Name(%s), Module Init Init Config(%s), Start Config(%s), module_init_(%s).",
           m_libName.c_str(), initConfig.c_str(), startConfig.c_str(), TrueFalse(m_moduleInit != nullptr));
  // The text is passed from the member and not from the argument, so the pointer ModuleInit
  // receives stays valid after this call, until the next Init.
  m_initConfig = initConfig;
  // ModuleInit is not given the start configuration; it waits here for CreateInstance.
  SetStartConfigQuietly(startConfig);
  const int result = m_moduleInit ? m_moduleInit(m_initConfig.c_str()) : -1;
  EFX_LOGI("Video Effect Lib, Lib Name(%s), ModuleInit result = %d.", m_libName.c_str(), result);
  return result;
}

void VideoEffectLib::Uninit() {
  EFX_LOGI("Video Effect Lib, Lib Name(%s), module_uninit (%s).", m_libName.c_str(),
           TrueFalse(m_moduleUninit != nullptr));
  if (m_moduleUninit) m_moduleUninit();
}

// Leaves the library open and its pointers set; only Unload closes it.
void VideoEffectLib::Quit() {
  const char* present = TrueFalse(m_moduleQuit != nullptr);
  EFX_LOGI("Video Effect Lib, Lib Name(%s), module_quit (%s) Begin.", m_libName.c_str(), present);
  if (m_moduleQuit) m_moduleQuit();
  EFX_LOGI("Video Effect Lib, Lib Name(%s), module_quit (%s) End.", m_libName.c_str(), present);
}

// A null query reaches the plug-in as an empty string. -1 stands for a missing entry point.
int VideoEffectLib::IsEfxSupported(const char* query) {
  EFX_LOGI("Video Effect Lib, Lib Name(%s), module_is_efx_supported_ (%s).", m_libName.c_str(),
           TrueFalse(m_moduleIsEfxSupported != nullptr));
  if (m_moduleIsEfxSupported == nullptr) return -1;
  return m_moduleIsEfxSupported(query ? query : "");
}

// The one place that writes m_startConfig, under the lock CreateInstance reads it with. It does
// not log, because both callers already print the text.
void VideoEffectLib::SetStartConfigQuietly(const std::string& config) {
  std::lock_guard lock(m_startConfigMutex);
  m_startConfig = config;
}

// Takes effect with the next CreateInstance; instances already started keep the configuration they
// were given.
void VideoEffectLib::SetStartConfig(const std::string& config) {
  EFX_LOGI("Video Effect Lib, Lib Name(%s), SetStartConfig (%s).", m_libName.c_str(), config.c_str());
  SetStartConfigQuietly(config);
}

std::unique_ptr<VideoEffectHandle> VideoEffectLib::CreateInstance(const std::string& effectName,
                                                                  std::string& startConfig) {
  std::string config;
  {
    // Copies the text and lets go of the lock before plug-in code runs, so a slow create or start
    // does not hold up SetStartConfig.
    std::lock_guard lock(m_startConfigMutex);
    config = m_startConfig;
  }
  void* instance = m_moduleCreateInstance ? m_moduleCreateInstance() : nullptr;
  // Filled by position, so the order has to follow the fields of VideoEffectInstanceFuncs. Two
  // swapped pointers of equal type would still compile.
  const VideoEffectInstanceFuncs funcs{m_start,   m_stop,      m_setConfig,
                                       m_setParam, m_setRequestFrameBufCallback,
                                       m_setRequestExBufCallback, m_process, m_processEx,
                                       m_moduleDestoryInstance};
  // The handle takes the instance before Start is called, so the early return below destroys the
  // instance through the handle's destructor.
  auto handle = std::make_unique<VideoEffectHandle>(effectName, instance, funcs);
  if (instance == nullptr) EFX_LOGE("Video Effect Raw Alloc, Handle is Null");
  const int result = handle->Start(config.c_str());
  EFX_LOGI("Video Effect Lib, Lib Name(%s) Create Instance Start Result(%d), Start Config(%s)", m_libName.c_str(),
           result, config.c_str());
  if (result != 0) {
    EFX_LOGW("Video Effect Lib, Lib Name(%s) Create Instance Failed For Start Failed Result(%d), Start Config(%s)",
             m_libName.c_str(), result, config.c_str());
    return nullptr;
  }
  // Reports the text this instance was started with, which may already differ from m_startConfig.
  // On failure the caller's string is left untouched.
  startConfig = config;
  return handle;
}

VideoEffectHandle::VideoEffectHandle(std::string effectName, void* instance, const VideoEffectInstanceFuncs& funcs)
    : m_funcs(funcs), m_instance(instance), m_effectName(std::move(effectName)) {}

// Calls into the library, which therefore has to be open still. Stop is not called from here, so
// an owner that needs it calls it first.
VideoEffectHandle::~VideoEffectHandle() {
  if (m_instance == nullptr) return;
  if (m_funcs.destoryInstance == nullptr) {
    EFX_LOGE("Video Effect Raw(%s) Destory, Module Destory Func Null", m_effectName.c_str());
    return;
  }
  m_funcs.destoryInstance(m_instance);
  m_instance = nullptr;
}

// A null config is passed on to the plug-in but kept out of the log line. -1 stands for a missing
// entry point, though a plug-in may return that value as well.
int VideoEffectHandle::Start(const char* config) {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Raw(%s),Start, handle is null (%s), start is null (%s)", name,
           TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.start == nullptr));
  if (config != nullptr) EFX_LOGI("Video Effect Raw(%s),Start,config = (%s)", name, config);
  const int result = m_funcs.start ? m_funcs.start(m_instance, config) : -1;
  EFX_LOGI("Video Effect Raw(%s),Start,result err = %d .", name, result);
  return result;
}

void VideoEffectHandle::Stop() {
  EFX_LOGI("Video Effect Raw(%s),Stop, handle is null (%s), stop is null (%s)", m_effectName.c_str(),
           TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.stop == nullptr));
  if (m_funcs.stop) m_funcs.stop(m_instance);
}

// Follows the pattern of Start: null is passed on unlogged, and -1 stands for a missing entry
// point.
int VideoEffectHandle::SetConfig(const char* config) {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Raw(%s),SetConfig, handle is null (%s), set_config is null (%s)", name,
           TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.setConfig == nullptr));
  if (config != nullptr) EFX_LOGI("Video Effect Raw(%s),SetConfig, config = (%s)", name, config);
  const int result = m_funcs.setConfig ? m_funcs.setConfig(m_instance, config) : -1;
  EFX_LOGI("Video Effect Raw(%s),SetConfig,result err = %d .", name, result);
  return result;
}

int VideoEffectHandle::SetParam(const char* param) {
  const char* name = m_effectName.c_str();
  EFX_LOGI("Video Effect Raw(%s),SetParam, handle is null (%s), set_param_ is null (%s).", name,
           TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.setParam == nullptr));
  if (param != nullptr) EFX_LOGI("Video Effect Raw(%s),SetParam, param = (%s)", name, param);
  const int result = m_funcs.setParam ? m_funcs.setParam(m_instance, param) : -1;
  EFX_LOGI("Video Effect Raw(%s),SetParam,result err = %d .", name, result);
  return result;
}

// Keeps neither argument, so the caller has to keep callbackData valid for as long as the plug-in
// may use it. In the last field of the log line, true means that callbackData is null.
void VideoEffectHandle::SetRequestFrameBufCallback(EfxRequestFrameBufCallback function, void* callbackData) {
  EFX_LOGI(
      "Video Effect Raw(%s),SetRequestFrameBufCallback, handle is null (%s), set_request_frame_buf_callback is null "
      "(%s), callback_data (%s)",
      m_effectName.c_str(), TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.setRequestFrameBufCallback == nullptr),
      TrueFalse(callbackData == nullptr));
  if (m_funcs.setRequestFrameBufCallback) m_funcs.setRequestFrameBufCallback(m_instance, function, callbackData);
}

void VideoEffectHandle::SetRequestExBufCallback(EfxRequestExBufCallback function, void* callbackData) {
  EFX_LOGI(
      "Video Effect Raw(%s),SetRequestExBufCallback, handle is null (%s), set_request_ex_buf_callback is null (%s), "
      "callback_data (%s)",
      m_effectName.c_str(), TrueFalse(m_instance == nullptr), TrueFalse(m_funcs.setRequestExBufCallback == nullptr),
      TrueFalse(callbackData == nullptr));
  if (m_funcs.setRequestExBufCallback) m_funcs.setRequestExBufCallback(m_instance, function, callbackData);
}

// Unpacks the frame's planes and strides into plain arguments and also passes the frame itself, so
// the plug-in can refer to it in its callbacks.
int VideoEffectHandle::Process(IVideoFrameBase* frame, EfxProcessResultCallback result, void* callbackData) {
  if (frame == nullptr) {
    EFX_LOGI("Video Effect Instance Process Failed, Video Frame Null");
    return -1;
  }
  if (m_funcs.processEx == nullptr && m_funcs.process == nullptr) {
    EFX_LOGW("Video Effect Instance Process Failed, process func is Null");
    return -2;
  }
  const int width = frame->GetWidth();
  const int height = frame->GetHeight();
  void* y = frame->GetDataY();
  void* u = frame->GetDataU();
  void* v = frame->GetDataV();
  const int strideY = frame->GetStrideY();
  const int strideUV = frame->GetStrideUV();
  // ProcessEx wins when both are exported. It differs from Process only in also receiving the
  // frame's user data.
  if (m_funcs.processEx) {
    return m_funcs.processEx(m_instance, frame, width, height, y, u, v, strideY, strideUV, frame->GetUserData(), result,
                             callbackData);
  }
  return m_funcs.process(m_instance, frame, width, height, y, u, v, strideY, strideUV, result, callbackData);
}

}  // namespace videoefx
