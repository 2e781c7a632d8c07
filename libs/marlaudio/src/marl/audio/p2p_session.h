#pragma once

// The peer-to-peer (TVS) talk, kind 1: a send and receive stream pair over
// the talk's engine (single stream), or, with multi-encoding enabled before
// the start, only the engine and send streams added per stream type by
// CreateEncoder. Made with make_shared; its thread and handlers hold it
// weakly. A started session stops in its destructor.

#include <memory>

#include "marl/audio/pair_session.h"

namespace marl::business::talk::media::audio {

class P2PSession : public PairSession, public std::enable_shared_from_this<P2PSession> {
 public:
  using VexoNetData = PairSession::VexoNetData;

  // Throws 900400 "audio codec factory is nullptr" without a factory.
  P2PSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType);
  ~P2PSession() override;

  // Throws 902801 when started; 902827 "audio engine create failed" or "p2p
  // audio coder create failed", leaving no engine, stream or thread behind.
  void StartSession() override;
  marl::audio::ChannelSessionType GetSessionType() override { return marl::audio::Tvs; }
  void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  void StopSession() override;
  marl::audio::Stats GetStats() override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport() override;
  std::vector<marl::audio::SendReportInfo> GetSendReport() override;
  void SetIncentiveId(int) override {}
  std::vector<int> GetSpeakerIds() override { ThrowInvalidInterface(); }
  int GetIncentiveId() override { ThrowInvalidInterface(); }
  void SetSpeakerIds(const std::vector<int>&) override {}
  void SetAudioRecvChannel(const std::vector<int>&, const std::vector<int>&) override {}
  std::vector<int> GetAudioRecvChannel() override { return {}; }
  void SetAudioSendChannel(marl::audio::CodecStreamType, int) override {}
  int GetAudioSendChannel(marl::audio::CodecStreamType) override { return 0; }
  // Throws 902827 "meeting audio encoder create failed" (nothing stored).
  void CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) override;
  void DestroyEncoder(marl::audio::CodecStreamType) override {}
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
  void EnableP2pMultiEncoding(bool enable) override;

  int GetLocalSsrc() const { return StreamInfo().rtpSsrcId; }
  std::shared_ptr<AudioTx> GetSender(int type);

 protected:
  std::weak_ptr<PairSession> WeakPair() override { return std::static_pointer_cast<PairSession>(shared_from_this()); }

 private:
  void ConnectSignal();
  void ConnectSendSignal(const std::shared_ptr<AudioTx>& tx);

  std::atomic<bool> m_multiEncoding{false};
};

}  // namespace marl::business::talk::media::audio
