#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "marl/video_ai/video_ai.h"
#include "videoefx/plugin_abi.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {
class FrameManager;
}

namespace marl::business::talk::media::video_ai {

class Session;

// The app types the module is made for (the empty text is the desktop
// application).
const std::set<std::string>& VideoAiAppTypes();

// The video AI module. The session table and the mask-to-gray converter are
// each guarded by a mutex: sinks and inputs of several talks call it from
// their frame threads. The converter is shared: InitEfxPublic counts a user,
// ReleaseMaskToGray one less, and it goes with the last user or at OnStop.
class VideoAi final : public marl::video_ai::VideoAi {
 public:
  VideoAi();
  ~VideoAi() override;

  void OnStart() override;
  void OnStop() override;

  void FaceDetect(int talkId, const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect) override;
  int MaskToGray(const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray) override;
  void SetUserDataFrame(const marl::video::VideoFrame& frame) override;
  void ReleaseMaskToGray() override;
  int GetEfxUserDataSize() override;
  void ReAllocUserData(long long address) override;
  void InitEfxPublic() override;
  marl::video::VideoFrame SetFaceInfo(int talkId, const marl::video::VideoFrame& frame, bool keepFaces) override;
  void CreateSession(int talkId) override;
  void DestroySession(int talkId) override;

  // The frame manager whose user-data areas ReAllocUserData accepts; the video
  // module sets it when it starts.
  void SetFrameManager(std::weak_ptr<video::FrameManager> frameManager);

  // The talk's session; null, with a log line, without one.
  std::shared_ptr<Session> FindSession(int talkId);

 private:
  void DropMaskToGray();

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::mutex m_maskMutex;
  EfxAiMaskToGray* mask_to_gray = nullptr;
  int m_maskUsers = 0;
  std::mutex m_sessionMutex;
  std::unordered_map<int, std::shared_ptr<Session>> sessions;
  std::mutex m_frameManagerMutex;
  std::weak_ptr<video::FrameManager> m_frameManager;
};

}  // namespace marl::business::talk::media::video_ai
