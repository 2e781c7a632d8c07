/*
 * Wraps the cascade face detector as an effects object that the face-detect stream can own.
 * CreateFaceDetect builds the detector first and hands out a wrapper only if that worked, so a
 * wrapper starts with a live detector. Process and Release share one mutex, and after Release a
 * Process call fails.
 */
#include "marl/video/stream/face_effects.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "beamora/facedetect/face_detector.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "videoefx/video_frame_base.h"

namespace marl::business::talk::media::video {

namespace {

std::shared_ptr<marl::base::log::Logger> Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.video_ai");
}

class BuiltInFaceDetect final : public IFaceDetect {
 public:
  explicit BuiltInFaceDetect(std::unique_ptr<beamora::facedetect::FaceDetector> detector)
      : m_detector(std::move(detector)) {}

  // Returns -1 and leaves the result untouched when the input cannot be used.
  int Process(const videoefx::IVideoFrameBase& frame, RoiResult& result) override {
    const uint8_t* luma = frame.GetDataY();
    if (luma == nullptr || result.entries == nullptr || result.capacity <= 0) return -1;
    // Computed in 64 bits so that a large stride times height cannot overflow. A stride of 1920
    // over 1080 rows needs 2073600 bytes, and a smaller frame buffer is refused before the
    // detector reads it.
    const int64_t lumaBytes = static_cast<int64_t>(frame.GetStrideY()) * frame.GetHeight();
    if (frame.GetStrideY() < frame.GetWidth() || lumaBytes > frame.GetDataSize()) return -1;
    // Held through the detection, so Release waits for a running pass before it frees the
    // detector.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_detector) return -1;
    const auto faces = m_detector->Detect(luma, frame.GetWidth(), frame.GetHeight(), frame.GetStrideY());
    // Surplus faces are dropped from the end: five found with a capacity of three keeps the first
    // three.
    const int count = std::min<int>(static_cast<int>(faces.size()), std::min(result.capacity, kRoiCapacity));
    for (int i = 0; i < count; ++i) {
      const auto& face = faces[static_cast<size_t>(i)];
      result.entries[i] = RoiEntry{face.x, face.y, face.width, face.height, face.id};
    }
    result.count = count;
    return 0;
  }
  void Release() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detector.reset();
  }
  // Nothing is left to do, since Release has already freed the detector.
  void Destroy() override {}

 private:
  std::mutex m_mutex;
  std::unique_ptr<beamora::facedetect::FaceDetector> m_detector;
};

}  // namespace

std::shared_ptr<IFaceDetect> CreateFaceDetect() {
  std::string cascade = beamora::facedetect::FaceDetector::kDefaultCascade;
  marl::base::profile::ProfileGet("video.face_detect.cascade", cascade);
  std::string error;
  auto detector = beamora::facedetect::FaceDetector::Create(cascade, &error);
  if (!detector) {
    static std::atomic<bool> warned{false};
    // The exchange returns false to the first caller only, so concurrent failures still log once.
    if (!warned.exchange(true)) Logger()->Warn("face detector not available: {}", error);
    return nullptr;
  }
  Logger()->Info("CreateFaceDetect, built-in detector");
  return std::make_shared<BuiltInFaceDetect>(std::move(detector));
}

// Callers must cope with the null: the stream's ReleaseEffects skips it and CutFaceImage passes it
// on.
std::shared_ptr<IEPlateCutter> CreateEPlateCutter() { return nullptr; }

}  // namespace marl::business::talk::media::video
