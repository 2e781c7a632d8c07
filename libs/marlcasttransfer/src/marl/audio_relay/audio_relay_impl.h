#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::base::log {
class Logger;
}

namespace marl::audio_relay {

// The computer's end of the "/audiorelay/v1" conversation. Peers are UCP
// client handles of the module's own server (from 2^32) or channel ids of
// the cast-transfer module's UCP clients (below 2^31) named through
// SetUcpClientHandle; requests to a channel id and answers on it go out as
// one-way messages of that client channel.
class AudioRelayImpl : public AudioRelay, public std::enable_shared_from_this<AudioRelayImpl> {
 public:
  AudioRelayImpl();
  ~AudioRelayImpl() override;

  void OnStart() override;
  void OnStop() override;

  AudioRelaySignals& GetAudioRelaySignals() override { return m_signals; }
  bool CreateUcpServer(const marl::cast_transfer::NetInfo& netInfo) override;
  void ReleaseUcpServer() override;
  bool Start(const AudioRelayInfo& info) override;
  bool Stop(const std::string& uuid) override;
  std::vector<ServiceInfo> GetServiceInfo() override;
  void SetUcpClientHandle(long long clientHandle) override;

 private:
  // The cast-transfer module; throws 902001 "m_castTransfer is null" without it.
  marl::cast_transfer::CastTransfer& CastTransfer();
  // Every peer is tried; true when every send went out.
  bool SendToPeers(const char* path, const std::string& body);
  void Answer(long long handle, const marl::cast_transfer::UcpMessageInfo& request, const std::string& body);

  void DealUcpOnOpen(int channelId, long long clientHandle);
  void DealUcpOnClose(long long clientHandle);
  void DealUcpOnReconnect(long long clientHandle);
  void DealUcpOnRecvData(long long clientHandle, const marl::cast_transfer::UcpMessageInfo& message);

  int m_channelId = -1;
  std::atomic<int> m_createNumber{0};
  marl::cast_transfer::NetInfo m_netInfo;
  // The port the running server listens on; 0 while none runs.
  int m_listenPort = 0;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::set<long long> m_clientHandles;
  // Handles that may come back by a reconnect: opened on m_channelId or
  // named by SetUcpClientHandle; emptied with the server.
  std::set<long long> m_knownHandles;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  AudioRelaySignals m_signals;
};

}  // namespace marl::audio_relay
