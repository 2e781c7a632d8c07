#include "marl/cast_transfer/channel/tls_channel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "marl/base/net/ipv4.h"
#include "marl/base/profile/profile.h"

namespace marl::cast_transfer::channel {

namespace {

constexpr int kPollMs = 100;
constexpr int kReadSize = 16 * 1024;

bool IsPem(const std::string& value) { return value.find("-----BEGIN") != std::string::npos; }

// PEM text as it stands, or the contents of the file it names.
std::string PemText(const std::string& value) {
  if (value.empty() || IsPem(value)) return value;
  std::ifstream file(value, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string SslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof(line));
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no detail" : text;
}

// A BIO over a ChannelSocket: reads never block (the receiver waits for
// readability outside the SSL lock), writes are bounded by the socket's send
// time-out.
ChannelSocket* SocketOf(BIO* bio) { return static_cast<ChannelSocket*>(BIO_get_data(bio)); }

int SocketBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  return SocketOf(bio)->SendAll(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)) ? size : -1;
}

int SocketBioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  const ssize_t got = SocketOf(bio)->Receive(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(size), nullptr);
  if (got == ChannelSocket::kWouldBlock) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return got < 0 ? -1 : static_cast<int>(got);
}

long SocketBioCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "channel socket");
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, SocketBioCreate);
    return m;
  }();
  return method;
}

int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  const int length = static_cast<int>(password->size());
  if (length > size) return 0;
  std::memcpy(buffer, password->data(), static_cast<size_t>(length));
  return length;
}

bool LoadIdentity(SSL_CTX* ctx, const TlsChannelSettings& settings, std::string* error) {
  const std::string certificate = PemText(settings.certificate);
  const std::string key = PemText(settings.privateKey);
  if (certificate.empty() || key.empty()) {
    *error = "no TLS identity configured";
    return false;
  }
  BIO* certBio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  bool ok = cert != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1;
  // Any further certificates in the text are the chain.
  while (ok) {
    X509* extra = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    if (!extra) break;
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) X509_free(extra);
  }
  ERR_clear_error();
  X509_free(cert);
  BIO_free(certBio);
  if (!ok) {
    *error = "TLS certificate unusable";
    return false;
  }
  BIO* keyBio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  std::string password = settings.keyPassword;
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, PasswordCallback, &password);
  ok = pkey != nullptr && SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(pkey);
  BIO_free(keyBio);
  if (!ok) *error = "TLS private key unusable: " + SslErrors();
  return ok;
}

bool LoadTrust(SSL_CTX* ctx, const TlsChannelSettings& settings, std::string* error) {
  if (!settings.verifyPeer) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return true;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (settings.trustAnchors.empty()) return SSL_CTX_set_default_verify_paths(ctx) == 1;
  const std::string anchors = PemText(settings.trustAnchors);
  BIO* bio = BIO_new_mem_buf(anchors.data(), static_cast<int>(anchors.size()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  if (added == 0) *error = "no usable TLS trust anchor";
  return added > 0;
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

TlsChannel::~TlsChannel() {
  Stop();
  if (m_ssl) SSL_free(m_ssl);
  if (m_ctx) SSL_CTX_free(m_ctx);
}

bool TlsChannel::Start(std::string* error) {
  std::string failure;
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) {
    if (error) *error = "TLS context: " + SslErrors();
    return false;
  }
  SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
  if (!LoadIdentity(m_ctx, m_settings, &failure) || !LoadTrust(m_ctx, m_settings, &failure)) {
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
  m_ssl = SSL_new(m_ctx);
  BIO* bio = BIO_new(SocketBioMethod());
  BIO_set_data(bio, m_socket.get());
  SSL_set_bio(m_ssl, bio, bio);
  if (m_settings.verifyPeer) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_info.remoteIp.c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  for (;;) {
    const int result = SSL_connect(m_ssl);
    if (result == 1) return true;
    const int reason = SSL_get_error(m_ssl, result);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) && left > 0) {
      m_socket->WaitReadable(static_cast<int>(std::min<long long>(left, kPollMs)));
      continue;
    }
    if (error) {
      const long verify = SSL_get_verify_result(m_ssl);
      *error = left <= 0 ? std::string("TLS handshake timed out") : "TLS handshake failed: " + SslErrors();
      if (verify != X509_V_OK) *error += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    }
    return false;
  }
}

void TlsChannel::Stop() {
  m_stop = true;
  if (m_receiver.joinable()) m_receiver.join();
}

bool TlsChannel::SendData(const std::vector<int8_t>& data) {
  if (!m_ssl || m_stop || data.empty()) return false;
  std::lock_guard lock(m_sslMutex);
  size_t written = 0;
  const int result = SSL_write_ex(m_ssl, data.data(), data.size(), &written);
  return result == 1 && written == data.size();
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
    if (!pending && m_socket->WaitReadable(kPollMs) == 0) continue;
    int got = 0;
    int reason = SSL_ERROR_NONE;
    {
      std::lock_guard lock(m_sslMutex);
      got = SSL_read(m_ssl, buffer.data(), kReadSize);
      if (got <= 0) reason = SSL_get_error(m_ssl, got);
      pending = SSL_pending(m_ssl) > 0;
    }
    if (got > 0) {
      RaiseRecvData(m_context, std::vector<int8_t>(buffer.begin(), buffer.begin() + got));
      continue;
    }
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) continue;
    ChannelLogger()->Info("channelId:{} TLS connection ended ({})", Id(),
                          reason == SSL_ERROR_ZERO_RETURN ? std::string("closed by peer") : SslErrors());
    return;
  }
}

}  // namespace marl::cast_transfer::channel
