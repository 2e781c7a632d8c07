/*
 * Takes captured frames and cursors, prepares them and passes them to signal listeners and, while
 * forwarding is on, to the video engine. A frame may first go through the effects manager, in
 * which case it comes back in OnEfxFrame and is passed on from there. A cursor is either sent to
 * the engine as a frame or, when split, compressed into a network record for onCursorFrameNetData.
 * The engine and the camera device are held weakly and locked for each use, and separate mutexes
 * guard the effects manager, the engine, the device id and the effects connections.
 */
#include "marl/video/capture/video_input.h"

#include <chrono>
#include <exception>

#include "marl/base/algorithm/deflate.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/camera_device/device.h"
#include "marl/video/capture/cursor_net_data.h"
#include "marl/video/capture/video_capture.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/zrtc_frame_wrappers.h"
#include "marl/video_ai/video_ai.h"
#include "zrtc/video_engine.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::threading::Fiber;
// The holder under which this code takes its frame references; an acquire and its release have to
// name the same one.
constexpr int kPipelineHolder = 3;

// Width goes in the upper half and height in the lower, so one atomic value holds both. The casts
// to uint32_t stop a negative number from spreading its sign into the other half.
uint64_t PackSize(int width, int height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             marl::base::threading::Clock::Now().time_since_epoch())
      .count();
}

int64_t PlaneBytes(const marl::video::VideoFrame& frame) {
  int64_t sum = 0;
  for (const auto& plane : frame.planes) sum += plane.len;
  return sum;
}

}  // namespace

VideoInput::VideoInput(int talkId, VideoType type, std::shared_ptr<FrameManager> frameManager,
                       std::shared_ptr<VideoFrameMemoryPool> pool, bool forcedCursorSplit, int userId, bool aiEnabled)
    : m_frameManager(std::move(frameManager)),
      m_memoryPool(std::move(pool)),
      m_talkId(talkId),
      m_userId(userId),
      m_forcedCursorSplit(forcedCursorSplit),
      m_type(type),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  marl::base::profile::ProfileGet("video.efx.enable", m_useEfx);
  m_logger->Info("create video input, talkId=[{}] type=[{}], enableAi=[{}],enableUseEfx=[{}]", m_talkId,
                 static_cast<int>(m_type), aiEnabled, m_useEfx);
  m_strand = std::make_shared<marl::base::threading::StrandExecutor>("marl.video.input", Fiber::GetWorkerExecutor());
  if (aiEnabled) {
    // The AI module is locked once and held for the input's lifetime, so the session opened here
    // can still be closed in the destructor. The camera device below stays weak and is locked for
    // each frame.
    m_videoAi = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_ai::VideoAi>().lock();
    if (m_videoAi) m_videoAi->CreateSession(m_talkId);
  }
  m_cameraDevice = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::camera_device::Device>();
  if (m_cameraDevice.expired()) m_logger->Info("VideoInput m_device not find");
}

