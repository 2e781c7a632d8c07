#pragma once
// The face tests' shared pieces: a detector answering fixed faces, and the
// video AI module with one talk's session over a running framework, a
// profile of its own and the real video profile module.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "beamora/testing/face_pictures.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/module/module_manager.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/face_effects.h"
#include "marl/video_ai/video_ai_impl.h"
#include "marl/video_profile/video_profile_impl.h"

namespace marl::business::talk::media::video {

// A detector that answers fixed faces and counts its passes.
class ScriptedDetect final : public IFaceDetect {
 public:
  std::vector<RoiEntry> faces;
  int calls = 0;
  int Process(const videoefx::IVideoFrameBase&, RoiResult& result) override {
    ++calls;
    const int n = std::min<int>(static_cast<int>(faces.size()), result.capacity);
    for (int i = 0; i < n; ++i) result.entries[i] = faces[static_cast<size_t>(i)];
    // Reports every face, as a careless plug-in might, beyond the capacity.
    result.count = static_cast<int>(faces.size());
    return 0;
  }
  void Release() override {}
  void Destroy() override {}
};

inline RoiResult* Rois(const marl::video::VideoFrame& frame) {
  auto* holder = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame.userDatas.roiDatas));
  return holder ? holder->result : nullptr;
}

class VideoAiSessionTest : public ::testing::Test {
 protected:
  static constexpr int kTalk = 7;

  void SetUp() override {
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::video_profile::VideoProfile), m_profile);
    m_ai.CreateSession(kTalk);
  }

  // A pooled 1280 x 720 frame with its region result; `picture` in its planes.
  std::shared_ptr<marl::video::VideoFrame> Pooled(const beamora::testing::I420Picture* picture = nullptr) {
    auto frame = m_frames->AllocVideoFrame(1280, 720, marl::video::PixelFormat::I420);
    if (frame && picture) {
      std::copy(picture->y.begin(), picture->y.end(), reinterpret_cast<uint8_t*>(frame->planes[0].data));
      std::copy(picture->u.begin(), picture->u.end(), reinterpret_cast<uint8_t*>(frame->planes[1].data));
      std::copy(picture->v.begin(), picture->v.end(), reinterpret_cast<uint8_t*>(frame->planes[2].data));
    }
    return frame;
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_temp;
  std::shared_ptr<VideoFrameMemoryPool> m_pool =
      std::make_shared<VideoFrameMemoryPool>(std::vector<MemLevelConfig>{{1 << 23, 4, 4}});
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
  std::shared_ptr<video_profile::VideoProfileImpl> m_profile = std::make_shared<video_profile::VideoProfileImpl>();
  video_ai::VideoAi m_ai;
};

}  // namespace marl::business::talk::media::video
