/*
 * Gives each record compiler-written equality and, where it has a JSON form, a JsonFields overload
 * that pairs each key with a pointer to member. The overload is picked by the type of a pointer
 * that has no name and is not read, so a null pointer is enough. Types with the same members share
 * one template table, and a record nested in another has a table of its own. Equality follows the
 * member list by itself, but the tables are kept by hand: a member left out of its table is still
 * compared, yet gets no JSON key.
 */
#pragma once

// What the video module captures and how: capture limits, the window or display
// to share, composed camera layouts, share-session settings, participants and
// dump settings. Plain values with the conventions of video_frame_types.h.

#include <string>
#include <tuple>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::video {

// Has the same three limits as CameraInfo, but neither converts to it nor compares with it; limits
// are carried across member by member. The struct is an aggregate, so {1920, 1080, 30} sets width,
// height and rate by position, and reordering the members would silently change such code.
struct __attribute__((visibility("default"))) CaptureSpec {
  int maxWidth = 0;
  int maxHeight = 0;
  int maxFps = 0;
  bool operator==(const CaptureSpec&) const = default;
};

// The same limits for StartCameraCapture; a distinct type.
struct __attribute__((visibility("default"))) CameraInfo {
  int maxWidth = 0;
  int maxHeight = 0;
  int maxFps = 0;
  bool operator==(const CameraInfo&) const = default;
};

// One table for both limit types. `&R::maxWidth` is resolved for the concrete R, so a type that
// lacks one of the three names fails to compile instead of losing a key. Field needs no qualifier
// because video_frame_types.h brings it into this namespace.
template <typename R>
constexpr auto CaptureLimitJsonFields() {
  return std::tuple{Field("maxWidth", &R::maxWidth), Field("maxHeight", &R::maxHeight), Field("maxFps", &R::maxFps)};
}
// constexpr makes these functions implicitly inline, so many source files can include the header
// without duplicate definitions.
constexpr auto JsonFields(const CaptureSpec*) { return CaptureLimitJsonFields<CaptureSpec>(); }
constexpr auto JsonFields(const CameraInfo*) { return CaptureLimitJsonFields<CameraInfo>(); }

// Has no maxFps and therefore needs its own table: CaptureLimitJsonFields<ImageInfo> would not
// compile.
struct __attribute__((visibility("default"))) ImageInfo {
  int maxWidth = 0;
  int maxHeight = 0;
  bool operator==(const ImageInfo&) const = default;
};
constexpr auto JsonFields(const ImageInfo*) {
  using R = ImageInfo;
  return std::tuple{Field("maxWidth", &R::maxWidth), Field("maxHeight", &R::maxHeight)};
}

// The window or display to share (first-generation capture).
struct __attribute__((visibility("default"))) ShareWindow {
  // A plain number. The record has no destructor of its own, so copying or destroying it neither
  // opens nor closes what the handle refers to.
  long long handle = 0;
  int screenWidth = 0;
  int screenHeight = 0;
  int maxSampleRate = 0;
  std::string coverImgFile;
  ScreenRect clipRect;
  bool whiteBoardShare = false;
  bool excludeAppWindow = false;
  bool isMonitorFilterSelfProcess = false;
  bool singleWindowShare = false;
  bool cursorSplit = false;
  bool captureDelay = false;
  bool operator==(const ShareWindow&) const = default;
};

// The same members for the second-generation share capture; a distinct type.
struct __attribute__((visibility("default"))) ShareInfo {
  long long handle = 0;
  int screenWidth = 0;
  int screenHeight = 0;
  int maxSampleRate = 0;
  std::string coverImgFile;
  ScreenRect clipRect;
  bool whiteBoardShare = false;
  bool excludeAppWindow = false;
  bool isMonitorFilterSelfProcess = false;
  bool singleWindowShare = false;
  bool cursorSplit = false;
  bool captureDelay = false;
  bool operator==(const ShareInfo&) const = default;
};

// Names the twelve members once for both share types. A new option goes into ShareWindow,
// ShareInfo and this table: with the table and only one struct changed the build stops, while with
// only the structs changed it compiles and the key is absent from JSON.
template <typename R>
constexpr auto ShareTargetJsonFields() {
  return std::tuple{Field("handle", &R::handle),
                    Field("screenWidth", &R::screenWidth),
                    Field("screenHeight", &R::screenHeight),
                    Field("maxSampleRate", &R::maxSampleRate),
                    Field("coverImgFile", &R::coverImgFile),
                    Field("clipRect", &R::clipRect),
                    Field("whiteBoardShare", &R::whiteBoardShare),
                    Field("excludeAppWindow", &R::excludeAppWindow),
                    Field("isMonitorFilterSelfProcess", &R::isMonitorFilterSelfProcess),
                    Field("singleWindowShare", &R::singleWindowShare),
                    Field("cursorSplit", &R::cursorSplit),
                    Field("captureDelay", &R::captureDelay)};
}
constexpr auto JsonFields(const ShareWindow*) { return ShareTargetJsonFields<ShareWindow>(); }
constexpr auto JsonFields(const ShareInfo*) { return ShareTargetJsonFields<ShareInfo>(); }

