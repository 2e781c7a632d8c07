#pragma once

// The nameplate session of one talk: finds the faces of the talk's local
// video with the camera nodes' face detector, cuts them out and asks the face
// database who they are, and puts the names on the matching faces of later
// frames. Frames may come from several frame threads; the search runs on the
// logic executor and holds the session weakly. Own it by std::shared_ptr.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/video/frame/frame_block.h"
#include "marl/video/stream/face_effects.h"
#include "marl/video/stream/face_searcher.h"
#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::grand_account {
class GrandAccount;
}
namespace marl::video_profile {
class VideoProfile;
}

namespace marl::business::talk::media::video_ai {

class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr int kDetectInterval = 4;
  static constexpr int kSearchInterval = 120;

  // Makes the detector and the plate cutter, looks up the video profile and
  // account modules (either may be missing).
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // On every fourth frame that carries a region result: with `useFrameFaces`
  // clear and `detect` set the detector fills it, otherwise the frame's own
  // face infos do; the frames between get the stored regions. With
  // nameplates on, every 120 frames the faces are cut out and searched.
  void FaceDetect(const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect);
  void SetLocalRois(const video::RoiResult& result);
  // A copy of `frame`; unless `keepFaces`, its face infos are the rectangles
  // of the frame's regions of interest. The names found go on the faces
  // whose id the search was asked about.
  marl::video::VideoFrame SetFaceInfo(const marl::video::VideoFrame& frame, bool keepFaces);
  // On the logic executor: the search of the faces cut last.
  void RequestFaceInfo();

  std::vector<marl::video::FaceSearchResult> GetSearchResults() const { return m_search.Results(); }
  bool HasFaceDetect() const;
  // Test seam: the effects objects the session runs (null: none).
  void SetEffects(std::shared_ptr<video::IFaceDetect> faceDetect, std::shared_ptr<video::IEPlateCutter> plateCutter);

 private:
  void ReleaseEffects();
  void SetLocalRoisLocked(const video::RoiResult& result);
  // Holds the session only to take the request and to store the answer.
  static void RunSearch(const std::weak_ptr<Session>& weak);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  // Guards the counters, the regions and the effects objects.
  mutable std::mutex m_mutex;
  int m_frameCount = kDetectInterval;
  int m_searchCount = 12;
  std::vector<video::RoiEntry> m_rois;
  std::shared_ptr<video::IFaceDetect> m_faceDetect;
  std::shared_ptr<video::IEPlateCutter> m_ePlateCutter;
  std::weak_ptr<marl::grand_account::GrandAccount> m_account;
  std::weak_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  video::FaceSearcher m_search;
  std::atomic<int> m_plateCopies{0};
};

}  // namespace marl::business::talk::media::video_ai
