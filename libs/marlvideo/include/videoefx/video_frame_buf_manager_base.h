#pragma once

// Where effect code obtains frame buffers and gives them back. The host
// installs its implementation; the framework reaches it through one delegate.

#include <cstdint>

namespace videoefx {

class IVideoFrameBase;

class IVideoFrameBufManagerBase {
 public:
  virtual ~IVideoFrameBufManagerBase() = default;                                   // 0, 1
  virtual IVideoFrameBase* CreateFrameBuf(uint32_t width, uint32_t height) = 0;    // 2
  virtual void ReleaseFrameBuf(IVideoFrameBase* frame) = 0;                         // 3
};

}  // namespace videoefx
