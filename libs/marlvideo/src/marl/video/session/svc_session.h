#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/video/engine/svc_engine.h"
#include "marl/video/session/event_sink.h"
#include "marl/video/session/video_session.h"

namespace marl::video_ai {
class VideoAi;
}
namespace marl::video_setting {
class VideoSetting;
}

namespace marl::business::talk::media::video {

class AbnormalEvent;
class FaceFocus;
class SubscribeHelper;
class SubscribeMgr;
class SvcSwitchReceiver;
class SvcSwitchSender;

// One direction's network thresholds, or (in the session) its running
// averages of loss and jitter.
struct SvcNetworkStat {
  bool enable = false;
  int bandwith = 0;
  int time = 0;
  int avgLoss = 0;
  int avgJitt = 0;
};

struct SvcNormalStat {
  SvcNetworkStat sendNetwork;
  SvcNetworkStat recvNetwork;
};

// The ten "video.send_threshold_*" / "video.recv_threshold_*" keys over
// their defaults; read fresh on every call.
SvcNormalStat ReadNetworkThresholds();

// What Init makes the engine with: (talk id, type, event sink, executor).
using SvcEngineFactory = std::function<std::shared_ptr<ISvcEngine>(
    int, marl::video::VideoType, std::shared_ptr<EventSink>, std::shared_ptr<marl::base::threading::Executor>)>;

// The video of a conference talk over the SFU, for one talk id and type:
// the SVC engine joins, encodes, decodes and subscribes; the session's input
// feeds it, its sink receives the decoded frames; the talk's subscribe
// helper decides what to subscribe, and four timers check the network and
// the pictures. Operations run on the logic executor; the engine's signal
// relays and the frame handlers run on the threads that emit them. Held by
// std::shared_ptr; every handler holds only a weak reference.
class SvcSession final : public VideoSession {
 public:
  struct AutoDumpConfig {
    bool enable = false;
    std::string path;
  };

  SvcSession(int talkId, marl::video::VideoType type, const marl::video::VideoSessionInfo& info,
             const std::shared_ptr<marl::base::threading::Executor>& executor,
             const std::shared_ptr<VideoFrameMemoryPool>& framePool, const std::shared_ptr<FrameManager>& frameManager,
             bool enableAi, SvcEngineFactory engineFactory = {});
  ~SvcSession() override;

  // Lifecycle.
  void Init() override;
  void Release() override;
  // Throws MarlException 902802 "SvcEngine is null" / "VideoSetting is null".
  void Start(const SessionStartParam& param) override;
  void Stop() override;
  void UpdateDirection(marl::video::MediaDirection direction) override;
  void SetSubscribeMgr(std::shared_ptr<SubscribeMgr> mgr);

  // Statistics and reports.
  marl::video::VideoStreamStats GetVideoStats() override;
  marl::video::VideoRecvMetrics GetVideoRecvReport() override;
  marl::video::VideoSendMetrics GetVideoSendReport() override;
  std::string GetMssAddr() override;
  int GetSignalBarLevel() override { return 0; }
  bool IsSvc() override { return true; }
  std::vector<marl::video::SfuFirstFrameCost> GetFirstFrameTimeInfo() override;
  marl::video::VideoChannelStats GetVideoStatsOfUser(int userId) override;
  std::map<int, int> GetRemoteSignalLevel() override;
  marl::video::SfuTimestampInfoResult GetMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos, int a,
                                                   const std::vector<int>& ids, int b);

