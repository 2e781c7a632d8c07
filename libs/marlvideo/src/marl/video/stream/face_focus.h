#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "marl/video/stream/focus_roi.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class RoiCropApi;

// What face focus asks of a session's subscriptions. Any thread; answers are
// copies.
class FaceFocusQueries {
 public:
  virtual ~FaceFocusQueries() = default;
  // The subscription of stream `videoId` (its display size); all zero when
  // it is not subscribed.
  virtual marl::video::SubscribeItem GetSubscribeInfo(int videoId) = 0;
  // The face-focus flag of user `userId`; empty when the user is unknown.
  virtual std::optional<bool> GetUserFaceFocus(int userId) = 0;
  virtual int GetLocalUserId() = 0;
};

// The face-focus state of one scalable-video session and its crops: the
// switch, the layout, the locally played users, one crop calculator per
// subscribed stream (the local stream is -1), and the render rectangle of
// every received and sent frame. Settings come from the session's executor,
// frames from engine and capture threads: the crop map and the local item are
// guarded; a crop holds its calculator for its duration.
class FaceFocus : public std::enable_shared_from_this<FaceFocus> {
 public:
  static constexpr int kLocalId = -1;

  FaceFocus(int talkId, std::shared_ptr<FaceFocusQueries> queries);

  void SetFaceFocusEnable(bool enable) { m_faceFocusEnable.store(enable ? 1 : 0); }
  bool IsFaceFocusEnable() const { return m_faceFocusEnable.load() != 0; }
  void SetCurrentLayout(int layout) { m_currentLayout.store(layout); }
  int GetCurrentLayout() const { return m_currentLayout.load(); }
  // The users played locally (the module's local-play list).
  void SetFocusUsers(const std::vector<marl::video::LocalPlayVideo>& users);
  std::vector<marl::video::LocalPlayVideo> GetFocusUsers() const;

  // True without queries, for an unknown user and for one whose flag is set.
  bool IsUserFaceFocusEnabled(int userId) const;
  // The local focus item for -1, else the user's subscription (empty when
  // none or without queries).
  marl::video::SubscribeItem GetUserFocusInfo(int userId) const;

  void LocalUpdateSubscribe(const marl::video::SubscribeItem& item);
  void UpdateSubscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  std::shared_ptr<RoiCropApi> GetRoiCropApi(int id) const;
  bool IsLocalPlay(int id) const;

  // The part of received frame `frame` of stream `id` to show; sets its
  // focusMode. `faces` as the engine delivered them.
  marl::video::ScreenRect CropRemoteFrame(int id, marl::video::VideoFrame& frame, const std::vector<FocusRoi>& faces);
  // The same for the local frame, its faces read from its ROI buffer.
  marl::video::ScreenRect GetFocusCrop(marl::video::VideoFrame& frame);

 private:
  marl::video::ScreenRect Crop(int id, marl::video::VideoFrame& frame, std::vector<FocusRoi> faces, bool checkFlags);
  bool IsStreamFaceFocus(int id) const;

  mutable std::mutex m_mutex;
  std::unordered_map<int, std::shared_ptr<RoiCropApi>> m_cropMap;
  // Read by the frame threads too.
  std::atomic<int> m_faceFocusEnable{0};
  std::atomic<int> m_currentLayout{0};
  const int m_talkId;
  std::vector<marl::video::LocalPlayVideo> m_focusUsers;
  std::shared_ptr<FaceFocusQueries> m_queries;
  marl::video::SubscribeItem m_localFocusItem;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