VideoInput::~VideoInput() {
  m_logger->Info("destroy video input, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
  // The manager keeps a binding for this talk id, which has to be undone here; it does nothing if
  // BindEfxInstance never bound.
  UnbindEfxInstance();
  if (m_videoAi) m_videoAi->DestroySession(m_talkId);
}

void VideoInput::SetCaptureExecutor(std::shared_ptr<marl::base::threading::Executor> executor) {
  m_captureExecutor = std::move(executor);
}

void VideoInput::SetEfxManager(std::shared_ptr<VideoEfxManager> manager) {
  std::lock_guard<std::mutex> lock(m_efxMutex);
  m_efxManager = std::move(manager);
}

// Returns a copy made under the lock, so callers use the manager without holding the mutex and it
// stays alive even if SetEfxManager replaces it meanwhile.
std::shared_ptr<VideoEfxManager> VideoInput::EfxManager() const {
  std::lock_guard<std::mutex> lock(m_efxMutex);
  return m_efxManager;
}

void VideoInput::SetCaptureManager(std::shared_ptr<CaptureManager> manager) {
  m_captureManager = std::move(manager);
}

// Locked because OnCaptureFrame reads the id for camera frames. An empty id selects the main
// camera there.
void VideoInput::SetInputDeviceId(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(m_deviceIdMutex);
  m_deviceId = deviceId;
}

// WriteCursorNetData reads these for the records it builds. The canvas size matters only with
// `remap` on, and a version other than kCursorNetDataVersion means that no record is written.
void VideoInput::SetCursorConfig(int canvasWidth, int canvasHeight, bool remap, int version) {
  m_canvasWidth = canvasWidth;
  m_canvasHeight = canvasHeight;
  m_remap = remap;
  m_cursorVersion = version;
}

void VideoInput::SetFaceDetect(bool enable) {
  m_faceDetect = enable;
  marl::base::log::LogManager::GetCommonLogger("marl.video")->Info("VideoInput::SetFaceDetect: enable {}", enable);
}

void VideoInput::SetCaptureMirrorType(int mirror) {
  m_logger->Info("set capture mirror type, talkId={} type={} mirror={}", m_talkId, static_cast<int>(m_type), mirror);
  // Stored whether or not a capture exists; only a current capture is told at once.
  m_mirrorType = mirror;
  if (auto capture = GetCurrentCapture()) capture->SetMirrorType(mirror);
}

void VideoInput::UpdateCaptureFrameRate(int frameRate) {
  m_logger->Info("UpdateCaptureFrameRate, talkId={} type={} frameRate={}", m_talkId, static_cast<int>(m_type),
                 frameRate);
  // The rate goes straight to the source, so both the capture and its source must exist; the value
  // is stored below in either case.
  if (auto capture = GetCurrentCapture(); capture && capture->GetCaptureSource() != nullptr) {
    capture->GetCaptureSource()->UpdateCaptureFrameRate(frameRate);
  }
  m_captureFrameRate = frameRate;
}

void VideoInput::SetScreenDetectDirtyRegion(bool open) {
  m_logger->Info("SetScreenDetectDirtyRegion, talkId={} type={} open={}", m_talkId, static_cast<int>(m_type), open);
  // Unlike the mirror type and frame rate, the value is not kept in the input: without a current
  // capture the call has no effect beyond its log line.
  if (auto capture = GetCurrentCapture()) capture->SetScreenDetectDirtyRegion(open);
}

void VideoInput::StartForward() {
  m_logger->Info("video input start forward, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
  m_forwarding = true;
}

void VideoInput::StopForward() {
  m_logger->Info("video input stop forward, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
  m_forwarding = false;
}

// Held weakly, so the input does not keep an engine alive that its owner has dropped.
void VideoInput::SetEngineFrameInput(std::weak_ptr<zrtc::IVideoEngine> engine) {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  m_engine = std::move(engine);
}

// The shared pointer returned keeps the engine alive for one send; null means none is set or it is
// gone, and the senders then skip the frame.
std::shared_ptr<zrtc::IVideoEngine> VideoInput::LockEngine() const {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  return m_engine.lock();
}

void VideoInput::BindEfxInstance() {
  // A quick way out for shares and for inputs already bound; the exchange below is what decides
  // between two callers at once.
  if (m_type == VideoType::Share || m_efxBound) return;
  auto manager = EfxManager();
  if (!manager) {
    m_logger->Info("BindEfxInstance: no effects manager, talkId={} type={}", m_talkId, static_cast<int>(m_type));
    return;
  }
  // The flag is set only after a manager was found, so a call made too early can be repeated
  // later. Of several concurrent callers, only the one that sees false goes on to bind.
  if (m_efxBound.exchange(true)) return;
  manager->BindLocalFrameInstance(m_talkId);
  // The handler is stored in the manager's signal, so it holds the input weakly and does not
  // prolong its life.
  std::weak_ptr<VideoInput> weak = weak_from_this();
  auto connection = manager->efx_frame_signal.Connect(
      [weak](int talkId, int, const marl::video::VideoFrameProperties& properties, const marl::video::VideoFrame& frame) {
        auto self = weak.lock();
        if (!self) {
          marl::base::log::LogManager::GetCommonLogger("marl.video")->Warn("VideoInput::Sink: input is null");
          return;
        }
        // The signal can carry frames with other source values; only source 0 continues through
        // this input.
        if (properties.source == 0) self->OnEfxFrame(talkId, properties.type, frame);
      });
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  m_efxConnections.emplace_back(std::move(connection));
}

void VideoInput::UnbindEfxInstance() {
  // The exchange lets one caller do the unbinding and makes repeated calls harmless. With the flag
  // down, OnEfxFrame drops frames that still arrive.
  if (!m_efxBound.exchange(false)) return;
  if (auto manager = EfxManager()) manager->UnBindLocalFrameInstance(m_talkId);
  // Declared outside the locked block, so the connections are destroyed after the mutex is
  // released and disconnecting never runs under it.
  ConnectionList dropped;
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    dropped.swap(m_efxConnections);
  }
}

void VideoInput::CheckFrameSize(int width, int height, marl::video::RotationMode mode) {
  const uint64_t size = PackSize(width, height);
  // Exchanging in one step means that a change is seen by one caller, even with several at once.
  // The rotation is passed on but not compared, so a new rotation alone emits nothing.
  const uint64_t old = m_lastFrameSize.exchange(size);
  if (old == size) return;
  m_logger->Info("on frame capture, size changed, oldSize={}x{} newSize={}x{}", static_cast<int32_t>(old >> 32),
                 static_cast<int32_t>(old & 0xffffffffu), width, height);
  onCaptureSizeChanged(width, height, mode);
}

namespace {

// Counts a frame; true (with the count and rate) when a rate line is due.
template <typename Stats>
bool RateLineDue(Stats& stats, int64_t& frames, int64_t& fps) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(stats.mutex);
  frames = ++stats.frames;
  // A negative lastTimeMs means that no line was written yet, so the line is due at once with a
  // rate of 0. After that at least 2000 ms must pass.
  if (stats.lastTimeMs >= 0 && now - stats.lastTimeMs < 2000) return false;
  // Whole seconds are used: 60 frames in 2000 ms give 30, while 75 frames in 2900 ms are divided
  // by 2 and give 37. The zero test below guards the division on the first line.
  const int64_t seconds = stats.lastTimeMs >= 0 ? (now - stats.lastTimeMs) / 1000 : 0;
  fps = seconds > 0 ? (stats.frames - stats.lastFrames) / seconds : 0;
  stats.lastFrames = stats.frames;
  stats.lastTimeMs = now;
  return true;
}

}  // namespace

void VideoInput::OnCaptureFrame(int talkId, int userId, VideoType type, const marl::video::VideoFrame& frame) {
  // Runs before anything else so that listeners learn of a new size before the first frame that
  // has it.
  CheckFrameSize(frame.width, frame.height, frame.mode);
  int64_t frames = 0;
  int64_t fps = 0;
  if (RateLineDue(m_captureRate, frames, fps)) {
    m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:onFrame] format:{}, width:{}, height:{}, frameCount:{}, "
                   "fps:{}",
                   m_talkId, static_cast<int>(m_type), static_cast<int>(frame.format), frame.width, frame.height,
                   frames, fps);
  }
  VideoDumpManager::Instance()->WriteFrame(talkId, static_cast<int>(type), 0, kDumpCapture, frame);
  // The flags and face information are written to a copy, as the caller's frame is const.
  marl::video::VideoFrame copy = frame;
  if (type == VideoType::Video && talkId > 0) {
    if (auto device = m_cameraDevice.lock()) {
      // The id is copied out so that the device is queried without the mutex held.
      std::string deviceId;
      {
        std::lock_guard<std::mutex> lock(m_deviceIdMutex);
        deviceId = m_deviceId;
      }
      const auto camera = deviceId.empty() ? device->GetMainCamera() : device->GetCamera(deviceId);
      // Kept in a member: when the device is gone, or the frame is not camera video, the last
      // value read still applies below.
      m_enableRoi = camera.enableRoi;
      // Frames of a camera in mode 4 or 8 carry bit 0 of their flags.
      const int mode = static_cast<int>(camera.mode);
      if (mode == 4 || mode == 8) copy.flags |= 1;
    }
    if (m_videoAi) m_videoAi->FaceDetect(talkId, copy, m_enableRoi, m_faceDetect);
  }
  // Runs for every type when the AI module is present, while the detection above is limited to
  // camera video with a positive talk id.
  if (m_videoAi) copy = m_videoAi->SetFaceInfo(talkId, copy, m_enableRoi);
  // Without the local handle a delivered frame would come back at once on
  // every bound input: such frames go on directly.
  if (!m_useEfx && m_efxBound && type == VideoType::Video) {
    if (auto manager = EfxManager(); manager && manager->HasLocalEfxInstance()) {
      manager->DeliverFrame(talkId, userId, marl::video::VideoFrameProperties{}, copy);
      // The frame comes back through OnEfxFrame, which signals and forwards it; going on here
      // would send it twice.
      return;
    }
  }
  onCaptureFrame(talkId, m_userId, type, copy);
  if (m_forwarding) SendFrameToEngine(copy);
}

