#pragma once

// The telephone-network talk, kind 2: one send and one receive stream over
// RTP (RTCP is not sent), rated by packet loss; every SFU-side operation is
// refused with 900599 "Invalid interface". Made with make_shared; its thread
// and handlers hold it weakly. The module stops a started session before it
// drops it; the destructor stops one still started.

#include <memory>

#include "marl/audio/pair_session.h"

namespace marl::business::talk::media::audio {

class PstnSession : public PairSession, public std::enable_shared_from_this<PstnSession> {
 public:
  using VexoNetData = PairSession::VexoNetData;

  PstnSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType);
  ~PstnSession() override;

  // Throws 902801 when started; 902827 "audio engine create failed" or "p2p
  // audio decoder create failed", leaving nothing behind.
  void StartSession() override;
  marl::audio::ChannelSessionType GetSessionType() override { return marl::audio::Pstn; }
  void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  void StopSession() override;
  marl::audio::Stats GetStats() override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport() override { ThrowInvalidInterface(); }
  std::vector<marl::audio::SendReportInfo> GetSendReport() override { ThrowInvalidInterface(); }
  void SetIncentiveId(int) override { ThrowInvalidInterface(); }
  std::vector<int> GetSpeakerIds() override { ThrowInvalidInterface(); }
  int GetIncentiveId() override { ThrowInvalidInterface(); }
  void SetSpeakerIds(const std::vector<int>&) override { ThrowInvalidInterface(); }
  void SetAudioRecvChannel(const std::vector<int>&, const std::vector<int>&) override { ThrowInvalidInterface(); }
  std::vector<int> GetAudioRecvChannel() override { ThrowInvalidInterface(); }
  void SetAudioSendChannel(marl::audio::CodecStreamType, int) override { ThrowInvalidInterface(); }
  int GetAudioSendChannel(marl::audio::CodecStreamType) override { ThrowInvalidInterface(); }
  void CreateEncoder(const marl::audio::CodecStreamType&, int) override { ThrowInvalidInterface(); }
  void DestroyEncoder(marl::audio::CodecStreamType) override { ThrowInvalidInterface(); }
  void SetAudioStreamVolume(marl::audio::AudioStreamType, int) override { ThrowInvalidInterface(); }
  int GetAudioStreamVolume(marl::audio::AudioStreamType) override { ThrowInvalidInterface(); }
  bool IsInterpretationUser(int) override { ThrowInvalidInterface(); }
  int GetUserIdBySsrc(int) override { return 0; }
  int CalculateSignalLevel(int, int) override { return -1; }
  bool IsShareAudioUser(int) override { return false; }
  void ResetAudioStreamVolume(marl::audio::AudioStreamType) override { ThrowInvalidInterface(); }
  void UpdateCodecInfo(const marl::audio::AudioStreamInfo&, const marl::audio::CodecType&) override {
    ThrowInvalidInterface();
  }
  void EnableMarlMicFraming(bool enable) override { m_micFraming = enable; }
  void EnableMarlSpkFraming(bool enable) override { m_spkFraming = enable; }
  void StartEngineDump(const std::string& path) override;
  void StopEngineDump() override;

  // The loss level of one statistics record (4 best … 1 worst).
  static int LossLevel(int codec, int lossRate);

 protected:
  std::weak_ptr<PairSession> WeakPair() override { return std::static_pointer_cast<PairSession>(shared_from_this()); }

 private:
  void ConnectSignal();
};

}  // namespace marl::business::talk::media::audio
