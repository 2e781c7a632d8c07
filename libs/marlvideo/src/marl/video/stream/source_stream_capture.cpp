/*
 * Turns what the capture module delivers into the stream graph's frames, cursors and events.
 * CaptureSink receives raw frames and cursors on the module's threads, has them converted and
 * emits the results; SourceStreamCapture owns the module's source, wires such a sink to it and
 * emits everything again on its own signals. The camera, image and share classes differ in how
 * they check their input and fill the start request. The frame manager must be set before Init,
 * and Init must come before a start, which fails without a source.
 */
#include "marl/video/stream/source_stream_capture.h"

#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/capture/camera_capture.h"
#include "marl/video/capture/capture_frame_sink.h"
#include "marl/video/capture/window_capture.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {

namespace zx = zrtc::zxcapture;

namespace {

// The same tag must be passed to AcquireFrame and to the matching ReleaseFrame.
constexpr int kPipelineSource = 3;
constexpr int kLocalUserId = -1;
constexpr std::size_t kMaxPathLength = 2048;
constexpr int kPictureFrameRate = 2;

// Adds up in 64 bits over the planes the frame reports; a frame with no planes gives 0. Used for
// the periodic log line alone.
int64_t PlaneBytes(const zx::VideoDeliveryFrame& frame) {
  int64_t sum = 0;
  for (int32_t i = 0; i < frame.GetPlaneCount(); ++i) sum += frame.GetPlaneSize(i);
  return sum;
}

}  // namespace

// Passed to the converter with each frame, so that its reports carry this sink's source type and
// description. It keeps a plain reference to the sink, which owns it and therefore outlives it.
class CaptureSink::DeliveryLog final : public CaptureFrameSink::DeliveryLog {
 public:
  explicit DeliveryLog(CaptureSink& sink) : m_sink(sink) {}
  void ConvertFailed(int32_t code) override {
    m_sink.m_logger->Warn("CaptureSink::OnFrameIncoming::ConvertZrtcVideoFrame:code={}, sourceType = {} description={}",
                          code, m_sink.m_sourceType, m_sink.m_description);
  }
  // OnFrameIncoming raises the count before it hands the frame over, so a frame announced there
  // with frameCount=0 appears here with frameCount=1.
  void Converted(const marl::video::VideoFrame& frame) override {
    m_sink.m_logger->Debug("on frame capture, sourceType = {} description={} frameCount={} width={} height={} "
                           "maskdata={} roidata={} userdata={} ",
                           m_sink.m_sourceType, m_sink.m_description, m_sink.m_frameCount, frame.width, frame.height,
                           frame.userDatas.maskData, frame.userDatas.roiDatas, frame.userDatas.userDatas);
  }
  void SlotFailed() override {
    m_sink.m_logger->Warn("on frame capture, exception with error, sourceType = {} description={}",
                          m_sink.m_sourceType, m_sink.m_description);
  }

 private:
  CaptureSink& m_sink;
};

