#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/video/stream/face_effects.h"
#include "marl/video/stream/face_search.h"
#include "marl/video/video_engine_types.h"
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

namespace marl::business::talk::media::video {

inline constexpr const char* kFaceSearchPath = "/conference-manager/api/v1/external/faceDb/face/search";

// The face search of one owner: the faces cut out for the next search, the
// ids they show, and the subjects the last good answer named. The cut and the
// merge run on the owner's frame thread, the search on the logic executor;
// the images and the subjects each have their own lock, so a search waiting
// for its answer never holds up a frame.
class FaceSearcher {
 public:
  // Every log line begins with `cutPrefix` (cutting) or `searchPrefix`
  // (searching), so each owner keeps its own lines; `slotInLines` names the
  // image slot in the lines of the request's images.
  FaceSearcher(std::shared_ptr<marl::base::log::Logger> logger, std::string cutPrefix, std::string searchPrefix,
               bool slotInLines);
  ~FaceSearcher();
  FaceSearcher(const FaceSearcher&) = delete;
  FaceSearcher& operator=(const FaceSearcher&) = delete;

  // Keeps the nameplate switch of `profile` (off without the module): read
  // now, and again on the logic executor after each change of its key in the
  // profile, whoever wrote it. Until then, and while it is off, no subjects
  // are kept; going off forgets the stored ones at once. Call once, before
  // the first answer.
  void FollowNameplates(std::weak_ptr<marl::video_profile::VideoProfile> profile);

  // Cuts the first (at most 10) regions of `result` out of `frame` into fresh
  // images, the slots' earlier images released; without `cutter` the images
  // stay empty.
  void Cut(const RoiResult& result, const marl::video::VideoFrame& frame, IEPlateCutter* cutter);
  // On the logic executor: TakeRequest, Send and StoreAnswer in a row.
  void Search(const std::weak_ptr<marl::grand_account::GrandAccount>& account);
  // The request of the cut images (given back) with the login's party;
  // nothing without the account module.
  std::optional<marl::video::FaceSearchRequest> TakeRequest(
      const std::weak_ptr<marl::grand_account::GrandAccount>& account);
  // Blocks the calling fiber until the face database answers `request`
  // through the HTTP request module: the answer's body, nothing when there
  // is no such module or no answer came. Touches no searcher.
  static std::optional<std::string> Send(const marl::video::FaceSearchRequest& request,
                                         const std::shared_ptr<marl::base::log::Logger>& logger,
                                         const std::string& searchPrefix);
  // The subjects of answer `body` replace the stored ones; an error answer,
  // or one without data, is logged and keeps them. With nameplates off the
  // answer is only logged.
  void StoreAnswer(const std::string& body);

  std::vector<marl::video::FaceSearchResult> Results() const;
  const std::shared_ptr<marl::base::log::Logger>& Logger() const { return m_logger; }
  const std::string& SearchPrefix() const { return m_searchPrefix; }
  // Puts the stored subjects' names on the face infos whose id is the
  // subject's trace, for traces among the ids of the last cut; the others
  // are dropped. Reads only the kept switch: nothing while nameplates are
  // off. `onPlate` is called for each name put.
  void Merge(marl::video::VideoFrame& frame, bool withSubjectId,
             const std::function<void(const marl::video::FaceSearchResult&)>& onPlate = {}) const;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  const std::string m_cutPrefix;
  const std::string m_searchPrefix;
  const bool m_slotInLines;
  mutable std::mutex m_cutMutex;
  CutoutImages cutout_bufs;
  std::array<uint32_t, kCutoutSlots> cutout_imgs_id{};
  // The subjects and the kept switch; shared with the change handler, which
  // may run after the searcher has gone.
  struct Subjects {
    // Held while the switch is read and kept: the last change read wins.
    std::mutex followMutex;
    std::mutex mutex;
    std::vector<marl::video::FaceSearchResult> results;
    bool nameplates = false;
    // Nameplates on and subjects stored; written under `mutex`, read by
    // the frames before they take it.
    std::atomic<bool> anyNames{false};
  };
  static void KeepSwitch(Subjects& subjects, const std::weak_ptr<marl::video_profile::VideoProfile>& profile);
  const std::shared_ptr<Subjects> m_subjects = std::make_shared<Subjects>();
  marl::base::threading::ScopedSignalConnection m_switchChanges;
};

}  // namespace marl::business::talk::media::video
