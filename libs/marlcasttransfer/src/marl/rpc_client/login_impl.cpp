#include "login_impl.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TTransportException.h>

#include "marl/base/algorithm/tick_count.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/thrift/transport/tls_exception.h"
#include "record_conversion.h"

namespace marl::rpc_client {

namespace {

using marl::base::algorithm::GetTickCount;
using marl::base::threading::BindWeak;
using marl::base::threading::Fiber;
using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kSlowPingMs = 101;
constexpr int kTunnelReadTimeoutMs = 10000;
constexpr int kSslReasonHandshakeFailure = 1040;
constexpr int kSslReasonVerifyFailed = 134;

std::string LoginUserName() {
  char buffer[256] = {};
  if (getlogin_r(buffer, sizeof(buffer)) != 0) return {};
  return buffer;
}

LOGIN::LoginInfo MakeLoginInfo() {
  LOGIN::LoginInfo info;
  info.__set_version("1.0.5.14");
  info.__set_username(LoginUserName());
  info.__set_systemName("1.0.4.16");
  info.__set_protocolVersion(LoginImpl::OwnProtocolVersion());
  info.__set_capability("");
  std::string coopshareToken;
  marl::base::profile::ProfileGet(kCoopshareTokenKey, coopshareToken);
  info.__set_coopshare_token(coopshareToken);
  LOGIN::software_version version;
  version.__set_major_version(41);
  version.__set_minor_version(2);
  version.__set_build_number(1);
  version.__set_mac("");
  version.__set_hwVersion("");
  version.__set_swVersion("");
  version.__set_sn("");
  version.__set_auth_version(1);
  info.__set_client_version(version);
  info.__set_OSVersion("");
  info.__set_silent(true);
  return info;
}

}  // namespace

LoginImpl::LoginImpl()
    : m_executor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.login", 1)),
      m_pingExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.login.ping", 1)),
      m_watchExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.login.watch", 1)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.login")) {}

LoginImpl::~LoginImpl() {
  Disconnect(m_session.Id(), false);
  m_logger->Info("LoginImpl destory:{}", static_cast<const void*>(this));
  m_watchExecutor->Stop();
  m_pingExecutor->Stop();
  m_executor->Stop();
}

void LoginImpl::Shutdown() {
  {
    Lock lock(m_mutex);
    m_bShutdown = true;
    Disconnect(kCurrentId, false);
  }
  m_watchExecutor->Stop();
  m_pingExecutor->Stop();
  m_executor->Stop();
}

std::string LoginImpl::OwnProtocolVersion() {
  std::string version = "1.0.0.2";
  marl::base::profile::ProfileGet(kProtocolVersionKey, version);
  return version;
}

