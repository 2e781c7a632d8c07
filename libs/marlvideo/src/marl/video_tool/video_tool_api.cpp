/*
 * Turns each video tool operation into a client_api::CallFast call on the VideoTool method of the
 * same name and returns the outcome as a Response. The functions keep no state and pass their
 * arguments on unchanged.
 */
#include "marl/video_tool/video_tool_api.h"

#include "marl/client_api/client_api_call.h"

namespace marl::video_tool {

namespace {
constexpr char kTag[] = "marl.video_tool";
}  // namespace

// The functions here are noexcept: an exception that left CallFast would end the process, so a
// failure can reach the caller only inside the Response.
Response<VideoFormat> VideoToolApi::DecodeVideoFormat(const std::string& source) noexcept {
  return client_api::CallFast<&VideoTool::DecodeVideoFormat>(kTag, "video_tool.DecodeVideoFormat",
                                                             "VideoToolApi::DecodeVideoFormat", source);
}

Response<EmptyData> VideoToolApi::DecodeVideoFirstFrame(const DecFrameParams& params) noexcept {
  return client_api::CallFast<&VideoTool::DecodeVideoFirstFrame>(kTag, "video_tool.DecodeVideoFirstFrame",
                                                                 "VideoToolApi::DecodeVideoFirstFrame", params);
}

Response<EmptyData> VideoToolApi::VideoTranscode(const TranscodeParams& params) noexcept {
  return client_api::CallFast<&VideoTool::VideoTranscode>(kTag, "video_tool.VideoTranscode",
                                                          "VideoToolApi::VideoTranscode", params);
}

Response<EmptyData> VideoToolApi::VideoHorizontalFlip(const std::string& source, const std::string& target) noexcept {
  return client_api::CallFast<&VideoTool::VideoHorizontalFlip>(kTag, "video_tool.VideoHorizontalFlip",
                                                               "VideoToolApi::VideoHorizontalFlip", source, target);
}

}  // namespace marl::video_tool
