#pragma once

// The video tool library's six entries and the records handed to them:
// plain C layouts, each field at its natural alignment. Texts are the
// caller's NUL-terminated bytes, valid for the call.

#include <cstdint>

namespace marl::video_tool::vidkit {

struct FormatRecord {
  int32_t values[7];
};

struct FirstFrameRequest {
  const char* source;
  const char* target;
  int32_t param1;
  int32_t param2;
};

struct TranscodeRequest {
  const char* source;
  const char* target;
  uint8_t settings[16];
  int32_t param1;
  int32_t param2;
  int64_t fixedAllOnes;  // -1
  int64_t fixedZero;     // 0
};

// (level, text, length in bytes); the text need not be NUL-terminated.
using LogFunction = void (*)(uint32_t level, const char* text, int32_t length);

using StartUp = void (*)(LogFunction log);
using Shutdown = void (*)();
using DecodeVideoFormat = int32_t (*)(const char* source, FormatRecord* format);
using DecodeVideoFirstFrame = int32_t (*)(const FirstFrameRequest* request);
using VideoTranscode = int32_t (*)(const TranscodeRequest* request);
using VideoHorizontalFlip = int32_t (*)(const char* source, const char* target, int64_t fixed);

inline constexpr char kLibraryName[] = "vidkit";

}  // namespace marl::video_tool::vidkit
