/*
 * Asks a V4L2 node through ioctls what it can capture and turns the answers into one CameraFormat
 * for each pixel format and size, with its frame rates. QueryV4l2Device checks the capabilities
 * first, then nests three enumerations: formats, their sizes, and the frame intervals of each
 * size. Each counts an index up from 0 until the ioctl fails, a range answer ends it or a fixed
 * limit is reached, so a driver that never reports the end cannot hold the loop. Pixel formats
 * without a known mapping are skipped, and their frame size is 0.
 */
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "v4l2_device.h"

namespace beamora::os {
namespace {

// The text may fill its array without a terminating zero, so the search for the end stops at
// `size`.
std::string FixedString(const uint8_t* text, size_t size) {
  const char* s = reinterpret_cast<const char*>(text);
  return std::string(s, strnlen(s, size));
}

void AddFrameRates(V4l2Device& device, uint32_t fourcc, int32_t width, int32_t height,
                   CameraFormat* format) {
  for (uint32_t index = 0; index < 256; ++index) {
    v4l2_frmivalenum ival {};
    ival.index = index;
    ival.pixel_format = fourcc;
    ival.width = static_cast<uint32_t>(width);
    ival.height = static_cast<uint32_t>(height);
    // A failure at index 0 leaves the format without rates, and MaxFrameRate then returns 0.
    if (device.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
    if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (ival.discrete.numerator == 0 || ival.discrete.denominator == 0) continue;
      // V4L2 gives seconds per frame, so the fraction is inverted: 1/30 becomes 30 fps, 1001/30000
      // about 29.97.
      const double fps = static_cast<double>(ival.discrete.denominator) / ival.discrete.numerator;
      format->frame_rates.push_back({fps, fps});
      continue;
    }
    // Stepwise or continuous: one entry describes the whole range.
    const v4l2_fract& fastest = ival.stepwise.min;
    const v4l2_fract& slowest = ival.stepwise.max;
    if (fastest.numerator && fastest.denominator && slowest.numerator && slowest.denominator) {
      // The longest interval gives the lowest rate: intervals from 1/60 to 1/5 become the range 5
      // to 60 fps.
      format->frame_rates.push_back({static_cast<double>(slowest.denominator) / slowest.numerator,
                                     static_cast<double>(fastest.denominator) / fastest.numerator});
    }
    break;
  }
}

// Sizes a stepwise range offers: its limits and the usual sizes on its grid.
std::vector<std::pair<int32_t, int32_t>> StepwiseSizes(const v4l2_frmsize_stepwise& s) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  auto fits = [&s](uint32_t w, uint32_t h) {
    // A step of 0 counts as 1, since the remainder below would otherwise divide by zero.
    const uint32_t sw = std::max<uint32_t>(s.step_width, 1), sh = std::max<uint32_t>(s.step_height, 1);
    // The limits are tested first so that the unsigned subtractions cannot wrap. With a minimum
    // height of 120 and a step of 16, 360 fits (240 % 16 is 0) but 240 does not (120 % 16 is 8).
    return w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height &&
           (w - s.min_width) % sw == 0 && (h - s.min_height) % sh == 0;
  };
  const std::pair<uint32_t, uint32_t> common[] = {{320, 240}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}};
  sizes.emplace_back(s.min_width, s.min_height);
  for (const auto& c : common) {
    if (fits(c.first, c.second)) sizes.emplace_back(c.first, c.second);
  }
  sizes.emplace_back(s.max_width, s.max_height);
  // unique removes only neighbouring duplicates, such as a minimum that equals a usual size, hence
  // the sort.
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

}  // namespace

// Matches by byte order in memory, not by name: the RGB results name their channels in reverse of
// memory order, so B, G, R, A in memory is kARGB.
CameraPixelFormat CameraPixelFormatFromFourcc(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUV420:  // Y, U, V planes
      return CameraPixelFormat::kI420;
    case V4L2_PIX_FMT_YVU420:  // Y, V, U planes
      return CameraPixelFormat::kYV12;
    case V4L2_PIX_FMT_NV12:
      return CameraPixelFormat::kNV12;
    case V4L2_PIX_FMT_NV21:
      return CameraPixelFormat::kNV21;
    case V4L2_PIX_FMT_YUYV:
      return CameraPixelFormat::kYUY2;
    case V4L2_PIX_FMT_UYVY:
      return CameraPixelFormat::kUYVY;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return CameraPixelFormat::kMJPEG;
    case V4L2_PIX_FMT_BGR24:  // B, G, R in memory
      return CameraPixelFormat::kRGB24;
    case V4L2_PIX_FMT_RGB565:
      return CameraPixelFormat::kRGB565;
    case V4L2_PIX_FMT_XRGB32:  // X, R, G, B in memory
    case V4L2_PIX_FMT_ARGB32:  // A, R, G, B
      return CameraPixelFormat::kBGRA;
    case V4L2_PIX_FMT_XBGR32:  // B, G, R, X
    case V4L2_PIX_FMT_ABGR32:  // B, G, R, A
      return CameraPixelFormat::kARGB;
    default:
      // Among others RGB24 (R, G, B) and BGRA32 (A, B, G, R): no converter
      // format has their byte order.
      return CameraPixelFormat::kUnknown;
  }
}

