#include "marl/video/stream/face_searcher.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/grand_account/grand_account.h"
#include "marl/http_request/http_request.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video_profile/share_settings.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

FaceSearcher::FaceSearcher(std::shared_ptr<marl::base::log::Logger> logger, std::string cutPrefix,
                           std::string searchPrefix, bool slotInLines)
    : m_logger(std::move(logger)),
      m_cutPrefix(std::move(cutPrefix)),
      m_searchPrefix(std::move(searchPrefix)),
      m_slotInLines(slotInLines) {}

FaceSearcher::~FaceSearcher() = default;

void FaceSearcher::FollowNameplates(std::weak_ptr<marl::video_profile::VideoProfile> profile) {
  // Connected before the first read, so that no change goes unread. On the
  // logic executor, where the profile module writes: one handler at a time,
  // right after the write.
  std::weak_ptr<Subjects> weak = m_subjects;
  m_switchChanges = marl::base::profile::ProfileManager::GetService()->onProfileChanged.Connect(
      [weak, profile](const std::string&, const std::string& key) {
        if (key != video_profile::kNamePlateEnableKey) return;
        if (auto subjects = weak.lock()) KeepSwitch(*subjects, profile);
      },
      marl::base::threading::Fiber::GetLogicExecutorNoexcept(), "FaceSearch.OnProfileChanged");
  KeepSwitch(*m_subjects, profile);
}

void FaceSearcher::KeepSwitch(Subjects& subjects, const std::weak_ptr<marl::video_profile::VideoProfile>& profile) {
  std::lock_guard<std::mutex> follow(subjects.followMutex);
  // Read without the subjects' lock: frames do not wait for the profile.
  const auto module = profile.lock();
  const bool on = module && module->GetNamePlateEnable();
  std::lock_guard<std::mutex> lock(subjects.mutex);
  subjects.nameplates = on;
  if (!on) subjects.results.clear();
  subjects.anyNames = on && !subjects.results.empty();
}

void FaceSearcher::Cut(const RoiResult& result, const marl::video::VideoFrame& frame, IEPlateCutter* cutter) {
  try {
    const EfxPublicFrame adapter(frame);
    const int count = result.entries != nullptr ? std::clamp(result.count, 0, kCutoutSlots) : 0;
    std::lock_guard<std::mutex> lock(m_cutMutex);
    for (int i = 0; i < count; ++i) {
      // The earlier image of the slot goes here, not with the next search.
      auto& slot = cutout_bufs[static_cast<size_t>(i)];
      slot = std::make_unique<CutoutImage>();
      cutout_imgs_id[static_cast<size_t>(i)] = static_cast<uint32_t>(result.entries[i].faceId);
      const void* buffer = slot->GetData();
      m_logger->Info("{}face search image w{} h{} ds{} b{} data{} f{} st{}", m_cutPrefix, CutoutImage::kSide, CutoutImage::kSide,
                     0, buffer, buffer, 0, CutoutImage::kSide);
      const RoiEntry& roi = result.entries[i];
      m_logger->Info("{}face search rois x {} y {} w {} h {}  {}", m_cutPrefix, roi.x, roi.y, roi.width, roi.height,
                     roi.faceId);
      m_logger->Info("{}face search cutout_bufs [{}]", m_cutPrefix, static_cast<const void*>(slot.get()));
    }
    if (cutter != nullptr) {
      cutter->Process(adapter, result, cutout_bufs);
    } else {
      m_logger->Info("{}ePlateCutter is nullptr", m_cutPrefix);
    }
    for (int i = 0; i < count; ++i) {
      m_logger->Info("{}index {} cutout_imgs_id {} ", m_cutPrefix, i, cutout_imgs_id[static_cast<size_t>(i)]);
    }
  } catch (const std::exception& e) {
    m_logger->Info("{}face search {}", m_cutPrefix, e.what());
  }
}

void FaceSearcher::Search(const std::weak_ptr<marl::grand_account::GrandAccount>& account) {
  const auto request = TakeRequest(account);
  if (!request) return;
  if (const auto body = Send(*request, m_logger, m_searchPrefix)) StoreAnswer(*body);
}

