#include "marl/video_ai/video_ai_api.h"

#include "marl/video/api/module_api_frame.h"

#define MARL_VIDEO_AI_ASYNC(Name, Params, ...)                                                                 \
  MARL_API_METHOD(video::detail::ModuleApiHooks(), VideoAiApi, video_ai, video::detail::kVideoAiTag, VideoAi, \
                  kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::video_ai {

using marl::video::MaskInfo;
using marl::video::VideoFrame;

MARL_VIDEO_AI_ASYNC(FaceDetect, (int talkId, const VideoFrame& frame, bool useFrameFaces, bool detect), talkId, frame,
                    useFrameFaces, detect)
MARL_VIDEO_AI_ASYNC(MaskToGray, (const MaskInfo& mask, const MaskInfo& gray), mask, gray)
MARL_VIDEO_AI_ASYNC(SetUserDataFrame, (const VideoFrame& frame), frame)
MARL_VIDEO_AI_ASYNC(ReleaseMaskToGray, ())
MARL_VIDEO_AI_ASYNC(GetEfxUserDataSize, ())
MARL_VIDEO_AI_ASYNC(ReAllocUserData, (long long address), address)
MARL_VIDEO_AI_ASYNC(InitEfxPublic, ())
MARL_VIDEO_AI_ASYNC(SetFaceInfo, (int talkId, const VideoFrame& frame, bool keepFaces), talkId, frame, keepFaces)
MARL_VIDEO_AI_ASYNC(CreateSession, (int talkId), talkId)
MARL_VIDEO_AI_ASYNC(DestroySession, (int talkId), talkId)

}  // namespace marl::video_ai
