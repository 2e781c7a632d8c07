#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/profile/profile_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"
#include "zrtc/video_frame.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class VideoInput;
class VideoSink;

// What a kind's Start receives.
struct SessionStartParam {
  marl::video::MediaDirection direction = marl::video::MediaDirection::None;
  bool enableHardware = false;
  bool faceDetect = false;
  std::string faceDetectModelDir;
  int shareMode = -1;
  int hardwareType = 0;
};

// The per-user cursor state of a share session, guarded by its own mutex
// (the sink's delivery thread and the module's requests both reach it).
// Images live in byte vectors. An image once handed out stays valid until
// the session ends: a replaced image that was handed out is retired (kept,
// one copy per distinct content), never freed.
class SessionCursorState {
 public:
  struct Entry {
    marl::video::CursorFrame frame;  // data points into `image`
    std::shared_ptr<std::vector<uint8_t>> image;
    bool handedOut = false;
  };

  // Stores `frame`'s image for `userId` when it differs from the cached one;
  // true when it changed.
  bool UpdateIfChanged(int userId, const marl::video::CursorFrame& frame);
  // The cached frame (data into the cache, marked handed out), or a default
  // frame without an entry.
  marl::video::CursorFrame HandOut(int userId);
  // True when the user's entry exists and is hidden.
  bool IsHidden(int userId) const;
  void SetHidden(int userId, bool hidden);
  // Marks every user shown and answers their ids.
  std::vector<int> ShowAll();
  bool RemoteInput() const;
  void SetRemoteInput(bool state);
  std::size_t RetiredCount() const;

 private:
  mutable std::mutex m_mutex;
  bool m_remoteInput = false;
  std::unordered_map<int, bool> m_hidden;
  std::unordered_map<int, Entry> m_cache;
  std::list<std::shared_ptr<std::vector<uint8_t>>> m_retired;
};

// The base of the three session kinds. Operations run where the module calls
// them (the logic executor or the cast library's thread); signals 1–13 are
// emitted on whatever thread the engines and inputs report on; the key-frame
// signal posts to its connections' executors. Owned by std::shared_ptr; every
// handler holds only a weak reference.
class VideoSession : public std::enable_shared_from_this<VideoSession> {
 public:
  template <typename Signature>
  using Signal = marl::base::threading::Signal<Signature>;

  VideoSession(int talkId, marl::video::VideoType type, const std::shared_ptr<marl::base::threading::Executor>& executor,
               const std::shared_ptr<VideoFrameMemoryPool>& framePool,
               const std::shared_ptr<FrameManager>& frameManager);
  virtual ~VideoSession();

