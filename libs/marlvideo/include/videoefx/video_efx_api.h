#pragma once

// The front functions of the effects framework. Each runs on the effects
// manager's thread and waits for it. Without effect plug-ins in the
// application's efx/ folder nothing is supported: the support query answers
// non-zero, the function look-up and the mask-to-gray creation null.

#include <cstdint>
#include <memory>

namespace videoefx {

class IVideoFrameBufManagerBase;
class IVideoEffectModule;

using VideoEfxLogCallback = void (*)(int level, const void* text, int length);

// One picture plane the mask-to-gray conversion reads or writes.
struct EfxImage {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int length = 0;
};

// The mask-to-gray processor of the effect plug-ins.
class IMaskToGray {
 public:
  virtual ~IMaskToGray() = default;
  // Turns `mask` into the gray picture `gray`; 0 on success.
  virtual int Process(const EfxImage& mask, EfxImage& gray) = 0;
  virtual void Release() = 0;
  virtual void Destroy() = 0;
};

int VideoEfxInit(const char* config);
void VideoEfxUninit();
int VideoEfxSetLogCallback(VideoEfxLogCallback callback);
int VideoEfxSetFrameBufManager(IVideoFrameBufManagerBase* manager);
void VideoEfxSetEffectConfig(const char* effectName, const char* config);
void VideoEfxSetEffectEnable(const char* groupName, const char* effectName, bool enable);
// 0 when the effect is supported.
int VideoEfxIsEffectSupport(const char* effectName, const char* supportedEffect);
void* VideoEfxGetFunc(const char* functionName);
// The module of an effect group, null when the group cannot be run.
IVideoEffectModule* VideoEfxCreateEffect(const char* groupName);
void VideoEfxDestoryEffect(IVideoEffectModule* module);
// A processor over a new object of the plug-ins' "CreateMaskToGray" factory
// once it is resolved (AiEffectFunctions::Init); null without one.
std::shared_ptr<IMaskToGray> VideoEfxCreateMaskToGray();

}  // namespace videoefx
