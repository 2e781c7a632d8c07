#pragma once

// The front functions of the effects framework that the stream graph calls.
// Until the effect plug-ins are built these answer "unsupported": the support
// query -1, the function look-up and the mask-to-gray creation null.

#include <cstdint>
#include <memory>

namespace videoefx {

class IVideoFrameBufManagerBase;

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
// Null when the plug-in's factory is missing.
std::shared_ptr<IMaskToGray> VideoEfxCreateMaskToGray();

}  // namespace videoefx
