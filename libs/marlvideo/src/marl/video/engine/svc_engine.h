#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"
#include "zrtc/video_engine.h"

namespace marl::business::talk::media::video {

class SvcSwitchSender;
class SvcSwitchReceiver;

// What an SVC session joins the conference with: its user and direction,
// what it may send, and the settings the engine's configuration follows.
struct SvcJoinParam {
  std::string meetingId;
  int userId = 0;
  marl::video::MediaDirection direction = marl::video::MediaDirection::None;
  int maxWidth = 0;
  int maxHeight = 0;
  int maxSmoothShareWidth = 0;
  int maxSmoothShareHeight = 0;
  int maxBandwidth = 0;  // bit/s
  bool faceDetect = false;
  std::string faceDetectModelDir;
  bool enableHardware = false;
  int shareMode = -1;
  int hardwareType = 0;
  bool enableHdSmoothShare = false;
  int uhdEncodeStrategy = 0;
  bool mainStream4KEnable = false;
  int videoStreamFps = 30;
  int shareStreamFps = 15;
  marl::video::SvcVisualConfig svcVisualConfig;
  bool hardwareCodec = false;
  bool yuv444Send = false;
  bool yuv444Recv = false;
  int secretLevel = 0;
  bool psnrFeature = false;
  int clientUsageType = 0;
};

// One switch subscription: a user's layers for one receiver.
struct SwitchSubscription {
  int userId = 0;
  std::vector<marl::video::SwitchResolution> layers;
  std::shared_ptr<SvcSwitchReceiver> receiver;
};

// The conference engine an SVC session drives. Integer results: 0 or more
// is success, -1 no engine or nothing done. The session calls it on the
// logic executor; the two send signals fire on the RTC engine's threads, the
// others on the caller's. Signals are synchronous: each emission runs over
// a copy of the slot list.
class ISvcEngine {
 public:
  virtual ~ISvcEngine() = default;

  virtual void SetVideoSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) = 0;
  virtual std::shared_ptr<zrtc::IVideoEngine> GetVideoEngine() = 0;
  virtual int Join(const SvcJoinParam& param) = 0;
  virtual int Leave() = 0;
  virtual marl::video::VideoChannelStats GetSendStats() = 0;
  virtual marl::video::VideoChannelStats GetRecvStats(int userId) = 0;
  virtual marl::video::VideoRecvMetrics GetRecvVideoReport(int userId) = 0;
  virtual marl::video::VideoSendMetrics GetSendVideoReport() = 0;
  virtual std::string GetMssAddr() = 0;
  virtual int UpdateSubscribe(const std::vector<marl::video::SubscribeItem>& items, const std::vector<int>& removed) = 0;
  virtual int UpdateDirection(marl::video::MediaDirection direction) = 0;
  virtual int UpdateMaxEncodeSize(int width, int height) = 0;
  // `option` goes to the RTC engine with the mode.
  virtual void UpdateShareMode(marl::video::ShareMode mode, int option) = 0;
  virtual int StartDeliveryStream() = 0;
  virtual int UpdateLocalStream(int width, int height, int fps) = 0;
  virtual int StopDeliveryStream() = 0;
  virtual void SetSignalLevel(int level) = 0;
  virtual std::map<int, uint8_t> GetRemoteSignalLevel() = 0;
  virtual int ReservedQuery() = 0;
  virtual int StartDump(const std::string& folder) = 0;
  virtual int StopDump() = 0;
  virtual int UpdateSwitchSubscribe(const std::vector<SwitchSubscription>& items,
                                    const std::vector<std::shared_ptr<SvcSwitchReceiver>>& removed) = 0;
  virtual int BindSwtichSender(std::shared_ptr<SvcSwitchSender> sender) = 0;
  virtual int UnBindSwtichSender(std::shared_ptr<SvcSwitchSender> sender) = 0;
  virtual int OnRecvSwitchCmdData(const std::shared_ptr<SvcSwitchReceiver>& receiver,
                                  const marl::video::DataBuffer& data) = 0;
  virtual int OnRecvSwitchMediaData(const marl::video::MediaDataFrame& frame) = 0;

  // What the SFU side reports; an engine may leave any of them out.
  virtual void OnJoin(marl::video::SfuErrorCode, const marl::video::DataBuffer&) {}
  virtual void OnReconnect(marl::video::SfuChannelReconnectedStatus, marl::video::SfuErrorCode) {}
  virtual void OnLeave(int /*reason*/) {}
  virtual void OnSubscribe(marl::video::SfuErrorCode, int /*ccid*/, const marl::video::DataBuffer&) {}
  virtual void OnSelfSubscribe(const std::vector<marl::video::SfuSelfSubscribedInfoUnit>&) {}
  virtual void OnBitrateSuggest(const marl::video::SfuNetworkSuggestInfo&) {}
  virtual void OnRecvNetStatistics(const marl::video::SfuNetStatistics&) {}
  virtual void OnSendNetStatistics(const marl::video::SfuNetStatistics&) {}
  virtual void OnSendReport(const marl::video::SfuNetSendStatistics&) {}
  virtual void OnReportMediaCache(int /*ms*/) {}
  virtual void PushVideoNetData(const marl::video::MediaData&, int, long long) {}
  virtual void PushVideoNetSignal(const marl::video::DataBuffer&) {}
  virtual void SetMssAddr(const std::string&, marl::video::SfuAttendServerType) {}
  virtual void NotifyMediaSync(const std::vector<marl::video::SfuTimestampInfo>&) {}
  virtual marl::video::SfuTimestampInfoResult GetMediaSync(const std::vector<marl::video::SfuTimestampInfo>&, int,
                                                           const std::vector<int>&, int) {
    return {};
  }

  // The channel configuration the signalling side sends to join.
  marl::base::threading::Signal<void(const marl::video::ChannelConfig&)> onChannelConfig;
  marl::base::threading::Signal<void()> onChannelLeave;
  marl::base::threading::Signal<void(const marl::video::SubscribeCollection&)> onSubscribe;
  // Media packets to send, with their layer's options.
  marl::base::threading::Signal<void(const marl::video::MediaDataFrame&)> onSendVideoNetData;
  // A control packet to send and the user it is sent for.
  marl::base::threading::Signal<void(const marl::video::DataBuffer&, int)> onSendVideoNetSignal;
};

}  // namespace marl::business::talk::media::video
