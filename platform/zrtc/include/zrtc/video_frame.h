#pragma once

// Frame objects exchanged between the RTC engine and the video library. The
// virtual slot order of every interface is a contract with code built
// separately: never reorder, insert or remove a virtual function. Objects are
// reference counted through Clone (one more reference, a new object or null)
// and Release (drops the object's reference and deletes it); they are never
// deleted through the interface.

#include <cstdint>

namespace zrtc {

// Buffer kinds of GetBufferType: memory planes, or a platform picture buffer.
inline constexpr int32_t kBufferTypeMemory = 1000;
inline constexpr int32_t kBufferTypeHardware = 2000;
inline constexpr int32_t kBufferTypeHardwareSurface = 2002;
inline constexpr int32_t kBufferTypeHardwareTexture = 2004;

// Colour description: range 1-3, primaries 1-7, transfer 1-12, matrix 1-7
// (0: unspecified).
struct ColorAspects {
  int32_t range = 0;
  int32_t primaries = 0;
  int32_t transfer = 0;
  int32_t matrixCoeffs = 0;
};

// One face region (40 bytes). The face id is the low 32 bits of `identify`;
// `nameplate` is NUL-terminated JSON text, valid during the call.
struct LocalRoi {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t identify = 0;
  const char* nameplate = nullptr;
  int32_t nameplate_length = 0;
};
static_assert(sizeof(LocalRoi) == 40);

struct BackgroundMask {
  bool valid = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint8_t* data = nullptr;
  int32_t dataLen = 0;
};

struct FrameDeviceInfo {
  int32_t productId = 0;
  bool mirror = false;
  int32_t describeLow = 0;
  int32_t describeHigh = 0;
};

struct ResidualEntry {
  int32_t stride = 0;
  uint8_t* buffer = nullptr;
  int32_t bufferLen = 0;
};

// Residual planes of a frame: up to four entries, `count` of them valid.
struct ResidualList {
  int32_t type = 0;
  int32_t count = 0;
  ResidualEntry entries[4];
};

class IVideoFrame {
 public:
  virtual int32_t GetBufferType() const = 0;                         // 0
  virtual int32_t GetPixelFormat() const = 0;                        // 1
  virtual int32_t GetWidth() const = 0;                              // 2
  virtual int32_t GetHeight() const = 0;                             // 3
  virtual int32_t GetPlaneCount() const = 0;                         // 4
  virtual int32_t GetPlaneLength(int32_t plane) const = 0;           // 5
  virtual int32_t GetPlaneStride(int32_t plane) const = 0;           // 6
  virtual uint8_t* GetPlaneData(int32_t plane) const = 0;            // 7
  virtual int32_t Reserved8() const = 0;                             // 8
  virtual int32_t Reserved9() const = 0;                             // 9
  virtual int32_t Reserved10() const = 0;                            // 10
  virtual void* GetHardwareBuffer() const = 0;                       // 11
  virtual int32_t Reserved12() const = 0;                            // 12
  virtual void Reserved13() = 0;                                     // 13
  virtual void GetColorAspects(ColorAspects& out) const = 0;         // 14
  // The face regions (null and 0 when none) and a flag byte.
  virtual void GetLocalRois(LocalRoi** rois, int32_t* count, uint8_t* flag) const = 0;  // 15
  // Fills `out` when the frame has a background mask.
  virtual void GetBackgroundMask(BackgroundMask& out) const = 0;     // 16
  // 0 and `out` filled, or -1: no residuals.
  virtual int32_t GetResiduals(ResidualList& out) const = 0;         // 17
  virtual void GetDeviceInfo(FrameDeviceInfo& out) const = 0;        // 18
  virtual IVideoFrame* Clone() = 0;                                  // 19
  virtual void Release() = 0;                                        // 20
  virtual int32_t Reserved21() const = 0;                            // 21
  virtual int32_t GetFlags() const = 0;                              // 22

 protected:
  virtual ~IVideoFrame() = default;                                  // 23, 24
};

class ICursorFrame {
 public:
  virtual int32_t GetFormat() const = 0;         // 0: 0 32-bit, 1 24-bit, 2 I420, 3 NV12
  virtual int32_t GetLeft() const = 0;           // 1
  virtual int32_t GetRight() const = 0;          // 2
  virtual int32_t GetTop() const = 0;            // 3
  virtual int32_t GetBottom() const = 0;         // 4
  virtual int32_t GetMonitorWidth() const = 0;   // 5
  virtual int32_t GetMonitorHeight() const = 0;  // 6
  virtual const uint8_t* GetData() const = 0;    // 7
  virtual int32_t GetDataSize() const = 0;       // 8
  virtual int32_t Reserved9() const = 0;         // 9
  virtual bool IsVisible() const = 0;            // 10
  virtual bool IsShapeChanged() const = 0;       // 11
  virtual int32_t GetHotSpotX() const = 0;       // 12
  virtual int32_t GetHotSpotY() const = 0;       // 13
  virtual ~ICursorFrame() = default;             // 14, 15
};

// One encoded frame handed to the engine; valid during the call.
class IVideoEncodedFrame {
 public:
  virtual int32_t GetCodecType() const = 0;  // 2 H.264, 3 H.265, -1 other
  virtual int32_t Reserved1() const = 0;
  virtual int32_t GetSampleRate() const = 0;
  virtual int32_t Reserved3() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetDataSize() const = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual int32_t Reserved8() const = 0;
  virtual int32_t Reserved9() const = 0;
  virtual int32_t Reserved10() const = 0;
  virtual int32_t Reserved11() const = 0;
  virtual void Reserved12() = 0;
  virtual ~IVideoEncodedFrame() = default;
};

// A block of a received stream, valid during the engine's callback.
class IRecvStreamData {
 public:
  virtual int32_t GetKind() const = 0;          // 0: 5 is a video stream
  virtual int32_t GetFlag() const = 0;          // 1: 1 or 2
  virtual int32_t GetValue2() const = 0;        // 2
  virtual int32_t GetValue3() const = 0;        // 3
  virtual int16_t GetParam1() const = 0;        // 4
  virtual int16_t GetParam2() const = 0;        // 5
  virtual int32_t GetDataLength() const = 0;    // 6
  virtual const uint8_t* GetData() const = 0;   // 7
  virtual int32_t GetData2Length() const = 0;   // 8
  virtual const uint8_t* GetData2() const = 0;  // 9
  virtual ~IRecvStreamData() = default;
};

// Cursor information of a received stream, valid during the engine's callback.
class IRecvCursorInfo {
 public:
  virtual int32_t GetFormat() const = 0;         // 0: 0 to 3
  virtual int16_t GetLeft() const = 0;           // 1
  virtual int16_t GetRight() const = 0;          // 2
  virtual int16_t GetTop() const = 0;            // 3
  virtual int16_t GetBottom() const = 0;         // 4
  virtual int16_t GetMonitorWidth() const = 0;   // 5
  virtual int16_t GetMonitorHeight() const = 0;  // 6
  virtual const uint8_t* GetImage() const = 0;   // 7
  virtual int32_t GetImageLength() const = 0;    // 8
  virtual int32_t Reserved9() const = 0;         // 9
  virtual bool IsVisible() const = 0;            // 10
  virtual ~IRecvCursorInfo() = default;
};

}  // namespace zrtc
