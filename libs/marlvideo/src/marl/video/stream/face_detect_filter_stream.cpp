#include "marl/video/stream/face_detect_filter_stream.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "marl/base/algorithm/encoding.h"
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

template <typename T>
T* FromAddress(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

int Advance(int count) { return count < INT32_MAX ? count + 1 : count; }

}  // namespace

FaceDetectFilterStream::FaceDetectFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                                               std::string deviceId)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::FaceDetectFilter),
      m_deviceId(std::move(deviceId)) {
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  m_account = modules->TryGet<marl::grand_account::GrandAccount>();
  m_videoProfile = modules->TryGet<marl::video_profile::VideoProfile>();
  m_cameraDevice = modules->TryGet<marl::camera_device::Device>();
  if (m_cameraDevice.expired()) m_logger->Warn("FaceDetectFilterStream camera device not available");
  m_faceDetect = CreateFaceDetect();
  ePlateCutter = CreateEPlateCutter();
}

FaceDetectFilterStream::~FaceDetectFilterStream() {
  m_logger->Info("FaceDetectFilterStream::~FaceDetectFilterStream, streamNodeId = {}", m_streamNodeId);
  ReleaseEffects();
}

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

marl::camera_device::DeviceInfo FaceDetectFilterStream::CameraInfo() const {
  if (auto device = m_cameraDevice.lock()) return device->GetCamera(m_deviceId);
  return {};
}

std::vector<marl::video::FaceSearchResult> FaceDetectFilterStream::GetSearchResults() const {
  std::lock_guard<std::mutex> lock(m_searchMutex);
  return m_searchResults;
}

void FaceDetectFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  if (frame.frameType == marl::video::FrameType::HardwareBuffer) {
    DeliveryVideoFrame(frame);
    return;
  }
  const marl::camera_device::DeviceInfo camera = CameraInfo();
  auto* holder = FromAddress<RoiHolder>(frame.userDatas.roiDatas);
  RoiResult* result = holder != nullptr ? holder->result : nullptr;
  if (result != nullptr) {
    const int capacity = std::clamp(result->capacity, 0, kRoiCapacity);
    if (m_detectCount < kDetectInterval) {
      if (result->entries != nullptr && capacity > 0 && !m_localRois.empty()) {
        const int count = std::min(capacity, static_cast<int>(m_localRois.size()));
        std::copy_n(m_localRois.begin(), count, result->entries);
        result->count = count;
      }
    } else if (m_faceDetect) {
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
      result->count = std::clamp(result->count, 0, capacity);
      if (result->entries != nullptr) {
        // Rectangles of any source are clipped to the frame; empty ones go.
        int kept = 0;
        for (int i = 0; i < result->count; ++i) {
          RoiInfo roi = result->entries[i];
          if (ClipToFrame(roi, frame.width, frame.height)) result->entries[kept++] = roi;
        }
        result->count = kept;
      } else {
        result->count = 0;
      }
      SetLocalRois(*result);
      m_detectCount = 0;
      holder->flag &= ~uint64_t{0xff};
      auto profile = m_videoProfile.lock();
      if (m_plateCount >= kSearchInterval && profile && profile->GetNamePlateEnable()) {
        CutFaceImage(*result, frame);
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
  if (!camera.enableRoi && result != nullptr && result->entries != nullptr && result->count > 0) {
    const int count = std::min(result->count, std::clamp(result->capacity, 0, kRoiCapacity));
    if (out.faceInfos.size() < static_cast<size_t>(count)) out.faceInfos.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      RoiInfo roi = result->entries[i];
      if (!ClipToFrame(roi, frame.width, frame.height)) roi = RoiInfo{0, 0, 0, 0, roi.faceId};
      auto& info = out.faceInfos[static_cast<size_t>(i)];
      info.faceRoi = {roi.x, roi.y, roi.x + roi.width, roi.y + roi.height};
      // The id travels with the rectangle: names of the face search are put
      // on the face of that id.
      info.faceId = roi.faceId;
    }
  }
  MergeSearchResults(out);
  DeliveryVideoFrame(out);
}

void FaceDetectFilterStream::MergeSearchResults(marl::video::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(m_searchMutex);
  if (m_searchResults.empty()) return;
  std::array<uint32_t, kCutoutSlots> ids;
  {
    std::lock_guard<std::mutex> cutLock(m_cutMutex);
    ids = cutout_imgs_id;
  }
  for (const auto& subject : m_searchResults) {
    uint32_t trace = 0;
    const char* begin = subject.faceTrace.data();
    const char* end = begin + subject.faceTrace.size();
    const auto [last, error] = std::from_chars(begin, end, trace);
    if (error != std::errc() || last != end) {
      m_logger->Warn("face search past faceInfos to frame catch {}", "faceTrace is not a number: " + subject.faceTrace);
      continue;
    }
    if (std::find(ids.begin(), ids.end(), trace) == ids.end()) continue;
    for (auto& info : frame.faceInfos) {
      if (static_cast<uint32_t>(info.faceId) != trace) continue;
      info.nameplate.name = subject.subjectName;
      info.nameplate.account = subject.subjectAccount;
      info.nameplate.groupName = subject.groupName;
      info.nameplate.introduction = subject.subjectIntroduction;
      m_logger->Debug("FaceDetectFilterStream streamNodeId {} face search past faceInfos to frame {} {} {} {}",
                      m_streamNodeId, subject.subjectName, subject.subjectAccount, subject.groupName,
                      subject.subjectIntroduction);
    }
  }
}

void FaceDetectFilterStream::SetLocalRois(const RoiResult& result) {
  m_localRois.clear();
  if (result.entries == nullptr || result.count <= 0) return;
  m_logger->Info("FaceDetectFilterStream::SetLocalRois: streamNodeId {} roi_result.roi_num {}", m_streamNodeId,
                 result.count);
  const int count = std::min({result.count, result.capacity, kRoiCapacity});
  m_localRois.assign(result.entries, result.entries + std::max(count, 0));
}

void FaceDetectFilterStream::CutFaceImage(const RoiResult& result, const marl::video::VideoFrame& frame) {
  try {
    const EfxPublicFrame adapter(frame);
    const int count = result.entries != nullptr ? std::clamp(result.count, 0, kCutoutSlots) : 0;
    std::lock_guard<std::mutex> lock(m_cutMutex);
    for (int i = 0; i < count; ++i) {
      // The earlier image of the slot goes here, not with the next search.
      auto& slot = cutout_bufs[static_cast<size_t>(i)];
      slot = std::make_unique<Image>();
      cutout_imgs_id[static_cast<size_t>(i)] = static_cast<uint32_t>(result.entries[i].faceId);
      const void* buffer = slot->GetData();
      m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} face search image w{} h{} ds{} b{} data{} "
                     "f{} st{}",
                     m_streamNodeId, Image::kSide, Image::kSide, 0, buffer, buffer, 0, Image::kSide);
      const RoiInfo& roi = result.entries[i];
      m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} face search rois x {} y {} w {} h {}  {}",
                     m_streamNodeId, roi.x, roi.y, roi.width, roi.height, roi.faceId);
      m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} face search cutout_bufs [{}]",
                     m_streamNodeId, static_cast<const void*>(slot.get()));
    }
    if (ePlateCutter) {
      ePlateCutter->Process(adapter, result, cutout_bufs);
    } else {
      m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} ePlateCutter is nullptr", m_streamNodeId);
    }
    for (int i = 0; i < count; ++i) {
      m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} index {} cutout_imgs_id {} ",
                     m_streamNodeId, i, cutout_imgs_id[static_cast<size_t>(i)]);
    }
  } catch (const std::exception& e) {
    m_logger->Info("FaceDetectFilterStream::CutFaceImage: streamNodeId {} face search {}", m_streamNodeId, e.what());
  }
}