  virtual void Init();
  virtual void Release() = 0;
  virtual void Start(const SessionStartParam& param) = 0;
  virtual void Stop() = 0;
  virtual void UpdateDirection(marl::video::MediaDirection direction) = 0;
  virtual marl::video::VideoStreamStats GetVideoStats() = 0;
  virtual marl::video::VideoRecvMetrics GetVideoRecvReport() = 0;
  virtual marl::video::VideoSendMetrics GetVideoSendReport() = 0;
  virtual std::string GetMssAddr() = 0;
  virtual int GetSignalBarLevel() = 0;
  virtual bool IsSvc() = 0;
  virtual std::vector<marl::video::SfuFirstFrameCost> GetFirstFrameTimeInfo() = 0;
  virtual marl::video::VideoChannelStats GetVideoStatsOfUser(int userId) = 0;
  virtual void EnableHdResolution(bool enable) = 0;
  virtual void PushVideoNetData(const std::vector<uint8_t>& data, marl::video::NetStreamType type);
  virtual int StartDeliveryStream() = 0;
  virtual int UpdateLocalStreamParm(int width, int height, int frameRate) = 0;
  virtual int StopDeliveryStream() = 0;
  virtual void OnRotationChanged(int width, int height, marl::video::RotationMode mode) = 0;
  virtual void OnWindowSizeChanged(const marl::video::Resolution& resolution) = 0;
  // The capture's rotation and size changes under the names the module's
  // relays use for them.
  void OnCaptureRotationChanged(int width, int height, marl::video::RotationMode mode) {
    OnRotationChanged(width, height, mode);
  }
  void OnCaptureResolutionChanged(const marl::video::Resolution& resolution) { OnWindowSizeChanged(resolution); }
  virtual std::map<int, int> GetRemoteSignalLevel();
  virtual void SetCurrentLayout(int layout) = 0;
  virtual void SetLocalPlayVideoInfo(const std::vector<marl::video::LocalPlayVideo>& videos) = 0;
  virtual void SetFaceFocusEnable(bool enable) = 0;
  virtual void SetCurrentUserInfo(const marl::video::UserInfo& info) = 0;
  virtual void OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                            const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) = 0;
  virtual bool GetEnableCursorSplit() = 0;
  virtual int RequestKeyFrame() = 0;
  virtual void RecvVideoStpFrame(const marl::video::StpFrame& frame) = 0;
  virtual bool CreateRecvStream(uint32_t ssrc, const marl::video::CustomStreamInfo& info) = 0;
  virtual void ReleaseRecvStream(uint32_t ssrc) = 0;
  virtual void PushRecvStreamNetData(uint32_t ssrc, const std::vector<uint8_t>& data,
                                     marl::video::NetStreamType type) = 0;
  // What names the talk's dump folder: the meeting number and the join time
  // (milliseconds since the epoch). A session without a meeting has no
  // number and joined when it was created.
  virtual std::string DumpMeetingNumber() const { return {}; }
  virtual long long DumpJoinTime() const { return m_createdAtMs; }
  // Hands the engine a dump of its own into `params.path`; the engines of
  // these session kinds keep none.
  virtual void SetEngineDumpPath(const marl::video::DumpParams& params) { (void)params; }

  int TalkId() const { return m_talkId; }
  marl::video::VideoType Type() const { return m_type; }
  marl::video::MediaDirection Direction() const { return m_direction; }
  bool IsStarted() const { return m_bStarted; }
  bool UseAgent() const { return m_bUseAgent; }
  marl::video::Resolution SendResolution() const { return m_sendResolution; }
  std::shared_ptr<VideoInput> GetVideoInput() const { return m_videoInput; }
  std::shared_ptr<VideoSink> GetVideoSink() const { return m_videoSink; }
  bool IsStreamIdEnable() const { return m_bStreamIdEnable; }
  void SetStreamIdEnable(bool enable) { m_bStreamIdEnable = enable; }
  SessionCursorState& CursorState() { return m_cursorState; }
  const std::string& CameraDeviceId() const { return m_cameraDeviceId; }
  const marl::video::UserInfo& CurrentUserInfo() const { return m_currentUserInfo; }

  // The camera module's change of the camera in use (events 9 and 10).
  void OnCameraChanged(const std::string& deviceId);
  // The profile store's change of `key`, on the logic executor.
  void OnProfileChanged(const std::string& key);

  // Signals 1–14, in the order the module relays them.
  Signal<void(int, marl::video::VideoType, marl::video::MediaDirection, marl::video::VideoEvent)> onVideoEvent;
  Signal<void(int, marl::video::VideoType, int)> onCaptureFrameRateChanged;
  Signal<void(int, marl::video::SfuCpuStatus)> onSfuCpuStatus;
  Signal<void(int, marl::video::VideoType, marl::video::ShareMode, marl::video::ShareMode)> onShareModeChanged;
  Signal<void(int, int, const marl::video::VideoFrameProperties&, const marl::video::VideoFrame&)> onVideoFrame;
  Signal<void(int, marl::video::VideoType, const marl::video::ChannelConfig&)> onChannelConfig;
  Signal<void(int, marl::video::VideoType)> onChannelLeave;
  Signal<void(int, marl::video::VideoType, const marl::video::SubscribeCollection&)> onSubscribe;
  Signal<void(int, marl::video::VideoType, const marl::video::MediaDataFrame&)> onSendVideoNetData;
  Signal<void(int, marl::video::VideoType, const marl::video::DataBuffer&, int)> onSendVideoNetSignal;
  Signal<void(int, marl::video::VideoType, const std::vector<unsigned char>&, marl::video::NetStreamType)>
      onSendAvcNetData;
  Signal<void(int, marl::video::VideoType, marl::video::MediaDataFrame)> onSendVideoFrameData;
  Signal<void(int, int, const marl::video::ScreenRect&)> onShareRectChanged;
  marl::base::threading::AsyncSignal<int, marl::video::VideoType, int> onRequestKeyFrame;

 protected:
  void OnSessionStart();
  void OnSessionStop();
  void UpdateSendResolution(const marl::video::Resolution& resolution);
  void EmitVideoEvent(marl::video::VideoEvent event);
  void EmitCpuStatus(marl::video::SfuCpuStatus status);
  static int CalcSignalStrength(const marl::video::VideoStreamStats& stats);

  int m_talkId;
  marl::video::VideoType m_type;
  // Written by Start and UpdateDirection, read as well by the signal level on the
  // callback executor.
  std::atomic<marl::video::MediaDirection> m_direction{marl::video::MediaDirection::None};
  std::shared_ptr<VideoFrameMemoryPool> m_framePool;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<VideoInput> m_videoInput;
  std::shared_ptr<VideoSink> m_videoSink;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::profile::ProfileService> m_profileService;
  marl::base::threading::ScopedSignalConnection m_cameraChangedConnection;
  std::string m_cameraDeviceId;
  marl::video::Resolution m_sendResolution;
  bool m_bStarted = false;
  std::shared_ptr<marl::base::threading::Executor> m_executor;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_bUseAgent = false;
  SessionCursorState m_cursorState;
  marl::video::UserInfo m_currentUserInfo;
  bool m_bStreamIdEnable = true;
  long long m_createdAtMs = 0;
};

}  // namespace marl::business::talk::media::video