void VideoInput::OnEfxFrame(int talkId, VideoType type, const marl::video::VideoFrame& frame) {
  int64_t frames = 0;
  int64_t fps = 0;
  if (RateLineDue(m_efxRate, frames, fps)) {
    m_logger->Info("[talkId:{}][type:{}][mod:capture][ev:onEfxFrame] format:{}, width:{}, height:{}, frameCount:{}, "
                   "fps:{} , m_mirror {}",
                   m_talkId, static_cast<int>(m_type), static_cast<int>(frame.format), frame.width, frame.height,
                   frames, fps, m_efxMirror);
  }
  // Tested after the counting, so a frame that arrives after unbinding still shows in the rate
  // line but goes no further.
  if (!m_efxBound) return;
  VideoDumpManager::Instance()->WriteFrame(talkId, static_cast<int>(type), 0, kDumpPreProcess, frame);
  // The extra reference holds the frame's memory while the listeners and the engine use it; a
  // listener that needs it longer must take its own.
  m_frameManager->AcquireFrame(frame.frameId, kPipelineHolder);
  onCaptureFrame(m_talkId, m_userId, type, frame);
  if (m_forwarding) SendFrameToEngine(frame);
  m_frameManager->ReleaseFrame(frame.frameId, kPipelineHolder);
}

