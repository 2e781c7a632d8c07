/*
 * Offers the video tool operations as plain functions, each handing its arguments and the
 * VideoToolApi function of the same name to client_api::Forward. VideoToolApi in turn calls the
 * VideoTool method. Nothing is stored here, and as the functions are noexcept, a failure can come
 * back only in the Response.
 */
#include "marl/video_tool/video_tool_sync_api.h"

#include "marl/client_api/client_api_call.h"

namespace marl::video_tool {

namespace {
constexpr char kTag[] = "marl.video_tool";
}  // namespace

Response<VideoFormat> DecodeVideoFormat(const std::string& source) noexcept {
  return client_api::Forward(kTag, "DecodeVideoFormat", &VideoToolApi::DecodeVideoFormat, source);
}

Response<EmptyData> DecodeVideoFirstFrame(const DecFrameParams& params) noexcept {
  return client_api::Forward(kTag, "DecodeVideoFirstFrame", &VideoToolApi::DecodeVideoFirstFrame, params);
}

Response<EmptyData> VideoTranscode(const TranscodeParams& params) noexcept {
  return client_api::Forward(kTag, "VideoTranscode", &VideoToolApi::VideoTranscode, params);
}

Response<EmptyData> VideoHorizontalFlip(const std::string& source, const std::string& target) noexcept {
  return client_api::Forward(kTag, "VideoHorizontalFlip", &VideoToolApi::VideoHorizontalFlip, source, target);
}

}  // namespace marl::video_tool
