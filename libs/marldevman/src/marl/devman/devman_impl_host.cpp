// The dispatcher host's choice among its sources and the redirect lookup.
#include <nlohmann/json.hpp>

#include <string_view>

#include "devman_impl.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/dispatcher/reply_sink.h"

namespace marl::common::devman {

namespace {

struct RedirectService {
  std::string name;
  std::string addr;
};
struct RedirectResponse {
  std::vector<RedirectService> services;
};

void from_json(const nlohmann::json& json, RedirectService& out) {
  base::json::GetJsonValue(json, "name", out.name);
  base::json::GetJsonValue(json, "addr", out.addr);
}
void from_json(const nlohmann::json& json, RedirectResponse& out) {
  base::json::GetJsonValue(json, "services", out.services);
}

}  // namespace

void DevmanImpl::RefreshDispatcherHost() {
  if (!m_enable) {
    m_logger->Info("devman disable, not RefreshDispatcherHost");
    return;
  }
  const std::string oldHost = m_dispatcher->GetDispatcherHost();
  std::string host;
  std::string profileHost;
  bool refused = false;
  if (!m_appCommunicationHost.empty()) {
    host = m_appCommunicationHost;
    m_logger->Info("set host={} from m_appCommunicationHost", http::UrlForLog(host));
  } else if (base::profile::ProfileGet(m_addressKey, profileHost) && !profileHost.empty()) {
    host = profileHost;
    m_logger->Info("set host={} from profile", http::UrlForLog(host));
  } else if (!m_redirectAddress.empty() && !(host = GetRedirectedDispatcherHost(&refused)).empty()) {
    base::profile::ProfileSet(m_addressKey, host);
    m_logger->Info("set host={} from redirect dispatch host", http::UrlForLog(host));
  } else if (refused && !oldHost.empty()) {
    host = oldHost;
    m_logger->Info("keep host={} after a refused redirect answer", http::UrlForLog(host));
  } else if (!m_configureHost.empty()) {
    host = m_configureHost;
    m_logger->Info("set host={} from configure", http::UrlForLog(host));
  } else {
    host.clear();
    m_logger->Info("set host={} from none", http::UrlForLog(host));
  }
  if (host == oldHost) {
    m_logger->Info("the new host is equal to the old {}", http::UrlForLog(host));
    return;
  }
  m_dispatcher->SetDispatcherHost(host);
  m_signals.onDispatcherHostChanged(host);
  if (m_hasRegisterInfos) StartRegisterTimer(true);
  m_signals.onBehaviorBaseInfoUploaded(false);
  PostWhileAlive(&DevmanImpl::UploadBehaviorBaseInfo, "zlap.UploadBehaviors");
}

std::string DevmanImpl::GetRedirectedDispatcherHost(bool* refused) {
  if (m_redirectAddress.empty()) {
    m_logger->Warn("redirect host is empty!");
    return {};
  }
  m_logger->Info("get dispatcher host from redirect host");
  try {
    auto manager = base::module::ModuleManager::GetInstance()->TryGet<connection::HttpConnectionManager>(true).lock();
    if (!manager) throw base::exception::MarlException("Http connection stopped", 900599);
    auto connection = manager->CreateConnection(true);
    connection->SetUrl(m_redirectAddress);
    nlohmann::json request = {{"mac", ""}, {"partyNum", ""}, {"sn", ""}};
    connection->SetBody(serialize::ToJsonString(request), "application/json;charset=UTF-8");
    connection->SetTimeout2(std::chrono::seconds(10));
    connection->SetTimeout3(std::chrono::seconds(15));
    connection->SetIntOption2(1);
    connection->SetTimeout4(std::chrono::seconds(30));
    connection->SetClientFlag(1);
    connection->SetListOption({1});
    connection->AddHeader("Expect", "");
    auto reply = std::make_shared<std::string>();
    connection->SetReceiveCallback(dispatcher::BoundedSink(reply));
    connection->Post("/locator/v1/service/redirect");
    const auto envelope = ParseDevmanReply<RedirectResponse>(*reply);
    if (envelope.bizCode != 900200 || !envelope.data) {
      m_logger->Warn("GetRedirectedDispatcherHost error![code:{}]", envelope.bizCode);
      return {};
    }
    for (const auto& service : envelope.data->services) {
      if (service.name != "app-scheduler") continue;
      // Every request of the client, signed and with its identity, goes to this host: an address that is not
      // https would send them in clear text, so it is refused.
      constexpr std::string_view kScheme = "https://";
      if (service.addr.size() <= kScheme.size() ||
          !base::algorithm::EqualIgnoreCase(std::string_view(service.addr).substr(0, kScheme.size()), kScheme)) {
        m_logger->Warn("refuse dispatcher host {} from redirect answer: not https", http::UrlForLog(service.addr));
        if (refused) *refused = true;
        return {};
      }
      return service.addr;
    }
  } catch (const base::exception::MarlException& e) {
    m_logger->Warn("GetRedirectedDispatcherHost error![code:{}][what:{}]", e.Code(), e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("GetRedirectedDispatcherHost error![what:{}]", e.what());
  }
  return {};
}

}  // namespace marl::common::devman
