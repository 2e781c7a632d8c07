/*
 * Turns frames delivered by the capture module into VideoFrame objects and emits them to
 * listeners. OnFrameIncoming writes its rate and sampled lines, then DeliverFrame picks the
 * hardware or the memory path by the frame's memory type. Both paths register the frame with the
 * frame manager under its id and end in Emit, which calls the listeners and then releases the
 * pipeline's hold. Log output of the delivery path goes through a DeliveryLog, so another sink can
 * reuse the path with its own wording. The frame counters have no lock and rely on delivery calls
 * not overlapping.
 */
#include "marl/video/capture/capture_frame_sink.h"

#include <chrono>
#include <exception>

#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::threading::Clock;
using zrtc::zxcapture::VideoDeliveryFrame;

// Holder id used by AcquireFrame in DeliverMemory and by ReleaseFrame in Emit; both must pass the
// same value for the hold to end.
constexpr int kPipelineHolder = 3;
constexpr auto kRateInterval = std::chrono::milliseconds(2000);

int64_t PlaneBytes(const VideoDeliveryFrame& frame) {
  // For Rgb32 only the packed plane is counted; other formats add up the sizes of all their
  // planes.
  if (ToPixelFormat(frame.GetFormat()) == PixelFormat::Rgb32) return frame.GetPlaneSize(zrtc::zxcapture::kPlanePacked);
  int64_t sum = 0;
  for (int32_t i = 0; i < frame.GetPlaneCount(); ++i) sum += frame.GetPlaneSize(i);
  return sum;
}

bool IsHardwareKind(int32_t kind) {
  return kind == zrtc::zxcapture::kMemoryHardware2002 || kind == zrtc::zxcapture::kMemoryPixelBuffer;
}

// Ends the retained copy of a delivery frame when the call ends.
struct RetainedFrame {
  // Null when Clone returned nothing, which the destructor accepts.
  VideoDeliveryFrame* frame;
  ~RetainedFrame() {
    if (frame != nullptr) frame->Release();
  }
};

}  // namespace

