/*
 * Runs a TLS client session over a TCP socket and hands on what it decrypts. Start builds the
 * context, loads identity and trust into it, connects and drives the handshake on the caller's
 * thread; the receiver thread starts only after that, so the handshake takes no lock. From then on
 * the receiver's reads and the callers' writes share one session and hold the same mutex around
 * Read and Write. Stop ends the receiver, while session and socket stay until the channel is
 * destroyed.
 */
#include "marl/cast_transfer/channel/tls_channel.h"

#include <algorithm>
#include <chrono>

#include "marl/base/net/ipv4.h"
#include "marl/base/profile/profile.h"

namespace marl::cast_transfer::channel {

namespace {

constexpr int kPollMs = 100;
// 16384 bytes, as much plaintext as one TLS record may carry.
constexpr int kReadSize = 16 * 1024;

namespace tls = beamora::tls;

std::string SslErrors(std::string text = tls::DrainErrors()) { return text.empty() ? "no detail" : text; }

// PEM text as it stands, or the contents of the file it names (empty when
// the file cannot be read).
std::string PemText(const std::string& value) {
  std::string text, unread;
  tls::ReadPem(tls::PemOrPath(value), text, unread);
  return text;
}

// Certificate and key must both yield text before the context is touched, so an unset value and an
// unreadable file end in the same error.
bool LoadIdentity(SSL_CTX* ctx, const TlsChannelSettings& settings, std::string* error) {
  const std::string certificate = PemText(settings.certificate);
  const std::string key = PemText(settings.privateKey);
  if (certificate.empty() || key.empty()) {
    *error = "no TLS identity configured";
    return false;
  }
  const tls::Result used = tls::UseIdentity(ctx, certificate, key, settings.keyPassword);
  if (used.failure == tls::Failure::kCertificate || used.failure == tls::Failure::kChain) {
    *error = "TLS certificate unusable";
  } else if (!used) {
    *error = "TLS private key unusable: " + SslErrors(used.detail);
  }
  return static_cast<bool>(used);
}

bool LoadTrust(SSL_CTX* ctx, const TlsChannelSettings& settings, std::string* error) {
  // Anchors count only while the peer is verified. With verification off, an unreadable anchor
  // file does not fail the start.
  const bool anchors = settings.verifyPeer && !settings.trustAnchors.empty();
  if (anchors && !tls::AddTrustAnchors(ctx, PemText(settings.trustAnchors), false)) {
    *error = "no usable TLS trust anchor";
    return false;
  }
  return static_cast<bool>(tls::ApplyVerifyPolicy(ctx, {settings.verifyPeer, false, true, false}, anchors));
}

}  // namespace

TlsChannelSettings TlsChannelSettings::FromProfile() {
  using marl::base::profile::ProfileGet;
  TlsChannelSettings settings;
  ProfileGet("global.room_device_management_tool_cert", settings.certificate);
  ProfileGet("global.room_device_management_tool_privatekey", settings.privateKey);
  ProfileGet("global.room_device_management_tool_password", settings.keyPassword);
  ProfileGet("global.transport_channel_trust_anchors", settings.trustAnchors);
  ProfileGet("global.transport_channel_verify_peer", settings.verifyPeer);
  return settings;
}

TlsChannel::TlsChannel(ChannelContext context, const ChannelInfo& info)
    : TlsChannel(std::move(context), info, TlsChannelSettings::FromProfile()) {}

TlsChannel::TlsChannel(ChannelContext context, const ChannelInfo& info, TlsChannelSettings settings)
    : Channel(std::move(context)), m_info(info), m_settings(std::move(settings)) {}

TlsChannel::~TlsChannel() { Stop(); }

bool TlsChannel::Start(std::string* error) {
  std::string failure;
  m_ctx = tls::NewContext(false, tls::MinVersion::kTls12, failure);
  if (!m_ctx) {
    if (error) *error = "TLS context: " + SslErrors(failure);
    return false;
  }
  if (!LoadIdentity(m_ctx.get(), m_settings, &failure) || !LoadTrust(m_ctx.get(), m_settings, &failure)) {
    if (error) *error = failure;
    return false;
  }
  m_socket = ConnectTcpSocket(m_info.socketType, m_info.remoteIp, m_info.remotePort, kConnectTimeoutMs, error);
  if (!m_socket) return false;
  if (!Handshake(error)) return false;
  m_receiver = std::thread([this] { Receive(); });
  return true;
}

bool TlsChannel::Handshake(std::string* error) {
  // Reads never block (the receiver waits for readability outside the
  // session lock); writes are bounded by the socket's send time-out.
  tls::CallbackSession::Io io;
  // The callbacks keep a raw pointer to the socket. m_socket is declared before m_session, so it
  // is destroyed after the session that uses it.
  io.read = [socket = m_socket.get()](char* buffer, std::size_t size) -> long {
    const ssize_t got = socket->Receive(reinterpret_cast<uint8_t*>(buffer), size, nullptr);
    // The socket's would-block code is translated to the session's own; other negative results
    // become -1, and 0 passes through as the end of the stream.
    if (got == ChannelSocket::kWouldBlock) return tls::CallbackSession::kWouldBlock;
    return got < 0 ? -1 : static_cast<long>(got);
  };
  io.writeAll = [socket = m_socket.get()](const char* data, std::size_t size) {
    return socket->SendAll(reinterpret_cast<const uint8_t*>(data), size);
  };
  std::string failure;
  // The remote address is what the peer's certificate is checked against; an empty string is
  // passed when verification is off.
  m_session = tls::CallbackSession::Create(m_ctx.get(), std::move(io),
                                           m_settings.verifyPeer ? m_info.remoteIp : std::string(), failure);
  if (!m_session) {
    if (error) *error = "TLS handshake failed: " + SslErrors(failure);
    return false;
  }
  // The handshake gets a full time-out of its own, counted after the TCP connect has finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  for (;;) {
    const auto step = m_session->Handshake();
    if (step == tls::CallbackSession::Step::kDone) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (step == tls::CallbackSession::Step::kWantMore && left > 0) {
      // Waits in slices: with 250 ms left it waits up to 100 ms, with 30 ms left up to 30 ms, so
      // the deadline is not overrun by a whole slice.
      m_socket->WaitReadable(static_cast<int>(std::min<long long>(left, kPollMs)));
      continue;
    }
    if (error) {
      const std::string rejected = m_session->VerifyFailure();
      *error = left <= 0 ? std::string("TLS handshake timed out")
                   : "TLS handshake failed: " + SslErrors(m_session->LastError());
      if (!rejected.empty()) *error += " (" + rejected + ")";
    }
    // The reason is read from the session above, before it is dropped. Without a session SendData
    // refuses.
    m_session.reset();
    return false;
  }
}

