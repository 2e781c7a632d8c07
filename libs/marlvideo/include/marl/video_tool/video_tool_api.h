#pragma once

// The synchronous client of the video tool module: each function runs the
// module operation of its name on the caller's thread under monitor
// "video_tool.<Function>" ("marl.video_tool", 10 ms, the library's work
// included) and answers 900200 with the value, or the failure's code and
// text (a missing module's included) with an all-zero format. Never throws.
// The exported functions of the same names in marl::video_tool call these.

#include <string>

#include "marl/response.h"
#include "marl/video_tool/video_tool.h"

namespace marl::video_tool {

class __attribute__((visibility("default"))) VideoToolApi {
 public:
  VideoToolApi() = delete;

  static Response<VideoFormat> DecodeVideoFormat(const std::string& source) noexcept;
  static Response<EmptyData> DecodeVideoFirstFrame(const DecFrameParams& params) noexcept;
  static Response<EmptyData> VideoTranscode(const TranscodeParams& params) noexcept;
  static Response<EmptyData> VideoHorizontalFlip(const std::string& source, const std::string& target) noexcept;
};

}  // namespace marl::video_tool