bool LoginImpl::ProtocolVersionsMatch(const std::string& host, const std::string& own) {
  if (host.empty()) return false;
  int h[4] = {};
  int o[4] = {};
  if (std::sscanf(host.c_str(), "%d.%d.%d.%d", &h[0], &h[1], &h[2], &h[3]) != 4) return false;
  if (std::sscanf(own.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (h[i] != o[i]) return false;
  }
  return true;
}

void LoginImpl::SetIP(const std::string& ip) {
  Lock lock(m_mutex);
  // A protocol-version refusal holds for the host that gave it; another
  // host may be connected.
  if (ip != m_strIP) m_bVersionError = false;
  m_strIP = ip;
}

std::string LoginImpl::GetIP() const {
  Lock lock(m_mutex);
  return m_strIP;
}

std::string LoginImpl::GetToken() const {
  Lock lock(m_mutex);
  return m_strToken;
}

void LoginImpl::SetGadgetType(bool gadget) {
  Lock lock(m_mutex);
  m_bGadgetType = gadget;
}

bool LoginImpl::GetGadgetType() const {
  Lock lock(m_mutex);
  return m_bGadgetType;
}

void LoginImpl::SetIsSupportTls(bool enable) {
  m_logger->Info("SetIsSupportTls:{}", enable);
  Lock lock(m_mutex);
  m_bSupportTls = enable;
}

HostInfo LoginImpl::GetHostInfo() const {
  Lock lock(m_mutex);
  return m_hostInfo;
}

std::shared_ptr<LOGIN::LoginIf> LoginImpl::CurrentClient() const {
  Lock lock(m_mutex);
  return m_client;
}

void LoginImpl::SetStatus(ConnectState state, int bizCode) {
  Lock lock(m_mutex);
  const ConnectState old = m_eState.load();
  m_logger->Info("SetStatus oldState:{} newState:{} bizCode:{}", static_cast<int>(old), static_cast<int>(state),
                 bizCode);
  if (old == state) return;
  m_eState.store(state);
  m_stateSignal(state, bizCode);
}

void LoginImpl::Connect() {
  Lock lock(m_mutex);
  if (m_bVersionError) return;
  m_session.ResetTries();
  SetStatus(ConnectState::Connecting, kLoginBizOk);
  ConnectInner();
}

void LoginImpl::ConnectInner() {
  Lock lock(m_mutex);
  if (m_bShutdown) return;
  if (m_client) {
    m_logger->Info("connectting, disconnect old");
    Close();
  }
  const uint32_t id = m_session.Advance();
  const int port = 64301 + 4 * (m_bSupportTls ? 1 : 0);
  m_logger->Info("ConnectInner m_bGadgetType:{}, m_strIP:{},iPort:{}", m_bGadgetType, m_strIP, port);
  std::shared_ptr<ITransportInterrupter> interrupter;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
  try {
    if (!m_bGadgetType) {
      protocol = CreateTlsProtocol(m_strIP, port, interrupter);
    } else if (m_bSupportTls) {
      protocol = CreateGadgetTlsProtocol(m_strIP, port, 1, &interrupter);
    } else {
      m_logger->Warn("login through the pod tunnel without TLS, port {}", port);
      protocol = CreateGadgetProtocol(m_strIP, port, 1, kTunnelReadTimeoutMs, &interrupter);
    }
  } catch (const std::exception& e) {
    // The TLS factory could not be made (no trusted certificates): a failed attempt.
    m_logger->Warn("create transport failed: {}", e.what());
    protocol.reset();
  }
  if (!protocol) {
    OnConnectFailed(id);
    return;
  }
  // An attempt still under way (Connect while Connecting) is abandoned, so
  // that it does not hold the login executor.
  if (m_interrupter) m_interrupter->interrupt();
  m_interrupter = interrupter;
  m_session.MarkAlive();
  std::weak_ptr<LoginImpl> weak = weak_from_this();
  const std::string token = m_strToken;
  Fiber::Async(
      BindWeak(weak, [id, token, protocol](const auto& self) {
        try {
          if (!self->ConnectBlock(id, token, protocol)) self->OnConnectFailed(id);
        } catch (const apache::thrift::transport::TSSLException&) {
          Lock lock(self->m_mutex);
          if (id != self->m_session.Id()) return;
          self->Close();
          self->SetStatus(ConnectState::ConnectFailed, kLoginBizTlsRefused);
        } catch (...) {
          self->OnConnectFailed(id);
        }
      }),
      m_executor, "LoginImpl ConnectInner");
  // The watch always checks the current attempt: a timer left from an earlier
  // attempt gets this attempt's id.
  SimpleTask checkAlive(
      [weak, id] {
        if (auto self = weak.lock()) self->CheckAlive(id);
      },
      "LoginImpl.CheckAlive");
  m_session.StartWatch(checkAlive, m_watchExecutor, std::chrono::milliseconds(500), true);
}

bool LoginImpl::ConnectBlock(uint32_t id, const std::string& token,
                             const std::shared_ptr<apache::thrift::protocol::TProtocol>& protocol) {
  m_logger->Info("Connect ID: {}", id);
  try {
    protocol->getTransport()->open();
  } catch (...) {
    return false;
  }
  m_logger->Info("socket connect success!");
  auto client = std::make_shared<LOGIN::LoginConcurrentClient>(
      protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
  const std::string presented = token.empty() ? std::string(kDefaultClientName) : token;
  const LOGIN::LoginInfo info = MakeLoginInfo();
  m_logger->Info("exchange...");
  LOGIN::HostInfo hostInfo;
  try {
    client->clientInfo(hostInfo, presented, info);
  } catch (const apache::thrift::transport::TSSLException& e) {
    const int code = marl::thrift::transport::SslReasonCode(e);
    m_logger->Warn("SSL error:{}, {}", e.what(), code);
    if (code == kSslReasonHandshakeFailure || code == kSslReasonVerifyFailed) throw;
    // Any other refusal (e.g. a host without TLS 1.3) is a failed attempt,
    // retried after the interval like a failed TCP connect.
    return false;
  } catch (const apache::thrift::transport::TTransportException& e) {
    m_logger->Warn("SSL error:{}", e.what());
    return false;
  } catch (const std::exception& e) {
    m_logger->Warn("error:{}", e.what());
    return false;
  } catch (...) {
    m_logger->Warn("failed to get client info");
    return false;
  }
  std::weak_ptr<LoginImpl> weak = weak_from_this();
  Fiber::Async(
      [weak, id, client, hostInfo] {
        if (auto self = weak.lock()) self->OnConnectFinish(id, client, hostInfo);
      },
      m_executor, "LoginImpl OnConnectFinish");
  return true;
}

void LoginImpl::OnConnectFinish(uint32_t id, std::shared_ptr<LOGIN::LoginConcurrentClient> client,
                                const LOGIN::HostInfo& hostInfo) {
  Lock lock(m_mutex);
  if (id != m_session.Id()) return;
  if (hostInfo.token.empty()) {
    m_logger->Info("connect id expired, reconnect. {}", id);
    m_strToken.clear();
    client.reset();
    Reconnect(id);
    return;
  }
  const bool newConnect = m_strToken.empty();
  m_logger->Info("support silent:{}, new connect:{}", hostInfo.supportSilent, newConnect);
  m_client = client;
  if (newConnect && hostInfo.__isset.supportSilent && hostInfo.supportSilent) {
    RPCCallAsync([](std::shared_ptr<LOGIN::LoginIf> session) { session->NotifyConnected(); });
  }
  const std::string own = OwnProtocolVersion();
  if (hostInfo.support && ProtocolVersionsMatch(hostInfo.protocolVersion, own)) {
    m_bVersionError = false;
    m_logger->Info("exchange ok.");
    SaveHostInfo(hostInfo);
    m_strToken = m_hostInfo.token;
    m_logger->Info("client id received");
    std::weak_ptr<LoginImpl> weak = weak_from_this();
    m_session.StartKeepAlive(SimpleTask(
                                 [weak, client, id] {
                                   if (auto self = weak.lock()) self->Ping(id, client);
                                 },
                                 "LoginImpl.CheckAlive"),
                             m_pingExecutor, std::chrono::seconds(1), false);
    m_session.MarkAlive();
    m_logger->Info("connect success!");
    m_session.ResetTries();
    SetStatus(ConnectState::Connected, kLoginBizOk);
  } else {
    m_bVersionError = true;
    m_strToken.clear();
    m_logger->Warn("version error! host:{}, app:{}", hostInfo.protocolVersion, own);
    m_client.reset();
    Disconnect(id, false);
  }
}

void LoginImpl::OnConnectFailed(uint32_t id) {
  Lock lock(m_mutex);
  if (id != m_session.Id()) {
    m_logger->Warn("skip connect failed, {} != {}, {}", m_session.Id(), id, static_cast<const void*>(this));
    return;
  }
  std::weak_ptr<LoginImpl> weak = weak_from_this();
  SimpleTask reconnect(
      [weak, id] {
        if (auto self = weak.lock()) self->Reconnect(id);
      },
      "LoginImpl.Reconnect");
  m_session.ArmRetry(reconnect, m_executor);
  // Written once the retry is armed: it has read the clock by then.
  m_logger->Info("id:{} connect failed, retry...", id);
}

void LoginImpl::Reconnect(uint32_t id) {
  Lock lock(m_mutex);
  if (id != m_session.Id()) {
    m_logger->Info("skip reconnect, {} != {}", id, m_session.Id());
    return;
  }
  m_logger->Info("reconnect... m_tryCount:{}", m_session.Tries());
  Disconnect(id, true);
  int n = 0;
  if (m_session.TakeAttempt(n)) {
    ConnectInner();
    m_logger->Info("reconnect finish");
  } else {
    m_logger->Info("skip reconnect m_tryCount {}", n + 1);
    SetStatus(ConnectState::Disconnected, kLoginBizOk);
    m_session.ResetTries();
  }
}

void LoginImpl::Disconnect(uint32_t id, bool reconnecting) {
  Lock lock(m_mutex);
  if (!m_session.Matches(id)) {
    m_logger->Info("skip disconnect, {} != {}", m_session.Id(), id);
    return;
  }
  m_session.Advance();
  Close();
  m_client.reset();
  SetStatus(reconnecting ? ConnectState::Reconnecting : ConnectState::Disconnected, kLoginBizOk);
}

void LoginImpl::Close() {
  Lock lock(m_mutex);
  const uint64_t start = GetTickCount();
  m_hostInfo = HostInfo();
  m_session.ClearAlive();
  m_session.DropTimers();
  if (m_interrupter) {
    m_interrupter->interrupt();
    m_interrupter.reset();
  }
  m_logger->Info("work finish. {}", GetTickCount() - start);
}

void LoginImpl::CheckAlive(uint32_t id) {
  Lock lock(m_mutex);
  const auto silence = m_session.Silence();
  if (!silence || !m_session.IsSilent(*silence)) return;
  const uint64_t elapsed = *silence;
  m_logger->Info("timeout, reconnect id:{}, %{}", id, elapsed);
  m_session.StopWatch();
  m_session.ClearAlive();
  Reconnect(id);
}

void LoginImpl::Ping(uint32_t id, const std::shared_ptr<LOGIN::LoginConcurrentClient>& client) {
  const uint64_t t0 = GetTickCount();
  try {
    client->ping("");
    const uint64_t now = GetTickCount();
    m_session.MarkAlive();
    if (now - t0 >= static_cast<uint64_t>(kSlowPingMs)) m_logger->Info("net delay:{}", now - t0);
  } catch (...) {
    m_logger->Warn("ping failed, reconnect");
    Reconnect(id);
  }
}

bool LoginImpl::RPCCallAsync(Call call) {
  Lock lock(m_mutex);
  if (!m_client) return false;
  std::weak_ptr<LoginImpl> weak = weak_from_this();
  std::weak_ptr<LOGIN::LoginIf> session = m_client;
  const uint32_t id = m_session.Id();
  Fiber::Async(
      BindWeak(weak, [session, id, call = std::move(call)](const auto& self) {
        auto client = session.lock();
        if (!client) {
          self->m_logger->Warn("connect has close, skip call");
          return;
        }
        try {
          if (!call) throw std::bad_function_call();
          call(client);
          if (self->m_session.IsCurrent(id)) self->m_session.MarkAlive();
        } catch (...) {
          self->m_logger->Warn("lg call failed, reconnect id:[{}]...", id);
          self->Reconnect(id);
        }
      }),
      m_executor, "LoginImpl RPCCallAsync");
  return true;
}

void LoginImpl::SaveHostInfo(const LOGIN::HostInfo& hostInfo) {
  Lock lock(m_mutex);
  m_hostInfo = ToRecord(hostInfo, m_strIP);
}

void LoginImpl::EnableKeepAliveTimer(bool enable) {
  Lock lock(m_mutex);
  m_session.EnableWatches(enable);
}

template <typename R, typename F>
R LoginImpl::Query(const char* what, R absent, F&& call) {
  std::shared_ptr<LOGIN::LoginIf> client;
  uint32_t id = 0;
  {
    Lock lock(m_mutex);
    client = m_client;
    id = m_session.Id();
  }
  if (!client) return absent;
  std::weak_ptr<LoginImpl> weak = weak_from_this();
  std::string message = std::string(what) + " time out action interrupt";
  SteadyTimer deadline(
      SimpleTask(
          BindWeak(weak, [id, message](const auto& self) {
            self->m_logger->Warn(message);
            self->Reconnect(id);
          }),
          "LoginImpl.QueryDeadline"),
      m_watchExecutor, kQueryDeadline, std::chrono::nanoseconds(0), "LoginImpl.QueryDeadline");
  deadline.Start();
  // The timer stops when it goes out of scope, also when the call throws.
  return call(*client);
}

bool LoginImpl::IsSupportProjection() {
  if (!CurrentClient()) {
    m_logger->Warn("IsSupportProjection sp client is empty, not support");
    return false;
  }
  try {
    if (Query("IsSupportProjection", false, [](LOGIN::LoginIf& client) { return client.isDisableProjection(); })) {
      m_logger->Info("IsSupportProjection is disable projection");
      return false;
    }
    m_logger->Info("IsSupportProjection enable projection by isDisableProjection");
    return true;
  } catch (...) {
    m_logger->Info("IsSupportProjection enable projection by exception");
    return true;
  }
}

bool LoginImpl::IsSupportPositionerVersion() {
  try {
    return Query("IsSupportPositionerVersion", false,
                 [](LOGIN::LoginIf& client) { return client.isSupportPositionerVersion(); });
  } catch (const apache::thrift::transport::TSSLException& e) {
    m_logger->Warn("IsSupportPositionerVersion error,error:{}", e.what());
    throw;
  } catch (...) {
    m_logger->Info("IsSupportPositionerVersion error");
    return false;
  }
}

void LoginImpl::RequestDownload(LOGIN::DownloadServiceInfo& out, const LOGIN::DownloadRequestInfo& in) {
  Query("RequestDownload", 0, [&](LOGIN::LoginIf& client) {
    client.requesetDownload(out, in);
    return 0;
  });
}

void LoginImpl::GetBootInfo(LOGIN::ClientBootInfo& out, const LOGIN::ClientLoadingInfo& in) {
  Query("GetBootInfo", 0, [&](LOGIN::LoginIf& client) {
    client.getbootinfo(out, in);
    return 0;
  });
}

void LoginImpl::GetUpgradeIdInfo(LOGIN::UpgradeIdInfo& out, const std::string& hwVersion) {
  Query("GetUpgradeIdInfo", 0, [&](LOGIN::LoginIf& client) {
    client.getUpgradeId(out, hwVersion);
    return 0;
  });
}

}  // namespace marl::rpc_client