CaptureFrameSink::CaptureFrameSink(int talkId, marl::video::VideoType type, std::shared_ptr<VideoFrameMemoryPool> pool,
                                   std::shared_ptr<FrameManager> frameManager, int userId)
    : m_memoryPool(std::move(pool)),
      m_talkId(talkId),
      m_userId(userId),
      m_type(type),
      m_frameManager(std::move(frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_logger->Info("create capture frame sink, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
}

CaptureFrameSink::~CaptureFrameSink() {
  m_logger->Info("destroy capture frame sink, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
}

void CaptureFrameSink::LogRate(const VideoDeliveryFrame& frame) {
  ++m_rateFrames;
  const auto now = Clock::Now();
  // The first frame has no earlier time and is logged at once with fps 0; later lines are at least
  // 2000 ms apart.
  if (m_rateLastTime && now - *m_rateLastTime < kRateInterval) return;
  int64_t fps = 0;
  if (m_rateLastTime) {
    // Whole seconds are used: 75 frames in 2500 ms are divided by 2 and logged as 37 fps.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_rateLastTime).count() / 1000;
    fps = seconds > 0 ? (m_rateFrames - m_rateLastFrames) / seconds : 0;
  }
  m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:onRawFrame] format:{}, width:{}, height:{}, frameCount:{}, fps:{}",
                 m_talkId, static_cast<int>(m_type), static_cast<int>(frame.GetFormat()), frame.GetWidth(),
                 frame.GetHeight(), m_rateFrames, fps);
  m_rateLastFrames = m_rateFrames;
  m_rateLastTime = now;
}

void CaptureFrameSink::LogSampled(const VideoDeliveryFrame& frame) {
  // Counting starts at 0, so frames 0, 300 and 600 are logged at info, and 30, 60 and the other
  // multiples of 30 at debug.
  if (m_frameCount % 30 == 0) {
    const auto level = m_frameCount % 300 == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
    // Checking the level first avoids formatting the text and adding up plane sizes for a line
    // that would be dropped.
    if (m_logger->ShouldLog(level)) {
      m_logger->Write(level, fmt::format("on frame capture, talkId={} type={} frameCount={} width={} height={} "
                                         "format={} planeSize={} dataSize={}",
                                         m_talkId, static_cast<int>(m_type), m_frameCount, frame.GetWidth(),
                                         frame.GetHeight(), static_cast<int>(frame.GetFormat()),
                                         frame.GetPlaneCount(), PlaneBytes(frame)));
    }
  }
  ++m_frameCount;
}

void CaptureFrameSink::OwnLog::ConvertFailed(int32_t code) {
  m_sink.m_logger->Warn("CaptureFrameSink::OnFrameIncoming::ConvertZrtcVideoFrame:code=[{}],talkId=[{}],type=[{}]", code,
                        m_sink.m_talkId, static_cast<int>(m_sink.m_type));
}

// LogSampled has already advanced m_frameCount when this runs from OnFrameIncoming, so the first
// frame shows 0 in the sampled line and 1 here.
void CaptureFrameSink::OwnLog::Converted(const marl::video::VideoFrame& frame) {
  m_sink.m_logger->Debug("on frame capture, talkId={} type={} frameCount={} width={} height={} maskdata={} roidata={} "
                         "userdata={} ",
                         m_sink.m_talkId, static_cast<int>(m_sink.m_type), m_sink.m_frameCount, frame.width,
                         frame.height, frame.userDatas.maskData, frame.userDatas.roiDatas, frame.userDatas.userDatas);
}

void CaptureFrameSink::OwnLog::SlotFailed() {
  m_sink.m_logger->Warn("on frame capture, exception with error, talkId={} type={}", m_sink.m_talkId,
                        static_cast<int>(m_sink.m_type));
}

void CaptureFrameSink::OnFrameIncoming(const VideoDeliveryFrame& frame) {
  LogRate(frame);
  LogSampled(frame);
  DeliverFrame(frame, m_ownLog);
}

void CaptureFrameSink::DeliverFrame(const VideoDeliveryFrame& frame, DeliveryLog& log) {
  if (IsHardwareKind(frame.GetMemoryType())) {
    DeliverHardware(frame, log);
  } else {
    DeliverMemory(frame, log);
  }
}

void CaptureFrameSink::Emit(const marl::video::VideoFrame& frame, DeliveryLog& log) {
  // A throwing listener is caught here so that ReleaseFrame still runs and the exception does not
  // travel back into the capture module's thread.
  try {
    onFrame(m_talkId, m_userId, m_type, frame);
  } catch (...) {
    log.SlotFailed();
  }
  m_frameManager->ReleaseFrame(frame.frameId, kPipelineHolder);
}

void CaptureFrameSink::DeliverHardware(const VideoDeliveryFrame& delivered, DeliveryLog& log) {
  marl::video::VideoFrame frame;
  frame.frameId = NextMemoryHandle(kExternalFrameLevel);
  frame.width = delivered.GetWidth();
  frame.height = delivered.GetHeight();
  frame.format = ToPixelFormat(delivered.GetFormat());
  // The native handle is carried as an integer; no pixels are read or copied on this path.
  frame.hardwareBuffer = static_cast<long long>(reinterpret_cast<intptr_t>(delivered.GetNativeHandle()));
  frame.frameType = marl::video::FrameType::HardwareBuffer;
  uint64_t low = 0;
  uint64_t high = 0;
  delivered.GetNativeExtra(low, high);
  frame.deviceDescribes = {static_cast<long long>(low), static_cast<long long>(high)};
  // Registration comes before Emit so that the id is known to the manager when listeners receive
  // the frame.
  m_frameManager->AcquireCaptureFrame(frame.frameId, &delivered);
  Emit(frame, log);
}

void CaptureFrameSink::DeliverMemory(const VideoDeliveryFrame& delivered, DeliveryLog& log) {
  // The clone lives until this method returns, after Emit, so the planes a no-copy frame points to
  // outlast the listener calls.
  RetainedFrame retained{delivered.Clone()};
  marl::video::VideoFrame frame;
  // A share frame whose clone failed falls back to the copying conversion instead of being
  // dropped.
  const bool noCopy = retained.frame != nullptr && m_type == marl::video::VideoType::Share;
  const int32_t result = noCopy ? ConvertZrtcVideoFrameNoCopy(frame, *retained.frame)
                                : ConvertZrtcVideoFrame(frame, delivered, m_memoryPool);
  if (result != kFrameResultOk) {
    log.ConvertFailed(result);
    // No hold has been taken in this method yet, so a rejected frame needs no ReleaseFrame; the
    // clone ends by itself.
    return;
  }
  log.Converted(frame);
  if (noCopy) {
    // A no-copy frame gets a fresh handle as its id, while a copied frame keeps the id it has
    // after conversion.
    frame.frameId = NextMemoryHandle(kExternalFrameLevel);
    m_frameManager->AcquireCaptureFrame(frame.frameId, retained.frame);
  } else {
    m_frameManager->AcquireFrame(frame.frameId, kPipelineHolder);
  }
  // Zero means the frame carries no user data; otherwise the integer is turned back into a pointer
  // and bound to the frame id.
  if (frame.userDatas.userDatas != 0) {
    m_frameManager->BindFrameData(frame.frameId,
                                  reinterpret_cast<EfxUserData*>(static_cast<intptr_t>(frame.userDatas.userDatas)));
  }
  // The render rectangle takes the converted size: a 1280x720 frame gets right 1280 and bottom
  // 720.
  frame.renderRect.right = frame.width;
  frame.renderRect.bottom = frame.height;
  Emit(frame, log);
}

void CaptureFrameSink::OnCursorInfoIncoming(const zrtc::zxcapture::CursorDeliveryInfo& cursor) { onCursor(cursor); }

}  // namespace marl::business::talk::media::video