void FaceDetectFilterStream::RequestFaceInfo() {
  m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} RequestFaceInfo", m_streamNodeId);
  auto account = m_account.lock();
  if (!account) {
    m_logger->Warn("account ptr is Null");
    return;
  }
  // The account module of this system keeps no login information with a
  // face-database party, and no HTTP request module is registered: the
  // request body is built, the images are given back, nothing is sent.
  marl::video::FaceSearchRequest request;
  {
    std::lock_guard<std::mutex> lock(m_cutMutex);
    for (size_t i = 0; i < cutout_bufs.size(); ++i) {
      auto& slot = cutout_bufs[i];
      if (!slot) {
        m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} face search cutout_bufs is NULL",
                       m_streamNodeId);
        break;
      }
      m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} face search add image", m_streamNodeId);
      request.imageInfos.push_back(
          {"", marl::base::algorithm::EncodeBase64(slot->GetData(), static_cast<size_t>(slot->GetDataLen())),
           std::to_string(cutout_imgs_id[i])});
      slot.reset();
    }
  }
  m_logger->Warn("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} face search not available, {} images",
                 m_streamNodeId, request.imageInfos.size());
}

void FaceDetectFilterStream::StoreFaceSearchAnswer(const std::string& body) {
  std::shared_ptr<std::vector<marl::video::FaceSearchResult>> subjects;
  try {
    const marl::serialize::HttpResult result = ParseFaceSearchAnswer(body);
    CheckFaceSearchAnswer(result, true);
    subjects = result.data;
  } catch (const std::exception& e) {
    m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} FaceSearchResult catch exception {}",
                   m_streamNodeId, e.what());
    return;
  }
  m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} FaceSearchResult size {}", m_streamNodeId,
                 subjects->size());
  for (const auto& subject : *subjects) {
    m_logger->Info("FaceDetectFilterStream::RequestFaceInfo: streamNodeId {} FaceSearchResult subjectId {} faceTrace {} "
                   "subjectInfo [subjectName {} subjectIntroduction {} subjectAccount {} groupName {} subjectType {}]",
                   m_streamNodeId, subject.subjectId, subject.faceTrace, subject.subjectName,
                   subject.subjectIntroduction, subject.subjectAccount, subject.groupName, subject.subjectType);
  }
  std::lock_guard<std::mutex> lock(m_searchMutex);
  m_searchResults = *subjects;
}

}  // namespace marl::business::talk::media::video
