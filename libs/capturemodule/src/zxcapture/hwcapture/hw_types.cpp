/*
 * Translates between frame formats and pixel-buffer types and wraps pixel buffers as frame
 * descriptors. WrapPixelbuffer reads format and size from the buffer, and the colour description
 * too when the caller gives none; PixelBufferOf gets the buffer back out. PixelTypeForFormat goes
 * the other way and needs the data space, because a format such as NV12 does not tell full from
 * limited range. A fixed table answers plane-layout queries.
 */
#include "zxcapture/hwcapture/hw_types.h"

#include <atomic>
#include <cstring>

namespace zrtc::zxcapture::hwcapture {

namespace os = beamora::os;

std::string FormatBytes(uint32_t code) {
  std::string s(4, ' ');
  std::memcpy(&s[0], &code, 4);
  return s;
}

// memcmp compares padding too, so this holds only while the struct is nine tightly packed 32-bit
// integers; a bool or 64-bit member could make equal cursors differ.
bool CursorInfo::operator==(const CursorInfo& o) const { return std::memcmp(this, &o, sizeof(CursorInfo)) == 0; }

os::PixelBuffer* PixelBufferOf(const GraphicBuffer* frame) {
  // The type tag is the sole check behind the downcast, since a type 1 frame is a MemoryBuffer
  // with other fields in that place. The result is borrowed and does not extend the buffer's life.
  if (!frame || frame->type != 3) return nullptr;
  return static_cast<const AppleHardwareBuffer*>(frame)->pixelBuffer;
}

namespace {

// Full-range and video-range variants fold into one format, so the range is lost here and has to
// travel in the data space.
uint32_t FormatOfPixelType(uint32_t type, uint32_t hint) {
  switch (type) {
    case os::kPixelARGB:
      return kFormatAR24;
    case os::kPixel420f:
    case os::kPixel420v:
      return kFormatNV12;
    case os::kPixel444f:
    case os::kPixel444v:
      return kFormatNV24;
    case os::kPixelABGR:
      return kFormatAB24;
    case os::kPixelBGRA:
      return kFormatBA24;
    case os::kPixelRGBA:
      return kFormatRA24;
    case os::kPixelYU24:
      return kFormatYU24;
    case os::kPixelf420:
    case os::kPixely420:
      return kFormatYU12;
    case os::kPixelv408:
    case os::kPixely408:
      return kFormatAYUV;
    case os::kPixelL008:
      return hint ? hint : kFormatUNKN;
    default:
      return kFormatUNKN;
  }
}

}  // namespace

Frame WrapPixelbuffer(std::shared_ptr<os::PixelBuffer> buffer, DataSpace dataSpace, uint32_t formatHint) {
  if (!buffer) return nullptr;
  auto* d = new AppleHardwareBuffer();
  d->size = 32;
  d->type = 3;
  d->pixelBuffer = buffer.get();
  d->format = FormatOfPixelType(buffer->type(), formatHint);
  d->width = buffer->width();
  d->height = buffer->height();
  // Three full-size planes are stacked in this buffer, so the picture is a third as tall: a buffer
  // height of 2160 gives 720.
  if (buffer->type() == os::kPixelL008 && d->format == kFormatYU24) d->height = buffer->height() / 3;
  if (dataSpace != 0) {
    d->dataSpace = dataSpace;
  } else if (buffer->color_standard() != 0) {
    // Only buffers carrying a colour attachment are described.
    const int s = buffer->color_standard();
    const DataSpace standard = s == 1 ? kStandardBT709 : s == 6 ? kStandardBT2020 : kStandardBT601;
    const bool full = buffer->type() == os::kPixel420f || buffer->type() == os::kPixel444f;
    d->dataSpace = standard | (full ? kRangeFull : kRangeLimited);
  }
  // The deleter's copy of buffer keeps the raw pixelBuffer pointer valid until the last Frame copy
  // goes. The cast back is required because GraphicBuffer has no virtual destructor.
  return Frame(d, [buffer](GraphicBuffer* g) { delete static_cast<AppleHardwareBuffer*>(g); });
}

uint32_t PixelTypeForFormat(uint32_t format, DataSpace dataSpace) {
  const bool full = (dataSpace & kRangeFull) != 0;  // set in the extended range too
  switch (format) {
    case kFormatAB24:
      return os::kPixelABGR;
    case kFormatAR24:
      return os::kPixelARGB;
    case kFormatAYUV:
      return os::kPixely408;
    case kFormatBA24:
      return os::kPixelBGRA;
    case kFormatNV12:
      return full ? os::kPixel420f : os::kPixel420v;
    case kFormatNV24:
      return full ? os::kPixel444f : os::kPixel444v;
    case kFormatRA24:
      return os::kPixelRGBA;
    case kFormatYU12:
      return full ? os::kPixelf420 : os::kPixely420;
    case kFormatYU24:
      return os::kPixelYU24;
    default:
      return 0;
  }
}

namespace {

constexpr uint32_t kR8 = MakeFourCC('R', '8', ' ', ' ');
constexpr uint32_t kRG88 = MakeFourCC('R', 'G', '8', '8');
constexpr uint32_t kGR88 = MakeFourCC('G', 'R', '8', '8');
constexpr uint32_t kC8 = MakeFourCC('C', '8', ' ', ' ');
constexpr uint32_t kM8 = MakeFourCC('M', '8', ' ', ' ');

// Each plane gives format, bytes per pixel, then horizontal and vertical subsampling. For NV12 at
// 1920x1080 the second plane is 960x540 samples of 2 bytes, 1920 bytes a row before padding.
const std::map<uint32_t, std::vector<PlaneLayout>>& PlaneLayouts() {
  // Never destroyed: a capture thread still running while the library unloads would read a freed map.
  static const auto* table = new std::map<uint32_t, std::vector<PlaneLayout>>{
      {kFormatYU12, {{kR8, 1, 1, 1}, {kR8, 1, 2, 2}, {kR8, 1, 2, 2}}},
      {kFormatYU24, {{kR8, 1, 1, 1}, {kR8, 1, 1, 1}, {kR8, 1, 1, 1}}},
      {kFormatNV12, {{kR8, 1, 1, 1}, {kRG88, 2, 2, 2}}},
      {kFormatNV21, {{kR8, 1, 1, 1}, {kGR88, 2, 2, 2}}},
      {MakeFourCC('D', 'U', '2', '8'),
       {{kR8, 1, 1, 1}, {kR8, 1, 2, 2}, {kR8, 1, 2, 2}, {kR8, 1, 1, 1}, {kR8, 1, 1, 1}}},
      {MakeFourCC('A', 'U', '2', '8'),
       {{kR8, 1, 1, 1}, {kR8, 1, 2, 2}, {kR8, 1, 2, 2}, {kR8, 1, 1, 1}, {kR8, 1, 1, 1}}},
      {MakeFourCC('R', 'U', '1', '6'), {{kR8, 1, 1, 1}, {kR8, 1, 1, 1}}},
      {kC8, {{kC8, 1, 1, 1}}},
      {kR8, {{kR8, 1, 1, 1}}},
      {kM8, {{kM8, 1, 1, 1}}},
      {kFormatRA24, {{kFormatRA24, 4, 1, 1}}},
      {kFormatAR24, {{kFormatAR24, 4, 1, 1}}},
      {kFormatBA24, {{kFormatBA24, 4, 1, 1}}},
      {kFormatAB24, {{kFormatAB24, 4, 1, 1}}},
      {MakeFourCC('R', 'P', '2', '4'), {{kFormatRA24, 4, 1, 1}}},
      {MakeFourCC('P', 'R', '2', '4'), {{kFormatAR24, 4, 1, 1}}},
      {MakeFourCC('B', 'P', '2', '4'), {{kFormatBA24, 4, 1, 1}}},
      {MakeFourCC('P', 'B', '2', '4'), {{kFormatAB24, 4, 1, 1}}},
  };
  return *table;
}

std::once_flag g_yuv444Once;
std::atomic<int> g_yuv444Registrations{0};

}  // namespace

const std::vector<PlaneLayout>* FindPlaneLayout(uint32_t format) {
  const auto& table = PlaneLayouts();
  auto it = table.find(format);
  // The pointer stays valid for the rest of the process, as the table is neither freed nor
  // changed. NV24, AYUV and YV12 have no entry and give null.
  return it == table.end() ? nullptr : &it->second;
}

// The pixel-buffer layer knows 'YU24' natively; the registration records
// that the format table entry is in place.
void RegisterYuv444Planar() {
  // Repeated or concurrent calls leave the counter at 1, the value Yuv444PlanarRegistered tests
  // for.
  std::call_once(g_yuv444Once, [] { g_yuv444Registrations.fetch_add(1); });
}

bool Yuv444PlanarRegistered() { return g_yuv444Registrations.load() == 1; }

}  // namespace zrtc::zxcapture::hwcapture
