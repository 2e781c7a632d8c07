#pragma once

// One RTSP audio stream of a talk: a remote user's audio re-encoded (type 0),
// the local microphone (1) or the played-out mix (2, 3 with the microphone).
// Its engines live in the engine manager under keys the RTSP manager draws
// (never a talk id); its ssrc names the stream on the wire. Used only from
// the RTSP manager's strand; its output signal is raised on the send
// stream's thread.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_codec_factory.h"
#include "marl/audio/audio_types.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"

namespace marl::business::talk::media::audio {

class RtspSession : public std::enable_shared_from_this<RtspSession> {
 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;
  using AudioEngineManager = marl::business::talk::media::audio_engine::AudioEngineManager;

  marl::base::threading::Signal<void(const marl::audio::RtspAudioInfo&, marl::audio::NetStreamType,
                                     marl::audio::RtspStreamType)>
      onRtspSendData;

  // `sendKey` names the send engine; `drawKey` gives the receive engine's
  // key when the first packet arrives.
  RtspSession(int talkId, int userId, marl::audio::RtspStreamType streamType,
              std::shared_ptr<AudioCodecFactory> factory, std::shared_ptr<AudioEngineManager> engineManager,
              int sendKey, std::function<int()> drawKey);
  virtual ~RtspSession();

  void SetSenderConfig(const AudioCodecFactory::AudioSenderConfig& config, const marl::audio::AudioStreamInfo& info);
  // Send engine under the send key, send stream, relays. Throws 902827 when
  // the engine or the stream is not made (nothing left behind).
  void Start();
  // Joins the send thread, releases both engines.
  void Stop();
  void PushAudioFrame(const marl::audio::AudioFrameData& frame);
  void PushMicFrame(const marl::audio::AudioFrameData& frame);
  void PushRtpPacket(const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type,
                     const marl::audio::AudioRtpExtendInfo& info, marl::audio::ChannelSessionType kind);
  // Remote-user streams: 10 ms of the receive engine's playout at the
  // codec's rate, mono, into the send engine.
  void ReEncode();
  void SetLocalMicMute(bool mute);

  int GetTalkId() const { return m_talkId; }
  int GetUserId() const { return m_userId; }
  int GetSsrc() const { return m_ssrc; }
  int GetSendKey() const { return m_sendKey; }
  int GetReceiveKey() const { return m_receiveKey; }
  marl::audio::RtspStreamType GetStreamType() const { return m_streamType; }

 private:
  void ConnectAudioTxSignal(const std::shared_ptr<AudioTx>& tx);
  void Relay(void* data, int length, marl::audio::NetStreamType type);

  const int m_talkId;
  const int m_userId;
  const int m_ssrc;
  int m_receiveKey = 0;
  int m_pullSamples = 7680;
  bool m_localMicMute = false;
  const marl::audio::RtspStreamType m_streamType;
  AudioCodecFactory::AudioSenderConfig m_senderConfig;
  marl::audio::AudioStreamInfo m_streamInfo;
  marl::audio::AudioStreamInfo m_receiveStreamInfo;
  std::shared_ptr<AudioCodecFactory> m_factory;
  std::shared_ptr<AudioEngine> m_sendEngine;
  std::shared_ptr<AudioEngine> m_receiveEngine;
  std::shared_ptr<AudioEngineManager> m_engineManager;
  std::shared_ptr<AudioTx> m_tx;
  std::shared_ptr<AudioRx> m_rx;
  bool m_receiveTried = false;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  const int m_sendKey;
  std::function<int()> m_drawKey;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio
