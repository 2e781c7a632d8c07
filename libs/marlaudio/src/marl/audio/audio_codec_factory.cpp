/*
 * Resolves a talk's engine, allots a channel id, opens the engine channel under that id and wraps
 * it in an AudioTx or AudioRx. The create methods keep one order: engine lookup, id, engine
 * channel, wrapper, signal connection, with a sender's network thread started before its signals
 * are connected. The wrapper holds the engine it was made on. The only member these calls change
 * is the atomic id counter.
 */
#include "marl/audio/audio_codec_factory.h"

#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::audio {

namespace {

// One below the largest 32-bit signed value, so the casts to int in the create methods give a
// positive number for each id.
constexpr uint32_t kLastId = 2147483646;

// A missing module manager, an unregistered engine manager and a throwing lookup all end as an
// empty pointer, so the default constructor still completes and EngineOf then answers null for
// each talk.
std::shared_ptr<AudioCodecFactory::AudioEngineManager> LookUpManager() {
  try {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    if (manager == nullptr) return nullptr;
    return manager->TryGet<AudioCodecFactory::AudioEngineManager>().lock();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

AudioCodecFactory::AudioCodecFactory() : AudioCodecFactory(LookUpManager()) {}

AudioCodecFactory::AudioCodecFactory(std::shared_ptr<AudioEngineManager> engineManager)
    : m_spEngineManager(std::move(engineManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio")),
      m_txLogger(marl::base::log::LogManager::GetCommonLogger("marl.audio.tx")),
      m_rxLogger(marl::base::log::LogManager::GetCommonLogger("marl.audio.rx")) {
  bool vexo = false;
  marl::base::profile::ProfileGet("audio.vexo.support", vexo);
  m_bVexoSupport = vexo;
}

std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngine> AudioCodecFactory::EngineOf(
    int talkId) const {
  return m_spEngineManager ? m_spEngineManager->GetEngine(talkId) : nullptr;
}

uint32_t AudioCodecFactory::NextId() {
  // A failed exchange reloads expected, so the range check runs again on the fresh value. With the
  // counter at 2147483646 the caller gets that id and 1 is stored; a counter of 0 or 2147483647 is
  // treated as 1, so the caller gets 1 and 2 is stored.
  uint32_t expected = m_nextId.load();
  for (;;) {
    const uint32_t id = (expected == 0 || expected > kLastId) ? 1 : expected;
    const uint32_t next = id == kLastId ? 1 : id + 1;
    if (m_nextId.compare_exchange_weak(expected, next)) return id;
  }
}

int AudioCodecFactory::GetMaxDecoderNum(int talkId) {
  auto engine = EngineOf(talkId);
  const int count = engine ? engine->GetMaxDecoderNum() : 0;
  m_logger->Info("get max decoder num = [{}]", count);
  return count;
}

std::shared_ptr<AudioTx> AudioCodecFactory::CreateAudioTx(int talkId, const AudioSenderConfig& config) {
  auto engine = EngineOf(talkId);
  // Tested before NextId, so a talk without an engine uses up no id.
  if (!engine) return nullptr;
  const uint32_t id = NextId();
  m_txLogger->Info("audioTx start: [{}]", id);
  engine->CreateSender(static_cast<int>(id), config);
  m_txLogger->Info("audioTx started: [{}]", id);
  auto tx = std::make_shared<AudioTx>(id, engine);
  tx->StartNetSendThread();
  tx->SignalConnect();
  return tx;
}

std::shared_ptr<AudioRx> AudioCodecFactory::CreateAudioRx(int talkId, const AudioReceiverConfig& config) {
  auto engine = EngineOf(talkId);
  if (!engine) return nullptr;
  const uint32_t id = NextId();
  m_rxLogger->Info("audioRx start: [{}]", id);
  // The id taken for a refused receiver is not given back; the next channel simply gets a later
  // one.
  if (!engine->CreateReceiver(static_cast<int>(id), config)) return nullptr;
  m_rxLogger->Info("audioRx started: [{}]", id);
  auto rx = std::make_shared<AudioRx>(id, engine);
  rx->SignalConnect();
  return rx;
}

std::pair<std::shared_ptr<AudioTx>, std::shared_ptr<AudioRx>> AudioCodecFactory::CreateAudioTxRx(
    int talkId, const AudioSenderConfig& sender, const AudioReceiverConfig& receiver) {
  auto engine = EngineOf(talkId);
  if (!engine) return {};
  const uint32_t id = NextId();
  std::shared_ptr<AudioRx> rx;
  m_rxLogger->Info("audioRx start: [{}]", id);
  // A refusal leaves rx empty and the method goes on to the sender, which uses the same id.
  if (engine->CreateReceiver(static_cast<int>(id), receiver)) {
    rx = std::make_shared<AudioRx>(id, engine);
    rx->SignalConnect();
    m_rxLogger->Info("audioRx started: [{}]", id);
  }
  m_txLogger->Info("audioTx start: [{}]", id);
  engine->CreateSender(static_cast<int>(id), sender);
  m_txLogger->Info("audioTx started: [{}]", id);
  auto tx = std::make_shared<AudioTx>(id, engine);
  tx->StartNetSendThread();
  tx->SignalConnect();
  return {tx, rx};
}

int AudioCodecFactory::GetRtpEnergy(int talkId, const uint8_t* data, int length) {
  auto engine = EngineOf(talkId);
  return engine ? engine->GetRtpEnergy(data, length) : 0;
}

int AudioCodecFactory::GetRtpVad(int talkId, const uint8_t* data, int length) {
  auto engine = EngineOf(talkId);
  return engine ? engine->GetRtpVad(data, length) : 1;
}

}  // namespace marl::business::talk::media::audio
