#pragma once

// Plane arithmetic, conversions, rotation, scaling and copies of frame records
// over libyuv. A libyuv call counts as successful when it answers 0. Plane
// addresses are the records' `data` members; the caller owns the memory.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "marl/video/video_frame_types.h"

namespace marl::business::talk::media::video {

using marl::video::PixelFormat;
using marl::video::VideoFrame;

// Sum of the plane sizes: I420 W*H + 2*((W+1)/2)*((H+1)/2), Rgb32 W*H*4,
// other formats 0.
std::size_t GetImageSize(PixelFormat format, int width, int height);
int GetPlaneNum(PixelFormat format);
std::size_t GetFormatPlaneSize(PixelFormat format, int width, int height, int plane);
int GetFormatPlaneStride(PixelFormat format, int width, int plane);
// (height, width) for a quarter turn (rotation 1 or 3), else (width, height).
std::pair<int, int> GetRotatedSize(const VideoFrame& frame, int rotation);

// Three heap planes of the 4:2:0 layout, `format` I420, `frameType` memory; no
// planes when a size is not positive. FreeFramePlanes releases them.
void AllocI420Planes(VideoFrame& frame, int width, int height);
void FreeFramePlanes(VideoFrame& frame);

// Into the I420 planes of `destination` (its size), by the source format:
// I420, NV12, NV21, YUY2, UYVY, the 32-bit orders, RGB24, RGB565, ARGB4444 and
// ARGB1555; false for any other format or a libyuv failure.
bool ConvertFrameToI420(const VideoFrame& source, VideoFrame& destination);
bool RotateI420Frame(const VideoFrame& source, VideoFrame& destination, int rotation);
bool RotateNV12ToI420(const VideoFrame& source, VideoFrame& destination, int rotation);
bool ConvertNV21ToI420(const VideoFrame& source, VideoFrame& destination);
bool ScaleI420Frame(const VideoFrame& source, VideoFrame& destination);

// Copies the fields and, where the destination has room, the pixel and side
// data of `source` into `destination` (a hardware source copies nothing): a
// plane only when the destination plane is at least the source's length, at
// most min(count, capacity) ROI entries, mask, gray and user-mask records only
// when they fit the destination buffer. Mask, gray and user-mask bytes are
// copied only while flagged valid (the mask also while the user mask over it
// is), the user mask's bytes not again when it is the mask just copied.
void CopyVideoFrameData(VideoFrame& destination, const VideoFrame& source);

// Whether CopyVideoFrameData(destination, source) writes every plane byte of
// a pool frame of the source's width, height and format, so that frame needs
// no clearing first.
bool CopyFillsPooledPlanes(const VideoFrame& source);

}  // namespace marl::business::talk::media::video
