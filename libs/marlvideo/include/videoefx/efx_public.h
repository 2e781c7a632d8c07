#pragma once

// The pictures the host hands to AI effect objects. Their virtual tables are
// the C views of plugin_abi.h (EfxImageFrame, EfxVideoFrame,
// EfxDeliveryImageFrame): the order of the operations is a contract with
// plug-ins built separately. Plug-ins never destroy these objects.

#include "videoefx/plugin_abi.h"

namespace videoefxpublic {

// A single-channel picture.
class IImageFrame {
 public:
  virtual ~IImageFrame() = default;
  virtual int GetWidth() const = 0;     // 2
  virtual int GetHeight() const = 0;    // 3
  virtual int GetStride() const = 0;    // 4
  virtual void* GetData() const = 0;    // 5
  virtual int GetDataSize() const = 0;  // 6
  virtual int Reserved() const = 0;     // 7
};

// A three-plane video frame.
class IVideoFrame {
 public:
  virtual ~IVideoFrame() = default;
  virtual int GetWidth() const = 0;                 // 2
  virtual int GetHeight() const = 0;                // 3
  virtual int GetStrideY() const = 0;               // 4
  virtual int GetStrideUV() const = 0;              // 5
  virtual void* GetDataY() const = 0;               // 6
  virtual void* GetDataU() const = 0;               // 7
  virtual void* GetDataV() const = 0;               // 8
  virtual int GetDataSize() const = 0;              // 9
  virtual long long GetHardwareBuffer() const = 0;  // 10
};

// A picture buffer an effect fills; the buffer belongs to the host.
class IDeliveryImageFrame {
 public:
  virtual ~IDeliveryImageFrame() = default;
  virtual void SetDataSize(int size) = 0;  // 2
  virtual int GetWidth() const = 0;        // 3
  virtual int GetHeight() const = 0;       // 4
  virtual int GetStride() const = 0;       // 5
  virtual void* GetData() const = 0;       // 6
  virtual int GetBufferSize() const = 0;   // 7
  virtual int GetDataSize() const = 0;     // 8
  virtual int GetFormat() const = 0;       // 9
};

// The per-frame results object placed in a frame's memory: Get(1) the ROI
// result record, Get(2) the user mask record, any other kind null.
class UserData {
 public:
  virtual void* Get(int kind) = 0;
  virtual ~UserData() = default;
};

}  // namespace videoefxpublic
