#pragma once

// The SFU talk, kind 0: one main send stream (more per stream type on
// request) and one decoder (AudioRx) per remote user and channel, made on
// demand from the packets that arrive. Made with make_shared; every handler,
// task and thread holds it weakly.

#include <memory>

#include "marl/audio/session.h"

namespace marl::business::talk::media::audio {

class SfuSession : public Session, public std::enable_shared_from_this<SfuSession> {
 public:
  // One received SFU packet with its side data.
  struct SfuNetData {
    std::vector<uint8_t> data;
    int userId = 0;
    int64_t timeStamp = 0;
    int channelId = -1;
    int syncMark = 0;
    int ssrc = 0;
  };

  // Throws 900400 "Vexo factory is nullptr" without a factory.
  SfuSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType,
             marl::audio::MediaDirection direction);
  ~SfuSession() override;

  void StartSession() override;
  marl::audio::ChannelSessionType GetSessionType() override { return marl::audio::Sfu; }
  void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  void StopSession() override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport() override { return {}; }
  std::vector<marl::audio::SendReportInfo> GetSendReport() override { return {}; }
  void SendDtmf(signed char) override {}
  void SetIncentiveId(int userId) override { m_incentiveId = userId; }
  std::vector<int> GetSpeakerIds() override;
  int GetIncentiveId() override { return m_incentiveId.load(); }
  void SetSpeakerIds(const std::vector<int>& ids) override;
  void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                        const marl::audio::AudioRtpExtendInfo& info) override;
  void SetAudioRecvChannel(const std::vector<int>&, const std::vector<int>&) override {}
  std::vector<int> GetAudioRecvChannel() override { return {}; }
  void SetAudioSendChannel(marl::audio::CodecStreamType, int) override {}
  int GetAudioSendChannel(marl::audio::CodecStreamType) override { return 0; }
  void CreateEncoder(const marl::audio::CodecStreamType&, int) override {}
  void DestroyEncoder(marl::audio::CodecStreamType) override {}
  void SetAudioStreamVolume(marl::audio::AudioStreamType, int) override {}
  int GetAudioStreamVolume(marl::audio::AudioStreamType) override { return 0; }
  bool IsInterpretationUser(int) override { return false; }
  int GetUserIdBySsrc(int) override { return -1; }
  bool IsShareAudioUser(int) override { return false; }
  void ResetAudioStreamVolume(marl::audio::AudioStreamType) override {}
  bool IsRxUser(int) override { return false; }

 protected:
  FrameRules GetFrameRules() const override;

 private:
  std::atomic<int> m_incentiveId{-1};
  std::mutex m_speakerMutex;
  std::vector<int> m_speakerIds;
};

}  // namespace marl::business::talk::media::audio
