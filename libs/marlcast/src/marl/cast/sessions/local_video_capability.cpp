#include "marl/cast/sessions/local_video_capability.h"

#include <algorithm>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/video/video.h"

namespace marl::cast {

namespace {

const LocalVideoCapability& Defaults() {
  static const LocalVideoCapability defaults;
  return defaults;
}

bool ParamIsOne(const marl::video::VideoCodec& codec, const char* name) {
  auto it = codec.param.params.find(name);
  return it != codec.param.params.end() && it->second == "1";
}

}  // namespace

LocalVideoCapability GetLocalVideoCapability() {
  LocalVideoCapability capability = Defaults();
  auto video = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video::Video>().lock();
  if (!video) return capability;
  bool yuv444 = true;
  bool h265 = false;
  marl::profile::ProfileGet("video.enable_yuv444_send", yuv444);
  marl::profile::ProfileGet("video.h265_encode_enable", h265);
  for (const auto& codec : video->GetAvcEncodeList()) {
    CodecCapability* target = nullptr;
    if (marl::base::algorithm::EqualIgnoreCase(codec.name, "h264")) {
      target = &capability.h264;
    } else if (h265 && marl::base::algorithm::EqualIgnoreCase(codec.name, "h265")) {
      target = &capability.h265;
    } else {
      continue;
    }
    target->maxWidth = std::max(target->maxWidth, codec.width);
    target->maxHeight = std::max(target->maxHeight, codec.height);
    target->maxFrameRate = std::max(target->maxFrameRate, codec.frameRate);
    capability.maxWidth = std::max(capability.maxWidth, codec.width);
    capability.maxHeight = std::max(capability.maxHeight, codec.height);
    capability.maxFrameRate = std::max(capability.maxFrameRate, codec.frameRate);
    target->formats.insert("YCBCR_420_888");
    if (yuv444) {
      if (ParamIsOne(codec, "format-yuv420r44")) target->formats.insert("YUV444");
      if (ParamIsOne(codec, "format-yuv444")) target->formats.insert("YUV444S");
    }
  }
  return capability;
}

}  // namespace marl::cast
