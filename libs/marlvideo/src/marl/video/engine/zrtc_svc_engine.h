#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/video/engine/svc_engine.h"
#include "marl/video/engine/svc_engine_config.h"
#include "marl/video/engine/video_engine.h"
#include "marl/video/session/event_sink.h"
#include "zrtc/sfu.h"
#include "zrtc/video_engine.h"
#include "zrtc/video_switch.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::zrtc_video_engine {

// The conference engine over the RTC engine's SVC side. Session calls come
// on the logic executor; SendData and SendSignal come on the RTC engine's
// threads and only emit the send signals. The statistics caches the SFU
// events fill are read under their own mutex, also by the RTC engine through
// GetSendMetrics and GetRecvMetrics. A successful join and a reconnection
// start the RTC engine, a reconnection under way stops it; subscriptions,
// subscription answers, the media cache and media sync reach it as they come. Media are plain RTP: the
// join parameters carry no keys. With "general.local_mss.enable" on, the
// first Join creates the RTC engine's switcher: arriving media and control
// packets go through it, subscriptions become its groups (this engine being
// the receiver of its own), and the engine is the switcher's sender until a
// switch sender is bound. Outside local MSS the switch operations answer 0.
class ZrtcSvcEngine final : public video::ISvcEngine,
                            public video::VideoEngine,
                            public zrtc::IExtTransport,
                            public zrtc::SfuTransport,
                            public zrtc::ISwitchSender,
                            public zrtc::ISwitchReceiver,
                            public std::enable_shared_from_this<ZrtcSvcEngine> {
 public:
  ZrtcSvcEngine(int talkId, int type, std::shared_ptr<video::EventSink> eventSink,
                std::shared_ptr<marl::base::threading::Executor> executor,
                SvcEngineSettings settings = SvcEngineSettings::FromProfile());
  ~ZrtcSvcEngine() override;

  void SetVideoSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) override;
  std::shared_ptr<zrtc::IVideoEngine> GetVideoEngine() override;
  int Join(const video::SvcJoinParam& param) override;
  int Leave() override;
  marl::video::VideoChannelStats GetSendStats() override;
  marl::video::VideoChannelStats GetRecvStats(int userId) override;
  marl::video::VideoRecvMetrics GetRecvVideoReport(int userId) override;
  marl::video::VideoSendMetrics GetSendVideoReport() override;
  std::string GetMssAddr() override;
  int UpdateSubscribe(const std::vector<marl::video::SubscribeItem>& items, const std::vector<int>& removed) override;
  int UpdateDirection(marl::video::MediaDirection direction) override;
  int UpdateMaxEncodeSize(int width, int height) override;
  void UpdateShareMode(marl::video::ShareMode mode, int option) override;
  int StartDeliveryStream() override;
  int UpdateLocalStream(int width, int height, int fps) override;
  int StopDeliveryStream() override;
  void SetSignalLevel(int level) override;
  std::map<int, uint8_t> GetRemoteSignalLevel() override;
  int ReservedQuery() override { return -1; }
  int StartDump(const std::string&) override { return -1; }
  int StopDump() override { return -1; }
  int UpdateSwitchSubscribe(const std::vector<video::SwitchSubscription>& items,
                            const std::vector<std::shared_ptr<video::SvcSwitchReceiver>>& removed) override;
  int BindSwtichSender(std::shared_ptr<video::SvcSwitchSender> sender) override;
  int UnBindSwtichSender(std::shared_ptr<video::SvcSwitchSender> sender) override;
  int OnRecvSwitchCmdData(const std::shared_ptr<video::SvcSwitchReceiver>& receiver,
                          const marl::video::DataBuffer& data) override;
  // A local sender's media: each packet's SSRC is rewritten in the caller's
  // bytes to this member's layer SSRC before it is switched and sent.
  int OnRecvSwitchMediaData(const marl::video::MediaDataFrame& frame) override;

  void OnJoin(marl::video::SfuErrorCode code, const marl::video::DataBuffer& data) override;
  void OnReconnect(marl::video::SfuChannelReconnectedStatus status, marl::video::SfuErrorCode code) override;
  void OnLeave(int reason) override;
  void OnSubscribe(marl::video::SfuErrorCode code, int ccid, const marl::video::DataBuffer& data) override;
  void OnSelfSubscribe(const std::vector<marl::video::SfuSelfSubscribedInfoUnit>& units) override;
  void OnBitrateSuggest(const marl::video::SfuNetworkSuggestInfo& info) override;
  void OnRecvNetStatistics(const marl::video::SfuNetStatistics& stats) override;
  void OnSendNetStatistics(const marl::video::SfuNetStatistics& stats) override;
  void OnSendReport(const marl::video::SfuNetSendStatistics& report) override;
  void OnReportMediaCache(int ms) override;
  void PushVideoNetData(const marl::video::MediaData& data, int, long long) override;
  void PushVideoNetSignal(const marl::video::DataBuffer& data) override;
  void SetMssAddr(const std::string& address, marl::video::SfuAttendServerType) override;
  void NotifyMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos) override;
  marl::video::SfuTimestampInfoResult GetMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos, int,
                                                   const std::vector<int>& ids, int) override;

  // zrtc::IExtTransport: true when the packet was handed on.
  bool SendData(const uint8_t* data, int32_t length) override;
  bool SendData(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) override;
  bool SendSignal(const uint8_t* data, int32_t length) override;
  // The cached statistics of the unit's reports, under the statistics
  // mutex; always true.
  bool GetSendMetrics(zrtc::NetMetrics& metrics) override;
  bool GetRecvMetrics(zrtc::NetMetrics& metrics) override;

  // zrtc::SfuTransport: true when handed on.
  bool SendSubscribeDesc(const std::vector<zrtc::SubscribeConfig>& configs,
                         const std::vector<int32_t>& removed) override;
  bool SfuWrite(const uint8_t* data, int32_t length) override;
  // The engine's own switcher roles (SwitchSelfSubscribe, SwitchRecvSignal,
  // SwitchRecvMedia): 0, or -1 outside local MSS or without an RTC engine.
  int OnSwitchSelfSubscribe(const std::vector<zrtc::SwitchSubscribeRequest>& entries) override;
  int OnSwitchCmdData(const uint8_t* data, int length) override;
  int OnSwitchMediaData(const uint8_t* data, int length, const zrtc::SwitchMediaInfo& info) override;

  std::shared_ptr<zrtc::IVideoSwitcher> Switcher() const;
  int ShareMode() const { return m_shareMode; }
  bool Delivering() const { return m_delivery; }

 private:
  std::shared_ptr<zrtc::IVideoEngine> Engine() const;
  void CreateApi();
  void Emit(marl::video::VideoEvent event);

  const int m_talkId;
  const int m_type;
  int m_shareMode = -1;
  bool m_delivery = false;
  const SvcEngineSettings m_settings;
  mutable std::mutex m_statsMutex;
  marl::video::SfuNetStatistics m_sendNet;
  marl::video::SfuNetStatistics m_recvNet;
  marl::video::SfuNetSendStatistics m_sendReport;
  std::string m_mssAddr;  // under m_statsMutex
  std::shared_ptr<video::EventSink> m_eventSink;
  // Guards the engine pointer against the RTC engine's threads.
  mutable std::mutex m_engineMutex;
  std::shared_ptr<zrtc::IVideoEngine> m_engine;
  std::shared_ptr<zrtc::IVideoFrameSink> m_frameSink;
  video::SvcJoinParam m_join;
  std::atomic<int> m_userId{0};
  int m_sendQueries = 0;
  int m_recvQueries = 0;
  // Local MSS: the switcher, the bound sender and, per receiver, the user
  // it was first subscribed for (receivers held until removed).
  struct SwitchReceiverEntry {
    int userId = 0;
    std::vector<marl::video::SwitchResolution> layers;
    std::shared_ptr<video::SvcSwitchReceiver> receiver;
  };
  mutable std::mutex m_switchMutex;
  std::shared_ptr<zrtc::IVideoSwitcher> m_switcher;
  std::shared_ptr<video::SvcSwitchSender> m_switchSender;
  std::map<uint64_t, SwitchReceiverEntry> m_switchSubscriptions;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::zrtc_video_engine
