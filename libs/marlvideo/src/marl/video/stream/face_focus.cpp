/*
 * Decides which part of a video frame to show, so that faces fill the display in certain layouts.
 * Subscription updates create and drop one cropper per video id; CropRemoteFrame and GetFocusCrop
 * then both go through Crop, which combines the display size, the layout and the faces into a
 * rectangle and records the chosen focus mode in the frame. The mutex guards the focus users, the
 * local item and the cropper map. It is not recursive, so Crop works without it and lets the
 * getters lock briefly.
 */
#include "marl/video/stream/face_focus.h"

#include <algorithm>

#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/stream/roi_crop_api.h"

namespace marl::business::talk::media::video {

namespace {

using marl::video::FocusMode;

// Width over height, inclusive: 720x960 gives exactly 0.75 and counts as portrait, while 960x1080
// gives about 0.89 and does not.
constexpr double kPortraitAspect = 0.75;

}  // namespace

FaceFocus::FaceFocus(int talkId, std::shared_ptr<FaceFocusQueries> queries)
    : m_talkId(talkId),
      m_queries(std::move(queries)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.face_focus")) {}

// The address check skips copying the list onto itself.
void FaceFocus::SetFocusUsers(const std::vector<marl::video::LocalPlayVideo>& users) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (&users != &m_focusUsers) m_focusUsers = users;
}

std::vector<marl::video::LocalPlayVideo> FaceFocus::GetFocusUsers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_focusUsers;
}

// Focus counts as enabled unless the queries explicitly say otherwise.
bool FaceFocus::IsUserFaceFocusEnabled(int userId) const {
  if (!m_queries) return true;
  return m_queries->GetUserFaceFocus(userId).value_or(true);
}

// The lock covers only the local item; the query for a remote user runs outside it.
marl::video::SubscribeItem FaceFocus::GetUserFocusInfo(int userId) const {
  if (userId == kLocalId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_localFocusItem;
  }
  return m_queries ? m_queries->GetSubscribeInfo(userId) : marl::video::SubscribeItem{};
}

// An item without a positive display size leaves the previous local item in place but still gets a
// cropper. GetFocusCrop looks its cropper up under kLocalId, so it finds this one only if videoId
// has that value.
void FaceFocus::LocalUpdateSubscribe(const marl::video::SubscribeItem& item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (item.displayHeight > 0 && item.displayWidth > 0) {
    marl::video::SubscribeItem local;
    local.videoId = item.videoId;
    local.width = item.width;
    local.height = item.height;
    local.displayHeight = item.displayHeight;
    local.displayWidth = item.displayWidth;
    m_localFocusItem = local;
  }
  if (!m_cropMap.count(item.videoId)) m_cropMap[item.videoId] = std::make_shared<RoiCropApi>(0);
  m_logger->Info("LocalUpdateSubscribe add id {} width {} height {} displayHeight {} displayWidth {}", item.videoId,
                 item.width, item.height, item.displayHeight, item.displayWidth);
}

// Adds run before removes, so an id in both lists ends up without a cropper. An id already present
// keeps its existing cropper.
void FaceFocus::UpdateSubscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& item : adds) {
    if (m_cropMap.count(item.videoId)) continue;
    m_cropMap[item.videoId] = std::make_shared<RoiCropApi>(0);
    m_logger->Info("UpdateSubscribe add id {} width {} height {} displayHeight {} displayWidth {}", item.videoId,
                   item.width, item.height, item.displayHeight, item.displayWidth);
  }
  for (int id : removes) {
    if (m_cropMap.erase(id) > 0) m_logger->Info("UpdateSubscribe delete id {}", id);
  }
}

// Returns a shared reference, so a crop under way keeps its cropper even if UpdateSubscribe
// removes the id meanwhile.
std::shared_ptr<RoiCropApi> FaceFocus::GetRoiCropApi(int id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_cropMap.find(id);
  return it == m_cropMap.end() ? nullptr : it->second;
}

// Fewer than two focus users never count. The list holds user ids, so kLocalId is first translated
// to the local user's real id when the queries are available.
bool FaceFocus::IsLocalPlay(int id) const {
  const auto users = GetFocusUsers();
  if (users.size() < 2) return false;
  if (id == kLocalId && m_queries) id = m_queries->GetLocalUserId();
  return std::any_of(users.begin(), users.end(), [id](const auto& user) { return user.userId == id; });
}

