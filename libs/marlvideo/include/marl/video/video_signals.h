#pragma once

// The video module's three signal blocks. Other libraries connect to single
// members by their place, so the order, kind and argument types of every
// member are fixed. Signal members run their handlers on the invoking thread,
// in connection order, over the connection list as it was when the invocation
// began; a member with a result answers one result per connection.
// AsyncSignal members post one job per connection to that connection's
// executor and never wait. The blocks hold nothing but signals; members are
// constructed in declaration order, VideoSignals before RenderSignals before
// DataSignals (the module's member order).

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::video {

template <typename Signature>
using SyncSignal = marl::base::threading::Signal<Signature>;
using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) VideoSignals {
  SyncSignal<void(int, VideoType, const VideoFrame&)> onLocalVideoFrame;
  SyncSignal<void(int, int, VideoType, const VideoFrame&)> onLocalVideoFrame2;
  SyncSignal<void(const VideoFrame&)> onLocalPreviewFrame;
  SyncSignal<void(int, const VideoFrame&)> onLocalPreviewFrame2;
  SyncSignal<void(int, int, const VideoFrameProperties&, const VideoFrame&)> onVideoFrame;
  SyncSignal<void(long long)> onReleaseVideoFrame;
  SyncSignal<void(int, VideoType, const CursorFrame&, int)> onVideoCursorFrame;
  SyncSignal<void(int, const VideoFrame&)> onVideoFrameLayout;
  AsyncSignal<int, VideoType, MediaDirection, VideoEvent> onVideoEvent;
  AsyncSignal<int, VideoType, MediaDirection> onSessionStarted;
  AsyncSignal<int, VideoType, MediaDirection> onSessionStopped;
  AsyncSignal<int, VideoType, MediaDirection> onSessionJoined;
  AsyncSignal<int, VideoType> onSessionLeaved;
  AsyncSignal<int, VideoType, MediaDirection> onSessionRecovering;
  AsyncSignal<int, VideoType, MediaDirection> onSessionBroken;
  AsyncSignal<int, bool> onSubscribeEnable;
  AsyncSignal<int, VideoScreenInfo> onVideoScreenInfo;
  AsyncSignal<int, SfuCpuStatus> onVideoEnhanceCacheInitFinish;
  AsyncSignal<int, SfuCpuStatus> onSfuCpuStatus;
  AsyncSignal<bool> onShareSmoothConfigChanged;
  SyncSignal<void(int, VideoType, const CursorFrame&, int)> onVideoCursorChanged;
  AsyncSignal<int, int, bool> onVideoCursorHideState;
  AsyncSignal<int, int, bool> onShareCursorHideState;
  AsyncSignal<int, VideoType, int> onUpdateCaptureFrameRate;
  AsyncSignal<ShareMode> onShareModeConfigChanged;
  AsyncSignal<int, VideoType, std::vector<int>, std::vector<int>> onSubscribeRequest;
  SyncSignal<void(int, VideoType, const VideoFrame&)> onLocalStreamFrame;
  SyncSignal<void(int, const RecVideoData&, RecVideoType)> onRemoteStream;
  SyncSignal<void(int, const RecCursorData&)> onRemoteStreamCursor;
  SyncSignal<void(int, int, DataType, const std::vector<unsigned char>&)> onSessionUserData;
  AsyncSignal<int, ShareMode> onIntelligentShareModeChanged;
  SyncSignal<bool(int, VideoType, int, PixelFormat, long long, int, int)> onGetVideoFrameData;
  SyncSignal<void(int, int, VideoType, const MediaDataFrame&)> onSwitchVideoFrame;
  SyncSignal<void(int, int, VideoType, const DataBuffer1&)> onSwitchCmdData;
  SyncSignal<void(int, VideoType, const std::vector<SwitchSubscribeItem>&, const std::vector<int>&)> onSwitchSubscribe;
  AsyncSignal<int, VideoType> onVideoEvent17;
  SyncSignal<void(int, VideoType, const ChannelConfig&)> onChannelConfig;
  SyncSignal<void(int, VideoType)> onChannelLeave;
  SyncSignal<void(int, VideoType, const SubscribeCollection&)> onSubscribe;
  SyncSignal<void(int, int, const ScreenRect&)> onShareRectChanged;
  AsyncSignal<std::string> onCameraCaptureFailed;
  AsyncSignal<> onShareCaptureFailed;
  AsyncSignal<> onShareCapturePause;
  AsyncSignal<> onShareCaptureResume;
  AsyncSignal<std::string> onImageCaptureFailed;
  AsyncSignal<VideoScreenInfo> onVideoScreenInfo2;
  SyncSignal<void(const std::string&, const VideoFrame&)> onFrameIncoming;
  SyncSignal<bool(const std::string&, PixelFormat, long long, int, int)> onGetVideoFrameData2;
  SyncSignal<void(const std::string&, const CursorFrame&)> onCursorInfoIncoming;
  SyncSignal<void(const std::string&, const CursorFrame&)> onVideoCursorChanged2;
  AsyncSignal<std::string, bool> onCursorHideStateChanged;
  AsyncSignal<int, long long, bool> onVideoHandleInfo;
};

// The fallback of GetVideoFrame when nothing is connected to
// VideoSignals::onGetVideoFrameData.
struct __attribute__((visibility("default"))) RenderSignals {
  SyncSignal<bool(int, VideoType, int, PixelFormat, long long, int, int)> onGetVideoFrameData;
};

struct __attribute__((visibility("default"))) DataSignals {
  SyncSignal<void(int, VideoType, int, long long, const std::vector<unsigned char>&)> onRecvData;
  SyncSignal<void(int, VideoType, const std::vector<unsigned char>&)> onRecvSignal;
  SyncSignal<VideoStreamStats(int, VideoType)> getVideoStatsFromOb;
  SyncSignal<void(int, VideoType, const MediaDataFrame&)> onSendVideoNetData;
  SyncSignal<void(int, VideoType, const DataBuffer&, int)> onSendVideoNetSignal;
  SyncSignal<void(int, VideoType, const std::vector<unsigned char>&, NetStreamType)> onSendAvcNetData;
  SyncSignal<void(int, VideoType, MediaDataFrame)> onSendVideoFrameData;
  AsyncSignal<int, VideoType, int> onRequestKeyFrame;
  SyncSignal<void(int, const std::vector<int8_t>&)> onCursorFrameNetData;
};

}  // namespace marl::video
