#include "videoefx/video_efx_api.h"

namespace videoefx {

namespace {

constexpr int kUnsupported = -1;

}  // namespace

int VideoEfxInit(const char*) { return kUnsupported; }
void VideoEfxUninit() {}
int VideoEfxSetLogCallback(VideoEfxLogCallback) { return 0; }
int VideoEfxSetFrameBufManager(IVideoFrameBufManagerBase*) { return 0; }
void VideoEfxSetEffectConfig(const char*, const char*) {}
void VideoEfxSetEffectEnable(const char*, const char*, bool) {}
int VideoEfxIsEffectSupport(const char*, const char*) { return kUnsupported; }
void* VideoEfxGetFunc(const char*) { return nullptr; }
std::shared_ptr<IMaskToGray> VideoEfxCreateMaskToGray() { return nullptr; }

}  // namespace videoefx
