#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/video/stream/face_effects.h"
#include "marl/video/stream/face_searcher.h"
#include "marl/video/stream/video_stream.h"

namespace marl::camera_device {
class Device;
struct DeviceInfo;
}
namespace marl::grand_account {
class GrandAccount;
}
namespace marl::video_profile {
class VideoProfile;
}

namespace marl::business::talk::media::video {

using RoiInfo = RoiEntry;

// Keeps the face rectangles of a camera's frames current: a detection pass on
// every fourth frame that carries a ROI buffer (the detector, or the camera's
// own rectangles), the last result restored on the frames between, the
// rectangles written into the frames' face infos. With nameplates on it cuts
// the faces out every 120 such frames and asks the face database who they
// are; the names go onto the matching faces of later frames.
//
// Frames arrive on one delivery thread; the search runs on the logic
// executor. Own it by std::shared_ptr (the search task holds a reference).
class FaceDetectFilterStream final : public VideoStream {
 public:
  static constexpr int kDetectInterval = 4;
  static constexpr int kSearchInterval = 120;

  FaceDetectFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager, std::string deviceId);
  ~FaceDetectFilterStream() override;

  // Called by the stream manager before the start.
  void SetFaceDetectEnable(bool enable);
  bool GetFaceDetectEnable() const { return m_detectEnable.load(); }
  const std::string& GetDeviceId() const { return m_deviceId; }
  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;

  void SetLocalRois(const RoiResult& result);
  void CutFaceImage(const RoiResult& result, const marl::video::VideoFrame& frame);
  // On the logic executor: sends the cut faces to the face database and keeps
  // the answer's subjects.
  void RequestFaceInfo();
  // The search answer `body`: its subjects replace the stored ones; an error
  // answer, or one without data, is logged and keeps them.
  void StoreFaceSearchAnswer(const std::string& body);

  std::vector<marl::video::FaceSearchResult> GetSearchResults() const;
  // Test seams: the effects objects the node runs (null: none).
  void SetEffects(std::shared_ptr<IFaceDetect> faceDetect, std::shared_ptr<IEPlateCutter> plateCutter);

 private:
  marl::camera_device::DeviceInfo CameraInfo() const;
  void ReleaseEffects();

  std::shared_ptr<IFaceDetect> m_faceDetect;
  std::shared_ptr<IEPlateCutter> ePlateCutter;
  const std::string m_deviceId;
  std::atomic<bool> m_detectEnable{false};
  int m_detectCount = kDetectInterval;
  int m_plateCount = 12;
  std::weak_ptr<marl::grand_account::GrandAccount> m_account;
  std::weak_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  std::weak_ptr<marl::camera_device::Device> m_cameraDevice;
  std::vector<RoiInfo> m_localRois;
  // The cut faces, their ids and the subjects found, shared by the frame
  // thread and the search task.
  FaceSearcher m_search;
};

}  // namespace marl::business::talk::media::video
