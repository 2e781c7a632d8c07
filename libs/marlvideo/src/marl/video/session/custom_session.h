/*
 * Declares a session that holds many receive engines where AvcSession holds one. Streams are
 * added, fed and removed by ssrc, and the calls that concern sending, capture or layout are empty
 * overrides that satisfy the VideoSession interface. Init has to run first, as it creates the
 * sinks the streams are given.
 */
#pragma once

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/video/engine/avc_engine.h"
#include "marl/video/session/event_sink.h"
#include "marl/video/session/video_session.h"

namespace marl::business::talk::media::video {

// Receive-only streams the application transports itself: one AVC receive
// engine per ssrc, all delivering into the session's one sink. No video
// input, nothing sent. Unsupported queries warn and answer empty records.
class CustomSession final : public VideoSession {
 public:
  CustomSession(int talkId, marl::video::VideoType type,
                const std::shared_ptr<marl::base::threading::Executor>& executor,
                const std::shared_ptr<VideoFrameMemoryPool>& framePool,
                const std::shared_ptr<FrameManager>& frameManager);
  ~CustomSession() override;

  void Init() override;
  // Stops the session if it is started, then drops all streams and the frame sink.
  // CreateRecvStream needs that sink, so it must not be called afterwards.
  void Release() override;
  // Applies one direction to every stream present; streams created later start on their own as
  // receivers.
  void Start(const SessionStartParam& param) override;
  void Stop() override;
  // Ignored, so the direction given to Start stays in force.
  void UpdateDirection(marl::video::MediaDirection) override {}
  // Empty without a warning, unlike the report queries below, so zeros here do not mean that
  // nothing is being received.
  marl::video::VideoStreamStats GetVideoStats() override { return {}; }
  marl::video::VideoRecvMetrics GetVideoRecvReport() override;
  marl::video::VideoSendMetrics GetVideoSendReport() override;
  std::string GetMssAddr() override;
  int GetSignalBarLevel() override { return 0; }
  bool IsSvc() override { return false; }
  std::vector<marl::video::SfuFirstFrameCost> GetFirstFrameTimeInfo() override;
  marl::video::VideoChannelStats GetVideoStatsOfUser(int userId) override;
  void EnableHdResolution(bool) override {}
  // Carries no ssrc, so the data could not be assigned to a stream and is discarded;
  // PushRecvStreamNetData is the way in.
  void PushVideoNetData(const std::vector<uint8_t>&, marl::video::NetStreamType) override {}
  int StartDeliveryStream() override { return 0; }
  int UpdateLocalStreamParm(int, int, int) override { return 0; }
  int StopDeliveryStream() override { return 0; }
  void OnRotationChanged(int, int, marl::video::RotationMode) override {}
  void OnWindowSizeChanged(const marl::video::Resolution&) override {}
  void SetCurrentLayout(int) override {}
  void SetLocalPlayVideoInfo(const std::vector<marl::video::LocalPlayVideo>&) override {}
  void SetFaceFocusEnable(bool) override {}
  void SetCurrentUserInfo(const marl::video::UserInfo&) override {}
  void OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                    const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) override;
  bool GetEnableCursorSplit() override { return false; }
  // 0 does not mean that a key frame was requested: nothing is done.
  int RequestKeyFrame() override { return 0; }
  void RecvVideoStpFrame(const marl::video::StpFrame&) override {}
  // False when the ssrc has a stream; the engine's start failure propagates.
  bool CreateRecvStream(uint32_t ssrc, const marl::video::CustomStreamInfo& info) override;
  // Stops and forgets the stream, so the ssrc can be created again.
  void ReleaseRecvStream(uint32_t ssrc) override;
  void PushRecvStreamNetData(uint32_t ssrc, const std::vector<uint8_t>& data,
                             marl::video::NetStreamType type) override;

  void HandleOnRequestKeyFrame(int ssrc);
  // Counts stopped streams too, since Stop keeps them in the map; only ReleaseRecvStream and
  // Release remove entries.
  std::size_t StreamCount() const { return m_recvStreams.size(); }

 private:
  // Connections to the event sink, kept apart from those to the frame sink in m_signalConnections.
  std::list<marl::base::threading::ScopedSignalConnection> m_eventConnections;
  // Shared by all engines; null until Init.
  std::shared_ptr<EventSink> m_eventSink;
  // Keyed by ssrc, at most one engine for each. An entry exists only after its engine has started
  // without a failure.
  std::map<uint32_t, std::shared_ptr<IAvcEngine>> m_recvStreams;
  std::vector<marl::base::threading::ScopedSignalConnection> m_signalConnections;
};

}  // namespace marl::business::talk::media::video