bool FaceFocus::IsStreamFaceFocus(int id) const {
  if (id == kLocalId || !m_queries) return true;
  return m_queries->GetUserFaceFocus(id).value_or(true);
}

marl::video::ScreenRect FaceFocus::CropRemoteFrame(int id, marl::video::VideoFrame& frame,
                                                   const std::vector<FocusRoi>& faces) {
  return Crop(id, frame, faces, true);
}

// Reads the ROI buffer that the face-detect stream fills. Flags are not checked here, so a local
// frame marked as framed by the camera can still be cropped.
marl::video::ScreenRect FaceFocus::GetFocusCrop(marl::video::VideoFrame& frame) {
  std::vector<FocusRoi> faces;
  const auto* holder = reinterpret_cast<const RoiHolder*>(static_cast<intptr_t>(frame.userDatas.roiDatas));
  if (holder != nullptr && holder->result != nullptr && holder->result->entries != nullptr) {
    const RoiResult& result = *holder->result;
    const int count = std::clamp(result.count, 0, std::min(result.capacity, kRoiCapacity));
    for (int i = 0; i < count; ++i) {
      const RoiEntry& e = result.entries[i];
      faces.push_back({e.x, e.y, e.width, e.height, e.faceId, 0, 0});
    }
  }
  return Crop(kLocalId, frame, std::move(faces), false);
}

marl::video::ScreenRect FaceFocus::Crop(int id, marl::video::VideoFrame& frame, std::vector<FocusRoi> faces,
                                        bool checkFlags) {
  const marl::video::ScreenRect full{0, 0, frame.width, frame.height};
  const marl::video::SubscribeItem display = GetUserFocusInfo(id);
  const std::shared_ptr<RoiCropApi> cropper = GetRoiCropApi(id);
  // Without a display size there is no target shape to crop to, so the whole frame is shown and
  // its focus mode stays as it was.
  if (display.displayHeight < 1 || display.displayWidth < 1) return full;
  const bool tall = frame.height >= frame.width;
  // Small faces do not steer the crop. In a 720x1280 frame a face must be wider than 180, in a
  // 1280x720 frame taller than 180; exactly 180 is dropped.
  std::erase_if(faces, [&](const FocusRoi& face) {
    return tall ? !(face.width > frame.width / 4.0) : !(face.height > frame.height / 4.0);
  });
  // The same bit that FaceDetectFilterStream sets for a camera in framed mode: the picture is
  // already framed, so it is not cropped a second time.
  if (checkFlags && (frame.flags & 1) != 0) {
    frame.focusMode = FocusMode::Camera;
    return full;
  }
  const bool portrait = frame.height > 0 && static_cast<double>(frame.width) / frame.height <= kPortraitAspect;
  // Must be called only after cropper has been tested for null. The focus mode is set even when
  // the cropper returns an empty rectangle and the full frame is used. The size is turned into
  // edges: x 100 and width 400 give a right edge of 500.
  auto crop = [&](int mode, FocusMode focusMode) {
    FocusRoi selected;
    FocusRoi rect;
    cropper->DoRoiCrop(frame, display.displayWidth, display.displayHeight, faces, selected, rect, mode);
    frame.focusMode = focusMode;
    if (rect.width <= 0 || rect.height <= 0) return full;
    return marl::video::ScreenRect{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
  };
  const int layout = GetCurrentLayout();
  const bool pair = layout == 1 || layout == 5;
  // In the pair layouts this branch also needs the id among the focus users; the list is copied
  // only in that case.
  if (layout == 2 || layout == 7 || (pair && IsLocalPlay(id))) {
    if (!cropper) {
      frame.focusMode = FocusMode::None;
      return full;
    }
    if (IsStreamFaceFocus(id)) return crop(0, FocusMode::FaceFocus);
    if (portrait) return crop(1, FocusMode::Square);
    // Face focus is off for this stream and the frame is not portrait, so it stays whole with its
    // focus mode untouched.
    return full;
  }
  // Reached in a pair layout by ids outside the focus users: only portrait frames are cropped,
  // whatever the user's face focus setting.
  if (pair && portrait) {
    if (!cropper) {
      frame.focusMode = FocusMode::None;
      return full;
    }
    return crop(1, FocusMode::Square);
  }
  return full;
}

}  // namespace marl::business::talk::media::video