void VideoInput::SendFrameToEngine(const marl::video::VideoFrame& frame) {
  auto engine = LockEngine();
  if (!engine) return;
  const uint64_t n = m_sendFrameCount.fetch_add(1);
  // The count before the increment is used, so frame 0 is logged at info level, 30 to 270 at debug
  // level and 300 at info level again. ShouldLog is asked first to spare the formatting when the
  // level is off.
  if (n % 30 == 0) {
    const auto level = n % 300 == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
    if (m_logger->ShouldLog(level)) {
      m_logger->Write(level, fmt::format("on frame send, talkId={} type={} width={} height={} format={} planeSize={} "
                                         "dataSize={} frameCount={}",
                                         m_talkId, static_cast<int>(m_type), frame.width, frame.height,
                                         static_cast<int>(frame.format), frame.planes.size(), PlaneBytes(frame), n));
    }
  }
  // The wrapper lives on the stack and ends with this function, so the pointer given to the engine
  // is valid for the call only.
  ZrtcVideoFrameWrapper wrapper(frame, m_frameManager);
  engine->SendVideoFrame(&wrapper);
}

void VideoInput::OnRecvCaptureCursorFrame(const zrtc::zxcapture::CursorDeliveryInfo& info) {
  const uint64_t before = m_cursorRecvCount.fetch_add(1);
  if (before % 300 == 0) {
    m_logger->Info("OnRecvCaptureCursorFrame::on cursor capture, talkId={} type={} frameCount={} cursorSplit={} "
                   "rect=[{},{},{},{}] dataSize={} monitorSize=[{},{}], isVisible={}",
                   m_talkId, static_cast<int>(m_type), before + 1, m_cursorSplit.load(), info.GetLeft(),
                   info.GetTop(), info.GetRight(), info.GetBottom(), info.GetDataSize(), info.GetMonitorWidth(),
                   info.GetMonitorHeight(), info.IsVisible());
  }
  // The split path hands its record to the signal whether or not forwarding is on; only the direct
  // path below checks m_forwarding.
  if (m_cursorSplit) {
    WriteCursorNetData(info);
    return;
  }
  marl::video::CursorFrame cursor;
  const int32_t result = ConvertZrtcCursorFrame(cursor, info, m_memoryPool);
  if (result != kFrameResultOk) {
    m_logger->Warn("VideoInput::OnRecvCaptureCursorFrame ConvertZrtcCursorFrame:code={}", result);
    return;
  }
  // Taken even when nothing is forwarded, so that the release below ends the use of the converted
  // block on both paths.
  m_frameManager->AcquireFrame(cursor.frameId, kPipelineHolder);
  if (m_forwarding) SendCursorToEngine(cursor);
  m_frameManager->ReleaseFrame(cursor.frameId, kPipelineHolder);
}

