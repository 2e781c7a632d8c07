#include "marl/dispatcher/dispatcher.h"

#include <algorithm>
#include <charconv>

#include "marl/base/http/http_mask.h"
#include "marl/base/http/http_url.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::dispatcher {

namespace {

using base::exception::MarlException;

// Port text of meta as a number; -1 when it is not decimal.
int ParsePort(const std::string& text) {
  int port = -1;
  const auto* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, port);
  if (text.empty() || error != std::errc() || next != end || port < 0 || port > 65535) return -1;
  return port;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += http::UrlForLog(items[i]);
  }
  return out;
}

}  // namespace

Dispatcher::Dispatcher(const std::string& logTag)
    : m_connectionManager(base::module::ModuleManager::GetInstance()->TryGet<connection::HttpConnectionManager>()),
      m_refreshConnectionName("RefreshAddress:devman"),
      m_logger(base::log::LogManager::GetCommonLogger(logTag)) {}

Dispatcher::~Dispatcher() {
  m_destroying.exchange(true);
  try {
    StopUpdateTask(true);
  } catch (...) {
  }
}

void Dispatcher::SetDispatcherHost(const std::string& host) {
  if (host != m_dispatcherHost) onHostChanged();
  m_logger->Info("{} host={}", "SetDispatcherHost", http::UrlForLog(host));
  m_dispatcherHost = host;
  ClearServices();
  bool refresh = false;
  if (base::profile::ProfileGet("global.dispatcher.refresh", refresh) && refresh) {
    if (!host.empty()) {
      StartUpdateTask(false);
    } else {
      StopUpdateTask(false);
    }
  }
}

void Dispatcher::CreateTimer() {
  std::weak_ptr<Dispatcher> weak = weak_from_this();
  m_refreshTask = std::make_shared<base::threading::SimpleTask>(
      [weak] {
        if (auto self = weak.lock()) self->ScheduleTaskExec();
      },
      "Dispatcher.TimerTask");
  const auto interval = std::chrono::seconds(m_refreshInterval);
  m_refreshTimer = std::make_shared<base::threading::SteadyTimer>(
      m_refreshTask, base::threading::Fiber::GetLogicExecutor(), interval, interval, "Dispatcher.Timer");
  m_timerCreated = true;
}

void Dispatcher::StartUpdateTask(bool runNow) {
  int interval = m_refreshInterval;
  if (base::profile::ProfileGet("global.dispatcher.refresh_interval", interval)) m_refreshInterval = interval;
  m_logger->Info("StartUpdateTask, interval={}", m_refreshInterval);
  if (!m_timerCreated) CreateTimer();
  m_stopped.exchange(false);
  m_refreshTimer->SetInterval(std::chrono::seconds(m_refreshInterval));
  m_refreshTimer->SetDelay(runNow ? std::chrono::seconds(0) : std::chrono::seconds(m_refreshInterval));
  m_refreshTimer->Start();
}

void Dispatcher::StopUpdateTask(bool force) {
  m_logger->Info("StopUpdateTask");
  if (!m_timerCreated) CreateTimer();
  bool refresh = false;
  base::profile::ProfileGet("global.dispatcher.refresh", refresh);
  if (refresh && !force) return;
  m_stopped.exchange(true);
  m_refreshTimer->Stop();
}

Dispatcher::StopFunction Dispatcher::GoneOr(std::atomic<bool> Dispatcher::*flag, StopFunction also) const {
  std::weak_ptr<const Dispatcher> weak = weak_from_this();
  return [weak, flag, also = std::move(also)] {
    auto self = weak.lock();
    if (!self || (self.get()->*flag).load()) return true;
    return also ? also() : false;
  };
}

void Dispatcher::ScheduleTaskExec() {
  if (m_stopped.load()) return;
  AcquireMultipleServerInfo(m_refreshConnectionName, GoneOr(&Dispatcher::m_stopped), true);
}

void Dispatcher::DiscoverServer(StopFunction stop) {
  AcquireMultipleServerInfo("", GoneOr(&Dispatcher::m_destroying, std::move(stop)), false);
}

void Dispatcher::ClearServices() {
  m_logger->Warn("Clear services infos.");
  m_services.clear();
}

