#pragma once

// Numbers the channels of every talk's engine and makes the send and receive
// streams over them. One per audio module, shared with every session and the
// RTSP manager; called from the logic executor, the RTSP strand and the SFU
// receive threads (the id counter is atomic, the rest is read-only).

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "marl/audio/audio_rx.h"
#include "marl/audio/audio_tx.h"
#include "marl/base/log/log_manager.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"

namespace marl::business::talk::media::audio {

class AudioCodecFactory {
 public:
  using AudioEngineManager = marl::business::talk::media::audio_engine::AudioEngineManager;
  using AudioSenderConfig = marl::business::talk::media::audio_engine::AudioSenderConfig;
  using AudioReceiverConfig = marl::business::talk::media::audio_engine::AudioReceiverConfig;

  // Looks the engine manager up in the module manager (empty when absent).
  AudioCodecFactory();
  // With the given engine manager.
  explicit AudioCodecFactory(std::shared_ptr<AudioEngineManager> engineManager);

  // The engine's maximum decoder count; 0 without an engine.
  int GetMaxDecoderNum(int talkId);
  // Empty without an engine. The sender's thread runs and its engine signals
  // are connected on return; ids are never 0 and wrap after 2147483646.
  std::shared_ptr<AudioTx> CreateAudioTx(int talkId, const AudioSenderConfig& config);
  // Empty without an engine or when the engine refuses the receiver.
  std::shared_ptr<AudioRx> CreateAudioRx(int talkId, const AudioReceiverConfig& config);
  // One id for both, receiver first; an engine refusal leaves the receiver
  // half empty and still makes the sender.
  std::pair<std::shared_ptr<AudioTx>, std::shared_ptr<AudioRx>> CreateAudioTxRx(int talkId,
                                                                                const AudioSenderConfig& sender,
                                                                                const AudioReceiverConfig& receiver);
  // The energy the talk's engine reads from an RTP packet; 0 without engine.
  int GetRtpEnergy(int talkId, const uint8_t* data, int length);
  // The packet's voice flag; 1 without engine.
  int GetRtpVad(int talkId, const uint8_t* data, int length);

  std::shared_ptr<AudioEngineManager> GetEngineManager() const { return m_spEngineManager; }
  bool IsVexoSupport() const { return m_bVexoSupport; }
  int GetCodecFactoryType() const { return m_iCodecFactoryType; }

  // Takes the next channel id (1 … 2147483646, then 1 again).
  uint32_t NextId();
  // For tests of the wrap: the id the next NextId answers.
  void SetNextIdForTest(uint32_t next) { m_nextId = next; }

 private:
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngine> EngineOf(int talkId) const;

  int m_iCodecFactoryType = 1;
  std::shared_ptr<AudioEngineManager> m_spEngineManager;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::base::log::Logger> m_txLogger;
  std::shared_ptr<marl::base::log::Logger> m_rxLogger;
  bool m_bVexoSupport = false;
  std::atomic<uint32_t> m_nextId{1};
};

}  // namespace marl::business::talk::media::audio
