#pragma once

// The frame interface that effect plug-in handles read and write. Its virtual
// slot order is a contract with plug-ins built separately: never reorder,
// insert or remove a virtual function. The extra-buffer queries answer 0 unless
// an implementation offers extra buffers.

#include <cstdint>

namespace videoefx {

class __attribute__((visibility("default"))) IVideoFrameBase {
 public:
  virtual ~IVideoFrameBase() = default;                                     // 0, 1
  virtual int GetWidth() const = 0;                                         // 2
  virtual int GetHeight() const = 0;                                        // 3
  virtual int GetStrideY() const = 0;                                       // 4
  virtual int GetStrideUV() const = 0;                                      // 5
  virtual uint8_t* GetDataY() const = 0;                                    // 6
  virtual uint8_t* GetDataU() const = 0;                                    // 7
  virtual uint8_t* GetDataV() const = 0;                                    // 8
  virtual int GetDataSize() const = 0;                                      // 9
  virtual int RequestExBuf(int, int, int /*width*/, int /*height*/) { return 0; }  // 10
  virtual int Reserved11() { return 0; }                                    // 11
  virtual int GetExBufWidth(int /*index*/) const { return 0; }              // 12
  virtual int GetExBufHeight(int /*index*/) const { return 0; }             // 13
  virtual int GetExBufStride(int /*index*/) const { return 0; }             // 14
  virtual uint8_t* GetExBufData(int /*index*/) const { return nullptr; }    // 15
  // The frame's effect user data.
  virtual void* GetUserData() const = 0;                                    // 16
  // Takes the effect results of `source` (mask, ROIs) into this frame; 0 when done.
  virtual int CopyUserDataResult(const IVideoFrameBase& source) = 0;       // 17
};

}  // namespace videoefx