void TlsChannel::Stop() {
  // The receiver sees the flag after its current wait, so the join normally takes about kPollMs at
  // most, plus any data signal being raised. It must not run on the receiver thread, which would
  // then join itself.
  m_stop = true;
  if (m_receiver.joinable()) m_receiver.join();
}

bool TlsChannel::SendData(const std::vector<int8_t>& data) {
  if (!m_session || m_stop || data.empty()) return false;
  std::lock_guard lock(m_sslMutex);
  return m_session->Write(data.data(), data.size());
}

NetworkInfo TlsChannel::GetLocalNetworkInfo() {
  Endpoint local;
  if (!m_socket || !m_socket->LocalAddress(&local)) return {};
  return NetworkInfo{local.port, base::net::Ipv4TextNetworkOrder(local.addr)};
}

void TlsChannel::Receive() {
  std::vector<int8_t> buffer(kReadSize);
  bool pending = false;
  while (!m_stop) {
    // Bytes the session already holds do not make the socket readable again, so the wait is
    // skipped while some are pending. Only a result of 0 goes back to waiting; others go on to
    // Read, which reports how the connection stands.
    if (!pending && m_socket->WaitReadable(kPollMs) == 0) continue;
    long got = 0;
    {
      std::lock_guard lock(m_sslMutex);
      got = m_session->Read(buffer.data(), kReadSize);
      pending = m_session->Pending();
    }
    if (got > 0) {
      // Raised after the lock is released, so a handler may call SendData without blocking on
      // m_sslMutex.
      RaiseRecvData(m_context, std::vector<int8_t>(buffer.begin(), buffer.begin() + got));
      continue;
    }
    // A readable socket may have delivered only part of a record; the next round waits for the
    // rest.
    if (got == tls::CallbackSession::kWouldBlock) continue;
    ChannelLogger()->Info("channelId:{} TLS connection ended ({})", Id(),
                          got == 0 ? std::string("closed by peer") : SslErrors(m_session->LastError()));
    return;
  }
}

}  // namespace marl::cast_transfer::channel
