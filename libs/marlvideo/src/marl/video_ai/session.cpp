#include "marl/video_ai/session.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/grand_account/grand_account.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/stream/focus_roi.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video_ai {

namespace {

using video::RoiEntry;
using video::RoiHolder;
using video::RoiResult;

RoiHolder* FrameRoiHolder(const marl::video::VideoFrame& frame) {
  return reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame.userDatas.roiDatas));
}

RoiResult* FrameRois(const marl::video::VideoFrame& frame) {
  auto* holder = FrameRoiHolder(frame);
  return holder != nullptr ? holder->result : nullptr;
}

int Capacity(const RoiResult& result) {
  return result.entries != nullptr ? std::clamp(result.capacity, 0, video::kRoiCapacity) : 0;
}

// The entries a record really holds: never more than its capacity.
std::vector<RoiEntry> Entries(const RoiResult* result) {
  if (result == nullptr) return {};
  const int32_t count = std::clamp(result->count, 0, Capacity(*result));
  return {result->entries, result->entries + count};
}

int Advance(int count) { return count < INT32_MAX ? count + 1 : count; }

}  // namespace

Session::Session()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_ai.session")), m_search(m_logger, "", "", true) {
  m_faceDetect = video::CreateFaceDetect();
  m_ePlateCutter = video::CreateEPlateCutter();
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  m_videoProfile = modules->TryGet<marl::video_profile::VideoProfile>();
  m_search.FollowNameplates(m_videoProfile);
  m_account = modules->TryGet<marl::grand_account::GrandAccount>();
  if (m_account.expired()) m_logger->Info("m_grandAccountPtr init fail");
}

Session::~Session() { ReleaseEffects(); }

void Session::ReleaseEffects() {
  if (m_faceDetect) {
    m_faceDetect->Release();
    m_faceDetect->Destroy();
    m_faceDetect.reset();
  }
  if (m_ePlateCutter) {
    m_ePlateCutter->Release();
    m_ePlateCutter->Destroy();
    m_ePlateCutter.reset();
  }
}

void Session::SetEffects(std::shared_ptr<video::IFaceDetect> faceDetect,
                         std::shared_ptr<video::IEPlateCutter> plateCutter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ReleaseEffects();
  m_faceDetect = std::move(faceDetect);
  m_ePlateCutter = std::move(plateCutter);
}

bool Session::HasFaceDetect() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_faceDetect != nullptr;
}

void Session::FaceDetect(const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect) {
  RoiHolder* holder = FrameRoiHolder(frame);
  RoiResult* result = holder != nullptr ? holder->result : nullptr;
  if (result == nullptr) return;
  const int capacity = Capacity(*result);
  bool search = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frameCount < kDetectInterval) {
      const int count = std::min(capacity, static_cast<int>(m_rois.size()));
      std::copy_n(m_rois.begin(), count, result->entries);
      result->count = count;
    } else if (m_faceDetect) {
      if (!useFrameFaces && detect) {
        const video::EfxPublicFrame adapter(frame);
        m_faceDetect->Process(adapter, *result);
      } else {
        int count = 0;
        for (const auto& info : frame.faceInfos) {
          if (count >= capacity) break;
          result->entries[count++] =
              RoiEntry{info.faceRoi.left, info.faceRoi.top, video::Extent(info.faceRoi.left, info.faceRoi.right),
                       video::Extent(info.faceRoi.top, info.faceRoi.bottom), info.faceId};
        }
        result->count = count;
      }
      // Whatever filled it, the record keeps within its capacity and the frame.
      int kept = 0;
      for (int i = 0; i < std::clamp(result->count, 0, capacity); ++i) {
        RoiEntry roi = result->entries[i];
        if (video::ClipToFrame(roi, frame.width, frame.height)) result->entries[kept++] = roi;
      }
      result->count = kept;
      SetLocalRoisLocked(*result);
      m_frameCount = 0;
      holder->flag &= ~uint64_t{0xff};
      auto profile = m_videoProfile.lock();
      if (m_searchCount >= kSearchInterval && profile && profile->GetNamePlateEnable()) {
        m_search.Cut(*result, frame, m_ePlateCutter.get());
        m_searchCount = 0;
        search = true;
      }
    }
    m_frameCount = Advance(m_frameCount);
    m_searchCount = Advance(m_searchCount);
  }
  if (!search) return;
  auto logic = marl::base::threading::Fiber::GetLogicExecutorNoexcept();
  if (!logic) return;
  std::weak_ptr<Session> weak = weak_from_this();
  if (weak.expired()) return;
  marl::base::threading::Fiber::Async([weak] { RunSearch(weak); }, logic, "VideoAi.RequestFaceInfo");
}

void Session::SetLocalRois(const RoiResult& result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLocalRoisLocked(result);
}

void Session::SetLocalRoisLocked(const RoiResult& result) {
  m_rois = Entries(&result);
  m_logger->Info("{}: [roi_result.roi_num {}]", "SetLocalRois", m_rois.size());
}

void Session::RequestFaceInfo() { RunSearch(weak_from_this()); }

void Session::RunSearch(const std::weak_ptr<Session>& weak) {
  std::optional<marl::video::FaceSearchRequest> request;
  std::shared_ptr<marl::base::log::Logger> logger;
  {
    auto self = weak.lock();
    if (!self) return;
    request = self->m_search.TakeRequest(self->m_account);
    logger = self->m_logger;
  }
  if (!request) return;
  // The session is not held while the database answers: a session destroyed
  // meanwhile drops the answer.
  const auto body = video::FaceSearcher::Send(*request, logger, "");
  if (!body) return;
  if (auto self = weak.lock()) {
    self->m_search.StoreAnswer(*body);
  } else {
    logger->Info("face search answer dropped: the session is gone");
  }
}

marl::video::VideoFrame Session::SetFaceInfo(const marl::video::VideoFrame& frame, bool keepFaces) {
  marl::video::VideoFrame copy = frame;
  if (!keepFaces) {
    const auto rois = Entries(FrameRois(frame));
    if (copy.faceInfos.size() < rois.size()) copy.faceInfos.resize(rois.size());
    for (size_t i = 0; i < rois.size(); ++i) {
      auto& face = copy.faceInfos[i];
      face.faceId = rois[i].faceId;
      face.faceRoi = marl::video::ScreenRect{rois[i].x, rois[i].y, rois[i].x + rois[i].width, rois[i].y + rois[i].height};
    }
  }
  m_search.Merge(copy, true, [this](const marl::video::FaceSearchResult& subject) {
    if (m_plateCopies.fetch_add(1) % 30 == 0) {
      m_logger->Info("face search past faceInfos to frame {} {} {} {} {}", subject.subjectName,
                     subject.subjectAccount, subject.groupName, subject.subjectIntroduction, subject.subjectId);
    }
  });
  return copy;
}

}  // namespace marl::business::talk::media::video_ai
