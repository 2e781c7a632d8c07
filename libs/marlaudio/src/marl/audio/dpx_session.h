#pragma once

// The pod talk (kind 4): one send stream and one receive stream on channel 1
// with RTP and RTCP both ways, the codec from the stream info's local codec.
// Made with make_shared; the receive thread and every handler hold it weakly.
// A started session stops in its destructor.

#include <memory>

#include "marl/audio/pair_session.h"

namespace marl::business::talk::media::audio {

class DpxSession : public PairSession, public std::enable_shared_from_this<DpxSession> {
 public:
  using VexoNetData = PairSession::VexoNetData;

  // Throws 900400 "audio codec factory is nullptr" without a factory.
  DpxSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType);
  ~DpxSession() override;

  // Throws 902801 when started; 902827 "audio engine create failed", "dpx
  // audio Tx create failed" or "dpx audio Rx create failed", leaving no
  // engine, stream or thread behind.
  void StartSession() override;
  marl::audio::ChannelSessionType GetSessionType() override { return marl::audio::Dpx; }
  void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  // Throws 9028016 when not started.
  void StopSession() override;
  marl::audio::Stats GetStats() override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport() override;
  std::vector<marl::audio::SendReportInfo> GetSendReport() override;
  void SendDtmf(signed char digit) override;
  void SetIncentiveId(int) override {}
  std::vector<int> GetSpeakerIds() override { ThrowInvalidInterface(); }
  int GetIncentiveId() override { ThrowInvalidInterface(); }
  void SetSpeakerIds(const std::vector<int>&) override {}
  void SetAudioRecvChannel(const std::vector<int>&, const std::vector<int>&) override {}
  std::vector<int> GetAudioRecvChannel() override { return {}; }
  void SetAudioSendChannel(marl::audio::CodecStreamType, int) override {}
  int GetAudioSendChannel(marl::audio::CodecStreamType) override { return 0; }
  // Throws 902827 "dpx audio Tx create failed" (nothing stored) when the
  // factory makes no stream.
  void CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) override;
  void DestroyEncoder(marl::audio::CodecStreamType type) override;
  void SetAudioStreamVolume(marl::audio::AudioStreamType, int) override {}
  int GetAudioStreamVolume(marl::audio::AudioStreamType) override { return 0; }
  bool IsInterpretationUser(int) override { return false; }
  int GetUserIdBySsrc(int ssrc) override;
  bool IsShareAudioUser(int) override { return false; }
  void ResetAudioStreamVolume(marl::audio::AudioStreamType) override {}
  void UpdateCodecInfo(const marl::audio::AudioStreamInfo& info, const marl::audio::CodecType& type) override;
  void EnableMarlMicFraming(bool enable) override { m_micFraming = enable; }
  void EnableMarlSpkFraming(bool enable) override { m_spkFraming = enable; }
  void StartEngineDump(const std::string& path) override;
  void StopEngineDump() override;

  // The key-1 (main) send stream.
  std::shared_ptr<AudioTx> GetSender(int type);
  uint32_t GetLocalId() const { return m_localId.load(); }

 protected:
  FrameRules GetFrameRules() const override;
  std::weak_ptr<PairSession> WeakPair() override { return std::static_pointer_cast<PairSession>(shared_from_this()); }
  void BeforeQueue() override;

 private:
  AudioCodecFactory::AudioSenderConfig SenderConfig() const;
  void ConnectTxSignal(const std::shared_ptr<AudioTx>& tx);
  // The receiving stream's signals, its recorded data included.
  void ConnectRxSignal() { ConnectRxSignals(true); }

  std::atomic<uint32_t> m_localId{0};
};

}  // namespace marl::business::talk::media::audio
