#pragma once

// The exported video tool functions: each hands its arguments to the
// VideoToolApi function of its name under monitor "<Function>" on
// "marl.video_tool" (10 ms) and answers its response unchanged. The work
// runs on the calling thread for as long as it takes; nothing waits, nothing
// times out.

#include <string>

#include "marl/response.h"
#include "marl/video_tool/video_tool_api.h"

#define MARL_VIDEO_TOOL_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::video_tool {

MARL_VIDEO_TOOL_SYNC_EXPORT Response<VideoFormat> DecodeVideoFormat(const std::string& source) noexcept;
MARL_VIDEO_TOOL_SYNC_EXPORT Response<EmptyData> DecodeVideoFirstFrame(const DecFrameParams& params) noexcept;
MARL_VIDEO_TOOL_SYNC_EXPORT Response<EmptyData> VideoTranscode(const TranscodeParams& params) noexcept;
MARL_VIDEO_TOOL_SYNC_EXPORT Response<EmptyData> VideoHorizontalFlip(const std::string& source,
                                                                    const std::string& target) noexcept;

}  // namespace marl::video_tool
