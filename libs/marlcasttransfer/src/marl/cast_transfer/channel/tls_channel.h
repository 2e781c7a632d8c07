#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/tls/callback_session.h"
#include "beamora/tls/tls_setup.h"
#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"

namespace marl::cast_transfer::channel {

// Where a TLS channel takes its identity and trust from.
struct TlsChannelSettings {
  std::string certificate;  // PEM text or a file path
  std::string privateKey;   // PEM text or a file path
  std::string keyPassword;
  std::string trustAnchors;  // PEM text or a file path; empty: the system's store
  bool verifyPeer = true;

  // "global.room_device_management_tool_cert", "..._privatekey",
  // "..._password"; trust anchors "global.transport_channel_trust_anchors",
  // verification "global.transport_channel_verify_peer" (default true).
  static TlsChannelSettings FromProfile();
};

// A TLS client over a TCP connection to remoteIp:remotePort (TLS is a
// stream protocol, so the channel always connects over TCP), presenting the
// configured identity and verifying the peer's certificate and address by
// default. A missing identity fails the start. The receiver thread raises
// the data signal with each decrypted chunk.
class TlsChannel final : public Channel {
 public:
  TlsChannel(ChannelContext context, const ChannelInfo& info);
  TlsChannel(ChannelContext context, const ChannelInfo& info, TlsChannelSettings settings);
  ~TlsChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  bool SendData(const std::vector<int8_t>& data) override;
  void SetRemoteAddr(const std::string& /*ip*/, int /*port*/) override {}
  NetworkInfo GetLocalNetworkInfo() override;

 private:
  bool Handshake(std::string* error);
  void Receive();

  const ChannelInfo m_info;
  const TlsChannelSettings m_settings;
  std::unique_ptr<ChannelSocket> m_socket;
  std::mutex m_sslMutex;  // guards the session once the receiver runs
  beamora::tls::ContextPtr m_ctx;
  std::unique_ptr<beamora::tls::CallbackSession> m_session;
  std::atomic<bool> m_stop{false};
  std::thread m_receiver;
};

}  // namespace marl::cast_transfer::channel