  // Share mode, subscription control, HD cap, face focus.
  void SetShareMode(marl::video::ShareMode mode);
  marl::video::ShareMode GetShareMode() const { return static_cast<marl::video::ShareMode>(m_startParams.shareMode); }
  bool SetSubscribeEnable(bool enable);
  bool IsSubscribeEnable() const { return m_bSubscribeEnable; }
  void RequestSubscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  std::vector<marl::video::SubscribeItem> GetSubscribeList() const;
  int GetResolutionLevelScore(marl::video::ResolutionLevel level) const;
  int GetRealSubscribeScore() const;
  marl::video::DownBandwidthInfo GetDownBandwidthInfo() const;
  void SetUserInfos(const std::vector<marl::video::UserInfo>& users);
  void UpdateUserInfos(const std::vector<marl::video::UserInfo>& users, const std::vector<int>& removes);
  void SetInteractCooperationMode(marl::video::InteractCooperationMode mode);
  void EnableHdResolution(bool open) override;
  void SetCurrentLayout(int layout) override;
  void SetLocalPlayVideoInfo(const std::vector<marl::video::LocalPlayVideo>& videos) override;
  void SetFaceFocusEnable(bool enable) override;
  void SetCurrentUserInfo(const marl::video::UserInfo& info) override;
  void OnVideoFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                    const marl::video::VideoFrame& frame, zrtc::IVideoFrame* engineFrame) override;
  bool GetEnableCursorSplit() override { return false; }

  // Delivery stream controls (902802 without an engine).
  int StartDeliveryStream() override;
  int UpdateLocalStreamParm(int width, int height, int frameRate) override;
  int StopDeliveryStream() override;

  // What the SFU side reports; dropped without an engine.
  void NotifyChannelJoin(marl::video::SfuErrorCode code, const marl::video::DataBuffer& data);
  void NotifyChannelStatus(marl::video::SfuChannelReconnectedStatus status, marl::video::SfuErrorCode code);
  void NotifyChannelLeft(int reason);
  void NotifySubscribeResponse(marl::video::SfuErrorCode code, int ccid, const marl::video::DataBuffer& data);
  void NotifySelfSubscribe(const std::vector<marl::video::SfuSelfSubscribedInfoUnit>& units);
  void NotifyBitrateSuggest(const marl::video::SfuNetworkSuggestInfo& info);
  void NotifyRecvNetStatistics(const marl::video::SfuNetStatistics& stats);
  void NotifySendNetStatistics(const marl::video::SfuNetStatistics& stats);
  void NotifySendReport(const marl::video::SfuNetSendStatistics& report);
  void NotifyMediaCache(int ms);
  void PushVideoNetData(const marl::video::MediaData& data, int a, long long b);
  using VideoSession::PushVideoNetData;
  void PushVideoNetSignal(const marl::video::DataBuffer& data);
  void NotifyMssAddrReport(const std::string& address, marl::video::SfuAttendServerType type);
  void NotifyMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos);
  void UpdateSfuReconnectStatus(marl::video::SfuChannelReconnectedStatus status);
  void StartAutoDump();
  void SetAutoDumpConfig(const AutoDumpConfig& config) { m_autoDumpConfig = config; }
  const AutoDumpConfig& GetAutoDumpConfig() const { return m_autoDumpConfig; }
  // The folder StartAutoDump makes under the configured one: the meeting
  // number reduced to [A-Za-z0-9_-] (else "meeting"), '_', the join time.
  std::string AutoDumpFolderName() const;

  // Subscriptions and switch streams.
  void OnSubscribeRequest(marl::video::VideoType type, const std::vector<marl::video::SubscribeItem>& adds,
                          const std::vector<int>& removes);
  void Subscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes);
  void SubscribeLocal(const marl::video::SubscribeItem& item);
  void SwitchSubscribe(const std::vector<marl::video::SwitchSubscribeItem>& adds, const std::vector<int>& removes);
  void SwitchCmdSubscribe(const std::vector<int>& adds, const std::vector<int>& removes);
  // 900200 when the engine took it, else 900599.
  int SwitchVideoFrameArrive(int userId, marl::video::VideoType type, const marl::video::MediaDataFrame& frame);
  int SwitchVideoCmdArrive(int sourceId, marl::video::VideoType type, const marl::video::DataBuffer1& data);
  void SetSwitchSubscribe(bool on) { m_bSwitchSubscribe = on; }
  bool IsSwitchSubscribe() const { return m_bSwitchSubscribe; }
  std::shared_ptr<SvcSwitchReceiver> FindReceiver(int userId);
  std::shared_ptr<SvcSwitchSender> FindSender(int userId);

  // Network quality and health checks (the timers' tasks).
  void CheckBandWidth();
  void CheckAbnormalEvents();
  void OnForbidHardwareCodec();

  // A local camera frame's gray picture from its mask, through the video AI
  // module; the gray picture shrinks to the local display size when that is
  // smaller. Any thread.
  void MaskToGray(marl::video::VideoFrame& frame);

  // Small accessors.
  std::shared_ptr<SubscribeHelper> GetSubscribeHelper() const { return m_subscribeHelper; }
  std::shared_ptr<ISvcEngine> GetSvcEngine() const { return m_svcEngine; }
  // A copy of the record the session was created with (maxWidth and maxHeight
  // as the HD cap left them).
  marl::video::VideoSessionInfo GetVideoInfo() const { return m_sessionInfo; }
  std::shared_ptr<AbnormalEvent> GetAbnormalEvent() const { return m_abnormalEvent; }
  bool TimerStarted(const std::string& name) const;
  int RequestKeyFrame() override;
  void RecvVideoStpFrame(const marl::video::StpFrame&) override {}
  bool CreateRecvStream(uint32_t, const marl::video::CustomStreamInfo&) override { return false; }
  void ReleaseRecvStream(uint32_t) override {}
  void PushRecvStreamNetData(uint32_t, const std::vector<uint8_t>&, marl::video::NetStreamType) override {}
  void OnRotationChanged(int, int, marl::video::RotationMode) override {}
  void OnWindowSizeChanged(const marl::video::Resolution&) override {}
  std::string DumpMeetingNumber() const override { return m_sessionInfo.meetingNumber; }
  long long DumpJoinTime() const override { return m_sessionInfo.joinTime; }
  void SetEngineDumpPath(const marl::video::DumpParams& params) override;

  // (talk id, mode): the engine's intelligent share mode on a share session.
  Signal<void(int, marl::video::ShareMode)> onIntelligentShareModeChanged;
  // (talk id, type, subscribed ids, removed ids)
  Signal<void(int, marl::video::VideoType, const std::vector<int>&, const std::vector<int>&)> onSubscribeRequest;
  // (talk id, user id, type, media)
  Signal<void(int, int, marl::video::VideoType, const marl::video::MediaDataFrame&)> onSwitchVideoFrame;
  // (talk id, user id, type, command data)
  Signal<void(int, int, marl::video::VideoType, const marl::video::DataBuffer&)> onSwitchCmdData;
  // (talk id, type, requested switch subscriptions, removed ids)
  Signal<void(int, marl::video::VideoType, const std::vector<marl::video::SwitchSubscribeItem>&,
              const std::vector<int>&)>
      onSwitchSubscribe;

 private:
  std::shared_ptr<ISvcEngine> EngineOrThrow() const;
  std::weak_ptr<SvcSession> Weak();
  void ConnectSvcEngineSignal();
  void ConnectEventSink(const std::shared_ptr<EventSink>& sink);
  void CreateTimers();
  void StopAllTimers();
  void AddReceiver(int userId, const std::shared_ptr<SvcSwitchReceiver>& receiver);
  void RemoveReceiver(int userId);
  void AddSender(int userId, const std::shared_ptr<SvcSwitchSender>& sender);
  void RemoveSender(int userId);
  void OnSwitchSelfSubscribe(const marl::video::SwitchSubscribeAction& action);
  // One direction of CheckBandWidth: its averages, its event, its timer.
  void CheckDirection(const char* side, const marl::video::VideoChannelStats& stats, const SvcNetworkStat& limit,
                      SvcNetworkStat& average, bool& armed, bool& reported, int event,
                      marl::base::threading::SteadyTimer& timer);
  void LogSwitchSubscribe(const std::vector<marl::video::SwitchSubscribeItem>& items, const std::vector<int>& removes);
  int MapToRequested(int userId) const;

  bool m_bHdResolutionClosed = false;
  bool m_bSendBadNetworkArmed = false;
  bool m_bRecvBadNetworkArmed = false;
  bool m_bSendBadNetworkReported = false;
  bool m_bRecvBadNetworkReported = false;
  SvcNormalStat m_normalst;
  int32_t m_hdLastWidth = 0;
  int32_t m_hdLastHeight = 0;
  marl::video::VideoSessionInfo m_sessionInfo;
  SessionStartParam m_startParams;
  bool m_bSubscribeEnable = true;
  SvcEngineFactory m_engineFactory;
  std::shared_ptr<ISvcEngine> m_svcEngine;
  std::shared_ptr<SubscribeHelper> m_subscribeHelper;
  std::shared_ptr<FaceFocus> m_faceFocus;
  std::vector<marl::video::SfuFirstFrameCost> m_firstFrameCosts;
  std::shared_ptr<marl::video_ai::VideoAi> m_videoAi;  // one use of its converter, under m_videoAiMutex
  std::mutex m_videoAiMutex;
  bool m_bEnableAi = false;
  bool m_bGrayNaFace = false;
  std::shared_ptr<AbnormalEvent> m_abnormalEvent;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_abnormalEventTimer;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_bandwidthTimer;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_sendBadNetworkTimer;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_recvBadNetworkTimer;
  AutoDumpConfig m_autoDumpConfig;
  std::list<marl::base::threading::ScopedSignalConnection> m_svcConnections;
  std::unordered_map<int, std::shared_ptr<SvcSwitchReceiver>> m_switchReceivers;
  std::unordered_map<int, std::shared_ptr<SvcSwitchSender>> m_switchSenders;
  std::map<int, std::list<marl::base::threading::ScopedSignalConnection>> m_senderConnections;
  std::map<int, std::list<marl::base::threading::ScopedSignalConnection>> m_receiverConnections;
  std::mutex m_switchMutex;
  bool m_bSwitchSubscribe = false;
  uint64_t m_halfRateCounter = 0;
  uint64_t m_callCounter = 0;
  std::shared_ptr<marl::video_setting::VideoSetting> m_videoSetting;
};

}  // namespace marl::business::talk::media::video