// The pool and frame manager parameters are moved into members, so the body has to use the
// members. The log helper receives *this before construction is finished, which works because its
// constructor only stores the reference.
CaptureSink::CaptureSink(int sourceType, std::string description, std::shared_ptr<VideoFrameMemoryPool> pool,
                         std::shared_ptr<FrameManager> frameManager)
    : m_sourceType(sourceType),
      m_description(std::move(description)),
      m_memoryPool(std::move(pool)),
      m_frameManager(std::move(frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.stream")),
      m_deliveryLog(std::make_unique<DeliveryLog>(*this)) {
  // The one conversion of captured frames: share frames reference the
  // retained delivery frame, the others are copied into the pool.
  const auto type = sourceType == kSourceShare ? marl::video::VideoType::Share : marl::video::VideoType::Video;
  m_converter = std::make_shared<CaptureFrameSink>(0, type, m_memoryPool, m_frameManager, kLocalUserId);
  // The slot captures the signal itself and not the sink, so it holds no pointer back to this
  // object.
  auto frames = onVideoFrame;
  m_converterConnection = m_converter->onFrame.Connect(
      [frames](int, int, marl::video::VideoType, const marl::video::VideoFrame& frame) { (*frames)(frame); });
  m_logger->Info("create source stream capture, sourceType = {} description = {}", m_sourceType, m_description);
}

CaptureSink::~CaptureSink() {
  m_logger->Info("destroy source stream capture, sourceType = {} description = {}", m_sourceType, m_description);
}

// Runs for each delivered frame, so the detailed line is limited to every 30th. Count 0 and 300
// log at info level, 30, 60 and so on up to 270 at debug level.
void CaptureSink::OnFrameIncoming(const zx::VideoDeliveryFrame& frame) {
  if (m_frameCount % 30 == 0) {
    const auto level = m_frameCount % 300 == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
    // Asking first avoids formatting the text and summing the planes when the level is off.
    if (m_logger->ShouldLog(level)) {
      m_logger->Write(level, fmt::format("on frame capture, sourceType = {} description={} frameCount={} width={} "
                                         "height={} format={} planeSize={} dataSize={}",
                                         m_sourceType, m_description, m_frameCount, frame.GetWidth(),
                                         frame.GetHeight(), static_cast<int>(frame.GetFormat()),
                                         frame.GetPlaneCount(), PlaneBytes(frame)));
    }
  }
  // Counts deliveries, not successes: a frame whose conversion fails is included.
  ++m_frameCount;
  m_converter->DeliverFrame(frame, *m_deliveryLog);
}

// Cursors bypass the frame converter and are converted right here. The reference covers the
// emission only, so a slot that wants the cursor's data for longer must take its own.
void CaptureSink::OnCursorInfoIncoming(const zx::CursorDeliveryInfo& info) {
  marl::video::CursorFrame cursor;
  const int32_t result = ConvertZrtcCursorFrame(cursor, info, m_memoryPool);
  // Nothing has been acquired yet, so a failed conversion can return without a release.
  if (result != kFrameResultOk) {
    m_logger->Warn("CaptureSink::OnCursorInfoIncoming::ConvertZrtcCursorFrame:code={}, sourceType = {} description={}",
                   result, m_sourceType, m_description);
    return;
  }
  m_frameManager->AcquireFrame(cursor.frameId, kPipelineSource);
  try {
    (*onCursorFrame)(cursor);
  } catch (...) {
    m_frameManager->ReleaseFrame(cursor.frameId, kPipelineSource);
    throw;
  }
  m_frameManager->ReleaseFrame(cursor.frameId, kPipelineSource);
}

// Only the factory is fetched here. The source itself is made in Init, which needs
// shared_from_this and so cannot run during construction.
SourceStreamCapture::SourceStreamCapture(int sourceType, std::string description)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.stream")),
      m_sourceType(sourceType),
      m_description(std::move(description)),
      m_sourceFactory(GetCaptureSourceFactory()) {}

// Stop comes before Uninit so that the source is no longer running when its sink is removed and it
// is destroyed. After an earlier Uninit the pointer is null and nothing is left to do.
SourceStreamCapture::~SourceStreamCapture() {
  if (m_captureSource != nullptr) {
    m_captureSource->Stop();
    Uninit();
  }
}

// The handlers from here to OnCaptureMagFailed are the module's event callbacks. Each passes its
// event to the asynchronous signal of the same name, so listeners do not run inside the module's
// call.
void SourceStreamCapture::OnCaptureFailed() {
  m_logger->Info("SourceStreamCapture::OnCaptureFailed");
  onCaptureFailed();
}
void SourceStreamCapture::OnCaptureResume() {
  m_logger->Info("SourceStreamCapture::OnCaptureResume");
  onCaptureResume();
}
// The one event forwarded without a log line.
void SourceStreamCapture::OnCaptureRectChange(const zx::VideoScreenInfo& info) { onCaptureRectChange(info); }
void SourceStreamCapture::OnWindowRectChangeToUI(const zx::VideoScreenInfo& info) {
  m_logger->Info("SourceStreamCapture::OnWindowRectChangeToUI");
  onWindowRectChangeToUI(info);
}
void SourceStreamCapture::OnCapturePause() {
  m_logger->Info("SourceStreamCapture::OnCapturePause");
  onCapturePause();
}
void SourceStreamCapture::OnCaptureMagFailed() {
  m_logger->Info("SourceStreamCapture::OnCaptureMagFailed");
  onCaptureMagFailed();
}

// Makes the source that fits the source type, builds a sink for it and joins the two. The object
// must already be owned by a shared_ptr and have its frame manager, whose memory pool the sink
// shares.
void SourceStreamCapture::Init() {
  m_logger->Info("SourceStreamCapture::Init, sourceType={}", m_sourceType);
  int result = 0;
  if (m_captureSource == nullptr) {
    if (m_sourceType == kSourceCamera) {
      result = m_sourceFactory->Create(CaptureSourceKind::Camera, m_captureSource);
    } else if (m_sourceType == kSourceShare) {
      result = m_sourceFactory->Create(CaptureSourceKind::Data, m_captureSource);
    } else if (m_sourceType == kSourceImage) {
      result = m_sourceFactory->Create(CaptureSourceKind::Picture, m_captureSource);
    }
  }
  // A source type outside the three known kinds creates nothing and leaves result at 0, so the
  // null test is what catches it; the log then shows rescode=0.
  if (result != 0 || m_captureSource == nullptr) {
    m_logger->Err("zrtc::zxcapture::IVideoCaptureSource::CreateInstance:rescode={}", result);
    // A source that came with an error code is destroyed before the throw, and the pointer is
    // cleared so that the destructor does not touch it again.
    if (m_captureSource != nullptr) m_sourceFactory->Destroy(m_captureSource);
    m_captureSource = nullptr;
    throw marl::base::exception::MarlException("unknown", 900599);
  }
  m_captureSink = std::make_shared<CaptureSink>(m_sourceType, m_description, m_frameManager->GetMemoryPool(),
                                                m_frameManager);
  // The slots hold a weak pointer because this object owns the sink, which owns the signals and
  // their slots; a shared pointer would close a cycle and keep all of them alive. Once the last
  // owner is gone, lock() yields null and the frame is dropped.
  std::weak_ptr<SourceStreamCapture> weak = shared_from_this();
  m_connections.emplace_back(m_captureSink->onVideoFrame->Connect([weak](const marl::video::VideoFrame& frame) {
    if (auto self = weak.lock()) (*self->onVideoFrame)(frame);
  }));
  m_connections.emplace_back(m_captureSink->onCursorFrame->Connect([weak](const marl::video::CursorFrame& frame) {
    if (auto self = weak.lock()) (*self->onCursorFrame)(frame);
  }));
  m_logger->Info("AddVideoFrameDeliverySink, sourceType={} description={} capture={} sink={}", m_sourceType,
                 m_description, static_cast<const void*>(m_captureSource),
                 static_cast<const void*>(m_captureSink.get()));
  // Registered last, when the sink's signals already have their slots, so the first delivered
  // frame finds a receiver. A refusal is only logged and Init still returns normally.
  const int added = m_captureSource->ConnectToDeliverySink(m_captureSink.get());
  if (added != 0) {
    m_logger->Warn("Add capture source[{}] frame sink [{}] failed [{}].", static_cast<const void*>(m_captureSource),
                   static_cast<const void*>(m_captureSink.get()), added);
  }
}

// Takes Init apart in reverse: the signal slots go first, then the sink leaves the source, then
// the source is destroyed. The source must still exist when the sink is removed. A second call
// finds a null source and only logs.
void SourceStreamCapture::Uninit() {
  m_logger->Info("SourceStreamCapture::Uninit, sourceType={}", m_sourceType);
  m_connections.clear();
  if (m_captureSource != nullptr && m_captureSink) {
    m_logger->Info("RemoveVideoFrameDeliverySink, sourceType={} description={} capture={} sink={}", m_sourceType,
                   m_description, static_cast<const void*>(m_captureSource),
                   static_cast<const void*>(m_captureSink.get()));
    const int removed = m_captureSource->DisconnectToDeliverySink(m_captureSink.get());
    // A failed removal does not stop the teardown; the source is destroyed all the same.
    if (removed != 0) {
      m_logger->Warn("Remove capture source[{}] frame sink {} failed[{}].", static_cast<const void*>(m_captureSource),
                     static_cast<const void*>(m_captureSink.get()), removed);
    }
  }
  if (m_captureSource != nullptr) {
    m_sourceFactory->Destroy(m_captureSource);
    m_captureSource = nullptr;
  }
}

// Stops the source but keeps it and its sink connected; destroying it is left to Uninit. Before
// Init or after Uninit only the log line is written.
void SourceStreamCapture::StopSource(const char* line) {
  m_logger->Info(std::string_view(line));
  if (m_captureSource != nullptr) m_captureSource->Stop();
}

// The base class is initialised first and gets a copy of the id as its description, so the id can
// then be moved into the member.
CameraSourceCapture::CameraSourceCapture(std::string cameraId, const marl::video::CameraInfo& info)
    : SourceStreamCapture(kSourceCamera, cameraId),
      m_width(info.maxWidth),
      m_height(info.maxHeight),
      m_frameRate(info.maxFps),
      m_cameraId(std::move(cameraId)) {}

// Needs Init first. Each refusal returns false and leaves the source in place, to be destroyed by
// Uninit or the destructor.
bool CameraSourceCapture::StartSourceStreamCapture() {
  if (m_captureSource == nullptr) {
    m_logger->Warn("capture camera is null, open camera capture fail, deviceId {}", m_cameraId);
    return false;
  }
  m_logger->Info("open camera [{}], width {} height {} fps {}", m_cameraId, m_width, m_height, m_frameRate);
  if (m_cameraId.empty()) return false;
  // An id of exactly kMaxLength characters still passes.
  if (m_cameraId.size() > static_cast<std::size_t>(zx::VideoCaptureString::kMaxLength)) {
    m_logger->Info("Camera[{}] is invalid.", m_cameraId);
    return false;
  }
  zx::VideoCaptureSourceInfo info;
  // The wanted size and frame rate go into the match together with the id; without a matching
  // entry the camera is never started.
  if (!MatchCameraSourceInfo(*m_logger, m_cameraId, m_width, m_height, m_frameRate, info)) return false;
  // Passing this as the event sink is what makes the On... handlers of the base class receive this
  // source's events.
  const int result = m_captureSource->Start(info, this);
  if (result != 0) {
    m_logger->Warn("Start camera device[{}] capture failed[{}].", m_cameraId, result);
    return false;
  }
  return true;
}

void CameraSourceCapture::StopSourceStreamCapture() { StopSource("CameraSourceCapture::StopSourceStreamCapture"); }

ImageSourceCapture::ImageSourceCapture(std::string path, const marl::video::ImageInfo& info)
    : SourceStreamCapture(kSourceImage, path), m_width(info.maxWidth), m_height(info.maxHeight), m_path(std::move(path)) {}

bool ImageSourceCapture::StartSourceStreamCapture() {
  if (m_captureSource == nullptr) {
    m_logger->Warn("capture image is null, open image capture fail, filepath {}", m_path);
    return false;
  }
  if (m_path.empty()) return false;
  // The longest accepted path has 2047 bytes; one of 2048 is refused.
  if (m_path.size() >= kMaxPathLength) {
    m_logger->Warn("Open picture[{}] failed, path is too long.", m_path);
    return false;
  }
  m_logger->Info("Open picture[{}] capture size={}x{}.", m_path, m_width, m_height);
  zx::VideoCaptureSourceInfo info;
  info.sourceType = zx::kCaptureSourcePicture;
  info.picture.path.Set(m_path.data(), static_cast<int32_t>(m_path.size()));
  // The picture runs as a video source at a fixed 2 frames per second in I420, whatever the caller
  // asked for, since ImageInfo supplies only the size here.
  info.format.Set(m_width, m_height, kPictureFrameRate, zx::kVideoI420);
  const int result = m_captureSource->Start(info, this);
  if (result != 0) {
    m_logger->Warn("Start picture[{}] capture failed[{}].", m_path, result);
    return false;
  }
  return true;
}

void ImageSourceCapture::StopSourceStreamCapture() { StopSource("ImageSourceCapture::StopSourceStreamCapture"); }

// The window handle in decimal becomes the description, so a handle of 1234 shows up as "1234" in
// the log lines of the base class and the sink.
ShareSourceCapture::ShareSourceCapture(const marl::video::ShareInfo& info)
    : SourceStreamCapture(kSourceShare, std::to_string(info.handle)),
      m_handle(info.handle),
      m_width(info.screenWidth),
      m_height(info.screenHeight),
      m_frameRate(info.maxSampleRate),
      m_coverImgFile(info.coverImgFile),
      m_clipRect(info.clipRect),
      m_whiteBoardShare(info.whiteBoardShare),
      m_excludeAppWindow(info.excludeAppWindow),
      m_monitorFilterSelfProcess(info.isMonitorFilterSelfProcess),
      m_singleWindowShare(info.singleWindowShare),
      m_cursorSplit(info.cursorSplit) {}

// Besides the source, a handle other than 0 is required. The options kept from ShareInfo are
// copied into the request before Start, and the clip rectangle follows once the capture runs.
bool ShareSourceCapture::StartSourceStreamCapture() {
  if (m_captureSource == nullptr || m_handle == 0) {
    m_logger->Warn("capture source is null, open window capture fail, window {}", m_handle);
    return false;
  }
  m_logger->Info("Open window[{}] capture.", reinterpret_cast<const void*>(static_cast<uintptr_t>(m_handle)));
  zx::VideoCaptureSourceInfo info;
  info.sourceType = zx::kCaptureSourceData;
  auto& screen = info.screen;
  screen.target = m_handle;
  // These two are set for every share and do not come from ShareInfo.
  screen.detectFrameRate = true;
  screen.reservedFlag = true;
  screen.whiteBoard = m_whiteBoardShare;
  m_logger->Info("white_board_share = [{}]", m_whiteBoardShare);
  screen.filterWindow = m_excludeAppWindow;
  screen.monitorFilterSelfProcess = m_monitorFilterSelfProcess;
  m_logger->Info("fiter_window_flag = [{}] MonitorFilterSelfProcess = [{}]", m_excludeAppWindow,
                 m_monitorFilterSelfProcess);
  screen.cursorSplit = m_cursorSplit;
  m_logger->Info("cursor_split = [{}]", m_cursorSplit);
  // A cover path above 2048 bytes is left out and the share still goes on to start, whereas an
  // overlong picture path makes an image capture fail.
  if (m_coverImgFile.size() <= kMaxPathLength) {
    screen.coverImageFile.Set(m_coverImgFile.data(), static_cast<int32_t>(m_coverImgFile.size()));
  }
  // Shares ask for ARGB, unlike the I420 of pictures.
  info.format.Set(m_width, m_height, m_frameRate, zx::kVideoARGB);
  screen.singleWindowShare = m_singleWindowShare;
  const int result = m_captureSource->Start(info, this);
  if (result != 0) {
    m_logger->Warn("Start window[{}] capture failed[{}].", static_cast<const void*>(m_captureSource), result);
    return false;
  }
  const auto& clip = m_clipRect;
  // One edge above 0 is enough to count as a clip: [0,0,800,600] is applied, while the all-zero
  // rectangle means none was given and leaves the window whole.
  if (clip.left > 0 || clip.top > 0 || clip.right > 0 || clip.bottom > 0) {
    m_logger->Info("set window clip, rect=[{},{},{},{}]", clip.left, clip.top, clip.right, clip.bottom);
    m_captureSource->SetAppWindowClip(clip.left, clip.top, clip.right, clip.bottom);
  }
  return true;
}

void ShareSourceCapture::StopSourceStreamCapture() { StopSource("ShareSourceCapture::StopSourceStreamCapture"); }

// This and the next setter share one helper and differ in the member function they hand it, which
// is the one to be called on the source. The count is narrowed to int on the way.
bool ShareSourceCapture::SetNotFilterHandles(const long long* handles, unsigned count) {
  return ForwardWindowHandles(m_captureSource, *m_logger, "SetNotFilterHandles",
                              &zx::IVideoCaptureSource::SetNotFilterHandles, handles, static_cast<int>(count));
}

bool ShareSourceCapture::SetNotNecessaryHandles(const long long* handles, unsigned count) {
  return ForwardWindowHandles(m_captureSource, *m_logger, "SetNotNecessaryHandles",
                              &zx::IVideoCaptureSource::SetNotNecessaryHandles, handles, static_cast<int>(count));
}

// Changes the source at hand and leaves m_frameRate alone, so a later start asks for the rate from
// ShareInfo again. Without a source the new rate is only logged.
void ShareSourceCapture::UpdateCaptureFrameRate(int frameRate) {
  m_logger->Info("ShareSourceCapture::UpdateCaptureFrameRate frameRate = {}", frameRate);
  if (m_captureSource != nullptr) m_captureSource->UpdateCaptureFrameRate(frameRate);
}

}  // namespace marl::business::talk::media::video
