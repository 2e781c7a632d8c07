#pragma once

#include <cstdint>

namespace zrtc {

inline constexpr int32_t kCodecH264 = 2;
inline constexpr int32_t kCodecH265 = 3;

// What the engine can encode on this machine.
class IVideoCapsAdaptor {
 public:
  // The process-wide adaptor; never null.
  static IVideoCapsAdaptor* GetInstance();

  // Whether `codec` encodes width × height at `fps`; `yuv444` non-zero asks
  // for 4:4:4 chroma.
  virtual bool IsSupported(int32_t width, int32_t height, int32_t fps, int32_t codec, int32_t yuv444) const = 0;

 protected:
  virtual ~IVideoCapsAdaptor() = default;
};

}  // namespace zrtc