std::optional<marl::video::FaceSearchRequest> FaceSearcher::TakeRequest(
    const std::weak_ptr<marl::grand_account::GrandAccount>& weakAccount) {
  m_logger->Info("{}RequestFaceInfo", m_searchPrefix);
  auto account = weakAccount.lock();
  if (!account) {
    m_logger->Warn("account ptr is Null");
    return std::nullopt;
  }
  // The login may carry credentials: only its party goes into the request.
  marl::video::FaceSearchRequest request;
  request.faceDbPartyId = account->GetLoginInfo().faceDbPartyId;
  std::lock_guard<std::mutex> lock(m_cutMutex);
  for (size_t i = 0; i < cutout_bufs.size(); ++i) {
    auto& slot = cutout_bufs[i];
    const std::string at = m_slotInLines ? std::to_string(i) + " " : std::string();
    if (!slot) {
      m_logger->Info("{}face search {}cutout_bufs is NULL", m_searchPrefix, at);
      break;
    }
    m_logger->Info("{}face search {}add image", m_searchPrefix, at);
    request.imageInfos.push_back(
        {"", marl::base::algorithm::EncodeBase64(slot->GetData(), static_cast<size_t>(slot->GetDataLen())),
         std::to_string(cutout_imgs_id[i])});
    slot.reset();
  }
  return request;
}

std::optional<std::string> FaceSearcher::Send(const marl::video::FaceSearchRequest& request,
                                              const std::shared_ptr<marl::base::log::Logger>& logger,
                                              const std::string& searchPrefix) {
  auto http = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::http_request::HttpRequest>().lock();
  if (!http) {
    logger->Warn("{}face search not available, no http request module", searchPrefix);
    return std::nullopt;
  }
  try {
    return http->Send({marl::http_request::Method::Post, kFaceSearchPath, FaceSearchRequestToJson(request)}, true)
        .body;
  } catch (const std::exception& e) {
    logger->Info("{}FaceSearchResult catch exception {}", searchPrefix, e.what());
    return std::nullopt;
  }
}

void FaceSearcher::StoreAnswer(const std::string& body) {
  std::shared_ptr<std::vector<marl::video::FaceSearchResult>> subjects;
  try {
    const marl::serialize::HttpResult result = ParseFaceSearchAnswer(body);
    CheckFaceSearchAnswer(result, true);
    subjects = result.data;
  } catch (const std::exception& e) {
    m_logger->Info("{}FaceSearchResult catch exception {}", m_searchPrefix, e.what());
    return;
  }
  {
    // Stored before the lines go out: whoever reads them finds the names.
    std::lock_guard<std::mutex> lock(m_subjects->mutex);
    if (m_subjects->nameplates) {
      m_subjects->results = *subjects;
      m_subjects->anyNames = !m_subjects->results.empty();
    }
  }
  m_logger->Info("{}FaceSearchResult size {}", m_searchPrefix, subjects->size());
  for (const auto& subject : *subjects) {
    m_logger->Info("{}FaceSearchResult subjectId {} faceTrace {} subjectInfo [subjectName {} subjectIntroduction {} "
                   "subjectAccount {} groupName {} subjectType {}]",
                   m_searchPrefix, subject.subjectId, subject.faceTrace, subject.subjectName,
                   subject.subjectIntroduction, subject.subjectAccount, subject.groupName, subject.subjectType);
  }
}

std::vector<marl::video::FaceSearchResult> FaceSearcher::Results() const {
  std::lock_guard<std::mutex> lock(m_subjects->mutex);
  return m_subjects->results;
}

void FaceSearcher::Merge(marl::video::VideoFrame& frame, bool withSubjectId,
                         const std::function<void(const marl::video::FaceSearchResult&)>& onPlate) const {
  if (!m_subjects->anyNames) return;
  std::lock_guard<std::mutex> lock(m_subjects->mutex);
  if (!m_subjects->nameplates || m_subjects->results.empty()) return;
  std::array<uint32_t, kCutoutSlots> ids;
  {
    std::lock_guard<std::mutex> cutLock(m_cutMutex);
    ids = cutout_imgs_id;
  }
  for (const auto& subject : m_subjects->results) {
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
      if (withSubjectId) info.nameplate.subjectId = subject.subjectId;
      if (onPlate) onPlate(subject);
    }
  }
}

}  // namespace marl::business::talk::media::video
