#pragma once

// The one place the capture objects make and destroy their capture-module
// sources. The default factory is the capture module's; tests install a
// scripted one. Thread-safe.

#include <memory>

namespace zrtc::zxcapture {
class IVideoCaptureSource;
}

namespace marl::business::talk::media::video {

enum class CaptureSourceKind { Camera, Picture, Data };

class CaptureSourceFactory {
 public:
  virtual ~CaptureSourceFactory() = default;
  // 0 with `source` set, or a non-zero result (the source may stay null).
  virtual int Create(CaptureSourceKind kind, zrtc::zxcapture::IVideoCaptureSource*& source) = 0;
  // Destroys a source made by Create and clears `source`.
  virtual void Destroy(zrtc::zxcapture::IVideoCaptureSource*& source) = 0;
};

// The factory in use: the installed one, else the capture module's.
std::shared_ptr<CaptureSourceFactory> GetCaptureSourceFactory();
// Installs `factory` for sources made from now on; null restores the default.
// A source is always destroyed by the factory that made it.
void SetCaptureSourceFactory(std::shared_ptr<CaptureSourceFactory> factory);

}  // namespace marl::business::talk::media::video