// Compresses into a pool block used as scratch space, then copies the result behind its header
// into a vector for the signal. Hidden cursors produce no record.
void VideoInput::WriteCursorNetData(const zrtc::zxcapture::CursorDeliveryInfo& info) {
  if (!info.IsVisible()) return;
  const int32_t imageSize = info.GetDataSize();
  // The block is sized for the worst case, since the compressed size is known only afterwards. A
  // size of zero or less counts as empty, so a negative number never turns into a huge capacity.
  const std::size_t capacity = marl::base::algorithm::DeflateBound(imageSize > 0 ? imageSize : 0);
  auto pool = m_frameManager->GetMemoryPool();
  uint8_t* buffer = nullptr;
  int64_t handle = 0;
  const int32_t allocResult = pool ? pool->Alloc(static_cast<uint32_t>(capacity), &buffer, &handle) : -1;
  if (allocResult != 0 || buffer == nullptr) {
    m_logger->Warn("Malloc cursor failed, error = {}", allocResult);
    return;
  }
  m_frameManager->AcquireFrame(handle, kPipelineHolder);
  try {
    const std::size_t compressed =
        imageSize > 0 ? marl::base::algorithm::DeflateCompressData(buffer, capacity, info.GetData(), imageSize) : 0;
    // The throw is caught below in this function: it ends in the warning and the release, and does
    // not reach the capture thread.
    if (m_cursorVersion != kCursorNetDataVersion) {
      throw marl::base::exception::MarlException("can't find cursor version", 900599);
    }
    CursorNetDataHeader header{info.GetLeft(),        info.GetRight(),         info.GetTop(),
                               info.GetBottom(),      info.GetMonitorWidth(),  info.GetMonitorHeight(),
                               info.GetHotSpotX(),    info.GetHotSpotY(),      imageSize,
                               static_cast<int32_t>(compressed)};
    // Remapping comes before the validity test because it can enlarge the monitor: 16000x9000 on a
    // square canvas becomes 16000x16000, and the result is what a reader will check.
    if (m_remap) RemapCursorNetDataHeader(header, m_canvasWidth, m_canvasHeight);
    // A record a reader would refuse clears the receiver's buffer and loses
    // the records behind it: it is not written. The line is thinned, cursors
    // come at capture rate.
    if (compressed == 0 || !CursorNetDataHeaderValid(header)) {
      if (m_cursorWriteFailures.fetch_add(1) % 300 == 0) {
        m_logger->Warn("on cursor send, cursor record not written, talkId={} type={} dataSize={} compressed={}",
                       m_talkId, static_cast<int>(m_type), imageSize, compressed);
      }
    } else {
      // The record is 40 header bytes plus the image, so 500 compressed bytes make a vector of
      // 540. The listeners get the vector, not the pool block, which is released below.
      std::vector<int8_t> bytes(kCursorNetDataHeaderSize + compressed);
      auto* out = reinterpret_cast<uint8_t*>(bytes.data());
      WriteCursorNetDataHeader(header, out);
      std::memcpy(out + kCursorNetDataHeaderSize, buffer, compressed);
      onCursorFrameNetData(m_talkId, bytes);
    }
  } catch (...) {
    m_logger->Warn("on cursor send, exception with onCursorFrameNetData, talkId={} type={}", m_talkId,
                   static_cast<int>(m_type));
  }
  // Placed after the try block because the catch swallows every exception, so both outcomes reach
  // this single release.
  m_frameManager->ReleaseFrame(handle, kPipelineHolder);
}

void VideoInput::PostCursorFrame(int talkId, VideoType type, const marl::video::CursorFrame& frame) {
  (void)talkId;
  (void)type;
  // The arguments for talk id and type are ignored: the log lines in SendCursorToEngine use the
  // input's own.
  if (m_forwarding) SendCursorToEngine(frame);
}

// Shared by captured and posted cursors, so its counter and the thinned log line cover both. The
// caller has already checked m_forwarding and must keep the frame's memory alive during the call.
void VideoInput::SendCursorToEngine(const marl::video::CursorFrame& frame) {
  auto engine = LockEngine();
  if (!engine) return;
  const uint64_t m = m_sendCursorCount.fetch_add(1);
  if (m % 30 == 0) {
    const auto level = m % 300 == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
    if (m_logger->ShouldLog(level)) {
      m_logger->Write(level, fmt::format("on cursor send, talkId={} type={} rect=[{},{},{},{}] dataSize={} "
                                         "monitorSize=[{}, {}] visible={} shareChange={} frameCount={}",
                                         m_talkId, static_cast<int>(m_type), frame.left, frame.top, frame.right,
                                         frame.bottom, frame.data.size, frame.monitorWidth, frame.monitorHeight,
                                         frame.visible, frame.shapeChange, m));
    }
  }
  ZrtcCursorFrameWapper wrapper(frame);
  engine->SendCursorFrame(&wrapper);
}

}  // namespace marl::business::talk::media::video
