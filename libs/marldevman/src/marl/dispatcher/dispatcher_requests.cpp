// The dispatcher's exchanges: the server-info query, the server clock and the
// requests through the cached servers.
#include <algorithm>
#include <array>

#include "marl/base/http/http_check.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/dispatcher/push_authorization.h"
#include "marl/dispatcher/reply_sink.h"

namespace marl::dispatcher {

namespace {

using base::exception::MarlException;

constexpr const char* kServerInfoPath = "/api/v1/service/multiple";
constexpr std::array<const char*, 5> kQueriedServices = {"zga", "devman", "zlap", "smart", "upgradeserver"};
// Transport codes after which the access servers count as unreachable:
// malformed URL, proxy or host not resolved, no connection, time-out, TLS
// handshake, TLS 1.3 refusal of the client certificate, local certificate,
// peer verification.
constexpr std::array<int32_t, 9> kUnreachableCodes = {3, 5, 6, 7, 28, 35, 56, 58, 60};

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(base::threading::Clock::Now().time_since_epoch()).count();
}

MarlException StopException() { return MarlException("request stop by callback", 902003); }

}  // namespace

std::string Dispatcher::BuildServerInfoRequest(const std::vector<ServiceQuery>& services) const {
  return serialize::ToJsonString(nlohmann::json{{"services", services}});
}

std::vector<std::string> Dispatcher::GetLocalIps() {
  return base::threading::Fiber::Await(
      [] {
        auto [v4, v6] = net::NetworkManager::GetLocalIps();
        v4.insert(v4.end(), v6.begin(), v6.end());
        return v4;
      },
      base::threading::Fiber::GetWorkerExecutor(), "GetLocalIps");
}

void Dispatcher::AcquireMultipleServerInfo(const std::string& connectionName, StopFunction stop, bool skipHttpCheck) {
  auto manager = m_connectionManager.lock();
  if (!manager) throw MarlException("module not init", 902001);
  auto connection = connectionName.empty() ? manager->CreateConnection(true)
                                           : manager->CreateConnection(connectionName, true);
  auto buffer = std::make_shared<std::string>();
  const std::string host = m_dispatcherHost;
  connection->SetUrl(host);
  connection->SetTimeout4(std::chrono::seconds(30));
  connection->SetIntOption2(1);
  connection->EnableOption1();
  connection->SetAbortCallback(stop ? std::move(stop) : StopFunction([] { return false; }));
  connection->SetReceiveCallback(BoundedSink(buffer));

  const auto localIps = GetLocalIps();
  std::string ipVersion = "all";
  std::string forced;
  if (base::profile::ProfileGet("global.ip_version_force", forced)) ipVersion = forced;
  std::vector<ServiceQuery> services;
  for (const char* name : kQueriedServices) services.push_back(ServiceQuery{name, 10, ipVersion, localIps});
  connection->SetBody(BuildServerInfoRequest(services), "application/json;charset=UTF-8");
  connection->AddHeader("Expect", "");

  const auto response = connection->Post(kServerInfoPath);
  serialize::CheckCurlCode(response);
  if (!skipHttpCheck) serialize::CheckHttpCode(response);
  auto date = response.headers.find("Date");
  if (date != response.headers.end()) SyncSystemTime(date->second);

  auto envelope = ReadReplyEnvelope<ServiceMap>(*buffer);
  CheckReplyEnvelope(envelope, true);
  // The host may have changed while the query was out: its cache was cleared
  // for the new host and must not take the former one's servers.
  if (host != m_dispatcherHost) {
    m_logger->Warn("server info of the former host {} dropped", host);
    return;
  }
  m_services = std::move(*envelope.data);

  std::string preferred;
  if (base::profile::ProfileGet("global.ip_version_preferred", preferred)) {
    for (auto& [name, list] : m_services) {
      std::stable_partition(list.begin(), list.end(),
                            [&](const DispatcherServerInfo& entry) { return entry.ipVersion == preferred; });
    }
  }
  onMultipleServerInfoChanged();
}

void Dispatcher::SyncSystemTime(const std::string& date) {
  m_logger->Debug("SyncSystemTime from {} [this={}]", date, static_cast<const void*>(this));
  auto manager = m_connectionManager.lock();
  if (!manager) throw MarlException("module not init", 902001);
  const int64_t serverTime = manager->ParseHttpDate(date);
  // An unreadable date leaves the clock as it was.
  if (serverTime <= 0) return;
  m_serverTime.exchange(serverTime);
  m_syncSteadyTime.exchange(SteadySeconds());
  m_clockSynced.exchange(true);
}

