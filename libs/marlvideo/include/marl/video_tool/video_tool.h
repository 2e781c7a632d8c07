#pragma once

// The video tool module: reads a video's format, decodes its first frame,
// transcodes and mirrors videos through the video tool library ("vidkit",
// loaded at run time). Callers hold the interface and call by virtual slot:
// the order is fixed. Operations run on the caller's thread, unserialised.

#include <array>
#include <cstdint>
#include <string>

#include "marl/base/module/module.h"

namespace marl::video_tool {

// Seven values in the library's own layout; all zero when nothing was read.
struct __attribute__((visibility("default"))) VideoFormat {
  std::array<int32_t, 7> values{};
  bool operator==(const VideoFormat&) const = default;
};

struct __attribute__((visibility("default"))) DecFrameParams {
  std::string source;
  std::string target;
  int32_t param1 = 0;
  int32_t param2 = 0;
  bool operator==(const DecFrameParams&) const = default;
};

struct __attribute__((visibility("default"))) TranscodeParams {
  std::string source;
  std::string target;
  std::array<uint8_t, 16> settings{};  // handed to the library as one block
  int32_t param1 = 0;
  int32_t param2 = 0;
  bool operator==(const TranscodeParams&) const = default;
};

class __attribute__((visibility("default"))) VideoTool : public marl::base::module::Module {
 public:
  // Each throws MarlException: 902006 "function not support" when the library
  // or its entry is missing (after the warning or error line), 900599
  // "<Operation> error" when the library answers non-zero.
  virtual VideoFormat DecodeVideoFormat(const std::string& source) = 0;                   // 6
  virtual void DecodeVideoFirstFrame(const DecFrameParams& params) = 0;                  // 7
  virtual void VideoTranscode(const TranscodeParams& params) = 0;                        // 8
  virtual void VideoHorizontalFlip(const std::string& source, const std::string& target) = 0;  // 9
};

}  // namespace marl::video_tool
