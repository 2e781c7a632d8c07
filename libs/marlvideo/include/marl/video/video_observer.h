#pragma once

// The observer interfaces of the video module. Operations keep their places
// in the virtual tables (other libraries rely on them); every operation has
// an empty default body (false for the requests). Observers are owned by the
// code that registers them and are held by the client API only weakly.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::video {

class __attribute__((visibility("default"))) VideoObserver {
 public:
  virtual void onLocalVideoFrame(int /*talkId*/, VideoType /*type*/, const VideoFrame& /*frame*/) {}
  virtual void onLocalVideoFrame2(int /*talkId*/, int /*streamTag*/, VideoType /*type*/, const VideoFrame& /*frame*/) {}
  virtual void onLocalPreviewFrame(const VideoFrame& /*frame*/) {}
  virtual void onLocalPreviewFrame2(int /*streamTag*/, const VideoFrame& /*frame*/) {}
  virtual void onVideoFrame(int /*talkId*/, int /*userId*/, const VideoFrameProperties& /*properties*/, const VideoFrame& /*frame*/) {}
  virtual void onReleaseVideoFrame(long long /*frameId*/) {}
  virtual void onVideoCursorFrame(int /*talkId*/, VideoType /*type*/, const CursorFrame& /*frame*/, int /*userId*/) {}
  virtual void onVideoFrameLayout(int /*talkId*/, const VideoFrame& /*frame*/) {}
  virtual void onVideoEvent(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/, VideoEvent /*event*/) {}
  virtual void onSessionStarted(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/) {}
  virtual void onSessionStopped(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/) {}
  virtual void onSessionJoined(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/) {}
  virtual void onSessionLeaved(int /*talkId*/, VideoType /*type*/) {}
  virtual void onSessionRecovering(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/) {}
  virtual void onSessionBroken(int /*talkId*/, VideoType /*type*/, MediaDirection /*direction*/) {}
  virtual void onSubscribeEnable(int /*talkId*/, bool /*enable*/) {}
  virtual void onVideoScreenInfo(int /*talkId*/, const VideoScreenInfo& /*info*/) {}
  virtual void onVideoEnhanceCacheInitFinish(int /*talkId*/, SfuCpuStatus /*status*/) {}
  virtual void onSfuCpuStatus(int /*talkId*/, SfuCpuStatus /*status*/) {}
  virtual void onShareSmoothConfigChanged(bool /*enable*/) {}
  virtual void onVideoCursorChanged(int /*talkId*/, VideoType /*type*/, const CursorFrame& /*frame*/, int /*userId*/) {}
  virtual void onVideoCursorHideState(int /*talkId*/, int /*userId*/, bool /*enable*/) {}
  virtual void onShareCursorHideState(int /*talkId*/, int /*userId*/, bool /*enable*/) {}
  virtual void onUpdateCaptureFrameRate(int /*talkId*/, VideoType /*type*/, int /*frameRate*/) {}
  virtual void onShareModeConfigChanged(ShareMode /*mode*/) {}
  virtual void onSubscribeRequest(int /*talkId*/, VideoType /*type*/, const std::vector<int>& /*adds*/, const std::vector<int>& /*removes*/) {}
  virtual bool onGetVideoFrameData(int /*talkId*/, VideoType /*type*/, int /*userId*/, PixelFormat /*format*/, long long /*dataHandle*/, int /*width*/, int /*height*/) { return false; }
  virtual void onCameraCaptureFailed(const std::string& /*deviceId*/) {}
  virtual void onShareCaptureFailed() {}
  virtual void onShareCapturePause() {}
  virtual void onShareCaptureResume() {}
  virtual void onImageCaptureFailed(const std::string& /*filePath*/) {}
  virtual void onVideoScreenInfo2(const VideoScreenInfo& /*videoScreenInfo*/) {}
  virtual void onFrameIncoming(const std::string& /*streamId*/, const VideoFrame& /*frame*/) {}
  virtual bool onGetVideoFrameData2(const std::string& /*streamId*/, PixelFormat /*format*/, long long /*dataHandle*/, int /*width*/, int /*height*/) { return false; }
  virtual void onCursorInfoIncoming(const std::string& /*streamId*/, const CursorFrame& /*frame*/) {}
  virtual void onVideoCursorChanged2(const std::string& /*streamId*/, const CursorFrame& /*frame*/) {}
  virtual void onCursorHideStateChanged(const std::string& /*streamId*/, bool /*enable*/) {}
  virtual void onVideoHandleInfo(int /*talkId*/, long long /*handle*/, bool /*isDesktop*/) {}

 protected:
  ~VideoObserver() = default;
};

class __attribute__((visibility("default"))) RenderObserver {
 public:
  virtual bool onGetVideoFrameData(int /*talkId*/, VideoType /*type*/, int /*userId*/, PixelFormat /*format*/, long long /*dataHandle*/,
                                   int /*width*/, int /*height*/) {
    return false;
  }

 protected:
  ~RenderObserver() = default;
};

class __attribute__((visibility("default"))) DataObserver {
 public:
  virtual void onRecvData(int /*talkId*/, VideoType /*type*/, int, long long, const std::vector<unsigned char>& /*data*/) {}
  virtual void onRecvSignal(int /*talkId*/, VideoType /*type*/, const std::vector<unsigned char>& /*data*/) {}
  virtual VideoStreamStats getVideoStatsFromOb(int /*talkId*/, VideoType /*type*/) { return {}; }

 protected:
  ~DataObserver() = default;
};

}  // namespace marl::video