int64_t Dispatcher::GetServerTimeMs() {
  if (!m_clockSynced.load()) return 0;
  const int64_t serverTime = m_serverTime.load();
  const int64_t syncTime = m_syncSteadyTime.load();
  const int64_t elapsed = SteadySeconds() - syncTime;
  m_logger->Debug("nServerGmTime {}, nElapsedTime {}, nLocalStaticTime {}", serverTime, elapsed, syncTime);
  return (serverTime + elapsed) * 1000;
}

void Dispatcher::AddAccessHeaders(const std::shared_ptr<connection::Connection>& connection, const std::string& path,
                                  const std::string& method) {
  connection->AddHeader("Z-Authorization", BuildPushAuthorization(path, method, GetServerTimeMs()));
}

void Dispatcher::Attempt(const RequestFunction& request, const Address& address,
                         const std::shared_ptr<std::string>& body, http::HttpResponse& result) {
  // One sink serves every server: a reply cut short must not precede the next one.
  if (body) body->clear();
  // Each server is asked with its own address's verify choice, not that of
  // whichever address of the list was built last.
  m_accessVerify.exchange(address.verify);
  result = request(address.url, body, address.verify);
  serialize::CheckCurlCode(result);
}

void Dispatcher::StopAfterFailure(const StopFunction& stop, const char* logText) {
  if (!stop || !stop()) return;
  m_logger->Info(std::string_view(logText));
  throw StopException();
}

http::HttpResponse Dispatcher::SendRequestToAccessInternal(const RequestFunction& request, const StopFunction& stop,
                                                           const std::shared_ptr<std::string>& body) {
  const auto addresses = AccessAddresses(true, true);
  if (addresses.empty()) throw MarlException("access service is empty", 902900);
  http::HttpResponse result;
  size_t remaining = addresses.size() - 1;
  std::string answered;
  for (const auto& address : addresses) {
    try {
      Attempt(request, address, body, result);
      if (result.httpCode == 502) {
        if (remaining > 0) {
          --remaining;
          continue;
        }
        onAccessUnavailable(m_dispatcherHost);
        throw MarlException("request failed by 502", 902003);
      }
      answered = address.url;
      break;
    } catch (const MarlException& e) {
      if (e.Code() != 902003) throw;
      if (remaining == 0) {
        if (std::find(kUnreachableCodes.begin(), kUnreachableCodes.end(), result.curlCode) != kUnreachableCodes.end()) {
          onAccessUnavailable(m_dispatcherHost);
        }
        throw;
      }
      StopAfterFailure(stop, "request marked stop: ");
      --remaining;
    }
  }
  PromoteServer(answered, GetAccessServiceName());
  serialize::CheckHttpCode(result);
  return result;
}

http::HttpResponse Dispatcher::SendRequestToDevmanInternal(const RequestFunction& request, const StopFunction& stop,
                                                           const std::shared_ptr<std::string>& body,
                                                           const std::string& service) {
  auto addresses = DevmanAddresses(service);
  if (addresses.empty()) {
    DiscoverServer();
    addresses = DevmanAddresses(service);
  }
  if (addresses.empty()) throw MarlException("devman service is empty", 902900);
  try {
    http::HttpResponse result;
    size_t remaining = addresses.size() - 1;
    for (const auto& address : addresses) {
      try {
        Attempt(request, address, body, result);
      } catch (const MarlException& e) {
        if (e.Code() != 902003 || remaining == 0) throw;
        StopAfterFailure(stop, "request marked stop");
        --remaining;
        continue;
      }
      PromoteServer(address.url, service);
      serialize::CheckHttpCode(result);
      return result;
    }
    throw MarlException("devman service is empty", 902900);  // not reached: the last attempt returns or throws
  } catch (const MarlException&) {
    ClearServices();
    throw;
  }
}

http::HttpResponse Dispatcher::SendRequestToDevman(const RequestFunction& request, const StopFunction& stop,
                                                   const std::shared_ptr<std::string>& body) {
  return SendRequestToDevmanInternal(request, stop, body, "devman");
}

http::HttpResponse Dispatcher::SendRequestToZlap(const RequestFunction& request, const StopFunction& stop,
                                                 const std::shared_ptr<std::string>& body) {
  return SendRequestToDevmanInternal(request, stop, body, "zlap");
}

http::HttpResponse Dispatcher::SendRequestToSmart(const RequestFunction& request, const StopFunction& stop,
                                                  const std::shared_ptr<std::string>& body) {
  return SendRequestToDevmanInternal(request, stop, body, "smart");
}

http::HttpResponse Dispatcher::SendRequestToService(const std::string& service, const RequestFunction& request,
                                                    const StopFunction& stop,
                                                    const std::shared_ptr<std::string>& body) {
  return SendRequestToDevmanInternal(request, stop, body, service);
}

}  // namespace marl::dispatcher
