#include "zrtc/video_caps.h"

namespace zrtc {
namespace {

// Software H.264 4:2:0 up to 1920 × 1080 at 30 fps; no H.265, no 4:4:4.
class SoftwareCaps final : public IVideoCapsAdaptor {
 public:
  bool IsSupported(int32_t width, int32_t height, int32_t fps, int32_t codec, int32_t yuv444) const override {
    if (codec != kCodecH264 || yuv444 != 0) return false;
    return width > 0 && height > 0 && fps > 0 && width <= 1920 && height <= 1080 && fps <= 30;
  }
};

}  // namespace

IVideoCapsAdaptor* IVideoCapsAdaptor::GetInstance() {
  static SoftwareCaps caps;
  return &caps;
}

}  // namespace zrtc
