#pragma once

// Conversions of frames and cursors delivered by the capture module and the
// RTC engine into the library's records, the format and colour translations in
// both directions, and the signal-strength classification of channel
// statistics. Every function runs on the calling thread; the pool is the only
// shared state.

#include <cstdint>
#include <memory>

#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_stats_types.h"

namespace zrtc {
class IVideoFrame;
class ICursorFrame;
class IRecvStreamData;
class IRecvCursorInfo;
struct LocalRoi;
struct ChannelStats;
struct ColorAspects;
namespace zxcapture {
class VideoDeliveryFrame;
class CursorDeliveryInfo;
}  // namespace zxcapture
}  // namespace zrtc

namespace marl::business::talk::media::video {

using marl::video::CursorFrame;
using marl::video::PixelFormat;
using marl::video::VideoFrame;

// Capture-module format code -> PixelFormat (unknown codes: Unknown).
PixelFormat ToPixelFormat(int32_t captureFormat);
// Capture or engine cursor code -> PixelFormat: 0 32-bit, 1 24-bit, 2 I420,
// 3 NV12, other Unknown.
PixelFormat ToCursorPixelFormat(int32_t cursorFormat);

// The largest picture a delivered frame may have (2^24 pixels).
inline constexpr int64_t kMaxFramePixels = 16777216;

// Copies a delivered frame into one pool block laid out as a pooled frame
// (the delivered plane sizes, then the side data). `frame` is fresh. Answers
// 900200, 900400 (bad size or no planes), 902814 (pool level full) or 900599;
// on failure nothing is taken from the pool. A packed 32-bit frame is read
// from plane 5 whatever its plane count.
int32_t ConvertZrtcVideoFrame(VideoFrame& frame, const zrtc::zxcapture::VideoDeliveryFrame& delivered,
                              const std::shared_ptr<VideoFrameMemoryPool>& pool);
// References the planes of a retained delivery frame (no pool memory, no side
// data); the caller gives the frame its id and keeps `retained` alive as long
// as the frame is referenced. Answers 900200.
int32_t ConvertZrtcVideoFrameNoCopy(VideoFrame& frame, const zrtc::zxcapture::VideoDeliveryFrame& retained);
int32_t ConvertZrtcCursorFrame(CursorFrame& cursor, const zrtc::zxcapture::CursorDeliveryInfo& info,
                               const std::shared_ptr<VideoFrameMemoryPool>& pool);

// Engine format code <-> PixelFormat (out of range: Unknown / 99).
PixelFormat EngineToPixelFormat(int32_t engineFormat);
int32_t PixelFormatToEngine(PixelFormat format);
int32_t PixelFormatToEngineCursor(PixelFormat format);
// A captured cursor's format code as the engine's cursor code (1-3 kept, else 0).
int32_t CaptureCursorToEngineCursor(int32_t captureFormat);
// Components out of range become 0 from the engine; towards it they become the
// defaults 2, 3, 0, 0.
marl::video::ColorAspects ColorAspectsFromEngine(const zrtc::ColorAspects& aspects);
zrtc::ColorAspects ColorAspectsToEngine(const marl::video::ColorAspects& aspects);

// Fills a fresh frame from an engine frame; its id is tagged as external
// memory (level 15).
void ConvertEngineVideoFrame(VideoFrame& frame, const zrtc::IVideoFrame& engineFrame);
// One engine face region: rectangle (x, y, x + width, y + height), face id the
// low 32 bits of `identify`, nameplate from the JSON text (empty when it is not
// JSON).
marl::video::FaceInfo ConvertEngineFaceInfo(const zrtc::LocalRoi& roi);
int32_t ConvertEngineCursorFrame(CursorFrame& cursor, const zrtc::ICursorFrame& engineCursor,
                                 const std::shared_ptr<VideoFrameMemoryPool>& pool);
void ConvertRecVideoData(marl::video::RecVideoData& data, int32_t id, const zrtc::IRecvStreamData& stream);
void ConvertRecCursorData(marl::video::RecCursorData& data, int32_t id, const zrtc::IRecvCursorInfo& cursor);

// The engine's channel figures both engines report alike (enabled, size,
// rate, bit rate, loss, jitter, round trip); codec and signal strength are
// each engine's own.
void FillChannelFigures(marl::video::VideoChannelStats& stats, const zrtc::ChannelStats& engine);

// Signal strength of a channel: 1 poor, 2 fair, 3 good (also for a channel that
// carries nothing). The AVC engine is stricter on loss (29 and 21).
int ClassifySvcSignalStrength(const marl::video::VideoChannelStats& stats);
int ClassifyAvcSignalStrength(const marl::video::VideoChannelStats& stats);

}  // namespace marl::business::talk::media::video