// One camera picture inside a composed layout.
struct __attribute__((visibility("default"))) PositionInfo {
  int sourceId = 0;
  std::string deviceId;
  // Two pictures side by side in a 1920 by 1080 layout can have topX 0 and 960, each 960 wide and
  // 1080 high; the second then ends at 960 + 960 = 1920.
  int topX = 0;
  int topY = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PositionInfo&) const = default;
};
constexpr auto JsonFields(const PositionInfo*) {
  using R = PositionInfo;
  return std::tuple{Field("sourceId", &R::sourceId), Field("deviceId", &R::deviceId), Field("topX", &R::topX),
                    Field("topY", &R::topY),         Field("width", &R::width),       Field("height", &R::height)};
}

struct __attribute__((visibility("default"))) FrameLayoutInfo {
  // Order counts: equality compares the lists element by element, so the same pictures in another
  // order make a different layout.
  std::vector<PositionInfo> positionInfoList;
  int width = 0;
  int height = 0;
  int frameRate = 0;
  bool operator==(const FrameLayoutInfo&) const = default;
};
constexpr auto JsonFields(const FrameLayoutInfo*) {
  using R = FrameLayoutInfo;
  return std::tuple{Field("positionInfoList", &R::positionInfoList), Field("width", &R::width),
                    Field("height", &R::height), Field("frameRate", &R::frameRate)};
}

struct __attribute__((visibility("default"))) ShareConfig {
  MediaDirection direction = MediaDirection::None;
  // Starts at Document (0), not at Unknown (-1). Enumerations are written as integers, so Send
  // with Smooth gives {"direction":1,"shareMode":1}.
  ShareMode shareMode = ShareMode::Document;
  bool operator==(const ShareConfig&) const = default;
};
constexpr auto JsonFields(const ShareConfig*) {
  using R = ShareConfig;
  return std::tuple{Field("direction", &R::direction), Field("shareMode", &R::shareMode)};
}

// The video part of a participant. No JSON form.
struct __attribute__((visibility("default"))) UserSourceInfo {
  bool reserved = false;
  int sourceId = 0;
  std::vector<int> reservedList;
  // Independent of fps: setting one leaves the other as it was, and equality compares both.
  bool is60Fps = false;
  int fps = 0;
  bool operator==(const UserSourceInfo&) const = default;
};

// The share part of a participant; `hasShare` false skips a 4K share
// subscription. No JSON form.
struct __attribute__((visibility("default"))) UserShareSourceInfo {
  bool reserved = false;
  int sourceId = 0;
  int resolution = 0;
  // Starts false, so code that fills a participant has to set it when there is a share; otherwise
  // the 4K subscription is skipped.
  bool hasShare = false;
  int fps = 0;
  bool operator==(const UserShareSourceInfo&) const = default;
};

// One participant of a talk. No JSON form.
struct __attribute__((visibility("default"))) UserInfo {
  int userId = 0;
  std::string displayName;
  bool isHardware = false;
  UserSourceInfo video;
  UserShareSourceInfo share;
  // Starts at -1, and faceFocus at true, so a record with all members zero differs from a default
  // one. The `reserved` members inside video and share are bools, unrelated to this int.
  int reserved = -1;
  bool faceFocus = true;
  int userEndpointType = 0;
  bool reservedFlag = false;
  bool operator==(const UserInfo&) const = default;
};

// A participant whose video is played locally. No JSON form.
struct __attribute__((visibility("default"))) LocalPlayVideo {
  // Both members take part in equality, so looking for a user by comparing whole values succeeds
  // only if `reserved` matches too.
  int userId = 0;
  int reserved = 0;
  bool operator==(const LocalPlayVideo&) const = default;
};

// The face setting of the effect path; the module answers it all zero.
struct __attribute__((visibility("default"))) AiFaceSetting {
  bool enable = false;
  int mode = 0;
  bool operator==(const AiFaceSetting&) const = default;
};

struct __attribute__((visibility("default"))) DumpDuration {
  DumpDurationType type = DumpDurationType::None;
  int duration = 0;
  bool operator==(const DumpDuration&) const = default;
};
constexpr auto JsonFields(const DumpDuration*) {
  using R = DumpDuration;
  return std::tuple{Field("type", &R::type), Field("duration", &R::duration)};
}

struct __attribute__((visibility("default"))) DumpParams {
  VideoType type = VideoType::Video;
  std::vector<int> userIds;
  DumpDuration duration;
  std::string path;
  bool dumpYuv = false;
  bool dumpH26X = false;
  bool operator==(const DumpParams&) const = default;
};
// The key "type" occurs at two levels with different enumerations. A share dump for users 7 and 9
// starts {"type":1,"userIds":[7,9],"duration":{"type":0,"duration":30}: the outer 1 is
// VideoType::Share, the inner 0 is DumpDurationType::None.
constexpr auto JsonFields(const DumpParams*) {
  using R = DumpParams;
  return std::tuple{Field("type", &R::type),         Field("userIds", &R::userIds), Field("duration", &R::duration),
                    Field("path", &R::path),         Field("dumpYuv", &R::dumpYuv), Field("dumpH26X", &R::dumpH26X)};
}

struct __attribute__((visibility("default"))) DumpConfig {
  bool autoDumpSinceTalkStart = false;
  // Compared by equality even while autoDumpSinceTalkStart is false.
  std::string autoDumpPath;
  bool operator==(const DumpConfig&) const = default;
};
constexpr auto JsonFields(const DumpConfig*) {
  using R = DumpConfig;
  return std::tuple{Field("autoDumpSinceTalkStart", &R::autoDumpSinceTalkStart),
                    Field("autoDumpPath", &R::autoDumpPath)};
}

}  // namespace marl::video
