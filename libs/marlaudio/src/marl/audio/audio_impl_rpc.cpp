/*
 * Builds the signal block, hands it to the IPC client before the constructor returns, drops that
 * client first on destruction, and raises the single refusal exception.
 */
#include "marl/audio/audio_impl_rpc.h"

#include "marl/base/exception/marl_exception.h"

namespace marl::business::talk::media::audio {

AudioImplRpc::AudioImplRpc()
    : m_signals(std::make_shared<marl::audio::AudioSignals>()),
      m_ipcClient(std::make_shared<marl::audio::Audio_IpcClient>("")) {
  m_ipcClient->SetSignals(m_signals);
}

AudioImplRpc::~AudioImplRpc() { m_ipcClient.reset(); }

void AudioImplRpc::Refuse() { throw marl::base::exception::MarlException("function not support", 902006); }

}  // namespace marl::business::talk::media::audio