Dispatcher::Address Dispatcher::MakeAddress(const DispatcherServerInfo& entry, int form, bool verify) {
  Address address;
  std::string scheme;
  int port = -1;
  if (form == kAccessForm) {
    // The other access keys are read with it, so a mistyped one is reported too.
    MetaString(entry, "schema");
    MetaString(entry, "port");
    MetaString(entry, "external.im_tls_listen_port");
    const std::string verifyPort = MetaString(entry, "external.soft_client_verify_port");
    scheme = entry.schema;
    if (!verifyPort.empty() && verify) {
      address.verify = true;
      port = ParsePort(verifyPort);
    } else {
      port = entry.port;
    }
  } else if (form == kManagementForm) {
    scheme = MetaString(entry, "external.soft_client_schema");
    const std::string plainPort = MetaString(entry, "external.soft_client_port");
    const std::string verifyPort = MetaString(entry, "external.soft_client_verify_port");
    if (!verifyPort.empty() && verify) {
      address.verify = true;
      port = ParsePort(verifyPort);
    } else {
      port = ParsePort(plainPort);
    }
  } else {
    return address;
  }
  if (port < 0) return address;
  address.url = http::Url().SetScheme(scheme).SetHost(entry.host).SetPorts(port).ToString();
  return address;
}

Dispatcher::Address Dispatcher::Build(const DispatcherServerInfo& entry, int form, bool verify) {
  Address address = MakeAddress(entry, form, verify);
  if (form != kAccessForm && form != kManagementForm) return address;
  m_accessVerify.exchange(address.verify);
  // The profile is written when the flag changes, not for every address.
  if (form == kAccessForm) {
    const int wanted = address.verify ? 1 : 0;
    if (m_accessVerifyWritten.exchange(wanted) != wanted) base::profile::ProfileSet("global.access_verify", wanted);
  }
  return address;
}

std::string Dispatcher::BuildServerUrl(const DispatcherServerInfo& entry, int form, bool verify) {
  return Build(entry, form, verify).url;
}

std::vector<Dispatcher::Address> Dispatcher::AccessAddresses(bool verify, bool discover) {
  if (m_services.empty() && discover) DiscoverServer();
  std::vector<Address> addresses;
  auto found = m_services.find(GetAccessServiceName());
  if (found == m_services.end()) {
    m_logger->Warn("can not find {} service.", GetAccessServiceName());
    return addresses;
  }
  std::vector<std::string> urls;
  for (const auto& entry : found->second) {
    addresses.push_back(Build(entry, kAccessForm, verify));
    urls.push_back(addresses.back().url);
  }
  m_logger->Info("GetAccessServers [{}]", Joined(urls));
  return addresses;
}

std::vector<std::string> Dispatcher::GetAccessServersByUri(const std::string&, const std::string&, bool verify,
                                                           bool discover) {
  std::vector<std::string> urls;
  for (auto& address : AccessAddresses(verify, discover)) urls.push_back(std::move(address.url));
  return urls;
}

std::vector<Dispatcher::Address> Dispatcher::DevmanAddresses(const std::string& service) {
  std::vector<Address> addresses;
  std::vector<std::string> urls;
  auto found = m_services.find(service);
  if (found != m_services.end()) {
    for (const auto& entry : found->second) {
      addresses.push_back(Build(entry, kManagementForm, true));
      urls.push_back(addresses.back().url);
    }
  }
  m_logger->Info("GetDevmanServers tag={} [{}]", service, Joined(urls));
  return addresses;
}

std::vector<std::string> Dispatcher::GetDevmanServers(const std::string& service) {
  std::vector<std::string> urls;
  for (auto& address : DevmanAddresses(service)) urls.push_back(std::move(address.url));
  return urls;
}

std::string Dispatcher::GetServiceUrl(const std::string& service, bool verify) {
  auto found = m_services.find(service);
  if (found == m_services.end()) return {};
  for (const auto& entry : found->second) {
    auto address = Build(entry, kManagementForm, verify);
    if (!address.url.empty()) return address.url;
  }
  return {};
}

void Dispatcher::PromoteServer(const std::string& address, const std::string& service) {
  auto found = m_services.find(service);
  if (found == m_services.end()) return;
  auto& list = found->second;
  const int form = service == "devman" ? kManagementForm : kAccessForm;
  for (size_t i = 0; i < list.size(); ++i) {
    // Compared without a build's side effects: finding the server that
    // answered changes neither the verify mark nor "global.access_verify".
    if (MakeAddress(list[i], form, true).url != address) continue;
    if (i > 0) std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list.end());
    return;
  }
}

}  // namespace marl::dispatcher
