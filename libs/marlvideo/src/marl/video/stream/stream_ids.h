#pragma once

// The stream ids of the graph's sinks. The video module answers the same texts
// from its stream-id getters: a client names a sink by them and needs no
// query of the graph.

#include <string>

#include <fmt/format.h>

#include "marl/video/video_enums.h"

namespace marl::business::talk::media::video {

inline const char* VideoTypeWord(marl::video::VideoType type) {
  return type == marl::video::VideoType::Share ? "Share" : "Video";
}

inline std::string CameraPreviewStreamId(const std::string& deviceId) {
  return fmt::format("Camera={},Use=Preview", deviceId);
}
inline std::string CameraStreamId(int talkId, const std::string& deviceId) {
  return fmt::format("Camera={},Use=Stream,TalkId={}", deviceId, talkId);
}
inline std::string CameraShareStreamId(int talkId, const std::string& deviceId) {
  return fmt::format("Camera={},Use=Share,TalkId={}", deviceId, talkId);
}
inline std::string ShareStreamId(int talkId) { return fmt::format("Share,TalkId={}", talkId); }
inline std::string ImageStreamId(int talkId, const std::string& filePath) {
  return fmt::format("Image={},TalkId={}", filePath, talkId);
}
inline std::string FrameLayoutPreviewStreamId() { return "Camera,Use=FrameLayoutPreview"; }
inline std::string FrameLayoutStreamId(int talkId) { return fmt::format("Camera,Use=FrameLayoutStream,TalkId={}", talkId); }
inline std::string RemoteStreamId(int talkId, int userId, marl::video::VideoType type) {
  return fmt::format("Remote,TalkId={},UserId={},VideoType={}", talkId, userId, VideoTypeWord(type));
}
inline std::string PeerStreamId(int talkId, marl::video::VideoType type) {
  return fmt::format("Peer,TalkId={},VideoType={}", talkId, VideoTypeWord(type));
}

}  // namespace marl::business::talk::media::video
