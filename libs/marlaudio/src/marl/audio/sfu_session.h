#pragma once

// The SFU talk, kind 0: one main send stream (more per stream type for share
// audio and interpretation channels) and one decoder (AudioRx) per remote
// user and channel, made on demand from the packets that arrive and capped by
// the engine's maximum. The receive thread "marl.audio_net_receiver" hands
// each packet's decoder work to the logic executor as a synchronous task; a
// stop waits for that thread on a framework promise (a fiber stop lets the
// pending task run) and answers none to decoder lookups meanwhile. The main
// audio is ducked to 20 while an interpretation channel is heard; a 5 s
// watchdog restores it. Made with make_shared; every handler, task, timer and
// thread holds the session weakly. A started session stops in its destructor.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marl/audio/net_queue.h"
#include "marl/audio/net_thread.h"
#include "marl/audio/session.h"
#include "marl/base/threading/timer.h"
#include "marl/base/watchdog/watchdog.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

class SfuSession : public Session, public std::enable_shared_from_this<SfuSession> {
 public:
  // One received SFU packet with its side data.
  struct SfuAudioNetData {
    std::vector<uint8_t> data;
    int userId = 0;
    int64_t timeStamp = 0;
    int channelId = -1;
    int syncMark = 0;
    int ssrc = 0;
  };
  // What the receive thread asks the decoder table for each packet.
  struct DecoderStatus {
    int userId = 0;
    int vad = 1;
    int energy = 0;
    int channelId = -1;
    int syncMark = 0;
    int ssrc = 0;
  };
  using Queue = NetQueue<std::shared_ptr<SfuAudioNetData>>;
  using DecoderKey = std::pair<int, int>;  // user id, channel id

  // Users are named by arriving packets; unbounded, forged ids would grow the level map without end.
  static constexpr size_t kMaxRemoteLevels = 1024;
  static constexpr size_t kMaxRecentDecoders = 3;

