/*
 * Adds face rectangles and names to a camera's frames on their way downstream. VideoFrameProcess
 * drives it: it refreshes the frame's ROI buffer in place, copies the rectangles into the face
 * infos of an outgoing copy, has the face searcher merge in the names found so far, and delivers
 * that copy. Two counters on the frame path pace detection and search. The search itself is handed
 * to the logic executor, so its names show up on later frames, not on the one that started it.
 */
#include "marl/video/stream/face_detect_filter_stream.h"

#include <algorithm>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/grand_account/grand_account.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/stream/focus_roi.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

namespace {

// The frame carries its ROI buffer as an integer address; zero becomes a null pointer, which the
// caller has to test for.
template <typename T>
T* FromAddress(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

// Saturates instead of overflowing: without a detector m_detectCount is not reset, and a wrap to a
// negative value would read as a fresh interval.
int Advance(int count) { return count < INT32_MAX ? count + 1 : count; }

}  // namespace

// m_logger belongs to the base class, which is built before the members, so m_search can already
// be given it here. The modules are held weakly, so this stream does not prolong their life.
FaceDetectFilterStream::FaceDetectFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                                               std::string deviceId)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::FaceDetectFilter),
      m_deviceId(std::move(deviceId)),
      m_search(m_logger, "FaceDetectFilterStream::CutFaceImage: streamNodeId " + std::to_string(streamNodeId) + " ",
               "FaceDetectFilterStream::RequestFaceInfo: streamNodeId " + std::to_string(streamNodeId) + " ", false) {
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  m_account = modules->TryGet<marl::grand_account::GrandAccount>();
  m_videoProfile = modules->TryGet<marl::video_profile::VideoProfile>();
  m_search.FollowNameplates(m_videoProfile);
  m_cameraDevice = modules->TryGet<marl::camera_device::Device>();
  if (m_cameraDevice.expired()) m_logger->Warn("FaceDetectFilterStream camera device not available");
  m_faceDetect = CreateFaceDetect();
  ePlateCutter = CreateEPlateCutter();
}

FaceDetectFilterStream::~FaceDetectFilterStream() {
  m_logger->Info("FaceDetectFilterStream::~FaceDetectFilterStream, streamNodeId = {}", m_streamNodeId);
  ReleaseEffects();
}

// Each pointer is cleared after Release and Destroy, so a repeated call, such as the destructor's
// after SetEffects(nullptr, nullptr), does nothing.
void FaceDetectFilterStream::ReleaseEffects() {
  if (m_faceDetect) {
    m_faceDetect->Release();
    m_faceDetect->Destroy();
    m_faceDetect.reset();
  }
  if (ePlateCutter) {
    ePlateCutter->Release();
    ePlateCutter->Destroy();
    ePlateCutter.reset();
  }
}

// Takes no lock, so it must not run while VideoFrameProcess is using the old objects.
void FaceDetectFilterStream::SetEffects(std::shared_ptr<IFaceDetect> faceDetect,
                                        std::shared_ptr<IEPlateCutter> plateCutter) {
  ReleaseEffects();
  m_faceDetect = std::move(faceDetect);
  ePlateCutter = std::move(plateCutter);
}

void FaceDetectFilterStream::SetFaceDetectEnable(bool enable) {
  m_logger->Info("FaceDetectFilterStream::SetFaceDetectEnable streamNodeId {} enable {} ", m_streamNodeId, enable);
  m_detectEnable.store(enable);
}

// Once the device module is gone this yields a default DeviceInfo, and frames go on being
// processed with those defaults.
marl::camera_device::DeviceInfo FaceDetectFilterStream::CameraInfo() const {
  if (auto device = m_cameraDevice.lock()) return device->GetCamera(m_deviceId);
  return {};
}

std::vector<marl::video::FaceSearchResult> FaceDetectFilterStream::GetSearchResults() const {
  return m_search.Results();
}

void FaceDetectFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  // Hardware frames pass through unchanged and advance neither counter.
  if (frame.frameType == marl::video::FrameType::HardwareBuffer) {
    DeliveryVideoFrame(frame);
    return;
  }
  const marl::camera_device::DeviceInfo camera = CameraInfo();
  auto* holder = FromAddress<RoiHolder>(frame.userDatas.roiDatas);
  RoiResult* result = holder != nullptr ? holder->result : nullptr;
  if (result != nullptr) {
    const int capacity = std::clamp(result->capacity, 0, kRoiCapacity);
    // The counter starts at 4, so the first frame with a ROI buffer is a detection pass. The pass
    // sets it to 0 and the common step below makes it 1; the next three frames see 1, 2 and 3 and
    // get the stored rectangles, and the fifth frame detects again.
    if (m_detectCount < kDetectInterval) {
      if (result->entries != nullptr && capacity > 0 && !m_localRois.empty()) {
        const int count = std::min(capacity, static_cast<int>(m_localRois.size()));
        std::copy_n(m_localRois.begin(), count, result->entries);
        result->count = count;
      }
    } else if (m_faceDetect) {
      // The detector runs only when it is enabled and the camera does not supply rectangles
      // itself; otherwise the rectangles already in the frame's face infos are converted to origin
      // and size.
      if (!camera.enableRoi && m_detectEnable.load()) {
        // The effects' view of the frame is made only for a pass.
        const EfxPublicFrame adapter(frame);
        m_faceDetect->Process(adapter, *result);
      } else if (result->entries != nullptr) {
        int count = 0;
        for (const auto& info : frame.faceInfos) {
          if (count >= capacity) break;
          RoiInfo roi{info.faceRoi.left, info.faceRoi.top, Extent(info.faceRoi.left, info.faceRoi.right),
                      Extent(info.faceRoi.top, info.faceRoi.bottom), info.faceId};
          if (ClipToFrame(roi, frame.width, frame.height)) result->entries[count++] = roi;
        }
        result->count = count;
      }
      // The count is about to bound a loop over entries, so it is first forced into the buffer's
      // range whichever source set it.
      result->count = std::clamp(result->count, 0, capacity);
      if (result->entries != nullptr) {
        // Rectangles of any source are clipped to the frame; empty ones go.
        int kept = 0;
        // Compacts in place: kept never exceeds i, so no entry is overwritten before it has been
        // read.
        for (int i = 0; i < result->count; ++i) {
          RoiInfo roi = result->entries[i];
          if (ClipToFrame(roi, frame.width, frame.height)) result->entries[kept++] = roi;
        }
        result->count = kept;
      } else {
        result->count = 0;
      }
      // Kept after clipping, so the frames between passes restore the cleaned list and not the raw
      // one.
      SetLocalRois(*result);
      m_detectCount = 0;
      holder->flag &= ~uint64_t{0xff};
      auto profile = m_videoProfile.lock();
      // Tested only within a detection pass. Starting from 12, the count reaches 120 at the 109th
      // ROI frame, which is itself a pass; after the reset the next search falls 120 frames later.
      // While nameplates are off the count keeps growing, so the first pass after they are
      // switched on searches at once.
      if (m_plateCount >= kSearchInterval && profile && profile->GetNamePlateEnable()) {
        CutFaceImage(*result, frame);
        // The task captures a strong reference, so the stream outlives a search still queued. If
        // no shared_ptr owns the stream, or there is no logic executor, the request is skipped,
        // yet the interval restarts all the same.
        std::weak_ptr<VideoStream> weak = weak_from_this();
        if (auto self = std::static_pointer_cast<FaceDetectFilterStream>(weak.lock())) {
          if (auto logic = marl::base::threading::Fiber::GetLogicExecutorNoexcept()) {
            marl::base::threading::Fiber::Async([self] { self->RequestFaceInfo(); }, logic,
                                                "FaceDetect.RequestFaceInfo");
          }
        }
        m_plateCount = 0;
      }
    }
    m_detectCount = Advance(m_detectCount);
    m_plateCount = Advance(m_plateCount);
  }

  marl::video::VideoFrame out = frame;
  if (static_cast<int>(camera.mode) == marl::camera_device::kCameraModeFramed) out.flags |= 1;
  // With enableRoi the face infos already hold the camera's own rectangles and are left alone.
  if (!camera.enableRoi && result != nullptr && result->entries != nullptr && result->count > 0) {
    const int count = std::min(result->count, std::clamp(result->capacity, 0, kRoiCapacity));
    if (out.faceInfos.size() < static_cast<size_t>(count)) out.faceInfos.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      RoiInfo roi = result->entries[i];
      // Restored rectangles may come from a frame of another size, so they are clipped again. One
      // that falls outside becomes an empty rectangle with its id, which keeps entry i and face
      // info i paired.
      if (!ClipToFrame(roi, frame.width, frame.height)) roi = RoiInfo{0, 0, 0, 0, roi.faceId};
      auto& info = out.faceInfos[static_cast<size_t>(i)];
      info.faceRoi = {roi.x, roi.y, roi.x + roi.width, roi.y + roi.height};
      // The id travels with the rectangle: names of the face search are put
      // on the face of that id.
      info.faceId = roi.faceId;
    }
  }
  m_search.Merge(out, false, [this](const marl::video::FaceSearchResult& subject) {
    m_logger->Debug("FaceDetectFilterStream streamNodeId {} face search past faceInfos to frame {} {} {} {}",
                    m_streamNodeId, subject.subjectName, subject.subjectAccount, subject.groupName,
                    subject.subjectIntroduction);
  });
  DeliveryVideoFrame(out);
}

// Replaces the stored rectangles; an empty result clears them, and the following frames then have
// nothing to restore.
void FaceDetectFilterStream::SetLocalRois(const RoiResult& result) {
  m_localRois.clear();
  if (result.entries == nullptr || result.count <= 0) return;
  m_logger->Info("FaceDetectFilterStream::SetLocalRois: streamNodeId {} roi_result.roi_num {}", m_streamNodeId,
                 result.count);
  const int count = std::min({result.count, result.capacity, kRoiCapacity});
  // A negative capacity would make count negative; the max turns that into an empty range instead
  // of one running backwards.
  m_localRois.assign(result.entries, result.entries + std::max(count, 0));
}

// The cutter is passed as a raw pointer and is null when none was created.
void FaceDetectFilterStream::CutFaceImage(const RoiResult& result, const marl::video::VideoFrame& frame) {
  m_search.Cut(result, frame, ePlateCutter.get());
}

void FaceDetectFilterStream::RequestFaceInfo() { m_search.Search(m_account); }

void FaceDetectFilterStream::StoreFaceSearchAnswer(const std::string& body) { m_search.StoreAnswer(body); }

}  // namespace marl::business::talk::media::video
