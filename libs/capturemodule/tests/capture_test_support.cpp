#include "capture_test_support.h"

#include "zxcapture/video/capture_thread_cache.h"

namespace zrtc::zxcapture::testing {

void ShutdownModuleThreads() {
  zxCaptureSourceThreadCache::Instance().ShutdownForTesting();
  CaptureProcessThreadCache::Instance().ShutdownForTesting();
}

}  // namespace zrtc::zxcapture::testing