  // Throws 900400 "Vexo factory is nullptr" without a factory.
  SfuSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType,
             marl::audio::MediaDirection direction);
  ~SfuSession() override;

  // Throws 902801 when started; 902827 "audio engine create failed" or
  // "meeting audio encoder create failed", leaving nothing behind.
  void StartSession() override;
  marl::audio::ChannelSessionType GetSessionType() override { return marl::audio::Sfu; }
  void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  void SetMeetingIdInfos(const std::string& meetingId, uint32_t userId, int talkId) override;
  // Never refuses; a session not started only logs.
  void StopSession() override;
  marl::audio::AudioStatisticResult GetAudioStatisticResult(const marl::audio::SfuChannelStatistic& s) override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport() override;
  std::vector<marl::audio::SendReportInfo> GetSendReport() override;
  void SendDtmf(signed char digit) override;
  void SetIncentiveId(int userId) override { m_incentiveId = userId; }
  std::vector<int> GetSpeakerIds() override;
  int GetIncentiveId() override { return m_incentiveId.load(); }
  void SetSpeakerIds(const std::vector<int>& ids) override;
  void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                        const marl::audio::AudioRtpExtendInfo& info) override;
  void SetEncodeVad(bool enable) override;
  void UpdateFec(int lossRate) override;
  void SetAudioRecvChannel(const std::vector<int>& subscribe, const std::vector<int>& unsubscribe) override;
  std::vector<int> GetAudioRecvChannel() override;
  void SetAudioSendChannel(marl::audio::CodecStreamType type, int channelId) override;
  int GetAudioSendChannel(marl::audio::CodecStreamType type) override;
  void CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) override;
  void DestroyEncoder(marl::audio::CodecStreamType type) override;
  void SetAudioStreamVolume(marl::audio::AudioStreamType type, int volume) override;
  int GetAudioStreamVolume(marl::audio::AudioStreamType type) override;
  bool IsInterpretationUser(int userId) override;
  int GetUserIdBySsrc(int ssrc) override;
  bool IsShareAudioUser(int userId) override;
  void ResetAudioStreamVolume(marl::audio::AudioStreamType type) override;
  void AddFilterUser(int userId) override;
  void RemoveFilterUser(int userId) override;
  marl::audio::AudioStreamInfo GetAudioStreamInfo() override { return StreamInfo(); }
  int GetUserId() override { return static_cast<int>(m_localUserId.load()); }
  bool IsRxUser(int userId) override;
  std::vector<marl::audio::UserSignalData> GetAudioRemoteSignalLevel() override;
  void StartDeliveryStream(int a, int b) override;
  void StopDeliveryStream(int a, int b) override;
  int CalculateSignalLevel(int talkId, int rttMs) override { return RateSignalLevel(talkId, rttMs); }
  marl::audio::TotalTimeStampInfo GetMediaTimeStamps(int count, int unused) override;
  void UpdateMediaTimeStamps(const std::vector<marl::audio::TimeStampInfo>& stamps) override;
  // Posts "SfuSession.HandleSfuSubscribeRequest" to the logic executor.
  void UpdateSubscribeRequest(int channelId, bool unsubscribe) override;
  void UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& statistic) override;
  void UpdateSfuMediaCacheMs(int ms) override;
  void EnableMarlMicFraming(bool enable) override { m_micFraming = enable; }
  void EnableMarlSpkFraming(bool enable) override { m_spkFraming = enable; }
  void EnableEngineSpkFraming(bool enable) override { m_engineSpkFraming = enable; }
  void StartEngineDump(const std::string& path) override;
  void StopEngineDump() override;

  // The decoder work of one packet (logic executor): the decoder to feed or
  // none; `holdAfterInput` asks the caller to hold it after the packet.
  std::shared_ptr<AudioRx> HandleDecoderStatus(const DecoderStatus& status, bool& holdAfterInput);
  std::shared_ptr<AudioRx> CreateDecoder(int userId, int channelId, int ssrc, int syncMark);
  void ReleaseDecoder(int userId, int channelId);
  void HandleAudioStreamVolume(bool force);
  void HandleSfuSubscribeRequest(int channelId, bool unsubscribe);
  void UpdateJitterBuffer();
  // The text onUpdateAudioStreamInfo carries for a decoder's volume change.
  static std::string UserInfoText(int userId, int channelId, int volume);

  std::map<DecoderKey, std::shared_ptr<AudioRx>> Decoders();
  std::map<int, std::shared_ptr<AudioTx>> Senders();
  int GetMainVolume();
  int GetMaxDecoderNum() const { return m_maxDecoderNum.load(); }
  // Tests: the cap the engine answered at start.
  void SetMaxDecoderNumForTest(int maximum) { m_maxDecoderNum = maximum; }
  std::shared_ptr<Queue> GetQueue() const { return m_queue.load(); }

 protected:
  FrameRules GetFrameRules() const override;

 private:
  static bool IsMainChannel(int channelId) { return channelId == 0 || channelId == 1; }
  static bool IsInterpretationChannel(int channelId) { return channelId >= 11; }
  AudioCodecFactory::AudioSenderConfig SenderConfig(int id) const;
  void ConnectSendSignal(const std::shared_ptr<AudioTx>& tx);
  void AdjustInterpretationSend(int type, const std::shared_ptr<AudioTx>& tx);
  void StartAudioNetRecvThread();
  void StopAudioNetRecvThread();
  void HandlePacket(const SfuAudioNetData& packet);
  void AddRecentDecoder(const DecoderStatus& status, const std::shared_ptr<AudioRx>& decoder);
  void StartWatchDog();
  void StopWatchDog();
  void FeedWatchDog();
  void OnBark();
  void ApplyVolume(int volume, bool interpretation);
  void ReleaseAll();

  const int m_initialDirection;
  std::atomic<uint32_t> m_localUserId{0};
  std::atomic<bool> m_independent{false};
  std::atomic<bool> m_subscribed{false};
  std::atomic<int> m_incentiveId{-1};
  std::atomic<int> m_maxDecoderNum{0};
  std::atomic<bool> m_receiveHeld{true};
  std::atomic<bool> m_engineSpkFraming{true};
  std::atomic<int> m_signalLevel{-1};
  std::atomic<bool> m_stopping{false};

  // Decoders, send streams, channels, volumes and the flags of the decoder
  // work; held only for table operations, never across a wait.
  mutable std::recursive_mutex m_mutex;
  std::vector<int> m_speakerIds;
  int m_mainVolume = 100;
  bool m_volumeRefresh = false;
  bool m_watchDogStarted = false;
  std::set<int> m_receiveChannels;
  std::map<int, int> m_streamTypeVolumes;
  std::map<int, std::shared_ptr<AudioTx>> m_senders;
  std::map<std::shared_ptr<AudioTx>, Connections> m_sendConnections;
  std::map<DecoderKey, std::shared_ptr<AudioRx>> m_decoders;
  std::map<DecoderKey, Connections> m_decoderConnections;
  std::map<int, int> m_remoteLevels;

  std::mutex m_filterMutex;
  std::set<int> m_filterUsers;
  std::mutex m_recentMutex;
  std::deque<std::shared_ptr<AudioRx>> m_recentDecoders;

  marl::base::threading::SharedPtrCell<Queue> m_queue;
  std::mutex m_threadMutex;
  NetThread m_thread;
  std::shared_ptr<marl::base::watchdog::Watchdog> m_watchdog;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_jitterTimer;
};

}  // namespace marl::business::talk::media::audio