double CameraFormat::MaxFrameRate() const {
  double best = 0;
  for (const CameraFrameRateRange& r : frame_rates) best = std::max(best, r.max_fps);
  return best;
}

size_t V4l2FrameSize(uint32_t fourcc, int32_t width, int32_t height) {
  // A negative size would turn into a huge value in the casts below.
  if (width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Each chroma plane halves both sides, rounded up. For 5 x 3 that is 3 * 2 = 6 samples, and a
  // planar picture takes 15 + 2 * 6 = 27 bytes.
  const size_t chroma = ((w + 1) / 2) * ((h + 1) / 2);
  switch (CameraPixelFormatFromFourcc(fourcc)) {
    case CameraPixelFormat::kI420:
    case CameraPixelFormat::kYV12:
    case CameraPixelFormat::kNV12:
    case CameraPixelFormat::kNV21:
      return w * h + 2 * chroma;
    case CameraPixelFormat::kYUY2:
    case CameraPixelFormat::kUYVY:
      // Two pixels share four bytes, so an odd width is rounded up to a pair: a row of 5 pixels
      // takes 12 bytes.
      return ((w + 1) / 2) * 4 * h;
    case CameraPixelFormat::kRGB565:
      return 2 * w * h;
    case CameraPixelFormat::kRGB24:
      return 3 * w * h;
    case CameraPixelFormat::kARGB:
    case CameraPixelFormat::kBGRA:
      return 4 * w * h;
    default:
      return 0;
  }
}

std::string CameraUniqueId(const v4l2_capability& cap) {
  return FixedString(cap.bus_info, sizeof(cap.bus_info)) + ":" + FixedString(cap.card, sizeof(cap.card));
}

// On false `info` is left untouched. True can still come with an empty format list, when no
// offered format is known or has sizes.
bool QueryV4l2Device(V4l2Device& device, const std::string& node, CameraDeviceInfo* info) {
  v4l2_capability cap {};
  if (device.Ioctl(VIDIOC_QUERYCAP, &cap) != 0) return false;
  // `capabilities` covers the whole physical device; when the driver fills `device_caps`, that
  // describes this node alone.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  // Metadata and output nodes of the same camera have no capture capability.
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;

  info->node = node;
  info->name = FixedString(cap.card, sizeof(cap.card));
  info->driver = FixedString(cap.driver, sizeof(cap.driver));
  info->unique_id = CameraUniqueId(cap);
  info->identity = device.Identity();
  info->formats.clear();

  for (uint32_t fmt_index = 0; fmt_index < 64; ++fmt_index) {
    v4l2_fmtdesc desc {};
    desc.index = fmt_index;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Ioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    const CameraPixelFormat pixel_format = CameraPixelFormatFromFourcc(desc.pixelformat);
    // Only this entry is passed over; later indices may hold usable formats.
    if (pixel_format == CameraPixelFormat::kUnknown) continue;

    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (uint32_t size_index = 0; size_index < 256; ++size_index) {
      v4l2_frmsizeenum size {};
      size.index = size_index;
      size.pixel_format = desc.pixelformat;
      if (device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        // One stepwise answer describes all sizes, so it replaces the list and ends the
        // enumeration.
        sizes = StepwiseSizes(size.stepwise);
        break;
      }
    }
    for (const auto& [width, height] : sizes) {
      CameraFormat format;
      format.fourcc = desc.pixelformat;
      format.pixel_format = pixel_format;
      format.width = width;
      format.height = height;
      AddFrameRates(device, desc.pixelformat, width, height, &format);
      info->formats.push_back(std::move(format));
    }
  }
  return true;
}

}  // namespace beamora::os
