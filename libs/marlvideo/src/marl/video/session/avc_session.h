#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/video/engine/avc_engine.h"
#include "marl/video/session/event_sink.h"
#include "marl/video/session/video_session.h"

namespace marl::business::talk::media::video {

// A point-to-point video or share stream (a cast to a room, a BYOD call)
// over the AVC engine: its own video input feeds the engine, encoded packets
// leave on onSendAvcNetData (on the engine's thread), received packets come
// in through PushVideoNetData. Operations that need the engine throw
// MarlException 902802 "AvcEngine is null" after Release. The engine pointer
// is read on the network, engine and callback threads (statistics, signal
// level) while Release drops it: it is read and replaced under its mutex.
class AvcSession final : public VideoSession {
 public:
  AvcSession(int talkId, marl::video::VideoType type, const marl::video::VideoStreamInfo& streamInfo,
             const std::shared_ptr<marl::base::threading::Executor>& executor,
             const std::shared_ptr<VideoFrameMemoryPool>& framePool, const std::shared_ptr<FrameManager>& frameManager);
  ~AvcSession() override;

  void Init() override;
  void Release() override;
  // Throws the engine's failure; the session is then not started.
  void Start(const SessionStartParam& param) override;
  void Stop() override;
  void UpdateDirection(marl::video::MediaDirection direction) override;
  marl::video::VideoStreamStats GetVideoStats() override;
  marl::video::VideoRecvMetrics GetVideoRecvReport() override;
  marl::video::VideoSendMetrics GetVideoSendReport() override;
  std::string GetMssAddr() override;
  int GetSignalBarLevel() override;
  bool IsSvc() override { return false; }
  std::vector<marl::video::SfuFirstFrameCost> GetFirstFrameTimeInfo() override;
  marl::video::VideoChannelStats GetVideoStatsOfUser(int userId) override;
  void EnableHdResolution(bool) override {}
  void PushVideoNetData(const std::vector<uint8_t>& data, marl::video::NetStreamType type) override;
  int StartDeliveryStream() override { return 0; }
  int UpdateLocalStreamParm(int, int, int) override { return 0; }
  int StopDeliveryStream() override { return 0; }
  void OnRotationChanged(int width, int height, marl::video::RotationMode mode) override;
  void OnWindowSizeChanged(const marl::video::Resolution& resolution) override;
  void SetCurrentLayout(int) override {}
  void SetLocalPlayVideoInfo(const std::vector<marl::video::LocalPlayVideo>&) override {}
  void SetFaceFocusEnable(bool) override {}
  void SetCurrentUserInfo(const marl::video::UserInfo&) override {}
  void OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                    const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) override;
  bool GetEnableCursorSplit() override;
  int RequestKeyFrame() override;
  void RecvVideoStpFrame(const marl::video::StpFrame& frame) override;
  bool CreateRecvStream(uint32_t, const marl::video::CustomStreamInfo&) override { return false; }
  void ReleaseRecvStream(uint32_t) override {}
  void PushRecvStreamNetData(uint32_t, const std::vector<uint8_t>&, marl::video::NetStreamType) override {}

  void RequestKeyFrameToPeer();
  void SetAvcNetworkInfo(const marl::video::AvcNetworkInfo& info);
  void ConnectTransportSignal();
  void HandleOnRequestKeyFrame(int ssrc);
  void HandleOnUpdateCapatureFrameRate(int fps);

  const marl::video::VideoStreamInfo& StreamInfo() const { return m_streamInfo; }
  std::shared_ptr<IAvcEngine> Engine() const;

 private:
  std::shared_ptr<IAvcEngine> EngineOrThrow() const;
  // The video input's part of Init, Start, Stop, Release and the handlers.
  void InitVideoInput();
  void StartVideoInput(const SessionStartParam& param, const std::shared_ptr<zrtc::IVideoEngine>& engine);
  void RebindVideoInput(const std::shared_ptr<zrtc::IVideoEngine>& engine);
  void StopVideoInput();
  void ReleaseVideoInput();
  void UpdateInputFrameRate(int fps);

  marl::video::VideoStreamInfo m_streamInfo;
  mutable std::mutex m_engineMutex;
  std::shared_ptr<IAvcEngine> m_avcEngine;  // under m_engineMutex
  std::vector<marl::base::threading::ScopedSignalConnection> m_signalConnections;
};

}  // namespace marl::business::talk::media::video
